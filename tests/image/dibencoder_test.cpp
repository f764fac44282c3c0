/*
 * Drives the DIB encoder end to end: a bitmap or a made-up source goes through Encode or WriteTo
 * into a stream, and the bytes, the stream position or the HRESULT are compared with values worked
 * out from the BMP layout. The calls follow a fixed order: encoder Initialize, CreateNewFrame,
 * frame Initialize, WriteSource, then the commits. FillPattern derives each byte from its row and
 * column, so a misplaced row shows as a wrong value. ClaimedSource and ShortStream provide sizes
 * too large to allocate and failures part way. The last two tests hand finished files to other
 * readers and compare colours through ToRgba.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bitmap/KestravaImagingFactory.h"
#include "image/KvWicDibEncoder.h"
#include "image/KvWicDibFrameEncode.h"
#include "kernel/StreamImplCreator.h"
#include "platform/com/com.h"
#include "platform/wic/wicguids.h"
#include "platform/wic/wingdi.h"

namespace {

// Uses EXPECT, not ASSERT, because a fatal gtest assertion can only stand in a function returning
// void. A failed creation therefore returns an empty pointer, which the caller has to check. The
// default of 96 dpi is what the header test later expects as 3780 pixels per metre.
KvComPtr<IWICBitmap> MakeBitmap(UINT w, UINT h, const GUID& format, double dpi = 96.0) {
    KvComPtr<IWICImagingFactory> factory;
    EXPECT_EQ(GetImagingFactory(factory.put()), S_OK);
    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(factory->CreateBitmap(w, h, format, WICBitmapCacheOnLoad, bitmap.put()), S_OK);
    if (bitmap) {
        EXPECT_EQ(bitmap->SetResolution(dpi, dpi), S_OK);
    }
    return bitmap;
}

// Row y, byte x of the bitmap gets (y * 7 + x * 3) & 0xFF.
void FillPattern(IWICBitmap* bitmap) {
    UINT w = 0, h = 0;
    ASSERT_EQ(bitmap->GetSize(&w, &h), S_OK);
    const WICRect all{0, 0, INT(w), INT(h)};
    KvComPtr<IWICBitmapLock> lock;
    // The data pointer is good only while the lock lives; the lock is released when the function
    // returns, before anyone encodes the bitmap.
    ASSERT_EQ(bitmap->Lock(&all, WICBitmapLockWrite, lock.put()), S_OK);
    UINT stride = 0, size = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(lock->GetStride(&stride), S_OK);
    ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
    for (UINT y = 0; y < h; ++y) {
        // Runs to the lock's stride, so padding bytes after the last pixel are filled as well. Row
        // 1, byte 2 gets 7 + 6 = 13. As 7 is odd, 256 rows in succession all start with different
        // bytes; row 256 repeats row 0.
        for (UINT x = 0; x < stride; ++x) {
            data[size_t(y) * stride + x] = BYTE((y * 7 + x * 3) & 0xFF);
        }
    }
}

// The bitmap's format has to be an indexed one for the palette to matter, and count must suit its
// depth. A failed ASSERT leaves this helper only; the calling test goes on.
void SetPalette(IWICBitmap* bitmap, UINT count) {
    KvComPtr<IWICImagingFactory> factory;
    ASSERT_EQ(GetImagingFactory(factory.put()), S_OK);
    KvComPtr<IWICPalette> palette;
    ASSERT_EQ(factory->CreatePalette(palette.put()), S_OK);
    std::vector<WICColor> colors(count);
    for (UINT i = 0; i < count; ++i) {
        // The mask keeps the product out of the alpha byte: entry 255 gives 0x010100FD, cut to
        // 0x0100FD. The header test recomputes the same expression without the alpha, so both must
        // change together.
        colors[i] = 0x80000000u | (i * 0x010203u & 0xFFFFFF);  // alpha that must not be written
    }
    ASSERT_EQ(palette->InitializeCustom(colors.data(), count), S_OK);
    ASSERT_EQ(bitmap->SetPalette(palette), S_OK);
}

// What Encode hands back. Only the result of WriteSource is kept in hr; the calls around it are
// checked inside Encode.
struct Written {
    HRESULT hr = E_FAIL;
    std::vector<BYTE> bytes;
    UINT64 position = 0;  // of the stream after the write
};

// Encodes one frame into a fresh spooled stream and reads the whole stream back. With fileHeader
// false no property bag is asked for, the frame is initialised with a null one, and the output
// starts at the 40-byte info header.
Written Encode(IWICBitmapSource* source, bool fileHeader, WICRect* rect = nullptr, bool setSize = false) {
    Written out;
    KvComPtr<IStream> stream;
    EXPECT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put()), S_OK);
    KvComPtr<IWICBitmapEncoder> encoder;
    EXPECT_EQ(KvWicDibEncoder::CreateDibEncoder(encoder.put()), S_OK);
    EXPECT_EQ(encoder->Initialize(stream, WICBitmapEncoderNoCache), S_OK);
    KvComPtr<IWICBitmapFrameEncode> frame;
    KvComPtr<IPropertyBag2> bag;
    EXPECT_EQ(encoder->CreateNewFrame(frame.put(), fileHeader ? bag.put() : nullptr), S_OK);
    if (fileHeader) {
        // The option has to be in the bag before the frame's Initialize, which is where the bag is
        // handed over. VARIANT_TRUE is -1, not 1.
        char name[] = "WriteBmpFileHeader";
        PROPBAG2 option{};
        option.dwType = PROPBAG2_TYPE_DATA;
        option.vt = VT_BOOL;
        option.pstrName = name;
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BOOL;
        value.boolVal = VARIANT_TRUE;
        EXPECT_EQ(bag->Write(1, &option, &value), S_OK);
    }
    EXPECT_EQ(frame->Initialize(bag), S_OK);
    if (setSize) {
        // A size that differs from the source on purpose, to show whether the encoder takes it
        // over.
        EXPECT_EQ(frame->SetSize(10, 10), S_OK);
    }
    out.hr = frame->WriteSource(source, rect);
    EXPECT_EQ(frame->Commit(), S_OK);
    EXPECT_EQ(encoder->Commit(), S_OK);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER pos{}, end{};
    // A move of zero from the current position only reports it. It must come before the seek to
    // the end, which would overwrite the position the encoder left.
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &pos), S_OK);
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_END, &end), S_OK);
    out.position = pos.QuadPart;
    out.bytes.resize(end.QuadPart);
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG got = 0;
    if (!out.bytes.empty()) {
        EXPECT_EQ(stream->Read(out.bytes.data(), ULONG(out.bytes.size()), &got), S_OK);
    }
    return out;
}

// Copies instead of casting, since fields such as the DWORD at offset 2 or 10 are not aligned. The
// value is read in host byte order, which matches the file on little-endian machines. Nothing
// checks the range: offset plus the size of T must lie within b, so tests compare the total size
// first.
template <class T>
T At(const std::vector<BYTE>& b, size_t offset) {
    T v{};
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

}  // namespace

// Encodes each case with and without the 14-byte file header and checks every size and offset that
// depends on the format. Names with "to" are formats that are converted before writing.
TEST(DibEncoder, HeadersFollowTheWrittenFormat) {
    struct Case {
        const char* name;
        GUID format;
        UINT width, height, palette;
        WORD bits;
        DWORD compression, used;
        UINT64 stride;
    };
    // The used column counts 4-byte entries between header and pixels: a table of 256 for 8 bits
    // even with 16 colours given, and the three masks for 565. Strides are rounded up to 4 bytes:
    // 33 pixels of 1 bit need 5 bytes and take 8, 5 pixels of 16 bits need 10 and take 12.
    const Case cases[] = {
        {"24bppBGR", GUID_WICPixelFormat24bppBGR, 100, 1, 0, 24, BI_RGB, 0, 300},
        {"8bppIndexed", GUID_WICPixelFormat8bppIndexed, 100, 1, 256, 8, BI_RGB, 256, 100},
        {"8bppIndexed of 16 colours", GUID_WICPixelFormat8bppIndexed, 10, 2, 16, 8, BI_RGB, 256, 12},
        {"1bpp 33 wide", GUID_WICPixelFormat1bppIndexed, 33, 3, 2, 1, BI_RGB, 2, 8},
        {"565", GUID_WICPixelFormat16bppBGR565, 5, 2, 0, 16, BI_BITFIELDS, 3, 12},
        {"555", GUID_WICPixelFormat16bppBGR555, 5, 2, 0, 16, BI_RGB, 0, 12},
        {"2bppGray", GUID_WICPixelFormat2bppGray, 7, 2, 0, 2, BI_RGB, 4, 4},
        {"32bppCMYK to BGR", GUID_WICPixelFormat32bppCMYK, 3, 2, 0, 32, BI_RGB, 0, 12},
        {"48bppRGB to BGR", GUID_WICPixelFormat48bppRGB, 3, 2, 0, 24, BI_RGB, 0, 12},
        {"32bppPBGRA to BGRA", GUID_WICPixelFormat32bppPBGRA, 3, 2, 0, 32, BI_RGB, 0, 12},
        {"16bppGray to 8", GUID_WICPixelFormat16bppGray, 3, 2, 0, 8, BI_RGB, 256, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(c.width, c.height, c.format);
        ASSERT_TRUE(bitmap);
        FillPattern(bitmap);
        if (c.palette != 0) {
            SetPalette(bitmap, c.palette);
        }
        for (bool fileHeader : {true, false}) {
            const Written w = Encode(bitmap, fileHeader);
            ASSERT_EQ(w.hr, S_OK);
            const size_t info = fileHeader ? 14 : 0;
            // For the 1bpp case with a file header: 14 + 40 + 4 * 2 = 62 bytes before the pixels,
            // and 62 + 8 * 3 = 86 in all.
            const UINT64 offBits = info + 40 + 4ull * c.used;
            const UINT64 total = offBits + c.stride * c.height;
            // Fatal, because the reads below index into these bytes without a check of their own.
            ASSERT_EQ(w.bytes.size(), total);
            EXPECT_EQ(w.position, total);
            if (fileHeader) {
                EXPECT_EQ(w.bytes[0], 'B');
                EXPECT_EQ(w.bytes[1], 'M');
                // The file header holds the whole file's size at offset 2 and the start of the
                // pixels at offset 10, counted from the file's first byte.
                EXPECT_EQ(At<DWORD>(w.bytes, 2), total);
                EXPECT_EQ(At<DWORD>(w.bytes, 10), offBits);
            }
            EXPECT_EQ(At<DWORD>(w.bytes, info + 0), 40u);
            EXPECT_EQ(At<LONG>(w.bytes, info + 4), LONG(c.width));
            // A positive height marks the rows as stored bottom-up.
            EXPECT_EQ(At<LONG>(w.bytes, info + 8), LONG(c.height));
            EXPECT_EQ(At<WORD>(w.bytes, info + 12), 1);
            EXPECT_EQ(At<WORD>(w.bytes, info + 14), c.bits);
            EXPECT_EQ(At<DWORD>(w.bytes, info + 16), c.compression);
            EXPECT_EQ(At<DWORD>(w.bytes, info + 20), c.stride * c.height);
            // 96 dpi divided by 0.0254 metres per inch is 3779.5, rounded to 3780.
            EXPECT_EQ(At<LONG>(w.bytes, info + 24), 3780);
            // The colours used and the important colours carry the same count.
            EXPECT_EQ(At<DWORD>(w.bytes, info + 32), c.used);
            EXPECT_EQ(At<DWORD>(w.bytes, info + 36), c.used);
            if (c.compression == BI_BITFIELDS) {
                // Red, green and blue masks stand where a colour table would, which is why 565
                // counts 3 entries.
                EXPECT_EQ(At<DWORD>(w.bytes, info + 40), 0x0000F800u);
                EXPECT_EQ(At<DWORD>(w.bytes, info + 44), 0x000007E0u);
                EXPECT_EQ(At<DWORD>(w.bytes, info + 48), 0x0000001Fu);
            } else if (c.palette != 0) {
                for (UINT i = 0; i < c.used; ++i) {
                    // Entries beyond the given palette must be zero: with 16 colours, entry 1 is
                    // 0x00010203 and entries 16 to 255 are 0. The top byte is 0 although
                    // SetPalette gave 0x80.
                    const DWORD expected = i < c.palette ? (i * 0x010203u & 0xFFFFFF) : 0;
                    ASSERT_EQ(At<DWORD>(w.bytes, info + 40 + 4 * i), expected) << "entry " << i;
                }
            } else if (c.used == 4) {  // 2bppGray: the four grays
                // Entries 1 and 3 of the table; two bits step through the grays by 255 / 3 = 0x55.
                EXPECT_EQ(At<DWORD>(w.bytes, info + 40 + 4), 0x00555555u);
                EXPECT_EQ(At<DWORD>(w.bytes, info + 40 + 12), 0x00FFFFFFu);
            }
        }
    }
}

TEST(DibEncoder, RowsAreWrittenBottomUpInBlocks) {
    // 300 rows: two blocks; the first 256 rows land after the last 44.
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(5, 300, GUID_WICPixelFormat8bppGray);
    FillPattern(bitmap);
    const Written w = Encode(bitmap, false);
    ASSERT_EQ(w.hr, S_OK);
    // An 8-bit gray image carries a full table of 256 entries, so pixels start at 40 + 1024 =
    // 1064; 5 pixels take 8 bytes a row.
    const size_t data = 40 + 4 * 256, stride = 8;
    ASSERT_EQ(w.bytes.size(), data + 300 * stride);
    // The second block holds the image's bottom 44 rows, which lie first in the file and end at
    // 1064 + 44 * 8 = 1416. Written last, it would leave the stream there unless the encoder moves
    // on to the end.
    EXPECT_EQ(w.position, w.bytes.size());
    for (UINT y = 0; y < 300; ++y) {
        // Image row 0 is at 1064 + 299 * 8 = 3456 and row 299 at 1064. Only the 5 pixel bytes are
        // compared, not the 3 of padding.
        const size_t row = data + size_t(299 - y) * stride;
        for (UINT x = 0; x < 5; ++x) {
            ASSERT_EQ(w.bytes[row + x], BYTE((y * 7 + x * 3) & 0xFF)) << "row " << y << " x " << x;
        }
    }
}

TEST(DibEncoder, TheWholeSourceIsWrittenWhateverTheSettersAndRectangle) {
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(20, 20, GUID_WICPixelFormat24bppBGR);
    FillPattern(bitmap);
    WICRect part{2, 2, 5, 5};
    // Passes both a 5 x 5 rectangle and, through setSize, a 10 x 10 size; neither may shrink the
    // output.
    const Written w = Encode(bitmap, true, &part, true);
    ASSERT_EQ(w.hr, S_OK);
    // Width and height are at 4 and 8 in the info header, here after 14 bytes of file header. 20
    // pixels of 3 bytes make rows of 60 with no padding, so the file has 54 + 1200 bytes.
    EXPECT_EQ(At<LONG>(w.bytes, 18), 20);
    EXPECT_EQ(At<LONG>(w.bytes, 22), 20);
    EXPECT_EQ(w.bytes.size(), 54u + 60 * 20);
}

TEST(DibEncoder, UnsetOrOddResolutionsWriteZero) {
    // Converted like a real value, -1 dpi would give about -39 pixels per metre; the header must
    // hold 0, meaning no resolution, in both directions.
    for (double dpi : {0.0, -1.0}) {
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(2, 2, GUID_WICPixelFormat24bppBGR, dpi);
        const Written w = Encode(bitmap, false);
        ASSERT_EQ(w.hr, S_OK);
        EXPECT_EQ(At<LONG>(w.bytes, 24), 0) << dpi;
        EXPECT_EQ(At<LONG>(w.bytes, 28), 0) << dpi;
    }
}

namespace {

// A source that claims a size and serves zero rows.
class ClaimedSource : public KvComObject<IWICBitmapSource> {
public:
    // Nothing is allocated for the claimed size, so a test can announce gigabytes at no cost.
    ClaimedSource(UINT w, UINT h) : m_w(w), m_h(h) {}
    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = m_w;
        *h = m_h;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override {
        *f = format;
        return failFormat ? E_ABORT : S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override {
        *x = *y = 96;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect* r, UINT stride, UINT size, BYTE* buffer) override {
        // Counts first and compares after, so failCopyAt is one-based: 2 fails the second copy.
        // Its default 0 never matches, as copies is at least 1 here.
        if (++copies == failCopyAt) {
            return E_ABORT;
        }
        std::memset(buffer, 0, size);
        return S_OK;
    }
    // Lets a test prove that a refusal came before any pixels were asked for.
    int copies = 0;
    int failCopyAt = 0;
    bool failFormat = false;
    GUID format = GUID_WICPixelFormat24bppBGR;

private:
    UINT m_w, m_h;
};

// A stream that takes at most `room` bytes in all, then reports short writes.
class ShortStream : public KvComObject<IStream> {
public:
    explicit ShortStream(ULONG room) : m_room(room) {}
    HRESULT Read(void*, ULONG, ULONG* got) override {
        if (got) *got = 0;
        return S_FALSE;
    }
    HRESULT Write(const void*, ULONG cb, ULONG* written) override {
        // Takes what still fits and returns S_OK all the same, so the count is the only sign of a
        // short write. With room for 10, a write of 40 takes 10 bytes and later ones take 0.
        const ULONG n = cb < m_room ? cb : m_room;
        m_room -= n;
        if (written) *written = n;
        m_pos += n;
        // Sums the bytes accepted and never goes back, whereas m_pos follows the seeks.
        total += n;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
        // Room is not given back by a seek: rewriting an earlier position uses it up again. Any
        // origin other than STREAM_SEEK_SET moves from the current position.
        if (origin == STREAM_SEEK_SET) m_pos = UINT64(move.QuadPart);
        else m_pos += move.QuadPart;
        if (pos) pos->QuadPart = m_pos;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
    UINT64 total = 0;

private:
    ULONG m_room;
    UINT64 m_pos = 0;
};

// The short form of Encode for writes meant to fail: no property bag, hence no file header, and no
// commits after WriteSource, whose result is returned as it is.
HRESULT WriteTo(IStream* stream, IWICBitmapSource* source) {
    KvComPtr<IWICBitmapEncoder> encoder;
    EXPECT_EQ(KvWicDibEncoder::CreateDibEncoder(encoder.put()), S_OK);
    EXPECT_EQ(encoder->Initialize(stream, WICBitmapEncoderNoCache), S_OK);
    KvComPtr<IWICBitmapFrameEncode> frame;
    EXPECT_EQ(encoder->CreateNewFrame(frame.put(), nullptr), S_OK);
    EXPECT_EQ(frame->Initialize(nullptr), S_OK);
    return frame->WriteSource(source, nullptr);
}

}  // namespace

TEST(DibEncoder, RefusesWhatTheSizeFieldsCannotHoldBeforeWriting) {
    // 40000 x 40000 at 24 bits is 4.8 GB: the 32-bit size fields would wrap.
    KvComPtr<ClaimedSource> source(new ClaimedSource(40000, 40000));
    // Room for almost 4 GB, so that the refusal cannot come from the stream running full.
    KvComPtr<ShortStream> stream(new ShortStream(0xFFFFFFFFu));
    EXPECT_EQ(WriteTo(stream, source), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    // No byte written and no copy made: the size has to be checked before the header goes out.
    EXPECT_EQ(stream->total, 0u);
    EXPECT_EQ(source->copies, 0);
}

TEST(DibEncoder, RefusesAClaimed65536Square8BitImage) {
    // 65536 x 65536 bytes is exactly 2 to the power 32, which becomes 0 in 32-bit arithmetic and
    // would pass for a tiny image. The product has to be formed in 64 bits.
    KvComPtr<ClaimedSource> source(new ClaimedSource(65536, 65536));
    source->format = GUID_WICPixelFormat8bppGray;
    KvComPtr<ShortStream> stream(new ShortStream(0xFFFFFFFFu));
    EXPECT_EQ(WriteTo(stream, source), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    EXPECT_EQ(stream->total, 0u);
}

TEST(DibEncoder, ACopyFailingPartWayReturnsItsError) {
    // 600 rows make blocks of 256, 256 and 88. The second copy fails after pixels have already
    // been written, and the count of 2 shows that the third is not tried.
    KvComPtr<ClaimedSource> source(new ClaimedSource(10, 600));
    source->failCopyAt = 2;
    KvComPtr<ShortStream> stream(new ShortStream(0xFFFFFFFFu));
    EXPECT_EQ(WriteTo(stream, source), E_ABORT);
    EXPECT_EQ(source->copies, 2);
}

TEST(DibEncoder, AShortWriteIsAFullMedium) {
    KvComPtr<ClaimedSource> source(new ClaimedSource(100, 300));
    // 10 bytes run out inside the 40-byte header, 40 hold just the header, and 2000 leave 1960 for
    // pixels, six rows of 300 and part of a seventh.
    for (ULONG room : {10u, 40u, 2000u}) {
        KvComPtr<ShortStream> stream(new ShortStream(room));
        EXPECT_EQ(WriteTo(stream, source), STG_E_MEDIUMFULL) << room;
    }
}

TEST(DibEncoder, ArgumentsAndState) {
    EXPECT_EQ(KvWicDibEncoder::CreateDibEncoder(nullptr), E_INVALIDARG);
    KvComPtr<IWICBitmapEncoder> encoder;
    ASSERT_EQ(KvWicDibEncoder::CreateDibEncoder(encoder.put()), S_OK);
    KvComPtr<IWICBitmapFrameEncode> frame;
    EXPECT_EQ(encoder->CreateNewFrame(frame.put(), nullptr), WINCODEC_ERR_NOTINITIALIZED);
    // The encoder is still uninitialised here, so this result shows that the null argument is
    // tested before the state.
    EXPECT_EQ(encoder->CreateNewFrame(nullptr, nullptr), E_INVALIDARG);
    // A refused Initialize must not use up the encoder: the same object is initialised with a real
    // stream below.
    EXPECT_EQ(encoder->Initialize(nullptr, WICBitmapEncoderNoCache), E_INVALIDARG);
    GUID container{};
    EXPECT_EQ(encoder->GetContainerFormat(&container), E_NOTIMPL);
    KvComPtr<IStream> stream;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put()), S_OK);
    ASSERT_EQ(encoder->Initialize(stream, WICBitmapEncoderNoCache), S_OK);
    ASSERT_EQ(encoder->CreateNewFrame(frame.put(), nullptr), S_OK);
    // The frame has not been initialised either, and the null source is still reported as the bad
    // argument.
    EXPECT_EQ(frame->WriteSource(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(frame->WritePixels(1, 1, 1, nullptr), E_NOTIMPL);
    KvComPtr<IWICBitmapEncoder> asEncoder;
    // The frame is an object of its own and must not answer for the encoder's interface.
    EXPECT_EQ(frame->QueryInterface(KV_IID_OF(IWICBitmapEncoder), asEncoder.put_void()), E_NOINTERFACE);
}

namespace {

// Brings any source to 8-bit RGBA, the common ground for comparing formats. Rows are packed at w *
// 4 bytes, so byte i belongs to pixel i / 4 and channel i % 4.
std::vector<BYTE> ToRgba(IWICBitmapSource* source) {
    KvComPtr<IWICImagingFactory> factory;
    EXPECT_EQ(GetImagingFactory(factory.put()), S_OK);
    KvComPtr<IWICFormatConverter> converter;
    EXPECT_EQ(factory->CreateFormatConverter(converter.put()), S_OK);
    EXPECT_EQ(converter->Initialize(source, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom),
              S_OK);
    UINT w = 0, h = 0;
    source->GetSize(&w, &h);
    std::vector<BYTE> rgba(size_t(w) * h * 4);
    EXPECT_EQ(converter->CopyPixels(nullptr, w * 4, UINT(rgba.size()), rgba.data()), S_OK);
    return rgba;
}

}  // namespace

TEST(DibEncoder, ImageMagickReadsWhatIsWritten) {
    if (system("command -v convert-im6.q16 >/dev/null 2>&1") != 0) {
        // A missing tool fails the test instead of skipping it, so the comparison cannot drop out
        // unnoticed.
        FAIL() << "convert-im6.q16 is missing: install the imagemagick package";
    }
    struct Case { const char* name; GUID format; UINT palette; };
    // The 200-colour palette is large enough for the pattern: in 13 x 5 pixels the highest index
    // is 4 * 7 + 12 * 3 = 64.
    const Case cases[] = {
        {"1bppIndexed", GUID_WICPixelFormat1bppIndexed, 2},  {"4bppIndexed", GUID_WICPixelFormat4bppIndexed, 16},
        {"8bppIndexed", GUID_WICPixelFormat8bppIndexed, 200}, {"8bppGray", GUID_WICPixelFormat8bppGray, 0},
        {"555", GUID_WICPixelFormat16bppBGR555, 0},          {"565", GUID_WICPixelFormat16bppBGR565, 0},
        {"24bppBGR", GUID_WICPixelFormat24bppBGR, 0},        {"32bppBGR", GUID_WICPixelFormat32bppBGR, 0},
        {"32bppBGRA", GUID_WICPixelFormat32bppBGRA, 0},      {"48bppRGB", GUID_WICPixelFormat48bppRGB, 0},
    };
    const std::string dir = ::testing::TempDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(13, 5, c.format);
        FillPattern(bitmap);
        if (c.palette != 0) {
            SetPalette(bitmap, c.palette);
        }
        const Written w = Encode(bitmap, true);
        ASSERT_EQ(w.hr, S_OK);
        // Unique per process: several test runs may share the temporary folder.
        const std::string stem = dir + "/kv_dibenc_" + std::to_string(getpid());
        const std::string bmp = stem + ".bmp", raw = stem + ".rgba";
        FILE* f = fopen(bmp.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(w.bytes.data(), 1, w.bytes.size(), f);
        fclose(f);
        // The rgba: output is a bare dump without a header, and -depth 8 makes it one byte per
        // channel, the same layout ToRgba returns.
        const std::string cmd = "convert-im6.q16 " + bmp + " -depth 8 rgba:" + raw;
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        std::vector<BYTE> theirs(13 * 5 * 4);
        f = fopen(raw.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fread(theirs.data(), 1, theirs.size(), f), theirs.size());
        fclose(f);
        // All cases share these two names, so the files go before the next one; doing it ahead of
        // the comparison also leaves none behind on a mismatch.
        std::remove(bmp.c_str());
        std::remove(raw.c_str());
        const std::vector<BYTE> ours = ToRgba(bitmap);
        for (size_t i = 0; i < ours.size(); ++i) {
            if (i % 4 == 3) {
                continue;  // BI_RGB 32 has no alpha to readers
            }
            // One step of difference is allowed because readers widen or narrow channels
            // differently: a 5-bit 3 becomes 25 by scaling with 255 / 31 but 24 by repeating its
            // bits.
            ASSERT_NEAR(int(theirs[i]), int(ours[i]), 1) << "pixel " << i / 4 << " channel " << i % 4;
        }
    }
}

TEST(DibEncoder, ThePlatformBmpDecoderReadsWhatIsWritten) {
    struct Case { const char* name; GUID format; UINT palette; };
    const Case cases[] = {
        {"1bppIndexed", GUID_WICPixelFormat1bppIndexed, 2},  {"2bppIndexed", GUID_WICPixelFormat2bppIndexed, 4},
        {"4bppIndexed", GUID_WICPixelFormat4bppIndexed, 16}, {"8bppIndexed", GUID_WICPixelFormat8bppIndexed, 256},
        {"2bppGray", GUID_WICPixelFormat2bppGray, 0},        {"8bppGray", GUID_WICPixelFormat8bppGray, 0},
        {"555", GUID_WICPixelFormat16bppBGR555, 0},          {"565", GUID_WICPixelFormat16bppBGR565, 0},
        {"24bppBGR", GUID_WICPixelFormat24bppBGR, 0},        {"32bppBGRA", GUID_WICPixelFormat32bppBGRA, 0},
        {"48bppRGB", GUID_WICPixelFormat48bppRGB, 0},        {"32bppCMYK", GUID_WICPixelFormat32bppCMYK, 0},
    };
    KvComPtr<IWICImagingFactory> factory;
    ASSERT_EQ(GetImagingFactory(factory.put()), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 300 rows, so that the file is written in two blocks and a wrong block order would show
        // in the decoded picture.
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(13, 300, c.format);
        FillPattern(bitmap);
        if (c.palette != 0) {
            SetPalette(bitmap, c.palette);
        }
        const Written w = Encode(bitmap, true);
        ASSERT_EQ(w.hr, S_OK);
        KvComPtr<IStream> in;
        // w is declared before the stream, decoder and frame, so its bytes outlive all three.
        ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(w.bytes.data(), UINT(w.bytes.size()),
                                                                                in.put()),
                  S_OK);
        KvComPtr<IWICBitmapDecoder> decoder;
        ASSERT_EQ(factory->CreateDecoderFromStream(in, nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()), S_OK);
        KvComPtr<IWICBitmapFrameDecode> frame;
        ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
        const std::vector<BYTE> theirs = ToRgba(frame);
        const std::vector<BYTE> ours = ToRgba(bitmap);
        ASSERT_EQ(theirs.size(), ours.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            if (i % 4 == 3) {
                continue;  // BI_RGB 32 reads as 32bppBGR
            }
            // Exact, unlike the ImageMagick test, since both pictures pass through the same
            // conversion in ToRgba.
            ASSERT_EQ(int(theirs[i]), int(ours[i])) << "pixel " << i / 4 << " channel " << i % 4;
        }
    }
}
