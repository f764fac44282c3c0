// The conformance runner's own reading of a decoded bitmap: every pixel format the
// engine hands out, turned into 16-bit RGBA without the engine's converters, so that
// the engine never judges its own output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/types.h"

namespace kvconformance {

// RGBA, 16 bits a channel (an n-bit value v is round(v x 65535 / (2^n - 1))).
struct NormImage {
    UINT width = 0;
    UINT height = 0;
    std::vector<uint16_t> rgba;  // 4 values a pixel, rows top first
    bool hasAlpha = false;       // the source format carries alpha
    bool premultiplied = false;  // colour values are premultiplied by alpha
    UINT bits = 8;               // precision of the source's colour channels
    UINT indicesPastPalette = 0; // indexed pixels whose index lies past the palette

    const uint16_t* Pixel(UINT x, UINT y) const { return &rgba[(size_t{y} * width + x) * 4]; }
};

struct PixelData {
    GUID format{};
    UINT width = 0;
    UINT height = 0;
    UINT stride = 0;
    const BYTE* data = nullptr;  // height rows of stride bytes
    const uint32_t* palette = nullptr;  // 0xAARRGGBB
    UINT paletteCount = 0;
};

// Bits per pixel of a format the normaliser reads, 0 for any other.
UINT NormalizedFormatBits(const GUID& format);
// The format's name for messages ("32bppPBGRA"), or its GUID text.
std::string PixelFormatName(const GUID& format);

// False with a message for a format it does not read, a stride too small for a row,
// or an indexed image without a palette. Indices past the palette take its last entry.
bool Normalize(const PixelData& in, NormImage* out, std::string* error);

// Colour to premultiplied form (round(c x a / 65535)) or back (round(c x 65535 / a),
// 0 where alpha is 0); no change when already in that form.
void ToPremultiplied(NormImage* image);
void ToStraight(NormImage* image);

// A 16-bit channel value at n bits: round(v x (2^n - 1) / 65535).
inline uint32_t ReduceChannel(uint32_t v16, UINT bits) {
    const uint64_t max = (uint64_t{1} << bits) - 1;
    return static_cast<uint32_t>((uint64_t{v16} * max * 2 + 65535) / (2 * 65535));
}
// An n-bit channel value at 16 bits.
inline uint16_t ExpandChannel(uint32_t v, UINT bits) {
    const uint64_t max = (uint64_t{1} << bits) - 1;
    return static_cast<uint16_t>((uint64_t{v} * 65535 * 2 + max) / (2 * max));
}

}  // namespace kvconformance
