// Row kernels of the system format converter: every pixel layout it knows is decoded
// into, and encoded from, one canonical row of straight (not premultiplied) RGBA.
//
// The canonical row has two widths:
//  - narrow: 4 bytes per pixel R, G, B, A (8 bits per channel), used whenever both
//    sides have at most 8 bits per channel;
//  - wide: 4 x uint16_t per pixel R, G, B, A, used as soon as one side has more.
// A narrow layout seen through the wide row is its narrow decoding scaled by 257, and a
// narrow target reads the wide row reduced to 8 bits (round(x / 257)) before its own
// 8-bit formula, so both widths give the same bytes for the same pair.
//
// Colour encodings (our documented choices):
//  - Integer formats of every depth share one encoding (the usual gamma-encoded
//    values): 16 bits = 8 bits x 257. 5-bit and 6-bit fields scale by rounding,
//    round(v x 255 / 31) and back round(v x 31 / 255) (63 for 6 bits); 10-bit fields
//    likewise with 1023.
//  - Float formats (32bppGrayFloat and the 96/128-bit RGB float formats) hold linear
//    light (scRGB): decoding clamps to 0..1 (NaN as 0) and applies the sRGB transfer
//    curve, encoding applies its inverse. Alpha is linear in every format.
//  - CMYK (no ink = 0) at the source's own channel depth M = 255 or 65535:
//    R = round((M - C) x (M - K) / M), likewise G from magenta and B from yellow;
//    the reverse takes K = M - max(R, G, B), and C = round((M - R - K) x M / (M - K))
//    (0 when K = M), so RGB -> CMYK -> RGB is exact.
//  - Gray = (77 R + 150 G + 29 B + 128) >> 8 at the target's depth (8 bits for 8bppGray
//    and the 1/2/4-bit targets, 16 bits for 16bppGray and 32bppGrayFloat); gray sources
//    give R = G = B. Gray 2-bit and 4-bit values expand by x85 and x17.
//  - Premultiplied 8-bit colour: premultiply c' = (c x a + 128) / 255, unmultiply
//    c = c' > a ? 255 : (c' x 255 + a / 2) / a, colour kept both ways when a = 0 (as the
//    engine's own alpha converter does); the same formulas
//    with 65535 at 16 bits (and for the linear floats). Between two integer premultiplied layouts the colour passes
//    as it is, without the lossy unmultiply/premultiply round trip.
//  - 8bppAlpha decodes as white with that alpha; targets without alpha drop alpha
//    (the straight colour is kept, not composited); 16bppBGRA5551's alpha bit is set
//    for alpha >= 128; the unused byte of 32bppBGR/32bppRGB is written 0xFF (0xFFFF and
//    1.0f for the wide padded layouts).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/com/types.h"

namespace kvwic {

enum class KvPixelLayout : uint8_t {
    // Narrow layouts (at most 8 bits per channel).
    Indexed1,
    Indexed2,
    Indexed4,
    Indexed8,
    BlackWhite,
    Gray2,
    Gray4,
    Gray8,
    Alpha8,
    BGR555,
    BGR565,
    BGRA5551,
    BGR24,
    RGB24,
    BGR32,
    RGB32,
    BGRA32,
    RGBA32,
    PBGRA32,
    PRGBA32,
    CMYK32,
    CMYKAlpha40,
    // Wide layouts.
    Gray16,
    GrayFloat32,
    BGR101010,
    RGB48,
    BGR48,
    RGB64,
    RGBA64,
    BGRA64,
    PRGBA64,
    PBGRA64,
    CMYK64,
    CMYKAlpha80,
    RGBFloat96,
    RGBFloat128,
    RGBAFloat128,
    PRGBAFloat128,
    Count
};

struct KvPixelLayoutInfo {
    UINT bits;          // bits per pixel
    bool wide;          // more than 8 bits in some channel
    bool indexed;       // pixels are palette indices
    bool quantized;     // a target that needs a level or palette choice (indexed, 1/2/4-bit gray)
    bool hasAlpha;      // carries alpha
    bool premultiplied; // integer premultiplied colour (floats are handled apart)
    UINT levels;        // gray levels for BlackWhite/Gray2/Gray4, palette size bound for indexed
};

const KvPixelLayoutInfo& KvLayoutInfo(KvPixelLayout layout);

// 16-bit <-> 8-bit channel scaling.
inline uint8_t KvReduce16(uint32_t x) { return static_cast<uint8_t>((x + 128u) / 257u); }
inline uint16_t KvExpand8(uint32_t x) { return static_cast<uint16_t>(x * 257u); }

// The engine's alpha-converter rounding.
// A pixel with alpha 0 keeps its colour both ways.
inline uint8_t KvPremultiply8(uint32_t c, uint32_t a) {
    return a == 0 ? static_cast<uint8_t>(c) : static_cast<uint8_t>((c * a + 128u) / 255u);
}
inline uint8_t KvUnmultiply8(uint32_t c, uint32_t a) {
    if (a == 0) {
        return static_cast<uint8_t>(c);
    }
    return c > a ? 255 : static_cast<uint8_t>((c * 255u + a / 2u) / a);
}
inline uint16_t KvPremultiply16(uint32_t c, uint32_t a) {
    if (a == 0) {
        return static_cast<uint16_t>(c);
    }
    return static_cast<uint16_t>((uint64_t(c) * a + 32767u) / 65535u);
}
inline uint16_t KvUnmultiply16(uint32_t c, uint32_t a) {
    if (a == 0) {
        return static_cast<uint16_t>(c);
    }
    return c > a ? 65535 : static_cast<uint16_t>((uint64_t(c) * 65535u + a / 2u) / a);
}

inline uint8_t KvGray8(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>((77u * r + 150u * g + 29u * b + 128u) >> 8);
}
inline uint16_t KvGray16(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint16_t>((77u * r + 150u * g + 29u * b + 128u) >> 8);
}

// sRGB transfer between linear floats and 16-bit encoded values.
float KvLinearFromEncoded16(uint16_t v);
uint16_t KvEncoded16FromLinear(float linear);

// Palette entries as R, G, B, A bytes, 256 of them: indices past the palette's end
// read as its last colour, as everywhere in this layer.
struct KvPaletteRGBA {
    uint8_t rgba[256][4];
    UINT count;
};
// From WICColor values 0xAARRGGBB.
void KvMakePaletteRGBA(const uint32_t* colors, UINT count, KvPaletteRGBA* out);

// Decoding: `count` pixels of a row that starts at bit 0 of `src`.
// keepPremultiplied leaves an integer premultiplied layout's colour as stored.
void KvDecodeRow8(KvPixelLayout layout, const BYTE* src, UINT count, const KvPaletteRGBA* palette,
                  bool keepPremultiplied, BYTE* rgba8);
void KvDecodeRow16(KvPixelLayout layout, const BYTE* src, UINT count, const KvPaletteRGBA* palette,
                   bool keepPremultiplied, uint16_t* rgba16);

// Encoding for targets that are not quantized (every layout but the indexed ones,
// BlackWhite, Gray2 and Gray4). inPremultiplied: the row already holds premultiplied
// colour for a premultiplied target.
void KvEncodeRow8(KvPixelLayout layout, const BYTE* rgba8, UINT count, bool inPremultiplied, BYTE* dst);
void KvEncodeRow16(KvPixelLayout layout, const uint16_t* rgba16, UINT count, bool inPremultiplied, BYTE* dst);

void KvReduceRow(const uint16_t* rgba16, size_t channels, BYTE* rgba8);
void KvExpandRow(const BYTE* rgba8, size_t channels, uint16_t* rgba16);

// Gray of a narrow RGBA row (the 8bppGray formula).
void KvGrayRow8(const BYTE* rgba8, UINT count, BYTE* gray);

// Direct kernels for the hot pairs; the same bytes as decoding then encoding.
// 24-bit (BGR or RGB order) or 32-bit (byte 3 ignored) colour to 8bppGray.
void KvGrayFrom24(const BYTE* src, UINT count, bool rgbOrder, BYTE* gray);
void KvGrayFrom32(const BYTE* src, UINT count, bool rgbOrder, BYTE* gray);

// A pixel of one byte layout made from a pixel of another by moving bytes: byte j of
// the target pixel is byte from[j] of the source pixel, or fill[j] where from[j] is
// -1. It covers 8bppGray to 24 and 32 bits, 24 bits to and from 32 bits, and the BGR
// and RGB orders of each.
struct KvByteShuffle {
    UINT srcBytes = 0;  // 1, 3 or 4
    UINT dstBytes = 0;  // 3 or 4
    int8_t from[4] = {-1, -1, -1, -1};
    BYTE fill[4] = {};
};

// The byte moves from one layout to another: false unless both are among 8bppGray and
// the 24- and 32-bit BGR and RGB layouts (a source with alpha only into the same kind,
// straight or premultiplied; an opaque source into either), with a target alpha taken
// from the source's or filled. Bytes without a source (a gray
// pixel's alpha, a 24-bit pixel's fourth byte) take fill4, which the caller chooses.
bool KvFindByteShuffle(KvPixelLayout source, KvPixelLayout target, BYTE fill4, KvByteShuffle* shuffle);

// count pixels of src moved into dst by shuffle: SSSE3 where the processor has it and
// simd is true, else the scalar twin; both give the same bytes. Writes nothing after
// the last pixel.
void KvShuffleRow(const KvByteShuffle& shuffle, const BYTE* src, UINT count, BYTE* dst, bool simd = true);

// count pixels of 3 or 4 bytes with their first and third bytes exchanged in place (RGB
// to BGR, RGBA to BGRA and back): SSSE3 where the processor has it and simd is true,
// else the scalar twin; both give the same bytes. Touches nothing after the last pixel.
void KvSwapRedBlue(BYTE* pixels, size_t count, UINT pixelBytes, bool simd = true);

// While it lives, the widening row paths on this thread write with streaming stores,
// which do not read the lines they fill first: for large results written by several
// threads at once, where memory bandwidth, not the processor, sets the pace. Its end
// orders those stores before whatever the thread does next (a band reported done).
class KvStreamingStores {
public:
    // Results from this size on, written by several threads, take streaming stores.
    static constexpr uint64_t kFromBytes = uint64_t{16} << 20;
    // True while one lives on this thread.
    static bool Active();

    KvStreamingStores();
    ~KvStreamingStores();
    KvStreamingStores(const KvStreamingStores&) = delete;
    KvStreamingStores& operator=(const KvStreamingStores&) = delete;

private:
    bool m_outer;
};

// Packs one value per byte (0 .. 2^bits - 1) into an MSB-first row of `bits` (1, 2, 4 or
// 8) per pixel. The bits after the last pixel in its byte, and the later bytes, keep
// their values.
void KvPackRow(const BYTE* values, UINT count, UINT bits, BYTE* dst);
// Unpacks an MSB-first row into one value per byte.
void KvUnpackRow(const BYTE* src, UINT count, UINT bits, BYTE* values);

}  // namespace kvwic
