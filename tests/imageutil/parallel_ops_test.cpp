// The row-band operations give the same bytes on one thread and on several: each
// runs on an image large enough to split into bands, once with the engine held to
// one thread and once with several, and the results are compared byte for byte.
// The sources are engine bitmaps (read side by side) and a synthetic source that
// must be read in order on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/BlackWhiteToGrayConverter.h"
#include "bitmap/FormatConverterResolver.h"
#include "bitmap/GrayToBlackWhiteConverter.h"
#include "bitmap/KvWicKernelUtil_FillRect.h"
#include "imageutil/KvWicImageUtil_AlphaBlend.h"
#include "imageutil/KvWicImageUtil_ChangeColor.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_CropRect.h"
#include "imageutil/KvWicImageUtil_Highlight.h"
#include "imageutil/KvWicImageUtil_InvertPixelValue.h"
#include "imageutil/KvWicImageUtil_Operation.h"
#include "imageutil/KvWicImageUtil_Resize.h"
#include "platform/win32/parallel.h"
#include "tests/imageutil/imageop_test_support.h"

using namespace KVWICIMAGE_UTILITY;
using namespace optest;

namespace {

// Wide enough that every format used here has rows of 1 KiB or more, and tall
// enough for several bands of 256 KiB in every output.
constexpr UINT kWidth = 1531;  // odd, so rows have padding and SIMD tails
// With 8 bits a pixel the image takes 1531 * 1207 = 1847917 bytes, a little more than seven times
// 256 KiB.
constexpr UINT kHeight = 1207;

// Holds the engine to n threads for the length of a scope. The old limit is read in the
// initialiser, before the body sets the new one, and the destructor puts it back even when a
// failed ASSERT leaves the scope early.
struct ThreadLimit {
    explicit ThreadLimit(UINT n) : saved(KvParallel::GetMaxThreads()) { KvParallel::SetMaxThreads(n); }
    ~ThreadLimit() { KvParallel::SetMaxThreads(saved); }
    UINT saved;
};

// Photo-like rows of any byte format: the 24-bit pattern repeated over the row.
std::vector<BYTE> PatternRows(UINT width, UINT height, UINT bytesPerPixel) {
    const std::vector<BYTE> photo = PhotoBGR(width, height);
    std::vector<BYTE> rows(static_cast<size_t>(width) * height * bytesPerPixel);
    for (size_t i = 0; i < rows.size(); ++i) {
        // The source index moves on by 1 or 2 for each byte (0, 1, 2, 4, 5, 7), so the result is
        // not a plain copy of the photo pattern. The modulo is needed from 3 bytes a pixel up,
        // where 7/5 of the size exceeds the photo's own bytes.
        rows[i] = photo[(i * 7 / 5) % photo.size()];
    }
    return rows;
}

KvComPtr<IWICBitmap> Source(const GUID& format) {
    const UINT bits = BitsOf(format);
    // Formats below 8 bits are packed, so the buffer is built at one byte a pixel and then cut to
    // the packed size. For 1 bit that is (1531 + 7) / 8 = 192 bytes a row, 231744 in total, and
    // the front of the pattern serves as the packed rows.
    if (bits < 8) {
        std::vector<BYTE> rows = PatternRows(kWidth, kHeight, 1);
        rows.resize(size_t((kWidth * bits + 7) / 8) * kHeight);
        return MakeBitmap(kWidth, kHeight, format, rows);
    }
    return MakeBitmap(kWidth, kHeight, format, PatternRows(kWidth, kHeight, (bits + 7) / 8));
}

// A copy of everything that is compared, so the bitmap it was read from can be released before the
// other run begins.
struct Result {
    GUID format{};
    UINT width = 0;
    UINT height = 0;
    std::vector<BYTE> pixels;
};

Result Read(IWICBitmapSource* bitmap) {
    Result r;
    // EXPECT rather than ASSERT, since a function that returns a value cannot use the ASSERT
    // macros.
    EXPECT_EQ(bitmap->GetSize(&r.width, &r.height), S_OK);
    r.format = FormatOf(bitmap);
    r.pixels = ReadPixels(bitmap);
    return r;
}

using Operation = std::function<HRESULT(IWICBitmap* source, IWICBitmap** out)>;

// The format chooses the source bitmap that the caller builds. The name is what a failure message
// shows.
struct Case {
    const char* name;
    GUID format;
    Operation op;
};

std::vector<Case> Cases() {
    // The lambdas below capture this by value because they run after the function has returned.
    // The address they pass on is that of their own copy, which lives as long as the case does.
    const KviResizeOption interpolate{8, 1, {}};
    return {
        {"CopyImage 8bppGray", GUID_WICPixelFormat8bppGray, [](IWICBitmap* s, IWICBitmap** r) { return IMAGE_COPY::CopyImage(s, r); }},
        {"CopyImage 24bppBGR", GUID_WICPixelFormat24bppBGR, [](IWICBitmap* s, IWICBitmap** r) { return IMAGE_COPY::CopyImage(s, r); }},
        {"CropRect 8bppGray", GUID_WICPixelFormat8bppGray,
         [](IWICBitmap* s, IWICBitmap** r) {
             // The left edge lies 77 bytes into each row, so the copied rows start at an odd
             // source offset. The insets cut all four sides.
             const RECT rect{77, 61, LONG(kWidth) - 77, LONG(kHeight) - 61};
             return IMAGE_CROP::CropRect(s, &rect, r);
         }},
        {"CropRect 32bppBGRA", GUID_WICPixelFormat32bppBGRA,
         [](IWICBitmap* s, IWICBitmap** r) {
             // Different insets on each side, so that a mixed-up edge changes the size or the
             // pixels. At 4 bytes a pixel the left edge is 12 bytes into the row.
             const RECT rect{3, 5, LONG(kWidth) - 11, LONG(kHeight) - 2};
             return IMAGE_CROP::CropRect(s, &rect, r);
         }},
        {"Threshold 8bppGray", GUID_WICPixelFormat8bppGray, [](IWICBitmap* s, IWICBitmap** r) { return IMAGE_MISC::Threshold(s, 111, r); }},
        {"Threshold 24bppBGR", GUID_WICPixelFormat24bppBGR, [](IWICBitmap* s, IWICBitmap** r) { return IMAGE_MISC::Threshold(s, 140, r); }},
        {"ChangeToGray 24bppBGR", GUID_WICPixelFormat24bppBGR, [](IWICBitmap* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeToGray_8(s, r); }},
        {"ChangeToGray 32bppBGRA", GUID_WICPixelFormat32bppBGRA, [](IWICBitmap* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeToGray_8(s, r); }},
        {"ChangeToGray BlackWhite", GUID_WICPixelFormatBlackWhite, [](IWICBitmap* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeToGray_8(s, r); }},
        {"ChangeBitDepth 32bppBGRA to 32", GUID_WICPixelFormat32bppBGRA, [](IWICBitmap* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeBitDepth(s, 32, r); }},
        {"ChangeBitDepth 8 to 24", GUID_WICPixelFormat8bppGray, [](IWICBitmap* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeBitDepth(s, 24, r); }},
        {"ChangeBitDepth 8 to 32", GUID_WICPixelFormat8bppGray, [](IWICBitmap* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeBitDepth(s, 32, r); }},
        {"ChangeBitDepth 24 to 32", GUID_WICPixelFormat24bppBGR, [](IWICBitmap* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeBitDepth(s, 32, r); }},
        {"ChangeBitDepth 32 to 24", GUID_WICPixelFormat32bppBGRA, [](IWICBitmap* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeBitDepth(s, 24, r); }},
        {"BrightnessContrast 24bppBGR", GUID_WICPixelFormat24bppBGR,
         [](IWICBitmap* s, IWICBitmap** r) { return IMAGE_MISC::AdjustBrightnessContrast(s, 0.1, 0.5, r); }},
        {"BrightnessContrast 8bppGray", GUID_WICPixelFormat8bppGray,
         [](IWICBitmap* s, IWICBitmap** r) { return IMAGE_MISC::AdjustBrightnessContrast(s, -0.2, 0.3, r); }},
        {"Invert 24bppBGR", GUID_WICPixelFormat24bppBGR, [](IWICBitmap* s, IWICBitmap** r) { return IMAGE_MISC::InvertPixelValues(s, r); }},
        {"Invert 8bppGray", GUID_WICPixelFormat8bppGray, [](IWICBitmap* s, IWICBitmap** r) { return IMAGE_MISC::InvertPixelValues(s, r); }},
        {"Resize half 24bppBGR", GUID_WICPixelFormat24bppBGR,
         [interpolate](IWICBitmap* s, IWICBitmap** r) { return IMAGE_RESIZE::Resize(s, kWidth / 2, kHeight / 2, &interpolate, r); }},
        {"StreamingResize 24bppBGR", GUID_WICPixelFormat24bppBGR,
         [interpolate](IWICBitmap* s, IWICBitmap** r) {
             // The casts drop the fraction: 566.47 and 446.59 give a result of 566 x 446.
             return IMAGE_RESIZE::StreamingResize(s, UINT(kWidth * 0.37), UINT(kHeight * 0.37), &interpolate, r);
         }},
        {"CreateAlphaMask ramp 24bppBGR", GUID_WICPixelFormat24bppBGR,
         [](IWICBitmap* s, IWICBitmap** r) {
             // Built anew inside the lambda because it is passed by a non-const pointer. Both runs
             // thus start from the same option even if one call were to change it.
             KviAlphaMaskOption option{20, 1, 0x00806040, 90, 0, {}};
             return ALPHA_BLENDING::CreateAlphaMask(s, r, &option);
         }},
        {"StreamingResize 8bppGray", GUID_WICPixelFormat8bppGray,
         [interpolate](IWICBitmap* s, IWICBitmap** r) {
             // Gives 933 x 1001, so the two directions shrink by different ratios.
             return IMAGE_RESIZE::StreamingResize(s, UINT(kWidth * 0.61), UINT(kHeight * 0.83), &interpolate, r);
         }},
        {"StreamingResize 32bppBGRA wider", GUID_WICPixelFormat32bppBGRA,
         [interpolate](IWICBitmap* s, IWICBitmap** r) {
             // Widens to 1864 columns while shrinking to 402 rows, so the two directions scale
             // opposite ways in one call.
             return IMAGE_RESIZE::StreamingResize(s, kWidth + 333, kHeight / 3, &interpolate, r);
         }},
        {"StreamingResize 24bppBGR taller", GUID_WICPixelFormat24bppBGR,
         [interpolate](IWICBitmap* s, IWICBitmap** r) {
             // The opposite mix: 306 columns, and 2415 rows, which is more than the source has.
             return IMAGE_RESIZE::StreamingResize(s, kWidth / 5, kHeight * 2 + 1, &interpolate, r);
         }},
    };
}

// Runs the operation twice on the same source, which must therefore be left unchanged by it. A
// failed ASSERT ends this function but not the caller's loop, so the remaining cases still run.
void Compare(const Case& c, IWICBitmap* source) {
    SCOPED_TRACE(c.name);
    Result one, several;
    {
        // The inner scope ends the limit and releases the bitmap before the second run sets its
        // own limit. The pixels survive in the Result copy.
        ThreadLimit limit(1);
        KvComPtr<IWICBitmap> out;
        ASSERT_EQ(c.op(source, out.put()), S_OK);
        one = Read(out);
    }
    {
        // Six is an upper limit for the engine, not a promise that six threads take part.
        ThreadLimit limit(6);
        KvComPtr<IWICBitmap> out;
        ASSERT_EQ(c.op(source, out.put()), S_OK);
        several = Read(out);
    }
    EXPECT_EQ(one.format, several.format);
    EXPECT_EQ(one.width, several.width);
    EXPECT_EQ(one.height, several.height);
    ASSERT_EQ(one.pixels.size(), several.pixels.size());
    // Checks every byte, so one wrong byte at the seam between two bands is enough to fail.
    EXPECT_TRUE(one.pixels == several.pixels);
}

}  // namespace

TEST(ParallelOperations, OneThreadAndSeveralGiveTheSameBytes) {
    for (const Case& c : Cases()) {
        // Each case gets a bitmap of its own, built in the format it asks for, and nothing carries
        // over from one operation to the next.
        KvComPtr<IWICBitmap> source = Source(c.format);
        ASSERT_TRUE(source);
        Compare(c, source);
    }
}

// Results of 16 MiB and more, which several threads write with streaming stores: the
// same bytes as one thread's ordinary stores (gray expansions at both row alignments
// a 24-bit result has, and colour to gray).
TEST(ParallelOperations, LargeResultsGiveTheSameBytes) {
    // 2480 * 2400 pixels take 17856000 bytes at 24 bits and 23808000 at 32, both above the
    // 16777216 bytes of 16 MiB. A 24-bit row has 7440 bytes, an odd multiple of 16, so successive
    // rows alternate between two alignments to 32 bytes.
    constexpr UINT kLargeWidth = 2480, kLargeHeight = 2400;
    KvComPtr<IWICBitmap> source =
        MakeBitmap(kLargeWidth, kLargeHeight, GUID_WICPixelFormat8bppGray, PatternRows(kLargeWidth, kLargeHeight, 1));
    ASSERT_TRUE(source);
    for (UINT bits : {24u, 32u}) {
        const Case c{bits == 24 ? "ChangeBitDepth large 8 to 24" : "ChangeBitDepth large 8 to 32",
                     GUID_WICPixelFormat8bppGray,
                     [bits](IWICBitmap* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeBitDepth(s, bits, r); }};
        Compare(c, source);
    }
    // Colour to gray, 16 MiB of gray and more.
    constexpr UINT kPhotoWidth = 4100, kPhotoHeight = 4096;
    KvComPtr<IWICBitmap> photo = MakeBitmap(kPhotoWidth, kPhotoHeight, GUID_WICPixelFormat24bppBGR,
                                            PatternRows(kPhotoWidth, kPhotoHeight, 3));
    ASSERT_TRUE(photo);
    Compare(Case{"ChangeToGray large 24bppBGR", GUID_WICPixelFormat24bppBGR,
                 [](IWICBitmap* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeToGray_8(s, r); }},
            photo);
}

// In-place operations: the same bytes whichever thread count changed the bitmap.
TEST(ParallelOperations, InPlaceOperationsGiveTheSameBytes) {
    // These operations have no output argument: they change the bitmap they are given, so Compare,
    // which runs twice on one source, does not fit them.
    struct InPlace {
        const char* name;
        GUID format;
        std::function<HRESULT(IWICBitmap*)> op;
    };
    // Not const, because the blend cases are added further down, once the bitmaps they refer to
    // exist.
    std::vector<InPlace> cases = {
        {"Invert 24bppBGR", GUID_WICPixelFormat24bppBGR, [](IWICBitmap* b) { return IMAGE_MISC::InvertPixelValues(b); }},
        {"Invert 8bppGray", GUID_WICPixelFormat8bppGray, [](IWICBitmap* b) { return IMAGE_MISC::InvertPixelValues(b); }},
        {"FillRect 24bppBGR", GUID_WICPixelFormat24bppBGR,
         [](IWICBitmap* b) {
             const RECT rect{7, 9, LONG(kWidth) - 3, LONG(kHeight) - 1};
             return KVWICKERNEL_UTILITY::FillRect(b, &rect, 0x123456);
         }},
        {"FillRect BlackWhite", GUID_WICPixelFormatBlackWhite,
         [](IWICBitmap* b) {
             // Both edges fall inside a byte of 1-bit pixels. Column 5 shares byte 0 with columns
             // 0 to 4, and 1525 is 190 * 8 + 5. The edge bytes thus hold pixels of both kinds, and
             // those outside the rectangle must survive.
             const RECT rect{5, 1, LONG(kWidth) - 6, LONG(kHeight)};
             return KVWICKERNEL_UTILITY::FillRect(b, &rect, 0xFFFFFF);
         }},
        {"Highlight 24bppBGR", GUID_WICPixelFormat24bppBGR,
         [](IWICBitmap* b) {
             // A WICRect holds a width and a height, not right and bottom edges. The area spans
             // columns 13 to 1503 and rows 17 to 1193, inside the image on every side.
             const WICRect rect{13, 17, INT(kWidth) - 40, INT(kHeight) - 30};
             return HIGHLIGHT::Highlight(b, &rect, 250, 200, 10);
         }},
    };
    // Blends of a second image through an 8-bit mask (promoted for the 24-bit
    // destination), and of black-and-white images through a black-and-white mask.
    KvComPtr<IWICBitmap> source24 = MakeBitmap(kWidth, kHeight, GUID_WICPixelFormat24bppBGR,
                                               PatternRows(kWidth, kHeight, 3));
    std::vector<BYTE> maskRows = PatternRows(kWidth, kHeight, 1);
    // Reversed so that the mask differs from the pattern Source builds for 8bppGray. Otherwise
    // destination, blended image and mask of the gray case would all hold the same bytes.
    std::reverse(maskRows.begin(), maskRows.end());
    KvComPtr<IWICBitmap> mask8 = MakeBitmap(kWidth, kHeight, GUID_WICPixelFormat8bppGray, maskRows);
    const UINT bwStride = (kWidth + 7) / 8;
    std::vector<BYTE> bwRows(size_t(bwStride) * kHeight), bwMaskRows(bwRows.size());
    for (size_t i = 0; i < bwRows.size(); ++i) {
        // The i / 7 term breaks the repeat after 256 bytes: i = 0 gives 0, while i = 256 gives 36,
        // where the product alone would give 0 again. The mask uses other factors, so the two
        // patterns differ.
        bwRows[i] = BYTE(i * 13 + i / 7);
        bwMaskRows[i] = BYTE(i * 29 + i / 3);
    }
    KvComPtr<IWICBitmap> sourceBW = MakeBitmap(kWidth, kHeight, GUID_WICPixelFormatBlackWhite, bwRows);
    KvComPtr<IWICBitmap> maskBW = MakeBitmap(kWidth, kHeight, GUID_WICPixelFormatBlackWhite, bwMaskRows);
    ASSERT_TRUE(source24 && mask8 && sourceBW && maskBW);
    // The blend lambdas capture by reference. The bitmaps they use must stay alive until the loop
    // below is done, which holds because they are locals of this test.
    cases.push_back({"AlphaBlend 24bppBGR with 8-bit mask", GUID_WICPixelFormat24bppBGR, [&](IWICBitmap* b) {
                         return ALPHA_BLENDING::AlphaBlendRect(b, 0, 0, source24, mask8, nullptr);
                     }});
    // The same bitmap serves as blended image and as mask, but from different origins, 0,0 and
    // 1,1, so each destination pixel combines two different bytes of it.
    cases.push_back({"AlphaBlend 8bppGray", GUID_WICPixelFormat8bppGray, [&](IWICBitmap* b) {
                         return ALPHA_BLENDING::AlphaBlendRect(b, 3, 2, kWidth - 5, kHeight - 4, mask8, 0, 0,
                                                               mask8, 1, 1, nullptr);
                     }});
    cases.push_back({"AlphaBlend BlackWhite", GUID_WICPixelFormatBlackWhite, [&](IWICBitmap* b) {
                         return ALPHA_BLENDING::AlphaBlendRect(b, 0, 0, sourceBW, maskBW, nullptr);
                     }});
    for (const InPlace& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> results[2];
        for (int pass = 0; pass < 2; ++pass) {
            ThreadLimit limit(pass == 0 ? 1 : 6);
            // A fresh bitmap for each pass, because the operation overwrites it. Reusing one would
            // invert the pixels twice, and the two results would differ for that reason alone.
            KvComPtr<IWICBitmap> bitmap = Source(c.format);
            ASSERT_EQ(c.op(bitmap), S_OK);
            results[pass] = ReadPixels(bitmap);
        }
        EXPECT_TRUE(results[0] == results[1]);
    }
}

// A source that is not an in-memory bitmap is read in order, on the calling thread,
// and gives the same bytes as a bitmap of the same rows.
TEST(ParallelOperations, SourcesReadInOrderGiveTheSameBytes) {
    // Holds for the whole test, so both kinds of source are run with several threads allowed.
    ThreadLimit limit(6);
    const std::vector<BYTE> rows = PatternRows(kWidth, kHeight, 3);
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(kWidth, kHeight, GUID_WICPixelFormat24bppBGR, rows);
    // The row maker captures the rows by reference. They are declared first and so destroyed last,
    // which keeps them valid for as long as the source can be asked for pixels.
    auto* synthetic = new SyntheticSource(kWidth, kHeight, GUID_WICPixelFormat24bppBGR,
                                          [&rows](UINT y, BYTE* row, UINT bytes) {
                                              std::memcpy(row, rows.data() + size_t(y) * kWidth * 3, bytes);
                                          });
    KvComPtr<IWICBitmapSource> source(synthetic);
    // The first argument is the general source interface, so one list serves both the bitmap and
    // the synthetic source.
    const std::vector<std::function<HRESULT(IWICBitmapSource*, IWICBitmap**)>> ops = {
        [](IWICBitmapSource* s, IWICBitmap** r) { return IMAGE_MISC::Threshold(s, 99, r); },
        [](IWICBitmapSource* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeToGray_8(s, r); },
        [](IWICBitmapSource* s, IWICBitmap** r) { return COLOR_CHANGE::ChangeBitDepth(s, 32, r); },
        [](IWICBitmapSource* s, IWICBitmap** r) { return IMAGE_MISC::AdjustBrightnessContrast(s, 0.3, 0.2, r); },
        [](IWICBitmapSource* s, IWICBitmap** r) { return IMAGE_COPY::CopyImage(s, r); },
        [](IWICBitmapSource* s, IWICBitmap** r) { return IMAGE_MISC::InvertPixelValues(s, r); },
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        SCOPED_TRACE(i);
        KvComPtr<IWICBitmap> fromBitmap, fromSource;
        // The bitmap run is the reference; the test above already ties its bytes to those of a
        // single thread for these operations.
        ASSERT_EQ(ops[i](bitmap, fromBitmap.put()), S_OK);
        ASSERT_EQ(ops[i](source, fromSource.put()), S_OK);
        EXPECT_TRUE(ReadPixels(fromBitmap) == ReadPixels(fromSource));
    }
}

// Conversions read from an in-memory bitmap (in place, through its locks) give the
// bytes of the same rows read through a copy, for rectangles at any column.
TEST(ParallelOperations, ConvertersReadingInPlaceGiveTheCopiedBytes) {
    ThreadLimit limit(6);
    const std::vector<BYTE> rows = PatternRows(kWidth, kHeight, 3);
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(kWidth, kHeight, GUID_WICPixelFormat24bppBGR, rows);
    KvComPtr<IWICBitmapSource> synthetic(new SyntheticSource(
        kWidth, kHeight, GUID_WICPixelFormat24bppBGR,
        [&rows](UINT y, BYTE* row, UINT bytes) { std::memcpy(row, rows.data() + size_t(y) * kWidth * 3, bytes); }));
    const GUID targets[] = {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat24bppRGB, GUID_WICPixelFormat32bppPBGRA,
                            GUID_WICPixelFormat8bppGray};
    // The whole image, then a narrow tall part starting at column 5, then nine rows starting at
    // column 1. At 3 bytes a pixel the last two begin 15 and 3 bytes into a source row.
    const WICRect rects[] = {{0, 0, INT(kWidth), INT(kHeight)}, {5, 7, 101, 1100}, {1, 3, INT(kWidth) - 1, 9}};
    auto convert = [](IWICBitmapSource* source, const GUID& target, const WICRect& rect, UINT stride) {
        KvComPtr<IWICFormatConverter> converter;
        EXPECT_EQ(FormatConverterResolver::CreateObject(converter.put()), S_OK);
        EXPECT_EQ(converter->Initialize(source, target, WICBitmapDitherTypeNone, nullptr, 0.0,
                                        WICBitmapPaletteTypeCustom),
                  S_OK);
        // A fill that is easy to recognise in a failure. Bytes between the end of a row and the
        // next stride are not pixels, and the comparison below leaves them out.
        std::vector<BYTE> out(size_t(stride) * UINT(rect.Height), 0xCD);
        EXPECT_EQ(converter->CopyPixels(&rect, stride, UINT(out.size()), out.data()), S_OK);
        return out;
    };
    for (const GUID& target : targets) {
        const UINT bytes = BitsOf(target) / 8;
        // The whole image through the copying path: the reference.
        const std::vector<BYTE> whole = convert(synthetic, target, rects[0], kWidth * bytes);
        for (const WICRect& rect : rects) {
            // Three extra bytes a row make the stride differ from the row length: 101 pixels of 4
            // bytes give 407. A converter that took rows as tight would drift from the second row
            // on.
            const UINT stride = UINT(rect.Width) * bytes + 3;
            const std::vector<BYTE> part = convert(bitmap, target, rect, stride);
            for (INT y = 0; y < rect.Height; ++y) {
                // Finds the rectangle's row in the whole image. For column 5, row 7 at 4 bytes a
                // pixel the offset is (7 * 1531 + 5) * 4 = 42888.
                const BYTE* want = whole.data() + (size_t(rect.Y + y) * kWidth + UINT(rect.X)) * bytes;
                ASSERT_EQ(std::memcmp(part.data() + size_t(y) * stride, want, size_t(rect.Width) * bytes), 0)
                    << rect.X << "," << rect.Y << " row " << y;
            }
        }
    }
}

// The black-and-white converters run in bands over a bitmap (thresholds without
// dithering into one lock of the result, expansions into the caller's rows): the
// bytes are those of one thread for the whole image and for a rectangle starting
// inside a byte of 1-bit pixels, and those of a source read in order in 256-row
// strips for the whole image.
TEST(ParallelOperations, BlackAndWhiteConvertersGiveTheSameBytesOnOneThreadAndSeveral) {
    const std::vector<BYTE> grayRows = PatternRows(kWidth, kHeight, 1);
    const UINT packed = (kWidth + 7) / 8;
    std::vector<BYTE> bwRows(size_t(packed) * kHeight);
    for (size_t i = 0; i < bwRows.size(); ++i) {
        // i / packed is the row number, so each row gets its own shift of the values. The gray
        // buffer is about eight times longer than this one, so the index stays within it.
        bwRows[i] = BYTE(grayRows[i] * 37 + i / packed);
    }
    // Hides the Case at namespace level inside this test. Its GUID and row members are references,
    // so what they name has to outlive the table; the row vectors are declared above it.
    struct Case {
        const char* name;
        HRESULT (*create)(IWICFormatConverter**);
        const GUID& source;
        const GUID& target;
        const std::vector<BYTE>& rows;
        UINT rowBytes;  // of the source
        UINT targetBits;
    };
    const Case cases[] = {
        {"gray to black and white", GrayToBlackWhiteConverter::CreateObject, GUID_WICPixelFormat8bppGray,
         GUID_WICPixelFormatBlackWhite, grayRows, kWidth, 1},
        {"black and white to gray", BlackWhiteToGrayConverter::CreateObject, GUID_WICPixelFormatBlackWhite,
         GUID_WICPixelFormat8bppGray, bwRows, packed, 8},
    };
    // The second rectangle starts at column 5, inside the first byte of a 1-bit row, so every
    // output pixel has to be taken from a shifted position. It also ends short of the last column
    // and row.
    const WICRect rects[] = {{0, 0, INT(kWidth), INT(kHeight)}, {5, 3, INT(kWidth) - 9, INT(kHeight) - 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(kWidth, kHeight, c.source, c.rows);
        KvComPtr<IWICBitmapSource> synthetic(new SyntheticSource(
            kWidth, kHeight, c.source,
            [&c](UINT y, BYTE* row, UINT bytes) { std::memcpy(row, c.rows.data() + size_t(y) * c.rowBytes, bytes); }));
        auto convert = [&c](IWICBitmapSource* source, const WICRect& rect) {
            KvComPtr<IWICFormatConverter> converter;
            EXPECT_EQ(c.create(converter.put()), S_OK);
            EXPECT_EQ(converter->Initialize(source, c.target, WICBitmapDitherTypeNone, nullptr, 0.0,
                                            WICBitmapPaletteTypeCustom),
                      S_OK);
            // Rounds the row up to whole bytes and adds 5 spare ones. 1522 one-bit pixels need 191
            // bytes and get a stride of 196; the full gray row of 1531 bytes gets 1536.
            const UINT stride = (UINT(rect.Width) * c.targetBits + 7) / 8 + 5;
            // Here whole buffers are compared, spare bytes included. Those left untouched hold
            // 0xCD in each run, so a band that wrote past its row in one run but not in the other
            // would be seen.
            std::vector<BYTE> out(size_t(stride) * UINT(rect.Height), 0xCD);
            EXPECT_EQ(converter->CopyPixels(&rect, stride, UINT(out.size()), out.data()), S_OK);
            return out;
        };
        for (const WICRect& rect : rects) {
            SCOPED_TRACE(rect.X);
            std::vector<BYTE> one, several, inOrder;
            {
                // The scope matters: the limit must be back to its old value before the next block
                // saves and replaces it.
                ThreadLimit limit(1);
                one = convert(bitmap, rect);
            }
            {
                ThreadLimit limit(6);
                several = convert(bitmap, rect);
                if (rect.X == 0) {  // the synthetic source serves whole bytes of 1-bit rows
                    inOrder = convert(synthetic, rect);
                }
            }
            EXPECT_TRUE(one == several);
            // For the shifted rectangle inOrder stays empty, so the first half of the condition
            // passes it and the comparison counts for the whole image alone.
            EXPECT_TRUE(rect.X != 0 || one == inOrder);
            EXPECT_NE(std::count(one.begin(), one.end(), BYTE(0)), std::ptrdiff_t(one.size()));
        }
    }
}
