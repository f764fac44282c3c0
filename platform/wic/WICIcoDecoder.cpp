// The ICO decoder: one 32bppBGRA frame per directory entry, at the size its own image
// header gives (the directory's one-byte sizes are not trusted).
//
// Every entry must lie inside the stream (WINCODEC_ERR_BADHEADER otherwise). A DIB
// entry is a BITMAPINFOHEADER with the doubled height, a palette, the colour rows (1,
// 4, 8, 24 or 32 bits, BI_RGB) and the 1-bit AND mask; the mask gives the alpha (set
// bit: transparent) unless a 32-bit entry carries alpha of its own. A PNG entry is
// decoded by the PNG decoder over the entry's bytes and converted to 32bppBGRA.
// Indices past the palette take its last entry.
#include <algorithm>
#include <cstring>

#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICDecoderBase.h"
#include "platform/wic/WICImageLimits.h"
#include "platform/wic/WICImagingFactory.h"

namespace {

using namespace kvwic;

inline UINT Le16(const BYTE* p) { return UINT(p[0]) | UINT(p[1]) << 8; }
inline UINT Le32(const BYTE* p) { return UINT(p[0]) | UINT(p[1]) << 8 | UINT(p[2]) << 16 | UINT(p[3]) << 24; }

// OnInitialize admits only entries with a nonzero size that end inside the stream, and later code
// relies on that. The fields are 64-bit, so adding two 32-bit directory values cannot wrap.
struct IcoEntry {
    UINT64 offset = 0;
    UINT64 size = 0;
};

// The DIB of one entry, as its header describes it.
struct IcoDib {
    UINT width = 0;
    UINT height = 0;
    UINT bpp = 0;
    UINT64 xorOffset = 0;  // from the file's start
    UINT64 xorStride = 0;
    UINT64 andStride = 0;
    // May be less than the colour and mask rows need; Load never reads past it, so a short entry
    // does not pick up bytes of whatever follows it.
    UINT64 available = 0;  // entry bytes from xorOffset on
    std::vector<WICColor> palette;
    double dpiX = 0;
    double dpiY = 0;
};

// Checks the header and reads the palette, but leaves the pixel rows to IcoFrame::Load. On failure
// *d may be half filled, so the caller must drop it.
HRESULT ParseDib(const KvWicStreamReader& r, const IcoEntry& e, IcoDib* d) {
    BYTE h[40];
    if (e.size < sizeof h) {
        return WINCODEC_ERR_BADHEADER;
    }
    HRESULT hr = r.ReadExact(e.offset, h, sizeof h, WINCODEC_ERR_BADHEADER);
    if (FAILED(hr)) {
        return hr;
    }
    const UINT headerSize = Le32(h);
    const INT32 width = INT32(Le32(h + 4));
    const INT32 height = INT32(Le32(h + 8));
    const UINT planes = Le16(h + 12);
    d->bpp = Le16(h + 14);
    const UINT compression = Le32(h + 16);
    const UINT colorsUsed = Le32(h + 32);
    // A height of 2 is the least that gives one colour row. Negative heights are refused, so the
    // row flip in OnCopyPixels holds for every accepted image. Bounding headerSize by e.size also
    // keeps the subtraction in the palette check from wrapping.
    if (headerSize < 40 || headerSize > e.size || width <= 0 || height < 2 || planes > 1) {
        return WINCODEC_ERR_BADHEADER;
    }
    if (compression != BI_RGB) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    switch (d->bpp) {
        case 1: case 4: case 8: case 24: case 32: break;
        default: return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    d->width = UINT(width);
    d->height = UINT(height) / 2;  // colour rows, then as many mask rows
    hr = KvCheckImagePixels(d->width, d->height);
    if (FAILED(hr)) {
        return hr;
    }
    d->dpiX = KvDpiFromPixelsPerMetre(INT32(Le32(h + 24)));
    d->dpiY = KvDpiFromPixelsPerMetre(INT32(Le32(h + 28)));
    // Rows are padded to whole 32-bit words: 17 pixels at 24 bits are 408 bits, so 52 bytes, and
    // their mask row takes 4.
    d->xorStride = (UINT64(d->bpp) * d->width + 31) / 32 * 4;
    d->andStride = (UINT64(d->width) + 31) / 32 * 4;

    UINT64 colors = 0;
    if (d->bpp <= 8) {
        const UINT full = 1u << d->bpp;
        // Zero means a full palette, and larger counts are cut to it (300 at 8 bits becomes 256),
        // which keeps the read within raw. An indexed image thus has at least one colour, as Pixel
        // needs.
        colors = colorsUsed == 0 || colorsUsed > full ? full : colorsUsed;
    }
    const UINT64 paletteAt = e.offset + headerSize;
    if (colors * 4 > e.size - headerSize) {
        return WINCODEC_ERR_BADHEADER;
    }
    BYTE raw[256 * 4];
    hr = r.ReadExact(paletteAt, raw, ULONG(colors * 4), WINCODEC_ERR_BADHEADER);
    if (FAILED(hr)) {
        return hr;
    }
    d->palette.resize(size_t(colors));
    for (size_t i = 0; i < colors; ++i) {
        // File order is blue, green, red and a fourth byte that is ignored: 10 20 30 00 (hex)
        // becomes 0xFF302010.
        d->palette[i] = 0xFF000000u | UINT(raw[4 * i + 2]) << 16 | UINT(raw[4 * i + 1]) << 8 | raw[4 * i];
    }
    d->xorOffset = paletteAt + colors * 4;
    // Cannot wrap, because the palette was checked to fit in the entry; it is zero when nothing
    // follows the palette.
    d->available = e.offset + e.size - d->xorOffset;
    return S_OK;
}

// Serves either kind of entry, depending on which Init method ran. A PNG frame passes copies on to
// its converter; a DIB frame reads its rows at the first copy and turns them into BGRA on each
// request.
class IcoFrame : public KvWicFrameBase {
public:
    explicit IcoFrame(std::shared_ptr<std::mutex> lock) : KvWicFrameBase(std::move(lock)) {}

    HRESULT InitDib(const KvWicStreamReader& reader, const IcoDib& dib) {
        m_reader = reader;
        m_dib = dib;
        return SetFrameInfo(dib.width, dib.height, GUID_WICPixelFormat32bppBGRA, dib.dpiX, dib.dpiY);
    }

    // Each step runs only if the one before succeeded, and m_png is set last, since a non-null
    // m_png is what sends OnCopyPixels down the PNG path.
    HRESULT InitPng(const KvWicStreamReader& reader, const IcoEntry& e) {
        KvComPtr<IStream> region;
        HRESULT hr = KvWicCreateStreamRegion(reader, e.offset, e.size, region.put());
        KvComPtr<IWICBitmapDecoder> png;
        KvComPtr<IWICBitmapFrameDecode> frame;
        if (SUCCEEDED(hr)) {
            hr = KvWicCreatePngDecoder(region, WICDecodeMetadataCacheOnDemand, png.put());
        }
        if (SUCCEEDED(hr)) {
            hr = png->GetFrame(0, frame.put());
        }
        KvComPtr<IWICFormatConverter> converter;
        if (SUCCEEDED(hr)) {
            hr = KvWicCreateFormatConverter(converter.put());
        }
        if (SUCCEEDED(hr)) {
            hr = converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
        }
        UINT w = 0, h = 0;
        double dpiX = 0, dpiY = 0;
        if (SUCCEEDED(hr)) {
            hr = frame->GetSize(&w, &h);
        }
        if (SUCCEEDED(hr)) {
            hr = frame->GetResolution(&dpiX, &dpiY);
        }
        if (FAILED(hr)) {
            return hr;
        }
        m_png = converter;
        return SetFrameInfo(w, h, GUID_WICPixelFormat32bppBGRA, dpiX, dpiY);
    }

protected:
    HRESULT OnCopyPixels(const WICRect& rect, UINT stride, BYTE* buffer) override {
        if (m_png) {
            // The last row needs no stride padding: 3 rows of 10 pixels with stride 64 take 2 * 64
            // + 40 = 168 bytes.
            const UINT64 bytes = UINT64(rect.Height - 1) * stride + UINT64(rect.Width) * 4;
            return m_png->CopyPixels(&rect, stride, UINT(bytes), buffer);
        }
        HRESULT hr = Load();
        if (FAILED(hr)) {
            return hr;
        }
        for (INT i = 0; i < rect.Height; ++i) {
            // Colour and mask rows are both stored bottom-up: with 32 rows, output row 0 is file
            // row 31.
            const UINT fileRow = m_dib.height - 1 - UINT(rect.Y + i);
            const UINT64 colourAt = fileRow * m_dib.xorStride;
            const UINT64 maskAt = m_dib.height * m_dib.xorStride + fileRow * m_dib.andStride;
            // The ends leave out row padding, so a final row that lacks only its padding still
            // decodes. Since the data may be short, each requested row is checked; a failure can
            // come after earlier rows were written.
            const UINT64 colourEnd = colourAt + (UINT64(m_dib.bpp) * m_dib.width + 7) / 8;
            const UINT64 maskEnd = maskAt + (UINT64(m_dib.width) + 7) / 8;
            if (colourEnd > m_data.size() || (!m_ownAlpha && maskEnd > m_data.size())) {
                return WINCODEC_ERR_BADIMAGE;
            }
            BYTE* out = buffer + size_t(i) * stride;
            const BYTE* colour = m_data.data() + colourAt;
            const BYTE* mask = m_data.data() + maskAt;
            for (INT k = 0; k < rect.Width; ++k, out += 4) {
                const UINT x = UINT(rect.X + k);
                Pixel(colour, x, out);
                if (!m_ownAlpha) {
                    // Must follow Pixel, which writes out[3] itself. The leftmost pixel is the
                    // high bit: x = 10 tests bit 5 of byte 1.
                    out[3] = (mask[x / 8] >> (7 - x % 8)) & 1 ? 0 : 0xFF;
                }
            }
        }
        return S_OK;
    }

private:
    // The colour rows and the mask, read once; whether 32-bit colour has its own alpha.
    HRESULT Load() {
        if (m_loaded) {
            return S_OK;
        }
        const UINT64 need = UINT64(m_dib.height) * (m_dib.xorStride + m_dib.andStride);
        // A short entry is no error here; only copies that touch missing rows fail.
        const UINT64 bytes = std::min(need, m_dib.available);
        HRESULT hr = KvCheckDecodeBufferBytes(bytes);
        if (FAILED(hr)) {
            return hr;
        }
        m_data.resize(size_t(bytes));
        ULONG got = 0;
        hr = m_reader.ReadAt(m_dib.xorOffset, m_data.data(), ULONG(bytes), &got);
        if (FAILED(hr)) {
            // m_loaded stays false, so a later copy tries the read again.
            m_data.clear();
            return hr;
        }
        // Trimmed to what was really read, because OnCopyPixels takes m_data.size() as the limit
        // of valid data.
        m_data.resize(got);
        if (m_dib.bpp == 32) {
            // 32-bit rows have no padding, so steps of 4 from byte 3 meet every alpha byte. One
            // nonzero value turns the mask off for the whole image. The bound keeps mask bytes
            // from being taken for alpha.
            const size_t colourBytes = std::min<size_t>(m_data.size(), size_t(m_dib.height * m_dib.xorStride));
            for (size_t i = 3; i < colourBytes && !m_ownAlpha; i += 4) {
                m_ownAlpha = m_data[i] != 0;
            }
        }
        m_loaded = true;
        return S_OK;
    }

    void Pixel(const BYTE* row, UINT x, BYTE* out) const {
        switch (m_dib.bpp) {
            case 32:
                memcpy(out, row + size_t(x) * 4, 4);
                return;
            case 24:
                memcpy(out, row + size_t(x) * 3, 3);
                out[3] = 0xFF;
                return;
            default: {
                const UINT bits = m_dib.bpp;
                const UINT bit = x * bits;
                // Pixels are packed from the high bits down: at 4 bits, x = 3 starts at bit 12, so
                // it is the low half of byte 1.
                UINT index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                index = std::min<UINT>(index, UINT(m_dib.palette.size()) - 1);
                const WICColor c = m_dib.palette[index];
                out[0] = BYTE(c);
                out[1] = BYTE(c >> 8);
                out[2] = BYTE(c >> 16);
                out[3] = 0xFF;
                return;
            }
        }
    }

    KvWicStreamReader m_reader;
    IcoDib m_dib;
    KvComPtr<IWICBitmapSource> m_png;
    std::vector<BYTE> m_data;
    bool m_loaded = false;
    bool m_ownAlpha = false;
};

// Reads and checks the whole directory up front, but looks at an entry's contents only when its
// frame is asked for, so a bad image header fails that frame and not the file.
class IcoDecoder : public KvWicDecoderBase {
public:
    IcoDecoder() : KvWicDecoderBase(GUID_ContainerFormatIco) {}

protected:
    HRESULT OnInitialize(IStream* stream) override {
        KvWicStreamReader reader;
        HRESULT hr = reader.Init(stream);
        if (FAILED(hr)) {
            return hr;
        }
        BYTE head[6];
        hr = reader.ReadExact(0, head, sizeof head, WINCODEC_ERR_BADHEADER);
        if (FAILED(hr)) {
            return hr;
        }
        const UINT count = Le16(head + 4);
        // The type word must be 1 (icon); cursor files, which carry 2, are refused.
        if (Le16(head) != 0 || Le16(head + 2) != 1 || count == 0) {
            return WINCODEC_ERR_BADHEADER;
        }
        // A 16-bit count keeps this below 1 MiB, so it needs no separate limit.
        std::vector<BYTE> dir(size_t(count) * 16);
        hr = reader.ReadExact(6, dir.data(), ULONG(dir.size()), WINCODEC_ERR_BADHEADER);
        if (FAILED(hr)) {
            return hr;
        }
        std::vector<IcoEntry> entries(count);
        for (UINT i = 0; i < count; ++i) {
            const BYTE* d = dir.data() + size_t(i) * 16;
            entries[i].size = Le32(d + 8);
            entries[i].offset = Le32(d + 12);
            // Testing the offset first keeps the subtraction from wrapping. One bad entry refuses
            // the whole file.
            if (entries[i].size == 0 || entries[i].offset > reader.Size() ||
                entries[i].size > reader.Size() - entries[i].offset) {
                return WINCODEC_ERR_BADHEADER;
            }
        }
        // Members are set only once every entry has passed, so a failed call leaves them
        // untouched.
        m_reader = reader;
        m_entries = std::move(entries);
        SetFrameCount(count);
        return S_OK;
    }

    HRESULT OnGetFrame(UINT index, IWICBitmapFrameDecode** out) override {
        // The index is not checked here; it must be below the count given to SetFrameCount.
        const IcoEntry& e = m_entries[index];
        static const BYTE kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        BYTE sig[8] = {};
        ULONG got = 0;
        // An entry shorter than 8 bytes cannot match the signature and goes on to ParseDib, which
        // refuses anything under 40 bytes.
        HRESULT hr = m_reader.ReadAt(e.offset, sig, ULONG(std::min<UINT64>(8, e.size)), &got);
        if (FAILED(hr)) {
            return hr;
        }
        if (got == 8 && memcmp(sig, kPng, 8) == 0) {
            return KvWicCreateFrame<IcoFrame>(SharedLock(), out, [&](IcoFrame* f) { return f->InitPng(m_reader, e); });
        }
        IcoDib dib;
        hr = ParseDib(m_reader, e, &dib);
        if (FAILED(hr)) {
            return hr;
        }
        return KvWicCreateFrame<IcoFrame>(SharedLock(), out, [&](IcoFrame* f) { return f->InitDib(m_reader, dib); });
    }

private:
    KvWicStreamReader m_reader;
    std::vector<IcoEntry> m_entries;
};

}  // namespace

HRESULT KvWicCreateIcoDecoder(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** out) {
    return KvWicCreateDecoder<IcoDecoder>(stream, options, out);
}
