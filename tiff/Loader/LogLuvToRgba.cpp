#include "tiff/Loader/LogLuvToRgba.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// The chroma bins of the 24-bit encoding, as libtiff defines them: rows of v' from
// kVStart in steps of kBinSize, each of `bins` bins of u' from `ustart`; a bin's
// index counts the bins before it. libtiff holds these numbers as floats.
struct ChromaRow {
    double ustart;
    int bins;
};
constexpr ChromaRow kChromaRows[] = {
    {0.247663, 4}, {0.243779, 6}, {0.241684, 7}, {0.237874, 9},
    {0.235906, 10}, {0.232153, 12}, {0.228352, 14}, {0.226259, 15},
    {0.222371, 17}, {0.220410, 18}, {0.214710, 21}, {0.212714, 22},
    {0.210721, 23}, {0.204976, 26}, {0.202986, 27}, {0.199245, 29},
    {0.195525, 31}, {0.193560, 32}, {0.189878, 34}, {0.186216, 36},
    {0.186216, 36}, {0.182592, 38}, {0.179003, 40}, {0.175466, 42},
    {0.172001, 44}, {0.172001, 44}, {0.168612, 46}, {0.168612, 46},
    {0.163575, 49}, {0.158642, 52}, {0.158642, 52}, {0.158642, 52},
    {0.153815, 55}, {0.153815, 55}, {0.149097, 58}, {0.149097, 58},
    {0.142746, 62}, {0.142746, 62}, {0.142746, 62}, {0.138270, 65},
    {0.138270, 65}, {0.138270, 65}, {0.132166, 69}, {0.132166, 69},
    {0.126204, 73}, {0.126204, 73}, {0.126204, 73}, {0.120381, 77},
    {0.120381, 77}, {0.120381, 77}, {0.120381, 77}, {0.112962, 82},
    {0.112962, 82}, {0.112962, 82}, {0.107450, 86}, {0.107450, 86},
    {0.107450, 86}, {0.107450, 86}, {0.100343, 91}, {0.100343, 91},
    {0.100343, 91}, {0.095126, 95}, {0.095126, 95}, {0.095126, 95},
    {0.095126, 95}, {0.088276, 100}, {0.088276, 100}, {0.088276, 100},
    {0.088276, 100}, {0.081523, 105}, {0.081523, 105}, {0.081523, 105},
    {0.081523, 105}, {0.074861, 110}, {0.074861, 110}, {0.074861, 110},
    {0.074861, 110}, {0.068290, 115}, {0.068290, 115}, {0.068290, 115},
    {0.068290, 115}, {0.063573, 119}, {0.063573, 119}, {0.063573, 119},
    {0.063573, 119}, {0.057219, 124}, {0.057219, 124}, {0.057219, 124},
    {0.057219, 124}, {0.050985, 129}, {0.050985, 129}, {0.050985, 129},
    {0.050985, 129}, {0.050985, 129}, {0.044859, 134}, {0.044859, 134},
    {0.044859, 134}, {0.044859, 134}, {0.040571, 138}, {0.040571, 138},
    {0.040571, 138}, {0.040571, 138}, {0.036339, 142}, {0.036339, 142},
    {0.036339, 142}, {0.036339, 142}, {0.032139, 146}, {0.032139, 146},
    {0.032139, 146}, {0.032139, 146}, {0.027947, 150}, {0.027947, 150},
    {0.027947, 150}, {0.023739, 154}, {0.023739, 154}, {0.023739, 154},
    {0.023739, 154}, {0.019504, 158}, {0.019504, 158}, {0.019504, 158},
    {0.016976, 161}, {0.016976, 161}, {0.016976, 161}, {0.016976, 161},
    {0.012639, 165}, {0.012639, 165}, {0.012639, 165}, {0.009991, 168},
    {0.009991, 168}, {0.009991, 168}, {0.009016, 170}, {0.009016, 170},
    {0.009016, 170}, {0.006217, 173}, {0.006217, 173}, {0.005097, 175},
    {0.005097, 175}, {0.005097, 175}, {0.003909, 177}, {0.003909, 177},
    {0.002340, 177}, {0.002389, 170}, {0.001068, 164}, {0.001653, 157},
    {0.000717, 150}, {0.001614, 143}, {0.000270, 136}, {0.000484, 129},
    {0.001103, 123}, {0.001242, 115}, {0.001188, 109}, {0.001011, 103},
    {0.000709, 97}, {0.000301, 89}, {0.002416, 82}, {0.003251, 76},
    {0.003246, 69}, {0.004141, 62}, {0.005963, 55}, {0.008839, 47},
    {0.010490, 40}, {0.016994, 31}, {0.023659, 21},
};
constexpr int kChromaBins = 16289;
constexpr int CountBins() {
    int n = 0;
    for (const ChromaRow& r : kChromaRows) {
        n += r.bins;
    }
    return n;
}
static_assert(CountBins() == kChromaBins);
const float kBinSize = static_cast<float>(0.003500);
const float kVStart = static_cast<float>(0.016940);
// The chroma of an index past the last bin.
constexpr double kNeutralU = 0.210526316;
constexpr double kNeutralV = 0.473684211;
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

// Luminance of a 15-bit log value (without its sign) and of a 10-bit one.
double Luminance16(int le) { return le == 0 ? 0. : std::exp(M_LN2 / 256. * (le + .5) - M_LN2 * 64.); }
double Luminance10(int le) { return le == 0 ? 0. : std::exp(M_LN2 / 64. * (le + .5) - M_LN2 * 12.); }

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
inline void PutRgb(const GammaTable& gamma, double luminance, const Chroma& c, BYTE* out) {
    const float X = static_cast<float>(c.x * luminance);
    const float Y = static_cast<float>(luminance);
    const float Z = static_cast<float>(c.z * luminance);
    out[0] = gamma(2.690 * X + -1.276 * Y + -0.414 * Z);
    out[1] = gamma(-1.022 * X + 1.978 * Y + 0.044 * Z);
    out[2] = gamma(0.061 * X + -0.224 * Y + 1.163 * Z);
    out[3] = 255;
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

struct Luv24Table {
    double luminance[1024];  // by 10-bit log value
    Chroma chroma[16384];    // by bin index
    Luv24Table() {
        for (int le = 0; le < 1024; ++le) {
            luminance[le] = Luminance10(le);
        }
        int index = 0;
        int row = 0;
        for (const ChromaRow& r : kChromaRows) {
            for (int bin = 0; bin < r.bins; ++bin, ++index) {
                const double u = static_cast<double>(static_cast<float>(r.ustart)) +
                                 (static_cast<double>(bin) + .5) * static_cast<double>(kBinSize);
                const double v =
                    static_cast<double>(kVStart) + (static_cast<double>(row) + .5) * static_cast<double>(kBinSize);
                chroma[index] = ChromaOf(u, v);
            }
            ++row;
        }
        const Chroma neutral = ChromaOf(kNeutralU, kNeutralV);
        for (index = kChromaBins; index < 16384; ++index) {
            chroma[index] = neutral;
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

const Luv24Table& Luv24() {
    static const Luv24Table table;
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

void FromLogLuv24(const BYTE* words, size_t count, BYTE* rgba) {
    const Luv24Table& table = Luv24();
    const GammaTable& gamma = Gamma();
    for (size_t i = 0; i < count; ++i, rgba += 4) {
        const uint32_t p = Word(words, i);
        PutRgb(gamma, table.luminance[p >> 14 & 0x3ff], table.chroma[p & 0x3fff], rgba);
    }
}

}  // namespace LogLuvToRgba
