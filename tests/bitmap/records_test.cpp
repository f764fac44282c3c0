/*
 * Checks the palette and image-info records and the utility functions that fill, classify, apply
 * and compare them. Most tests walk a table or a short list of inputs, build a fresh record for
 * each one, call a function and compare the HRESULT and the fields, so no row depends on an
 * earlier one. Fields are often preset to odd values first, which shows whether a call wrote,
 * cleared or kept them. Sources and oversized palettes come from fakes whose results the test
 * sets, while ordinary palettes come from the imaging factory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "formats_fakes.h"
#include "rects_test_support.h"

namespace {

using namespace KVWICKERNEL_UTILITY;
using kvformats_test::FakePalette;
using kvformats_test::FakeSource;
using kvformats_test::Make;

// Multiplying by 0x010101 copies v into the red, green and blue bytes, so Gray(120) is 0xFF787878.
// v must stay within 0 to 255, because a larger value would carry into the neighbouring bytes.
WICColor Gray(UINT v, UINT alpha = 0xFF) { return WICColor((alpha << 24) | (v * 0x010101u)); }

// The integer step is exact for the sizes used here: 85 for 4 entries, 17 for 16 and 1 for 256, so
// a rising ramp runs from 0 to exactly 255. count must be at least 2, since 1 would divide by
// zero, and a size where count - 1 does not divide 255 would stop short of the far end.
std::vector<WICColor> Ramp(UINT count, bool rising, UINT alpha = 0xFF) {
    std::vector<WICColor> v;
    const UINT step = 255 / (count - 1);
    for (UINT i = 0; i < count; ++i) v.push_back(Gray(rising ? i * step : 255 - i * step, alpha));
    return v;
}

using rectstest::Factory;

KvComPtr<IWICPalette> WicPalette(const std::vector<WICColor>& colors) {
    KvComPtr<IWICPalette> p;
    EXPECT_EQ(Factory()->CreatePalette(p.put()), S_OK);
    // InitializeCustom takes a non-const pointer, so it gets a local copy and the caller's vector
    // can stay const.
    std::vector<WICColor> copy = colors;
    EXPECT_EQ(p->InitializeCustom(copy.data(), UINT(copy.size())), S_OK);
    return p;
}

TEST(Records, ConstructionAndClear) {
    KviImageInfo info;
    EXPECT_EQ(info.cbSize, 56u);
    const BYTE* raw = reinterpret_cast<const BYTE*>(&info);
    // The first four bytes hold cbSize, which is not zero. Checking the rest as raw bytes also
    // covers padding and reserved space that no named field would reveal.
    for (size_t i = 4; i < sizeof(info); ++i) ASSERT_EQ(raw[i], 0) << i;

    KviPaletteInfo palette;
    EXPECT_EQ(palette.cbSize, 1060u);
    raw = reinterpret_cast<const BYTE*>(&palette);
    for (size_t i = 4; i < sizeof(palette); ++i) ASSERT_EQ(raw[i], 0) << i;

    palette.cbSize = 1234;  // whatever the allocator wrote stays
    palette.colors[255] = 0xFFFFFFFF;
    palette.count = 256;
    palette.pixelFormat = GUID_WICPixelFormat8bppIndexed;
    palette.paletteType = 12;
    palette.isGrayRamp = palette.hasAlpha = palette.isInvertedGrayRamp = 1;
    palette.Clear();
    EXPECT_EQ(palette.cbSize, 1234u);
    // raw still points at the same palette, so this loop sees what Clear did. It stops at the
    // reserved bytes, which this test leaves unchecked after Clear.
    for (size_t i = 4; i < offsetof(KviPaletteInfo, reserved); ++i) ASSERT_EQ(raw[i], 0) << i;

    // Each of the five gray flags makes the palette gray; alpha does not.
    BYTE KviPaletteInfo::*const grayFlags[] = {&KviPaletteInfo::isBlackWhite, &KviPaletteInfo::isInvertedBlackWhite,
                                               &KviPaletteInfo::isGrayRamp, &KviPaletteInfo::isInvertedGrayRamp,
                                               &KviPaletteInfo::isOtherGray};
    for (auto flag : grayFlags) {
        KviPaletteInfo p;
        // One flag is set on a new record each time, so a flag that IsGrayPalette ignored could
        // not hide behind another.
        p.*flag = 1;
        EXPECT_TRUE(p.IsGrayPalette());
    }
    KviPaletteInfo alphaOnly;
    alphaOnly.hasAlpha = 1;
    EXPECT_FALSE(alphaOnly.IsGrayPalette());
}

TEST(Records, DetectPaletteType) {
    // These bits are the test's own shorthand. They let a row name several expected flags in one
    // number, which the loop below splits into the record's six separate BYTE fields.
    enum Flag { BW = 1, IBW = 2, RAMP = 4, ALPHA = 8, OTHER = 16, IRAMP = 32 };
    struct Row {
        const char* what;
        std::vector<WICColor> colors;
        HRESULT hr;
        int flags;
        INT type;  // 99: left as it was
    };
    std::vector<WICColor> notRamp = Ramp(16, true);
    // Entry 7 of the 16-step ramp is 7 * 17 = 119, so 120 is off by a single level. That is enough
    // to turn the whole palette from a ramp into other gray.
    notRamp[7] = Gray(120);
    std::vector<WICColor> mixedAlpha = Ramp(256, true);
    // Entry 200 keeps its gray value and differs in alpha alone, so the ramp must still be
    // recognised and the alpha flag added.
    mixedAlpha[200] = Gray(200, 0x7F);
    // In these rows the alpha flag follows differing alpha values, not transparency: 255 next to 0
    // sets it, while a palette with alpha 0 throughout does not. The type is written for
    // black-white and for rising ramps of 4, 16 and 256 entries; falling ramps, white-black and
    // other grays leave it at 99.
    const Row rows[] = {
        {"black, white", {Gray(0), Gray(255)}, S_OK, BW, 2},
        {"white, black", {Gray(255), Gray(0)}, S_OK, IBW, 99},
        {"two grays", {Gray(0), Gray(254)}, S_OK, OTHER, 99},
        {"three grays", {Gray(0), Gray(128), Gray(255)}, S_OK, OTHER, 99},
        {"4 rising", Ramp(4, true), S_OK, RAMP, 10},
        {"16 rising", Ramp(16, true), S_OK, RAMP, 11},
        {"256 rising", Ramp(256, true), S_OK, RAMP, 12},
        {"256 falling", Ramp(256, false), S_OK, IRAMP, 99},
        {"16 falling", Ramp(16, false), S_OK, IRAMP, 99},
        {"16 grays off the ramp", notRamp, S_OK, OTHER, 99},
        {"256 rising, one alpha differs", mixedAlpha, S_OK, RAMP | ALPHA, 12},
        {"colour", {0xFFFF0000, 0xFF00FF00}, S_OK, 0, 99},
        {"colour with alpha 255 and 0", {0xFFFF0000, 0x0000FF00}, S_OK, ALPHA, 99},
        {"gray, alpha 255 and 0", {Gray(0, 0xFF), Gray(255, 0)}, S_OK, BW | ALPHA, 2},
        {"all transparent black, white", {Gray(0, 0), Gray(255, 0)}, S_OK, BW, 2},
        {"empty", {}, S_FALSE, 0, 99},
    };
    for (const auto& r : rows) {
        KviPaletteInfo p;
        p.count = UINT(r.colors.size());
        std::copy(r.colors.begin(), r.colors.end(), p.colors);
        p.paletteType = 99;
        p.isOtherGray = p.isGrayRamp = 1;  // stale flags are cleared
        // The empty row also expects zero flags, so the stale ones must be cleared even when the
        // function answers S_FALSE for a count of 0.
        EXPECT_EQ(DetectPaletteType(&p), r.hr) << r.what;
        EXPECT_EQ(p.isBlackWhite, (r.flags & BW) ? 1 : 0) << r.what;
        EXPECT_EQ(p.isInvertedBlackWhite, (r.flags & IBW) ? 1 : 0) << r.what;
        EXPECT_EQ(p.isGrayRamp, (r.flags & RAMP) ? 1 : 0) << r.what;
        EXPECT_EQ(p.hasAlpha, (r.flags & ALPHA) ? 1 : 0) << r.what;
        EXPECT_EQ(p.isOtherGray, (r.flags & OTHER) ? 1 : 0) << r.what;
        EXPECT_EQ(p.isInvertedGrayRamp, (r.flags & IRAMP) ? 1 : 0) << r.what;
        EXPECT_EQ(p.paletteType, r.type) << r.what;
    }
    // A count from outside the record's 256 entries is refused, not read past.
    for (UINT count : {257u, 0x80000000u, 0xFFFFFFFFu}) {
        KviPaletteInfo p;
        // 257 is the first count past the array. The other two are negative when read as signed
        // integers, so a signed comparison with 256 would let them through.
        p.count = count;
        EXPECT_EQ(DetectPaletteType(&p), E_INVALIDARG) << count;
    }
    EXPECT_EQ(DetectPaletteType(nullptr), E_INVALIDARG);
}

TEST(Records, StandardGrayPalettes) {
    struct Row {
        const GUID* format;
        UINT count;
        INT type;
        bool alpha;
        bool blackWhite;
    };
    const Row rows[] = {
        {&GUID_WICPixelFormat8bppGray, 256, 12, false, false},  {&GUID_WICPixelFormat8bppIndexed, 256, 12, false, false},
        {&GUID_WICPixelFormat8bppAlpha, 256, 12, true, false},  {&GUID_WICPixelFormat4bppGray, 16, 11, false, false},
        {&GUID_WICPixelFormat2bppGray, 4, 10, false, false},    {&GUID_WICPixelFormat2bppIndexed, 4, 10, false, false},
        {&GUID_WICPixelFormatBlackWhite, 2, 2, false, true},
    };
    for (const auto& r : rows) {
        KviPaletteInfo p;
        // Unlike Clear, which keeps cbSize, this function must set the size again, so the 3 has to
        // become 1060.
        p.cbSize = 3;
        p.colors[255] = 0x12345678;  // beyond every count here
        ASSERT_EQ(GetStandardGrayPalette(*r.format, &p), S_OK);
        EXPECT_EQ(p.cbSize, 1060u);
        EXPECT_EQ(p.pixelFormat, *r.format);
        EXPECT_EQ(p.count, r.count);
        EXPECT_EQ(p.paletteType, r.type);
        EXPECT_EQ(p.hasAlpha, r.alpha ? 1 : 0);
        EXPECT_EQ(p.isBlackWhite, r.blackWhite ? 1 : 0);
        EXPECT_EQ(p.isGrayRamp, r.blackWhite ? 0 : 1);
        // For 4 entries the step is 85, giving 0, 0x00555555, 0x00AAAAAA and 0x00FFFFFF. With 2
        // entries the step is 255, which yields plain black and white; that palette is expected to
        // carry the black-white flag and not the ramp flag.
        const UINT step = 255 / (r.count - 1);
        for (UINT i = 0; i < r.count; ++i) {
            // Gray entries carry alpha 0; 8bppAlpha's alpha equals the index.
            const WICColor expected = r.alpha ? WICColor(i * 0x01010101u) : WICColor(i * step * 0x010101u);
            ASSERT_EQ(p.colors[i], expected) << i;
        }
        // For the 2-, 4- and 16-entry formats this reaches the value planted in entry 255, proving
        // that the unused tail is zeroed. With 256 entries the loop has nothing to check.
        for (UINT i = r.count; i < 256; ++i) ASSERT_EQ(p.colors[i], 0u);
    }
    KviPaletteInfo p;
    // An unsupported format still resets the record: the old count of 9 must go to 0, and the
    // requested format is stored although the call fails.
    p.count = 9;
    EXPECT_EQ(GetStandardGrayPalette(GUID_WICPixelFormat24bppBGR, &p), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(p.count, 0u);
    EXPECT_EQ(p.pixelFormat, GUID_WICPixelFormat24bppBGR);
    EXPECT_EQ(GetStandardGrayPalette(GUID_WICPixelFormat16bppGray, &p), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(GetStandardGrayPalette(GUID_WICPixelFormat8bppGray, nullptr), E_INVALIDARG);
}

TEST(Records, GetImageInfo) {
    auto source = Make<FakeSource>();
    source->format = GUID_WICPixelFormat4bppIndexed;
    KviImageInfo info;
    // Success must fill the data fields yet keep the caller's cbSize and reserved bytes, so both
    // get recognisable values first.
    info.cbSize = 77;
    std::memset(info.reserved, 0xAB, sizeof(info.reserved));
    ASSERT_EQ(GetImageInfo(source.get(), &info), S_OK);
    EXPECT_EQ(info.cbSize, 77u);
    EXPECT_EQ(info.reserved[0], 0xAB);
    EXPECT_EQ(info.reserved[3], 0xAB);
    EXPECT_EQ(info.fileFormat, -1);
    EXPECT_EQ(info.width, 7u);
    EXPECT_EQ(info.height, 5u);
    EXPECT_EQ(info.bitsPerPixel, 4u);
    EXPECT_EQ(info.pixelFormat, GUID_WICPixelFormat4bppIndexed);
    // The two resolutions differ, as do width and height, so a mix-up of the axes would show.
    EXPECT_EQ(info.dpiX, 96.0);
    EXPECT_EQ(info.dpiY, 72.0);

    source->detachable = true;
    ASSERT_EQ(GetImageInfo(source.get(), &info), S_OK);
    // Only detachable changed since the previous call, so the step from -1 to -2 comes from that
    // property of the source.
    EXPECT_EQ(info.fileFormat, -2);

    // Any failing query leaves the record as it was.
    HRESULT FakeSource::*const results[] = {&FakeSource::sizeResult, &FakeSource::formatResult,
                                            &FakeSource::resolutionResult};
    for (auto result : results) {
        // One query fails per pass while the others succeed. A function that wrote fields as it
        // went would already have replaced the 1234 or the zero fileFormat by the time it met the
        // failure.
        auto failing = Make<FakeSource>();
        (failing.get()->*result) = E_ACCESSDENIED;
        KviImageInfo untouched;
        untouched.width = 1234;
        EXPECT_EQ(GetImageInfo(failing.get(), &untouched), E_ACCESSDENIED);
        EXPECT_EQ(untouched.width, 1234u);
        EXPECT_EQ(untouched.fileFormat, 0);
    }
    auto unusable = Make<FakeSource>();
    // Here the source's queries succeed and the pixel format itself is what gets refused. The
    // record must remain untouched in this case too.
    unusable->format = GUID_WICPixelFormat32bppBGR101010;
    KviImageInfo untouched;
    EXPECT_EQ(GetImageInfo(unusable.get(), &untouched), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(untouched.width, 0u);

    EXPECT_EQ(GetImageInfo(nullptr, &info), E_INVALIDARG);
    EXPECT_EQ(GetImageInfo(source.get(), nullptr), E_INVALIDARG);
}

TEST(Records, GetImagePalette) {
    struct Row {
        const char* what;
        const GUID* format;
        std::vector<WICColor> palette;
        HRESULT hr;
        UINT count;
        INT type;
        bool ramp, invertedRamp;
        // Entry 1 tells where the palette came from. A ramp read from the source is opaque,
        // 0xFF010101 at this index, while the implied gray palette has alpha 0, for example
        // 0x00111111 for 16 entries.
        WICColor entry1;
    };
    const Row rows[] = {
        // The type is what the imaging component reports, unless the ramp sets one.
        {"indexed rising ramp", &GUID_WICPixelFormat8bppIndexed, Ramp(256, true), S_OK, 256, 12, true, false,
         Gray(1)},
        {"indexed falling ramp", &GUID_WICPixelFormat8bppIndexed, Ramp(256, false), S_OK, 256, 0, false, true,
         Gray(254)},
        {"indexed without palette", &GUID_WICPixelFormat4bppIndexed, {}, S_OK, 16, 11, true, false, 0x00111111},
        {"8bppGray", &GUID_WICPixelFormat8bppGray, {}, S_OK, 256, 12, true, false, 0x00010101},
        {"24bppBGR", &GUID_WICPixelFormat24bppBGR, {}, S_OK, 0, 0, false, false, 0},
        {"16bppGray (above 8 bits)", &GUID_WICPixelFormat16bppGray, {}, S_OK, 0, 0, false, false, 0},
    };
    for (const auto& r : rows) {
        auto source = Make<FakeSource>();
        source->format = *r.format;
        source->palette = r.palette;
        KviPaletteInfo p;
        EXPECT_EQ(GetImagePalette(source.get(), &p), r.hr) << r.what;
        // The format is recorded even for sources that yield no palette. For those the call still
        // succeeds, with a count of 0, so callers must look at the count and not just at the
        // HRESULT.
        EXPECT_EQ(p.pixelFormat, *r.format) << r.what;
        EXPECT_EQ(p.count, r.count) << r.what;
        EXPECT_EQ(p.paletteType, r.type) << r.what;
        EXPECT_EQ(p.isGrayRamp, r.ramp ? 1 : 0) << r.what;
        EXPECT_EQ(p.isInvertedGrayRamp, r.invertedRamp ? 1 : 0) << r.what;
        EXPECT_EQ(p.isOtherGray, 0) << r.what;
        EXPECT_EQ(p.colors[1], r.entry1) << r.what;
    }
    KviPaletteInfo p;
    EXPECT_EQ(GetImagePalette(nullptr, &p), E_INVALIDARG);
    auto source = Make<FakeSource>();
    EXPECT_EQ(GetImagePalette(source.get(), nullptr), E_INVALIDARG);
    // An error from the source's own format query must come back unchanged.
    source->formatResult = E_ACCESSDENIED;
    EXPECT_EQ(GetImagePalette(source.get(), &p), E_ACCESSDENIED);
}

TEST(Records, SetImagePalette) {
    auto factory = Factory();
    KvComPtr<IWICVendorImagingFactory> vendor;
    ASSERT_EQ(factory.QueryInterface(vendor.put()), S_OK);
    auto systemBitmap = [&](const GUID& format) {
        KvComPtr<IWICBitmap> bitmap;
        // The vendor GUID asks for a bitmap of the built-in Windows component, so the palette is
        // applied to an object other than the engine's own bitmap class.
        EXPECT_EQ(vendor->CreateVendorBitmap(&GUID_VendorMicrosoftBuiltIn, 4, 4, format, WICBitmapCacheOnLoad,
                                             bitmap.put()),
                  S_OK);
        return bitmap;
    };
    KviPaletteInfo record;
    // The three entries use alpha 0xFF, 0x80 and 0x00, so a palette that lost or forced its alpha
    // on the way would fail the comparison below.
    record.count = 3;
    record.colors[0] = 0xFF112233;
    record.colors[1] = 0x80445566;
    record.colors[2] = 0x00778899;

    auto indexed = systemBitmap(GUID_WICPixelFormat8bppIndexed);
    ASSERT_EQ(SetImagePalette(indexed.get(), &record), S_OK);
    KvComPtr<IWICPalette> applied;
    ASSERT_EQ(factory->CreatePalette(applied.put()), S_OK);
    // The palette is read back through a separate object, so the comparison sees what the bitmap
    // stored and not the record.
    ASSERT_EQ(indexed->CopyPalette(applied.get()), S_OK);
    bool same = false;
    ASSERT_EQ(AreSamePalette(applied.get(), WicPalette({0xFF112233, 0x80445566, 0x00778899}).get(), &same), S_OK);
    EXPECT_TRUE(same);

    auto colour = systemBitmap(GUID_WICPixelFormat24bppBGR);
    EXPECT_EQ(SetImagePalette(colour.get(), &record), WINCODEC_ERR_PALETTEUNAVAILABLE);
    // A count of 0 is an error here, although DetectPaletteType accepts it with S_FALSE. The
    // remaining fields are valid copies, so the count alone causes the refusal.
    for (UINT count : {0u, 257u, 0xFFFFFFFFu}) {
        KviPaletteInfo bad = record;
        bad.count = count;
        EXPECT_EQ(SetImagePalette(indexed.get(), &bad), E_INVALIDARG) << count;
    }
    EXPECT_EQ(SetImagePalette(nullptr, &record), E_INVALIDARG);
    EXPECT_EQ(SetImagePalette(indexed.get(), nullptr), E_INVALIDARG);
}

TEST(Records, AreSamePalette) {
    // The HRESULT says whether the comparison could be made and the out parameter holds its
    // answer, so the helper checks the first and returns the second.
    auto compare = [](IWICPalette* a, IWICPalette* b) {
        bool same = false;
        EXPECT_EQ(AreSamePalette(a, b, &same), S_OK);
        return same;
    };
    const auto ramp = Ramp(4, true);
    // The temporary palettes live until the end of the full expression, which keeps the raw
    // pointers from get() valid throughout the call.
    EXPECT_TRUE(compare(WicPalette(ramp).get(), WicPalette(ramp).get()));
    EXPECT_FALSE(compare(WicPalette(ramp).get(), WicPalette(Ramp(4, true, 0x00)).get()));  // alpha counts
    EXPECT_FALSE(compare(WicPalette(ramp).get(), WicPalette(Ramp(16, true)).get()));
    // Both palettes hold the same four colours in opposite order, so position matters and not just
    // the set of colours.
    EXPECT_FALSE(compare(WicPalette(ramp).get(), WicPalette(Ramp(4, false)).get()));

    // The implied gray palette (alpha 0) is not the imaging component's opaque one.
    KviPaletteInfo implied;
    ASSERT_EQ(GetStandardGrayPalette(GUID_WICPixelFormat8bppGray, &implied), S_OK);
    KvComPtr<IWICPalette> predefined;
    ASSERT_EQ(Factory()->CreatePalette(predefined.put()), S_OK);
    ASSERT_EQ(predefined->InitializePredefined(WICBitmapPaletteTypeFixedGray256, FALSE), S_OK);
    EXPECT_FALSE(compare(WicPalette(std::vector<WICColor>(implied.colors, implied.colors + 256)).get(),
                         predefined.get()));

    // Counts beyond a palette's 256 entries are refused rather than trusted.
    auto huge = Make<FakePalette>();
    huge->reportedCount = 100000;
    huge->colors.assign(100000, 0);
    bool same = true;
    // The same object is passed twice, so a shortcut that called identical pointers equal before
    // checking the count would fail here.
    EXPECT_EQ(AreSamePalette(huge.get(), huge.get(), &same), E_INVALIDARG);

    EXPECT_EQ(AreSamePalette(nullptr, huge.get(), &same), E_INVALIDARG);
    EXPECT_EQ(AreSamePalette(huge.get(), nullptr, &same), E_INVALIDARG);
    EXPECT_EQ(AreSamePalette(huge.get(), huge.get(), nullptr), E_INVALIDARG);
}

}  // namespace
