// The converter classes through their COM slots: the shared contract, each class's
// formats and pixels, and the strip reads of the black-and-white converters.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "bitmap/Alpha32bppConverter.h"
#include "bitmap/AlphaExtractor32bpp.h"
#include "bitmap/AlphaToAlphaGray32Converter.h"
#include "bitmap/BGRGrayConverter.h"
#include "bitmap/BlackWhiteToGrayConverter.h"
#include "bitmap/GrayToBlackWhiteConverter.h"
#include "bitmap/Promote1bppToNonIndexed.h"
#include "bitmap/UnmodifiedGrayConverter.h"
#include "bitmap/UnmodifiedSameBppConverter.h"
#include "tests/bitmap/converter_test_support.h"

using convtest::BlackWhite;
using convtest::GrayRamp;
using convtest::MakePalette;
using convtest::MakeSource;
using convtest::MemorySource;
using convtest::ReadAll;
using convtest::WhiteBlack;

namespace {

using CreateFn = HRESULT (*)(IWICFormatConverter**);

// Uses EXPECT_EQ because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. If creation fails the pointer is still handed back, so the caller has
// to check it before use.
KvComPtr<IWICFormatConverter> Create(CreateFn create) {
    KvComPtr<IWICFormatConverter> converter;
    EXPECT_EQ(create(converter.put()), S_OK);
    return converter;
}

// Puts the palette before the dither type, the reverse of Initialize, because more tests pass a
// palette. A test that wants dithering must therefore pass nullptr for the palette first. The
// alpha threshold is fixed at 0.0 and the palette type at custom.
HRESULT Init(IWICFormatConverter* converter, IWICBitmapSource* source, const GUID& target,
             IWICPalette* palette = nullptr, WICBitmapDitherType dither = WICBitmapDitherTypeNone) {
    return converter->Initialize(source, target, dither, palette, 0.0, WICBitmapPaletteTypeCustom);
}

// A converter of each class on a small source it accepts.
struct ClassCase {
    const char* name;
    CreateFn create;
    // A reference, not a copy: it has to be bound to something that outlives the table, as the
    // global format constants do.
    const GUID& source;
    // An empty list stands for a source format that is used without a palette.
    std::vector<WICColor> sourcePalette;
    const GUID& target;
    // When this is empty the tests hand Initialize a null palette. Only the indexed target in the
    // table fills it.
    std::vector<WICColor> targetPalette;
    // Must match the target format, because the tests work out the smallest valid row size from
    // it. A wrong value here would make the buffer checks test the wrong limit.
    UINT targetBits;
    // What CopyPixels answers for a buffer one byte short.
    HRESULT shortBuffer;
};

// The table is built on the first call and then shared by the contract tests, so the palettes are
// made once. A new converter class gets the whole contract by adding one row here. The two
// black-and-white converters answer a short buffer with E_INVALIDARG, the others with the WIC
// buffer error.
const std::vector<ClassCase>& ClassCases() {
    static const std::vector<ClassCase> cases = {
        {"UnmodifiedSameBpp", UnmodifiedSameBppConverter::CreateObject, GUID_WICPixelFormat8bppIndexed,
         GrayRamp(256), GUID_WICPixelFormat8bppGray, {}, 8, WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"UnmodifiedGray", UnmodifiedGrayConverter::CreateObject, GUID_WICPixelFormat8bppGray, {},
         GUID_WICPixelFormat8bppIndexed, GrayRamp(256, true), 8, WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"Promote1bpp", Promote1bppToNonIndexed::CreateObject, GUID_WICPixelFormatBlackWhite, {},
         GUID_WICPixelFormat24bppBGR, {}, 24, WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"AlphaToAlphaGray32", AlphaToAlphaGray32Converter::CreateObject, GUID_WICPixelFormat8bppAlpha, {},
         GUID_WICPixelFormat32bppBGRA, {}, 32, WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"AlphaExtractor32", AlphaExtractor32bpp::CreateObject, GUID_WICPixelFormat32bppPBGRA, {},
         GUID_WICPixelFormat8bppAlpha, {}, 8, WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"Alpha32bpp", Alpha32bppConverter::CreateObject, GUID_WICPixelFormat32bppRGBA, {},
         GUID_WICPixelFormat32bppPBGRA, {}, 32, WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"BGRGray", BGRGrayConverter::CreateObject, GUID_WICPixelFormat24bppBGR, {}, GUID_WICPixelFormat8bppGray, {},
         8, WINCODEC_ERR_INSUFFICIENTBUFFER},
        {"BlackWhiteToGray", BlackWhiteToGrayConverter::CreateObject, GUID_WICPixelFormatBlackWhite, {},
         GUID_WICPixelFormat8bppGray, {}, 8, E_INVALIDARG},
        {"GrayToBlackWhite", GrayToBlackWhiteConverter::CreateObject, GUID_WICPixelFormat8bppGray, {},
         GUID_WICPixelFormatBlackWhite, {}, 1, E_INVALIDARG},
    };
    return cases;
}

// The generator starts from the same seed on each call, so two sources for one case hold equal
// pixels and a failure can be repeated. The default width of 19 is no multiple of 8: a 1-bit row
// takes 3 bytes and leaves 5 bits of the last one unused.
KvComPtr<MemorySource> SourceFor(const ClassCase& c, UINT width = 19, UINT height = 5) {
    KvComPtr<MemorySource> source(new MemorySource(width, height, c.source, c.sourcePalette));
    std::mt19937 random(3);
    for (BYTE& b : source->pixels) {
        b = static_cast<BYTE>(random());
    }
    return source;
}

// Follows one converter through its life: calls before Initialize, the interface queries, a
// refused Initialize, a successful one, a repeated one, and then the getters. The order matters,
// since each step relies on the state left by the one before.
TEST(ConverterContract, SlotsBeforeAndAfterInitialize) {
    for (const ClassCase& c : ClassCases()) {
        SCOPED_TRACE(c.name);
        KvComPtr<IWICFormatConverter> converter = Create(c.create);
        ASSERT_TRUE(converter);
        WICPixelFormatGUID format{};
        UINT w = 0;
        UINT h = 0;
        BYTE pixel[16];
        // The null pointer is deliberate. Before Initialize the missing state is reported first;
        // the same call further down, on an initialized converter, gives E_INVALIDARG.
        EXPECT_EQ(converter->GetPixelFormat(nullptr), WINCODEC_ERR_NOTINITIALIZED);
        EXPECT_EQ(converter->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED);
        EXPECT_EQ(converter->CopyPixels(nullptr, 16, 16, pixel), WINCODEC_ERR_NOTINITIALIZED);
        KvComPtr<IWICPalette> palette = MakePalette({});
        EXPECT_EQ(converter->CopyPalette(palette.get()), WINCODEC_ERR_NOTINITIALIZED);

        void* asSource = nullptr;
        void* asConverter = nullptr;
        // Starts as a non-null marker, which is never dereferenced, so the null check below proves
        // that the refused query cleared the output.
        void* asBitmap = reinterpret_cast<void*>(1);
        ASSERT_EQ(converter->QueryInterface(KV_IID_OF(IWICBitmapSource), &asSource), S_OK);
        ASSERT_EQ(converter->QueryInterface(KV_IID_OF(IWICFormatConverter), &asConverter), S_OK);
        // IWICFormatConverter derives from IWICBitmapSource, so one object pointer serves both
        // interfaces.
        EXPECT_EQ(asSource, asConverter);
        EXPECT_EQ(converter->QueryInterface(KV_IID_OF(IWICBitmap), &asBitmap), E_NOINTERFACE);
        EXPECT_EQ(asBitmap, nullptr);
        // Two releases for the two queries that succeeded. The refused query gave out no
        // reference, and the smart pointer still holds its own, so the converter lives on.
        converter->Release();
        converter->Release();

        // A null source is refused and must not count as an initialization, otherwise the valid
        // call that follows would fail.
        EXPECT_EQ(Init(converter.get(), nullptr, c.target), E_INVALIDARG);
        KvComPtr<MemorySource> source = SourceFor(c);
        KvComPtr<IWICPalette> targetPalette = c.targetPalette.empty() ? nullptr : MakePalette(c.targetPalette);
        ASSERT_EQ(Init(converter.get(), source.get(), c.target, targetPalette.get()), S_OK);
        // Initialize works once per object: even the same arguments are refused the second time,
        // and the getters below still describe the first call. The cast is needed because the
        // literal does not fit a signed 32-bit value and so is unsigned.
        EXPECT_EQ(Init(converter.get(), source.get(), c.target, targetPalette.get()), static_cast<HRESULT>(0x800704DF));
        EXPECT_EQ(converter->GetPixelFormat(&format), S_OK);
        EXPECT_EQ(format, c.target);
        EXPECT_EQ(converter->GetPixelFormat(nullptr), E_INVALIDARG);
        EXPECT_EQ(converter->GetSize(&w, &h), S_OK);
        EXPECT_EQ(w, 19u);
        EXPECT_EQ(h, 5u);
    }
}

// Each refused call below breaks one rule only, so the code it returns can be tied to that rule.
TEST(ConverterContract, CopyPixelsChecksRectangleAndBuffer) {
    for (const ClassCase& c : ClassCases()) {
        SCOPED_TRACE(c.name);
        KvComPtr<IWICFormatConverter> converter = Create(c.create);
        KvComPtr<MemorySource> source = SourceFor(c);
        KvComPtr<IWICPalette> targetPalette = c.targetPalette.empty() ? nullptr : MakePalette(c.targetPalette);
        ASSERT_EQ(Init(converter.get(), source.get(), c.target, targetPalette.get()), S_OK);
        // Rounds bits up to whole bytes. For 19 pixels this gives 3 bytes at 1 bit, 19 at 8 bits,
        // 57 at 24 bits and 76 at 32 bits.
        const UINT rowBytes = (19 * c.targetBits + 7) / 8;
        // The 64 spare bytes keep the buffer size from being the reason for the first two
        // refusals, and the 0x5A fill makes a stray write visible.
        std::vector<BYTE> buffer(rowBytes * 5 + 64, 0x5A);
        const UINT size = static_cast<UINT>(buffer.size());

        // Has the full width of 19 but starts at 1, so it ends at column 20 of a 19-column image.
        // Stride and size would be enough for it.
        const WICRect pastRight{1, 0, 19, 5};
        EXPECT_EQ(converter->CopyPixels(&pastRight, rowBytes, size, buffer.data()), E_INVALIDARG);
        // First the stride is one byte too small with plenty of buffer, then the stride is right
        // and the stated size is one byte too small. Both must give the same code for a class. The
        // real buffer is larger than the size stated in the second call.
        EXPECT_EQ(converter->CopyPixels(nullptr, rowBytes - 1, size, buffer.data()), c.shortBuffer);
        EXPECT_EQ(converter->CopyPixels(nullptr, rowBytes, rowBytes * 5 - 1, buffer.data()), c.shortBuffer);
        EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0x5A; }))
            << "a refused call leaves the buffer untouched";

        // A whole-image read equals the same read by rectangle.
        std::vector<BYTE> whole(rowBytes * 5);
        std::vector<BYTE> byRect(rowBytes * 5);
        // Spells out the rectangle that a null pointer stands for, so both ways of asking must
        // give the same bytes.
        const WICRect all{0, 0, 19, 5};
        ASSERT_EQ(converter->CopyPixels(nullptr, rowBytes, rowBytes * 5, whole.data()), S_OK);
        ASSERT_EQ(converter->CopyPixels(&all, rowBytes, rowBytes * 5, byRect.data()), S_OK);
        EXPECT_EQ(whole, byRect);
    }
}

// Contrast with the second Initialize after a success, which is refused: a failed one must leave
// nothing behind that blocks a retry.
TEST(ConverterContract, FailedInitializeLeavesConverterReusable) {
    for (const ClassCase& c : ClassCases()) {
        SCOPED_TRACE(c.name);
        KvComPtr<IWICFormatConverter> converter = Create(c.create);
        KvComPtr<MemorySource> broken = SourceFor(c);
        // E_ABORT is not a code the converters are otherwise seen to return here, so getting it
        // back shows that the source's own error is passed on unchanged.
        broken->failPixelFormat = E_ABORT;
        KvComPtr<IWICPalette> targetPalette = c.targetPalette.empty() ? nullptr : MakePalette(c.targetPalette);
        EXPECT_EQ(Init(converter.get(), broken.get(), c.target, targetPalette.get()), E_ABORT);
        UINT w = 0;
        UINT h = 0;
        // The failure must not leave the converter half set up: it still reports that it has no
        // source.
        EXPECT_EQ(converter->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED);
        KvComPtr<MemorySource> good = SourceFor(c);
        // Runs on the same converter object that failed above, with an equal source that does not
        // fail.
        EXPECT_EQ(Init(converter.get(), good.get(), c.target, targetPalette.get()), S_OK);
    }
}

// A change of format name is enough only if both formats have the same bits per pixel and each
// value means the same in both. With the ascending ramp, index 128 is already gray 128.
TEST(UnmodifiedSameBppConverter, RelabelsWithoutTouchingPixels) {
    KvComPtr<MemorySource> source = MakeSource(4, 1, GUID_WICPixelFormat8bppIndexed, {0, 7, 128, 255}, GrayRamp(256));
    KvComPtr<IWICFormatConverter> converter = Create(UnmodifiedSameBppConverter::CreateObject);
    ASSERT_EQ(Init(converter.get(), source.get(), GUID_WICPixelFormat8bppGray), S_OK);
    EXPECT_EQ(ReadAll(converter.get(), 8), (std::vector<BYTE>{0, 7, 128, 255}));

    // Nine pixels need two bytes a row; the ninth is the top bit of 0x80.
    KvComPtr<MemorySource> bw = MakeSource(9, 1, GUID_WICPixelFormatBlackWhite, {0xB1, 0x80});
    KvComPtr<IWICPalette> palette = MakePalette(BlackWhite());
    KvComPtr<IWICFormatConverter> indexed = Create(UnmodifiedSameBppConverter::CreateObject);
    ASSERT_EQ(Init(indexed.get(), bw.get(), GUID_WICPixelFormat1bppIndexed, palette.get()), S_OK);
    EXPECT_EQ(ReadAll(indexed.get(), 1), (std::vector<BYTE>{0xB1, 0x80}));
    // Starts empty, so the colours compared below can only have come from CopyPalette.
    KvComPtr<IWICPalette> copy = MakePalette({});
    ASSERT_EQ(indexed->CopyPalette(copy.get()), S_OK);
    EXPECT_EQ(static_cast<convtest::TestPalette*>(copy.get())->colors, BlackWhite());

    KvComPtr<IWICFormatConverter> widened = Create(UnmodifiedSameBppConverter::CreateObject);
    // The two refusals differ: going from 1 to 8 bits per pixel is an unsupported format, while a
    // 1-bit indexed target without a palette is an invalid argument.
    EXPECT_EQ(Init(widened.get(), bw.get(), GUID_WICPixelFormat8bppGray), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    KvComPtr<IWICFormatConverter> noPalette = Create(UnmodifiedSameBppConverter::CreateObject);
    EXPECT_EQ(Init(noPalette.get(), bw.get(), GUID_WICPixelFormat1bppIndexed), E_INVALIDARG);
}

// What counts is whether source and target run in opposite directions, not whether one of them is
// descending. Plain gray and alpha values count as ascending, and two descending ramps cancel out.
TEST(UnmodifiedGrayConverter, InvertsOnlyBetweenOppositeRamps) {
    struct Case {
        const char* name;
        const GUID& source;
        std::vector<WICColor> sourcePalette;
        const GUID& target;
        std::vector<WICColor> targetPalette;
        bool inverted;
    };
    const Case cases[] = {
        {"gray to descending", GUID_WICPixelFormat8bppGray, {}, GUID_WICPixelFormat8bppIndexed, GrayRamp(256, true),
         true},
        {"gray to ascending", GUID_WICPixelFormat8bppGray, {}, GUID_WICPixelFormat8bppIndexed, GrayRamp(256), false},
        {"descending to descending", GUID_WICPixelFormat8bppIndexed, GrayRamp(256, true),
         GUID_WICPixelFormat8bppIndexed, GrayRamp(256, true), false},
        {"descending to gray", GUID_WICPixelFormat8bppIndexed, GrayRamp(256, true), GUID_WICPixelFormat8bppGray, {},
         true},
        {"alpha to gray", GUID_WICPixelFormat8bppAlpha, {}, GUID_WICPixelFormat8bppGray, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<MemorySource> source = MakeSource(3, 1, c.source, {0, 200, 255}, c.sourcePalette);
        KvComPtr<IWICPalette> palette = c.targetPalette.empty() ? nullptr : MakePalette(c.targetPalette);
        KvComPtr<IWICFormatConverter> converter = Create(UnmodifiedGrayConverter::CreateObject);
        ASSERT_EQ(Init(converter.get(), source.get(), c.target, palette.get()), S_OK);
        // Inversion is 255 minus the value: 0 becomes 255, 200 becomes 55 and 255 becomes 0.
        const std::vector<BYTE> expected = c.inverted ? std::vector<BYTE>{255, 55, 0} : std::vector<BYTE>{0, 200, 255};
        EXPECT_EQ(ReadAll(converter.get(), 8), expected);
    }
}

// The conversion changes bytes in the caller's buffer, so it must stop at the end of each row and
// leave the gap up to the stride alone.
TEST(UnmodifiedGrayConverter, InversionStaysInsideTheRectangle) {
    KvComPtr<MemorySource> source = MakeSource(4, 3, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(12, 0x0F));
    KvComPtr<IWICPalette> palette = MakePalette(GrayRamp(256, true));
    KvComPtr<IWICFormatConverter> converter = Create(UnmodifiedGrayConverter::CreateObject);
    ASSERT_EQ(Init(converter.get(), source.get(), GUID_WICPixelFormat8bppIndexed, palette.get()), S_OK);
    // The filler 0x77 would turn into 0x88 if it were inverted, so a loop running over the whole
    // stride would be caught.
    std::vector<BYTE> buffer(16, 0x77);
    const WICRect rect{1, 1, 3, 2};
    ASSERT_EQ(converter->CopyPixels(&rect, 8, 16, buffer.data()), S_OK);
    for (size_t i = 0; i < buffer.size(); ++i) {
        // Two rows of three pixels at a stride of 8 fill bytes 0 to 2 and 8 to 10. There the
        // source's 0x0F must read 0xF0; the other ten bytes keep the filler.
        const bool inside = i <= 2 || (i >= 8 && i <= 10);
        EXPECT_EQ(buffer[i], inside ? 0xF0 : 0x77) << "byte " << i;
    }
}

// The check itself succeeds for a palette that is no ramp and reports that through its output
// value. It is Initialize that turns this answer into a refusal.
TEST(UnmodifiedGrayConverter, PaletteOrder) {
    // Takes the pointer by const reference so that a palette made in the call expression stays
    // alive until the check returns.
    auto order = [](const KvComPtr<IWICPalette>& palette) {
        UINT result = 99;
        EXPECT_EQ(UnmodifiedGrayConverter::CheckPaletteOrder(&result, palette.get()), S_OK);
        return result;
    };
    // The predefined 256-gray type is ascending without its colours being read.
    KvComPtr<IWICPalette> fixed = MakePalette(GrayRamp(256, true), WICBitmapPaletteTypeFixedGray256);
    // The colours in this palette are descending, so the answer can only come from the palette
    // type.
    EXPECT_EQ(order(fixed), UnmodifiedGrayConverter::Ascending);
    EXPECT_EQ(static_cast<convtest::TestPalette*>(fixed.get())->colorReads, 0);

    std::vector<WICColor> offByOne = GrayRamp(256);
    // Adds one to the red byte only, so entry 100 is no longer a neutral gray. One such entry is
    // enough to lose the ramp.
    offByOne[100] += 0x10000;  // red 101
    std::vector<WICColor> mixedAlpha = GrayRamp(256);
    // Clears the alpha of one entry and keeps its colour. The palette still counts as ascending,
    // so alpha takes no part in the comparison.
    mixedAlpha[5] &= 0x00FFFFFF;
    std::vector<WICColor> startsGray = GrayRamp(256);
    // The entry is a true gray but one step off: a ramp has to start at exactly black or exactly
    // white.
    startsGray[0] = 0xFF010101;
    EXPECT_EQ(order(MakePalette(GrayRamp(256))), UnmodifiedGrayConverter::Ascending);
    EXPECT_EQ(order(MakePalette(GrayRamp(256, true))), UnmodifiedGrayConverter::Descending);
    EXPECT_EQ(order(MakePalette(mixedAlpha)), UnmodifiedGrayConverter::Ascending);
    EXPECT_EQ(order(MakePalette(offByOne)), UnmodifiedGrayConverter::NotGrayRamp);
    EXPECT_EQ(order(MakePalette(startsGray)), UnmodifiedGrayConverter::NotGrayRamp);
    // Sixteen evenly spaced grays are not enough, since 8-bit pixels use all 256 indices.
    EXPECT_EQ(order(MakePalette(GrayRamp(16))), UnmodifiedGrayConverter::NotGrayRamp);

    KvComPtr<MemorySource> source = MakeSource(2, 1, GUID_WICPixelFormat8bppGray, {1, 2});
    // Both palettes were classed as no gray ramp above; as a target palette each must make
    // Initialize fail.
    for (const auto& colors : {offByOne, GrayRamp(16)}) {
        KvComPtr<IWICPalette> palette = MakePalette(colors);
        KvComPtr<IWICFormatConverter> converter = Create(UnmodifiedGrayConverter::CreateObject);
        EXPECT_EQ(Init(converter.get(), source.get(), GUID_WICPixelFormat8bppIndexed, palette.get()), E_INVALIDARG);
    }
}

TEST(Promote1bppToNonIndexed, ExpandsBitsToOpaqueBlackAndWhite) {
    // The top bit is the leftmost pixel. 0xA5 is 1010 0101 and 0xC0 begins with 11, so pixels 0,
    // 2, 5, 7, 8 and 9 are white.
    KvComPtr<MemorySource> source = MakeSource(10, 1, GUID_WICPixelFormatBlackWhite, {0xA5, 0xC0});
    KvComPtr<IWICFormatConverter> bgr = Create(Promote1bppToNonIndexed::CreateObject);
    ASSERT_EQ(Init(bgr.get(), source.get(), GUID_WICPixelFormat24bppBGR), S_OK);
    // Ten pixels at 3 bytes take 30 bytes. The last 3 belong to the stride only and must keep
    // their 0x42.
    std::vector<BYTE> out(33, 0x42);
    ASSERT_EQ(bgr->CopyPixels(nullptr, 33, 33, out.data()), S_OK);
    const std::vector<BYTE> expected = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF,
                                        0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x42,
                                        0x42, 0x42};
    EXPECT_EQ(out, expected) << "10 pixels written, the bytes after them untouched";

    KvComPtr<IWICFormatConverter> premultiplied = Create(Promote1bppToNonIndexed::CreateObject);
    ASSERT_EQ(Init(premultiplied.get(), source.get(), GUID_WICPixelFormat32bppPBGRA), S_OK);
    const std::vector<BYTE> pixels = ReadAll(premultiplied.get(), 32);
    for (size_t i = 0; i < 10; ++i) {
        const bool white = i == 0 || i == 2 || i == 5 || i == 7 || i == 8 || i == 9;
        EXPECT_EQ(pixels[4 * i], white ? 0xFF : 0);
        EXPECT_EQ(pixels[4 * i + 2], white ? 0xFF : 0);
        // Alpha is full for black pixels too. With full alpha, premultiplied and straight colours
        // are the same, so no scaling shows in the colour bytes.
        EXPECT_EQ(pixels[4 * i + 3], 0xFF);
    }

    // A rectangle from x = 3: the source is asked for it, the output starts with pixel 3.
    const WICRect rect{3, 0, 3, 1};
    // Pixels 3, 4 and 5 are black, black and white, 3 bytes each. Column 3 lies inside a source
    // byte, so an output that began at the byte boundary would show white first.
    BYTE part[9];
    ASSERT_EQ(bgr->CopyPixels(&rect, 9, 9, part), S_OK);
    EXPECT_EQ(source->reads.back().X, 3);
    const BYTE expectPart[] = {0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(part, expectPart, 9));

    KvComPtr<IWICPalette> palette = MakePalette({});
    EXPECT_EQ(bgr->CopyPalette(palette.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);

    KvComPtr<IWICFormatConverter> refused = Create(Promote1bppToNonIndexed::CreateObject);
    // A 32-bit target without alpha is refused, although 24-bit BGR and 32-bit PBGRA are taken.
    EXPECT_EQ(Init(refused.get(), source.get(), GUID_WICPixelFormat32bppBGR), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    KvComPtr<MemorySource> indexed = MakeSource(8, 1, GUID_WICPixelFormat1bppIndexed, {0xA5}, BlackWhite());
    // The indexed 1-bit format is refused even with a black and white palette. The converter can
    // be reused for this check because its first Initialize failed.
    EXPECT_EQ(Init(refused.get(), indexed.get(), GUID_WICPixelFormat24bppBGR), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
}

// One half spreads a single plane into 32-bit pixels, the other takes the alpha byte back out. The
// two classes are tested separately, not chained.
TEST(AlphaConverters, PlaneToImageAndBack) {
    struct Case {
        const GUID& target;
        std::vector<BYTE> pixel;
    };
    // The plane becomes the alpha of a white image. Straight formats keep colour 0xFF;
    // premultiplied ones hold 0xFF * 0x80 / 0xFF = 0x80. As the three colours are equal, red and
    // blue order makes no difference.
    const Case cases[] = {
        {GUID_WICPixelFormat32bppBGRA, {0xFF, 0xFF, 0xFF, 0x80}},
        {GUID_WICPixelFormat32bppRGBA, {0xFF, 0xFF, 0xFF, 0x80}},
        {GUID_WICPixelFormat32bppPBGRA, {0x80, 0x80, 0x80, 0x80}},
        {GUID_WICPixelFormat32bppPRGBA, {0x80, 0x80, 0x80, 0x80}},
    };
    // A gray plane is accepted like an alpha plane, and its values are taken as opacity.
    for (const GUID& plane : {GUID_WICPixelFormat8bppAlpha, GUID_WICPixelFormat8bppGray}) {
        KvComPtr<MemorySource> source = MakeSource(1, 1, plane, {0x80});
        for (const Case& c : cases) {
            KvComPtr<IWICFormatConverter> converter = Create(AlphaToAlphaGray32Converter::CreateObject);
            ASSERT_EQ(Init(converter.get(), source.get(), c.target), S_OK);
            EXPECT_EQ(ReadAll(converter.get(), 32), c.pixel);
        }
    }
    KvComPtr<MemorySource> source = MakeSource(1, 1, GUID_WICPixelFormat8bppAlpha, {0x80});
    KvComPtr<IWICFormatConverter> converter = Create(AlphaToAlphaGray32Converter::CreateObject);
    ASSERT_EQ(Init(converter.get(), source.get(), GUID_WICPixelFormat32bppBGRA), S_OK);
    // Starts as TRUE, so the first check proves that a refusal writes the answer.
    BOOL can = TRUE;
    EXPECT_EQ(converter->CanConvert(GUID_WICPixelFormat8bppAlpha, GUID_WICPixelFormat24bppBGR, &can), S_FALSE);
    EXPECT_FALSE(can);
    // A refusal may come with S_FALSE or with S_OK, depending on the target, so a caller has to
    // read the flag and not the return code alone.
    EXPECT_EQ(converter->CanConvert(GUID_WICPixelFormat8bppAlpha, GUID_WICPixelFormat16bppBGRA5551, &can), S_OK);
    EXPECT_FALSE(can);
    KvComPtr<IWICFormatConverter> refused = Create(AlphaToAlphaGray32Converter::CreateObject);
    EXPECT_EQ(Init(refused.get(), source.get(), GUID_WICPixelFormat24bppBGR), E_INVALIDARG);

    KvComPtr<MemorySource> image = MakeSource(5, 1, GUID_WICPixelFormat32bppPBGRA,
                                              {10, 20, 30, 40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 9, 9, 9, 255});
    KvComPtr<IWICFormatConverter> extractor = Create(AlphaExtractor32bpp::CreateObject);
    ASSERT_EQ(Init(extractor.get(), image.get(), GUID_WICPixelFormat8bppAlpha), S_OK);
    // Alpha is the fourth byte of each pixel: 40, 1, 2, 3 and 255. Five pixels leave one over
    // after a group of four, and different values show up a wrong order.
    EXPECT_EQ(ReadAll(extractor.get(), 8), (std::vector<BYTE>{40, 1, 2, 3, 255}));
    BYTE four[4];
    // The stride of 5 is right, but 4 bytes cannot hold the single row of 5 pixels.
    EXPECT_EQ(extractor->CopyPixels(nullptr, 5, 4, four), WINCODEC_ERR_INSUFFICIENTBUFFER);
    KvComPtr<IWICFormatConverter> toColour = Create(AlphaExtractor32bpp::CreateObject);
    EXPECT_EQ(Init(toColour.get(), image.get(), GUID_WICPixelFormat24bppBGR), E_INVALIDARG);
}

TEST(Alpha32bppConverter, RewritesTheSourcesPixelsInPlace) {
    KvComPtr<MemorySource> source = MakeSource(2, 1, GUID_WICPixelFormat32bppBGRA, {200, 100, 50, 128, 1, 2, 3, 0});
    KvComPtr<IWICFormatConverter> converter = Create(Alpha32bppConverter::CreateObject);
    ASSERT_EQ(Init(converter.get(), source.get(), GUID_WICPixelFormat32bppPRGBA), S_OK);
    // Scaling by 128/255 turns blue 200 into 100, green 100 into 50 and red 50 into 25, then red
    // and blue change places. The second pixel has alpha 0, yet its colours are only swapped and
    // not cleared to zero.
    EXPECT_EQ(ReadAll(converter.get(), 32), (std::vector<BYTE>{25, 50, 100, 128, 3, 2, 1, 0}));
    // The source's own checks apply, and its error comes back.
    const WICRect outside{0, 0, 3, 1};
    BYTE buffer[12];
    // Twelve bytes are enough for three pixels, so the rectangle, one column too wide, is the only
    // thing to refuse.
    EXPECT_EQ(converter->CopyPixels(&outside, 12, 12, buffer), E_INVALIDARG);
    KvComPtr<IWICPalette> palette = MakePalette({});
    EXPECT_EQ(converter->CopyPalette(palette.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);

    // Targets that are not 32-bit with alpha are refused with E_INVALIDARG, even though the source
    // format is fine.
    for (const GUID& other : {GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat8bppGray}) {
        KvComPtr<IWICFormatConverter> refused = Create(Alpha32bppConverter::CreateObject);
        EXPECT_EQ(Init(refused.get(), source.get(), other), E_INVALIDARG);
    }
}

TEST(BGRGrayConverter, WholeImageInOneAlignedRead) {
    // An odd width leaves pixels over after steps of 8, 16 or 32, so the end of each row is tested
    // as well.
    const UINT width = 33;
    const UINT height = 3;
    KvComPtr<MemorySource> source(new MemorySource(width, height, GUID_WICPixelFormat24bppRGB));
    std::mt19937 random(5);
    for (BYTE& b : source->pixels) {
        b = static_cast<BYTE>(random());
    }
    KvComPtr<IWICFormatConverter> converter = Create(BGRGrayConverter::CreateObject);
    ASSERT_EQ(Init(converter.get(), source.get(), GUID_WICPixelFormat8bppGray), S_OK);
    const std::vector<BYTE> gray = ReadAll(converter.get(), 8);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            const BYTE* p = source->Row(y) + 3 * x;
            // Stops at the first wrong pixel and names its position, rather than reporting up to
            // 99 failures.
            ASSERT_EQ(gray[y * width + x], convtest::Gray(p[2], p[1], p[0])) << x << "," << y;
        }
    }
    // An image this small must be served by one read of the source.
    EXPECT_EQ(source->reads.size(), 1u);
}

TEST(BGRGrayConverter, IndexedTargetOnlyWithTheAscendingRamp) {
    KvComPtr<MemorySource> source = MakeSource(1, 1, GUID_WICPixelFormat24bppBGR, {0, 255, 0});
    KvComPtr<IWICFormatConverter> ramp = Create(BGRGrayConverter::CreateObject);
    KvComPtr<IWICPalette> ascending = MakePalette(GrayRamp(256));
    ASSERT_EQ(Init(ramp.get(), source.get(), GUID_WICPixelFormat8bppIndexed, ascending.get()), S_OK);
    // Pure green gives 149 of 255, so the channels are weighted and not averaged: a plain mean
    // would be 85. With the ascending ramp the gray value is also the index.
    EXPECT_EQ(ReadAll(ramp.get(), 8), std::vector<BYTE>{149});

    KvComPtr<IWICPalette> descending = MakePalette(GrayRamp(256, true));
    KvComPtr<IWICFormatConverter> refused = Create(BGRGrayConverter::CreateObject);
    // A descending ramp would need inverted values, which this converter does not produce, so it
    // is refused just as a missing palette is on the next line.
    EXPECT_EQ(Init(refused.get(), source.get(), GUID_WICPixelFormat8bppIndexed, descending.get()), E_INVALIDARG);
    EXPECT_EQ(Init(refused.get(), source.get(), GUID_WICPixelFormat8bppIndexed), E_INVALIDARG);
    BOOL can = FALSE;
    // CanConvert is asked on an initialized converter. This call works because both attempts above
    // failed and left the object unused.
    ASSERT_EQ(Init(refused.get(), source.get(), GUID_WICPixelFormat8bppGray), S_OK);
    EXPECT_EQ(refused->CanConvert(GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat8bppIndexed, &can), S_OK);
    EXPECT_TRUE(can) << "CanConvert looks at no palette";
    // Here an unsupported pair is answered with S_OK and a false flag; Initialize below refuses
    // the same source format with E_INVALIDARG.
    EXPECT_EQ(refused->CanConvert(GUID_WICPixelFormat32bppBGR, GUID_WICPixelFormat8bppGray, &can), S_OK);
    EXPECT_FALSE(can);

    KvComPtr<MemorySource> bgrx = MakeSource(1, 1, GUID_WICPixelFormat32bppBGR, {0, 0, 0, 0});
    KvComPtr<IWICFormatConverter> wrongSource = Create(BGRGrayConverter::CreateObject);
    EXPECT_EQ(Init(wrongSource.get(), bgrx.get(), GUID_WICPixelFormat8bppGray), E_INVALIDARG);
}

TEST(BlackWhiteToGrayConverter, ExpandsBitsAndReadsInStrips) {
    // 0xB1 is 1011 0001 and 0x80 adds a ninth, white pixel; its other 7 bits are padding and must
    // not reach the output.
    KvComPtr<MemorySource> source = MakeSource(9, 2, GUID_WICPixelFormatBlackWhite, {0xB1, 0x80, 0xB1, 0x80});
    KvComPtr<IWICFormatConverter> converter = Create(BlackWhiteToGrayConverter::CreateObject);
    ASSERT_EQ(Init(converter.get(), source.get(), GUID_WICPixelFormat8bppGray), S_OK);
    const std::vector<BYTE> row = {0xFF, 0, 0xFF, 0xFF, 0, 0, 0, 0xFF, 0xFF};
    std::vector<BYTE> both = row;
    both.insert(both.end(), row.begin(), row.end());
    EXPECT_EQ(ReadAll(converter.get(), 8), both);

    // Takes pixels 3 to 6 of the second row, whose bits are 1, 0, 0, 0. The start is not on a byte
    // boundary.
    const WICRect rect{3, 1, 4, 1};
    BYTE part[4];
    ASSERT_EQ(converter->CopyPixels(&rect, 4, 4, part), S_OK);
    EXPECT_EQ(std::vector<BYTE>(part, part + 4), (std::vector<BYTE>{0xFF, 0, 0, 0}));

    KvComPtr<MemorySource> tall(new MemorySource(10, 600, GUID_WICPixelFormatBlackWhite));
    for (UINT y = 0; y < 600; ++y) {
        // Writes the low 8 bits of the row number into the first 8 pixels, so a row that lands in
        // the wrong place shows. The pattern repeats every 256 rows, which is also the strip
        // height, so the positions of the reads are checked as well.
        tall->Row(y)[0] = static_cast<BYTE>(y);
    }
    KvComPtr<IWICFormatConverter> strips = Create(BlackWhiteToGrayConverter::CreateObject);
    ASSERT_EQ(Init(strips.get(), tall.get(), GUID_WICPixelFormat8bppGray), S_OK);
    const std::vector<BYTE> gray = ReadAll(strips.get(), 8);
    // 600 rows are cut into 256, 256 and 88. The test must stop here on another count, because the
    // lines below index the list.
    ASSERT_EQ(tall->reads.size(), 3u);
    EXPECT_EQ(tall->reads[0].Height, 256);
    EXPECT_EQ(tall->reads[1].Y, 256);
    EXPECT_EQ(tall->reads[2].Height, 88);
    // Looks at the first and last row, both sides of the first strip edge and the end of the
    // second strip.
    for (UINT y : {0u, 255u, 256u, 511u, 599u}) {
        for (UINT x = 0; x < 8; ++x) {
            // The leftmost pixel is the top bit. Row 599 has the low byte 87, or 0101 0111, so
            // pixel 0 is black and pixel 1 is white.
            EXPECT_EQ(gray[y * 10 + x], ((y & 0xFF) >> (7 - x)) & 1 ? 0xFF : 0) << x << "," << y;
        }
    }
}

// These converters give a bit a fixed meaning, 0 for black and 1 for white, so a palette in the
// other order would turn the image into its negative and must be refused on either side.
TEST(BlackWhiteConverters, AcceptOnlyBlackThenWhite) {
    KvComPtr<MemorySource> whiteBlack = MakeSource(8, 1, GUID_WICPixelFormat1bppIndexed, {0xF0}, WhiteBlack());
    KvComPtr<MemorySource> blackWhite = MakeSource(8, 1, GUID_WICPixelFormat1bppIndexed, {0xF0}, BlackWhite());
    KvComPtr<IWICFormatConverter> refused = Create(BlackWhiteToGrayConverter::CreateObject);
    // Differs from the accepted case below only in the order of the two palette colours; the
    // pixels are the same.
    EXPECT_EQ(Init(refused.get(), whiteBlack.get(), GUID_WICPixelFormat8bppGray), E_INVALIDARG);
    KvComPtr<IWICFormatConverter> accepted = Create(BlackWhiteToGrayConverter::CreateObject);
    ASSERT_EQ(Init(accepted.get(), blackWhite.get(), GUID_WICPixelFormat8bppGray), S_OK);
    BOOL can = TRUE;
    // An unsupported source format gives S_FALSE here, and the flag is set to false as well.
    EXPECT_EQ(accepted->CanConvert(GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat8bppGray, &can), S_FALSE);
    EXPECT_FALSE(can);

    KvComPtr<MemorySource> gray = MakeSource(8, 1, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(8, 200));
    KvComPtr<IWICPalette> inverted = MakePalette(WhiteBlack());
    KvComPtr<IWICFormatConverter> toInverted = Create(GrayToBlackWhiteConverter::CreateObject);
    // The same rule for the target: with white at index 0, the written bits would show inverted.
    EXPECT_EQ(Init(toInverted.get(), gray.get(), GUID_WICPixelFormat1bppIndexed, inverted.get()), E_INVALIDARG);

    // An 8-bit index with a black-and-white palette passes the equivalence test but is
    // no 1-bit layout: refused rather than written as packed bits.
    KvComPtr<IWICPalette> twoColours = MakePalette(BlackWhite());
    KvComPtr<IWICFormatConverter> wide = Create(GrayToBlackWhiteConverter::CreateObject);
    EXPECT_EQ(Init(wide.get(), gray.get(), GUID_WICPixelFormat8bppIndexed, twoColours.get()), E_INVALIDARG);
}

TEST(GrayToBlackWhiteConverter, ThresholdAt128) {
    KvComPtr<MemorySource> source = MakeSource(10, 1, GUID_WICPixelFormat8bppGray,
                                               {127, 128, 0, 255, 127, 128, 129, 126, 200, 100});
    KvComPtr<IWICFormatConverter> converter = Create(GrayToBlackWhiteConverter::CreateObject);
    ASSERT_EQ(Init(converter.get(), source.get(), GUID_WICPixelFormatBlackWhite), S_OK);
    // A value of 128 or more sets the bit and 127 does not. The first eight pixels give 01010110;
    // 200 and 100 give 10, and the six unused bits of the last byte are zero.
    EXPECT_EQ(ReadAll(converter.get(), 1), (std::vector<BYTE>{0b01010110, 0b10000000}));
    BYTE one[1];
    // Ten pixels need two bytes, so a stride of 1 is refused.
    EXPECT_EQ(converter->CopyPixels(nullptr, 1, 1, one), E_INVALIDARG);
}

// Error diffusion passes the rounding error of a row on to the next one. The error must therefore
// be carried from row 255 to 256 and from 511 to 512, or a seam would show at the strip edges.
TEST(GrayToBlackWhiteConverter, DiffusionRunsAcrossStripsWithoutSeams) {
    const UINT width = 23;
    const UINT height = 600;
    KvComPtr<MemorySource> source(new MemorySource(width, height, GUID_WICPixelFormat8bppGray));
    std::mt19937 random(13);
    for (BYTE& b : source->pixels) {
        b = static_cast<BYTE>(random() % 256);
    }
    // Worked out over the whole image in one go, and before the test overwrites the source pixels
    // below.
    const std::vector<BYTE> expected = convtest::ReferenceDiffusion(source->pixels, width, height);
    KvComPtr<IWICFormatConverter> converter = Create(GrayToBlackWhiteConverter::CreateObject);
    ASSERT_EQ(Init(converter.get(), source.get(), GUID_WICPixelFormatBlackWhite, nullptr,
                   WICBitmapDitherTypeErrorDiffusion),
              S_OK);
    // No pixels have been requested yet: with error diffusion, Initialize itself reads the source
    // and converts the whole image. An error depends on the rows above it, so a rectangle could
    // not be converted on its own.
    ASSERT_EQ(source->reads.size(), 3u);
    EXPECT_EQ(source->reads[0].Height, 256);
    EXPECT_EQ(source->reads[1].Y, 256);
    EXPECT_EQ(source->reads[2].Y, 512);
    EXPECT_EQ(source->reads[2].Height, 88);

    // Computed once: later changes of the source are not seen, and reads repeat.
    std::fill(source->pixels.begin(), source->pixels.end(), 0);
    // The source is all black by now, so a converter that read it again would give a different
    // image.
    EXPECT_EQ(ReadAll(converter.get(), 1), expected);
    EXPECT_EQ(ReadAll(converter.get(), 1), expected);
    // Still the three reads made by Initialize; the two copies above came from the stored result.
    EXPECT_EQ(source->reads.size(), 3u);
}

TEST(GrayToBlackWhiteConverter, IndexedTargetCarriesThePalette) {
    KvComPtr<MemorySource> source = MakeSource(8, 1, GUID_WICPixelFormat8bppGray, {0, 255, 0, 255, 0, 255, 0, 255});
    KvComPtr<IWICPalette> palette = MakePalette(BlackWhite());
    KvComPtr<IWICFormatConverter> converter = Create(GrayToBlackWhiteConverter::CreateObject);
    ASSERT_EQ(Init(converter.get(), source.get(), GUID_WICPixelFormat1bppIndexed, palette.get()), S_OK);
    // Black and white alternate, starting with black, which packs to 0101 0101.
    EXPECT_EQ(ReadAll(converter.get(), 1), std::vector<BYTE>{0x55});
    KvComPtr<IWICPalette> copy = MakePalette({});
    // An indexed target gives back the palette passed to Initialize, since its bits have no colour
    // without it.
    ASSERT_EQ(converter->CopyPalette(copy.get()), S_OK);
    EXPECT_EQ(static_cast<convtest::TestPalette*>(copy.get())->colors, BlackWhite());

    KvComPtr<IWICFormatConverter> plain = Create(GrayToBlackWhiteConverter::CreateObject);
    ASSERT_EQ(Init(plain.get(), source.get(), GUID_WICPixelFormatBlackWhite), S_OK);
    // The plain black-and-white format has fixed colours, so there is no palette to copy, although
    // the pixels are converted in the same way.
    EXPECT_EQ(plain->CopyPalette(copy.get()), WINCODEC_ERR_PALETTEUNAVAILABLE);
}

}  // namespace
