// Helpers of the PNG and GIF codec tests: a memory stream that can run out of room,
// a source that records what is read from it, and encoding one source to bytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICImagingFactory.h"
#include "platform/wic/WICPixelFormatTable.h"

namespace codectest {

// A read/write stream over a vector. Writes past `limit` bytes are cut short
// (S_OK with fewer bytes written, as a full medium answers).
class VectorStream final : public KvComObject<IStream> {
public:
    // The limit applies to writes only; initial data may be longer. The default, SIZE_MAX, in
    // effect means no limit.
    explicit VectorStream(std::vector<BYTE> data = {}, size_t limit = SIZE_MAX) : m_data(std::move(data)), m_limit(limit) {}

    // Reads what is left and answers S_FALSE when that is less than asked: with 10 bytes, at
    // position 8, a read of 4 gives 2 bytes and S_FALSE.
    HRESULT Read(void* pv, ULONG cb, ULONG* read) override {
        std::lock_guard<std::mutex> g(m_lock);
        // The position can lie past the end when refuseSeekPastEnd is off; testing for that first
        // keeps the unsigned subtraction from wrapping.
        const size_t n = m_pos >= m_data.size() ? 0 : std::min<size_t>(cb, m_data.size() - m_pos);
        // An empty vector may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (n != 0) {
            std::memcpy(pv, m_data.data() + m_pos, n);
        }
        m_pos += n;
        if (read != nullptr) {
            *read = ULONG(n);
        }
        ++reads;
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        std::lock_guard<std::mutex> g(m_lock);
        // The limit is an absolute position, not a total of bytes written. With a limit of 10, at
        // position 8, a write of 5 stores 2 bytes and still returns S_OK, so callers must compare
        // the written count; going back to overwrite earlier bytes still works.
        const size_t room = m_pos >= m_limit ? 0 : m_limit - m_pos;
        const size_t n = std::min<size_t>(cb, room);
        // Grows the vector but never shrinks it, so overwriting in the middle keeps the tail. A
        // gap left by a seek past the end is filled with zeros.
        if (m_pos + n > m_data.size()) {
            m_data.resize(m_pos + n);
        }
        if (n != 0) {
            std::memcpy(m_data.data() + m_pos, pv, n);
        }
        m_pos += n;
        if (written != nullptr) {
            *written = ULONG(n);
        }
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
        std::lock_guard<std::mutex> g(m_lock);
        // An origin other than SET or CUR counts from the end of the data.
        const int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? int64_t(m_pos) : int64_t(m_data.size());
        const int64_t to = base + move.QuadPart;
        // A refused seek leaves the position as it was.
        if (to < 0 || (refuseSeekPastEnd && uint64_t(to) > m_data.size())) {
            return STG_E_INVALIDFUNCTION;
        }
        m_pos = size_t(to);
        if (pos != nullptr) {
            pos->QuadPart = m_pos;
        }
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER size) override {
        m_data.resize(size_t(size.QuadPart));
        return S_OK;
    }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* stat, DWORD) override {
        *stat = STATSTG{};
        // The other fields stay zero, so the name is null and the caller has nothing to free.
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = m_data.size();
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

    // A reference to the live vector, taken without the lock: use it once writing has finished,
    // and copy it if the stream is to change or go away.
    const std::vector<BYTE>& Data() const { return m_data; }
    // When cleared, a seek past the end succeeds, a read there gives 0 bytes, and a write there
    // fills the gap with zeros.
    bool refuseSeekPastEnd = true;
    // Counts Read calls, including those that return nothing.
    int reads = 0;

private:
    std::mutex m_lock;
    std::vector<BYTE> m_data;
    size_t m_limit;
    size_t m_pos = 0;
};

inline KvComPtr<VectorStream> NewStream(std::vector<BYTE> data = {}, size_t limit = SIZE_MAX) {
    KvComPtr<VectorStream> s(new VectorStream(std::move(data), limit));
    return s;
}

// Forwards to a source and records each CopyPixels rectangle.
class RecordingSource final : public KvComObject<IWICBitmapSource> {
public:
    explicit RecordingSource(IWICBitmapSource* inner) : m_inner(inner) {}
    HRESULT GetSize(UINT* w, UINT* h) override { return m_inner->GetSize(w, h); }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override { return m_inner->GetPixelFormat(f); }
    HRESULT GetResolution(double* x, double* y) override { return m_inner->GetResolution(x, y); }
    HRESULT CopyPalette(IWICPalette* p) override { return m_inner->CopyPalette(p); }
    HRESULT CopyPixels(const WICRect* rc, UINT stride, UINT size, BYTE* buf) override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            // A null rectangle is recorded as four times -1, so a test can tell it from an
            // explicit rectangle over the whole source.
            rects.push_back(rc ? *rc : WICRect{-1, -1, -1, -1});
        }
        // The current call is already in the list: failAtCall = 2 lets calls 0 and 1 through and
        // fails the third. Failed calls stay recorded.
        if (failAtCall >= 0 && int(rects.size()) > failAtCall) {
            return WINCODEC_ERR_BADIMAGE;
        }
        return m_inner->CopyPixels(rc, stride, size, buf);
    }
    std::vector<WICRect> rects;
    int failAtCall = -1;  // CopyPixels calls from this index on fail

private:
    std::mutex m_lock;
    KvComPtr<IWICBitmapSource> m_inner;
};

// The stride is the caller's and may include padding. A failure is reported by EXPECT and doesn't
// end the calling test.
inline KvComPtr<IWICBitmap> BitmapFromBytes(UINT w, UINT h, const GUID& format, const std::vector<BYTE>& pixels,
                                            UINT stride) {
    KvComPtr<IWICBitmap> bmp;
    EXPECT_EQ(KvWicCreateBitmapFromMemory(w, h, format, stride, UINT(pixels.size()), pixels.data(), bmp.put()),
              S_OK);
    return bmp;
}

// ASSERT needs a void function and returns only from this one, so after a failure the calling test
// goes on. The colours are taken by value because InitializeCustom wants a pointer to non-const.
inline void SetColors(IWICBitmap* bmp, std::vector<WICColor> colors) {
    KvComPtr<IWICPalette> pal;
    ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
    ASSERT_EQ(pal->InitializeCustom(colors.data(), UINT(colors.size())), S_OK);
    ASSERT_EQ(bmp->SetPalette(pal), S_OK);
}

struct EncodeSettings {
    // Not owned: the GUID must live until Encode returns.
    const GUID* format = nullptr;  // SetPixelFormat before WriteSource; null: none
    double dpiX = 0, dpiY = 0;     // SetResolution when both are above 0
    std::vector<WICColor> palette; // SetPalette when not empty
    bool interlace = false;        // PNG "InterlaceOption"
};

// Encodes source as one frame of `container`; the bytes, or a failed HRESULT in *hr.
inline std::vector<BYTE> Encode(const GUID& container, IWICBitmapSource* source, const EncodeSettings& s = {},
                                HRESULT* result = nullptr, GUID* written = nullptr) {
    // Each step runs only while hr is a success, so the first failure skips the rest and is the
    // one reported.
    HRESULT hr = S_OK;
    auto stream = NewStream();
    KvComPtr<IWICBitmapEncoder> enc;
    KvComPtr<IWICBitmapFrameEncode> frame;
    KvComPtr<IPropertyBag2> bag;
    hr = KvWicCreateEncoder(container, enc.put());
    if (SUCCEEDED(hr)) hr = enc->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = enc->CreateNewFrame(frame.put(), bag.put());
    // The option has to be in the bag before frame->Initialize, which is where the frame receives
    // it.
    if (SUCCEEDED(hr) && s.interlace) {
        // A writable array, because pstrName is not a pointer to const.
        char name[] = "InterlaceOption";
        PROPBAG2 p{};
        p.dwType = PROPBAG2_TYPE_DATA;
        p.vt = VT_BOOL;
        p.pstrName = name;
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BOOL;
        v.boolVal = VARIANT_TRUE;
        hr = bag->Write(1, &p, &v);
    }
    if (SUCCEEDED(hr)) hr = frame->Initialize(bag);
    UINT w = 0, h = 0;
    if (SUCCEEDED(hr)) hr = source->GetSize(&w, &h);
    if (SUCCEEDED(hr)) hr = frame->SetSize(w, h);
    if (SUCCEEDED(hr) && s.dpiX > 0 && s.dpiY > 0) hr = frame->SetResolution(s.dpiX, s.dpiY);
    if (SUCCEEDED(hr) && !s.palette.empty()) {
        KvComPtr<IWICPalette> pal;
        hr = KvWicCreatePalette(pal.put());
        std::vector<WICColor> colors = s.palette;
        if (SUCCEEDED(hr)) hr = pal->InitializeCustom(colors.data(), UINT(colors.size()));
        if (SUCCEEDED(hr)) hr = frame->SetPalette(pal);
    }
    if (SUCCEEDED(hr) && s.format != nullptr) {
        // SetPixelFormat may replace the requested format with one the encoder supports. The local
        // copy protects the caller's GUID, and `written` receives the outcome; without a requested
        // format `written` is left alone.
        GUID f = *s.format;
        hr = frame->SetPixelFormat(&f);
        if (written != nullptr) *written = f;
    }
    // The null rectangle means the whole source, matching the size set above.
    if (SUCCEEDED(hr)) hr = frame->WriteSource(source, nullptr);
    // The frame is committed before the encoder, which completes the file; the bytes are taken
    // only after both.
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = enc->Commit();
    // Passing `result` makes a failure the caller's to judge; without it a failure fails the test.
    if (result != nullptr) {
        *result = hr;
    } else {
        EXPECT_EQ(hr, S_OK);
    }
    // After a failure the partly written stream is dropped and an empty vector returned.
    return FAILED(hr) ? std::vector<BYTE>{} : stream->Data();
}

// Tells a file that can't be opened (false, `out` untouched) from an empty one (true, `out`
// emptied).
inline bool ReadFile(const std::string& path, std::vector<BYTE>* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// Decodes every frame (at most 64) of hostile bytes the way the engine loads them,
// in bands of 256 rows, with a band buffer of bounded size; small frames also through
// the converter to 32bppBGRA. Any HRESULT is fine: only a crash, hang, leak or an
// allocation past the caps is a fault.
inline void DecodeInBands(const std::vector<BYTE>& bytes) {
    auto stream = NewStream(bytes);
    KvComPtr<IWICBitmapDecoder> dec;
    if (FAILED(KvWicCreateDecoderFromStream(stream, WICDecodeMetadataCacheOnDemand, dec.put()))) {
        return;
    }
    UINT count = 0;
    if (FAILED(dec->GetFrameCount(&count))) {
        return;
    }
    for (UINT i = 0; i < count && i < 64; ++i) {
        KvComPtr<IWICBitmapFrameDecode> frame;
        if (FAILED(dec->GetFrame(i, frame.put()))) {
            // One bad frame doesn't end the run; the later ones are still tried.
            continue;
        }
        UINT w = 0, h = 0;
        GUID format{};
        if (FAILED(frame->GetSize(&w, &h)) || FAILED(frame->GetPixelFormat(&format))) {
            continue;
        }
        const KvWicPixelFormatDesc* d = KvWicFindPixelFormat(format);
        // A format missing from the table is a test failure, unlike a failed HRESULT, since the
        // stride can't be computed without it.
        ASSERT_NE(d, nullptr);
        const uint64_t stride = (uint64_t(w) * d->bitsPerPixel + 7) / 8;
        // At most 256 rows and about 4 MiB, but at least one row: a stride of 40000 gives 4194304
        // / 40000 = 104 rows. The inner max avoids dividing by zero when the width is 0.
        const UINT band = UINT(std::max<uint64_t>(1, std::min<uint64_t>(256, (4u << 20) / std::max<uint64_t>(stride, 1))));
        // Above 4 MiB per row the band is a single row, so this check keeps the buffer to 64 MiB
        // at most.
        if (stride > (64u << 20)) {
            continue;
        }
        const size_t bufferBytes = size_t(stride) * band;
        std::unique_ptr<BYTE[]> buffer(new BYTE[bufferBytes]);  // not filled: only decoded rows are touched
        for (UINT y = 0; y < h; y += band) {
            // The last band is cut to the rows left: a height of 300 gives bands of 256 and 44.
            const WICRect r{0, INT(y), INT(w), INT(std::min(band, h - y))};
            if (FAILED(frame->CopyPixels(&r, UINT(stride), UINT(bufferBytes), buffer.get()))) {
                break;
            }
        }
        // Up to 2^20 pixels at 4 bytes each keeps the converted copy within 4 MiB. The 64-bit
        // product can't overflow for huge sizes.
        if (uint64_t(w) * h <= (1u << 20)) {
            KvComPtr<IWICFormatConverter> conv;
            ASSERT_EQ(KvWicCreateFormatConverter(conv.put()), S_OK);
            if (SUCCEEDED(conv->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                           WICBitmapPaletteTypeCustom))) {
                std::vector<BYTE> all(size_t(w) * 4 * h);
                (void)conv->CopyPixels(nullptr, w * 4, UINT(all.size()), all.data());
            }
        }
    }
}

}  // namespace codectest
