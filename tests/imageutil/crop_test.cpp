// Crop: pixels, format, resolution and palette of the rectangle; refusals; an
// indexed source whose palette cannot be read fails instead of losing its colours.
#include <gtest/gtest.h>

#include <climits>

#include "imageop_test_support.h"
#include "imageutil/KvWicImageUtil_CropRect.h"
#include "log_capture.h"

namespace {

using namespace optest;
namespace CROP = KVWICIMAGE_UTILITY::IMAGE_CROP;

// Cuts the expected bytes out of tightly packed rows, with right and bottom exclusive. For {5, 3,
// 22, 4} in a 23-pixel-wide BGR image the copy starts at byte (3 * 23 + 5) * 3 = 222 and takes 17
// * 3 = 51 bytes. It only suits formats of whole bytes per pixel and a rectangle that lies inside
// the image.
std::vector<BYTE> Sub(const std::vector<BYTE>& rows, UINT w, UINT bytesPerPixel, const RECT& r) {
    std::vector<BYTE> out;
    for (LONG y = r.top; y < r.bottom; ++y) {
        const BYTE* row = &rows[(static_cast<size_t>(y) * w + r.left) * bytesPerPixel];
        out.insert(out.end(), row, row + (r.right - r.left) * bytesPerPixel);
    }
    return out;
}

TEST(CropRect, PixelsFormatResolutionAndPalette) {
    const UINT w = 23, h = 11;
    const std::vector<BYTE> bgr = PhotoBGR(w, h);
    std::vector<BYTE> bytes(w * h);
    // 251 is prime, so the first 251 of the 253 bytes all differ and a crop taken from the wrong
    // offset shows up.
    for (UINT i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7 % 251);
    std::vector<WICColor> colours;
    // The product wraps at 32 bits and its top 24 bits become the colour under an opaque alpha:
    // entry 0 is 0xFF000000, entry 1 is 0xFF9E3779.
    for (UINT i = 0; i < 256; ++i) colours.push_back(0xFF000000u | (i * 0x9E3779B1u >> 8));

    KvComPtr<IWICBitmap> colour = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, bgr);
    KvComPtr<IWICBitmap> indexed = MakeBitmap(w, h, GUID_WICPixelFormat8bppIndexed, bytes);
    ASSERT_EQ(indexed->SetPalette(MakePalette(colours)), S_OK);
    KvComPtr<IWICBitmap> gray = MakeBitmap(w, h, GUID_WICPixelFormat8bppGray, bytes);
    for (IWICBitmap* b : {colour.get(), indexed.get(), gray.get()}) {
        // The two resolutions differ so that exchanged axes would be noticed.
        ASSERT_EQ(b->SetResolution(240.0, 96.0), S_OK);
    }

    // The whole image, 17 pixels of a single row, and the last pixel alone. Two of them end
    // exactly at the right and bottom edges, which must be accepted because those bounds are
    // exclusive.
    const RECT rects[] = {{0, 0, LONG(w), LONG(h)}, {5, 3, 22, 4}, {22, 10, 23, 11}};
    for (const RECT& r : rects) {
        SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << "," << r.bottom);
        struct {
            IWICBitmap* source;
            const std::vector<BYTE>* pixels;
            UINT bpp;
        } sources[] = {{colour, &bgr, 3}, {indexed, &bytes, 1}, {gray, &bytes, 1}};
        for (const auto& s : sources) {
            KvComPtr<IWICBitmap> result;
            ASSERT_EQ(CROP::CropRect(s.source, &r, result.put()), S_OK);
            EXPECT_EQ(FormatOf(result), FormatOf(s.source));
            UINT cw = 0, ch = 0;
            double dx = 0, dy = 0;
            ASSERT_EQ(result->GetSize(&cw, &ch), S_OK);
            ASSERT_EQ(result->GetResolution(&dx, &dy), S_OK);
            EXPECT_EQ(cw, UINT(r.right - r.left));
            EXPECT_EQ(ch, UINT(r.bottom - r.top));
            EXPECT_EQ(dx, 240.0);
            EXPECT_EQ(dy, 96.0);
            EXPECT_EQ(ReadPixels(result), Sub(*s.pixels, w, s.bpp, r));
        }
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(CROP::CropRect(indexed, &r, result.put()), S_OK);
        // The full table of 256 colours has to survive even the one-pixel crop, whatever indices
        // remain in use.
        EXPECT_EQ(PaletteColors(result), colours);
    }
}

TEST(CropRect, RefusedRectangles) {
    KvComPtr<IWICBitmap> source = MakeBitmap(20, 10, GUID_WICPixelFormat24bppBGR, PhotoBGR(20, 10));
    // A marker that is only compared, not dereferenced. It stays in a raw pointer because a smart
    // pointer would try to release address 1.
    IWICBitmap* sentinel = reinterpret_cast<IWICBitmap*>(0x1);
    // The last two entries need a width computed in more than 32 bits. Wrapped to 32 bits, INT_MIN
    // - 5 would become 2147483643, a positive width for an inverted rectangle.
    const RECT bad[] = {
        {4, 2, 4, 8},          // right equal to left
        {4, 2, 8, 2},          // bottom equal to top
        {4, 2, 21, 8},         // past the right edge
        {4, 2, 8, 11},         // past the bottom
        {-1, 0, 5, 5},         // negative start
        {0, -1, 5, 5},
        {8, 2, 4, 8},          // inverted
        {INT_MIN, 0, INT_MAX, 5},  // a width past 32 bits
        {5, 0, INT_MIN, 5},
    };
    for (const RECT& r : bad) {
        SCOPED_TRACE(testing::Message() << r.left << "," << r.top << "," << r.right << "," << r.bottom);
        LogCapture log;
        IWICBitmap* out = sentinel;
        EXPECT_EQ(CROP::CropRect(source, &r, &out), E_INVALIDARG);
        EXPECT_EQ(out, sentinel);
        EXPECT_TRUE(log.Has({"0x80070057", "KVWICIMAGE_UTILITY::IMAGE_CROP::CropRect", "KvWicImageUtil_CropRect"}));
    }
    LogCapture log;
    const RECT r{0, 0, 1, 1};
    IWICBitmap* out = sentinel;
    EXPECT_EQ(CROP::CropRect(nullptr, &r, &out), E_INVALIDARG);
    EXPECT_EQ(CROP::CropRect(source, nullptr, &out), E_INVALIDARG);
    EXPECT_EQ(CROP::CropRect(source, &r, nullptr), E_INVALIDARG);
    EXPECT_EQ(out, sentinel);
    // Null arguments are refused without a log line, unlike the bad rectangles above, and they
    // leave the output pointer alone too.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{});
}

// An indexed source whose palette read fails with a real error.
class PaletteFailingSource : public SyntheticSource {
public:
    PaletteFailingSource(const GUID& format, HRESULT paletteResult)
        : SyntheticSource(8, 4, format, [](UINT y, BYTE* row, UINT bytes) {
              for (UINT x = 0; x < bytes; ++x) row[x] = static_cast<BYTE>(y * 8 + x);
          }),
          paletteResult(paletteResult) {}
    HRESULT CopyPalette(IWICPalette*) override { return paletteResult; }
    HRESULT paletteResult;
};

TEST(CropRect, UnreadablePaletteFailsForIndexedSourcesOnly) {
    const RECT r{0, 0, 8, 4};
    IWICBitmap* sentinel = reinterpret_cast<IWICBitmap*>(0x1);
    {
        KvComPtr<PaletteFailingSource> source(new PaletteFailingSource(GUID_WICPixelFormat8bppIndexed, E_ACCESSDENIED));
        LogCapture log;
        IWICBitmap* out = sentinel;
        // The palette's own error code has to reach the caller unchanged, with no bitmap handed
        // out.
        EXPECT_EQ(CROP::CropRect(source, &r, &out), E_ACCESSDENIED);
        EXPECT_EQ(out, sentinel);
        EXPECT_TRUE(log.Has({"0x80070005", "KVWICIMAGE_UTILITY::IMAGE_CROP::CropRect", "KvWicImageUtil_CropRect"}));
    }
    {
        // No palette at all: the implied gray palette of its depth, as before.
        KvComPtr<PaletteFailingSource> source(
            new PaletteFailingSource(GUID_WICPixelFormat8bppIndexed, WINCODEC_ERR_PALETTEUNAVAILABLE));
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(CROP::CropRect(source, &r, result.put()), S_OK);
        // For this one palette error the crop goes on, and the index bytes must arrive unaltered.
        EXPECT_EQ(ReadPixels(result), ReadPixels(source));
    }
}

}  // namespace
