// The BMP decoder: one frame from a "BM" file.
//
// Headers of 12 (OS/2 1.x, 16-bit sizes, 3-byte palette entries), 16 and 64 (OS/2 2.x),
// 40, 52, 56, 108 and 124 bytes. Pixel formats:
//   BI_RGB 1/2/4/8 bits     1/2/4/8bppIndexed, opaque palette of biClrUsed entries
//                           (2^bpp when 0 or more), never past bfOffBits
//   BI_RGB 16/24/32/48/64   16bppBGR555, 24bppBGR, 32bppBGR, 48bppRGB, 64bppRGBA, as stored
//   BI_BITFIELDS 16/32      555 and 565 as stored; 8-8-8 as 32bppBGR, with an 8-bit top
//                           alpha mask as 32bppBGRA; any other masks scaled to 8 bits,
//                           round(v x 255 / max), into 32bppBGR (32bppBGRA with an alpha
//                           mask); a zero mask reads 0. BI_ALPHABITFIELDS likewise.
//   BI_RLE8 / BI_RLE4       8 / 4bppIndexed, decoded whole on first use; runs and deltas
//                           are clipped to the image, pixels never reached are index 0.
// Rows start at bfOffBits (biSizeImage is ignored); a negative height means top-down
// rows, refused for RLE. BI_JPEG, BI_PNG and the OS/2 Huffman and RLE24 compressions
// are not decoded (WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT).
//
// Missing data is never made up: CopyPixels writes the rows it can, top first, and
// gives WINCODEC_ERR_BADIMAGE at the first row the file does not hold (for a bottom-up
// file cut short, that is the top row).
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICDecoderBase.h"
#include "platform/wic/WICImageLimits.h"
#include "platform/wic/WICPixelCopy.h"

namespace {

using namespace kvwic;

inline UINT Le16(const BYTE* p) { return UINT(p[0]) | UINT(p[1]) << 8; }
inline UINT Le32(const BYTE* p) { return UINT(p[0]) | UINT(p[1]) << 8 | UINT(p[2]) << 16 | UINT(p[3]) << 24; }

constexpr DWORD kOs2Huffman = 3;  // in a 64-byte OS/2 header
constexpr DWORD kOs2Rle24 = 4;

enum class Kind { Direct, Fields, Rle8, Rle4 };

// One channel of a bit-field pixel.
struct Channel {
    UINT mask = 0;
    UINT shift = 0;
    UINT64 max = 0;  // mask >> shift

    void Set(UINT m) {
        mask = m;
        shift = m ? UINT(std::countr_zero(m)) : 0;
        max = m >> shift;
    }
    BYTE Read(UINT pixel) const {
        if (max == 0) {
            return 0;
        }
        const UINT64 v = (pixel & mask) >> shift;
        return BYTE((v * 510 + max) / (2 * max));
    }
};

struct BmpLayout {
    UINT width = 0;
    UINT height = 0;
    bool topDown = false;
    UINT bpp = 0;
    Kind kind = Kind::Direct;
    GUID format{};
    UINT64 bitsOffset = 0;
    UINT64 stride = 0;  // bytes per stored row, padded to 4
    Channel red, green, blue, alpha;
    std::vector<WICColor> palette;
    double dpiX = 0;
    double dpiY = 0;
};

GUID IndexedFormat(UINT bpp) {
    switch (bpp) {
        case 1: return GUID_WICPixelFormat1bppIndexed;
        case 2: return GUID_WICPixelFormat2bppIndexed;
        case 4: return GUID_WICPixelFormat4bppIndexed;
        default: return GUID_WICPixelFormat8bppIndexed;
    }
}

// The format of stored pixels copied as they are, or false.
bool DirectFormat(UINT bpp, GUID* format) {
    switch (bpp) {
        case 1: case 2: case 4: case 8: *format = IndexedFormat(bpp); return true;
        case 16: *format = GUID_WICPixelFormat16bppBGR555; return true;
        case 24: *format = GUID_WICPixelFormat24bppBGR; return true;
        case 32: *format = GUID_WICPixelFormat32bppBGR; return true;
        case 48: *format = GUID_WICPixelFormat48bppRGB; return true;
        case 64: *format = GUID_WICPixelFormat64bppRGBA; return true;
        default: return false;
    }
}

// Bit fields: the masks that are a stored format pass as such, the others are scaled.
void ChooseFieldsFormat(UINT r, UINT g, UINT b, UINT a, BmpLayout* L) {
    L->red.Set(r);
    L->green.Set(g);
    L->blue.Set(b);
    L->alpha.Set(a);
    L->kind = Kind::Direct;
    if (L->bpp == 16 && a == 0 && r == 0x7C00 && g == 0x03E0 && b == 0x001F) {
        L->format = GUID_WICPixelFormat16bppBGR555;
    } else if (L->bpp == 16 && a == 0 && r == 0xF800 && g == 0x07E0 && b == 0x001F) {
        L->format = GUID_WICPixelFormat16bppBGR565;
    } else if (L->bpp == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF && a == 0) {
        L->format = GUID_WICPixelFormat32bppBGR;
    } else if (L->bpp == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF && a == 0xFF000000u) {
        L->format = GUID_WICPixelFormat32bppBGRA;
    } else {
        L->kind = Kind::Fields;
        L->format = a != 0 ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat32bppBGR;
    }
}

HRESULT ParseBmp(const KvWicStreamReader& r, BmpLayout* L) {
    BYTE fh[14];
    HRESULT hr = r.ReadExact(0, fh, sizeof fh, WINCODEC_ERR_BADHEADER);
    if (FAILED(hr)) {
        return hr;
    }
    if (fh[0] != 'B' || fh[1] != 'M') {
        return WINCODEC_ERR_BADHEADER;
    }
    L->bitsOffset = Le32(fh + 10);

    BYTE ih[124] = {};
    hr = r.ReadExact(14, ih, 4, WINCODEC_ERR_BADHEADER);
    if (FAILED(hr)) {
        return hr;
    }
    const UINT headerSize = Le32(ih);
    switch (headerSize) {
        case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: break;
        default: return WINCODEC_ERR_BADHEADER;
    }
    hr = r.ReadExact(14, ih, headerSize, WINCODEC_ERR_BADHEADER);
    if (FAILED(hr)) {
        return hr;
    }

    INT64 width = 0, height = 0;
    UINT planes = 0, compression = BI_RGB, colorsUsed = 0, entryBytes = 4;
    if (headerSize == 12) {
        width = Le16(ih + 4);
        height = Le16(ih + 6);
        planes = Le16(ih + 8);
        L->bpp = Le16(ih + 10);
        entryBytes = 3;
    } else {
        width = INT32(Le32(ih + 4));
        height = INT32(Le32(ih + 8));
        planes = Le16(ih + 12);
        L->bpp = Le16(ih + 14);
        if (headerSize >= 40) {
            compression = Le32(ih + 16);
            L->dpiX = KvDpiFromPixelsPerMetre(INT32(Le32(ih + 24)));
            L->dpiY = KvDpiFromPixelsPerMetre(INT32(Le32(ih + 28)));
            colorsUsed = Le32(ih + 32);
        }
    }
    if (planes != 1 || width <= 0 || height == 0 || height == INT64(INT_MIN)) {
        return WINCODEC_ERR_BADHEADER;
    }
    L->topDown = height < 0;
    L->width = UINT(width);
    L->height = UINT(height < 0 ? -height : height);

    // Bytes between the info header and the palette: the masks of a 40-byte header.
    UINT64 masksAfter = 0;
    if (headerSize == 64 && (compression == kOs2Huffman || compression == kOs2Rle24)) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    switch (compression) {
        case BI_RGB:
            if (!DirectFormat(L->bpp, &L->format)) {
                return WINCODEC_ERR_BADHEADER;
            }
            L->kind = Kind::Direct;
            break;
        case BI_RLE8:
        case BI_RLE4:
            if (L->bpp != (compression == BI_RLE8 ? 8u : 4u) || L->topDown) {
                return WINCODEC_ERR_BADHEADER;
            }
            L->kind = compression == BI_RLE8 ? Kind::Rle8 : Kind::Rle4;
            L->format = IndexedFormat(L->bpp);
            break;
        case BI_BITFIELDS:
        case BI_ALPHABITFIELDS: {
            if (L->bpp != 16 && L->bpp != 32) {
                return WINCODEC_ERR_BADHEADER;
            }
            BYTE m[16] = {};
            const UINT count = compression == BI_ALPHABITFIELDS ? 4 : 3;
            if (headerSize == 40) {
                masksAfter = 4 * count;
                hr = r.ReadExact(14 + 40, m, 4 * count, WINCODEC_ERR_BADHEADER);
                if (FAILED(hr)) {
                    return hr;
                }
            } else if (headerSize >= 52) {
                memcpy(m, ih + 40, headerSize >= 56 ? 16 : 12);
            } else {
                return WINCODEC_ERR_BADHEADER;
            }
            ChooseFieldsFormat(Le32(m), Le32(m + 4), Le32(m + 8), Le32(m + 12), L);
            break;
        }
        default:  // BI_JPEG, BI_PNG and anything newer
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }

    hr = KvCheckImagePixels(L->width, L->height);
    if (FAILED(hr)) {
        return hr;
    }
    L->stride = (UINT64(L->bpp) * L->width + 31) / 32 * 4;
    hr = KvCheckDecodeBufferBytes(L->stride);
    if (FAILED(hr)) {
        return hr;
    }

    if (L->bpp <= 8) {
        const UINT full = 1u << L->bpp;
        UINT64 count = colorsUsed == 0 || colorsUsed > full ? full : colorsUsed;
        const UINT64 start = 14 + UINT64(headerSize) + masksAfter;
        // The palette ends where the rows begin (OS/2 files with a short palette).
        const UINT64 room = L->bitsOffset > start ? (L->bitsOffset - start) / entryBytes : 0;
        if (room != 0 && room < count) {
            count = room;
        }
        BYTE raw[256 * 4];
        hr = r.ReadExact(start, raw, ULONG(count * entryBytes), WINCODEC_ERR_BADHEADER);
        if (FAILED(hr)) {
            return hr;
        }
        L->palette.resize(size_t(count));
        for (size_t i = 0; i < count; ++i) {
            const BYTE* e = raw + i * entryBytes;
            L->palette[i] = 0xFF000000u | UINT(e[2]) << 16 | UINT(e[1]) << 8 | e[0];
        }
    }
    return S_OK;
}

// Reads RLE data a block at a time; Next fails at the data's end.
class RleInput {
public:
    RleInput(const KvWicStreamReader& r, UINT64 offset) : m_reader(r), m_offset(offset) {}
    HRESULT Next(BYTE* b, bool* ok) {
        if (m_pos == m_len) {
            ULONG got = 0;
            const HRESULT hr = m_reader.ReadAt(m_offset, m_buf, sizeof m_buf, &got);
            if (FAILED(hr)) {
                return hr;
            }
            m_offset += got;
            m_pos = 0;
            m_len = got;
            if (got == 0) {
                *ok = false;
                return S_OK;
            }
        }
        *b = m_buf[m_pos++];
        *ok = true;
        return S_OK;
    }

private:
    const KvWicStreamReader& m_reader;
    UINT64 m_offset;
    BYTE m_buf[65536];
    ULONG m_pos = 0;
    ULONG m_len = 0;
};

class BmpFrame : public KvWicFrameBase {
public:
    explicit BmpFrame(std::shared_ptr<std::mutex> lock) : KvWicFrameBase(std::move(lock)) {}

    HRESULT Init(const KvWicStreamReader& reader, const BmpLayout& layout) {
        m_reader = reader;
        m_layout = layout;
        if (!layout.palette.empty()) {
            SetFramePalette(layout.palette);
        }
        return SetFrameInfo(layout.width, layout.height, layout.format, layout.dpiX, layout.dpiY);
    }

protected:
    HRESULT OnCopyPixels(const WICRect& rect, UINT stride, BYTE* buffer) override {
        if (m_layout.kind == Kind::Rle8 || m_layout.kind == Kind::Rle4) {
            return CopyRle(rect, stride, buffer);
        }
        return CopyStored(rect, stride, buffer);
    }

private:
    UINT FileRow(UINT imageRow) const { return m_layout.topDown ? imageRow : m_layout.height - 1 - imageRow; }

    // BI_RGB and bit fields: the rectangle's rows read in blocks of about 1 MiB.
    HRESULT CopyStored(const WICRect& rect, UINT stride, BYTE* buffer) {
        const BmpLayout& L = m_layout;
        const UINT64 rowBytes = (UINT64(L.bpp) * L.width + 7) / 8;  // the last row needs no padding
        const UINT64 perBlock = std::max<UINT64>(1, (UINT64(1) << 20) / L.stride);
        for (UINT done = 0; done < UINT(rect.Height);) {
            const UINT n = UINT(std::min<UINT64>(perBlock, UINT(rect.Height) - done));
            const UINT first = FileRow(UINT(rect.Y) + done);
            const UINT last = FileRow(UINT(rect.Y) + done + n - 1);
            const UINT low = std::min(first, last);
            const UINT64 bytes = UINT64(n - 1) * L.stride + rowBytes;
            m_block.resize(size_t(bytes));
            ULONG got = 0;
            const HRESULT hr = m_reader.ReadAt(L.bitsOffset + UINT64(low) * L.stride, m_block.data(), ULONG(bytes), &got);
            if (FAILED(hr)) {
                return hr;
            }
            for (UINT i = 0; i < n; ++i) {
                const UINT64 at = UINT64(FileRow(UINT(rect.Y) + done + i) - low) * L.stride;
                if (at + rowBytes > got) {
                    return WINCODEC_ERR_BADIMAGE;
                }
                ConvertRow(m_block.data() + at, rect, buffer + size_t(done + i) * stride);
            }
            done += n;
        }
        return S_OK;
    }

    void ConvertRow(const BYTE* src, const WICRect& rect, BYTE* dst) const {
        const BmpLayout& L = m_layout;
        if (L.kind == Kind::Direct) {
            CopyBits(src, UINT64(rect.X) * L.bpp, dst, 0, UINT64(rect.Width) * L.bpp);
            return;
        }
        const UINT bytes = L.bpp / 8;
        src += size_t(rect.X) * bytes;
        const bool hasAlpha = L.alpha.mask != 0;
        for (INT x = 0; x < rect.Width; ++x, src += bytes, dst += 4) {
            const UINT v = bytes == 2 ? Le16(src) : Le32(src);
            dst[0] = L.blue.Read(v);
            dst[1] = L.green.Read(v);
            dst[2] = L.red.Read(v);
            dst[3] = hasAlpha ? L.alpha.Read(v) : 0xFF;
        }
    }

    // RLE: the whole image once, stored rows bottom first at the output format's row size.
    HRESULT DecodeRle() {
        const BmpLayout& L = m_layout;
        const bool four = L.kind == Kind::Rle4;
        m_rleStride = four ? (UINT64(L.width) + 1) / 2 : L.width;
        HRESULT hr = KvCheckDecodeBufferBytes(m_rleStride * L.height);
        if (FAILED(hr)) {
            return hr;
        }
        m_rle.assign(size_t(m_rleStride * L.height), 0);
        RleInput in(m_reader, L.bitsOffset);
        UINT64 x = 0, y = 0;
        bool ok = true;
        auto put = [&](BYTE index) {
            if (x < L.width) {
                BYTE* p = m_rle.data() + y * m_rleStride;
                if (four) {
                    p[x / 2] = BYTE(x % 2 ? (p[x / 2] & 0xF0) | index : (p[x / 2] & 0x0F) | index << 4);
                } else {
                    p[x] = index;
                }
                ++x;
            }
        };
        bool complete = false;
        while (y < L.height) {
            BYTE count = 0, code = 0;
            if (FAILED(hr = in.Next(&count, &ok)) || !ok || FAILED(hr = in.Next(&code, &ok)) || !ok) {
                break;
            }
            if (count != 0) {  // a run: one index, or two alternating nibbles
                for (UINT i = 0; i < count && x < L.width; ++i) {
                    put(four ? BYTE(i % 2 ? code & 0x0F : code >> 4) : code);
                }
                continue;
            }
            if (code == 0) {  // end of line
                x = 0;
                ++y;
            } else if (code == 1) {  // end of bitmap
                complete = true;
                break;
            } else if (code == 2) {  // delta: right and up, clipped
                BYTE dx = 0, dy = 0;
                if (FAILED(hr = in.Next(&dx, &ok)) || !ok || FAILED(hr = in.Next(&dy, &ok)) || !ok) {
                    break;
                }
                x = std::min<UINT64>(x + dx, L.width);
                y += dy;
            } else {  // literal pixels, padded to a 16-bit boundary
                const UINT bytes = four ? (code + 1u) / 2 : code;
                BYTE b = 0;
                for (UINT i = 0; i < bytes && ok; ++i) {
                    if (FAILED(hr = in.Next(&b, &ok)) || !ok) {
                        break;
                    }
                    if (four) {
                        put(BYTE(b >> 4));
                        if (2 * i + 1 < code) {
                            put(BYTE(b & 0x0F));
                        }
                    } else {
                        put(b);
                    }
                }
                if (FAILED(hr) || !ok || (bytes % 2 == 1 && (FAILED(hr = in.Next(&b, &ok)) || !ok))) {
                    break;
                }
            }
        }
        if (FAILED(hr)) {
            m_rle.clear();
            return hr;
        }
        if (complete || y >= L.height) {
            m_rleRows = L.height;
        } else {  // the data ended: rows below the current one are whole
            m_rleRows = UINT(y + (x >= L.width ? 1 : 0));
        }
        m_rleDecoded = true;
        return S_OK;
    }

    HRESULT CopyRle(const WICRect& rect, UINT stride, BYTE* buffer) {
        if (!m_rleDecoded) {
            const HRESULT hr = DecodeRle();
            if (FAILED(hr)) {
                return hr;
            }
        }
        const UINT bpp = m_layout.bpp;
        for (INT i = 0; i < rect.Height; ++i) {
            const UINT fileRow = FileRow(UINT(rect.Y + i));
            if (fileRow >= m_rleRows) {
                return WINCODEC_ERR_BADIMAGE;
            }
            CopyBits(m_rle.data() + fileRow * m_rleStride, UINT64(rect.X) * bpp, buffer + size_t(i) * stride, 0,
                     UINT64(rect.Width) * bpp);
        }
        return S_OK;
    }

    KvWicStreamReader m_reader;
    BmpLayout m_layout;
    std::vector<BYTE> m_block;
    std::vector<BYTE> m_rle;
    UINT64 m_rleStride = 0;
    UINT m_rleRows = 0;
    bool m_rleDecoded = false;
};

class BmpDecoder : public KvWicDecoderBase {
public:
    BmpDecoder() : KvWicDecoderBase(GUID_ContainerFormatBmp) {}

protected:
    HRESULT OnInitialize(IStream* stream) override {
        KvWicStreamReader reader;
        HRESULT hr = reader.Init(stream);
        if (FAILED(hr)) {
            return hr;
        }
        BmpLayout layout;
        hr = ParseBmp(reader, &layout);
        if (FAILED(hr)) {
            return hr;
        }
        m_reader = reader;
        m_layout = std::move(layout);
        SetFrameCount(1);
        return S_OK;
    }

    HRESULT OnGetFrame(UINT, IWICBitmapFrameDecode** out) override {
        return KvWicCreateFrame<BmpFrame>(SharedLock(), out,
                                          [&](BmpFrame* f) { return f->Init(m_reader, m_layout); });
    }

private:
    KvWicStreamReader m_reader;
    BmpLayout m_layout;
};

}  // namespace

HRESULT KvWicCreateBmpDecoder(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** out) {
    return KvWicCreateDecoder<BmpDecoder>(stream, options, out);
}
