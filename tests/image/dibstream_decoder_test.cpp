// The DIB stream in front of the platform's BMP decoder: the engine's own packed
// DIBs and a standard bit-field DIB read back with their colours, and the bmpsuite
// files the stream repairs against their reference renderings.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "image/DIBStream.h"
#include "imageutil/KvWicImageUtil_DIBFunc.h"
#include "platform/win32/globalmem.h"
#include "platform/wic/wingdi.h"
#include "tests/image/image_test_support.h"

namespace {

using namespace imagetest;

// Every byte of every row set from its position.
void FillPattern(IWICBitmap* bitmap) {
    UINT w = 0, h = 0;
    ASSERT_EQ(bitmap->GetSize(&w, &h), S_OK);
    GUID format{};
    ASSERT_EQ(bitmap->GetPixelFormat(&format), S_OK);
    const UINT rowBytes = PackedStride(w, BitsOf(format));
    // Rows are laid out without padding and handed over whole. Row 1, byte 2 gets 62 + 17 + 5 =
    // 84; larger results wrap at 256.
    std::vector<BYTE> rows(size_t(rowBytes) * h);
    for (UINT y = 0; y < h; ++y) {
        for (UINT i = 0; i < rowBytes; ++i) {
            rows[size_t(y) * rowBytes + i] = BYTE(i * 31 + y * 17 + 5);
        }
    }
    rectstest::WritePixels(bitmap, rows);
}

// Returns the engine's packed DIB as plain bytes. The caller of CreateHDIBFromImage owns the
// handle, so it is freed here. On failure the result is empty, which the test checks before
// decoding.
std::vector<BYTE> DibBytes(IWICBitmapSource* source) {
    HGLOBAL dib = nullptr;
    EXPECT_EQ(KVWICIMAGE_UTILITY::DIB_CONVERT::CreateHDIBFromImage(source, &dib), S_OK);
    std::vector<BYTE> bytes;
    if (dib == nullptr) {
        return bytes;
    }
    const BYTE* p = static_cast<const BYTE*>(GlobalLock(dib));
    // The copy has to be made while the block is locked; the pointer means nothing after the
    // unlock.
    bytes.assign(p, p + GlobalSize(dib));
    GlobalUnlock(dib);
    GlobalFree(dib);
    return bytes;
}

// Sends the file through the DIB stream and decodes the first frame from what comes out. Any
// failure is recorded and gives an empty pointer, so callers must test the frame before using it.
KvComPtr<IWICBitmapFrameDecode> DecodeThroughDibStream(const MemoryFile& file) {
    KvComPtr<IStream> stream;
    EXPECT_EQ(DIBStream::TryToFixDIBStream(file.stream, stream.put()), S_OK);
    KvComPtr<IWICBitmapFrameDecode> frame;
    if (stream) {
        EXPECT_EQ(DecodeFrame(stream, frame.put()), S_OK);
    }
    return frame;
}

// Rows without the fourth byte of each 4-byte pixel.
std::vector<BYTE> ColourBytes(const std::vector<BYTE>& rows) {
    // Meant for packed 32-bit rows only: 8 bytes of two pixels become 6. With another pixel size
    // or padded rows the count of 4 would drift off the pixels.
    std::vector<BYTE> out;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i % 4 != 3) {
            out.push_back(rows[i]);
        }
    }
    return out;
}

TEST(DIBStreamDecoder, EngineDibsReadBackWithTheirColours) {
    // Raw asks for identical bytes and so needs the same format on both sides. ColourOnly ignores
    // the fourth byte, as BGRA comes back as BGR, where it has no meaning. AsBgr compares the
    // colours shown, needed where gray comes back as indexed.
    enum Compare { Raw, ColourOnly, AsBgr };
    struct Case {
        const char* name;
        GUID format;
        UINT paletteSize;
        GUID decoded;
        Compare compare;
    };
    const Case cases[] = {
        {"1bppIndexed", GUID_WICPixelFormat1bppIndexed, 2, GUID_WICPixelFormat1bppIndexed, AsBgr},
        {"4bppIndexed", GUID_WICPixelFormat4bppIndexed, 16, GUID_WICPixelFormat4bppIndexed, AsBgr},
        {"8bppIndexed", GUID_WICPixelFormat8bppIndexed, 256, GUID_WICPixelFormat8bppIndexed, AsBgr},
        {"8bppGray", GUID_WICPixelFormat8bppGray, 0, GUID_WICPixelFormat8bppIndexed, AsBgr},
        {"555", GUID_WICPixelFormat16bppBGR555, 0, GUID_WICPixelFormat16bppBGR555, Raw},
        {"565", GUID_WICPixelFormat16bppBGR565, 0, GUID_WICPixelFormat16bppBGR565, Raw},
        {"24bppBGR", GUID_WICPixelFormat24bppBGR, 0, GUID_WICPixelFormat24bppBGR, Raw},
        {"32bppBGR", GUID_WICPixelFormat32bppBGR, 0, GUID_WICPixelFormat32bppBGR, ColourOnly},
        {"32bppBGRA", GUID_WICPixelFormat32bppBGRA, 0, GUID_WICPixelFormat32bppBGR, ColourOnly},
        {"48bppRGB", GUID_WICPixelFormat48bppRGB, 0, GUID_WICPixelFormat48bppRGB, Raw},
        {"64bppRGBA", GUID_WICPixelFormat64bppRGBA, 0, GUID_WICPixelFormat64bppRGBA, Raw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 13 pixels leave padding in most depths: 24-bit rows need 39 bytes and take 40, 16-bit
        // rows need 26 and take 28.
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(13, 5, c.format);
        FillPattern(bitmap);
        if (c.paletteSize != 0) {
            std::vector<WICColor> colors(c.paletteSize);
            for (UINT i = 0; i < c.paletteSize; ++i) {
                // Entry 0 is 0x102030 and entry 1 is 0x4B3D37. No entry starts at black, so a
                // table lost or shifted by one changes the colours; the mask keeps the sum out of
                // the alpha.
                colors[i] = 0xFF000000u | ((i * 0x3B1D07u + 0x102030u) & 0xFFFFFF);
            }
            ASSERT_EQ(bitmap->SetPalette(MakeWicPalette(colors)), S_OK);
        }
        MemoryFile dib(DibBytes(bitmap));
        ASSERT_FALSE(dib.bytes.empty());
        KvComPtr<IWICBitmapFrameDecode> frame = DecodeThroughDibStream(dib);
        ASSERT_TRUE(frame);
        GUID format{};
        ASSERT_EQ(frame->GetPixelFormat(&format), S_OK);
        EXPECT_EQ(format, c.decoded);
        UINT w = 0, h = 0;
        ASSERT_EQ(frame->GetSize(&w, &h), S_OK);
        EXPECT_EQ(w, 13u);
        EXPECT_EQ(h, 5u);
        switch (c.compare) {
        case Raw:
            EXPECT_EQ(ReadPixels(frame), ReadPixels(bitmap));
            break;
        case ColourOnly:
            EXPECT_EQ(ColourBytes(ReadPixels(frame)), ColourBytes(ReadPixels(bitmap)));
            break;
        case AsBgr:
            EXPECT_EQ(ReadAsBgr(frame), ReadAsBgr(bitmap));
            break;
        }
    }
}

TEST(DIBStreamDecoder, StandardBitFieldDibWithoutCountedMasks) {
    // A 565 DIB as other writers make it: biClrUsed 0, the masks after the header.
    const UINT w = 3, h = 2, rowBytes = 8;
    // Zeroed, so biClrUsed stays 0 and nothing in the header announces the 12 bytes of masks; only
    // BI_BITFIELDS implies them.
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = w;
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = 16;
    header.biCompression = BI_BITFIELDS;
    header.biSizeImage = rowBytes * h;
    // 40 of header, 12 of masks and two rows of 8 make 68 bytes, with the pixels at 52.
    std::vector<BYTE> bytes(40 + 12 + rowBytes * h);
    std::memcpy(bytes.data(), &header, 40);
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    std::memcpy(bytes.data() + 40, masks, 12);
    // Bottom-up rows: the last stored row is the image's first.
    const WORD image[2][3] = {{0xF800, 0x07E0, 0x001F}, {0xFFFF, 0x0000, 0x1234}};
    for (UINT y = 0; y < h; ++y) {
        // Row 0 goes to offset 60 and row 1 to 52. Each copies 6 bytes; the other 2 stay zero as
        // padding.
        std::memcpy(bytes.data() + 52 + (h - 1 - y) * rowBytes, image[y], 6);
    }
    MemoryFile dib(bytes);
    KvComPtr<IWICBitmapFrameDecode> frame = DecodeThroughDibStream(dib);
    ASSERT_TRUE(frame);
    GUID format{};
    ASSERT_EQ(frame->GetPixelFormat(&format), S_OK);
    EXPECT_EQ(format, GUID_WICPixelFormat16bppBGR565);
    // The array holds both rows top-down and without padding, 2 * 6 bytes, the layout ReadPixels
    // is compared in. Pixels read from the masks' place would not match.
    std::vector<BYTE> expected(12);
    std::memcpy(expected.data(), image, 12);
    EXPECT_EQ(ReadPixels(frame), expected);
}

TEST(DIBStreamDecoder, RepairedBmpsuiteFilesMatchTheirReferences) {
    const std::string root = CorpusPath("bmpsuite");
    if (!std::filesystem::exists(root)) {
        // A missing corpus only skips the test, while a missing converter below fails it.
        GTEST_SKIP() << "corpus not present: " << root;
    }
    if (!HaveConvert()) {
        FAIL() << "convert-im6.q16 is missing: install the imagemagick package";
    }
    struct Case {
        const char* file;
        const char* reference;
    };
    // Several files show the same picture in different encodings, hence the shared pal8.png.
    for (const Case& c : {Case{"g/pal8-0.bmp", "pal8.png"}, Case{"g/pal8rle.bmp", "pal8.png"},
                          Case{"g/pal4rle.bmp", "pal4.png"}, Case{"q/pal8os2v2-40sz.bmp", "pal8.png"}}) {
        SCOPED_TRACE(c.file);
        MemoryFile file(ReadFileBytes(root + "/" + c.file));
        KvComPtr<IWICBitmapFrameDecode> frame = DecodeThroughDibStream(file);
        ASSERT_TRUE(frame);
        bool ok = false;
        // The reference comes as RGB, so red and blue change places to match the order of
        // ReadAsBgr. The ok flag is tested before the comparison, so a failed conversion is not
        // reported as wrong pixels.
        const std::vector<BYTE> reference =
            SwapRedBlue(ConvertToRgb(root + "/html-reference/" + c.reference, &ok));
        ASSERT_TRUE(ok);
        EXPECT_EQ(ReadAsBgr(frame), reference);
    }
}

}  // namespace
