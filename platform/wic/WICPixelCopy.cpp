#include "platform/wic/WICPixelCopy.h"

#include <array>
#include <cstring>

namespace kvwic {

namespace {

// Pixel-order reversal inside one byte for 1-, 2- and 4-bit pixels.
constexpr std::array<BYTE, 256> MakeReverseTable(UINT bits) {
    std::array<BYTE, 256> t{};
    const UINT n = 8 / bits;
    const UINT mask = (1u << bits) - 1;
    for (UINT v = 0; v < 256; ++v) {
        UINT r = 0;
        for (UINT i = 0; i < n; ++i) {
            r |= ((v >> (i * bits)) & mask) << ((n - 1 - i) * bits);
        }
        t[v] = BYTE(r);
    }
    return t;
}
constexpr auto kReverse1 = MakeReverseTable(1);
constexpr auto kReverse2 = MakeReverseTable(2);
constexpr auto kReverse4 = MakeReverseTable(4);

// Writes `value` into the bits of *p selected by mask.
inline void MergeByte(BYTE* p, BYTE value, BYTE mask) { *p = BYTE((*p & ~mask) | (value & mask)); }

}  // namespace

bool RectInside(const WICRect& r, UINT width, UINT height) {
    return r.X >= 0 && r.Y >= 0 && r.Width >= 0 && r.Height >= 0 && uint64_t(r.X) + uint64_t(r.Width) <= width &&
           uint64_t(r.Y) + uint64_t(r.Height) <= height;
}

HRESULT ValidateCopy(const WICRect* rect, UINT width, UINT height, UINT bitsPerPixel, UINT stride,
                     UINT bufferSize, const BYTE* buffer, WICRect* out) {
    WICRect r{0, 0, INT(width), INT(height)};
    if (rect != nullptr) {
        r = *rect;
        if (!RectInside(r, width, height)) {
            return E_INVALIDARG;
        }
    } else if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
        return E_INVALIDARG;
    }
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    *out = r;
    if (r.Width == 0 || r.Height == 0) {
        return S_OK;
    }
    const uint64_t rowBytes = RowBytes64(bitsPerPixel, UINT(r.Width));
    if (stride < rowBytes) {
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    const uint64_t need = uint64_t(r.Height - 1) * stride + rowBytes;
    if (need > bufferSize) {
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    return S_OK;
}

void CopyBits(const BYTE* src, uint64_t srcBit, BYTE* dst, uint64_t dstBit, uint64_t nbits) {
    if (nbits == 0) {
        return;
    }
    src += srcBit >> 3;
    dst += dstBit >> 3;
    const UINT s = UINT(srcBit & 7);
    const UINT d = UINT(dstBit & 7);
    if (s == d) {
        // Same phase: a partial head byte, whole bytes, a partial tail byte.
        uint64_t left = nbits;
        if (d != 0) {
            const UINT take = UINT(left < 8 - d ? left : 8 - d);
            const BYTE mask = BYTE((0xFFu >> d) & (0xFFu << (8 - d - take)));
            MergeByte(dst, *src, mask);
            ++src;
            ++dst;
            left -= take;
        }
        const uint64_t whole = left >> 3;
        std::memcpy(dst, src, size_t(whole));
        left &= 7;
        if (left != 0) {
            MergeByte(dst + whole, src[whole], BYTE(0xFFu << (8 - left)));
        }
        return;
    }
    // Different phases: assemble each destination byte from a 16-bit window of the
    // source. The window never reads past the source's last byte holding a copied bit.
    const uint64_t srcEndBit = s + nbits;  // relative to src
    auto srcByte = [&](int64_t bitPos) -> BYTE {
        // The 8 source bits starting at bitPos (relative to src), zero past the end.
        const uint64_t i = uint64_t(bitPos) >> 3;
        const UINT sh = UINT(bitPos & 7);
        UINT v = UINT(src[i]) << 8;
        if (sh != 0 && (i + 1) * 8 < srcEndBit) {
            v |= src[i + 1];
        }
        return BYTE((v << sh) >> 8);
    };
    uint64_t done = 0;
    if (d != 0) {
        const UINT take = UINT(nbits < 8 - d ? nbits : 8 - d);
        const BYTE bits = BYTE(srcByte(int64_t(s)) >> d);
        const BYTE mask = BYTE((0xFFu >> d) & (0xFFu << (8 - d - take)));
        MergeByte(dst, bits, mask);
        ++dst;
        done = take;
    }
    while (nbits - done >= 8) {
        *dst++ = srcByte(int64_t(s + done));
        done += 8;
    }
    if (done < nbits) {
        const UINT rest = UINT(nbits - done);
        MergeByte(dst, srcByte(int64_t(s + done)), BYTE(0xFFu << (8 - rest)));
    }
}

void ReversePixels(const BYTE* src, BYTE* dst, UINT count, UINT bitsPerPixel) {
    if (count == 0) {
        return;
    }
    if (bitsPerPixel >= 8) {
        const size_t p = bitsPerPixel / 8;
        const BYTE* s = src + size_t(count - 1) * p;
        if (p == 1) {
            for (UINT i = 0; i < count; ++i) {
                dst[i] = src[count - 1 - i];
            }
            return;
        }
        for (UINT i = 0; i < count; ++i, s -= p, dst += p) {
            std::memcpy(dst, s, p);
        }
        return;
    }
    const auto& table = bitsPerPixel == 1 ? kReverse1 : bitsPerPixel == 2 ? kReverse2 : kReverse4;
    const uint64_t bits = uint64_t(count) * bitsPerPixel;
    const size_t bytes = size_t((bits + 7) / 8);
    // Reversing the bytes and the pixels inside each byte leaves the row right-aligned:
    // `pad` unused bits come first, so shift the whole row left by them.
    const UINT pad = UINT(bytes * 8 - bits);
    if (pad == 0) {
        for (size_t i = 0; i < bytes; ++i) {
            dst[i] = table[src[bytes - 1 - i]];
        }
        return;
    }
    for (size_t i = 0; i < bytes; ++i) {
        const UINT hi = table[src[bytes - 1 - i]];
        const UINT lo = i + 1 < bytes ? table[src[bytes - 2 - i]] : 0;
        dst[i] = BYTE((((hi << 8) | lo) << pad) >> 8);
    }
}

}  // namespace kvwic
