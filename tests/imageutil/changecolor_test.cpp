// Colour changes: accepted depths, result formats and the levels and palettes they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "imageutil/KvWicImageUtil_ChangeColor.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "tests/imageutil/imageop_test_support.h"

using namespace KVWICIMAGE_UTILITY;
using namespace optest;

namespace {

// Without arguments the photo is 40 x 24, and the black and white test relies on that: it walks 24
// rows of 40 pixels by literal numbers.
KvComPtr<IWICBitmap> Photo(UINT w = 40, UINT h = 24) { return MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, PhotoBGR(w, h)); }

// The colours an indexed bitmap shows, pixel by pixel (0xAARRGGBB).
std::vector<WICColor> Shown(IWICBitmap* bitmap) {
    UINT w = 0, h = 0;
    EXPECT_EQ(bitmap->GetSize(&w, &h), S_OK);
    const UINT bits = BitsOf(FormatOf(bitmap));
    const std::vector<WICColor> palette = PaletteColors(bitmap);
    const std::vector<BYTE> packed = ReadPixels(bitmap);
    const UINT stride = TightStride(w, bits);
    std::vector<WICColor> shown;
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            // Rows start on whole bytes, so the row address comes from the stride and only x is
            // counted in pixels. At 1 bit and width 12 a row takes 2 bytes, and row 2 starts at
            // byte 4.
            const UINT i = PixelValue(packed.data() + static_cast<size_t>(y) * stride, x, bits);
            // An index past the palette is reported here and then shown as 0, so the walk goes on
            // without reading outside the vector.
            EXPECT_LT(i, palette.size());
            shown.push_back(i < palette.size() ? palette[i] : 0);
        }
    }
    return shown;
}

// Red and green are each compared with blue and alpha is ignored: 0xFF808080 passes, 0xFF808180
// fails on green.
bool IsGray(WICColor c) { return ((c >> 16) & 0xFF) == (c & 0xFF) && ((c >> 8) & 0xFF) == (c & 0xFF); }

}  // namespace

TEST(ChangeColor, AcceptedDepthsAndResultCodes) {
    KvComPtr<IWICBitmap> source = Photo(8, 4);
    using Op = HRESULT (*)(IWICBitmapSource*, UINT, IWICBitmap**);
    // One row pairs a function with a depth and the exact code it must return. The shared function
    // pointer type lets a single loop drive all four functions.
    struct Case {
        const char* name;
        Op op;
        UINT bits;
        HRESULT expected;
    };
    // The two refusals are kept apart on purpose. Gray at 4 or 24 bits and colour at 16 bits
    // answer E_NOTIMPL, while the other refused depths answer E_INVALIDARG, so merging the two
    // codes breaks rows of this table.
    const Case cases[] = {
        {"gray", COLOR_CHANGE::ChangeToGray, 8, S_OK},
        {"gray", COLOR_CHANGE::ChangeToGray, 4, E_NOTIMPL},
        {"gray", COLOR_CHANGE::ChangeToGray, 24, E_NOTIMPL},
        {"gray", COLOR_CHANGE::ChangeToGray, 2, E_INVALIDARG},
        {"gray", COLOR_CHANGE::ChangeToGray, 16, E_INVALIDARG},
        {"gray", COLOR_CHANGE::ChangeToGray, 1, E_INVALIDARG},
        {"color", COLOR_CHANGE::ChangeToColor, 24, S_OK},
        {"color", COLOR_CHANGE::ChangeToColor, 32, S_OK},
        {"color", COLOR_CHANGE::ChangeToColor, 16, E_NOTIMPL},
        {"color", COLOR_CHANGE::ChangeToColor, 8, E_INVALIDARG},
        {"color", COLOR_CHANGE::ChangeToColor, 48, E_INVALIDARG},
        {"depth", COLOR_CHANGE::ChangeBitDepth, 16, E_INVALIDARG},
        {"depth", COLOR_CHANGE::ChangeBitDepth, 8, E_INVALIDARG},
        {"bw", COLOR_CHANGE::ChangeToBlackWhite, 1, S_OK},
        {"bw", COLOR_CHANGE::ChangeToBlackWhite, 8, S_OK},
        {"bw", COLOR_CHANGE::ChangeToBlackWhite, 24, S_OK},
        {"bw", COLOR_CHANGE::ChangeToBlackWhite, 2, E_INVALIDARG},
        {"bw", COLOR_CHANGE::ChangeToBlackWhite, 32, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bits));
        // A raw pointer that starts at null for each row shows whether the call stored a bitmap.
        // The test then owns that reference and has to release it itself.
        IWICBitmap* out = nullptr;
        EXPECT_EQ(c.op(source, c.bits, &out), c.expected);
        // A bitmap must come back exactly when the call succeeds; a refused depth leaves the
        // pointer null.
        EXPECT_EQ(out != nullptr, c.expected == S_OK);
        if (out != nullptr) {
            out->Release();
        }
        // Null arguments are tried only at depths that work. At a refused depth the error could
        // come from the depth, and the result would say nothing about the null check.
        if (c.expected == S_OK) {
            // The dispatching forms leave the null tests to the function they call.
            EXPECT_EQ(c.op(nullptr, c.bits, &out), E_INVALIDARG);
            EXPECT_EQ(c.op(source, c.bits, nullptr), E_INVALIDARG);
        }
    }
    // This pointer is shared by the refusals below and checked once at the end, so a bitmap stored
    // by any call that received its address would show there.
    IWICBitmap* out = nullptr;
    // A colour count of 0 is accepted at depths 1 and 8 in later tests, so these refusals come
    // from the depth alone.
    for (UINT bits : {0u, 2u, 16u}) {
        EXPECT_EQ(COLOR_CHANGE::ChangeToOptimizedPalette(source, bits, 0, &out), E_INVALIDARG) << bits;
    }
    EXPECT_EQ(COLOR_CHANGE::ChangeToOptimizedPalette(nullptr, 8, 0, &out), E_INVALIDARG);
    EXPECT_EQ(COLOR_CHANGE::ChangeToOptimizedPalette(source, 8, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(COLOR_CHANGE::ChangeToGray_8(nullptr, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
}

TEST(ChangeColor, ColourResultFormats) {
    struct Case {
        GUID source;
        UINT bits;
        GUID result;
    };
    // At 24 bits an RGB source keeps its byte order and the other sources end as BGR. At 32 bits
    // the result is premultiplied BGRA, even when the source has no alpha.
    const Case cases[] = {
        {GUID_WICPixelFormat24bppRGB, 24, GUID_WICPixelFormat24bppRGB},
        {GUID_WICPixelFormat24bppBGR, 24, GUID_WICPixelFormat24bppBGR},
        {GUID_WICPixelFormat32bppBGR, 24, GUID_WICPixelFormat24bppBGR},
        {GUID_WICPixelFormat8bppGray, 24, GUID_WICPixelFormat24bppBGR},
        {GUID_WICPixelFormat32bppBGRA, 32, GUID_WICPixelFormat32bppPBGRA},
        {GUID_WICPixelFormat24bppBGR, 32, GUID_WICPixelFormat32bppPBGRA},
    };
    for (const Case& c : cases) {
        const UINT bits = BitsOf(c.source);
        SCOPED_TRACE(bits);
        const UINT w = 5, h = 3;
        // Opaque pixels whose channels all differ, so a swap or a lost channel shows.
        std::vector<BYTE> rows(static_cast<size_t>(TightStride(w, bits)) * h);
        for (size_t i = 0; i < rows.size(); ++i) {
            // In 32-bit sources every fourth byte is 255. With full alpha, premultiplying changes
            // nothing, so colour bytes can be compared directly. The others step by 11 and wrap at
            // 256: the first pixel is 3, 14, 25, and byte 23 becomes 0.
            rows[i] = (bits == 32 && i % 4 == 3) ? 255 : static_cast<BYTE>(i * 11 + 3);
        }
        KvComPtr<IWICBitmap> source = MakeBitmap(w, h, c.source, rows);
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(COLOR_CHANGE::ChangeToColor(source, c.bits, result.put()), S_OK);
        EXPECT_EQ(FormatOf(result), c.result);
        const std::vector<BYTE> out = ReadPixels(result);
        for (UINT p = 0; p < w * h; ++p) {
            BYTE b, g, r;
            if (c.source == GUID_WICPixelFormat8bppGray) {
                // A gray source has one byte per pixel, and that level must appear in all three
                // result channels.
                b = g = r = rows[p];
            } else {
                // Pixels are addressed straight through the buffer, without a row step. This holds
                // because every format here uses whole bytes, so tight rows have no padding: 5
                // pixels at 24 bits are exactly 15 bytes.
                const BYTE* s = &rows[static_cast<size_t>(p) * (bits / 8)];
                const bool rgb = c.source == GUID_WICPixelFormat24bppRGB;
                b = rgb ? s[2] : s[0];
                g = s[1];
                r = rgb ? s[0] : s[2];
            }
            const BYTE* d = &out[static_cast<size_t>(p) * (c.bits / 8)];
            // Source and result are both sorted into blue, green and red by their own format, so
            // the check is on colour and not on byte position.
            if (c.result == GUID_WICPixelFormat24bppRGB) {
                EXPECT_EQ(d[0], r);
                EXPECT_EQ(d[2], b);
            } else {
                EXPECT_EQ(d[0], b);
                EXPECT_EQ(d[2], r);
            }
            EXPECT_EQ(d[1], g);
            if (c.bits == 32) {
                // Sources without alpha must come out opaque, not with a zero fourth byte.
                EXPECT_EQ(d[3], 255);
            }
        }
    }
}

TEST(ChangeColor, GrayOfGraysKeepsTheirLevels) {
    const UINT w = 16, h = 16;
    std::vector<BYTE> rows;
    // 16 x 16 gives 256 pixels, one for each gray level, so a rounding slip in the luminance
    // weights at any single level is caught. A pixel of 200, 200, 200 has to become 200, not 199.
    for (UINT i = 0; i < w * h; ++i) {
        rows.insert(rows.end(), {BYTE(i), BYTE(i), BYTE(i)});
    }
    KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, rows);
    KvComPtr<IWICBitmap> gray;
    ASSERT_EQ(COLOR_CHANGE::ChangeToGray(source, 8, gray.put()), S_OK);
    EXPECT_EQ(FormatOf(gray), GUID_WICPixelFormat8bppGray);
    std::vector<BYTE> expected(w * h);
    for (UINT i = 0; i < w * h; ++i) {
        expected[i] = BYTE(i);
    }
    // Rows of 16 one-byte pixels have no padding, so byte i of the result is pixel i.
    EXPECT_EQ(ReadPixels(gray), expected);
}

TEST(ChangeColor, BlackWhiteOfAPhotoHoldsOnlyTwoLevels) {
    KvComPtr<IWICBitmap> source = Photo();
    // The 1-bit case has to stay first: it fills the reference that the 8-bit and 24-bit cases are
    // compared with.
    const struct {
        UINT bits;
        GUID format;
    } cases[] = {{1, GUID_WICPixelFormatBlackWhite}, {8, GUID_WICPixelFormat8bppGray}, {24, GUID_WICPixelFormat24bppBGR}};
    std::vector<BYTE> reference;  // the 1-bit result, as levels 0 and 255
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(COLOR_CHANGE::ChangeToBlackWhite(source, c.bits, result.put()), S_OK);
        EXPECT_EQ(FormatOf(result), c.format);
        double dx = 0, dy = 0;
        ASSERT_EQ(result->GetResolution(&dx, &dy), S_OK);
        const std::vector<BYTE> pixels = ReadPixels(result);
        std::vector<BYTE> levels;
        if (c.bits == 1) {
            for (UINT y = 0; y < 24; ++y) {
                for (UINT x = 0; x < 40; ++x) {
                    // 40 pixels at 1 bit are 5 bytes a row, hence the step of 5. A set bit is
                    // white in this format, so it is written down as 255.
                    levels.push_back(PixelValue(&pixels[y * 5], x, 1) ? 255 : 0);
                }
            }
            reference = levels;
        } else {
            // The step is the number of bytes per pixel, 1 or 3. Rows of 40 or 120 bytes have no
            // padding, so i lands on the first byte of each pixel.
            for (size_t i = 0; i < pixels.size(); i += c.bits / 8) {
                EXPECT_TRUE(pixels[i] == 0 || pixels[i] == 255) << i;
                if (c.bits == 24) {
                    EXPECT_TRUE(pixels[i + 1] == pixels[i] && pixels[i + 2] == pixels[i]) << i;
                }
                levels.push_back(pixels[i]);
            }
            // The same dithered black and white, only stored wider.
            EXPECT_EQ(levels, reference);
        }
        // Both levels must occur; otherwise an all-black or all-white result would satisfy the
        // checks above at every depth.
        EXPECT_NE(std::count(levels.begin(), levels.end(), 0), 0);
        EXPECT_NE(std::count(levels.begin(), levels.end(), 255), 0);
    }
}

TEST(ChangeColor, BlackWhiteOfOneBitSources) {
    const UINT w = 12, h = 3;
    // 12 pixels take 2 bytes a row, and the low 4 bits of each second byte are padding, kept at
    // zero.
    const std::vector<BYTE> rows = {0xA5, 0x30, 0x0F, 0xF0, 0xFF, 0x00};
    std::vector<BYTE> inverted;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Odd positions are the second bytes of the rows, so the mask keeps their padding at zero
        // after the flip: 0x30 inverts to 0xCF and is cut to 0xC0, while 0xA5 simply becomes 0x5A.
        inverted.push_back(static_cast<BYTE>(~rows[i] & (i % 2 ? 0xF0 : 0xFF)));
    }
    struct Case {
        const char* name;
        GUID format;
        std::vector<WICColor> palette;
        // Points at one of the two vectors above, which must outlive the table.
        const std::vector<BYTE>* expected;
    };
    const Case cases[] = {
        {"BlackWhite", GUID_WICPixelFormatBlackWhite, {}, &rows},
        {"indexed black-white", GUID_WICPixelFormat1bppIndexed, {0xFF000000u, 0xFFFFFFFFu}, &rows},
        // Indices flip so that the image looks the same.
        {"indexed white-black", GUID_WICPixelFormat1bppIndexed, {0xFFFFFFFFu, 0xFF000000u}, &inverted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<IWICBitmap> source = MakeBitmap(w, h, c.format, rows);
        // An empty list marks the format that needs no palette. The two indexed cases get theirs
        // before the conversion, since the palette alone decides whether the bits stay or flip.
        if (!c.palette.empty()) {
            ASSERT_EQ(source->SetPalette(MakePalette(c.palette)), S_OK);
        }
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(COLOR_CHANGE::ChangeToBlackWhite(source, 1, result.put()), S_OK);
        EXPECT_EQ(FormatOf(result), GUID_WICPixelFormatBlackWhite);
        EXPECT_EQ(ReadPixels(result), *c.expected);
    }
}

TEST(ChangeColor, OptimizedPaletteOfAGraySourceIsGray) {
    KvComPtr<IWICBitmap> photo = Photo();
    KvComPtr<IWICBitmap> gray;
    ASSERT_EQ(COLOR_CHANGE::ChangeToGray(photo, 8, gray.put()), S_OK);

    // Two colours (asked for, or by clamping a count beyond the depth): black, white.
    for (UINT count : {0u, 2u, 5u}) {
        SCOPED_TRACE(count);
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(COLOR_CHANGE::ChangeToOptimizedPalette(gray, 1, count, result.put()), S_OK);
        EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat1bppIndexed);
        // The order matters as well as the colours: index 0 is black and index 1 is white for all
        // three counts.
        EXPECT_EQ(PaletteColors(result), (std::vector<WICColor>{0xFF000000u, 0xFFFFFFFFu}));
    }
    // More colours: every entry gray.
    KvComPtr<IWICBitmap> result;
    ASSERT_EQ(COLOR_CHANGE::ChangeToOptimizedPalette(gray, 4, 16, result.put()), S_OK);
    EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat4bppIndexed);
    const std::vector<WICColor> palette = PaletteColors(result);
    // The lower bound catches a palette that collapsed to a few levels, which the gray check below
    // would accept. The upper bound is what 4-bit indices can address.
    EXPECT_GT(palette.size(), 8u);
    EXPECT_LE(palette.size(), 16u);
    for (WICColor c : palette) {
        EXPECT_TRUE(IsGray(c)) << std::hex << c;
    }
}

TEST(ChangeColor, OptimizedPaletteOfAColourPhoto) {
    const UINT w = 40, h = 24;
    const std::vector<BYTE> bgr = PhotoBGR(w, h);
    KvComPtr<IWICBitmap> photo = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, bgr);
    for (UINT count : {256u, 5u}) {
        SCOPED_TRACE(count);
        KvComPtr<IWICBitmap> result;
        ASSERT_EQ(COLOR_CHANGE::ChangeToOptimizedPalette(photo, 8, count, result.put()), S_OK);
        EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat8bppIndexed);
        EXPECT_LE(PaletteColors(result).size(), count);
        // Only the full palette is held to the distance check; with 5 colours just the format and
        // the palette size are tested.
        if (count != 256) {
            continue;
        }
        // Close to the photograph on average (error diffusion keeps local means).
        const std::vector<WICColor> shown = Shown(result);
        double error = 0;
        for (UINT i = 0; i < w * h; ++i) {
            // The low byte of a WICColor is blue, which matches byte 0 of a BGR pixel; green and
            // red follow at shifts 8 and 16.
            error += std::abs(int(shown[i] & 0xFF) - bgr[i * 3]) + std::abs(int((shown[i] >> 8) & 0xFF) - bgr[i * 3 + 1]) +
                     std::abs(int((shown[i] >> 16) & 0xFF) - bgr[i * 3 + 2]);
        }
        // The sum covers 40 x 24 x 3 = 2880 channel values, so the mean may reach just under 8
        // levels, a total below 23040.
        EXPECT_LT(error / (w * h * 3), 8.0);
    }
}

// An image with fewer colours than asked for keeps a palette of just its colours; an
// image of one colour at depth 1 gets a one-colour palette and every index 0.
TEST(ChangeColor, OptimizedPaletteOfFewColours) {
    const UINT w = 7, h = 3;
    std::vector<BYTE> one;
    for (UINT i = 0; i < w * h; ++i) {
        one.insert(one.end(), {10, 200, 30});
    }
    KvComPtr<IWICBitmap> single = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, one);
    KvComPtr<IWICBitmap> result;
    ASSERT_EQ(COLOR_CHANGE::ChangeToOptimizedPalette(single, 1, 2, result.put()), S_OK);
    EXPECT_EQ(FormatOf(result), GUID_WICPixelFormat1bppIndexed);
    // The bytes 10, 200, 30 are blue, green and red, which read as 0xFF1EC80A. Two colours were
    // asked for, yet no unused second entry may be added.
    EXPECT_EQ(PaletteColors(result), (std::vector<WICColor>{0xFF1EC80Au}));
    // 7 pixels at 1 bit fit in one byte, so three rows give three zero bytes.
    EXPECT_EQ(ReadPixels(result), std::vector<BYTE>(3, 0));

    // An indexed source at its own depth: its colours and pixels come through.
    const std::vector<WICColor> colours = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF808080u, 0xFF102030u};
    std::vector<BYTE> indices(w * h);
    for (UINT i = 0; i < w * h; ++i) {
        // The indices run 0, 3, 1, 4, 2 and repeat, so all five colours are really used and each
        // belongs in the new palette.
        indices[i] = static_cast<BYTE>((i * 3) % 5);
    }
    KvComPtr<IWICBitmap> indexed = MakeBitmap(w, h, GUID_WICPixelFormat8bppIndexed, indices);
    ASSERT_EQ(indexed->SetPalette(MakePalette(colours)), S_OK);
    KvComPtr<IWICBitmap> remapped;
    ASSERT_EQ(COLOR_CHANGE::ChangeToOptimizedPalette(indexed, 8, 0, remapped.put()), S_OK);
    // The new palette is expected in ascending numeric order, from 0xFF0000FF up to 0xFFFF0000.
    // Red therefore moves from index 0 to index 4, which is why the last check compares shown
    // colours and not raw indices.
    std::vector<WICColor> sorted = colours;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(PaletteColors(remapped), sorted);
    std::vector<WICColor> expected;
    for (BYTE i : indices) {
        expected.push_back(colours[i]);
    }
    EXPECT_EQ(Shown(remapped), expected);
}

// A source that claims a size no bitmap can have fails with the creation's own code
// before a single pixel is read for its palette (which would take hours).
TEST(ChangeColor, OptimizedPaletteOfAnImpossibleSizeFailsBeforeReading) {
    const UINT side = 16777215;
    for (UINT bits : {1u, 8u}) {
        SCOPED_TRACE(bits);
        KvComPtr<IWICBitmap> probe;
        // The expected code is taken from a real creation of the same size and target format, so
        // the test does not fix a particular error value.
        const HRESULT creation = IMAGE_CREATE::CreateImage(
            side, side, bits == 1 ? GUID_WICPixelFormat1bppIndexed : GUID_WICPixelFormat8bppIndexed, probe.put(), 96.0,
            96.0);
        // If this creation succeeded, there would be no failure code to compare with and the rest
        // would prove nothing.
        ASSERT_TRUE(FAILED(creation));
        KvComPtr<SyntheticSource> source(new SyntheticSource(side, side, GUID_WICPixelFormat24bppBGR,
                                                             [](UINT, BYTE* row, UINT n) { std::memset(row, 7, n); }));
        source->failAt = 1;  // a read would end the palette at once, with E_ABORT
        KvComPtr<IWICBitmap> out;
        EXPECT_EQ(COLOR_CHANGE::ChangeToOptimizedPalette(source, bits, 0, out.put()), creation);
        EXPECT_EQ(out, nullptr);
        // The source logs its read requests, so an empty log proves the failure came before any
        // pixel was asked for, whatever code was returned.
        EXPECT_TRUE(source->requests.empty());
    }
}
