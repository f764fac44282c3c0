// Alpha masks (alpha channel and distance ramp) and alpha images.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <vector>

#include "imageutil/KvWicImageUtil_AlphaBlend.h"
#include "tests/imageutil/imageop_test_support.h"

using namespace KVWICIMAGE_UTILITY::ALPHA_BLENDING;
using namespace optest;

namespace {

KviAlphaMaskOption Option(INT mode, UINT key = 0, INT distance = 0, BYTE negative = 0) {
    KviAlphaMaskOption option{};
    option.cbSize = sizeof option;
    option.mode = mode;
    option.transparentColor = key;
    option.distance = distance;
    option.negative = negative;
    return option;
}

std::vector<BYTE> MaskOf(IWICBitmapSource* image, const KviAlphaMaskOption& option) {
    KvComPtr<IWICBitmap> mask;
    EXPECT_EQ(CreateAlphaMask(image, mask.put(), &option), S_OK);
    if (!mask) {
        return {};
    }
    EXPECT_EQ(FormatOf(mask), GUID_WICPixelFormat8bppGray);
    return ReadPixels(mask);
}

// One 24bppBGR row from (R, G, B) triples.
KvComPtr<IWICBitmap> RgbRow(const std::vector<std::array<BYTE, 3>>& rgb) {
    std::vector<BYTE> rows;
    for (const auto& p : rgb) {
        rows.insert(rows.end(), {p[2], p[1], p[0]});
    }
    return MakeBitmap(static_cast<UINT>(rgb.size()), 1, GUID_WICPixelFormat24bppBGR, rows);
}

TEST(CreateAlphaMask, DistanceRamp) {
    struct Case {
        const char* name;
        UINT key;  // 0x00RRGGBB
        INT distance;
        std::vector<std::array<BYTE, 3>> rgb;
        std::vector<BYTE> expected;
    };
    const Case cases[] = {
        // D2 = 100: d2 = 25 gives q = 0.25, v = 128; d2 = 100 is on the edge; 113 is past it.
        {"distance 9", 0, 9, {{0, 0, 0}, {3, 4, 0}, {6, 8, 0}, {7, 8, 0}}, {255, 127, 0, 0}},
        // D2 = 1: only the key itself survives.
        {"distance 0", 0x00102030, 0, {{0x10, 0x20, 0x30}, {0x10, 0x20, 0x31}, {0x30, 0x20, 0x10}}, {255, 0, 0}},
        // D2 = 0 admits nothing, not even the key colour (no 0 / 0).
        {"distance -1", 0x00102030, -1, {{0x10, 0x20, 0x30}, {0, 0, 0}}, {0, 0}},
        // (2^31)^2 computed exactly: the farthest colour is still almost opaque.
        {"distance INT_MAX", 0, INT_MAX, {{255, 255, 255}, {0, 0, 0}}, {255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MaskOf(RgbRow(c.rgb), Option(1, c.key, c.distance)), c.expected);
    }
}

TEST(CreateAlphaMask, RampReadsOtherFormatsAsBgrAndKeepsSizeAndResolution) {
    // Gray 3 is (3, 3, 3): d2 = 27 from black, 255 - floor(255 x sqrt(0.27) + 0.5) = 122.
    KvComPtr<IWICBitmap> gray = MakeBitmap(3, 2, GUID_WICPixelFormat8bppGray, {0, 3, 200, 3, 0, 9});
    ASSERT_EQ(gray->SetResolution(150.0, 300.0), S_OK);
    KvComPtr<IWICBitmap> mask;
    const KviAlphaMaskOption option = Option(2, 0, 9);
    ASSERT_EQ(CreateAlphaMask(gray, mask.put(), &option), S_OK);
    UINT w = 0, h = 0;
    double dx = 0, dy = 0;
    ASSERT_EQ(mask->GetSize(&w, &h), S_OK);
    ASSERT_EQ(mask->GetResolution(&dx, &dy), S_OK);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(dx, 150.0);
    EXPECT_EQ(dy, 300.0);
    EXPECT_EQ(ReadPixels(mask), (std::vector<BYTE>{255, 122, 0, 122, 255, 0}));
}

TEST(CreateAlphaMask, AlphaChannelMode) {
    const std::vector<BYTE> bgra = {1, 2, 3, 0, 4, 5, 6, 77, 7, 8, 9, 128, 10, 11, 12, 255};
    KvComPtr<IWICBitmap> withAlpha = MakeBitmap(2, 2, GUID_WICPixelFormat32bppBGRA, bgra);
    EXPECT_EQ(MaskOf(withAlpha, Option(0)), (std::vector<BYTE>{0, 77, 128, 255}));
    EXPECT_EQ(MaskOf(withAlpha, Option(0, 0, 0, 1)), (std::vector<BYTE>{255, 178, 127, 0}));

    // No alpha channel: fully opaque (and fully transparent when negative).
    KvComPtr<IWICBitmap> opaque = MakeBitmap(3, 1, GUID_WICPixelFormat24bppBGR, std::vector<BYTE>(9, 40));
    EXPECT_EQ(MaskOf(opaque, Option(0)), (std::vector<BYTE>{255, 255, 255}));
    EXPECT_EQ(MaskOf(opaque, Option(0, 0, 0, 1)), (std::vector<BYTE>{0, 0, 0}));
}

TEST(CreateAlphaMask, IndexedImageWithPaletteAlpha) {
    KvComPtr<IWICBitmap> indexed = MakeBitmap(4, 1, GUID_WICPixelFormat8bppIndexed, {0, 1, 2, 1});
    ASSERT_EQ(indexed->SetPalette(MakePalette({0x00FF0000u, 0x8000FF00u, 0xFF0000FFu})), S_OK);
    EXPECT_EQ(MaskOf(indexed, Option(0)), (std::vector<BYTE>{0, 0x80, 0xFF, 0x80}));
}

TEST(CreateAlphaMask, NullArguments) {
    KvComPtr<IWICBitmap> image = MakeBitmap(1, 1, GUID_WICPixelFormat24bppBGR);
    const KviAlphaMaskOption option = Option(0);
    IWICBitmap* mask = nullptr;
    EXPECT_EQ(CreateAlphaMask(nullptr, &mask, &option), E_INVALIDARG);
    EXPECT_EQ(CreateAlphaMask(image, nullptr, &option), E_INVALIDARG);
    EXPECT_EQ(CreateAlphaMask(image, &mask, nullptr), E_INVALIDARG);
    EXPECT_EQ(mask, nullptr);
}

std::vector<BYTE> AlphaImage(IWICBitmapSource* image, IWICBitmapSource* mask, const KviAlphaMaskOption& option) {
    KvComPtr<IWICBitmap> out;
    EXPECT_EQ(CreateAlphaImage(image, mask, out.put(), &option), S_OK);
    if (!out) {
        return {};
    }
    EXPECT_EQ(FormatOf(out), GUID_WICPixelFormat32bppPBGRA);
    return ReadPixels(out);
}

TEST(CreateAlphaImage, WithoutMaskTakesTheImagesAlpha) {
    // Alpha 128 premultiplies (200, 100, 50) to (100, 50, 25); alpha 0 keeps its colour
    // as the premultiplying conversion leaves it.
    KvComPtr<IWICBitmap> bgra =
        MakeBitmap(3, 1, GUID_WICPixelFormat32bppBGRA, {200, 100, 50, 128, 9, 8, 7, 255, 30, 20, 10, 0});
    EXPECT_EQ(AlphaImage(bgra, nullptr, Option(0)),
              (std::vector<BYTE>{100, 50, 25, 128, 9, 8, 7, 255, 30, 20, 10, 0}));

    KvComPtr<IWICBitmap> bgr = MakeBitmap(2, 1, GUID_WICPixelFormat24bppBGR, {1, 2, 3, 250, 251, 252});
    EXPECT_EQ(AlphaImage(bgr, nullptr, Option(0)), (std::vector<BYTE>{1, 2, 3, 255, 250, 251, 252, 255}));

    // The ramp mask made on the way: the key pixel opaque, the other transparent.
    EXPECT_EQ(AlphaImage(bgr, nullptr, Option(1, 0x00030201, 0)), (std::vector<BYTE>{1, 2, 3, 255, 0, 0, 0, 0}));
}

TEST(CreateAlphaImage, GivenMaskPremultipliesTheStraightColour) {
    KvComPtr<IWICBitmap> white = MakeBitmap(3, 1, GUID_WICPixelFormat24bppBGR, std::vector<BYTE>(9, 255));
    KvComPtr<IWICBitmap> mask = MakeBitmap(3, 1, GUID_WICPixelFormat8bppGray, {128, 0, 255});
    // (255 x 128 + 128) / 255 = 128.
    EXPECT_EQ(AlphaImage(white, mask, Option(0)),
              (std::vector<BYTE>{128, 128, 128, 128, 0, 0, 0, 0, 255, 255, 255, 255}));

    // Semi-transparent pixels are rescaled from their straight colour, not from the
    // rounded premultiplied bytes: (200, 100, 50) at alpha 128 made opaque comes back
    // exactly (200 premultiplied is 100, which would unmultiply to 199), and at 64 as
    // (c x 64 + 128) / 255.
    KvComPtr<IWICBitmap> bgra = MakeBitmap(2, 1, GUID_WICPixelFormat32bppBGRA, {200, 100, 50, 128, 200, 100, 50, 128});
    KvComPtr<IWICBitmap> mask2 = MakeBitmap(2, 1, GUID_WICPixelFormat8bppGray, {255, 64});
    EXPECT_EQ(AlphaImage(bgra, mask2, Option(0)), (std::vector<BYTE>{200, 100, 50, 255, 50, 25, 13, 64}));
}

TEST(CreateAlphaImage, Refusals) {
    KvComPtr<IWICBitmap> image = MakeBitmap(4, 2, GUID_WICPixelFormat24bppBGR);
    KvComPtr<IWICBitmap> narrow = MakeBitmap(3, 2, GUID_WICPixelFormat8bppGray);
    const KviAlphaMaskOption option = Option(0);
    IWICBitmap* out = nullptr;
    EXPECT_EQ(CreateAlphaImage(image, narrow, &out, &option), WINCODEC_ERR_UNEXPECTEDSIZE);
    EXPECT_EQ(CreateAlphaImage(nullptr, narrow, &out, &option), E_INVALIDARG);
    EXPECT_EQ(CreateAlphaImage(image, nullptr, nullptr, &option), E_INVALIDARG);
    EXPECT_EQ(CreateAlphaImage(image, nullptr, &out, nullptr), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
}

}  // namespace
