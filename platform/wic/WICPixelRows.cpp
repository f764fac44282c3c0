/*
 * Converts rows of pixels between stored layouts and two working forms: R, G, B, A as four bytes,
 * or as four 16-bit words, per pixel. A general conversion decodes a source row into a working
 * row, changes its depth with KvReduceRow or KvExpandRow where needed, and encodes it into the
 * target; bilevel and palette values go through KvPackRow and KvUnpackRow instead. Layouts that
 * differ only in byte order can skip the working row: KvFindByteShuffle describes the move once
 * and KvShuffleRow applies it to each row. Vector loops do whole steps and report how many pixels
 * they finished, and scalar code completes the row. Shared state is small: a gamma table built
 * once, cached processor checks, and per-thread shuffle masks and a streaming flag.
 */
#include "platform/wic/WICPixelRows.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace kvwic {

namespace {

using L = KvPixelLayout;

// bits, wide, indexed, quantized, alpha, premultiplied, levels
constexpr KvPixelLayoutInfo kInfo[] = {
    {1, false, true, true, false, false, 2},       // Indexed1
    {2, false, true, true, false, false, 4},       // Indexed2
    {4, false, true, true, false, false, 16},      // Indexed4
    {8, false, true, true, false, false, 256},     // Indexed8
    {1, false, false, true, false, false, 2},      // BlackWhite
    {2, false, false, true, false, false, 4},      // Gray2
    {4, false, false, true, false, false, 16},     // Gray4
    {8, false, false, false, false, false, 256},   // Gray8
    {8, false, false, false, true, false, 0},      // Alpha8
    {16, false, false, false, false, false, 0},    // BGR555
    {16, false, false, false, false, false, 0},    // BGR565
    {16, false, false, false, true, false, 0},     // BGRA5551
    {24, false, false, false, false, false, 0},    // BGR24
    {24, false, false, false, false, false, 0},    // RGB24
    {32, false, false, false, false, false, 0},    // BGR32
    {32, false, false, false, false, false, 0},    // RGB32
    {32, false, false, false, true, false, 0},     // BGRA32
    {32, false, false, false, true, false, 0},     // RGBA32
    {32, false, false, false, true, true, 0},      // PBGRA32
    {32, false, false, false, true, true, 0},      // PRGBA32
    {32, false, false, false, false, false, 0},    // CMYK32
    {40, false, false, false, true, false, 0},     // CMYKAlpha40
    {16, true, false, false, false, false, 0},     // Gray16
    {32, true, false, false, false, false, 0},     // GrayFloat32
    {32, true, false, false, false, false, 0},     // BGR101010
    {48, true, false, false, false, false, 0},     // RGB48
    {48, true, false, false, false, false, 0},     // BGR48
    {64, true, false, false, false, false, 0},     // RGB64
    {64, true, false, false, true, false, 0},      // RGBA64
    {64, true, false, false, true, false, 0},      // BGRA64
    {64, true, false, false, true, true, 0},       // PRGBA64
    {64, true, false, false, true, true, 0},       // PBGRA64
    {64, true, false, false, false, false, 0},     // CMYK64
    {80, true, false, false, true, false, 0},      // CMYKAlpha80
    {96, true, false, false, false, false, 0},     // RGBFloat96
    {128, true, false, false, false, false, 0},    // RGBFloat128
    {128, true, false, false, true, false, 0},     // RGBAFloat128
    {128, true, false, false, true, false, 0},     // PRGBAFloat128
};
// Catches a missing or extra row, but not rows in the wrong order. The table is indexed by the
// enum's value, so a new layout needs its row at the same position as its enumerator.
static_assert(sizeof(kInfo) / sizeof(kInfo[0]) == size_t(L::Count));

// Pixels may start at any byte address, and memcpy makes such an access valid where a cast pointer
// would not be. Values are read in the processor's own byte order, which is little-endian on x86:
// bytes 34 12 load as 0x1234.
inline uint16_t Load16(const BYTE* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void Store16(BYTE* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline uint32_t Load32(const BYTE* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(BYTE* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline float LoadF(const BYTE* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void StoreF(BYTE* p, float v) { std::memcpy(p, &v, 4); }

// Scales 0..31 to 0..255 with rounding, by adding about half the divisor first. 16 gives (4080 +
// 15) / 31 = 132, and 31 gives exactly 255.
inline uint8_t Expand5(uint32_t v) { return static_cast<uint8_t>((v * 255u + 15u) / 31u); }
inline uint8_t Expand6(uint32_t v) { return static_cast<uint8_t>((v * 255u + 31u) / 63u); }
// The inverse of Expand5: 132 gives (4092 + 127) / 255 = 16 again. An input up to 255 never yields
// more than 31, so the encoders can shift the result into place without masking it.
inline uint32_t Reduce5(uint32_t v) { return (v * 31u + 127u) / 255u; }
inline uint32_t Reduce6(uint32_t v) { return (v * 63u + 127u) / 255u; }
// The same rounding from 0..1023 to 0..65535. The largest product is about 67 million, so 32 bits
// are enough here and in Reduce10. 512 becomes 32800.
inline uint16_t Expand10(uint32_t v) { return static_cast<uint16_t>((v * 65535u + 511u) / 1023u); }
inline uint32_t Reduce10(uint32_t v) { return (v * 1023u + 32767u) / 65535u; }

// Scales alpha linearly, without the gamma curve used for colour. 0.5 gives 32767.5, which lround
// takes up to 32768.
inline uint16_t AlphaFromFloat(float a) {
    // Written as a negated comparison because a NaN fails every ordered comparison; testing a <= 0
    // would let it through to lround.
    if (!(a > 0.0f)) {
        return 0;  // also NaN
    }
    if (a >= 1.0f) {
        return 65535;
    }
    return static_cast<uint16_t>(std::lround(double(a) * 65535.0));
}

// Reads pixel i of a packed row whose first pixel is in the top bits of byte 0. For i = 5 at 2
// bits the bit offset is 10, so it takes byte 1 and shifts right by 8 - 2 - 2 = 4. With 1, 2, 4 or
// 8 bits a value never crosses a byte, so one byte is enough.
inline uint32_t ValueAt(const BYTE* src, UINT i, UINT bits) {
    const uint64_t bit = uint64_t(i) * bits;
    const UINT shift = 8 - bits - UINT(bit & 7);
    return (src[bit >> 3] >> shift) & ((1u << bits) - 1u);
}

// Keeps the low 8 bits of each value without clamping, so callers must pass 0..255.
inline void Put(BYTE* o, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    o[0] = BYTE(r);
    o[1] = BYTE(g);
    o[2] = BYTE(b);
    o[3] = BYTE(a);
}
inline void Put16(uint16_t* o, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    o[0] = uint16_t(r);
    o[1] = uint16_t(g);
    o[2] = uint16_t(b);
    o[3] = uint16_t(a);
}

// CMYK -> RGB at depth m.
inline uint32_t InkToRgb(uint32_t ink, uint32_t k, uint32_t m) {
    // Computes (m - ink) x (m - k) / m, rounded. At m = 255, ink 128 and k 55 give (127 x 200 +
    // 127) / 255 = 100. Both ink and k must be at most m, as the subtractions are unsigned and
    // would wrap.
    return static_cast<uint32_t>((uint64_t(m - ink) * (m - k) + m / 2) / m);
}
// RGB -> CMYK at depth m: fills c, mm, y, k.
inline void RgbToCmyk(uint32_t r, uint32_t g, uint32_t b, uint32_t m, uint32_t out[4]) {
    // Black is what the brightest channel lacks, and each ink is that channel's shortfall relative
    // to the brightest one. For 200, 100, 50 at m = 255, k is 55 and the inks are 0, 128 and 191;
    // InkToRgb turns these back into 200, 100, 50.
    const uint32_t mx = std::max(r, std::max(g, b));
    const uint32_t k = m - mx;
    out[3] = k;
    // Pure black has no brightest channel to divide by; the inks are set to 0 and k alone carries
    // it.
    if (mx == 0) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    const uint32_t rgb[3] = {r, g, b};
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<uint32_t>((uint64_t(mx - rgb[i]) * m + mx / 2) / mx);
    }
}

// Maps a 16-bit sRGB-encoded value to linear light, one float for each of the 65536 inputs, so
// decoding the curve costs a lookup instead of a pow. call_once lets several threads ask first at
// the same time, and the vector is not resized afterwards, so the returned pointer stays valid.
const float* LinearTable() {
    static std::vector<float> table;
    static std::once_flag once;
    std::call_once(once, [] {
        table.resize(65536);
        for (int i = 0; i < 65536; ++i) {
            const double s = i / 65535.0;
            // The sRGB curve is a straight line near black and a power above it; the test picks
            // the segment on the encoded value, whereas KvEncoded16FromLinear picks it on the
            // linear one.
            const double l = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
            table[i] = static_cast<float>(l);
        }
    });
    return table.data();
}

// Sums 4 pixels of [b g r x] bytes (byte order per rgbOrder) into 4 gray dwords.
inline __m128i Gray4Pixels(__m128i px, __m128i wLo, __m128i wHi) {
    // Widens the bytes to 16 bits, then madd multiplies them by the weights and adds neighbours,
    // leaving two 32-bit sums per pixel: bytes 0 and 1, and bytes 2 and 3.
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi8(px, zero), wLo);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi8(px, zero), wHi);
    const __m128 a = _mm_castsi128_ps(lo);
    const __m128 b = _mm_castsi128_ps(hi);
    // Gathers the first sum of all four pixels in one register and the second sums in another, in
    // pixel order, so that one addition completes each pixel.
    const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    // The weights add up to 256, so the shift by 8 is the division, and 128 makes it round. White
    // gives (255 x 256 + 128) >> 8 = 255, so the result always fits a byte.
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(even, odd), _mm_set1_epi32(128)), 8);
}

// Red weighs 77, green 150 and blue 29. Only the outer two swap with the byte order, and the
// weight of 0 keeps alpha or padding out of the sum.
inline __m128i Weights(bool rgbOrder) {
    // byte 0, byte 1, byte 2, byte 3 (ignored)
    return rgbOrder ? _mm_setr_epi16(77, 150, 29, 0, 77, 150, 29, 0) : _mm_setr_epi16(29, 150, 77, 0, 29, 150, 77, 0);
}

// Narrows sixteen 32-bit grays to bytes in two steps. Both packs saturate, which changes nothing
// as the inputs are at most 255, and both keep the pixel order.
inline void Store16Gray(BYTE* dst, __m128i g0, __m128i g1, __m128i g2, __m128i g3) {
    const __m128i w0 = _mm_packs_epi32(g0, g1);
    const __m128i w1 = _mm_packs_epi32(g2, g3);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(w0, w1));
}

// Finishes the pixels the vector loops leave over, with step as the size of a source pixel in
// bytes. It has to agree with those loops exactly, or gray would jump at the last pixels of a row.
void GrayScalar(const BYTE* src, UINT count, UINT step, bool rgbOrder, BYTE* gray) {
    for (UINT i = 0; i < count; ++i, src += step) {
        gray[i] = rgbOrder ? KvGray8(src[0], src[1], src[2]) : KvGray8(src[2], src[1], src[0]);
    }
}

// Eight 3-byte pixels from bytes 0..23 of src: (29 b + 77 r) from one multiply-add of
// byte pairs and 75 g from another, then 75 g added twice. Every partial sum stays
// below 2^15 and the total below 2^16, so the result equals the scalar formula.
__attribute__((target("ssse3"))) inline __m128i Gray8Of24(const BYTE* src, __m128i w02, __m128i w1) {
    // The two loads overlap and together cover bytes 0..23 exactly, so nothing after the eighth
    // pixel is read.
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8));
    // Puts bytes 0 and 2 of each pixel side by side. Pixel 5 straddles the loads: its byte 15
    // comes from lo, and its byte 17 from position 9 of hi, which starts at byte 8.
    const __m128i outer =
        _mm_or_si128(_mm_shuffle_epi8(lo, _mm_setr_epi8(0, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, -1, -1, -1, -1, -1)),
                     _mm_shuffle_epi8(hi, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 9, 10, 12, 13, 15)));
    // Puts the green byte of each pixel in the low half of a word, with zero above it.
    const __m128i middle =
        _mm_or_si128(_mm_shuffle_epi8(lo, _mm_setr_epi8(1, -1, 4, -1, 7, -1, 10, -1, 13, -1, -1, -1, -1, -1, -1, -1)),
                     _mm_shuffle_epi8(hi, _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, -1, 11, -1, 14, -1)));
    // maddubs takes its second operand as signed bytes, so a weight of 150 would turn negative;
    // that is why green uses 75 and is added twice. The outer pair reaches at most 255 x 106 =
    // 27030, below the saturation limit of 32767.
    const __m128i a = _mm_maddubs_epi16(outer, w02);
    const __m128i g = _mm_maddubs_epi16(middle, w1);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(a, _mm_add_epi16(g, g)), _mm_set1_epi16(128));
    // The sum can exceed 32767, up to 65408, so the shift has to be logical; an arithmetic one
    // would treat bright pixels as negative.
    return _mm_srli_epi16(sum, 8);
}

// Handles whole groups of 16 pixels and returns how many it did; the caller finishes the rest. It
// must run only after HasSsse3 has said yes.
__attribute__((target("ssse3"))) UINT GrayFrom24Ssse3(const BYTE* src, UINT count, bool rgbOrder, BYTE* gray) {
    // Weights of byte 0 and byte 2 of a pixel, and half the green weight.
    const __m128i w02 = rgbOrder ? _mm_set1_epi16(int16_t(77 | (29 << 8))) : _mm_set1_epi16(int16_t(29 | (77 << 8)));
    const __m128i w1 = _mm_set1_epi16(75);
    UINT i = 0;
    for (; i + 16 <= count; i += 16, src += 48) {
        const __m128i g0 = Gray8Of24(src, w02, w1);
        const __m128i g1 = Gray8Of24(src + 24, w02, w1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(gray + i), _mm_packus_epi16(g0, g1));
    }
    return i;
}

// The row codes of the layouts that differ only in channel order: R is the byte (or
// 16-bit word) of red in the stored pixel, 0 for the RGB layouts and 2 for BGR; blue
// is at 2 - R.
template <int R>
void Decode24(const BYTE* s, UINT count, BYTE* o) {
    // With R = 2 the stored bytes are blue, green, red, so s[2] is red and s[0] is blue; with R =
    // 0 the same expressions read them unswapped.
    for (UINT i = 0; i < count; ++i, o += 4, s += 3) {
        Put(o, s[R], s[1], s[2 - R], 255);
    }
}

template <int R>
void Decode32(const BYTE* s, UINT count, bool alpha, bool unmul, BYTE* o) {
    for (UINT i = 0; i < count; ++i, o += 4, s += 4) {
        // Without alpha the fourth stored byte is padding of unknown content, so it is ignored and
        // the pixel is made opaque.
        const uint32_t a = alpha ? s[3] : 255;
        if (unmul) {
            Put(o, KvUnmultiply8(s[R], a), KvUnmultiply8(s[1], a), KvUnmultiply8(s[2 - R], a), a);
        } else {
            Put(o, s[R], s[1], s[2 - R], a);
        }
    }
}

template <int R>
void Decode48(const BYTE* s, UINT count, uint16_t* o) {
    for (UINT i = 0; i < count; ++i, o += 4, s += 6) {
        // The byte offsets are twice the word index: for R = 2 red is at 4 and blue at 0, for R =
        // 0 the other way round.
        Put16(o, Load16(s + 2 * R), Load16(s + 2), Load16(s + 4 - 2 * R), 65535);
    }
}

template <int R>
void Decode64(const BYTE* s, UINT count, bool alpha, bool unmul, uint16_t* o) {
    for (UINT i = 0; i < count; ++i, o += 4, s += 8) {
        const uint32_t a = alpha ? Load16(s + 6) : 65535;
        uint32_t r = Load16(s + 2 * R), g = Load16(s + 2), b = Load16(s + 4 - 2 * R);
        // Only the colours are divided by alpha. Alpha itself is passed on unchanged, so the
        // encoder can multiply again later.
        if (unmul) {
            r = KvUnmultiply16(r, a), g = KvUnmultiply16(g, a), b = KvUnmultiply16(b, a);
        }
        Put16(o, r, g, b, a);
    }
}

// Stores in ascending address order, as Encode32 below.
template <int R>
void Encode24(const BYTE* in, UINT count, BYTE* d) {
    for (UINT i = 0; i < count; ++i, in += 4, d += 3) {
        // All three values are read before the first store, and position 0 takes in[R]: for R = 2
        // that is blue, since the working row holds red first.
        const BYTE first = in[R], second = in[1], third = in[2 - R];
        d[0] = first;
        d[1] = second;
        d[2] = third;
    }
}

// The three channels are computed first and stored in ascending address order:
// GCC 12 at -O3 vectorised the descending stores of the blue-first premultiplied
// form behind a run-time alias check whose vector body wrote 0 into green and red.
template <int R>
void Encode32(const BYTE* in, UINT count, bool alpha, bool mul, BYTE* d) {
    for (UINT i = 0; i < count; ++i, in += 4, d += 4) {
        const uint32_t a = alpha ? in[3] : 255;
        // A local copy in R, G, B order lets the multiplication ignore the target's order; R is
        // applied only at the stores. With R = 2, the colour 10, 20, 30 is stored as 30, 20, 10.
        BYTE c[3] = {in[0], in[1], in[2]};  // R, G, B
        if (mul) {
            c[0] = KvPremultiply8(c[0], a), c[1] = KvPremultiply8(c[1], a), c[2] = KvPremultiply8(c[2], a);
        }
        d[0] = c[R];
        d[1] = c[1];
        d[2] = c[2 - R];
        d[3] = BYTE(a);
    }
}

template <int R>
void Encode48(const uint16_t* in, UINT count, BYTE* d) {
    for (UINT i = 0; i < count; ++i, in += 4, d += 6) {
        Store16(d + 2 * R, in[0]), Store16(d + 2, in[1]), Store16(d + 4 - 2 * R, in[2]);
    }
}

// The answer is worked out on the first call and kept, since it cannot change while the program
// runs. Functions marked with a target attribute contain instructions that fault on a processor
// without them, so these checks have to guard each way in.
bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

}  // namespace

// The index is not checked: Count or a value beyond it would read past the table.
const KvPixelLayoutInfo& KvLayoutInfo(KvPixelLayout layout) { return kInfo[size_t(layout)]; }

float KvLinearFromEncoded16(uint16_t v) { return LinearTable()[v]; }

// The inverse of KvLinearFromEncoded16, computed directly because a float input has too many
// values for a table. 0.001 lies on the straight segment and gives 0.001 x 12.92 x 65535 = 847,
// rounded.
uint16_t KvEncoded16FromLinear(float linear) {
    // Negative values and NaN become 0, which also keeps pow away from them. Values of 1 or more,
    // infinity included, are cut to 65535 just below.
    if (!(linear > 0.0f)) {
        return 0;
    }
    if (linear >= 1.0f) {
        return 65535;
    }
    const double l = linear;
    const double s = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
    return static_cast<uint16_t>(std::clamp(std::lround(s * 65535.0), 0L, 65535L));
}

// Turns colours of the form 0xAARRGGBB into R, G, B, A bytes: 0x80FF0000 becomes 255, 0, 0, 128.
// More than 256 colours are cut off.
void KvMakePaletteRGBA(const uint32_t* colors, UINT count, KvPaletteRGBA* out) {
    out->count = std::min<UINT>(count, 256);
    // All 256 entries are filled even for a short palette, so a decoder can look up whatever index
    // a pixel holds without a range check.
    for (UINT i = 0; i < 256; ++i) {
        // Indices past the end repeat the last colour, and an empty palette gives opaque black.
        // The nested test also keeps colors[out->count - 1] from being evaluated for a count of 0.
        const uint32_t c = i < out->count ? colors[i] : out->count ? colors[out->count - 1] : 0xFF000000u;
        Put(out->rgba[i], (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF, c >> 24);
    }
}

// Writes 4 x count bytes to o. The palette is read only for the indexed layouts and must not be
// null for them. With keepPremultiplied, premultiplied colours are passed through as stored, and
// the caller has to remember that when it encodes them.
void KvDecodeRow8(KvPixelLayout layout, const BYTE* s, UINT count, const KvPaletteRGBA* palette,
                  bool keepPremultiplied, BYTE* o) {
    switch (layout) {
        case L::Indexed1:
        case L::Indexed2:
        case L::Indexed4:
        case L::Indexed8: {
            const UINT bits = kInfo[size_t(layout)].bits;
            for (UINT i = 0; i < count; ++i, o += 4) {
                const uint32_t v = bits == 8 ? s[i] : ValueAt(s, i, bits);
                // The palette entry is already in working order and brings its own alpha, so a
                // transparent palette colour stays transparent.
                std::memcpy(o, palette->rgba[v], 4);
            }
            break;
        }
        case L::BlackWhite:
        case L::Gray2:
        case L::Gray4: {
            const UINT bits = kInfo[size_t(layout)].bits;
            // The factors are 255 divided by the largest value, so the top level is exactly white:
            // 3 x 85 and 15 x 17 both give 255.
            const uint32_t scale = bits == 1 ? 255 : bits == 2 ? 85 : 17;
            for (UINT i = 0; i < count; ++i, o += 4) {
                const uint32_t g = ValueAt(s, i, bits) * scale;
                Put(o, g, g, g, 255);
            }
            break;
        }
        case L::Gray8:
            for (UINT i = 0; i < count; ++i, o += 4) {
                Put(o, s[i], s[i], s[i], 255);
            }
            break;
        case L::Alpha8:
            for (UINT i = 0; i < count; ++i, o += 4) {
                // This layout has no colour, so white is supplied and the stored byte becomes the
                // alpha.
                Put(o, 255, 255, 255, s[i]);
            }
            break;
        case L::BGR555:
        case L::BGRA5551:
            for (UINT i = 0; i < count; ++i, o += 4, s += 2) {
                const uint32_t w = Load16(s);
                // The top bit is alpha in BGRA5551 and ignored in BGR555. One bit can only mean
                // fully transparent or fully opaque.
                const uint32_t a = layout == L::BGR555 ? 255 : ((w >> 15) ? 255 : 0);
                Put(o, Expand5((w >> 10) & 31), Expand5((w >> 5) & 31), Expand5(w & 31), a);
            }
            break;
        case L::BGR565:
            for (UINT i = 0; i < count; ++i, o += 4, s += 2) {
                const uint32_t w = Load16(s);
                // Green has six bits here, so it is scaled by Expand6; w has no bits above red,
                // which is why red needs no mask.
                Put(o, Expand5(w >> 11), Expand6((w >> 5) & 63), Expand5(w & 31), 255);
            }
            break;
        case L::BGR24:
            Decode24<2>(s, count, o);
            break;
        case L::RGB24:
            Decode24<0>(s, count, o);
            break;
        case L::BGR32:
        case L::BGRA32:
        case L::PBGRA32:
            // Colours are divided by alpha only for the premultiplied layout, and only if the
            // caller did not ask to keep them so. BGR32 shares the code but is read as opaque.
            Decode32<2>(s, count, layout != L::BGR32, layout == L::PBGRA32 && !keepPremultiplied, o);
            break;
        case L::RGB32:
        case L::RGBA32:
        case L::PRGBA32:
            Decode32<0>(s, count, layout != L::RGB32, layout == L::PRGBA32 && !keepPremultiplied, o);
            break;
        case L::CMYK32:
        case L::CMYKAlpha40: {
            const UINT step = layout == L::CMYK32 ? 4 : 5;
            for (UINT i = 0; i < count; ++i, o += 4, s += step) {
                const uint32_t k = s[3];
                // Each colour combines its ink with the shared black. Alpha, if stored, follows
                // the four inks as a fifth byte.
                Put(o, InkToRgb(s[0], k, 255), InkToRgb(s[1], k, 255), InkToRgb(s[2], k, 255),
                    step == 5 ? s[4] : 255);
            }
            break;
        }
        default:
            break;  // wide layouts are decoded by KvDecodeRow16
    }
}

// Writes 4 x count words to o, from narrow and wide layouts alike, so a caller can use it for a
// source of any depth.
void KvDecodeRow16(KvPixelLayout layout, const BYTE* s, UINT count, const KvPaletteRGBA* palette,
                   bool keepPremultiplied, uint16_t* o) {
    if (!kInfo[size_t(layout)].wide) {
        // Decode into the front of the wide row, then widen from the back so that no
        // byte is overwritten before it is read.
        BYTE* narrow = reinterpret_cast<BYTE*>(o);
        KvDecodeRow8(layout, s, count, palette, keepPremultiplied, narrow);
        // Word i covers bytes 2i and 2i + 1, which lie at or after byte i, so going down touches
        // only bytes already read. The decrement sits inside the test because the index is
        // unsigned and would never be below 0; a count of 0 skips the loop.
        for (size_t i = size_t(count) * 4; i-- > 0;) {
            o[i] = KvExpand8(narrow[i]);
        }
        return;
    }
    switch (layout) {
        case L::Gray16:
            for (UINT i = 0; i < count; ++i, o += 4, s += 2) {
                const uint32_t g = Load16(s);
                Put16(o, g, g, g, 65535);
            }
            break;
        case L::GrayFloat32:
            for (UINT i = 0; i < count; ++i, o += 4, s += 4) {
                // The stored float is linear light, while working rows hold encoded values, so it
                // goes through the curve rather than being scaled by 65535.
                const uint32_t g = KvEncoded16FromLinear(LoadF(s));
                Put16(o, g, g, g, 65535);
            }
            break;
        case L::BGR101010:
            for (UINT i = 0; i < count; ++i, o += 4, s += 4) {
                const uint32_t w = Load32(s);
                // Red is in bits 20 to 29, green in 10 to 19 and blue in 0 to 9; the top two bits
                // are ignored.
                Put16(o, Expand10((w >> 20) & 1023), Expand10((w >> 10) & 1023), Expand10(w & 1023), 65535);
            }
            break;
        case L::RGB48:
            Decode48<0>(s, count, o);
            break;
        case L::BGR48:
            Decode48<2>(s, count, o);
            break;
        case L::RGB64:
        case L::RGBA64:
        case L::PRGBA64:
            Decode64<0>(s, count, layout != L::RGB64, layout == L::PRGBA64 && !keepPremultiplied, o);
            break;
        case L::BGRA64:
        case L::PBGRA64:
            Decode64<2>(s, count, true, layout == L::PBGRA64 && !keepPremultiplied, o);
            break;
        case L::CMYK64:
        case L::CMYKAlpha80: {
            const UINT step = layout == L::CMYK64 ? 8 : 10;
            for (UINT i = 0; i < count; ++i, o += 4, s += step) {
                const uint32_t k = Load16(s + 6);
                Put16(o, InkToRgb(Load16(s), k, 65535), InkToRgb(Load16(s + 2), k, 65535),
                      InkToRgb(Load16(s + 4), k, 65535), step == 10 ? Load16(s + 8) : 65535);
            }
            break;
        }
        case L::RGBFloat96:
        case L::RGBFloat128:
        case L::RGBAFloat128:
        case L::PRGBAFloat128: {
            // RGBFloat128 carries a fourth float that is skipped over by the step but not read, as
            // alpha is false for it.
            const UINT step = layout == L::RGBFloat96 ? 12 : 16;
            const bool alpha = layout == L::RGBAFloat128 || layout == L::PRGBAFloat128;
            for (UINT i = 0; i < count; ++i, o += 4, s += step) {
                float r = LoadF(s), g = LoadF(s + 4), b = LoadF(s + 8);
                const float a = alpha ? LoadF(s + 12) : 1.0f;
                // The division is done on linear values, before the curve is applied; dividing
                // encoded values would give a different colour. An alpha of zero, below zero or
                // NaN is left out, so there is no division by zero.
                if (layout == L::PRGBAFloat128 && a > 0.0f) {
                    r /= a, g /= a, b /= a;
                }
                // Out-of-range colours are clipped to 0..65535 here. Alpha takes its own linear
                // conversion and not the curve.
                Put16(o, KvEncoded16FromLinear(r), KvEncoded16FromLinear(g), KvEncoded16FromLinear(b),
                      alpha ? AlphaFromFloat(a) : 65535);
            }
            break;
        }
        default:
            break;
    }
}

// Expects R, G, B, A bytes. inPremultiplied tells whether the colours are already multiplied by
// alpha, so that they are not multiplied twice. Layouts not handled leave d untouched.
void KvEncodeRow8(KvPixelLayout layout, const BYTE* in, UINT count, bool inPremultiplied, BYTE* d) {
    switch (layout) {
        case L::Gray8:
            KvGrayRow8(in, count, d);
            break;
        case L::Alpha8:
            for (UINT i = 0; i < count; ++i, in += 4) {
                d[i] = in[3];
            }
            break;
        case L::BGR555:
        case L::BGRA5551:
            for (UINT i = 0; i < count; ++i, in += 4, d += 2) {
                // Places red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4. The reduced
                // values are at most 31, so they cannot run into each other.
                uint32_t w = (Reduce5(in[0]) << 10) | (Reduce5(in[1]) << 5) | Reduce5(in[2]);
                // One bit has to stand for alpha, so it is cut at the middle: 127 becomes
                // transparent and 128 opaque.
                if (layout == L::BGRA5551 && in[3] >= 128) {
                    w |= 0x8000;
                }
                Store16(d, uint16_t(w));
            }
            break;
        case L::BGR565:
            for (UINT i = 0; i < count; ++i, in += 4, d += 2) {
                Store16(d, uint16_t((Reduce5(in[0]) << 11) | (Reduce6(in[1]) << 5) | Reduce5(in[2])));
            }
            break;
        case L::BGR24:
            Encode24<2>(in, count, d);
            break;
        case L::RGB24:
            Encode24<0>(in, count, d);
            break;
        case L::BGR32:
        case L::BGRA32:
        case L::PBGRA32:
            // For BGR32 the padding byte is written as 255, so the buffer has no undefined bytes
            // and also reads as opaque if taken as BGRA.
            Encode32<2>(in, count, layout != L::BGR32, layout == L::PBGRA32 && !inPremultiplied, d);
            break;
        case L::RGB32:
        case L::RGBA32:
        case L::PRGBA32:
            Encode32<0>(in, count, layout != L::RGB32, layout == L::PRGBA32 && !inPremultiplied, d);
            break;
        case L::CMYK32:
        case L::CMYKAlpha40: {
            const UINT step = layout == L::CMYK32 ? 4 : 5;
            for (UINT i = 0; i < count; ++i, in += 4, d += step) {
                uint32_t cmyk[4];
                RgbToCmyk(in[0], in[1], in[2], 255, cmyk);
                d[0] = BYTE(cmyk[0]), d[1] = BYTE(cmyk[1]), d[2] = BYTE(cmyk[2]), d[3] = BYTE(cmyk[3]);
                if (step == 5) {
                    d[4] = in[3];
                }
            }
            break;
        }
        default:
            break;  // quantized and wide targets are encoded elsewhere
    }
}

// The wide counterpart of KvEncodeRow8. Narrow layouts fall through to default and write nothing,
// so the caller has to run KvReduceRow and then KvEncodeRow8 for them.
void KvEncodeRow16(KvPixelLayout layout, const uint16_t* in, UINT count, bool inPremultiplied, BYTE* d) {
    switch (layout) {
        case L::Gray16:
            for (UINT i = 0; i < count; ++i, in += 4, d += 2) {
                Store16(d, KvGray16(in[0], in[1], in[2]));
            }
            break;
        case L::GrayFloat32:
            for (UINT i = 0; i < count; ++i, in += 4, d += 4) {
                // Gray is weighted from the encoded channels and only then taken to linear light,
                // so it matches the gray written for Gray16.
                StoreF(d, KvLinearFromEncoded16(KvGray16(in[0], in[1], in[2])));
            }
            break;
        case L::BGR101010:
            for (UINT i = 0; i < count; ++i, in += 4, d += 4) {
                // The top two bits are set to ones on writing, while KvDecodeRow16 ignores them on
                // reading.
                Store32(d, 0xC0000000u | (Reduce10(in[0]) << 20) | (Reduce10(in[1]) << 10) | Reduce10(in[2]));
            }
            break;
        case L::RGB48:
            Encode48<0>(in, count, d);
            break;
        case L::BGR48:
            Encode48<2>(in, count, d);
            break;
        case L::RGB64:
        case L::RGBA64:
        case L::PRGBA64:
        case L::BGRA64:
        case L::PBGRA64: {
            // Multiplication happens only for a premultiplied target fed with straight colours;
            // colours kept premultiplied by the decoder pass through unchanged.
            const bool mul = (layout == L::PRGBA64 || layout == L::PBGRA64) && !inPremultiplied;
            const bool bgr = layout == L::BGRA64 || layout == L::PBGRA64;
            for (UINT i = 0; i < count; ++i, in += 4, d += 8) {
                const uint32_t a = layout == L::RGB64 ? 65535 : in[3];
                uint32_t r = in[0], g = in[1], b = in[2];
                if (mul) {
                    r = KvPremultiply16(r, a), g = KvPremultiply16(g, a), b = KvPremultiply16(b, a);
                }
                Store16(d, uint16_t(bgr ? b : r)), Store16(d + 2, uint16_t(g)), Store16(d + 4, uint16_t(bgr ? r : b));
                Store16(d + 6, uint16_t(a));
            }
            break;
        }
        case L::CMYK64:
        case L::CMYKAlpha80: {
            const UINT step = layout == L::CMYK64 ? 8 : 10;
            for (UINT i = 0; i < count; ++i, in += 4, d += step) {
                uint32_t cmyk[4];
                // The same split as for bytes, at a depth of 65535. Each ink is then stored as a
                // 16-bit word, with alpha after the four.
                RgbToCmyk(in[0], in[1], in[2], 65535, cmyk);
                for (int c = 0; c < 4; ++c) {
                    Store16(d + 2 * c, uint16_t(cmyk[c]));
                }
                if (step == 10) {
                    Store16(d + 8, in[3]);
                }
            }
            break;
        }
        case L::RGBFloat96:
        case L::RGBFloat128:
        case L::RGBAFloat128:
        case L::PRGBAFloat128: {
            const UINT step = layout == L::RGBFloat96 ? 12 : 16;
            const float* lin = LinearTable();
            for (UINT i = 0; i < count; ++i, in += 4, d += step) {
                // Colours go through the table to linear light, while alpha is divided by 65535
                // below and stays linear throughout.
                float r = lin[in[0]], g = lin[in[1]], b = lin[in[2]];
                const float a = in[3] / 65535.0f;
                if (layout == L::PRGBAFloat128 && a > 0.0f) {
                    r *= a, g *= a, b *= a;
                }
                StoreF(d, r), StoreF(d + 4, g), StoreF(d + 8, b);
                if (step == 16) {
                    // RGBFloat128 has no alpha, so its fourth float is set to 1 to leave no
                    // undefined bytes.
                    StoreF(d + 12, layout == L::RGBFloat128 ? 1.0f : a);
                }
            }
            break;
        }
        default:
            break;  // narrow targets read the reduced row
    }
}

// channels counts single values, not pixels: a working row of count pixels needs 4 x count.
void KvReduceRow(const uint16_t* in, size_t channels, BYTE* out) {
    for (size_t i = 0; i < channels; ++i) {
        out[i] = KvReduce16(in[i]);
    }
}

// Goes forward, unlike the widening in KvDecodeRow16, so out must not start at in: writing word 0
// would destroy byte 1 before it is read.
void KvExpandRow(const BYTE* in, size_t channels, uint16_t* out) {
    for (size_t i = 0; i < channels; ++i) {
        out[i] = KvExpand8(in[i]);
    }
}

// A working row has red first and four bytes per pixel, which is the 32-bit case with rgbOrder
// set; alpha has no effect on the gray.
void KvGrayRow8(const BYTE* in, UINT count, BYTE* gray) { KvGrayFrom32(in, count, true, gray); }

// done stays 0 without SSSE3, and the scalar call then does the whole row. The same call finishes
// the last count % 16 pixels after the vector loop.
void KvGrayFrom24(const BYTE* src, UINT count, bool rgbOrder, BYTE* gray) {
    UINT done = 0;
    if (HasSsse3()) {
        done = GrayFrom24Ssse3(src, count, rgbOrder, gray);
    }
    GrayScalar(src + size_t(done) * 3, count - done, 3, rgbOrder, gray + done);
}

// Needs no processor check, as its intrinsics are all SSE2, which every 64-bit x86 processor has.
// A step takes 16 pixels, 64 bytes, and writes 16 grays.
void KvGrayFrom32(const BYTE* src, UINT count, bool rgbOrder, BYTE* gray) {
    const __m128i w = Weights(rgbOrder);
    UINT i = 0;
    for (; i + 16 <= count; i += 16, src += 64) {
        const __m128i* p = reinterpret_cast<const __m128i*>(src);
        Store16Gray(gray + i, Gray4Pixels(_mm_loadu_si128(p), w, w), Gray4Pixels(_mm_loadu_si128(p + 1), w, w),
                    Gray4Pixels(_mm_loadu_si128(p + 2), w, w), Gray4Pixels(_mm_loadu_si128(p + 3), w, w));
    }
    // src has been moved along by the loop, while gray has not, hence the offset on the second
    // alone.
    GrayScalar(src, count - i, 4, rgbOrder, gray + i);
}

// Packs one value per byte into 1, 2, 4 or 8 bits, first value in the top bits: 1, 2, 3, 0 at 2
// bits give 0x6C. Values are not masked, so each must be below 2^bits or it would spill into the
// pixel before it.
void KvPackRow(const BYTE* values, UINT count, UINT bits, BYTE* dst) {
    if (bits == 8) {
        std::memcpy(dst, values, count);
        return;
    }
    const UINT perByte = 8 / bits;
    UINT i = 0;
    for (; i + perByte <= count; i += perByte) {
        uint32_t b = 0;
        for (UINT k = 0; k < perByte; ++k) {
            b = (b << bits) | values[i + k];
        }
        *dst++ = BYTE(b);
    }
    // The last byte is only partly covered, so the bits after the row's last pixel are kept. With
    // 1, 2, 3 at 2 bits, b is 27, used is 6 and keep is 0x03; b moves up by 2 and the low two bits
    // stay as they were.
    if (i < count) {
        uint32_t b = 0;
        UINT k = 0;
        for (; i < count; ++i, ++k) {
            b = (b << bits) | values[i];
        }
        const UINT used = bits * k;
        const BYTE keep = BYTE(0xFFu >> used);
        *dst = BYTE((*dst & keep) | (b << (8 - used)));
    }
}

// The inverse of KvPackRow: writes one byte per pixel, holding the bare value and not a scaled
// gray.
void KvUnpackRow(const BYTE* src, UINT count, UINT bits, BYTE* values) {
    if (bits == 8) {
        std::memcpy(values, src, count);
        return;
    }
    for (UINT i = 0; i < count; ++i) {
        values[i] = BYTE(ValueAt(src, i, bits));
    }
}

namespace {

// The channels of a byte layout, byte by byte: R, G, B, A (alpha), X (unused), Y (gray).
const char* ByteChannels(KvPixelLayout layout, bool* premultiplied) {
    *premultiplied = layout == KvPixelLayout::PBGRA32 || layout == KvPixelLayout::PRGBA32;
    // A letter's position in the string is its byte offset in the pixel, and the string's length
    // is the pixel's size; KvFindByteShuffle relies on both.
    switch (layout) {
        case KvPixelLayout::Gray8: return "Y";
        case KvPixelLayout::BGR24: return "BGR";
        case KvPixelLayout::RGB24: return "RGB";
        case KvPixelLayout::BGR32: return "BGRX";
        case KvPixelLayout::RGB32: return "RGBX";
        case KvPixelLayout::BGRA32:
        case KvPixelLayout::PBGRA32: return "BGRA";
        case KvPixelLayout::RGBA32:
        case KvPixelLayout::PRGBA32: return "RGBA";
        // Null marks layouts that are not made of whole byte channels of this kind, so the caller
        // has to take the general path through a working row.
        default: return nullptr;
    }
}

// The reference form of a shuffle: target byte j copies source byte from[j], or takes fill[j] if
// that is negative. It also completes the rows begun by the vector versions.
void ShuffleScalar(const KvByteShuffle& sh, const BYTE* src, UINT count, BYTE* dst) {
    const UINT s = sh.srcBytes, d = sh.dstBytes;
    for (UINT i = 0; i < count; ++i, src += s, dst += d) {
        for (UINT j = 0; j < d; ++j) {
            dst[j] = sh.from[j] >= 0 ? src[sh.from[j]] : sh.fill[j];
        }
    }
}

// The shuffle masks of gray to D bytes for 16 source pixels, one for each 16 output
// bytes: output byte k is source pixel k / D, or 0x80 (zero, filled afterwards) where
// the target byte has no source. The fill bytes go with them.
template <UINT D>
struct GrayMasks {
    // The alignment is required, as the masks are read with aligned loads, which fault on other
    // addresses.
    alignas(32) BYTE mask[D][16];
    alignas(32) BYTE fill[D][16];
    explicit GrayMasks(const KvByteShuffle& sh) {
        for (UINT b = 0; b < D; ++b) {
            for (UINT i = 0; i < 16; ++i) {
                // k is the position in the 16 x D bytes of output, p its pixel and j its byte
                // within that pixel. For D = 3, b = 1, i = 0 this gives k = 16, pixel 5, byte 1.
                const UINT k = 16 * b + i, p = k / D, j = k % D;
                mask[b][i] = sh.from[j] >= 0 ? BYTE(p) : BYTE(0x80);
                fill[b][i] = sh.from[j] >= 0 ? BYTE(0) : sh.fill[j];
                hasFill = hasFill || fill[b][i] != 0;
            }
        }
    }
    // Tells whether some fill byte is not zero. If none is, the shuffle has already produced the
    // right zeros and the OR can be left out. The initialiser runs before the constructor's body,
    // so the loop starts from false.
    bool hasFill = false;
};

// The masks of the last shuffle a thread used, kept for its next rows: a row of a page
// is too short to pay for making them each time.
template <UINT D>
const GrayMasks<D>& GrayMasksFor(const KvByteShuffle& sh) {
    // Each D has its own key and masks, which is why the comparison below can ignore the pixel
    // sizes. The masks are first built from the initial key, so the pair agrees even before the
    // first real shuffle.
    thread_local KvByteShuffle key;
    thread_local GrayMasks<D> masks{key};
    if (std::memcmp(key.from, sh.from, sizeof key.from) != 0 || std::memcmp(key.fill, sh.fill, sizeof key.fill) != 0) {
        key = sh;
        // Overwrites the masks in place, so a reference returned earlier on this thread changes
        // with them; it should be used for the current row and not kept.
        masks = GrayMasks<D>(sh);
    }
    return masks;
}

// Gray to 3 or 4 bytes, 16 pixels a step: one shuffle of the 16 source bytes for each
// 16 bytes of output.
template <UINT D, bool Fill>
__attribute__((target("ssse3"))) UINT ShuffleGraySsse3(const GrayMasks<D>& m, const BYTE* src, UINT count,
                                                       BYTE* dst) {
    __m128i mask[D], fill[D];
    for (UINT b = 0; b < D; ++b) {
        mask[b] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.mask[b]));
        fill[b] = _mm_load_si128(reinterpret_cast<const __m128i*>(m.fill[b]));
    }
    UINT x = 0;
    for (; x + 16 <= count; x += 16) {
        // Each step reads exactly 16 source bytes and writes exactly 16 x D, so it stays inside
        // the row. The pixels left over, up to 15, are for the caller.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
        BYTE* out = dst + size_t(x) * D;
#pragma GCC unroll 4
        for (UINT b = 0; b < D; ++b) {
            // A mask byte with its top bit set yields zero, which is what lets the fill be added
            // with a plain OR.
            __m128i o = _mm_shuffle_epi8(v, mask[b]);
            if constexpr (Fill) {
                o = _mm_or_si128(o, fill[b]);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), o);
        }
    }
    return x;
}

// Set by KvStreamingStores and read by ShuffleGrayAvx2. It is per thread, so one thread's choice
// does not affect rows written by another.
thread_local bool t_streaming = false;

// The same with AVX2, 32 pixels a step: each 32 bytes of output is one in-lane shuffle
// of a register whose two halves hold the 16 source pixels each half needs.
template <UINT D, bool Fill>
__attribute__((target("avx2"))) UINT ShuffleGrayAvx2(const GrayMasks<D>& m, const BYTE* src, UINT count, BYTE* dst) {
    // Output half h (16 bytes, h = 0 .. 2D-1) of a 32-pixel step takes its pixels from
    // source half h * 16 / D / 16 of the step's 32 pixels, with mask h of the 16-pixel
    // masks shifted by that half's offset: the 16-pixel masks repeat every D halves.
    __m256i mask[D], fill[D];
    for (UINT r = 0; r < D; ++r) {
        const UINT lo = 2 * r, hi = 2 * r + 1;
        // For D = 3 the three registers use masks 0 and 1, 2 and 0, then 1 and 2. The modulo
        // restarts the series where the second group of 16 pixels begins.
        mask[r] = _mm256_setr_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(m.mask[lo % D])),
                                    _mm_load_si128(reinterpret_cast<const __m128i*>(m.mask[hi % D])));
        fill[r] = _mm256_setr_m128i(_mm_load_si128(reinterpret_cast<const __m128i*>(m.fill[lo % D])),
                                    _mm_load_si128(reinterpret_cast<const __m128i*>(m.fill[hi % D])));
    }
    // Streaming stores need 32-byte aligned targets, which the steps after the lead
    // have whenever the row's pixels allow it.
    const bool streaming = t_streaming && (reinterpret_cast<uintptr_t>(dst) & 31) == 0;
    // A step writes 32 x D bytes, a multiple of 32, so a target aligned at the start stays aligned
    // through the loop, as the streaming store demands.
    UINT x = 0;
    for (; x + 32 <= count; x += 32) {
        // One load of the 32 pixels; each output register's pair of source halves
        // (first/first, first/second, second/second) is one lane permute of it.
        const __m256i ab = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x));
        BYTE* out = dst + size_t(x) * D;
#pragma GCC unroll 4
        for (UINT r = 0; r < D; ++r) {
            // Halves 2r and 2r+1: half h belongs to the first 16 pixels while h < D.
            const bool loFirst = 2 * r < D, hiFirst = 2 * r + 1 < D;
            // The byte shuffle cannot move data between the two 128-bit lanes, so each lane must
            // first hold the right 16 pixels. For D = 3 the middle register takes the end of the
            // first group and the start of the second, which is the loaded order as it is.
            const __m256i pair = loFirst && hiFirst   ? _mm256_permute4x64_epi64(ab, 0x44)
                                 : !loFirst && !hiFirst ? _mm256_permute4x64_epi64(ab, 0xEE)
                                 : loFirst              ? ab
                                                        : _mm256_permute4x64_epi64(ab, 0x4E);
            __m256i o = _mm256_shuffle_epi8(pair, mask[r]);
            if constexpr (Fill) {
                o = _mm256_or_si256(o, fill[r]);
            }
            if (streaming) {
                // Writes around the cache and without the usual store ordering; the fence in the
                // destructor of KvStreamingStores puts that ordering back.
                _mm256_stream_si256(reinterpret_cast<__m256i*>(out + 32 * r), o);
            } else {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * r), o);
            }
        }
    }
    return x;
}

// Returns the number of pixels done, which may be less than count. It uses SSSE3 code without
// asking, so KvShuffleRow checks for it first.
template <UINT D>
UINT ShuffleGray(const KvByteShuffle& sh, const BYTE* src, UINT count, BYTE* dst) {
    const GrayMasks<D>& m = GrayMasksFor<D>(sh);
    const bool fill = m.hasFill;
    UINT done = 0;
    if (HasAvx2()) {
        // The 32-byte stores aligned where a whole number of pixels gets them there (a
        // 24-bit row of a page starts 16 bytes off every other row): split stores cost
        // more than the few pixels done first by the narrower steps.
        const UINT off = UINT(reinterpret_cast<uintptr_t>(dst) & 31);
        UINT lead = 0;
        // At 3 bytes a pixel, 16 pixels are 48 bytes, and 16 + 48 = 64 is a multiple of 32.
        if (D == 3 && off == 16) {
            lead = 16;
        } else if (D == 4 && off % 4 == 0) {
            // Counts the 4-byte pixels up to the next 32-byte boundary: an offset of 4 gives 28 /
            // 4 = 7. The modulo turns the 8 of an already aligned target into 0.
            lead = ((32 - off) / 4) % 8;
        }
        if (lead > 0 && lead <= count) {
            const UINT first = fill ? ShuffleGraySsse3<D, true>(m, src, lead, dst)
                                    : ShuffleGraySsse3<D, false>(m, src, lead, dst);
            // For D = 4 the lead is at most 7 pixels, too few for a 16-pixel step, so first is 0
            // and the scalar loop does them all.
            ShuffleScalar(sh, src + first, lead - first, dst + size_t(first) * D);
            done = lead;
        }
        done += fill ? ShuffleGrayAvx2<D, true>(m, src + done, count - done, dst + size_t(done) * D)
                     : ShuffleGrayAvx2<D, false>(m, src + done, count - done, dst + size_t(done) * D);
    }
    // Does the whole row without AVX2, and after it one more step of 16 if that many of the last
    // 31 pixels remain.
    done += fill ? ShuffleGraySsse3<D, true>(m, src + done, count - done, dst + size_t(done) * D)
                 : ShuffleGraySsse3<D, false>(m, src + done, count - done, dst + size_t(done) * D);
    return done;
}

// 3 or 4 bytes to 3 or 4 bytes: a step shuffles the pixels one 16-byte load holds into
// one 16-byte store. Loads and stores run past the step's pixels into the next ones
// (overwritten by the next step or the scalar tail), never past the row.
__attribute__((target("ssse3"))) UINT ShuffleColourSsse3(const KvByteShuffle& sh, const BYTE* src, UINT count,
                                                         BYTE* dst) {
    const UINT s = sh.srcBytes, d = sh.dstBytes;
    // Five 3-byte pixels use 15 of the 16 bytes. As soon as one side has 4 bytes a pixel, four
    // pixels fill its 16 bytes.
    const UINT step = s == 3 && d == 3 ? 5 : 4;
    alignas(16) BYTE masks[16];
    alignas(16) BYTE fills[16];
    for (UINT k = 0; k < 16; ++k) {
        const UINT p = k / d, j = k % d;
        const bool inStep = p < step;
        // Bytes beyond the step's pixels are written as zero. From 3 to 3 bytes that is byte 15,
        // the first byte of the next pixel, so src and dst must be different rows: in place, it
        // would wipe a byte not yet read.
        masks[k] = inStep && sh.from[j] >= 0 ? BYTE(p * s + UINT(sh.from[j])) : BYTE(0x80);
        fills[k] = inStep && sh.from[j] < 0 ? sh.fill[j] : BYTE(0);
    }
    const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(masks));
    const __m128i fill = _mm_load_si128(reinterpret_cast<const __m128i*>(fills));
    UINT x = 0;
    // Both the load and the store must fit in what is left of the row. From 3 to 3 bytes this
    // needs 6 pixels although a step finishes 5, so a pixel always remains to overwrite the stray
    // byte.
    for (; (count - x) * s >= 16 && (count - x) * d >= 16 && count - x >= step; x += step) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t(x) * d),
                         _mm_or_si128(_mm_shuffle_epi8(v, mask), fill));
    }
    return x;
}

// The swap's masks for 16 pixels of 3 bytes, 48 bytes in three vectors: output vector v
// takes its byte k from input vector s where that byte lies in s, else 0x80 (zero).
struct SwapRedBlue3Masks {
    alignas(16) BYTE mask[3][3][16];
    SwapRedBlue3Masks() {
        for (UINT v = 0; v < 3; ++v) {
            for (UINT k = 0; k < 16; ++k) {
                const UINT out = 16 * v + k;
                // Finds the mirrored byte in the same pixel: bytes 0 and 2 trade places and byte 1
                // stays. Output byte 15 comes from input byte 17, which is byte 1 of the second
                // vector.
                const UINT in = out - out % 3 + (2 - out % 3);
                for (UINT src = 0; src < 3; ++src) {
                    mask[v][src][k] = in / 16 == src ? BYTE(in % 16) : BYTE(0x80);
                }
            }
        }
    }
};

// Every load of a step comes before its stores, so the swap may work in place.
__attribute__((target("ssse3"))) size_t SwapRedBlueSsse3(BYTE* p, size_t count, UINT pixelBytes) {
    size_t x = 0;
    if (pixelBytes == 4) {
        // Swaps bytes 0 and 2 in each group of four and leaves the fourth, alpha or padding, where
        // it is.
        const __m128i mask = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
        for (; count - x >= 4; x += 4) {
            auto* at = reinterpret_cast<__m128i*>(p + 4 * x);
            _mm_storeu_si128(at, _mm_shuffle_epi8(_mm_loadu_si128(at), mask));
        }
        return x;
    }
    // Built on first use and constant from then on; the language makes the initialisation of a
    // local static thread-safe.
    static const SwapRedBlue3Masks masks;
    __m128i m[3][3];
    for (UINT v = 0; v < 3; ++v) {
        for (UINT src = 0; src < 3; ++src) {
            m[v][src] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.mask[v][src]));
        }
    }
    for (; count - x >= 16; x += 16) {
        auto* at = reinterpret_cast<__m128i*>(p + 3 * x);
        // Pixels straddle the vectors, so an output may need bytes from a neighbouring input.
        // Storing the first before all three are loaded would corrupt an in-place swap.
        const __m128i in[3] = {_mm_loadu_si128(at), _mm_loadu_si128(at + 1), _mm_loadu_si128(at + 2)};
        __m128i out[3];
        for (UINT v = 0; v < 3; ++v) {
            out[v] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], m[v][0]), _mm_shuffle_epi8(in[1], m[v][1])),
                                  _mm_shuffle_epi8(in[2], m[v][2]));
        }
        _mm_storeu_si128(at, out[0]);
        _mm_storeu_si128(at + 1, out[1]);
        _mm_storeu_si128(at + 2, out[2]);
    }
    return x;
}

}  // namespace

// Works in place and undoes itself when applied twice, so it serves both directions. pixelBytes
// must be 3 or 4: the vector code treats anything but 4 as 3.
void KvSwapRedBlue(BYTE* pixels, size_t count, UINT pixelBytes, bool simd) {
    size_t done = simd && HasSsse3() ? SwapRedBlueSsse3(pixels, count, pixelBytes) : 0;
    for (BYTE* p = pixels + done * pixelBytes; done < count; ++done, p += pixelBytes) {
        std::swap(p[0], p[2]);
    }
}

// Returns true if each target byte is a copy of one source byte or a constant, and writes *shuffle
// only then. From BGR24 to RGBA32 it gives from = 2, 1, 0, -1, with fill4 as the last byte.
bool KvFindByteShuffle(KvPixelLayout source, KvPixelLayout target, BYTE fill4, KvByteShuffle* shuffle) {
    bool srcPremultiplied = false, dstPremultiplied = false;
    const char* from = ByteChannels(source, &srcPremultiplied);
    const char* to = ByteChannels(target, &dstPremultiplied);
    // Opaque sources read the same straight or premultiplied; others must match.
    const bool sourceAlpha = from != nullptr && std::strchr(from, 'A') != nullptr;
    // A gray target is a weighted sum of channels, which no shuffle can express. Straight and
    // premultiplied alpha differ by arithmetic too, so PBGRA32 to BGR24 is refused while PBGRA32
    // to PRGBA32 is accepted.
    if (from == nullptr || to == nullptr || to[0] == 'Y' || (sourceAlpha && srcPremultiplied != dstPremultiplied)) {
        return false;
    }
    KvByteShuffle sh;
    sh.srcBytes = UINT(std::strlen(from));
    sh.dstBytes = UINT(std::strlen(to));
    for (UINT j = 0; j < sh.dstBytes; ++j) {
        const char c = to[j];
        sh.from[j] = -1;
        sh.fill[j] = fill4;
        // Padding always takes fill4, even if the source has an alpha byte in that place.
        if (c == 'X') {
            continue;
        }
        for (UINT i = 0; i < sh.srcBytes; ++i) {
            // Gray feeds red, green and blue alike but never alpha. A target alpha with no source
            // keeps -1 and fill4, so the caller picks the opacity through that argument.
            if (from[i] == c || (from[i] == 'Y' && c != 'A')) {
                sh.from[j] = int8_t(i);
                sh.fill[j] = 0;
                break;
            }
        }
    }
    *shuffle = sh;
    return true;
}

bool KvStreamingStores::Active() { return t_streaming; }

// m_outer is set before the body turns the flag on, so it is true only for the outermost object on
// this thread. Inner ones leave the flag alone when they end.
KvStreamingStores::KvStreamingStores() : m_outer(!t_streaming) { t_streaming = true; }

KvStreamingStores::~KvStreamingStores() {
    if (m_outer) {
        t_streaming = false;
        // Streaming stores may become visible later than ordinary stores that follow them. The
        // fence makes the rows visible before anything stored afterwards, such as a signal to
        // another thread that they are ready.
        _mm_sfence();
    }
}

// Applies a shuffle from KvFindByteShuffle to one row. The result is the same with or without
// simd; only the share left to the scalar loop differs, and that loop does the whole row when done
// is 0.
void KvShuffleRow(const KvByteShuffle& shuffle, const BYTE* src, UINT count, BYTE* dst, bool simd) {
    UINT done = 0;
    if (simd && HasSsse3()) {
        // A source of one byte is gray and has its own wider code, as each source byte is
        // repeated. The other sources move 3 or 4 bytes a pixel.
        if (shuffle.srcBytes != 1) {
            done = ShuffleColourSsse3(shuffle, src, count, dst);
        } else if (shuffle.dstBytes == 3) {
            done = ShuffleGray<3>(shuffle, src, count, dst);
        } else {
            done = ShuffleGray<4>(shuffle, src, count, dst);
        }
    }
    ShuffleScalar(shuffle, src + size_t(done) * shuffle.srcBytes, count - done, dst + size_t(done) * shuffle.dstBytes);
}

}  // namespace kvwic
