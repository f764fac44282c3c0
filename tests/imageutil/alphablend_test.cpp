// Alpha blending: the 8-bit and 1-bit kernels against their formulas, clipping of
// the region form, working classes and promotion, inverted palettes, refusals.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageutil/KvWicImageUtil_AlphaBlend.h"
#include "kernel/Result.h"
#include "tests/imageutil/imageop_test_support.h"
#include "tests/imageutil/log_capture.h"

using namespace KVWICIMAGE_UTILITY::ALPHA_BLENDING;
using namespace optest;

namespace {

// Blends small generated images and compares the destination byte for byte with results worked out
// pixel by pixel in plain arithmetic. Bytes from a seeded generator feed either raw planes handed
// straight to the kernels or in-memory bitmaps that go through the region call, whose options are
// filled in at one place. A blend overwrites its destination, so the expected values come from
// bytes kept from before the call. The last tests need no pixel results: they check how formats
// and palettes are classed, and wrap bitmaps in recorders sharing one event list to show the order
// of locking and release.
std::vector<BYTE> Random(size_t n, UINT seed) {
    std::vector<BYTE> v(n);
    for (auto& b : v) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so a higher byte is taken.
        // Unsigned arithmetic wraps, hence one seed gives the same bytes on every run.
        b = static_cast<BYTE>(seed >> 16);
    }
    return v;
}

// The two roundings: whole 16-byte blocks and the rest of a row.
BYTE Blend8(UINT d, UINT s, UINT m, bool block) {
    // t is at most 255 x 255 = 65025, so it cannot overflow. With m = 0 it is 255 x d and with m =
    // 255 it is 255 x s, and both roundings then return d or s exactly.
    const UINT t = (255 - m) * d + m * s;
    // The two results may differ by one: d = 0, s = 1, m = 128 gives t = 128, which is 383 >> 8 =
    // 1 in a block but 128 / 255 = 0 in the tail.
    return static_cast<BYTE>(block ? (t + 255) >> 8 : t / 255);
}

// Fills in an option block and calls the region overload, so a test states only positions, size
// and mask sign. The source and mask each have their own start point, independent of the
// destination's.
HRESULT Blend(IWICBitmap* dst, int dx, int dy, UINT w, UINT h, IWICBitmapSource* src, int sx, int sy,
              IWICBitmapSource* mask, int mx, int my, bool negate = false) {
    KviBlendOption option{};
    option.cbSize = sizeof option;
    option.negateMask = negate ? 1 : 0;
    return AlphaBlendRect(dst, dx, dy, w, h, src, sx, sy, mask, mx, my, &option);
}

// ---- Kernels ----

TEST(BlendPlanes8bpp, BlocksAndTailMatchTheirFormulasForEveryInversion) {
    // 40 bytes a row: two blocks and an 8-byte tail; rows 48 bytes apart, the padding
    // must stay. Aligned planes take the aligned variant, offset ones the other.
    const UINT rows = 3, length = 40, stride = 48;
    for (const size_t offset : {size_t{0}, size_t{1}}) {
        for (int flags = 0; flags < 8; ++flags) {
            SCOPED_TRACE(testing::Message() << "offset " << offset << " flags " << flags);
            // Three rows of 48 bytes need 144; the 16 spare bytes leave room for the plane that
            // starts one byte in.
            alignas(16) BYTE d[rows * stride + 16];
            alignas(16) BYTE m[rows * stride + 16];
            alignas(16) BYTE s[rows * stride + 16];
            // The vectors keep the input because the kernel writes its result over d. The
            // destination seed changes with the flags, while mask and source stay the same for all
            // eight combinations.
            const auto rd = Random(sizeof d, 1 + flags), rm = Random(sizeof m, 2), rs = Random(sizeof s, 3);
            std::copy(rd.begin(), rd.end(), d);
            std::copy(rm.begin(), rm.end(), m);
            std::copy(rs.begin(), rs.end(), s);
            // Bit 0 inverts the destination, bit 1 the mask and bit 2 the source, so 0 to 7 covers
            // every combination.
            const bool invD = flags & 1, invM = flags & 2, invS = flags & 4;
            // The planes go in the order destination, mask, source, which differs from the
            // destination, source, mask order of the whole-image calls.
            BlendPlanes8bpp_SSE2({d + offset, stride, rows, length, invD}, {m + offset, stride, rows, length, invM},
                                 {s + offset, stride, rows, length, invS});
            for (UINT y = 0; y < rows; ++y) {
                for (UINT x = 0; x < stride; ++x) {
                    const size_t i = offset + y * stride + x;
                    BYTE expected = rd[i];
                    if (x < length) {
                        // Inversion is applied to the inputs before weighing. Bytes 0 to 31 lie in
                        // the two whole blocks and take the block rounding, bytes 32 to 39 the
                        // tail rounding.
                        const BYTE b = Blend8(invD ? 255 - rd[i] : rd[i], invS ? 255 - rs[i] : rs[i],
                                              invM ? 255 - rm[i] : rm[i], x < 32);
                        // The destination is read inverted and must be written back inverted, so
                        // that the stored byte keeps the plane's own sense. A mask weight of 0
                        // therefore leaves the byte as it was.
                        expected = invD ? 255 - b : b;
                    }
                    ASSERT_EQ(d[i], expected) << "row " << y << " byte " << x;
                }
            }
        }
    }
}

// Pins the switch between the roundings through the whole-image call: width 15 has no full block
// and stays 0, width 16 becomes all 1, and width 17 gives sixteen ones followed by a 0 in each
// row.
TEST(BlendPlanes8bpp, SixteenByteRowRoundsUpFifteenDown) {
    // D = 0, S = 1, M = 1: t = 1 gives 1 in a block and 0 in the tail.
    for (const UINT width : {15u, 16u, 17u}) {
        SCOPED_TRACE(width);
        KvComPtr<IWICBitmap> dst = MakeBitmap(width, 2, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(width * 2, 0));
        KvComPtr<IWICBitmap> src = MakeBitmap(width, 2, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(width * 2, 1));
        KvComPtr<IWICBitmap> mask = MakeBitmap(width, 2, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(width * 2, 1));
        ASSERT_EQ(Blend(dst, 0, 0, width, 2, src, 0, 0, mask, 0, 0), S_OK);
        std::vector<BYTE> expected(width * 2, 0);
        for (UINT y = 0; y < 2; ++y) {
            // The last condition makes the loop empty for width 15, where the whole row is tail;
            // otherwise only the first 16 columns are raised.
            for (UINT x = 0; x < 16 && x < width && width >= 16; ++x) {
                expected[y * width + x] = 1;
            }
        }
        EXPECT_EQ(ReadPixels(dst), expected);
    }
}

TEST(BlendRows1bpp, SelectsBitsByMaskAndKeepsBitsPastTheWidth) {
    // 150 pixels: 19 bytes a row (one 16-byte step and three bytes), the last byte
    // holding 6 pixels.
    const UINT rows = 2, width = 150, length = 19, stride = 24;
    for (int flags = 0; flags < 8; ++flags) {
        SCOPED_TRACE(flags);
        auto d = Random(rows * stride, 10 + flags);
        // The kernel works in place, so the copy supplies both the old destination bits for the
        // formula and the bits that must survive.
        const auto before = d;
        auto m = Random(rows * stride, 20);
        auto s = Random(rows * stride, 30);
        const bool invD = flags & 1, invM = flags & 2, invS = flags & 4;
        // The pixel width is passed besides the byte length because 19 bytes hold 152 bits: the
        // last two bits of byte 18 belong to no pixel and must not change.
        BlendRows1bpp({d.data(), stride, rows, length, invD}, {m.data(), stride, rows, length, invM},
                      {s.data(), stride, rows, length, invS}, width);
        for (UINT y = 0; y < rows; ++y) {
            // Walks all 192 bits of the stride, so the two spare bits and the five padding bytes
            // of a row are compared as well.
            for (UINT x = 0; x < stride * 8; ++x) {
                const size_t byte = y * stride + x / 8;
                // The leftmost pixel is the highest bit of its byte: pixel 0 is bit 7 and pixel 9
                // is bit 6 of byte 1.
                const UINT bit = 7 - x % 8;
                const UINT dv = (before[byte] >> bit) & 1, mv = (m[byte] >> bit) & 1, sv = (s[byte] >> bit) & 1;
                UINT expected = dv;
                if (x < width) {
                    // With one bit per pixel there is nothing to weigh: a set mask bit picks the
                    // source and a clear one the destination, each after its own inversion.
                    const UINT r = (mv ^ invM) ? (sv ^ invS) : (dv ^ invD);
                    // Undoes the destination's inversion, so an unselected pixel comes back
                    // unchanged: dv = 1 with invD reads as 0 and is stored as 1.
                    expected = r ^ invD;
                }
                ASSERT_EQ((d[byte] >> bit) & 1, expected) << "row " << y << " pixel " << x;
            }
        }
    }
}

// ---- Whole blends ----

TEST(AlphaBlendRect, MaskZeroKeepsMaskFullCopiesNegateSwaps) {
    struct Case {
        const GUID* format;
        UINT bytesPerPixel8;  // bits per pixel
    };
    const Case cases[] = {{&GUID_WICPixelFormat8bppGray, 8}, {&GUID_WICPixelFormat24bppBGR, 24},
                          {&GUID_WICPixelFormatBlackWhite, 1}};
    const UINT w = 37, h = 3;
    for (const Case& c : cases) {
        const UINT stride = TightStride(w, c.bytesPerPixel8);
        const auto dstRows = Random(stride * h, 5), srcRows = Random(stride * h, 6);
        // Padding bits of the packed rows stay zero in the read-back.
        auto clean = [&](std::vector<BYTE> rows) {
            if (c.bytesPerPixel8 == 1) {
                // Here w % 8 is 5, so the shift by 3 leaves 0xF8 after the cast: the five pixels
                // of the last byte stay and its three padding bits are cleared.
                for (UINT y = 0; y < h; ++y) rows[y * stride + stride - 1] &= static_cast<BYTE>(0xFF << (8 - w % 8));
            }
            return rows;
        };
        // At these two weights both roundings are exact, so whole images can be compared without
        // the formula, at one bit per pixel as well as at 8 and 24.
        for (const BYTE maskValue : {BYTE{0}, BYTE{255}}) {
            for (const bool negate : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.bytesPerPixel8 << " bpp, mask " << int(maskValue) << ", negate "
                                                << negate);
                KvComPtr<IWICBitmap> dst = MakeBitmap(w, h, *c.format, clean(dstRows));
                KvComPtr<IWICBitmap> src = MakeBitmap(w, h, *c.format, clean(srcRows));
                KvComPtr<IWICBitmap> mask = MakeBitmap(w, h, *c.format, std::vector<BYTE>(stride * h, maskValue));
                ASSERT_EQ(Blend(dst, 0, 0, w, h, src, 0, 0, mask, 0, 0, negate), S_OK);
                // Negation swaps the roles of 0 and 255, so the source is taken for 255 plain or 0
                // negated, and the destination is kept in the other two cases.
                const bool takesSource = (maskValue == 255) != negate;
                EXPECT_EQ(ReadPixels(dst), clean(takesSource ? srcRows : dstRows));
                // The source is only read; a blend that inverted or converted it in place would
                // fail here.
                EXPECT_EQ(ReadPixels(src), clean(srcRows));
            }
        }
    }
}

TEST(AlphaBlendRect, ClassTwentyFourWeighsEachChannelByItsOwnMaskByte) {
    KvComPtr<IWICBitmap> dst = MakeBitmap(2, 1, GUID_WICPixelFormat24bppBGR, {10, 20, 30, 10, 20, 30});
    KvComPtr<IWICBitmap> src = MakeBitmap(2, 1, GUID_WICPixelFormat24bppBGR, {200, 100, 50, 200, 100, 50});
    // Pixel 0: blue taken, green kept, red mixed; pixel 1: one gray weight.
    KvComPtr<IWICBitmap> mask = MakeBitmap(2, 1, GUID_WICPixelFormat24bppBGR, {255, 0, 128, 128, 128, 128});
    ASSERT_EQ(Blend(dst, 0, 0, 2, 1, src, 0, 0, mask, 0, 0), S_OK);
    // Six bytes are less than one block, so the tail rounding holds throughout. Red of pixel 0 is
    // (127 x 30 + 128 x 50) / 255 = 10210 / 255 = 40, and blue of pixel 1 is 26870 / 255 = 105.
    EXPECT_EQ(ReadPixels(dst), (std::vector<BYTE>{200, 20, Blend8(30, 50, 128, false), Blend8(10, 200, 128, false),
                                                  Blend8(20, 100, 128, false), Blend8(30, 50, 128, false)}));

    // An 8bppGray mask in class 24 weighs the three channels alike.
    KvComPtr<IWICBitmap> dst2 = MakeBitmap(1, 1, GUID_WICPixelFormat24bppBGR, {10, 20, 30});
    KvComPtr<IWICBitmap> gray = MakeBitmap(1, 1, GUID_WICPixelFormat8bppGray, {128});
    KvComPtr<IWICBitmap> src2 = MakeBitmap(1, 1, GUID_WICPixelFormat24bppBGR, {200, 100, 50});
    ASSERT_EQ(Blend(dst2, 0, 0, 1, 1, src2, 0, 0, gray, 0, 0), S_OK);
    EXPECT_EQ(ReadPixels(dst2), (std::vector<BYTE>{Blend8(10, 200, 128, false), Blend8(20, 100, 128, false),
                                                   Blend8(30, 50, 128, false)}));
}

// An 8bppGray mask of a 24-bit blend is widened a row at a time rather than promoted
// as a whole: the bytes are those of the same blend with a 24bppBGR mask of B = G = R
// = gray, for rows with a tail past the 16-byte blocks, either sign of the mask, the
// region form and a gray destination blended in BGR and pasted back.
TEST(AlphaBlendRect, GrayMaskOfTwentyFourBitBlendGivesThePromotedMasksBytes) {
    const UINT w = 37, h = 5;  // 111 bytes a row: six blocks and a 15-byte tail
    const auto grayBytes = Random(size_t(w) * h, 11);
    std::vector<BYTE> wideBytes;
    for (const BYTE g : grayBytes) {
        // Repeats each gray weight for B, G and R, which builds by hand the 24-bit mask that the
        // gray one has to be equivalent to.
        wideBytes.insert(wideBytes.end(), {g, g, g});
    }
    const auto srcBytes = Random(size_t(w) * h * 3, 12);
    KvComPtr<IWICBitmap> gray = MakeBitmap(w, h, GUID_WICPixelFormat8bppGray, grayBytes);
    KvComPtr<IWICBitmap> wide = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, wideBytes);
    KvComPtr<IWICBitmap> src = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, srcBytes);
    for (const bool negate : {false, true}) {
        for (const GUID* format : {&GUID_WICPixelFormat24bppBGR, &GUID_WICPixelFormat8bppGray}) {
            SCOPED_TRACE(testing::Message() << "negate " << negate << " gray destination "
                                            << (*format == GUID_WICPixelFormat8bppGray));
            const UINT bytes = *format == GUID_WICPixelFormat8bppGray ? 1 : 3;
            // Two spare columns on each side and one spare row above and below surround the region
            // at (2, 1), so a write outside it would show in the comparison.
            const auto dstBytes = Random(size_t(w + 4) * (h + 2) * bytes, 13);
            KvComPtr<IWICBitmap> byGray = MakeBitmap(w + 4, h + 2, *format, dstBytes);
            KvComPtr<IWICBitmap> byWide = MakeBitmap(w + 4, h + 2, *format, dstBytes);
            ASSERT_EQ(Blend(byGray, 2, 1, w, h, src, 0, 0, gray, 0, 0, negate), S_OK);
            ASSERT_EQ(Blend(byWide, 2, 1, w, h, src, 0, 0, wide, 0, 0, negate), S_OK);
            EXPECT_EQ(ReadPixels(byGray), ReadPixels(byWide));
            // Guards the comparison above: two blends that both did nothing would also be equal.
            EXPECT_NE(ReadPixels(byGray), dstBytes);
            // The region form over part of the mask and source.
            KvComPtr<IWICBitmap> partGray = MakeBitmap(w + 4, h + 2, *format, dstBytes);
            KvComPtr<IWICBitmap> partWide = MakeBitmap(w + 4, h + 2, *format, dstBytes);
            // The part is 34 x 4, read from source column 1 and from mask column 2, row 1. It fits
            // in every image (2 + 34 = 36 of 37 columns, 1 + 4 = 5 rows), so nothing is clipped
            // and only the start offsets are tested. Each row is 102 bytes, six blocks and a
            // 6-byte tail.
            ASSERT_EQ(Blend(partGray, 0, 0, w - 3, h - 1, src, 1, 0, gray, 2, 1, negate), S_OK);
            ASSERT_EQ(Blend(partWide, 0, 0, w - 3, h - 1, src, 1, 0, wide, 2, 1, negate), S_OK);
            EXPECT_EQ(ReadPixels(partGray), ReadPixels(partWide));
        }
    }
}

TEST(AlphaBlendRect, ClipsTheRegionToAllThreeImages) {
    // Destination 20 x 10, source 24 x 12, mask 22 x 11; mask columns alternate 0 and
    // 255 and rows shift the pattern, so a wrong offset of any image shows.
    const UINT dw = 20, dh = 10, sw = 24, sh = 12, mw = 22, mh = 11;
    // Random content makes nearly every position distinguishable, so a pixel fetched from a
    // neighbouring column or row is noticed.
    const auto dstRows = Random(dw * dh, 41), srcRows = Random(sw * sh, 42);
    std::vector<BYTE> maskRows(mw * mh);
    for (UINT y = 0; y < mh; ++y)
        for (UINT x = 0; x < mw; ++x) maskRows[y * mw + x] = (x + y) % 2 ? 255 : 0;
    struct Case {
        int dx, dy;
        UINT w, h;
        int sx, sy, mx, my;
    };
    const Case cases[] = {
        {-10, 0, 100, 4, 0, 0, 0, 0},   // the first 10 columns dropped in all three
        {0, 0, 20, 10, 5, 2, 1, 1},     // the source part starts at column 5
        {15, 7, 10, 10, 0, 0, 0, 0},    // cut at the destination's right and bottom
        {2, 3, 8, 8, 20, 9, -3, -1},    // cut by the source's edge and the mask's negative start
        {3, 1, 65535, 65535, 0, 0, 0, 0},  // the largest accepted size
    };
    // The fourth case shows how the limits combine. The mask start (-3, -1) drops three columns
    // and one row, and the source edge leaves 24 - 20 = 4 columns and 12 - 9 = 3 rows. What
    // remains is offset 3 across and 1 to 2 down, that is destination column 5, rows 4 and 5. The
    // mask is 0 at its first pixel and 255 below it, so only (5, 5) changes, taking source pixel
    // (23, 11).
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy << " " << c.w << "x" << c.h << " src " << c.sx << ","
                                        << c.sy << " mask " << c.mx << "," << c.my);
        KvComPtr<IWICBitmap> dst = MakeBitmap(dw, dh, GUID_WICPixelFormat8bppGray, dstRows);
        KvComPtr<IWICBitmap> src = MakeBitmap(sw, sh, GUID_WICPixelFormat8bppGray, srcRows);
        KvComPtr<IWICBitmap> mask = MakeBitmap(mw, mh, GUID_WICPixelFormat8bppGray, maskRows);
        ASSERT_EQ(Blend(dst, c.dx, c.dy, c.w, c.h, src, c.sx, c.sy, mask, c.mx, c.my), S_OK);
        std::vector<BYTE> expected = dstRows;
        // Coordinates are signed 64-bit, so a negative one stays negative when compared with the
        // unsigned sizes instead of turning into a large value.
        auto inside = [](INT64 x, INT64 y, UINT w, UINT h) { return x >= 0 && y >= 0 && x < w && y < h; };
        // The cap at 64 keeps the 65535 x 65535 case short. It loses nothing, since the
        // destination is 20 wide and starts at -10 at the lowest, so no offset above 29 can land
        // inside it.
        for (INT64 j = 0; j < c.h && j < 64; ++j) {
            for (INT64 i = 0; i < c.w && i < 64; ++i) {
                const INT64 x = c.dx + i, y = c.dy + j;
                // The mask is indexed last, after the bounds tests have passed; with a negative
                // mask start the index would otherwise fall outside the vector.
                if (inside(x, y, dw, dh) && inside(c.sx + i, c.sy + j, sw, sh) && inside(c.mx + i, c.my + j, mw, mh) &&
                    maskRows[(c.my + j) * mw + c.mx + i] == 255) {
                    expected[y * dw + x] = srcRows[(c.sy + j) * sw + c.sx + i];
                }
            }
        }
        EXPECT_EQ(ReadPixels(dst), expected);
    }
}

TEST(AlphaBlendRect, RegionOutsideIsNoFailureAndSaysSo) {
    KvComPtr<IWICBitmap> dst = MakeBitmap(8, 4, GUID_WICPixelFormat8bppGray, Random(32, 1));
    KvComPtr<IWICBitmap> src = MakeBitmap(8, 4, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(32, 9));
    KvComPtr<IWICBitmap> mask = MakeBitmap(8, 4, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(32, 255));
    const auto before = ReadPixels(dst);
    // Holds just the coordinates that vary; the source and mask rows are passed as 0 for every
    // case.
    struct Case {
        int dx, dy;
        UINT w, h;
        int sx, mx;
    };
    const Case cases[] = {
        {-8, 0, 8, 4, 0, 0},              // entirely left of the destination
        {0, 0, 0, 4, 0, 0},               // no width
        {0, 0, 8, 0, 0, 0},               // no height
        {0, 0, 8, 4, 8, 0},               // past the source
        {0, 0, 8, 4, 0, -8},              // before the mask
        {INT_MAX, 0, 65535, 4, 0, 0},     // dstX + width past INT_MAX
        {0, 0, 8, 4, INT_MIN, 0},         // -srcX past INT_MAX
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dx << " " << c.w << "x" << c.h << " " << c.sx << " " << c.mx);
        // A new capture for each case, so that a warning logged by an earlier case cannot satisfy
        // the check.
        LogCapture log;
        // S_FALSE is a success code: a caller testing with FAILED sees no error, and only an exact
        // comparison tells an empty region from a finished blend.
        EXPECT_EQ(Blend(dst, c.dx, c.dy, c.w, c.h, src, c.sx, 0, mask, c.mx, 0), S_FALSE);
        EXPECT_TRUE(log.Has({"Warning: Alpha region is completely outside image bounds, doing nothing. Function: "
                             "KVWICIMAGE_UTILITY::ALPHA_BLENDING::AlphaBlendRect (File: KvWicImageUtil_AlphaBlend;"}));
        EXPECT_EQ(ReadPixels(dst), before);
    }
}

TEST(AlphaBlendRect, Refusals) {
    KvComPtr<IWICBitmap> dst = MakeBitmap(8, 4, GUID_WICPixelFormat8bppGray, Random(32, 1));
    KvComPtr<IWICBitmap> src = MakeBitmap(8, 4, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(32, 9));
    KvComPtr<IWICBitmap> mask = MakeBitmap(8, 4, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(32, 255));
    // One column narrower than the other images and filled with 255, so it can serve as the
    // mismatched mask and, below, as a matching source and mask pair.
    KvComPtr<IWICBitmap> small = MakeBitmap(7, 4, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(28, 255));
    const auto before = ReadPixels(dst);
    LogCapture log;
    // Region form.
    EXPECT_EQ(Blend(dst, 0, 0, 65536, 4, src, 0, 0, mask, 0, 0), E_INVALIDARG);
    EXPECT_EQ(Blend(dst, 0, 0, 4, 65536, src, 0, 0, mask, 0, 0), E_INVALIDARG);
    EXPECT_EQ(Blend(nullptr, 0, 0, 4, 4, src, 0, 0, mask, 0, 0), E_INVALIDARG);
    EXPECT_EQ(Blend(dst, 0, 0, 4, 4, nullptr, 0, 0, mask, 0, 0), E_INVALIDARG);
    EXPECT_EQ(Blend(dst, 0, 0, 4, 4, src, 0, 0, nullptr, 0, 0), E_INVALIDARG);
    // Core form: a mask not of the source's size, a region past the destination, and
    // a negative position (which an unsigned sum would wrap into range).
    EXPECT_EQ(AlphaBlendRect(dst, 0, 0, src, small, nullptr), E_INVALIDARG);
    // The core form takes its size from the source and does not clip: 1 + 8 = 9 columns exceed the
    // destination's 8, so the call is refused where the region form would trim.
    EXPECT_EQ(AlphaBlendRect(dst, 1, 0, src, mask, nullptr), E_INVALIDARG);
    EXPECT_EQ(AlphaBlendRect(dst, 0, 1, src, mask, nullptr), E_INVALIDARG);
    // The small pair is used so that the position alone is at fault: -1 + 7 = 6 would look as if
    // it fitted within 8 columns.
    EXPECT_EQ(AlphaBlendRect(dst, -1, 0, small, small, nullptr), E_INVALIDARG);
    EXPECT_EQ(AlphaBlendRect(dst, 0, 0, nullptr, mask, nullptr), E_INVALIDARG);
    EXPECT_EQ(ReadPixels(dst), before);
    // Bad arguments are reported by the HRESULT alone, unlike an empty region, which logs a
    // warning. The first line is streamed only if the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();

    // Bad classes.
    IWICBitmapSource* image = src.get();
    // The raw pointer gets a reference of its own, balanced by the Release below, so the smart
    // pointer's count is not touched by the call.
    image->AddRef();
    EXPECT_EQ(PromoteToAlphaType(image, 16, WICRect{}), E_FAIL);
    // After a failed promotion the caller still holds the image it passed in and remains the one
    // to release it.
    EXPECT_EQ(image, src.get());
    image->Release();
    // Class 16 is refused here too, but with a different code from the promotion's E_FAIL.
    EXPECT_EQ(AlphaBlendByClass(0, 0, dst, src, mask, 8, 4, false, 16), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
}

// The entry functions' frame: an exception becomes the HRESULT.
HRESULT Guarded(IWICBitmap* dst, IWICBitmapSource* src, IWICBitmapSource* mask) {
    KV_FUNCTION_NAME("Kvi_AlphaBlendRect");
    try {
        return Blend(dst, 0, 0, 4, 2, src, 0, 0, mask, 0, 0);
    }
    // Supplies the handlers that complete the try block, so it has to follow the closing brace
    // directly.
    KV_CATCH_RETURN()
}

TEST(AlphaBlendRect, PlainSourceThatNeedsNoConversionThrowsEPointer) {
    KvComPtr<IWICBitmap> dst = MakeBitmap(4, 2, GUID_WICPixelFormat8bppGray, Random(8, 3));
    KvComPtr<IWICBitmap> mask = MakeBitmap(4, 2, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(8, 255));
    const auto before = ReadPixels(dst);
    // This object offers its pixels only through the source interface. Being 8bppGray like the
    // destination, it is not converted and reaches the blend as it is.
    KvComPtr<IWICBitmapSource> plainGray(
        new SyntheticSource(4, 2, GUID_WICPixelFormat8bppGray, [](UINT, BYTE* row, UINT n) { std::memset(row, 7, n); }));
    EXPECT_EQ(Guarded(dst, plainGray, mask), E_POINTER);
    // The same object in the mask position must fail in the same way; the image now used as source
    // is a real bitmap, so the cause is the mask alone.
    EXPECT_EQ(Guarded(dst, mask, plainGray), E_POINTER);
    EXPECT_EQ(ReadPixels(dst), before);

    // One that is converted anyway becomes a bitmap on the way.
    KvComPtr<IWICBitmapSource> plainGray4(
        new SyntheticSource(4, 2, GUID_WICPixelFormat4bppGray, [](UINT, BYTE* row, UINT n) { std::memset(row, 0xFF, n); }));
    // 0xFF bytes are the highest 4-bit gray and widen to 255. With a mask of 255 everywhere, all
    // eight destination pixels take that value.
    EXPECT_EQ(Guarded(dst, plainGray4, mask), S_OK);
    EXPECT_EQ(ReadPixels(dst), std::vector<BYTE>(8, 255));
}

TEST(AlphaBlendRect, FallingGrayRampIsBlendedOnItsIndices) {
    std::vector<WICColor> falling;
    // Multiplying by 0x010101 copies the level into red, green and blue, so index 0 is white and
    // index 255 is black.
    for (UINT i = 0; i < 256; ++i) falling.push_back(0xFF000000u | (255 - i) * 0x010101u);
    const UINT w = 20;
    const auto indices = Random(w, 51), srcRows = Random(w, 52), maskRows = Random(w, 53);
    KvComPtr<IWICBitmap> dst = MakeBitmap(w, 1, GUID_WICPixelFormat8bppIndexed, indices);
    ASSERT_EQ(dst->SetPalette(MakePalette(falling)), S_OK);
    KvComPtr<IWICBitmap> src = MakeBitmap(w, 1, GUID_WICPixelFormat8bppGray, srcRows);
    KvComPtr<IWICBitmap> mask = MakeBitmap(w, 1, GUID_WICPixelFormat8bppGray, maskRows);
    UINT type = 0;
    ASSERT_EQ(GetAlphaType(dst, &type), S_OK);
    // Makes sure the image really is classed as a falling ramp; otherwise the comparison below
    // could pass or fail by way of another path.
    ASSERT_EQ(type, 10u);
    ASSERT_EQ(Blend(dst, 0, 0, w, 1, src, 0, 0, mask, 0, 0), S_OK);
    std::vector<BYTE> expected(w);
    for (UINT x = 0; x < w; ++x) {
        // Index i stands for gray 255 - i, so the blend runs on the complement and the result is
        // complemented again. Index 255 is black; with source 200 and mask 255 it becomes gray
        // 200, stored as index 55. Columns 0 to 15 form the block, 16 to 19 the tail.
        expected[x] = 255 - Blend8(255 - indices[x], srcRows[x], maskRows[x], x < 16);
    }
    EXPECT_EQ(ReadPixels(dst), expected);
    EXPECT_EQ(FormatOf(dst), GUID_WICPixelFormat8bppIndexed);
    EXPECT_EQ(PaletteColors(dst), falling);
}

TEST(AlphaBlendRect, GrayDestinationWithColourSourceIsBlendedInBgrAndPastedBack) {
    // Gray colours survive the trip to 24bppBGR and back exactly.
    const UINT dw = 8, dh = 4;
    const auto dstRows = Random(dw * dh, 61);
    KvComPtr<IWICBitmap> dst = MakeBitmap(dw, dh, GUID_WICPixelFormat8bppGray, dstRows);
    std::vector<BYTE> bgr;
    // Equal channels keep the 24-bit source gray in value, so only its format forces the blend
    // into BGR and the way back to 8 bits loses nothing.
    for (BYTE v : {10, 60, 110, 160, 210, 250}) bgr.insert(bgr.end(), {v, v, v});
    KvComPtr<IWICBitmap> src = MakeBitmap(3, 2, GUID_WICPixelFormat24bppBGR, bgr);
    KvComPtr<IWICBitmap> mask = MakeBitmap(3, 2, GUID_WICPixelFormat8bppGray, {255, 0, 255, 0, 255, 255});
    ASSERT_EQ(Blend(dst, 2, 1, 3, 2, src, 0, 0, mask, 0, 0), S_OK);
    std::vector<BYTE> expected = dstRows;
    // Source pixel (x, y) lands at (2 + x, 1 + y). The mask is 0 at source pixels (1, 0) and (0,
    // 1), so destination pixels (3, 1) and (2, 2) keep their old values and four change.
    expected[1 * dw + 2] = 10;
    expected[1 * dw + 4] = 110;
    expected[2 * dw + 3] = 210;
    expected[2 * dw + 4] = 250;
    EXPECT_EQ(FormatOf(dst), GUID_WICPixelFormat8bppGray);
    EXPECT_EQ(ReadPixels(dst), expected);
}

TEST(AlphaBlendRect, BlackAndWhiteOfEitherPolarity) {
    // Destination 20 x 2; the region starts at column 3 and is 9 wide, so neither of
    // its edges is on a byte boundary and no bit outside it may change.
    const UINT w = 20, h = 2, stride = 3, rw = 9;
    auto clean = [&](std::vector<BYTE> rows) {
        // Twenty pixels end after four bits of the third byte; the four padding bits are cleared.
        for (UINT y = 0; y < h; ++y) rows[y * stride + 2] &= 0xF0;
        return rows;
    };
    const auto dstRows = clean(Random(stride * h, 71));
    // Nine pixels take two bytes a row. The seven bits past them are left random, because the
    // checks never read them.
    const auto srcRows = Random(2 * h, 72), maskRows = Random(2 * h, 73);
    auto bitAt = [](const std::vector<BYTE>& rows, UINT rowBytes, UINT x, UINT y) {
        return (rows[y * rowBytes + x / 8] >> (7 - x % 8)) & 1u;
    };
    for (const bool whiteBlack : {false, true}) {
        for (const bool negate : {false, true}) {
            SCOPED_TRACE(testing::Message() << "white-black " << whiteBlack << " negate " << negate);
            KvComPtr<IWICBitmap> dst = MakeBitmap(
                w, h, whiteBlack ? GUID_WICPixelFormat1bppIndexed : GUID_WICPixelFormatBlackWhite, dstRows);
            if (whiteBlack) {
                // The stored bits are the same for both polarities; the palette alone turns their
                // meaning round, so the same data tests the inversion.
                ASSERT_EQ(dst->SetPalette(MakePalette({0xFFFFFFFFu, 0xFF000000u})), S_OK);
            }
            KvComPtr<IWICBitmap> src = MakeBitmap(rw, h, GUID_WICPixelFormatBlackWhite, srcRows);
            KvComPtr<IWICBitmap> mask = MakeBitmap(rw, h, GUID_WICPixelFormatBlackWhite, maskRows);
            ASSERT_EQ(Blend(dst, 3, 0, rw, h, src, 0, 0, mask, 0, 0, negate), S_OK);
            const auto out = ReadPixels(dst);
            for (UINT y = 0; y < h; ++y) {
                for (UINT x = 0; x < w; ++x) {
                    // In colours: 1 is white; a white-black palette stores white as 0.
                    const UINT before = bitAt(dstRows, stride, x, y) ^ whiteBlack;
                    UINT colour = before;
                    // The mask is a BlackWhite image in both runs, so a set bit selects the source
                    // whatever the destination's palette, and negation flips that choice.
                    // Subtracting 3 turns destination columns into region columns.
                    if (x >= 3 && x < 3 + rw && (bitAt(maskRows, 2, x - 3, y) ^ negate)) {
                        colour = bitAt(srcRows, 2, x - 3, y);
                    }
                    ASSERT_EQ(bitAt(out, stride, x, y) ^ whiteBlack, colour) << x << "," << y;
                }
            }
            if (whiteBlack) {
                // The result is stored in the destination's own polarity; the palette is not
                // replaced by a black-white one.
                EXPECT_EQ(PaletteColors(dst), (std::vector<WICColor>{0xFFFFFFFFu, 0xFF000000u}));
            }
        }
    }
}

// ---- Classification and lock order ----

TEST(GetAlphaType, ClassifiesFormatsAndPalettes) {
    std::vector<WICColor> rising, falling, colours, oddGray;
    for (UINT i = 0; i < 256; ++i) {
        rising.push_back(0xFF000000u | i * 0x010101u);
        falling.push_back(0xFF000000u | (255 - i) * 0x010101u);
        colours.push_back(0xFF000000u | i);
        // Every level appears twice and the highest is 127, so the palette is gray without being a
        // full ramp in either direction.
        oddGray.push_back(0xFF000000u | (i / 2) * 0x010101u);
    }
    // An empty palette means that none is set and the format alone decides. The three 1bppIndexed
    // cases share a format and differ in palette only, yet give classes 1, 3 and 25.
    struct Case {
        const char* name;
        const GUID* format;
        std::vector<WICColor> palette;
        UINT type;
    };
    const Case cases[] = {
        {"BlackWhite", &GUID_WICPixelFormatBlackWhite, {}, 1},
        {"1bpp black-white", &GUID_WICPixelFormat1bppIndexed, {0xFF000000u, 0xFFFFFFFFu}, 1},
        {"1bpp white-black", &GUID_WICPixelFormat1bppIndexed, {0xFFFFFFFFu, 0xFF000000u}, 3},
        {"8bppGray", &GUID_WICPixelFormat8bppGray, {}, 8},
        {"rising ramp", &GUID_WICPixelFormat8bppIndexed, rising, 9},
        {"falling ramp", &GUID_WICPixelFormat8bppIndexed, falling, 10},
        {"4bppGray", &GUID_WICPixelFormat4bppGray, {}, 11},
        {"other gray palette", &GUID_WICPixelFormat8bppIndexed, oddGray, 11},
        {"24bppBGR", &GUID_WICPixelFormat24bppBGR, {}, 24},
        {"colour palette", &GUID_WICPixelFormat8bppIndexed, colours, 25},
        {"1bpp colour", &GUID_WICPixelFormat1bppIndexed, {0xFFFF0000u, 0xFF00FF00u}, 25},
        {"32bppBGRA", &GUID_WICPixelFormat32bppBGRA, {}, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<IWICBitmap> image = MakeBitmap(4, 1, *c.format);
        if (!c.palette.empty()) {
            ASSERT_EQ(image->SetPalette(MakePalette(c.palette)), S_OK);
        }
        // 99 is not an expected class, so a call that returned S_OK without writing the result
        // would fail.
        UINT type = 99;
        EXPECT_EQ(GetAlphaType(image, &type), S_OK);
        EXPECT_EQ(type, c.type);
    }
}

// Passes everything to an engine bitmap and writes down its locks and their ends.
class RecordingLock : public KvComObject<IWICBitmapLock> {
public:
    RecordingLock(IWICBitmapLock* inner, std::string name, std::vector<std::string>* events)
        : m_inner(inner), m_name(std::move(name)), m_events(events) {}
    // Runs when the last reference to the wrapper goes, which is how the end of a lock is
    // observed. The body is executed before the members are destroyed, so the event is written
    // before the inner lock is dropped.
    ~RecordingLock() override { m_events->push_back("unlock " + m_name); }
    HRESULT GetSize(UINT* w, UINT* h) override { return m_inner->GetSize(w, h); }
    HRESULT GetStride(UINT* s) override { return m_inner->GetStride(s); }
    HRESULT GetDataPointer(UINT* n, WICInProcPointer* p) override { return m_inner->GetDataPointer(n, p); }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override { return m_inner->GetPixelFormat(f); }

private:
    KvComPtr<IWICBitmapLock> m_inner;
    std::string m_name;
    // Not owned: the list must outlive the lock, because the destructor still writes to it.
    std::vector<std::string>* m_events;
};

// Stands in for a bitmap in the blend and forwards each call to the real one. Only Lock adds
// something, so the event list holds lock traffic and no size, format or palette queries.
class RecordingBitmap : public KvComObject<IWICBitmap> {
public:
    RecordingBitmap(IWICBitmap* inner, std::string name, std::vector<std::string>* events)
        : m_inner(inner), m_name(std::move(name)), m_events(events) {}
    HRESULT GetSize(UINT* w, UINT* h) override { return m_inner->GetSize(w, h); }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override { return m_inner->GetPixelFormat(f); }
    HRESULT GetResolution(double* x, double* y) override { return m_inner->GetResolution(x, y); }
    HRESULT CopyPalette(IWICPalette* p) override { return m_inner->CopyPalette(p); }
    HRESULT CopyPixels(const WICRect* r, UINT s, UINT n, BYTE* b) override { return m_inner->CopyPixels(r, s, n, b); }
    HRESULT SetPalette(IWICPalette* p) override { return m_inner->SetPalette(p); }
    HRESULT SetResolution(double x, double y) override { return m_inner->SetResolution(x, y); }
    HRESULT Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** out) override {
        KvComPtr<IWICBitmapLock> inner;
        const HRESULT hr = m_inner->Lock(rect, flags, inner.put());
        // A failed lock leaves no event and creates no wrapper, so lock and unlock entries stay
        // paired.
        if (FAILED(hr)) {
            return hr;
        }
        // The access flags become part of the text, which lets the test check the kind of access
        // as well as the order.
        m_events->push_back("lock " + m_name + " " + std::to_string(flags));
        // Wrapping the lock is what makes its release visible. Detach hands the wrapper to the
        // caller; without it the wrapper would end with this scope and record an unlock at once.
        KvComPtr<IWICBitmapLock> wrapped(new RecordingLock(inner, m_name, m_events));
        *out = wrapped.Detach();
        return S_OK;
    }

private:
    KvComPtr<IWICBitmap> m_inner;
    std::string m_name;
    std::vector<std::string>* m_events;
};

TEST(AlphaBlendRect, LocksDestinationMaskSourceAndReleasesInReverse) {
    for (const GUID* format : {&GUID_WICPixelFormat8bppGray, &GUID_WICPixelFormatBlackWhite}) {
        // Declared before the bitmaps, so it is destroyed after them and after any lock that still
        // points to it.
        std::vector<std::string> events;
        KvComPtr<IWICBitmap> dst(new RecordingBitmap(MakeBitmap(16, 2, *format), "dst", &events));
        KvComPtr<IWICBitmap> src(new RecordingBitmap(MakeBitmap(16, 2, *format), "src", &events));
        KvComPtr<IWICBitmap> mask(new RecordingBitmap(MakeBitmap(16, 2, *format), "mask", &events));
        ASSERT_EQ(Blend(dst, 0, 0, 16, 2, src, 0, 0, mask, 0, 0), S_OK);
        // 3 is read and write access, 1 is read only. Comparing the whole list also proves that
        // each image is locked exactly once and that all three locks are held together before the
        // first is released.
        EXPECT_EQ(events, (std::vector<std::string>{"lock dst 3", "lock mask 1", "lock src 1", "unlock src",
                                                    "unlock mask", "unlock dst"}));
    }
}

}  // namespace
