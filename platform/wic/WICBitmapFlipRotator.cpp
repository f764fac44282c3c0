// The flip-rotator: a lazy source of another source mirrored and turned by quarter
// turns. Order: the flips come first, then the clockwise rotation, so
// Rotate90 | FlipHorizontal mirrors left to right and then turns the mirror image a
// quarter clockwise. 90 and 270 degrees swap width and height (and the resolutions);
// the palette passes through.
//
// Each CopyPixels reads the source in tiles and moves whole blocks: quarter turns are
// block transposes (8 x 8 pixels: SSE2 unpacks for 1-, 2- and 4-byte pixels, an 8 x 8
// bit-matrix transpose for 1-bit pixels; 2- and 4-bit pixels are unpacked to bytes
// first); mirrored reads walk the tile's rows backwards. Tiles are small (about
// 256 KiB), so memory does not grow with the image.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/wic/WICImagingFactory.h"
#include "platform/wic/WICPixelCopy.h"
#include "platform/wic/WICSourceWrapper.h"

namespace {

using kvwic::CopyBits;
using kvwic::RowBytes64;

constexpr uint64_t kTileBytes = 256 * 1024;
constexpr UINT kMaxTileRun = 4096;  // pixels of an output row per tile
constexpr size_t kSlack = 16;       // bytes past a buffer's end that wide block loads may touch

inline UINT RoundUp8(UINT v) { return (v + 7) & ~7u; }

// ---- 8 x 8 block transposes: dst row c, pixel r = src row r, pixel c ---------------

inline void Transpose8x8Bytes(const BYTE* s, ptrdiff_t ss, BYTE* d, ptrdiff_t ds) {
    const __m128i a0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
    const __m128i a1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + ss));
    const __m128i a2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 2 * ss));
    const __m128i a3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 3 * ss));
    const __m128i a4 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 4 * ss));
    const __m128i a5 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 5 * ss));
    const __m128i a6 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 6 * ss));
    const __m128i a7 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 7 * ss));
    const __m128i b0 = _mm_unpacklo_epi8(a0, a1);
    const __m128i b1 = _mm_unpacklo_epi8(a2, a3);
    const __m128i b2 = _mm_unpacklo_epi8(a4, a5);
    const __m128i b3 = _mm_unpacklo_epi8(a6, a7);
    const __m128i c0 = _mm_unpacklo_epi16(b0, b1);
    const __m128i c1 = _mm_unpackhi_epi16(b0, b1);
    const __m128i c2 = _mm_unpacklo_epi16(b2, b3);
    const __m128i c3 = _mm_unpackhi_epi16(b2, b3);
    const __m128i d0 = _mm_unpacklo_epi32(c0, c2);
    const __m128i d1 = _mm_unpackhi_epi32(c0, c2);
    const __m128i d2 = _mm_unpacklo_epi32(c1, c3);
    const __m128i d3 = _mm_unpackhi_epi32(c1, c3);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), d0);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + ds), _mm_unpackhi_epi64(d0, d0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 2 * ds), d1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 3 * ds), _mm_unpackhi_epi64(d1, d1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 4 * ds), d2);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 5 * ds), _mm_unpackhi_epi64(d2, d2));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 6 * ds), d3);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 7 * ds), _mm_unpackhi_epi64(d3, d3));
}

inline void Transpose8x8Words(const BYTE* s, ptrdiff_t ss, BYTE* d, ptrdiff_t ds) {
    __m128i a[8];
    for (int i = 0; i < 8; ++i) {
        a[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * ss));
    }
    const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
    const __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
    const __m128i b4 = _mm_unpacklo_epi16(a[4], a[5]), b5 = _mm_unpackhi_epi16(a[4], a[5]);
    const __m128i b6 = _mm_unpacklo_epi16(a[6], a[7]), b7 = _mm_unpackhi_epi16(a[6], a[7]);
    const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
    const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
    const __m128i c4 = _mm_unpacklo_epi32(b4, b6), c5 = _mm_unpackhi_epi32(b4, b6);
    const __m128i c6 = _mm_unpacklo_epi32(b5, b7), c7 = _mm_unpackhi_epi32(b5, b7);
    const __m128i r[8] = {_mm_unpacklo_epi64(c0, c4), _mm_unpackhi_epi64(c0, c4), _mm_unpacklo_epi64(c1, c5),
                          _mm_unpackhi_epi64(c1, c5), _mm_unpacklo_epi64(c2, c6), _mm_unpackhi_epi64(c2, c6),
                          _mm_unpacklo_epi64(c3, c7), _mm_unpackhi_epi64(c3, c7)};
    for (int i = 0; i < 8; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i * ds), r[i]);
    }
}

inline void Transpose4x4Dwords(const BYTE* s, ptrdiff_t ss, BYTE* d, ptrdiff_t ds) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + ss));
    const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * ss));
    const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 3 * ss));
    const __m128i b0 = _mm_unpacklo_epi32(a0, a1), b1 = _mm_unpackhi_epi32(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi32(a2, a3), b3 = _mm_unpackhi_epi32(a2, a3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi64(b0, b2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + ds), _mm_unpackhi_epi64(b0, b2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * ds), _mm_unpacklo_epi64(b1, b3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * ds), _mm_unpackhi_epi64(b1, b3));
}

inline void Transpose8x8Dwords(const BYTE* s, ptrdiff_t ss, BYTE* d, ptrdiff_t ds) {
    Transpose4x4Dwords(s, ss, d, ds);
    Transpose4x4Dwords(s + 16, ss, d + 4 * ds, ds);
    Transpose4x4Dwords(s + 4 * ss, ss, d + 16, ds);
    Transpose4x4Dwords(s + 4 * ss + 16, ss, d + 4 * ds + 16, ds);
}

// 3-byte pixels: 4-byte moves, in increasing address order along each destination row,
// so the stray fourth byte is always overwritten by the next pixel (or lands in slack).
inline void Transpose8x8Triples(const BYTE* s, ptrdiff_t ss, BYTE* d, ptrdiff_t ds) {
    for (int c = 0; c < 8; ++c) {
        BYTE* dr = d + c * ds;
        const BYTE* sc = s + 3 * c;
        for (int r = 0; r < 8; ++r) {
            uint32_t v;
            std::memcpy(&v, sc + r * ss, 4);
            std::memcpy(dr + 3 * r, &v, 4);
        }
    }
}

template <size_t P>
inline void Transpose8x8Fixed(const BYTE* s, ptrdiff_t ss, BYTE* d, ptrdiff_t ds) {
    for (int c = 0; c < 8; ++c) {
        BYTE* dr = d + c * ds;
        for (int r = 0; r < 8; ++r) {
            std::memcpy(dr + P * r, s + r * ss + P * c, P);
        }
    }
}

inline void Transpose8x8Generic(const BYTE* s, ptrdiff_t ss, BYTE* d, ptrdiff_t ds, size_t p) {
    for (int c = 0; c < 8; ++c) {
        BYTE* dr = d + c * ds;
        for (int r = 0; r < 8; ++r) {
            std::memcpy(dr + p * r, s + r * ss + p * c, p);
        }
    }
}

// 8 x 8 bits: byte r of the block is source row r (pixel 0 in the top bit); the result
// has destination row c in byte c.
inline void Transpose8x8Bits(const BYTE* s, ptrdiff_t ss, BYTE* d, ptrdiff_t ds) {
    uint64_t x = 0;
    for (int r = 0; r < 8; ++r) {
        x = (x << 8) | s[r * ss];
    }
    uint64_t t;
    t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    x = x ^ t ^ (t << 28);
    for (int c = 0; c < 8; ++c) {
        d[c * ds] = BYTE(x >> (56 - 8 * c));
    }
}

// Transposes rows x cols pixels (both multiples of 8) of `pixelBytes` (0 = 1-bit).
void TransposeBlocks(const BYTE* src, ptrdiff_t ss, BYTE* dst, ptrdiff_t ds, UINT rows, UINT cols,
                     size_t pixelBytes) {
    // Outer loop over source row blocks: along each destination row the blocks are
    // written left to right, which the 3-byte kernel relies on.
    for (UINT r = 0; r < rows; r += 8) {
        const BYTE* sr = src + ptrdiff_t(r) * ss;
        for (UINT c = 0; c < cols; c += 8) {
            BYTE* dc = dst + ptrdiff_t(c) * ds;
            switch (pixelBytes) {
            case 0:
                Transpose8x8Bits(sr + c / 8, ss, dc + r / 8, ds);
                break;
            case 1:
                Transpose8x8Bytes(sr + c, ss, dc + r, ds);
                break;
            case 2:
                Transpose8x8Words(sr + 2 * size_t(c), ss, dc + 2 * size_t(r), ds);
                break;
            case 3:
                Transpose8x8Triples(sr + 3 * size_t(c), ss, dc + 3 * size_t(r), ds);
                break;
            case 4:
                Transpose8x8Dwords(sr + 4 * size_t(c), ss, dc + 4 * size_t(r), ds);
                break;
            case 6:
                Transpose8x8Fixed<6>(sr + 6 * size_t(c), ss, dc + 6 * size_t(r), ds);
                break;
            case 8:
                Transpose8x8Fixed<8>(sr + 8 * size_t(c), ss, dc + 8 * size_t(r), ds);
                break;
            case 12:
                Transpose8x8Fixed<12>(sr + 12 * size_t(c), ss, dc + 12 * size_t(r), ds);
                break;
            case 16:
                Transpose8x8Fixed<16>(sr + 16 * size_t(c), ss, dc + 16 * size_t(r), ds);
                break;
            default:
                Transpose8x8Generic(sr + pixelBytes * c, ss, dc + pixelBytes * r, ds, pixelBytes);
                break;
            }
        }
    }
}

// 2- and 4-bit rows to one value per byte and back (MSB first).
void UnpackRow(const BYTE* src, UINT count, UINT bits, BYTE* out) {
    const UINT per = 8 / bits, mask = (1u << bits) - 1;
    for (UINT x = 0; x < count; ++x) {
        out[x] = BYTE((src[x / per] >> (8 - bits * (x % per + 1))) & mask);
    }
}

void PackRow(const BYTE* values, UINT count, UINT bits, BYTE* out) {
    const UINT per = 8 / bits;
    for (UINT i = 0; i < count; i += per) {
        UINT v = 0;
        for (UINT k = 0; k < per; ++k) {
            v = (v << bits) | (i + k < count ? values[i + k] : 0u);
        }
        out[i / per] = BYTE(v);
    }
}

struct Plan {
    bool transpose = false;
    bool mirrorX = false;  // source x runs backwards
    bool mirrorY = false;  // source y runs backwards
};

Plan PlanFor(DWORD options) {
    const bool fh = (options & WICBitmapTransformFlipHorizontal) != 0;
    const bool fv = (options & WICBitmapTransformFlipVertical) != 0;
    switch (options & 3) {
    case WICBitmapTransformRotate90:
        return {true, fh, !fv};
    case WICBitmapTransformRotate180:
        return {false, !fh, !fv};
    case WICBitmapTransformRotate270:
        return {true, !fh, fv};
    default:
        return {false, fh, fv};
    }
}

class KvWicFlipRotator final : public KvWicSourceWrapper<IWICBitmapFlipRotator> {
public:
    HRESULT Initialize(IWICBitmapSource* source, WICBitmapTransformOptions options) override {
        constexpr DWORD kValid = 3 | WICBitmapTransformFlipHorizontal | WICBitmapTransformFlipVertical;
        if (source == nullptr || (DWORD(options) & ~kValid) != 0) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> g(m_init);
        if (m_ready.load(std::memory_order_relaxed)) {
            return WINCODEC_ERR_WRONGSTATE;
        }
        HRESULT hr = source->GetSize(&m_srcW, &m_srcH);
        if (FAILED(hr)) {
            return hr;
        }
        if (m_srcW > 0x7FFFFFFFu || m_srcH > 0x7FFFFFFFu) {
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        }
        hr = ReadPixelFormat(source);
        if (FAILED(hr)) {
            return hr;
        }
        if (m_bpp % 8 != 0 && m_bpp != 1 && m_bpp != 2 && m_bpp != 4) {
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
        m_plan = PlanFor(options);
        Publish(source);
        return S_OK;
    }

    HRESULT GetSize(UINT* width, UINT* height) override { return AnswerSize(OutW(), OutH(), width, height); }

    HRESULT GetResolution(double* dpiX, double* dpiY) override {
        if (dpiX == nullptr || dpiY == nullptr) {
            return E_INVALIDARG;
        }
        if (!Ready()) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        return m_plan.transpose ? m_source->GetResolution(dpiY, dpiX) : m_source->GetResolution(dpiX, dpiY);
    }

    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
        if (!Ready()) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        WICRect r;
        HRESULT hr = kvwic::ValidateCopy(rect, OutW(), OutH(), m_bpp, stride, bufferSize, buffer, &r);
        if (FAILED(hr) || r.Width == 0 || r.Height == 0) {
            return hr;
        }
        try {
            return m_plan.transpose ? CopyTransposed(r, stride, buffer) : CopyStraight(r, stride, bufferSize, buffer);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

private:
    UINT OutW() const { return m_plan.transpose ? m_srcH : m_srcW; }
    UINT OutH() const { return m_plan.transpose ? m_srcW : m_srcH; }

    // 0 and 180 degrees: rows of the source, read in bands, in reverse order and/or
    // with their pixels reversed.
    HRESULT CopyStraight(const WICRect& r, UINT stride, UINT bufferSize, BYTE* out) {
        const Plan& p = m_plan;
        const INT sx = p.mirrorX ? INT(m_srcW) - (r.X + r.Width) : r.X;
        const INT sy = p.mirrorY ? INT(m_srcH) - (r.Y + r.Height) : r.Y;
        if (!p.mirrorX && !p.mirrorY) {
            const WICRect s{sx, sy, r.Width, r.Height};
            return m_source->CopyPixels(&s, stride, bufferSize, out);
        }
        const uint64_t rowBytes = RowBytes64(m_bpp, UINT(r.Width));
        const uint64_t tstride = (rowBytes + 3) & ~uint64_t(3);
        const UINT band = UINT(std::clamp<uint64_t>(4 * kTileBytes / tstride, 1, UINT(r.Height)));
        std::vector<BYTE> tile(size_t(tstride * band));
        std::vector<BYTE> reversed(p.mirrorX ? size_t(rowBytes) : 0);
        const uint64_t bits = uint64_t(m_bpp) * UINT(r.Width);
        for (INT done = 0; done < r.Height; done += INT(band)) {
            const INT h = std::min(INT(band), r.Height - done);
            // Output rows [done, done + h) come from these source rows.
            const INT y0 = p.mirrorY ? sy + r.Height - done - h : sy + done;
            const WICRect s{sx, y0, r.Width, h};
            HRESULT hr = m_source->CopyPixels(&s, UINT(tstride), UINT(tstride * UINT(h)), tile.data());
            if (FAILED(hr)) {
                return hr;
            }
            for (INT k = 0; k < h; ++k) {
                const BYTE* srow = tile.data() + size_t(p.mirrorY ? h - 1 - k : k) * tstride;
                BYTE* orow = out + size_t(done + k) * stride;
                if (p.mirrorX) {
                    kvwic::ReversePixels(srow, reversed.data(), UINT(r.Width), m_bpp);
                    srow = reversed.data();
                }
                CopyBits(srow, 0, orow, 0, bits);
            }
        }
        return S_OK;
    }

    // 90 and 270 degrees. Output row y' is source column sx(y'), output column x' is
    // source row sy(x'). Tiles of `cols` output rows by `run` output columns are read as
    // a cols-wide, run-high source rectangle and transposed in 8 x 8 blocks; a mirrored
    // source y is a tile walked bottom up, a mirrored source x one written bottom up.
    HRESULT CopyTransposed(const WICRect& r, UINT stride, BYTE* out) {
        const Plan& p = m_plan;
        const bool unpacked = m_bpp == 2 || m_bpp == 4;  // transposed as bytes
        const UINT workBits = unpacked ? 8 : m_bpp;       // bits per pixel in the transposer
        const size_t pixelBytes = workBits == 1 ? 0 : workBits / 8;

        const UINT run = std::min<UINT>(UINT(r.Width), kMaxTileRun);
        const UINT run8 = RoundUp8(run);
        const uint64_t perColumn = std::max<uint64_t>(1, uint64_t(run8) * workBits / 8);
        const UINT cols = std::min<UINT>(RoundUp8(UINT(r.Height)),
                                         std::max<UINT>(8, UINT(kTileBytes / perColumn) & ~7u));

        // Source tile: run8 rows of cols pixels (as read, then unpacked if needed).
        const size_t readStride = size_t((RowBytes64(m_bpp, cols) + 3) & ~uint64_t(3));
        const size_t workStride = size_t(RowBytes64(workBits, cols)) + kSlack;
        const size_t dstStride = size_t(RowBytes64(workBits, run8)) + kSlack;
        std::vector<BYTE> readTile(readStride * run8 + kSlack);
        std::vector<BYTE> workTile(unpacked ? workStride * run8 + kSlack : 0);
        std::vector<BYTE> dstTile(dstStride * cols + kSlack);
        std::vector<BYTE> packed(unpacked ? size_t(RowBytes64(m_bpp, run8)) + kSlack : 0);
        const size_t srcStride = unpacked ? workStride : readStride;

        for (INT j0 = 0; j0 < r.Height; j0 += INT(cols)) {
            const UINT bc = UINT(std::min<INT>(INT(cols), r.Height - j0));
            const UINT bc8 = RoundUp8(bc);
            // Output rows ry + j0 .. + bc are source columns:
            const INT cx = p.mirrorX ? INT(m_srcW) - (r.Y + j0 + INT(bc)) : r.Y + j0;
            for (INT i0 = 0; i0 < r.Width; i0 += INT(run)) {
                const UINT rc = UINT(std::min<INT>(INT(run), r.Width - i0));
                const UINT rc8 = RoundUp8(rc);
                // Output columns rx + i0 .. + rc are source rows:
                const INT cy = p.mirrorY ? INT(m_srcH) - (r.X + i0 + INT(rc)) : r.X + i0;
                // Mirrored in y: real rows at the bottom of the tile, padding on top,
                // so that walking up meets the real rows first.
                const UINT firstRow = p.mirrorY ? rc8 - rc : 0;
                const WICRect s{cx, cy, INT(bc), INT(rc)};
                BYTE* readAt = readTile.data() + size_t(firstRow) * readStride;
                HRESULT hr = m_source->CopyPixels(&s, UINT(readStride), UINT(readStride * rc), readAt);
                if (FAILED(hr)) {
                    return hr;
                }
                BYTE* srcBase = readTile.data();
                if (unpacked) {
                    for (UINT k = 0; k < rc; ++k) {
                        UnpackRow(readAt + size_t(k) * readStride, bc, m_bpp,
                                  workTile.data() + size_t(firstRow + k) * workStride);
                    }
                    srcBase = workTile.data();
                }
                const BYTE* src = p.mirrorY ? srcBase + size_t(rc8 - 1) * srcStride : srcBase;
                const ptrdiff_t ss = p.mirrorY ? -ptrdiff_t(srcStride) : ptrdiff_t(srcStride);
                BYTE* dst = p.mirrorX ? dstTile.data() + size_t(bc8 - 1) * dstStride : dstTile.data();
                const ptrdiff_t ds = p.mirrorX ? -ptrdiff_t(dstStride) : ptrdiff_t(dstStride);
                TransposeBlocks(src, ss, dst, ds, rc8, bc8, pixelBytes);

                // Output row j0 + k is tile row k (k + bc8 - bc when mirrored in x).
                const UINT rowShift = p.mirrorX ? bc8 - bc : 0;
                const uint64_t outBit = uint64_t(i0) * m_bpp;
                for (UINT k = 0; k < bc; ++k) {
                    const BYTE* row = dstTile.data() + size_t(k + rowShift) * dstStride;
                    if (unpacked) {
                        PackRow(row, rc, m_bpp, packed.data());
                        row = packed.data();
                    }
                    CopyBits(row, 0, out + size_t(j0 + INT(k)) * stride, outBit, uint64_t(rc) * m_bpp);
                }
            }
        }
        return S_OK;
    }

    UINT m_srcW = 0;
    UINT m_srcH = 0;
    Plan m_plan;
};

}  // namespace

HRESULT KvWicCreateFlipRotator(IWICBitmapFlipRotator** ppFlipRotator) {
    if (ppFlipRotator == nullptr) {
        return E_INVALIDARG;
    }
    return KvCreateComObject<KvWicFlipRotator>(KV_IID_OF(IWICBitmapFlipRotator),
                                               reinterpret_cast<void**>(ppFlipRotator),
                                               [](KvWicFlipRotator*) { return S_OK; });
}
