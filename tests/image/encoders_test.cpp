/*
 * Saves small bitmaps through the encoders that CreateEncoder returns and checks the output: at
 * fixed offsets for BMP and DIB, by chunk for PNG, by marker for JPEG and by decoding again for
 * GIF. MakeBitmap and SetPalette build a source; Save runs the encoder into a spooled stream and
 * returns what was written. TIFF takes another path, as its encoder cannot be initialised on this
 * platform: Recorded plants a fake encoder, and the calls that reach it and its frame collect in a
 * Record for the test to inspect.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitmap/KestravaImagingFactory.h"
#include "image/KvWicBaseEncoder.h"
#include "image/KvWicFormatEncoders.h"
#include "kernel/StreamImplCreator.h"
#include "platform/com/com.h"
#include "platform/com/object.h"
#include "platform/wic/wicguids.h"

namespace {

// Uses EXPECT and not ASSERT because ASSERT returns without a value and so compiles only in void
// functions; after a failure the pointer returned may be empty.
KvComPtr<IWICImagingFactory> Factory() {
    KvComPtr<IWICImagingFactory> factory;
    EXPECT_EQ(GetImagingFactory(factory.put()), S_OK);
    return factory;
}

KvComPtr<IWICBitmap> MakeBitmap(UINT w, UINT h, const GUID& format, double dpiX = 96, double dpiY = 96) {
    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(Factory()->CreateBitmap(w, h, format, WICBitmapCacheOnLoad, bitmap.put()), S_OK);
    if (bitmap) {
        EXPECT_EQ(bitmap->SetResolution(dpiX, dpiY), S_OK);
    }
    return bitmap;
}

// Takes the colours by value because InitializeCustom wants a non-const pointer while some callers
// hold const palettes. A failed ASSERT leaves only this helper, and the calling test goes on.
void SetPalette(IWICBitmap* bitmap, std::vector<WICColor> colors) {
    KvComPtr<IWICPalette> palette;
    ASSERT_EQ(Factory()->CreatePalette(palette.put()), S_OK);
    ASSERT_EQ(palette->InitializeCustom(colors.data(), UINT(colors.size())), S_OK);
    ASSERT_EQ(bitmap->SetPalette(palette), S_OK);
}

// What a frame was told, for encoders the platform does not have.
struct Record {
    int setResolution = 0;
    GUID pixelFormat = GUID_NULL;
    std::vector<WICColor> palette;
    GUID writtenFormat = GUID_NULL;
    KvComPtr<IPropertyBag2> bag;
    bool committed = false;
};

// Accepts the calls a save is expected to make and answers E_NOTIMPL to the others. WritePixels is
// among the refused ones, so pixels have to be handed over through WriteSource.
class RecordingFrame : public KvComObject<IWICBitmapFrameEncode> {
public:
    explicit RecordingFrame(Record* r) : m_r(r) {}
    HRESULT Initialize(IPropertyBag2*) override { return S_OK; }
    HRESULT SetSize(UINT, UINT) override { return S_OK; }
    HRESULT SetResolution(double, double) override {
        ++m_r->setResolution;
        return S_OK;
    }
    // In WIC the frame may change *f to the nearest format it supports; leaving it alone means the
    // requested format is accepted as it is.
    HRESULT SetPixelFormat(WICPixelFormatGUID* f) override {
        m_r->pixelFormat = *f;
        return S_OK;
    }
    HRESULT SetColorContexts(UINT, IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT SetPalette(IWICPalette* p) override {
        UINT n = 0;
        p->GetColorCount(&n);
        m_r->palette.resize(n);
        return p->GetColors(n, m_r->palette.data(), &n);
    }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT WritePixels(UINT, UINT, UINT, BYTE*) override { return E_NOTIMPL; }
    HRESULT WriteSource(IWICBitmapSource* s, WICRect*) override { return s->GetPixelFormat(&m_r->writtenFormat); }
    HRESULT Commit() override {
        m_r->committed = true;
        return S_OK;
    }
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }

private:
    Record* m_r;
};

class RecordingEncoder : public KvComObject<IWICBitmapEncoder> {
public:
    explicit RecordingEncoder(Record* r) : m_r(r) {}
    HRESULT Initialize(IStream*, WICBitmapEncoderCacheOption) override { return S_OK; }
    HRESULT GetContainerFormat(GUID*) override { return E_NOTIMPL; }
    HRESULT GetEncoderInfo(IWICBitmapEncoderInfo**) override { return E_NOTIMPL; }
    HRESULT SetColorContexts(UINT, IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT SetThumbnail(IWICBitmapSource*) override { return E_NOTIMPL; }
    HRESULT SetPreview(IWICBitmapSource*) override { return E_NOTIMPL; }
    // Hands out a frame together with a property bag that declares one option,
    // TiffCompressionMethod as a byte, so that the code under test has somewhere to write its
    // choice of compression. The record keeps a reference to the bag for CompressionMethod to read
    // later.
    HRESULT CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** bag) override {
        char name[] = "TiffCompressionMethod";
        PROPBAG2 option{};
        option.dwType = PROPBAG2_TYPE_DATA;
        option.vt = VT_UI1;
        option.pstrName = name;
        KvComPtr<IWICComponentFactory> components(Factory());
        EXPECT_EQ(components->CreateEncoderPropertyBag(&option, 1, m_r->bag.put()), S_OK);
        *bag = m_r->bag;
        (*bag)->AddRef();
        return (new RecordingFrame(m_r))->QueryInterface(KV_IID_OF(IWICBitmapFrameEncode),
                                                         reinterpret_cast<void**>(frame));
    }
    HRESULT Commit() override { return S_OK; }
    HRESULT GetMetadataQueryWriter(IWICMetadataQueryWriter**) override { return E_NOTIMPL; }

private:
    Record* m_r;
};

// The TIFF encoders ask the platform for a TIFF encoder, which it does not have (the
// engine writes TIFF itself); these stand in for one.
template <class Base>
class Recorded : public Base {
public:
    using Base::Base;
    // Setting m_encoder directly takes the place of Initialize, which needs a TIFF encoder from
    // the platform. No stream or save option is given on this path, so SaveImage has to work from
    // the planted encoder alone.
    HRESULT SaveWith(Record* r, IWICBitmapSource* source) {
        this->m_encoder = KvComPtr<IWICBitmapEncoder>(new RecordingEncoder(r));
        return this->SaveImage(source);
    }
};

BYTE CompressionMethod(const Record& r) {
    char name[] = "TiffCompressionMethod";
    PROPBAG2 option{};
    option.vt = VT_UI1;
    option.pstrName = name;
    VARIANT v;
    VariantInit(&v);
    HRESULT error = S_OK;
    EXPECT_EQ(r.bag->Read(1, &option, nullptr, &v, &error), S_OK);
    return v.bVal;
}

// With result given, the caller judges the HRESULT itself; without it, anything but S_OK fails the
// test. Either way the bytes are returned, so a failed save can be checked for partial output.
std::vector<BYTE> Save(KvWicFileFormat format, IWICBitmapSource* source, HRESULT* result = nullptr) {
    std::unique_ptr<KvWicBaseEncoder> encoder(CreateEncoder(format));
    EXPECT_TRUE(encoder);
    KvComPtr<IStream> stream;
    EXPECT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put()), S_OK);
    KviSaveOption option;
    EXPECT_EQ(encoder->Initialize(stream, &option), S_OK);
    const HRESULT hr = encoder->SaveImage(source);
    if (result) {
        *result = hr;
    } else {
        EXPECT_EQ(hr, S_OK);
    }
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    stream->Seek(zero, STREAM_SEEK_END, &end);
    std::vector<BYTE> bytes(end.QuadPart);
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    if (!bytes.empty()) {
        stream->Read(bytes.data(), ULONG(bytes.size()), &got);
    }
    return bytes;
}

// Copies with memcpy because offsets such as 46 are not aligned for a DWORD. The value is taken in
// the byte order of the host, which matches BMP fields on a little-endian machine. The offset plus
// the size of T must lie inside b.
template <class T>
T At(const std::vector<BYTE>& b, size_t offset) {
    T v{};
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

}  // namespace

TEST(Encoders, CodesWithoutAnEncoderGiveNone) {
    for (KvWicFileFormat code : {0, 4, 5, 12, 14, 15, 16, 17, 31, 32, -1}) {
        EXPECT_EQ(CreateEncoder(code), nullptr) << code;
    }
    for (KvWicFileFormat code : {1, 2, 3, 10, 11, 13, 20, 30}) {
        std::unique_ptr<KvWicBaseEncoder> e(CreateEncoder(code));
        EXPECT_NE(e, nullptr) << code;
    }
}

// Quality is limited to 1 to 100 and divided by 100: 57 gives 0.57, -5 and 0 become 1 and give
// 0.01, 250 becomes 100 and gives 1.0. The floats are compared exactly, so the scaling must yield
// the very value of the literal.
TEST(Encoders, JpegQualityIsClampedThenScaled) {
    struct Case { INT q; float v; };
    for (const Case& c : {Case{90, 0.9f}, Case{0, 0.01f}, Case{-5, 0.01f}, Case{100, 1.0f}, Case{250, 1.0f},
                          Case{1, 0.01f}, Case{57, 0.57f}}) {
        EXPECT_EQ(KvJpegImageQuality(c.q), c.v) << c.q;
    }
}

TEST(Encoders, InitializeRefusesNullsAndTheMissingPlatformTiffEncoder) {
    std::unique_ptr<KvWicBaseEncoder> bmp(CreateEncoder(KvWicFileFormat_BMP));
    KviSaveOption option;
    KvComPtr<IStream> stream;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put()), S_OK);
    EXPECT_EQ(bmp->Initialize(nullptr, &option), E_INVALIDARG);
    EXPECT_EQ(bmp->Initialize(stream, nullptr), E_INVALIDARG);
    EXPECT_EQ(bmp->SaveImage(nullptr), E_INVALIDARG);
    std::unique_ptr<KvWicBaseEncoder> tiff(CreateEncoder(KvWicFileFormat_TIFF_LZW));
    // Stream and option are valid here, so the code comes from the platform having no TIFF
    // encoder.
    EXPECT_EQ(tiff->Initialize(stream, &option), WINCODEC_ERR_COMPONENTNOTFOUND);
}

TEST(Encoders, BmpWritesGrayAsIndexedWithAFileHeaderAndDibWithout) {
    KvComPtr<IWICBitmap> gray = MakeBitmap(4, 2, GUID_WICPixelFormat8bppGray);
    std::vector<BYTE> bmp = Save(KvWicFileFormat_BMP, gray);
    ASSERT_GE(bmp.size(), 54u + 1024);
    EXPECT_EQ(bmp[0], 'B');
    // Offset 28 is the bit count and 46 the number of colours used, both in the info header that
    // starts at 14.
    EXPECT_EQ(At<WORD>(bmp, 28), 8);
    EXPECT_EQ(At<DWORD>(bmp, 46), 256u);
    // Entry 0x80 lies at 54 + 512 = 566 and holds the gray of its own index, so gray pixel values
    // can serve unchanged as indices.
    EXPECT_EQ(At<DWORD>(bmp, 54 + 4 * 0x80), 0x00808080u);

    KvComPtr<IWICBitmap> bw = MakeBitmap(9, 2, GUID_WICPixelFormatBlackWhite);
    bmp = Save(KvWicFileFormat_BMP, bw);
    EXPECT_EQ(At<WORD>(bmp, 28), 1);
    EXPECT_EQ(At<DWORD>(bmp, 54), 0x00000000u);
    EXPECT_EQ(At<DWORD>(bmp, 58), 0x00FFFFFFu);

    std::vector<BYTE> dib = Save(KvWicFileFormat_DIB, gray);
    EXPECT_EQ(At<DWORD>(dib, 0), 40u);  // no file header
    // Each row is 4 one-byte pixels and needs no padding to a multiple of 4, so two rows take 8
    // bytes.
    EXPECT_EQ(dib.size(), 40u + 1024 + 8);
}

TEST(Encoders, TiffFramesThroughARecordingEncoder) {
    struct Case {
        const char* name;
        KvWicFileFormat code;
        GUID format;
        double dpiX, dpiY;
        // SetResolution is expected only when both values are non-zero: 96 x 0 gives no call, just
        // like 0 x 0.
        int resolutionCalls;
        GUID frameFormat;
        size_t paletteSize;
        BYTE method;
    };
    const Case cases[] = {
        {"8bppGray, code 10", 10, GUID_WICPixelFormat8bppGray, 96, 96, 1, GUID_WICPixelFormat8bppIndexed, 256, 1},
        {"0 x 0 dpi", 10, GUID_WICPixelFormat24bppBGR, 0, 0, 0, GUID_WICPixelFormat24bppBGR, 0, 1},
        {"96 x 0 dpi", 10, GUID_WICPixelFormat24bppBGR, 96, 0, 0, GUID_WICPixelFormat24bppBGR, 0, 1},
        {"32bppBGRA", 10, GUID_WICPixelFormat32bppBGRA, 96, 96, 1, GUID_WICPixelFormat32bppBGRA, 0, 1},
        {"1bppIndexed keeps its palette", 11, GUID_WICPixelFormat1bppIndexed, 96, 96, 1,
         GUID_WICPixelFormat1bppIndexed, 2, 4},
        {"Group 4 from 8bppGray", 13, GUID_WICPixelFormat8bppGray, 96, 96, 1, GUID_WICPixelFormat1bppIndexed, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<IWICBitmap> source = MakeBitmap(8, 3, c.format, c.dpiX, c.dpiY);
        // Colours that are neither black nor white, so that a palette replaced on the way would
        // show up in the checks below.
        if (c.format == GUID_WICPixelFormat1bppIndexed) {
            SetPalette(source, {0xFF102030, 0xFFA0B0C0});
        }
        Record r;
        HRESULT hr;
        if (c.code == 13) {
            Recorded<KvWicCcitt4Encoder> e;
            hr = e.SaveWith(&r, source);
        } else {
            Recorded<KvWicTiffEncoder> e(c.code);
            hr = e.SaveWith(&r, source);
        }
        ASSERT_EQ(hr, S_OK);
        EXPECT_TRUE(r.committed);
        EXPECT_EQ(r.setResolution, c.resolutionCalls);
        EXPECT_EQ(r.pixelFormat, c.frameFormat);
        EXPECT_EQ(r.palette.size(), c.paletteSize);
        if (c.format == GUID_WICPixelFormat1bppIndexed) {
            EXPECT_EQ(r.palette[0], 0xFF102030u);
        }
        if (c.code == 13) {  // made black and white
            EXPECT_EQ(r.palette[0] & 0xFFFFFF, 0u);
            EXPECT_EQ(r.palette[1] & 0xFFFFFF, 0xFFFFFFu);
        }
        if (c.paletteSize == 256) {
            EXPECT_EQ(r.palette[0x40], 0xFF404040u);  // FixedGray256
        }
        EXPECT_EQ(CompressionMethod(r), c.method);
    }
}

namespace {

class FailingFormatSource : public KvComObject<IWICBitmapSource> {
public:
    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = *h = 4;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID*) override { return E_ABORT; }
    HRESULT GetResolution(double* x, double* y) override {
        *x = *y = 96;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect*, UINT, UINT, BYTE*) override { return E_ABORT; }
};

}  // namespace

TEST(Encoders, AFailingPreparationWritesNothing) {
    KvComPtr<IWICBitmapSource> source(new FailingFormatSource());
    HRESULT hr = S_OK;
    const std::vector<BYTE> bytes = Save(KvWicFileFormat_BMP, source, &hr);
    EXPECT_EQ(hr, E_ABORT);
    // No header may reach the stream before the source has proved usable; an encoder that wrote
    // one first would leave bytes here even though the error was passed on.
    EXPECT_TRUE(bytes.empty());
}

namespace {

// The chunk of a PNG file with the given type, empty when absent.
std::vector<BYTE> PngChunk(const std::vector<BYTE>& png, const char* type) {
    size_t at = 8;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes are the
    // least that can remain. The first chunk, IHDR, has 13 data bytes and starts at 8 behind the
    // signature, which puts the next at 8 + 12 + 13 = 33.
    while (at + 12 <= png.size()) {
        const UINT length = UINT(png[at]) << 24 | UINT(png[at + 1]) << 16 | UINT(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0) {
            return std::vector<BYTE>(png.begin() + at + 8, png.begin() + at + 8 + length);
        }
        at += 12 + size_t(length);
    }
    return {};
}

// The number of components of a JPEG's first frame header, 0 when there is none.
int JpegComponents(const std::vector<BYTE>& jpeg) {
    // The scan starts behind the two bytes FF D8. After a frame marker come length (2), precision
    // (1), height (2) and width (2), so the component count is 9 bytes from the marker's FF, which
    // the loop bound keeps in range.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) {
            return jpeg[i + 9];
        }
    }
    return 0;
}

}  // namespace

TEST(Encoders, PngPalettesWithoutAlphaAreWrittenOpaque) {
    std::vector<WICColor> colors(16);
    for (UINT i = 0; i < 16; ++i) {
        colors[i] = i * 0x000F0F0Fu;  // alpha 0 everywhere
    }
    KvComPtr<IWICBitmap> noAlpha = MakeBitmap(5, 3, GUID_WICPixelFormat8bppIndexed);
    SetPalette(noAlpha, colors);
    std::vector<BYTE> png = Save(KvWicFileFormat_PNG, noAlpha);
    EXPECT_EQ(PngChunk(png, "PLTE").size(), 16u * 3);
    EXPECT_TRUE(PngChunk(png, "tRNS").empty());  // all opaque

    // One entry with alpha is enough for the palette's alpha to be kept: entry 0 then stays fully
    // transparent instead of being made opaque.
    colors[3] |= 0x80000000u;
    KvComPtr<IWICBitmap> someAlpha = MakeBitmap(5, 3, GUID_WICPixelFormat8bppIndexed);
    SetPalette(someAlpha, colors);
    png = Save(KvWicFileFormat_PNG, someAlpha);
    const std::vector<BYTE> trns = PngChunk(png, "tRNS");
    ASSERT_GE(trns.size(), 4u);
    EXPECT_EQ(trns[0], 0);
    EXPECT_EQ(trns[3], 0x80);

    KvComPtr<IWICBitmap> gray = MakeBitmap(5, 3, GUID_WICPixelFormat8bppGray);
    png = Save(KvWicFileFormat_PNG, gray);
    const std::vector<BYTE> ihdr = PngChunk(png, "IHDR");
    ASSERT_EQ(ihdr.size(), 13u);
    EXPECT_EQ(ihdr[8], 8);  // bit depth
    EXPECT_EQ(ihdr[9], 0);  // colour type gray
    EXPECT_TRUE(PngChunk(png, "PLTE").empty());
}

TEST(Encoders, JpegSourcesBecomeGrayOrColour) {
    struct Case { const char* name; GUID format; std::vector<WICColor> palette; int components; };
    // The palette's content decides for indexed sources: black and white gives one component,
    // while red, green and blue give three. The alpha of 32bppBGRA does not become a fourth
    // component.
    const Case cases[] = {
        {"black-and-white 1bppIndexed", GUID_WICPixelFormat1bppIndexed, {0xFF000000, 0xFFFFFFFF}, 1},
        {"coloured 8bppIndexed", GUID_WICPixelFormat8bppIndexed, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF}, 3},
        {"16bppGray", GUID_WICPixelFormat16bppGray, {}, 1},
        {"4bppGray", GUID_WICPixelFormat4bppGray, {}, 1},
        {"32bppBGRA", GUID_WICPixelFormat32bppBGRA, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<IWICBitmap> source = MakeBitmap(16, 8, c.format);
        if (!c.palette.empty()) {
            SetPalette(source, c.palette);
        }
        const std::vector<BYTE> jpeg = Save(KvWicFileFormat_JPEG, source);
        ASSERT_GE(jpeg.size(), 4u);
        EXPECT_EQ(jpeg[0], 0xFF);
        EXPECT_EQ(jpeg[1], 0xD8);
        EXPECT_EQ(JpegComponents(jpeg), c.components);
    }
}

TEST(Encoders, GifGetsAnOptimisedOrGrayPalette) {
    // 24bppBGR: an optimised palette of at most 256 colours, 8 bits per pixel.
    KvComPtr<IWICBitmap> colour = MakeBitmap(40, 30, GUID_WICPixelFormat24bppBGR);
    {
        const WICRect all{0, 0, 40, 30};
        // Declared in an inner scope so that the write lock is released before Save reads the
        // bitmap.
        KvComPtr<IWICBitmapLock> lock;
        ASSERT_EQ(colour->Lock(&all, WICBitmapLockWrite, lock.put()), S_OK);
        UINT size = 0;
        BYTE* data = nullptr;
        ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
        for (UINT i = 0; i < size; ++i) {
            // A row is 40 * 3 = 120 bytes, so i / 120 is the row number and shifts each row's
            // pattern. The bytes of a pixel are v, v + 37 and v + 74 modulo 256, so at most 256
            // different colours occur.
            data[i] = BYTE(i * 37 + i / 120);
        }
    }
    std::vector<BYTE> gif = Save(KvWicFileFormat_GIF, colour);
    ASSERT_GE(gif.size(), 13u);
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
    KvComPtr<IStream> in;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(gif.data(), UINT(gif.size()), in.put()),
              S_OK);
    KvComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(Factory()->CreateDecoderFromStream(in, nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()), S_OK);
    UINT frames = 0;
    ASSERT_EQ(decoder->GetFrameCount(&frames), S_OK);
    EXPECT_EQ(frames, 1u);
    KvComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
    GUID format{};
    ASSERT_EQ(frame->GetPixelFormat(&format), S_OK);
    EXPECT_EQ(format, GUID_WICPixelFormat8bppIndexed);
    KvComPtr<IWICPalette> palette;
    ASSERT_EQ(Factory()->CreatePalette(palette.put()), S_OK);
    ASSERT_EQ(frame->CopyPalette(palette), S_OK);
    UINT count = 0;
    ASSERT_EQ(palette->GetColorCount(&count), S_OK);
    EXPECT_LE(count, 256u);
    EXPECT_GE(count, 2u);

    // 8bppGray: 8bppIndexed with the 256 grays.
    KvComPtr<IWICBitmap> gray = MakeBitmap(16, 4, GUID_WICPixelFormat8bppGray);
    // The old stream was made over the previous contents of gif, so a new stream and decoder are
    // needed before anything is read again.
    gif = Save(KvWicFileFormat_GIF, gray);
    in = nullptr;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(gif.data(), UINT(gif.size()), in.put()),
              S_OK);
    ASSERT_EQ(Factory()->CreateDecoderFromStream(in, nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()), S_OK);
    ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
    ASSERT_EQ(frame->CopyPalette(palette), S_OK);
    WICColor colors[256];
    ASSERT_EQ(palette->GetColors(256, colors, &count), S_OK);
    ASSERT_EQ(count, 256u);
    EXPECT_EQ(colors[0x33] & 0xFFFFFF, 0x333333u);
    EXPECT_EQ(colors[255] & 0xFFFFFF, 0xFFFFFFu);
}
