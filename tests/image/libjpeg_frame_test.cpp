// The JPEG decoder and frame: pixels against djpeg, the CopyPixels patterns and their
// restarts, damaged files, resolution, the decoder's slots and the Exif tear-off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/LibJpegBitmapDecoder.h"
#include "image/LibJpegWrapper.h"
#include "image/WicBitmap.h"
#include "platform/win32/error.h"
#include "platform/wic/WICImageLimits.h"
#include "platform/wic/WICImagingFactory.h"
#include "tests/image/libjpeg_test_support.h"
#include "tests/imageutil/log_capture.h"

using namespace jpegtest;

namespace {

// The hook lives in static state of LibJpegWrapper, so a row left set would fail copies in later
// tests of the same process. The destructor clears it on every way out of a test, including the
// early return of a failed ASSERT.
struct HookReset {
    ~HookReset() { LibJpegWrapper::KvTestHook_SetFatalRow(-1); }
};

// The count runs on across tests, so a test takes it before an action and checks the difference.
UINT64 Restarts() { return LibJpegWrapper::KvTestHook_RestartCount(); }

// Uses EXPECT because ASSERT cannot return from a function that yields a value. A failed open
// therefore comes back as a null frame, which callers check before they use it. The local stream
// pointer ends here, so later reads rely on the reference the frame keeps.
KvComPtr<IWICBitmapFrameDecode> Frame(const std::vector<BYTE>& jpeg) {
    KvComPtr<IStream> stream = MemoryStream(jpeg);
    KvComPtr<IWICBitmapFrameDecode> frame;
    EXPECT_EQ(OpenFrame(stream, &frame), S_OK);
    return frame;
}

// A band of whole rows. WICRect holds a corner and a size, not two corners, and its members are
// signed, hence the casts.
WICRect Rows(const Image& image, UINT y, UINT count) { return WICRect{0, INT(y), INT(image.width), INT(count)}; }

// The frame's pixels against djpeg's, colour in BGR order.
void ExpectFrameEqualsDjpeg(const std::vector<BYTE>& jpeg, const GUID& expectedFormat) {
    const Image reference = SwapRedBlue(Djpeg(jpeg));
    // An empty reference means djpeg gave nothing to compare with. ASSERT leaves only this helper,
    // so a caller's loop goes on with its next file.
    ASSERT_FALSE(reference.pixels.empty());
    KvComPtr<IWICBitmapFrameDecode> frame = Frame(jpeg);
    ASSERT_NE(frame, nullptr);
    UINT width = 0;
    UINT height = 0;
    EXPECT_EQ(frame->GetSize(&width, &height), S_OK);
    EXPECT_EQ(width, reference.width);
    EXPECT_EQ(height, reference.height);
    GUID format{};
    EXPECT_EQ(frame->GetPixelFormat(&format), S_OK);
    EXPECT_EQ(format, expectedFormat);
    // The vectors must agree in length as well as in content, so padding at the end of a row would
    // show up as a difference.
    EXPECT_EQ(Copy(frame, nullptr), reference.pixels);
}

}  // namespace

TEST(LibJpegFrame, PixelsEqualDjpegForCjpegVariants) {
    // Neither side is a multiple of 8 or 16: 83 = 5 * 16 + 3 and 61 = 3 * 16 + 13. The last blocks
    // to the right and at the bottom are thus only partly visible in each sampling mode, and
    // cropping them is tested too.
    const Image colour = Pattern(83, 61, 3);
    struct Case {
        const char* options;
        GUID format;
    };
    // All cases encode the same colour image, and only -grayscale changes the pixel format the
    // frame reports. The -restart option puts restart markers into the file; it has nothing to do
    // with the decoder restarts counted by Restarts().
    const Case cases[] = {
        {"-quality 90", GUID_WICPixelFormat24bppBGR},  // 4:2:0
        {"-sample 2x1", GUID_WICPixelFormat24bppBGR},  // 4:2:2
        {"-sample 1x1", GUID_WICPixelFormat24bppBGR},  // 4:4:4
        {"-progressive", GUID_WICPixelFormat24bppBGR},
        {"-restart 1", GUID_WICPixelFormat24bppBGR},
        {"-arithmetic", GUID_WICPixelFormat24bppBGR},
        {"-grayscale", GUID_WICPixelFormat8bppGray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::vector<BYTE> jpeg = Cjpeg(colour, c.options);
        ASSERT_FALSE(jpeg.empty());
        ExpectFrameEqualsDjpeg(jpeg, c.format);
    }
}

TEST(LibJpegFrame, PixelsEqualDjpegForTheTestImages) {
    const std::string dir = CorpusFile("libjpeg-turbo-testimages");
    if (dir.empty()) {
        GTEST_SKIP() << "corpus libjpeg-turbo-testimages absent";
    }
    for (const char* name : {"testorig.jpg", "testimgint.jpg", "testimgari.jpg"}) {
        // Names the file in failures reported from inside the helper, which would otherwise all
        // point at the same lines.
        SCOPED_TRACE(name);
        ExpectFrameEqualsDjpeg(ReadFileBytes(dir + "/" + name), GUID_WICPixelFormat24bppBGR);
    }
    // Arithmetic coding decodes to the same pixels as the Huffman-coded file.
    EXPECT_EQ(Copy(Frame(ReadFileBytes(dir + "/testimgari.jpg")), nullptr),
              Copy(Frame(ReadFileBytes(dir + "/testimgint.jpg")), nullptr));
}

TEST(LibJpegFrame, UnsupportedFilesDoNotOpen) {
    // Two components fit neither the gray nor the three-channel output format.
    KvComPtr<IStream> twoComponents = MemoryStream(EncodeJpeg(Pattern(16, 16, 2)));
    KvComPtr<IWICBitmapFrameDecode> frame;
    // The refusal comes while opening, so a caller never holds a frame whose pixels could not be
    // delivered.
    EXPECT_EQ(OpenFrame(twoComponents, &frame), E_FAIL);
    const std::string monkey = CorpusFile("libjpeg-turbo-testimages/monkey12.jpg");
    // Only the 12-bit half depends on the corpus; the two-component check has already run when the
    // test is skipped.
    if (monkey.empty()) {
        GTEST_SKIP() << "corpus libjpeg-turbo-testimages absent";
    }
    KvComPtr<IStream> twelveBit = MemoryStream(ReadFileBytes(monkey));
    EXPECT_EQ(OpenFrame(twelveBit, &frame), E_FAIL);
}

TEST(LibJpegFrame, CopyPixelsRestartsOnlyForEarlierRows) {
    const Image source = Pattern(57, 43, 3);
    const std::vector<BYTE> jpeg = EncodeJpeg(source);
    const Image reference = SwapRedBlue(DecodeWithLibrary(jpeg));
    KvComPtr<IWICBitmapFrameDecode> frame = Frame(jpeg);
    ASSERT_NE(frame, nullptr);

    // Opening the frame and reading it once from the top must not count as a restart.
    UINT64 before = Restarts();
    EXPECT_EQ(Copy(frame, nullptr), reference.pixels);
    EXPECT_EQ(Restarts(), before);
    EXPECT_EQ(Copy(frame, nullptr), reference.pixels);  // from the top again
    EXPECT_EQ(Restarts(), before + 1);

    before = Restarts();
    // The second full copy left the decoder behind row 42, so row 10 lies above it and costs a
    // restart. Afterwards row 20 is next.
    WICRect rect = Rows(source, 10, 10);
    EXPECT_EQ(Copy(frame, &rect), Crop(reference, 0, 10, 57, 10));
    EXPECT_EQ(Restarts(), before + 1);
    // Row 5 is above row 20, so this is another restart. It stops after row 9, which makes row 10
    // the next one for the step below.
    rect = Rows(source, 5, 5);
    EXPECT_EQ(Copy(frame, &rect), Crop(reference, 0, 5, 57, 5));
    EXPECT_EQ(Restarts(), before + 2);
    rect = Rows(source, 10, 3);  // the row that comes next: no restart
    EXPECT_EQ(Copy(frame, &rect), Crop(reference, 0, 10, 57, 3));
    EXPECT_EQ(Restarts(), before + 2);

    // Partial width goes through the row buffer, still in BGR order.
    rect = WICRect{1, 0, 56, 43};
    // Column 1 plus 56 columns ends exactly at the right edge, 57. Being one column short of full
    // width is enough to rule out decoding straight into the caller's buffer.
    EXPECT_EQ(Copy(frame, &rect), Crop(reference, 1, 0, 56, 43));
    // A rectangle away from all four edges, so an offset wrong in either direction gives different
    // pixels.
    rect = WICRect{20, 30, 7, 5};
    EXPECT_EQ(Copy(frame, &rect), Crop(reference, 20, 30, 7, 5));
}

TEST(LibJpegFrame, CopyPixelsChecksRectangleAndBuffer) {
    KvComPtr<IWICBitmapFrameDecode> frame = Frame(EncodeJpeg(Pattern(20, 10, 3)));
    ASSERT_NE(frame, nullptr);
    // Exactly ten rows of 20 * 3 = 60 bytes, 600 in all, so the checks below can miss by a single
    // byte.
    std::vector<BYTE> buffer(20 * 3 * 10);
    // Rows 5 to 10 of an image whose last row is 9: 5 + 6 = 11 is one more than the height.
    const WICRect outside{0, 5, 20, 6};
    EXPECT_EQ(frame->CopyPixels(&outside, 60, UINT(buffer.size()), buffer.data()), E_INVALIDARG);
    // An empty rectangle is an error, not a copy of nothing that succeeds.
    const WICRect empty{0, 0, 0, 1};
    EXPECT_EQ(frame->CopyPixels(&empty, 60, UINT(buffer.size()), buffer.data()), E_INVALIDARG);
    // One byte less than a row needs: 59 against 60.
    EXPECT_EQ(frame->CopyPixels(nullptr, 59, UINT(buffer.size()), buffer.data()), WINCODEC_ERR_INSUFFICIENTBUFFER);
    // The stride is right here, but 599 bytes cannot hold the last row completely.
    EXPECT_EQ(frame->CopyPixels(nullptr, 60, UINT(buffer.size()) - 1, buffer.data()),
              WINCODEC_ERR_INSUFFICIENTBUFFER);
    // The exact sizes are accepted, and the refused calls before have not spoilt the frame.
    EXPECT_EQ(frame->CopyPixels(nullptr, 60, UINT(buffer.size()), buffer.data()), S_OK);
}

TEST(LibJpegFrame, FullSizeAndScaledReadsInterleaveWithoutRestarting) {
    const Image source = Pattern(227, 200, 3);
    const std::vector<BYTE> jpeg = EncodeJpeg(source);
    const Image reference = SwapRedBlue(DecodeWithLibrary(jpeg));
    // Half size rounds up: 227 * 4 / 8 = 113.5 becomes 114 columns, with 100 rows.
    const Image half = SwapRedBlue(Djpeg(jpeg, "-scale 4/8"));
    KvComPtr<IWICBitmapFrameDecode> frame = Frame(jpeg);
    ASSERT_NE(frame, nullptr);
    KvComPtr<IWICBitmapSourceTransform> transform;
    ASSERT_EQ(frame.QueryInterface(transform.put()), S_OK);
    const UINT64 before = Restarts();
    // Stops in the middle on purpose, with row 100 next, so that the scaled read falls between two
    // halves of one full-size pass.
    WICRect rect = Rows(source, 0, 100);
    EXPECT_EQ(Copy(frame, &rect), Crop(reference, 0, 0, 227, 100));
    GUID format = GUID_WICPixelFormat24bppBGR;
    std::vector<BYTE> scaled(size_t(half.width) * half.height * 3);
    // With a null rectangle the whole scaled image is read. If this went through the decoder of
    // the full-size read, that one would lose its place at row 100.
    EXPECT_EQ(transform->CopyPixels(nullptr, half.width, half.height, &format, WICBitmapTransformRotate0,
                                    half.width * 3, UINT(scaled.size()), scaled.data()),
              S_OK);
    EXPECT_EQ(scaled, half.pixels);
    // Goes on at row 100. Equal pixels show that the position survived, and the unchanged count
    // shows that it was not regained by decoding again from the top.
    rect = Rows(source, 100, 100);
    EXPECT_EQ(Copy(frame, &rect), Crop(reference, 0, 100, 227, 100));
    EXPECT_EQ(Restarts(), before);
}

TEST(LibJpegFrame, TruncatedFilesFailFromTheFirstMissingRow) {
    const Image source = Pattern(64, 96, 3);
    const std::vector<BYTE> whole = EncodeJpeg(source);
    const Image reference = SwapRedBlue(DecodeWithLibrary(whole));
    {
        SCOPED_TRACE("baseline");
        KvComPtr<IWICBitmapFrameDecode> frame =
            Frame(std::vector<BYTE>(whole.begin(), whole.begin() + long(whole.size() / 2)));
        ASSERT_NE(frame, nullptr);
        HRESULT hr = S_OK;
        // Copy hands back the buffer even when the call fails, which lets the rows decoded before
        // the break be compared.
        const std::vector<BYTE> all = Copy(frame, nullptr, &hr);
        EXPECT_EQ(hr, E_FAIL);
        // The rows before the break are there; find the first one that is not.
        UINT good = 0;
        // A row is 64 * 3 = 192 bytes. The loop counts leading rows that match the whole file's,
        // so good ends as the index of the first row that is missing or different.
        while (good < 96 && std::equal(all.begin() + long(good) * 192, all.begin() + long(good + 1) * 192,
                                       reference.pixels.begin() + long(good) * 192)) {
            ++good;
        }
        // Both bounds matter below: with good at 0 there would be no rows above the break to read,
        // and at 96 no row would have failed.
        ASSERT_GT(good, 0u);
        ASSERT_LT(good, 96u);
        // The failed row is asked for again, without a restart, and fails the same way.
        UINT64 before = Restarts();
        WICRect rect = Rows(source, good, 1);
        Copy(frame, &rect, &hr);
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(Restarts(), before);
        // From above it: a restart, the rows again, and the same failure.
        rect = Rows(source, 0, good);
        EXPECT_EQ(Copy(frame, &rect), Crop(reference, 0, 0, 64, good));
        EXPECT_EQ(Restarts(), before + 1);
        // The restart has delivered rows 0 to good - 1, so this is again the next row and the
        // decoder runs into the break a second time.
        rect = Rows(source, good, 1);
        Copy(frame, &rect, &hr);
        EXPECT_EQ(hr, E_FAIL);
    }
    {
        SCOPED_TRACE("progressive");
        // A progressive file spreads each block over several scans, so a cut near the end damages
        // the picture as a whole and there is no count of good rows to check.
        const std::vector<BYTE> progressive =
            EncodeJpeg(source, [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); });
        KvComPtr<IWICBitmapFrameDecode> frame =
            Frame(std::vector<BYTE>(progressive.begin(), progressive.begin() + long(progressive.size() * 3 / 4)));
        ASSERT_NE(frame, nullptr);
        UINT width = 0;
        UINT height = 0;
        // The size comes from the header, which is intact, so it is right although the pixels
        // cannot be read.
        frame->GetSize(&width, &height);
        EXPECT_EQ(width, 64u);
        EXPECT_EQ(height, 96u);
        // The second round makes sure a failed decode is not taken for a finished one and answered
        // with S_OK.
        for (int attempt = 0; attempt < 2; ++attempt) {
            HRESULT hr = S_OK;
            Copy(frame, nullptr, &hr);
            EXPECT_EQ(hr, E_FAIL);
        }
    }
    {
        SCOPED_TRACE("header");
        // A hundred bytes are too few to open the file, so the error comes from OpenFrame and not
        // from a copy.
        KvComPtr<IStream> stream = MemoryStream(std::vector<BYTE>(whole.begin(), whole.begin() + 100));
        KvComPtr<IWICBitmapFrameDecode> frame;
        EXPECT_EQ(OpenFrame(stream, &frame), E_FAIL);
    }
}

TEST(LibJpegFrame, FatalRowErrorRestartsOnTheNextCopyAndFailsThereAgain) {
    HookReset reset;
    const Image source = Pattern(48, 40, 3);
    const std::vector<BYTE> jpeg = EncodeJpeg(source);
    const Image reference = SwapRedBlue(DecodeWithLibrary(jpeg));
    KvComPtr<IWICBitmapFrameDecode> frame = Frame(jpeg);
    ASSERT_NE(frame, nullptr);
    // Rows 0 to 11 decode normally and row 12 raises the error. The hook stays set until it is
    // cleared, so each new pass over row 12 fails.
    LibJpegWrapper::KvTestHook_SetFatalRow(12);
    const UINT64 injected = LibJpegWrapper::KvTestHook_InjectedFatalCount();
    UINT64 before = Restarts();
    HRESULT hr = S_OK;
    const std::vector<BYTE> all = Copy(frame, nullptr, &hr);
    EXPECT_EQ(hr, E_FAIL);
    // Twelve rows of 48 * 3 bytes, 1728 in all, were written before the error and must be right.
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + 12 * 48 * 3, reference.pixels.begin()));
    EXPECT_EQ(LibJpegWrapper::KvTestHook_InjectedFatalCount(), injected + 1);
    // The same row again: decoded from the top, and it fails there again.
    WICRect rect = Rows(source, 12, 8);
    // Unlike a truncated file, where asking for the failed row again needs no restart, a fatal
    // error leaves a decoder that cannot go on. The next copy restarts even though row 12 is not
    // above the position.
    Copy(frame, &rect, &hr);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(Restarts(), before + 1);
    EXPECT_EQ(LibJpegWrapper::KvTestHook_InjectedFatalCount(), injected + 2);
    LibJpegWrapper::KvTestHook_SetFatalRow(-1);
    // With the hook off the same rectangle succeeds, after one more restart because the last
    // attempt ended in a fatal error too.
    EXPECT_EQ(Copy(frame, &rect), Crop(reference, 0, 12, 48, 8));
    EXPECT_EQ(Restarts(), before + 2);

    // A scaled decoder behaves the same way.
    KvComPtr<IWICBitmapSourceTransform> transform;
    ASSERT_EQ(frame.QueryInterface(transform.put()), S_OK);
    GUID format = GUID_WICPixelFormat24bppBGR;
    // Half of 48 x 40 is 24 x 20, so a row takes 72 bytes and the image 1440.
    std::vector<BYTE> half(24 * 20 * 3);
    LibJpegWrapper::KvTestHook_SetFatalRow(3);
    // The first round starts a new scaled decoder and needs no restart; the second follows a fatal
    // error and needs one. Two rounds therefore add two injected errors, from 2 to 4, but only one
    // restart, from 2 to 3.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(transform->CopyPixels(nullptr, 24, 20, &format, WICBitmapTransformRotate0, 72, UINT(half.size()),
                                        half.data()),
                  E_FAIL);
    }
    EXPECT_EQ(LibJpegWrapper::KvTestHook_InjectedFatalCount(), injected + 4);
    EXPECT_EQ(Restarts(), before + 3);
    LibJpegWrapper::KvTestHook_SetFatalRow(-1);
    EXPECT_EQ(transform->CopyPixels(nullptr, 24, 20, &format, WICBitmapTransformRotate0, 72, UINT(half.size()),
                                    half.data()),
              S_OK);
    // After two failures the output equals djpeg's, so no rows or state from the broken passes
    // remain.
    EXPECT_EQ(half, SwapRedBlue(Djpeg(jpeg, "-scale 4/8")).pixels);
}

TEST(LibJpegFrame, ResolutionFollowsTheJfifUnit) {
    struct Case {
        const char* name;
        bool jfif;
        UINT8 unit;
        UINT16 x;
        UINT16 y;
        double dpiX;
        double dpiY;
    };
    // Dots per centimetre are multiplied by 2.54: 118 gives 299.72 and 59 gives 149.86. In the
    // other cases the resolution is unknown and both axes read 0; a zero on one axis is enough,
    // even with 72 on the other.
    const Case cases[] = {
        {"dots per inch", true, 1, 300, 150, 300.0, 150.0},
        {"dots per centimetre", true, 2, 118, 59, 299.72, 149.86},
        {"aspect ratio only", true, 0, 1, 1, 0.0, 0.0},
        {"zero density", true, 1, 0, 72, 0.0, 0.0},
        {"no JFIF marker", false, 1, 300, 300, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<IWICBitmapFrameDecode> frame = Frame(EncodeJpeg(Pattern(8, 8, 1), [&c](jpeg_compress_struct& j) {
            j.write_JFIF_header = c.jfif ? TRUE : FALSE;
            j.density_unit = c.unit;
            j.X_density = c.x;
            j.Y_density = c.y;
        }));
        ASSERT_NE(frame, nullptr);
        // Starts at a value no case expects, so a call that returned S_OK without writing its
        // outputs would be noticed.
        double dpiX = -1;
        double dpiY = -1;
        EXPECT_EQ(frame->GetResolution(&dpiX, &dpiY), S_OK);
        // Allows for rounding in the last bits, since the product with 2.54 need not be the same
        // double as the literal.
        EXPECT_DOUBLE_EQ(dpiX, c.dpiX);
        EXPECT_DOUBLE_EQ(dpiY, c.dpiY);
    }
}

TEST(LibJpegDecoder, CapabilityReadsAtThePositionAndPutsItBack) {
    std::vector<BYTE> jpeg = EncodeJpeg(Pattern(8, 8, 1));
    // Three bytes in front of the JPEG make the answer depend on where the stream stands: no JPEG
    // at 0, one at 3.
    std::vector<BYTE> shifted{'x', 'y', 'z'};
    shifted.insert(shifted.end(), jpeg.begin(), jpeg.end());
    KvComPtr<IStream> stream = MemoryStream(shifted);
    // A value that is never expected, so the 0 below must have been written by the call.
    DWORD capability = 99;
    // An unknown format is S_FALSE, which FAILED() does not catch; callers have to look at the
    // capability or compare with S_OK.
    EXPECT_EQ(LibJpegBitmapDecoder::Static_QueryCapability(stream, &capability), S_FALSE);
    EXPECT_EQ(capability, 0u);
    EXPECT_EQ(Position(stream), 0u);
    SeekTo(stream, 3);
    EXPECT_EQ(LibJpegBitmapDecoder::Static_QueryCapability(stream, &capability), S_OK);
    EXPECT_EQ(capability, DWORD(WICBitmapDecoderCapabilityCanDecodeSomeImages));
    EXPECT_EQ(Position(stream), 3u);

    // Ends before a signature could be complete. The short read counts as "not a JPEG" and not as
    // a stream error.
    KvComPtr<IStream> oneByte = MemoryStream({0xFF});
    EXPECT_EQ(LibJpegBitmapDecoder::Static_QueryCapability(oneByte, &capability), S_FALSE);
    EXPECT_EQ(capability, 0u);
    EXPECT_EQ(LibJpegBitmapDecoder::Static_QueryCapability(nullptr, &capability), E_INVALIDARG);
    EXPECT_EQ(LibJpegBitmapDecoder::Static_QueryCapability(oneByte, nullptr), E_INVALIDARG);

    // The frame decodes from position 0 wherever the stream stands.
    KvComPtr<IStream> plain = MemoryStream(jpeg);
    SeekTo(plain, 5);
    KvComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(OpenFrame(plain, &frame), S_OK);
    // The image has one channel, so the library's pixels need no red and blue swap.
    EXPECT_EQ(Copy(frame, nullptr), DecodeWithLibrary(jpeg).pixels);
}

TEST(LibJpegDecoder, SlotsWithAndWithoutAFrame) {
    KvComPtr<IStream> stream = MemoryStream(EncodeJpeg(Pattern(8, 8, 3)));
    KvComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(LibJpegBitmapDecoder::Static_Initialize(stream, decoder.put()), S_OK);
    UINT count = 0;
    EXPECT_EQ(decoder->GetFrameCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(decoder->GetFrameCount(nullptr), E_INVALIDARG);
    // The index is checked before the pointer: a bad index with a null pointer reports the missing
    // frame, and only a valid index gets as far as E_POINTER.
    EXPECT_EQ(decoder->GetFrame(1, nullptr), WINCODEC_ERR_FRAMEMISSING);
    EXPECT_EQ(decoder->GetFrame(0, nullptr), E_POINTER);
    // Static_Initialize has already initialised this decoder, and a second time is refused even
    // with the same stream.
    EXPECT_EQ(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand),
              HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    GUID container{};
    EXPECT_EQ(decoder->GetContainerFormat(&container), E_NOTIMPL);
    KvComPtr<IWICBitmapSource> thumbnail;
    EXPECT_EQ(decoder->GetThumbnail(thumbnail.put()), E_NOTIMPL);
    // Having no colour contexts is a success with a count of 0, so the 7 must be overwritten.
    UINT actual = 7;
    EXPECT_EQ(decoder->GetColorContexts(0, nullptr, &actual), S_OK);
    EXPECT_EQ(actual, 0u);
    KvComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
    KvComPtr<IWICPalette> palette;
    ASSERT_EQ(KvWicCreatePalette(palette.put()), S_OK);
    EXPECT_EQ(frame->CopyPalette(nullptr), E_POINTER);
    EXPECT_EQ(decoder->CopyPalette(palette), WINCODEC_ERR_PALETTEUNAVAILABLE);
    EXPECT_EQ(frame->GetMetadataQueryReader(nullptr), E_NOTIMPL);

    // Interfaces of the frame and its tear-offs all lead back to the frame.
    KvComPtr<IWICBitmapCodecProgressNotification> progress;
    // The queries form a chain from frame to progress, block, transform and back to the frame.
    // Each tear-off must pass on requests for interfaces it does not implement itself, and the
    // last pointer must be the very one the chain began with.
    ASSERT_EQ(frame.QueryInterface(progress.put()), S_OK);
    EXPECT_EQ(progress->RegisterProgressNotification(nullptr, nullptr, 0), E_NOTIMPL);
    KvComPtr<IWICMetadataBlockReader> block;
    ASSERT_EQ(progress.QueryInterface(block.put()), S_OK);
    KvComPtr<IWICBitmapSourceTransform> transform;
    ASSERT_EQ(block.QueryInterface(transform.put()), S_OK);
    KvComPtr<IWICBitmapFrameDecode> again;
    ASSERT_EQ(transform.QueryInterface(again.put()), S_OK);
    EXPECT_EQ(again.get(), frame.get());
    KvComPtr<IWICBitmapDecoder> notAFrame;
    EXPECT_EQ(frame.QueryInterface(notAFrame.put()), E_NOINTERFACE);

    // A decoder without a frame.
    KvComPtr<IWICBitmapDecoder> failed;
    // Starts with the start-of-image marker, so it looks like a JPEG, but no valid marker follows.
    KvComPtr<IStream> garbage = MemoryStream({0xFF, 0xD8, 0x00});
    EXPECT_EQ(LibJpegBitmapDecoder::Static_Initialize(garbage, failed.put()), E_FAIL);
    // On failure the caller gets no half-built decoder to release.
    EXPECT_EQ(failed, nullptr);
}

namespace {

std::vector<BYTE> WithExif(const std::vector<BYTE>& tiff) {
    // The six-byte Exif identifier comes before the TIFF data. Offsets inside the block count from
    // the byte after it, so the test blocks can be written as if they began at 0.
    std::vector<BYTE> payload{'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), tiff.begin(), tiff.end());
    // 0xE1 is the APP1 marker, the segment type that carries Exif.
    return InsertAfterSoi(EncodeJpeg(Pattern(8, 8, 1)), Segment(0xE1, payload));
}

}  // namespace

TEST(LibJpegFrameMetadata, CountAndIndexWithAndWithoutExif) {
    {
        KvComPtr<IWICBitmapFrameDecode> frame = Frame(EncodeJpeg(Pattern(8, 8, 1)));
        KvComPtr<IWICMetadataBlockReader> block;
        ASSERT_EQ(frame.QueryInterface(block.put()), S_OK);
        GUID container{};
        EXPECT_EQ(block->GetContainerFormat(&container), S_OK);
        EXPECT_EQ(container, GUID_ContainerFormatJpeg);
        optest::LogCapture log;
        UINT count = 9;
        EXPECT_EQ(block->GetCount(&count), S_OK);
        EXPECT_EQ(count, 0u);
        // The second call must answer from the first one's result: one log line for two calls
        // shows that the file is searched for Exif only once.
        EXPECT_EQ(block->GetCount(&count), S_OK);
        const std::vector<std::string> lines = log.Lines();
        // ASSERT, because the next lines index into the vector.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("LibJpegFrameDecode::MetadataTearOff::CheckExif"), std::string::npos);
        EXPECT_NE(lines[0].find("0x88982F40"), std::string::npos);
        KvComPtr<IWICMetadataReader> reader;
        EXPECT_EQ(block->GetReaderByIndex(0, reader.put()), WINCODEC_ERR_PROPERTYNOTFOUND);
        EXPECT_EQ(block->GetReaderByIndex(0, nullptr), E_POINTER);
        EXPECT_EQ(block->GetEnumerator(nullptr), E_NOTIMPL);
    }
    {
        // The smallest valid block: an 8-byte header pointing to offset 8, an entry count of 0 and
        // a zero link to the next IFD, 8 + 2 + 4 = 14 bytes.
        const std::vector<BYTE> tiff{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        KvComPtr<IWICBitmapFrameDecode> frame = Frame(WithExif(tiff));
        KvComPtr<IWICMetadataBlockReader> block;
        ASSERT_EQ(frame.QueryInterface(block.put()), S_OK);
        UINT count = 0;
        EXPECT_EQ(block->GetCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        KvComPtr<IWICMetadataReader> reader;
        // With Exif present a bad index is out of range, while without Exif even index 0 gives
        // "property not found".
        EXPECT_EQ(block->GetReaderByIndex(1, reader.put()), WINCODEC_ERR_VALUEOUTOFRANGE);
    }
}

TEST(LibJpegFrameMetadata, BadTiffHeadersAreRefusedBeforeTheReader) {
    struct Case {
        const char* name;
        std::vector<BYTE> tiff;
    };
    // Each block breaks one rule. For "not 42", the bytes 42, 0 read big-endian are 10752. Offset
    // 9 in a 10-byte block leaves one byte where the entry count needs two. Offset 4 would overlap
    // the 8-byte header, and five bytes cannot hold a header at all.
    const Case cases[] = {
        {"no byte order", {'I', 'M', 42, 0, 8, 0, 0, 0, 0, 0}},
        {"not 42", {'M', 'M', 42, 0, 0, 0, 0, 8, 0, 0}},
        {"first IFD past the block", {'I', 'I', 42, 0, 200, 0, 0, 0, 0, 0}},
        {"first IFD in the last byte", {'M', 'M', 0, 42, 0, 0, 0, 9, 0, 0}},
        {"first IFD inside the header", {'I', 'I', 42, 0, 4, 0, 0, 0, 0, 0}},
        {"shorter than a header", {'I', 'I', 42, 0, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<IWICBitmapFrameDecode> frame = Frame(WithExif(c.tiff));
        KvComPtr<IWICMetadataBlockReader> block;
        ASSERT_EQ(frame.QueryInterface(block.put()), S_OK);
        KvComPtr<IWICMetadataReader> reader;
        EXPECT_EQ(block->GetReaderByIndex(0, reader.put()), WINCODEC_ERR_BADMETADATAHEADER);
    }
}

TEST(LibJpegFrame, WicBitmapLoadsTheFrameInOrderWithoutRestarts) {
    const std::vector<BYTE> jpeg = Cjpeg(Pattern(301, 530, 3), "-progressive");
    ASSERT_FALSE(jpeg.empty());
    const Image reference = SwapRedBlue(Djpeg(jpeg));
    KvComPtr<IWICBitmapFrameDecode> frame = Frame(jpeg);
    ASSERT_NE(frame, nullptr);
    KvComPtr<IKVWicBitmap> bitmap;
    ASSERT_EQ(WicBitmap::CreateWicBitmap(frame, bitmap.put()), S_OK);
    // From here on only the bitmap's own reference keeps the frame alive for LoadData.
    frame = nullptr;
    const UINT64 before = Restarts();
    ASSERT_EQ(bitmap->LoadData(), S_OK);
    // Loading asks for the rows from top to bottom, so even a progressive image is decoded just
    // once.
    EXPECT_EQ(Restarts(), before);
    EXPECT_EQ(Copy(bitmap, nullptr), reference.pixels);
    double dpiX = -1;
    double dpiY = -1;
    EXPECT_EQ(bitmap->GetResolution(&dpiX, &dpiY), S_OK);
    EXPECT_EQ(dpiX, 0.0);  // cjpeg writes an aspect ratio only
}

namespace {

// A TIFF block in either byte order whose first IFD is at offset 20, away from 8:
// Make "Canon" (ASCII, stored at offset 50) and Orientation 6 (SHORT).
std::vector<BYTE> ExifBlock(bool bigEndian) {
    // Zero filling takes care of the unused bytes, such as the second half of the Orientation
    // value.
    std::vector<BYTE> b(64, 0);
    // Writes the high byte first for big-endian and last otherwise: 0x010F at 22 becomes 01 0F or
    // 0F 01.
    auto put16 = [&](size_t at, UINT v) {
        b[at + (bigEndian ? 0 : 1)] = BYTE(v >> 8);
        b[at + (bigEndian ? 1 : 0)] = BYTE(v);
    };
    // Built from two put16 calls, so the order of the halves and that of the bytes in them both
    // follow the flag. The value 20 at offset 4 becomes 00 00 00 14 or 14 00 00 00 in hex.
    auto put32 = [&](size_t at, UINT v) {
        put16(at + (bigEndian ? 0 : 2), v >> 16);
        put16(at + (bigEndian ? 2 : 0), v & 0xFFFF);
    };
    b[0] = b[1] = bigEndian ? 'M' : 'I';
    put16(2, 42);
    put32(4, 20);
    // Two entries of 12 bytes follow the count, at 22 and 34. The link to the next IFD is then at
    // 46 and ends at 50, where the string starts.
    put16(20, 2);
    put16(22, 0x010F);  // Make
    put16(24, 2);       // ASCII
    // The count includes the terminating zero. Six bytes do not fit the 4-byte value field, so the
    // field at 30 holds the string's offset instead.
    put32(26, 6);
    put32(30, 50);
    put16(34, 0x0112);  // Orientation
    put16(36, 3);       // SHORT
    put32(38, 1);
    // A SHORT sits at the start of its 4-byte field in both byte orders. Written with put32, the
    // big-endian 6 would land in the last two bytes and read back as 0.
    put16(42, 6);
    put32(46, 0);  // no next IFD
    std::memcpy(&b[50], "Canon", 6);
    return b;
}

}  // namespace

TEST(LibJpegFrameMetadata, ReaderReadsBothByteOrdersWhereverTheFirstIfdIs) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "MM" : "II");
        KvComPtr<IWICBitmapFrameDecode> frame = Frame(WithExif(ExifBlock(bigEndian)));
        KvComPtr<IWICMetadataBlockReader> block;
        ASSERT_EQ(frame.QueryInterface(block.put()), S_OK);
        KvComPtr<IWICMetadataReader> reader;
        ASSERT_EQ(block->GetReaderByIndex(0, reader.put()), S_OK);
        UINT count = 0;
        EXPECT_EQ(reader->GetCount(&count), S_OK);
        EXPECT_EQ(count, 2u);
        // Items are looked up by tag number, passed as a VT_UI2.
        PROPVARIANT id{};
        id.vt = VT_UI2;
        id.uiVal = 0x0112;
        PROPVARIANT value{};
        ASSERT_EQ(reader->GetValue(nullptr, &id, &value), S_OK);
        EXPECT_EQ(value.vt, VT_UI2);
        EXPECT_EQ(value.uiVal, 6);
        // The same variant receives the next value, and the string read there is memory the caller
        // has to free, so it is cleared after each use.
        PropVariantClear(&value);
        id.uiVal = 0x010F;
        ASSERT_EQ(reader->GetValue(nullptr, &id, &value), S_OK);
        ASSERT_EQ(value.vt, VT_LPSTR);
        EXPECT_STREQ(value.pszVal, "Canon");
        PropVariantClear(&value);
        // Each call makes a new reader over the same block.
        KvComPtr<IWICMetadataReader> second;
        ASSERT_EQ(block->GetReaderByIndex(0, second.put()), S_OK);
        EXPECT_NE(second.get(), reader.get());
        EXPECT_EQ(second->GetCount(&count), S_OK);
        EXPECT_EQ(count, 2u);
    }
}
