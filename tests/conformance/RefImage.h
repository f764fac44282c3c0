// A reference decode: what a third-party decoder (or a shipped file) says a page
// holds, at its own precision, and the comparison of the engine's page against it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/conformance/Normalize.h"

namespace kvconformance {

struct RefImage {
    UINT width = 0;
    UINT height = 0;
    UINT bits = 8;               // 8 or 16: the precision compared at
    bool hasAlpha = false;       // false: alpha is not compared
    bool hasColor = true;        // false: only the gray value (R) is compared
    bool premultiplied = false;
    std::vector<uint16_t> rgba;  // 4 values a pixel at `bits` bits
};

// Netpbm P1-P6 and P7 (PAM: GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA, BLACKANDWHITE),
// maxval up to 65535 (any maxval is rescaled to 8 or 16 bits).
bool ParseNetpbm(const std::vector<BYTE>& bytes, RefImage* out, std::string* error);
// Writes P7 with the image's channels, for the reference cache.
std::vector<BYTE> WritePam(const RefImage& image);

struct Comparison {
    bool sizeMatches = true;
    UINT maxDifference = 0;
    bool differs = false;  // some channel differs at all
    UINT x = 0, y = 0;     // first pixel that differs by more than the tolerance
    uint32_t ours[4] = {};
    uint32_t theirs[4] = {};
    bool withinTolerance = true;
    UINT bits = 8;         // the precision compared at
};

// Ours at the reference's precision (at 8 bits where the engine handed out 8 or fewer
// and the reference has 16) and alpha form; channels the reference lacks are not
// compared, nor, with `transparentHasNoColour`, colour where the reference is fully
// transparent (a rendering that drew such pixels as black).
Comparison Compare(const NormImage& ours, const RefImage& reference, UINT tolerance,
                   bool transparentHasNoColour = false);
std::string Describe(const Comparison& c, const NormImage& ours, const RefImage& reference);

}  // namespace kvconformance
