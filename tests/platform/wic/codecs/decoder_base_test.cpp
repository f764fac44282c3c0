// The slots every decoder shares, through a small decoder of two fixed frames.
#include "platform/wic/WICDecoderBase.h"

#include "tests/platform/wic/codecs/codec_test_util.h"

namespace {

using namespace kvwic;

// Frame 0: 3 x 2 8bppIndexed, pixel value = 10 y + x. Frame 1: 2 x 1 24bppBGR.
class TestFrame : public KvWicFrameBase {
public:
    // The mutex comes from the decoder's SharedLock(), so a decoder and its frames share one lock;
    // the frame only passes it on to the base.
    explicit TestFrame(std::shared_ptr<std::mutex> lock) : KvWicFrameBase(std::move(lock)) {}
    HRESULT Init(UINT index) {
        if (index == 0) {
            // Only frame 0 gets a palette, so the tests can expect CopyPalette to work there and
            // to fail on frame 1. Pixel values reach 12 while the palette has three entries, so
            // this frame suits raw copies, not conversion to colours.
            SetFramePalette({0xFF000000, 0xFFFFFFFF, 0xFF102030});
            // The two resolutions differ so that swapped axes would show.
            return SetFrameInfo(3, 2, GUID_WICPixelFormat8bppIndexed, 72.0, 96.0);
        }
        return SetFrameInfo(2, 1, GUID_WICPixelFormat24bppBGR, 0, 0);
    }
    // Holds the rectangles that got as far as OnCopyPixels, which lets a test tell a call the base
    // answered itself from one it passed on.
    std::vector<WICRect> calls;

protected:
    // Relies on the base having checked the rectangle, stride and buffer; nothing is checked again
    // here. A null rectangle arrives as the whole frame.
    HRESULT OnCopyPixels(const WICRect& r, UINT stride, BYTE* buffer) override {
        calls.push_back(r);
        for (INT y = 0; y < r.Height; ++y) {
            // Counts bytes, not pixels: frame 1 has 24 bits per pixel, so a row of 2 pixels takes
            // 6 steps.
            for (INT x = 0; x < r.Width * INT(BitsPerPixel() / 8); ++x) {
                // The value comes from the position in the frame, the place in the buffer from the
                // position in the rectangle. For {1, 1, 2, 1} the first byte is 10 * 1 + 1 = 11,
                // stored at buffer[0].
                buffer[size_t(y) * stride + x] = BYTE(10 * (r.Y + y) + r.X + x);
            }
        }
        return S_OK;
    }
};

class TestDecoder : public KvWicDecoderBase {
public:
    TestDecoder() : KvWicDecoderBase(GUID_ContainerFormatBmp) {}
    // Counts failed attempts too, but not calls that the base refuses before the hook.
    int initCalls = 0;
    HRESULT failWith = S_OK;

protected:
    // The stream is ignored, so the tests may pass a few arbitrary bytes. A failure returns before
    // the frame count is set.
    HRESULT OnInitialize(IStream*) override {
        ++initCalls;
        if (FAILED(failWith)) {
            return failWith;
        }
        SetFrameCount(2);
        return S_OK;
    }
    // Indices of 2 and above are expected to be refused by the base, so Init treats a nonzero
    // index as frame 1.
    HRESULT OnGetFrame(UINT index, IWICBitmapFrameDecode** out) override {
        return KvWicCreateFrame<TestFrame>(SharedLock(), out, [&](TestFrame* f) { return f->Init(index); });
    }
};

TEST(DecoderBase, InitializeOnceAndFramesByIndex) {
    KvComPtr<TestDecoder> dec(new TestDecoder);
    const codectest::Bytes none{1, 2, 3};
    UINT count = 7;
    EXPECT_EQ(dec->GetFrameCount(&count), WINCODEC_ERR_NOTINITIALIZED);

    dec->failWith = WINCODEC_ERR_BADHEADER;
    EXPECT_EQ(dec->Initialize(codectest::Stream(none), WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_BADHEADER);
    dec->failWith = S_OK;  // a failed Initialize may be repeated
    ASSERT_EQ(dec->Initialize(codectest::Stream(none), WICDecodeMetadataCacheOnDemand), S_OK);
    // A second Initialize after a success is refused before the hook runs: the count of 2 below is
    // one failed and one successful attempt.
    EXPECT_EQ(dec->Initialize(codectest::Stream(none), WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_WRONGSTATE);
    EXPECT_EQ(dec->initCalls, 2);

    ASSERT_EQ(dec->GetFrameCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    KvComPtr<IWICBitmapFrameDecode> f;
    // Index 2 is the first one past the two frames, and the out pointer must stay null.
    EXPECT_EQ(dec->GetFrame(2, f.put()), WINCODEC_ERR_FRAMEMISSING);
    EXPECT_EQ(f.get(), nullptr);
    GUID container{};
    ASSERT_EQ(dec->GetContainerFormat(&container), S_OK);
    EXPECT_EQ(container, GUID_ContainerFormatBmp);

    KvComPtr<IWICBitmapSource> src;
    EXPECT_EQ(dec->GetPreview(src.put()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    EXPECT_EQ(dec->GetThumbnail(src.put()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    KvComPtr<IWICPalette> pal;
    ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
    EXPECT_EQ(dec->CopyPalette(pal), WINCODEC_ERR_PALETTEUNAVAILABLE);
    // Starts at a value other than 0, so the check proves that the call wrote the count.
    UINT contexts = 5;
    EXPECT_EQ(dec->GetColorContexts(0, nullptr, &contexts), S_OK);
    EXPECT_EQ(contexts, 0u);
    KvComPtr<IWICBitmapDecoderInfo> info;
    EXPECT_EQ(dec->GetDecoderInfo(info.put()), WINCODEC_ERR_COMPONENTNOTFOUND);
}

TEST(DecoderBase, FramePaletteResolutionAndInterfaces) {
    KvComPtr<TestDecoder> dec(new TestDecoder);
    ASSERT_EQ(dec->Initialize(codectest::Stream({0}), WICDecodeMetadataCacheOnDemand), S_OK);
    auto indexed = codectest::Frame(dec, 0);
    auto colour = codectest::Frame(dec, 1);

    KvComPtr<IWICPalette> pal;
    ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
    ASSERT_EQ(indexed->CopyPalette(pal), S_OK);
    // Has room for one colour more than the palette holds; n must give the real number, not the
    // capacity.
    WICColor colors[4] = {};
    UINT n = 0;
    ASSERT_EQ(pal->GetColors(4, colors, &n), S_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(colors[2], 0xFF102030u);
    EXPECT_EQ(colour->CopyPalette(pal), WINCODEC_ERR_PALETTEUNAVAILABLE);

    // A resolution of -1 can't come from either frame, so the 0.0 checks below prove that the
    // values were written.
    double dx = -1, dy = -1;
    ASSERT_EQ(indexed->GetResolution(&dx, &dy), S_OK);
    EXPECT_EQ(dx, 72.0);
    EXPECT_EQ(dy, 96.0);
    ASSERT_EQ(colour->GetResolution(&dx, &dy), S_OK);  // none stated: the engine's "unknown"
    EXPECT_EQ(dx, 0.0);
    EXPECT_EQ(dy, 0.0);

    // Starts as a non-null marker that is never dereferenced: a failed QueryInterface has to reset
    // it to null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(indexed->QueryInterface(IID_IWICMetadataBlockReader, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    KvComPtr<IWICBitmapSource> src;
    EXPECT_EQ(indexed->QueryInterface(IID_IWICBitmapSource, src.put_void()), S_OK);
    EXPECT_EQ(indexed->GetThumbnail(src.put()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    KvComPtr<IWICMetadataQueryReader> q;
    EXPECT_EQ(indexed->GetMetadataQueryReader(q.put()), WINCODEC_ERR_UNSUPPORTEDOPERATION);
}

TEST(DecoderBase, CopyPixelsChecksRectangleAndBufferOnce) {
    KvComPtr<TestDecoder> dec(new TestDecoder);
    ASSERT_EQ(dec->Initialize(codectest::Stream({0}), WICDecodeMetadataCacheOnDemand), S_OK);
    KvComPtr<IWICBitmapFrameDecode> f = codectest::Frame(dec, 0);
    // The cast holds because OnGetFrame creates nothing but TestFrame objects.
    auto* frame = static_cast<TestFrame*>(f.get());
    BYTE buf[16] = {};

    // Against the 3 x 2 frame, `outside` ends at column 2 + 2 = 4, one past the width, and `one`
    // covers the last two pixels of row 1.
    const WICRect outside{2, 0, 2, 1}, negative{-1, 0, 1, 1}, empty{1, 1, 0, 1}, one{1, 1, 2, 1};
    EXPECT_EQ(f->CopyPixels(&outside, 4, sizeof buf, buf), E_INVALIDARG);
    EXPECT_EQ(f->CopyPixels(&negative, 4, sizeof buf, buf), E_INVALIDARG);
    EXPECT_EQ(f->CopyPixels(nullptr, 2, sizeof buf, buf), WINCODEC_ERR_INSUFFICIENTBUFFER);  // stride < row
    EXPECT_EQ(f->CopyPixels(nullptr, 4, 6, buf), WINCODEC_ERR_INSUFFICIENTBUFFER);           // needs 4 + 3
    EXPECT_EQ(f->CopyPixels(nullptr, 4, sizeof buf, nullptr), E_INVALIDARG);
    EXPECT_EQ(f->CopyPixels(&empty, 4, sizeof buf, buf), S_OK);
    // Neither the refused calls nor the empty rectangle, which succeeds, may reach the hook.
    EXPECT_TRUE(frame->calls.empty());

    // Two rows at stride 4 need 4 + 3 = 7 bytes. Row 1 starts at buf[4] with 10 and ends at buf[6]
    // with 12.
    ASSERT_EQ(f->CopyPixels(nullptr, 4, 7, buf), S_OK);  // the last row needs no padding
    EXPECT_EQ(buf[4], 10);
    EXPECT_EQ(buf[6], 12);
    ASSERT_EQ(f->CopyPixels(&one, 2, 2, buf), S_OK);
    EXPECT_EQ(buf[0], 11);
    ASSERT_EQ(frame->calls.size(), 2u);
    EXPECT_EQ(frame->calls[0].Width, 3);
    EXPECT_EQ(frame->calls[1].X, 1);
}

TEST(DecoderBase, StreamReaderCountsFromTheStartAndStopsAtTheEnd) {
    const codectest::Bytes bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    KvComPtr<IStream> s = codectest::Stream(bytes);
    LARGE_INTEGER three{};
    three.QuadPart = 3;
    // Init takes the current position as offset 0, so the reader sees 10 - 3 = 7 bytes and its
    // offset 5 is stream byte 8.
    ASSERT_EQ(s->Seek(three, STREAM_SEEK_SET, nullptr), S_OK);
    KvWicStreamReader r;
    ASSERT_EQ(r.Init(s), S_OK);
    EXPECT_EQ(r.Size(), 7u);
    BYTE buf[8] = {};
    ULONG got = 0;
    // A short read is a success: 8 bytes are asked for, 2 remain, and only `got` tells.
    ASSERT_EQ(r.ReadAt(5, buf, 8, &got), S_OK);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(buf[0], 8);
    ASSERT_EQ(r.ReadAt(100, buf, 8, &got), S_OK);  // past the end: nothing, no seek
    EXPECT_EQ(got, 0u);
    // ReadExact turns the same shortage into the error its caller names: 8 bytes are wanted and 7
    // exist.
    EXPECT_EQ(r.ReadExact(0, buf, 8, WINCODEC_ERR_BADHEADER), WINCODEC_ERR_BADHEADER);
    ASSERT_EQ(r.ReadExact(0, buf, 7, WINCODEC_ERR_BADHEADER), S_OK);
    EXPECT_EQ(buf[0], 3);
}

}  // namespace
