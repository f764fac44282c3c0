// Inversion: bit by bit with the padding bits kept, through the palette for indexed
// images, after a conversion for other formats.
#include <gtest/gtest.h>

#include "bitmap/KVWicBitmapBase.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "imageutil/KvWicImageUtil_InvertPixelValue.h"
#include "tests/imageutil/imageop_test_support.h"

using namespace KVWICIMAGE_UTILITY;
using namespace optest;

namespace {

// Checks pixel inversion in its two forms: in place on one bitmap, and from a source into a new
// bitmap. A table of small packed images, each with its expected bytes, drives both forms; further
// tests cover palettes, formats that need conversion, refused arguments and a bitmap large enough
// to be tiled. Several tests invert twice and expect the starting values again, since inversion
// undoes itself. In-place checks look at each stored byte, while the copying checks mask out
// padding bits first.
struct PackedCase {
    const char* name;
    GUID format;
    UINT width;
    std::vector<BYTE> rows;      // two rows, padding bits set on purpose
    std::vector<BYTE> inverted;  // padding bits unchanged
};

// Each expected byte is the input XORed with the mask of its pixel bits. In the BlackWhite case
// the second byte 0x95 XOR 0xC0 gives 0x55: the top two bits flip and the low six stay. The tests
// take the row size as half of the byte count, so a new case needs exactly two rows.
std::vector<PackedCase> PackedCases() {
    return {
        // 10 pixels: one whole byte, then two pixel bits (mask 0xC0) and six padding bits.
        {"BlackWhite", GUID_WICPixelFormatBlackWhite, 10, {0xA5, 0x95, 0x00, 0x7F}, {0x5A, 0x55, 0xFF, 0xBF}},
        // 3 pixels: one whole byte, then one pixel (mask 0xF0) and four padding bits.
        {"4bppGray", GUID_WICPixelFormat4bppGray, 3, {0x12, 0x3F, 0xF0, 0x0A}, {0xED, 0xCF, 0x0F, 0xFA}},
        // 5 pixels: one whole byte, then one pixel (mask 0xC0).
        {"2bppGray", GUID_WICPixelFormat2bppGray, 5, {0x1B, 0x3F, 0xE4, 0x80}, {0xE4, 0xFF, 0x1B, 0x40}},
        {"8bppGray", GUID_WICPixelFormat8bppGray, 2, {0x00, 0x7F, 0xFF, 0x80}, {0xFF, 0x80, 0x00, 0x7F}},
    };
}

// Clears the padding bits in the last byte of each row, so that a comparison sees pixel bits only.
// With 2-byte rows it touches bytes 1, 3 and so on. The rows are taken by value, which leaves the
// caller's vector unchanged.
std::vector<BYTE> Masked(std::vector<BYTE> rows, UINT rowBytes, BYTE lastMask) {
    for (size_t i = rowBytes - 1; i < rows.size(); i += rowBytes) {
        rows[i] &= lastMask;
    }
    return rows;
}

}  // namespace

// Only the pixel bits change: the padding bits of a row's last byte and the bytes
// after the row (up to the stride) keep their values.
TEST(Invert, PackedRowsKeepTheirPaddingBitsInPlace) {
    for (const PackedCase& c : PackedCases()) {
        SCOPED_TRACE(c.name);
        const UINT rowBytes = static_cast<UINT>(c.rows.size() / 2);
        // The 3 matches the three marker bytes that withGaps appends to each row; change both
        // together.
        const UINT stride = rowBytes + 3;
        // Lays out two packed rows as the bitmap stores them: A5 95 00 7F becomes A5 95 EE 11 5A
        // 00 7F EE 11 5A. Input and expectation go through the same helper, so an altered marker
        // byte shows up as a difference.
        auto withGaps = [&](const std::vector<BYTE>& rows) {
            std::vector<BYTE> bytes;
            for (UINT y = 0; y < 2; ++y) {
                bytes.insert(bytes.end(), rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
                bytes.insert(bytes.end(), {0xEE, 0x11, 0x5A});
            }
            return bytes;
        };
        // The plain pointer gives access to the bytes field; it stays valid as long as the smart
        // pointer below holds the object.
        auto* raw = new RawBitmap(c.width, 2, c.format, stride, withGaps(c.rows));
        KvComPtr<IWICBitmap> bitmap(raw);
        ASSERT_EQ(IMAGE_MISC::InvertPixelValues(bitmap.get()), S_OK);
        EXPECT_EQ(raw->bytes, withGaps(c.inverted));
        ASSERT_EQ(IMAGE_MISC::InvertPixelValues(bitmap.get()), S_OK);
        EXPECT_EQ(raw->bytes, withGaps(c.rows));
    }
}

TEST(Invert, CopyingFormInvertsEveryBitInvertibleFormat) {
    std::vector<PackedCase> cases = PackedCases();
    // Formats with whole-byte channels turn each byte v into 255 - v, such as 250 into 5, so the
    // channel order makes no difference.
    cases.push_back({"24bppBGR", GUID_WICPixelFormat24bppBGR, 1, {1, 2, 3, 250, 128, 0}, {254, 253, 252, 5, 127, 255}});
    cases.push_back({"24bppRGB", GUID_WICPixelFormat24bppRGB, 1, {9, 0, 255, 17, 34, 51}, {246, 255, 0, 238, 221, 204}});
    // The unused fourth byte flips too.
    cases.push_back({"32bppBGR", GUID_WICPixelFormat32bppBGR, 1, {1, 2, 3, 4, 255, 0, 16, 0}, {254, 253, 252, 251, 0, 255, 239, 255}});
    for (const PackedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const UINT rowBytes = static_cast<UINT>(c.rows.size() / 2);
        const UINT bits = BitsOf(c.format);
        const UINT rest = (c.width * bits) % 8;
        // Ten 1-bit pixels leave rest = 2, and 0xFF << 6 cut to a byte is 0xC0. A rest of 0 needs
        // its own branch: a shift by 8 would give mask 0 and hide the last byte of each row from
        // the comparison.
        const BYTE mask = rest == 0 ? 0xFF : static_cast<BYTE>(0xFF << (8 - rest));
        KvComPtr<IWICBitmap> source = MakeBitmap(c.width, 2, c.format, c.rows);
        KvComPtr<IWICBitmap> inverted;
        ASSERT_EQ(IMAGE_MISC::InvertPixelValues(source, inverted.put()), S_OK);
        EXPECT_EQ(FormatOf(inverted), c.format);
        EXPECT_EQ(Masked(ReadPixels(inverted), rowBytes, mask), Masked(c.inverted, rowBytes, mask));
        EXPECT_EQ(Masked(ReadPixels(source), rowBytes, mask), Masked(c.rows, rowBytes, mask));  // only read

        KvComPtr<IWICBitmap> twice;
        ASSERT_EQ(IMAGE_MISC::InvertPixelValues(inverted, twice.put()), S_OK);
        EXPECT_EQ(Masked(ReadPixels(twice), rowBytes, mask), Masked(c.rows, rowBytes, mask));
    }
}

TEST(Invert, IndexedImagesInvertTheirPaletteAndKeepAlpha) {
    const std::vector<WICColor> palette = {0xFF000000u, 0x80123456u, 0x00FFFFFFu, 0xFFC08040u};
    // Each colour is XORed with 0x00FFFFFF: 0x80123456 becomes 0x80EDCBA9. The fully transparent
    // entry shows that alpha 0 is kept as well.
    const std::vector<WICColor> expected = {0xFFFFFFFFu, 0x80EDCBA9u, 0x00000000u, 0xFF3F7FBFu};
    const std::vector<BYTE> indices = {0, 1, 2, 3, 3, 2, 1, 0};
    KvComPtr<IWICBitmap> source = MakeBitmap(4, 2, GUID_WICPixelFormat8bppIndexed, indices);
    ASSERT_EQ(source->SetPalette(MakePalette(palette)), S_OK);

    KvComPtr<IWICBitmap> copy;
    ASSERT_EQ(IMAGE_MISC::InvertPixelValues(source, copy.put()), S_OK);
    EXPECT_EQ(FormatOf(copy), GUID_WICPixelFormat8bppIndexed);
    EXPECT_EQ(PaletteColors(copy), expected);
    // The indices must stay as they were, because the changed palette alone already inverts what
    // they show.
    EXPECT_EQ(ReadPixels(copy), indices);
    // The copy must not share its palette with the source. The in-place part below also relies on
    // the source still having its first colours.
    EXPECT_EQ(PaletteColors(source), palette);

    ASSERT_EQ(IMAGE_MISC::InvertPixelValues(source.get()), S_OK);
    EXPECT_EQ(PaletteColors(source), expected);
    EXPECT_EQ(ReadPixels(source), indices);
    ASSERT_EQ(IMAGE_MISC::InvertPixelValues(source.get()), S_OK);
    EXPECT_EQ(PaletteColors(source), palette);
}

TEST(Invert, OtherFormatsBecomeInverted24bppBGR) {
    // Opaque 32bppBGRA: the alpha is dropped.
    KvComPtr<IWICBitmap> bgra = MakeBitmap(2, 1, GUID_WICPixelFormat32bppBGRA, {10, 20, 30, 255, 200, 100, 0, 255});
    KvComPtr<IWICBitmap> out;
    ASSERT_EQ(IMAGE_MISC::InvertPixelValues(bgra, out.put()), S_OK);
    EXPECT_EQ(FormatOf(out), GUID_WICPixelFormat24bppBGR);
    EXPECT_EQ(ReadPixels(out), (std::vector<BYTE>{245, 235, 225, 55, 155, 255}));

    // 16bppGray levels k x 257 are gray k in eight bits.
    const uint16_t levels[2] = {0, 40 * 257};
    std::vector<BYTE> gray16(4);
    std::memcpy(gray16.data(), levels, 4);
    KvComPtr<IWICBitmap> gray = MakeBitmap(2, 1, GUID_WICPixelFormat16bppGray, gray16);
    KvComPtr<IWICBitmap> grayOut;
    ASSERT_EQ(IMAGE_MISC::InvertPixelValues(gray, grayOut.put()), S_OK);
    EXPECT_EQ(FormatOf(grayOut), GUID_WICPixelFormat24bppBGR);
    EXPECT_EQ(ReadPixels(grayOut), (std::vector<BYTE>{255, 255, 255, 215, 215, 215}));

    // In place nothing is converted.
    const std::vector<BYTE> before = {1, 2, 3, 4, 5, 6, 7, 8};
    KvComPtr<IWICBitmap> inPlace = MakeBitmap(2, 1, GUID_WICPixelFormat32bppBGRA, before);
    // The in-place form cannot change the format of the caller's bitmap, so it refuses this one,
    // and must do so before writing a pixel.
    EXPECT_EQ(IMAGE_MISC::InvertPixelValues(inPlace.get()), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(ReadPixels(inPlace), before);
}

TEST(Invert, ArgumentsAndEmptyPalette) {
    IWICBitmap* out = nullptr;
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(2, 2, GUID_WICPixelFormat8bppGray);
    EXPECT_EQ(IMAGE_MISC::InvertPixelValues(nullptr, &out), E_INVALIDARG);
    // The cast gives the null a pointer type and so settles which overload is called.
    EXPECT_EQ(IMAGE_MISC::InvertPixelValues(bitmap, static_cast<IWICBitmap**>(nullptr)), E_INVALIDARG);
    EXPECT_EQ(IMAGE_MISC::InvertPixelValues(static_cast<IWICBitmap*>(nullptr)), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);

    KvComPtr<IWICImagingFactory> factory;
    ASSERT_EQ(GetImagingFactory(factory.put()), S_OK);
    KvComPtr<IWICPalette> empty;
    ASSERT_EQ(factory->CreatePalette(empty.put()), S_OK);
    KvComPtr<IWICPalette> inverted;
    EXPECT_EQ(IMAGE_MISC::InvertPalette_Internal(empty, nullptr), E_INVALIDARG);
    EXPECT_EQ(IMAGE_MISC::InvertPalette_Internal(nullptr, inverted.put()), E_INVALIDARG);
    // A palette without colours is valid input: the result is a new palette that is empty too, not
    // an error.
    ASSERT_EQ(IMAGE_MISC::InvertPalette_Internal(empty, inverted.put()), S_OK);
    ASSERT_NE(inverted, nullptr);
    // Starts at 1 so that the expected 0 can only come from the call.
    UINT count = 1;
    EXPECT_EQ(inverted->GetColorCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

// A bitmap in block storage is inverted one tile row at a time; rows on both sides
// of every strip boundary change.
TEST(Invert, TiledBitmapInPlace) {
    const UINT side = 32768;
    KvComPtr<IWICBitmap> bitmap;
    // No pixels are written before the inversion; the 0xFF rows expected below rely on a new image
    // starting as zeros.
    ASSERT_EQ(IMAGE_CREATE::CreateImage(side, side, 1u, bitmap.put(), 96.0, 96.0), S_OK);
    // Without this check the test could pass on a bitmap in ordinary storage and say nothing about
    // tile rows.
    ASSERT_TRUE(static_cast<KVWicBitmapBase*>(bitmap.get())->IsTiled());
    ASSERT_EQ(IMAGE_MISC::InvertPixelValues(bitmap.get()), S_OK);
    const UINT bytes = side / 8;
    std::vector<BYTE> row(bytes);
    // Besides the first and last row, 1023 and 1024 are neighbours on either side of a multiple of
    // 1024, so a strip skipped or inverted twice there would show.
    for (UINT y : {0u, 1023u, 1024u, 2047u, 16384u, side - 1}) {
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(side), 1};
        ASSERT_EQ(bitmap->CopyPixels(&rect, bytes, bytes, row.data()), S_OK);
        EXPECT_EQ(row, std::vector<BYTE>(bytes, 0xFF)) << "row " << y;
    }
}
