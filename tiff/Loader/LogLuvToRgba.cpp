#include "tiff/Loader/LogLuvToRgba.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// u and v of the 32-bit encoding are 8-bit multiples of 1 / kUvScale.
constexpr double kUvScale = 410.;

// What libtiff multiplies the luminance by to get X and Z from a chroma (u', v'):
// x / y and (1 - x - y) / y, each in libtiff's own steps.
struct Chroma {
    double x;
    double z;
};

Chroma ChromaOf(double u, double v) {
    const double s = 1. / (6. * u - 16. * v + 12.);
    const double x = 9. * u * s;
    const double y = 4. * v * s;
    return {x / y, (1. - x - y) / y};
}

// Luminance of a 15-bit log value (without its sign).
double Luminance16(int le) { return le == 0 ? 0. : std::exp(M_LN2 / 256. * (le + .5) - M_LN2 * 64.); }

// libtiff's gamma of 2: 256 sqrt(c) truncated, 0 for c <= 0 and 255 for c >= 1.
// (XYZ stay finite: the brightest luminance is 2^64, and no chroma multiplies it past
// the float range.)
inline int GammaOf(double c) { return c <= 0. ? 0 : c >= 1. ? 255 : static_cast<int>(256. * std::sqrt(c)); }

// GammaOf without the square root. It is a step function of c, and over the doubles
// whose exponent and top 8 mantissa bits agree (a bucket 2^-8 of its start wide) it
// steps at most once: its steps lie (k + 1)^2 / k^2 >= (256 / 255)^2 apart. Each
// bucket holds its value at its start and the first double where it steps (infinity
// when it does not). c is first held to [2^-18, 1]: GammaOf is 0 up to 2^-17 and 255
// from 1 on, so the buckets span 18 binades and the one double 1.
class GammaTable {
public:
    GammaTable() {
        for (int i = 0; i < kBuckets - 1; ++i) {
            const int64_t first = (kFirst + i) << kShift;
            const int64_t last = first + (int64_t{1} << kShift) - 1;
            const int low = GammaOf(FromBits(first));
            m_base[i] = static_cast<BYTE>(low);
            m_step[i] = kNever;
            if (GammaOf(FromBits(last)) != low) {
                int64_t below = first;  // GammaOf is low here
                int64_t at = last;      // and low + 1 here
                while (at - below > 1) {
                    const int64_t mid = below + (at - below) / 2;
                    (GammaOf(FromBits(mid)) == low ? below : at) = mid;
                }
                m_step[i] = FromBits(at);
            }
        }
        m_base[kBuckets - 1] = 255;
        m_step[kBuckets - 1] = kNever;
    }

    BYTE operator()(double c) const {
        const double held = std::min(std::max(c, kLowest), 1.);
        int64_t bits;
        std::memcpy(&bits, &held, sizeof bits);
        const int64_t bucket = (bits >> kShift) - kFirst;
        return static_cast<BYTE>(m_base[bucket] + (held >= m_step[bucket] ? 1 : 0));
    }

private:
    static constexpr int kShift = 52 - 8;
    static constexpr int64_t kFirst = int64_t{1023 - 18} << 8;  // 2^-18's exponent, mantissa 0
    static constexpr int kBuckets = 18 * 256 + 1;
    static constexpr double kLowest = 0x1p-18;
    static constexpr double kNever = std::numeric_limits<double>::infinity();
    static double FromBits(int64_t bits) {
        double c;
        std::memcpy(&c, &bits, sizeof c);
        return c;
    }

    double m_step[kBuckets];
    BYTE m_base[kBuckets];
};

const GammaTable& Gamma() {
    static const GammaTable table;
    return table;
}

// libtiff's XYZ (as floats), its CCIR-709 matrix and gamma, in its order of operations.
inline void PutXyz(const GammaTable& gamma, float X, float Y, float Z, BYTE* out) {
    out[0] = gamma(2.690 * X + -1.276 * Y + -0.414 * Z);
    out[1] = gamma(-1.022 * X + 1.978 * Y + 0.044 * Z);
    out[2] = gamma(0.061 * X + -0.224 * Y + 1.163 * Z);
    out[3] = 255;
}

inline void PutRgb(const GammaTable& gamma, double luminance, const Chroma& c, BYTE* out) {
    PutXyz(gamma, static_cast<float>(c.x * luminance), static_cast<float>(luminance),
           static_cast<float>(c.z * luminance), out);
}

inline uint32_t Word(const BYTE* words, size_t i) {
    uint32_t w;
    std::memcpy(&w, words + 4 * i, sizeof w);
    return w;
}

struct GrayTable {
    BYTE level[65536];
    GrayTable() {
        for (int v = 0; v < 65536; ++v) {
            const int p16 = static_cast<int16_t>(static_cast<uint16_t>(v));
            const double y = (p16 & 0x8000) != 0 ? -Luminance16(p16 & 0x7fff) : Luminance16(p16 & 0x7fff);
            level[v] = static_cast<BYTE>(GammaOf(y));
        }
    }
};

struct Luv32Table {
    double luminance[32768];  // by 15-bit log value
    Chroma chroma[65536];     // by u << 8 | v
    Luv32Table() {
        for (int le = 0; le < 32768; ++le) {
            luminance[le] = Luminance16(le);
        }
        for (unsigned uv = 0; uv < 65536; ++uv) {
            const double u = 1. / kUvScale * ((uv >> 8 & 0xff) + .5);
            const double v = 1. / kUvScale * ((uv & 0xff) + .5);
            chroma[uv] = ChromaOf(u, v);
        }
    }
};

const GrayTable& Gray() {
    static const GrayTable table;
    return table;
}

const Luv32Table& Luv32() {
    static const Luv32Table table;
    return table;
}

}  // namespace

namespace LogLuvToRgba {

void FromLogL(const BYTE* values, size_t count, BYTE* rgba) {
    const BYTE* level = Gray().level;
    for (size_t i = 0; i < count; ++i, rgba += 4) {
        uint16_t v;
        std::memcpy(&v, values + 2 * i, sizeof v);
        const BYTE g = level[v];
        rgba[0] = g;
        rgba[1] = g;
        rgba[2] = g;
        rgba[3] = 255;
    }
}

void FromLogLuv32(const BYTE* words, size_t count, BYTE* rgba) {
    const Luv32Table& table = Luv32();
    const GammaTable& gamma = Gamma();
    for (size_t i = 0; i < count; ++i, rgba += 4) {
        const uint32_t p = Word(words, i);
        // Negative luminance is black, as a zero one (whose XYZ come out 0).
        const uint32_t le = p >= 0x80000000u ? 0 : p >> 16;
        PutRgb(gamma, table.luminance[le], table.chroma[p & 0xffff], rgba);
    }
}

void FromXyz(const BYTE* xyz, size_t count, BYTE* rgba) {
    const GammaTable& gamma = Gamma();
    for (size_t i = 0; i < count; ++i, rgba += 4) {
        float X, Y, Z;
        std::memcpy(&X, xyz + 12 * i, sizeof X);
        std::memcpy(&Y, xyz + 12 * i + 4, sizeof Y);
        std::memcpy(&Z, xyz + 12 * i + 8, sizeof Z);
        PutXyz(gamma, X, Y, Z, rgba);
    }
}

}  // namespace LogLuvToRgba
