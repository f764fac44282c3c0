// Choosing the decoder by the bytes at the stream's position.
#include <cstring>

#include "tests/platform/wic/codecs/codec_test_util.h"

namespace {

using codectest::Bytes;

// A 2 x 1 24-bit BMP file: pixels (1 2 3) (4 5 6).
Bytes SmallBmp() {
    const BYTE head[] = {'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24};
    // The zero fill supplies the header fields that `head` leaves out, and also the row padding: 6
    // pixel bytes at offset 54 are padded to 8, which makes 62.
    Bytes b(62, 0);
    memcpy(b.data(), head, sizeof head);
    const BYTE pixels[] = {1, 2, 3, 4, 5, 6};
    memcpy(b.data() + 54, pixels, sizeof pixels);
    return b;
}

// A one-entry icon over a 1 x 1 32-bit DIB.
Bytes SmallIco() {
    Bytes b = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 32, 0, 48, 0, 0, 0, 22, 0, 0, 0};
    Bytes dib(40, 0);
    dib[0] = 40;
    dib[4] = 1;
    // An icon's DIB states twice the image height, because the mask rows follow the colour rows;
    // one pixel row therefore gives 2.
    dib[8] = 2;
    dib[12] = 1;
    dib[14] = 32;
    codectest::Append(b, dib);
    // Four bytes of colour, then one mask row padded to four bytes. With the 40-byte header that
    // makes 48 bytes, after the 22 bytes of directory.
    codectest::Append(b, Bytes{9, 8, 7, 255, 0, 0, 0, 0});
    return b;
}

Bytes SmallPng() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_GRAY;
    const BYTE pixels[2] = {0, 255};
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size it needs; the second call then writes into a
    // buffer of that size.
    EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr), 0);
    Bytes out(size);
    EXPECT_NE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr), 0);
    // The second call stores the number of bytes really written in `size`, so the vector is
    // trimmed to it.
    out.resize(size);
    return out;
}

// A 1 x 1 GIF of version 87a or 89a.
Bytes Gif(char version) {
    return {'G', 'I', 'F', '8', BYTE(version), 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
            0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
}

UINT64 Position(IStream* s) {
    // A move of zero from the current position reports the position without changing it.
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    EXPECT_EQ(s->Seek(zero, STREAM_SEEK_CUR, &at), S_OK);
    return at.QuadPart;
}

// Gives the creation result and the container format of the decoder chosen, or GUID_NULL when
// there is none. Each call gets a new stream at position 0, so cases can't affect one another.
HRESULT Dispatch(const Bytes& bytes, GUID* container) {
    KvComPtr<IWICBitmapDecoder> dec;
    const HRESULT hr = KvWicCreateDecoderFromStream(codectest::Stream(bytes), WICDecodeMetadataCacheOnDemand,
                                                    dec.put());
    *container = GUID_NULL;
    if (SUCCEEDED(hr)) {
        EXPECT_EQ(dec->GetContainerFormat(container), S_OK);
    } else {
        // A failed creation must not hand out a decoder.
        EXPECT_EQ(dec.get(), nullptr);
    }
    return hr;
}

TEST(DecoderDispatch, SignaturesChooseTheDecoder) {
    // A row pairs the input bytes with the result and container expected. BADHEADER means that a
    // decoder was chosen and then refused the data; COMPONENTNOTFOUND means that no decoder took
    // the signature.
    struct Case {
        const char* what;
        Bytes bytes;
        HRESULT hr;
        GUID container;
    } cases[] = {
        {"BMP", SmallBmp(), S_OK, GUID_ContainerFormatBmp},
        {"ICO", SmallIco(), S_OK, GUID_ContainerFormatIco},
        {"PNG", SmallPng(), S_OK, GUID_ContainerFormatPng},
        {"GIF89a", Gif('9'), S_OK, GUID_ContainerFormatGif},
        {"GIF87a", Gif('7'), S_OK, GUID_ContainerFormatGif},
        // The signature alone decides: the chosen decoder's own error follows.
        {"\"BM\" and nothing else", {'B', 'M'}, WINCODEC_ERR_BADHEADER, GUID_NULL},
        {"icon directory cut short", {0, 0, 1, 0, 1, 0}, WINCODEC_ERR_BADHEADER, GUID_NULL},
        // Not ours to decode, or no signature at all.
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}, WINCODEC_ERR_COMPONENTNOTFOUND, GUID_NULL},
        {"TIFF II", {'I', 'I', 42, 0, 8, 0, 0, 0}, WINCODEC_ERR_COMPONENTNOTFOUND, GUID_NULL},
        {"TIFF MM", {'M', 'M', 0, 42, 0, 0, 0, 8}, WINCODEC_ERR_COMPONENTNOTFOUND, GUID_NULL},
        {"icon of no entries", {0, 0, 1, 0, 0, 0, 0, 0}, WINCODEC_ERR_COMPONENTNOTFOUND, GUID_NULL},
        {"cursor", {0, 0, 2, 0, 1, 0, 0, 0}, WINCODEC_ERR_COMPONENTNOTFOUND, GUID_NULL},
        {"PNG signature cut", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, WINCODEC_ERR_COMPONENTNOTFOUND, GUID_NULL},
        {"GIF signature cut", {'G', 'I', 'F', '8', '9'}, WINCODEC_ERR_COMPONENTNOTFOUND, GUID_NULL},
        {"one byte", {'B'}, WINCODEC_ERR_COMPONENTNOTFOUND, GUID_NULL},
        {"empty", {}, WINCODEC_ERR_COMPONENTNOTFOUND, GUID_NULL},
        {"100 zero bytes", Bytes(100, 0), WINCODEC_ERR_COMPONENTNOTFOUND, GUID_NULL},
    };
    for (const Case& c : cases) {
        GUID container{};
        // The row's text is printed on failure, since all rows share these two checks.
        EXPECT_EQ(Dispatch(c.bytes, &container), c.hr) << c.what;
        EXPECT_EQ(container, c.container) << c.what;
    }
}

TEST(DecoderDispatch, JpegXrFromTheCorpus) {
    // Needs a real file, unlike the table above, and so is a test of its own that can be skipped
    // alone.
    KV_REQUIRE_CORPUS("jpegxr-jxrlib-fixtures/blue.jxr");
    GUID container{};
    EXPECT_EQ(Dispatch(codectest::ReadFile(codectest::Corpus("jpegxr-jxrlib-fixtures/blue.jxr")), &container), S_OK);
    EXPECT_EQ(container, GUID_ContainerFormatWmp);
}

TEST(DecoderDispatch, ReadsAtTheStreamPositionAndPutsItBack) {
    // Five bytes of something else before the file: the decoder starts at the position
    // and the file's own offsets count from there.
    Bytes bytes = {1, 2, 3, 4, 5};
    const Bytes bmp = SmallBmp();
    codectest::Append(bytes, bmp);
    KvComPtr<IStream> s = codectest::Stream(bytes);
    LARGE_INTEGER five{};
    five.QuadPart = 5;
    // The BMP begins at stream byte 5, so its pixel offset of 54 means stream byte 59. A decoder
    // counting from the stream's start would read the wrong bytes.
    ASSERT_EQ(s->Seek(five, STREAM_SEEK_SET, nullptr), S_OK);
    KvComPtr<IWICBitmapDecoder> dec;
    ASSERT_EQ(KvWicCreateDecoderFromStream(s, WICDecodeMetadataCacheOnDemand, dec.put()), S_OK);
    auto px = codectest::DecodeFrame(dec, 0);
    ASSERT_EQ(px.hr, S_OK);
    // DecodeFrame uses a tight stride, (24 * 2 + 7) / 8 = 6, so the two padding bytes of the
    // file's row don't appear.
    EXPECT_EQ(px.data, (Bytes{1, 2, 3, 4, 5, 6}));

    // Nothing recognised: the position is where it was.
    LARGE_INTEGER two{};
    // At position 2 the stream goes on with 3, 4, 5 and only then "BM", so no signature matches
    // there.
    two.QuadPart = 2;
    ASSERT_EQ(s->Seek(two, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(KvWicCreateDecoderFromStream(s, WICDecodeMetadataCacheOnDemand, dec.put()),
              WINCODEC_ERR_COMPONENTNOTFOUND);
    EXPECT_EQ(Position(s), 2u);

    // Querying a decoder's capability keeps the position too.
    DWORD cap = 0;
    ASSERT_EQ(s->Seek(five, STREAM_SEEK_SET, nullptr), S_OK);
    KvComPtr<IWICBitmapDecoder> bmpDec;
    // This decoder has a stream of its own; `s` is only the stream being asked about.
    ASSERT_EQ(KvWicCreateBmpDecoder(codectest::Stream(bmp), WICDecodeMetadataCacheOnDemand, bmpDec.put()), S_OK);
    ASSERT_EQ(bmpDec->QueryCapability(s, &cap), S_OK);
    EXPECT_EQ(cap, DWORD(WICBitmapDecoderCapabilityCanDecodeSomeImages));
    EXPECT_EQ(Position(s), 5u);
    ASSERT_EQ(s->Seek(two, STREAM_SEEK_SET, nullptr), S_OK);
    // Data the decoder can't read is an answer, not an error: S_OK with no capability bits, and
    // the position again unchanged.
    ASSERT_EQ(bmpDec->QueryCapability(s, &cap), S_OK);
    EXPECT_EQ(cap, 0u);
    EXPECT_EQ(Position(s), 2u);

    // A null stream and a null out pointer are both refused as bad arguments.
    EXPECT_EQ(KvWicCreateDecoderFromStream(nullptr, WICDecodeMetadataCacheOnDemand, dec.put()), E_INVALIDARG);
    EXPECT_EQ(KvWicCreateDecoderFromStream(s, WICDecodeMetadataCacheOnDemand, nullptr), E_INVALIDARG);
}

}  // namespace
