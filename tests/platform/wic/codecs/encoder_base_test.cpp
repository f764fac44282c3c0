// The shared encoder and frame: states, options, band reading, conversion and short
// writes, seen through the PNG encoder (the checks on the file use libpng).
#include "tests/platform/wic/codecs/encode_test_util.h"
#include "tests/platform/wic/codecs/png_test_util.h"

namespace {

using namespace codectest;

KvComPtr<IWICBitmap> Gray8(UINT w, UINT h) {
    std::vector<BYTE> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) {
        // The row number i / w is added to the ramp so that neighbouring rows differ: with w = 5,
        // row 0 is 0, 7, 14, 21, 28 and row 1 starts at 5 * 7 + 1 = 36. Values wrap at 256, and
        // the stride equals w because the rows are packed.
        px[i] = BYTE(i * 7 + i / w);
    }
    return BitmapFromBytes(w, h, GUID_WICPixelFormat8bppGray, px, w);
}

// One encoder and one frame are walked through their whole life, so the order of the statements is
// the test: a refused call must leave the state as it was, or the later S_OK checks fail.
TEST(WicEncoderBase, StatesAndUnsupportedCalls) {
    KvComPtr<IWICBitmapEncoder> enc;
    ASSERT_EQ(KvWicCreateEncoder(GUID_ContainerFormatPng, enc.put()), S_OK);
    GUID container{};
    ASSERT_EQ(enc->GetContainerFormat(&container), S_OK);
    EXPECT_EQ(container, GUID_ContainerFormatPng);

    KvComPtr<IWICBitmapFrameEncode> frame;
    KvComPtr<IPropertyBag2> bag;
    EXPECT_EQ(enc->CreateNewFrame(frame.put(), bag.put()), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(enc->Commit(), WINCODEC_ERR_NOTINITIALIZED);
    auto stream = NewStream();
    ASSERT_EQ(enc->Initialize(stream, WICBitmapEncoderNoCache), S_OK);
    EXPECT_EQ(enc->Initialize(stream, WICBitmapEncoderNoCache), WINCODEC_ERR_WRONGSTATE);
    EXPECT_EQ(enc->SetPalette(nullptr), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(enc->SetThumbnail(nullptr), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(enc->SetPreview(nullptr), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    // With a stream but no frame the error changes from NOTINITIALIZED to FRAMEMISSING.
    EXPECT_EQ(enc->Commit(), WINCODEC_ERR_FRAMEMISSING);

    ASSERT_EQ(enc->CreateNewFrame(frame.put(), bag.put()), S_OK);
    KvComPtr<IWICBitmapFrameEncode> second;
    EXPECT_EQ(enc->CreateNewFrame(second.put(), nullptr), WINCODEC_ERR_WRONGSTATE);

    // Before Initialize the frame takes nothing.
    auto src = Gray8(5, 3);
    EXPECT_EQ(frame->SetSize(5, 3), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(frame->WriteSource(src, nullptr), WINCODEC_ERR_NOTINITIALIZED);
    ASSERT_EQ(frame->Initialize(bag), S_OK);
    EXPECT_EQ(frame->Initialize(bag), WINCODEC_ERR_WRONGSTATE);
    BYTE row[8] = {};
    EXPECT_EQ(frame->WritePixels(1, 8, 8, row), E_NOTIMPL);
    EXPECT_EQ(frame->SetThumbnail(src), E_NOTIMPL);
    EXPECT_EQ(frame->SetSize(0, 3), E_INVALIDARG);
    EXPECT_EQ(frame->SetResolution(0, 96), E_INVALIDARG);
    ASSERT_EQ(frame->SetSize(5, 3), S_OK);
    EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE);  // no rows yet

    // Two rows, then the settings are final; the last row completes the frame.
    WICRect top{0, 0, 5, 2}, last{0, 2, 5, 1}, wide{0, 0, 4, 1};
    // The frame is 5 wide and this rectangle 4, so it is refused. It must not use up a row: the
    // next call still delivers rows 0 and 1.
    EXPECT_EQ(frame->WriteSource(src, &wide), WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS);
    ASSERT_EQ(frame->WriteSource(src, &top), S_OK);
    EXPECT_EQ(frame->SetSize(5, 4), WINCODEC_ERR_WRONGSTATE);
    GUID f = GUID_WICPixelFormat24bppBGR;
    EXPECT_EQ(frame->SetPixelFormat(&f), WINCODEC_ERR_WRONGSTATE);
    EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE);
    // Two rows are stored and two more would make 4 of 3. After the refusal the frame still waits
    // for row 2, which the next call supplies.
    EXPECT_EQ(frame->WriteSource(src, &top), WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS);  // past the end
    ASSERT_EQ(frame->WriteSource(src, &last), S_OK);
    ASSERT_EQ(frame->Commit(), S_OK);
    EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE);
    ASSERT_EQ(enc->Commit(), S_OK);
    EXPECT_EQ(enc->Commit(), WINCODEC_ERR_WRONGSTATE);

    PngRaw png = ReadPngRaw(stream->Data());
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 5u);
    EXPECT_EQ(png.height, 3u);
    EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_GRAY);
    std::vector<BYTE> want(15);
    ASSERT_EQ(src->CopyPixels(nullptr, 5, 15, want.data()), S_OK);
    EXPECT_EQ(png.rows, want);
}

TEST(WicEncoderBase, BagHoldsTheOptionsWithDefaults) {
    KvComPtr<IWICBitmapEncoder> enc;
    ASSERT_EQ(KvWicCreateEncoder(GUID_ContainerFormatPng, enc.put()), S_OK);
    ASSERT_EQ(enc->Initialize(NewStream(), WICBitmapEncoderNoCache), S_OK);
    KvComPtr<IWICBitmapFrameEncode> frame;
    KvComPtr<IPropertyBag2> bag;
    ASSERT_EQ(enc->CreateNewFrame(frame.put(), bag.put()), S_OK);
    ULONG count = 0;
    ASSERT_EQ(bag->CountProperties(&count), S_OK);
    ASSERT_EQ(count, 2u);
    // Writable arrays are used because pstrName is a pointer to non-const characters. The order of
    // the names in props decides which value lands where: 0 is the interlace option, 1 the filter.
    char interlace[] = "InterlaceOption", filter[] = "FilterOption";
    PROPBAG2 props[2] = {};
    props[0].pstrName = interlace;
    props[1].pstrName = filter;
    VARIANT values[2];
    HRESULT errors[2] = {};
    ASSERT_EQ(bag->Read(2, props, nullptr, values, errors), S_OK);
    EXPECT_EQ(values[0].vt, VT_BOOL);
    EXPECT_EQ(values[0].boolVal, VARIANT_FALSE);
    EXPECT_EQ(values[1].vt, VT_UI1);
    EXPECT_EQ(values[1].bVal, WICPngFilterUnspecified);
}

TEST(WicEncoderBase, ReadsTopToBottomInBandsEachRowOnce) {
    // 1200 x 700 24-bit rows are 3600 bytes: about 291 rows to a 1 MiB band.
    const UINT w = 1200, h = 700;
    std::vector<BYTE> px(size_t(w) * 3 * h);
    for (size_t i = 0; i < px.size(); ++i) {
        // 251 does not divide the 3600-byte row, so the pattern moves on by 3600 - 14 * 251 = 86
        // from one row to the next and a misplaced row shows up.
        px[i] = BYTE(i % 251);
    }
    auto bmp = BitmapFromBytes(w, h, GUID_WICPixelFormat24bppBGR, px, w * 3);
    KvComPtr<RecordingSource> rec(new RecordingSource(bmp));
    std::vector<BYTE> file = Encode(GUID_ContainerFormatPng, rec);
    ASSERT_GE(rec->rects.size(), 2u);
    // next is the row where the following band has to start. A gap, an overlap or a repeated band
    // breaks the Y check, and ending at 700 proves that nothing is left out at the bottom.
    INT next = 0;
    for (const WICRect& r : rec->rects) {
        EXPECT_EQ(r.X, 0);
        EXPECT_EQ(r.Width, INT(w));
        EXPECT_EQ(r.Y, next);
        next = r.Y + r.Height;
    }
    EXPECT_EQ(next, INT(h));
    PngRaw png = ReadPngRaw(file);
    ASSERT_TRUE(png.ok);
    for (size_t i = 0; i < px.size(); i += 3) {
        ASSERT_EQ(png.rows[i], px[i + 2]);  // stored red first
        ASSERT_EQ(png.rows[i + 2], px[i]);
    }
}

TEST(WicEncoderBase, ConvertsTheSourceToTheFrameFormat) {
    auto src = Gray8(9, 4);
    EncodeSettings s;
    s.format = &GUID_WICPixelFormat24bppBGR;
    GUID written{};
    std::vector<BYTE> file = Encode(GUID_ContainerFormatPng, src, s, nullptr, &written);
    EXPECT_EQ(written, GUID_WICPixelFormat24bppBGR);
    PngRaw png = ReadPngRaw(file);
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.colorType, PNG_COLOR_TYPE_RGB);
    std::vector<BYTE> gray(36);
    ASSERT_EQ(src->CopyPixels(nullptr, 9, 36, gray.data()), S_OK);
    for (size_t i = 0; i < gray.size(); ++i) {
        ASSERT_EQ(png.rows[3 * i], gray[i]);
        ASSERT_EQ(png.rows[3 * i + 1], gray[i]);
        ASSERT_EQ(png.rows[3 * i + 2], gray[i]);
    }
}

TEST(WicEncoderBase, IndexedFrameWithoutPaletteTakesAnOptimisedOne) {
    // Six colours in a 24-bit source fit an 8-bit palette exactly.
    const BYTE colors[6][3] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}, {255, 255, 255}};
    const UINT w = 12, h = 5;
    std::vector<BYTE> px(w * 3 * h);
    for (UINT i = 0; i < w * h; ++i) {
        // The index starts 0, 5, 4, 3, 2, 1, so the six colours all occur within the first row. i
        // / 7 shifts the sequence now and then: i = 7 gives (35 + 1) % 6 = 0.
        std::memcpy(&px[i * 3], colors[(i * 5 + i / 7) % 6], 3);
    }
    auto src = BitmapFromBytes(w, h, GUID_WICPixelFormat24bppBGR, px, w * 3);
    EncodeSettings s;
    s.format = &GUID_WICPixelFormat8bppIndexed;
    PngRaw png = ReadPngRaw(Encode(GUID_ContainerFormatPng, src, s));
    ASSERT_TRUE(png.ok);
    ASSERT_EQ(png.colorType, PNG_COLOR_TYPE_PALETTE);
    ASSERT_LE(png.paletteCount, 256);
    EXPECT_EQ(png.transCount, 0);
    for (UINT i = 0; i < w * h; ++i) {
        // Comparing through the palette leaves the encoder free to order its entries. The source
        // bytes are blue, green, red.
        const png_color c = png.palette[png.rows[i]];
        EXPECT_EQ(c.blue, px[i * 3]);
        EXPECT_EQ(c.green, px[i * 3 + 1]);
        EXPECT_EQ(c.red, px[i * 3 + 2]);
    }
}

TEST(WicEncoderBase, ShortWritesGiveMediumFull) {
    auto src = Gray8(64, 64);
    // A limit of 0 fails on the first byte; 20 falls inside the 33 bytes of PNG signature and IHDR
    // chunk; 200 lets those through and fails later.
    for (size_t limit : {size_t(0), size_t(20), size_t(200)}) {
        auto stream = NewStream({}, limit);
        KvComPtr<IWICBitmapEncoder> enc;
        ASSERT_EQ(KvWicCreateEncoder(GUID_ContainerFormatPng, enc.put()), S_OK);
        ASSERT_EQ(enc->Initialize(stream, WICBitmapEncoderNoCache), S_OK);
        KvComPtr<IWICBitmapFrameEncode> frame;
        ASSERT_EQ(enc->CreateNewFrame(frame.put(), nullptr), S_OK);
        ASSERT_EQ(frame->Initialize(nullptr), S_OK);
        HRESULT hr = frame->WriteSource(src, nullptr);
        // The error may surface while the rows are written or only when the commit flushes the
        // rest, so either call may deliver it.
        if (SUCCEEDED(hr)) {
            hr = frame->Commit();
        }
        EXPECT_EQ(hr, STG_E_MEDIUMFULL) << limit;
        // The failure is kept.
        EXPECT_EQ(frame->Commit(), STG_E_MEDIUMFULL);
        // A frame that failed does not count as written, so the encoder has nothing to commit.
        EXPECT_EQ(enc->Commit(), WINCODEC_ERR_FRAMEMISSING);
    }
}

TEST(WicEncoderBase, SourceFailureIsKeptAndReturned) {
    auto bmp = Gray8(2000, 1200);  // two bands
    KvComPtr<RecordingSource> rec(new RecordingSource(bmp));
    rec->failAtCall = 1;
    // hr starts as S_OK, so the check below passes only if Encode hands the source's failure back
    // through the pointer. The returned bytes are not used.
    HRESULT hr = S_OK;
    Encode(GUID_ContainerFormatPng, rec, {}, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_BADIMAGE);
}

}  // namespace
