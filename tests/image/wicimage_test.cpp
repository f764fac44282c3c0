/*
 * Runs images made by the engine's own encoders, plus a GIF from ImageMagick, through the
 * IKVWicImage implementation and checks detection, stream binding, save options, conversion and
 * the loading of properties. Encoded bytes are wrapped in a memory stream, bound to a new image
 * object by Open or OpenForSave, and what the image reports or writes is compared with the input.
 * An image accepts one successful Initialize, so a further source needs another object. Target
 * streams are read back whole, which shows leftovers of earlier content as well as wrong output.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <memory>

#include "image/KVWicImageImpl.h"
#include "image/KvWicBaseEncoder.h"
#include "tests/image/image_test_support.h"

namespace {

using imagetest::MemoryFile;
using imagetest::ReadAll;

// A file of the given format made by the engine's encoders from a small pattern.
std::vector<BYTE> Encoded(KvWicFileFormat format, const GUID& pixelFormat = GUID_WICPixelFormat24bppBGR,
                          UINT w = 12, UINT h = 7) {
    KvComPtr<IWICBitmap> bitmap = imagetest::MakeBitmap(w, h, pixelFormat);
    {
        // The inner scope releases the write lock before the encoder reads the bitmap; a lock
        // still held there would stand in the way of reading the pixels.
        const WICRect all{0, 0, INT(w), INT(h)};
        KvComPtr<IWICBitmapLock> lock;
        EXPECT_EQ(bitmap->Lock(&all, WICBitmapLockWrite, lock.put()), S_OK);
        UINT size = 0;
        BYTE* data = nullptr;
        EXPECT_EQ(lock->GetDataPointer(&size, &data), S_OK);
        for (UINT i = 0; i < size; ++i) {
            // The pattern runs over the whole locked buffer, row padding included, and wraps at
            // 256: byte 0 is 5, byte 20 is 265 - 256 = 9.
            data[i] = BYTE(i * 13 + 5);
        }
    }
    std::unique_ptr<KvWicBaseEncoder> encoder(CreateEncoder(format));
    KvComPtr<IStream> stream;
    EXPECT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put()), S_OK);
    KviSaveOption option;
    // The encoder has to be bound to its stream and options before SaveImage is called.
    EXPECT_EQ(encoder->Initialize(stream, &option), S_OK);
    EXPECT_EQ(encoder->SaveImage(bitmap), S_OK);
    return ReadAll(stream);
}

// Only the creation is checked here. The result of Initialize goes back to the caller, so the same
// helper serves the tests that expect a refusal; the image is returned in that case too.
KvComPtr<IKVWicImage> Open(IStream* stream, UINT frame, HRESULT* result) {
    KvComPtr<IKVWicImage> image;
    EXPECT_EQ(KVWicImageImpl::CreateKVWicImageImpl(image.put()), S_OK);
    *result = image->Initialize(stream, frame, true);
    return image;
}

// Expects the format to be accepted; the test of refused formats calls InitializeForSave itself.
KvComPtr<IKVWicImage> OpenForSave(IStream* stream, KvWicFileFormat format) {
    KvComPtr<IKVWicImage> image;
    EXPECT_EQ(KVWicImageImpl::CreateKVWicImageImpl(image.put()), S_OK);
    EXPECT_EQ(image->InitializeForSave(stream, format), S_OK);
    return image;
}

// After the write the stream's position stands behind the content, not at 0. Tests that save into
// a filled stream thereby also show that the output does not simply start at the current position.
KvComPtr<IStream> NewStream(const std::vector<BYTE>& content = {}) {
    KvComPtr<IStream> stream;
    EXPECT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put()), S_OK);
    if (!content.empty()) {
        ULONG written = 0;
        EXPECT_EQ(stream->Write(content.data(), ULONG(content.size()), &written), S_OK);
    }
    return stream;
}

std::vector<BYTE> ThreeFrameGif() {
    // The process id keeps test processes running side by side from writing the same file.
    const std::string path = ::testing::TempDir() + "/kv_three_frames_" + std::to_string(getpid()) + ".gif";
    // The three frames differ in colour, so a single pixel tells which one was decoded.
    const std::string cmd = "convert-im6.q16 -size 6x4 xc:red xc:lime xc:blue " + path;
    EXPECT_EQ(system(cmd.c_str()), 0) << "convert-im6.q16 (package imagemagick) is needed";
    return imagetest::ReadFileBytes(path);
}

}  // namespace

TEST(WicImage, DetectionAndFrames) {
    HRESULT hr = S_OK;
    MemoryFile jpeg(Encoded(KvWicFileFormat_JPEG));
    KvComPtr<IKVWicImage> image = Open(jpeg.stream, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    KviFileInfo info;
    ASSERT_EQ(image->GetFileInfo(&info), S_OK);
    EXPECT_EQ(info.fileFormat, KvWicFileFormat_JPEG);
    EXPECT_EQ(info.frameCount, 1u);
    EXPECT_EQ(info.sourceSize, jpeg.bytes.size());
    MemoryFile jpeg1(jpeg.bytes);
    // Frame numbers start at 0, so 1 is one past the end of this single-frame file. A JPEG answers
    // with a missing frame, while the PNG below answers the same request with an unknown format.
    Open(jpeg1.stream, 1, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_FRAMEMISSING);

    MemoryFile png(Encoded(KvWicFileFormat_PNG));
    Open(png.stream, 1, &hr);  // frame = count
    EXPECT_EQ(hr, WINCODEC_ERR_UNKNOWNIMAGEFORMAT);
    MemoryFile png2(png.bytes);
    // A frame number of 65536 is refused as an argument, with a different error from the merely
    // absent frame above.
    Open(png2.stream, 65536, &hr);
    EXPECT_EQ(hr, E_INVALIDARG);

    MemoryFile zeros(std::vector<BYTE>(100, 0));
    Open(zeros.stream, 0, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_UNKNOWNIMAGEFORMAT);

    KvComPtr<IKVWicImage> empty;
    ASSERT_EQ(KVWicImageImpl::CreateKVWicImageImpl(empty.put()), S_OK);
    KviImageInfo imageInfo;
    EXPECT_EQ(empty->GetImageInfo(&imageInfo), WINCODEC_ERR_NOTINITIALIZED);
    KvComPtr<IWICBitmap> thumb;
    // The same call has two errors: without a source the image is not initialized, while on the
    // opened PNG below the operation is unsupported.
    EXPECT_EQ(empty->GetThumbnail(thumb.put(), &imageInfo), WINCODEC_ERR_NOTINITIALIZED);
    MemoryFile png3(png.bytes);
    KvComPtr<IKVWicImage> opened = Open(png3.stream, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(opened->GetThumbnail(thumb.put(), &imageInfo), WINCODEC_ERR_UNSUPPORTEDOPERATION);
    // A second Initialize is refused even with the same stream, and the refusal leaves the image
    // usable: GetImageInfo still works on the next line.
    EXPECT_EQ(opened->Initialize(png3.stream, 0, true), KV_E_ALREADY_INITIALIZED);
    ASSERT_EQ(opened->GetImageInfo(&imageInfo), S_OK);
    EXPECT_EQ(imageInfo.width, 12u);
    EXPECT_EQ(imageInfo.fileFormat, KvWicFileFormat_PNG);
}

TEST(WicImage, PackedDibsGoThroughTheDibStreamAndGoodBmpFilesDoNot) {
    HRESULT hr = S_OK;
    // A packed DIB is a bitmap without the 14-byte file header that starts a BMP file. The image
    // must still report it as BMP.
    MemoryFile dib(Encoded(KvWicFileFormat_DIB));
    KvComPtr<IKVWicImage> image = Open(dib.stream, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    KviFileInfo info;
    ASSERT_EQ(image->GetFileInfo(&info), S_OK);
    EXPECT_EQ(info.fileFormat, KvWicFileFormat_BMP);
    EXPECT_EQ(info.sourceSize, dib.bytes.size() + 14);  // the DIB stream's made-up file header
    KvComPtr<IStream> bound;
    ASSERT_EQ(image->GetStream(bound.put()), S_OK);
    // The image is bound to the wrapping stream and not to the one it was given; a complete BMP
    // file below keeps the caller's own stream.
    EXPECT_NE(bound.get(), dib.stream.get());

    MemoryFile bmp(Encoded(KvWicFileFormat_BMP));
    image = Open(bmp.stream, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(image->GetStream(bound.put()), S_OK);
    EXPECT_EQ(bound.get(), bmp.stream.get());
    KvComPtr<IWICBitmap> loaded;
    KviLoadOption option;
    // LoadImage accepts null for the post-load record, whereas SaveImage refuses it.
    ASSERT_EQ(image->LoadImage(&option, nullptr, loaded.put()), S_OK);
    UINT w = 0, h = 0;
    ASSERT_EQ(loaded->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 12u);
    EXPECT_EQ(h, 7u);
}

TEST(WicImage, SaveOptionsAgainstTheTarget) {
    KvComPtr<IWICBitmap> bitmap = imagetest::MakeBitmap(4, 4, GUID_WICPixelFormat24bppBGR);
    // untouched means the target must hold exactly its earlier bytes after the call, so a refusal
    // has to come before anything is written or cut off.
    struct Case { const char* name; bool nonEmpty, append, overwrite; HRESULT expected; bool untouched; };
    const Case cases[] = {
        {"empty, append", false, true, false, S_OK, false},
        {"empty, neither", false, false, false, S_OK, false},
        {"non-empty, overwrite", true, false, true, S_OK, false},
        {"non-empty, append", true, true, false, WINCODEC_ERR_UNSUPPORTEDOPERATION, true},
        {"non-empty, neither", true, false, false, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS), true},
        {"both", true, true, true, E_INVALIDARG, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled targets hold 1000 bytes of 0x5A, the letter Z, which cannot be mistaken for the P
        // of a PNG signature.
        const std::vector<BYTE> before(c.nonEmpty ? 1000 : 0, 0x5A);
        KvComPtr<IStream> target = NewStream(before);
        KvComPtr<IKVWicImage> image = OpenForSave(target, KvWicFileFormat_PNG);
        KviSaveOption option;
        option.append = c.append;
        option.overwrite = c.overwrite;
        EXPECT_EQ(image->SaveBitmap(bitmap, &option), c.expected);
        const std::vector<BYTE> after = ReadAll(target);
        if (c.untouched) {
            EXPECT_EQ(after, before);
        } else {
            // Eight bytes is the length of the PNG signature, and the check guards the index
            // below. In the overwrite case, output placed behind the old content would leave a Z
            // at offset 1.
            ASSERT_GE(after.size(), 8u);
            EXPECT_EQ(after[1], 'P');  // a PNG from offset 0
        }
    }
    KvComPtr<IKVWicImage> image;
    ASSERT_EQ(KVWicImageImpl::CreateKVWicImageImpl(image.put()), S_OK);
    for (KvWicFileFormat refused : {4, 5, 12, 14, 32}) {
        // One image object serves the whole loop: a refused format does not count as
        // initialization, or the second pass would get a different error.
        EXPECT_EQ(image->InitializeForSave(NewStream(), refused), KV_E_UNSUPPORTED_TYPE) << refused;
    }
}

TEST(WicImage, ConversionsCopyBytesOnlyForOneFrameOfTheSameFormat) {
    HRESULT hr = S_OK;
    const KviLoadOption neutral;
    const KviPostLoadOperation none;
    KviSaveOption save;
    // The targets in this test already hold bytes, and without overwrite the save would be refused
    // with ERROR_FILE_EXISTS.
    save.overwrite = 1;

    // JPEG to JPEG: the bytes, from offset 0 of a target left at 5000.
    MemoryFile jpeg(Encoded(KvWicFileFormat_JPEG));
    KvComPtr<IKVWicImage> source = Open(jpeg.stream, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    KvComPtr<IStream> target = NewStream(std::vector<BYTE>(6000, 1));
    LARGE_INTEGER at{};
    at.QuadPart = 5000;
    ASSERT_EQ(target->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
    KvComPtr<IKVWicImage> writer = OpenForSave(target, KvWicFileFormat_JPEG);
    ASSERT_EQ(writer->SaveImage(source, &neutral, &none, &save), S_OK);
    // Comparing the whole stream covers three things: the output starts at 0 despite the position
    // of 5000, nothing of the 6000 old bytes remains behind it, and the JPEG was not encoded anew.
    EXPECT_EQ(ReadAll(target), jpeg.bytes);

    // A null record is refused before the target is truncated.
    KvComPtr<IStream> kept = NewStream(std::vector<BYTE>(300, 7));
    writer = OpenForSave(kept, KvWicFileFormat_JPEG);
    EXPECT_EQ(writer->SaveImage(source, nullptr, &none, &save), E_INVALIDARG);
    EXPECT_EQ(writer->SaveImage(source, &neutral, nullptr, &save), E_INVALIDARG);
    // overwrite is set, so a save that emptied the target before checking its arguments would
    // leave fewer than the 300 bytes.
    EXPECT_EQ(ReadAll(kept).size(), 300u);
}

TEST(WicImage, OneFrameOfAMultiFrameFileIsConvertedNotCopied) {
    HRESULT hr = S_OK;
    const KviLoadOption neutral;
    const KviPostLoadOperation none;
    // The default options are enough here, because an empty target needs neither append nor
    // overwrite.
    KviSaveOption save;
    KvComPtr<IKVWicImage> source, writer;
    KvComPtr<IStream> target;
    // Frame 1 of a three-frame GIF to GIF: that one frame, decoded and encoded.
    MemoryFile gif(ThreeFrameGif());
    source = Open(gif.stream, 1, &hr);
    ASSERT_EQ(hr, S_OK);
    target = NewStream();
    writer = OpenForSave(target, KvWicFileFormat_GIF);
    ASSERT_EQ(writer->SaveImage(source, &neutral, &none, &save), S_OK);
    MemoryFile result(ReadAll(target));
    ASSERT_GE(result.bytes.size(), 6u);
    EXPECT_EQ(std::string(result.bytes.begin(), result.bytes.begin() + 6), "GIF89a") << result.bytes.size();
    KvComPtr<IKVWicImage> reread = Open(result.stream, 0, &hr);
    ASSERT_EQ(hr, S_OK);
    KviFileInfo info;
    ASSERT_EQ(reread->GetFileInfo(&info), S_OK);
    // A byte copy of the source would bring all three frames along and report 3.
    EXPECT_EQ(info.frameCount, 1u);
    KvComPtr<IWICBitmap> pixels;
    ASSERT_EQ(reread->LoadImage(&neutral, &none, pixels.put()), S_OK);
    KvComPtr<IWICFormatConverter> converter;
    KvComPtr<IWICImagingFactory> factory;
    ASSERT_EQ(GetImagingFactory(factory.put()), S_OK);
    ASSERT_EQ(factory->CreateFormatConverter(converter.put()), S_OK);
    // GIF pixels are palette indices; converting to 32-bit BGRA gives colours that can be compared
    // whatever palette the encoder wrote.
    ASSERT_EQ(converter->Initialize(pixels, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                    WICBitmapPaletteTypeCustom),
              S_OK);
    BYTE bgra[4] = {};
    const WICRect first{0, 0, 1, 1};
    // One pixel of four bytes is read, so the stride and the buffer size are both 4. Red, the
    // colour of frame 0, would come out as 0, 0, 255 in B, G, R order.
    ASSERT_EQ(converter->CopyPixels(&first, 4, 4, bgra), S_OK);
    EXPECT_EQ(bgra[0], 0);    // lime
    EXPECT_EQ(bgra[1], 255);
    EXPECT_EQ(bgra[2], 0);
}

namespace {

// A stream that passes everything to another one, and fails its first Stat calls.
class StatFailingStream : public KvComObject<IStream> {
public:
    // failures is the number of Stat calls to refuse before they reach the inner stream; 0 lets
    // them through from the start.
    StatFailingStream(IStream* inner, int failures) : m_inner(inner), m_failures(failures) {}
    HRESULT Read(void* pv, ULONG cb, ULONG* got) override { return m_inner->Read(pv, cb, got); }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override { return m_inner->Write(pv, cb, written); }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
        return m_inner->Seek(move, origin, pos);
    }
    HRESULT SetSize(ULARGE_INTEGER size) override { return m_inner->SetSize(size); }
    HRESULT CopyTo(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* r, ULARGE_INTEGER* w) override {
        // The inner stream does the whole copy, so the data does not pass through this class's
        // Read.
        return m_inner->CopyTo(to, cb, r, w);
    }
    HRESULT Commit(DWORD flags) override { return m_inner->Commit(flags); }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        // Refused calls are counted too, so the counter shows each attempt to read the stream's
        // properties.
        ++stats;
        if (m_failures > 0) {
            --m_failures;
            return STG_E_ACCESSDENIED;
        }
        return m_inner->Stat(stat, flags);
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
    // Sets the number of coming failures and does not add to those still left.
    void FailNext(int n) { m_failures = n; }
    int stats = 0;

private:
    KvComPtr<IStream> m_inner;
    int m_failures;
};

}  // namespace

TEST(WicImage, PropertiesLoadOnceAndAreRetriedAfterAFailure) {
    MemoryFile png(Encoded(KvWicFileFormat_PNG));
    // Starts without failures so that Open succeeds; the failure is armed only afterwards.
    KvComPtr<StatFailingStream> stream(new StatFailingStream(png.stream, 0));
    HRESULT hr = S_OK;
    KvComPtr<IKVWicImage> image = Open(stream.get(), 0, &hr);
    ASSERT_EQ(hr, S_OK);
    stream->FailNext(1);
    KviImageInfo info;
    // The stream's own error reaches the caller, which also shows that this first request still
    // calls Stat after a successful open.
    EXPECT_EQ(image->GetImageInfo(&info), STG_E_ACCESSDENIED);
    // The failure is not remembered: the one armed refusal is used up, and the same call now loads
    // the properties.
    ASSERT_EQ(image->GetImageInfo(&info), S_OK);
    EXPECT_EQ(info.width, 12u);
    // Taken after the successful load. If either getter below went back to the stream, the counter
    // would move, so image and file information must come from the same single load.
    const int stats = stream->stats;
    ASSERT_EQ(image->GetImageInfo(&info), S_OK);
    KviFileInfo file;
    ASSERT_EQ(image->GetFileInfo(&file), S_OK);
    EXPECT_EQ(stream->stats, stats);  // loaded once
    EXPECT_EQ(file.sourceSize, png.bytes.size());
}
