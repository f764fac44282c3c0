#include "tiff/Loader/LogLuvToRgba.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include <emmintrin.h>
#include <tiffio.h>

#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "tiff/CTiffStream.h"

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
        // maxsd / minsd: without them the compiler branches twice per channel, and
        // pages with dark or saturated areas mispredict those branches.
        const __m128d clamped = _mm_min_sd(_mm_max_sd(_mm_set_sd(c), _mm_set_sd(kLowest)), _mm_set_sd(1.));
        const double held = _mm_cvtsd_f64(clamped);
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

// The 24-bit encoding's 14-bit chroma index: bins on a grid of kBinSize in u' and v',
// rows of v' from kVStart, each row's bins from a u' of six decimals (as floats). The
// neutral chroma stands for indices past the last bin.
const float kBinSize = 0.0035f;
const float kVStart = 0.01694f;
constexpr double kNeutralU = 0.210526316;
constexpr double kNeutralV = 0.473684211;
// Log luminances the bins are read back at.
constexpr int kProbeLuminances[] = {1, 300, 700, 1023};
constexpr UINT kIndices = 16384;

// Float XYZ of every index at each probe luminance, as libtiff decodes them: a page of
// the raw words written and read back through libtiff (messages held back). Empty when
// libtiff will not.
std::vector<float> DecodeEveryIndex() {
    const UINT rows = static_cast<UINT>(std::size(kProbeLuminances));
    std::vector<uint32_t> words(size_t{kIndices} * rows);
    for (UINT r = 0; r < rows; ++r) {
        for (UINT i = 0; i < kIndices; ++i) {
            words[size_t{r} * kIndices + i] = static_cast<uint32_t>(kProbeLuminances[r]) << 14 | i;
        }
    }
    CTiffStream::QuietScope quiet;
    KvComPtr<IStream> file;
    if (FAILED(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(file.put()))) {
        return {};
    }
    {
        CTiffStream writer;
        if (FAILED(writer.Initialize(file, "LogLuv24 bins", "w"))) {
            return {};
        }
        TIFF* tif = writer.Handle();
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kIndices);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_SGILOG24);
        TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_RAW);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        const tmsize_t size = static_cast<tmsize_t>(words.size() * sizeof(uint32_t));
        if (TIFFWriteEncodedStrip(tif, 0, words.data(), size) != size) {
            return {};
        }
        writer.Clear();
    }
    CTiffStream reader;
    if (FAILED(reader.Initialize(file, "LogLuv24 bins", "r"))) {
        return {};
    }
    TIFF* tif = reader.Handle();
    std::vector<float> xyz(size_t{kIndices} * rows * 3);
    const tmsize_t size = static_cast<tmsize_t>(xyz.size() * sizeof(float));
    if (TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT) != 1 ||
        TIFFReadEncodedStrip(tif, 0, xyz.data(), size) != size) {
        return {};
    }
    return xyz;
}

// libtiff keeps its table of the bins to itself, so the bins are read back from its
// decoder: the float XYZ of an index give its (u', v') to about 1e-7, which the grid
// makes exact, and then every index at every probe luminance must give libtiff's
// floats. Any disagreement (another libtiff) leaves the table unusable, and such
// pages are read as libtiff's XYZ instead.
struct Luv24Table {
    double luminance[1024];  // by 10-bit log value
    Chroma chroma[kIndices];
    bool usable = false;

    Luv24Table() {
        for (int le = 0; le < 1024; ++le) {
            luminance[le] = Luminance10(le);
        }
        usable = Derive(DecodeEveryIndex());
    }

    bool Derive(const std::vector<float>& xyz) {
        if (xyz.empty()) {
            return false;
        }
        const float* first = xyz.data();  // the lowest probe luminance
        int row = -1;
        UINT rowStart = 0;
        double ustart = 0;
        UINT end = kIndices;  // the first index past the last bin
        for (UINT i = 0; i < kIndices; ++i) {
            const double X = first[3 * i], Y = first[3 * i + 1], Z = first[3 * i + 2];
            const double d = X + 15. * Y + 3. * Z;
            if (!(d > 0)) {
                return false;
            }
            const double u = 4. * X / d;
            const double v = 9. * Y / d;
            const int vi = static_cast<int>(std::floor((v - static_cast<double>(kVStart)) / kBinSize));
            if (vi < row) {
                end = i;  // back to the neutral chroma: the bins have ended
                break;
            }
            if (vi != row) {
                row = vi;
                rowStart = i;
                const double estimate = u - .5 * static_cast<double>(kBinSize);
                ustart = static_cast<double>(static_cast<float>(std::round(estimate * 1e6) / 1e6));
            }
            const double binU = ustart + (static_cast<double>(i - rowStart) + .5) * static_cast<double>(kBinSize);
            const double binV = static_cast<double>(kVStart) + (static_cast<double>(vi) + .5) * static_cast<double>(kBinSize);
            chroma[i] = ChromaOf(binU, binV);
        }
        const Chroma neutral = ChromaOf(kNeutralU, kNeutralV);
        for (UINT i = end; i < kIndices; ++i) {
            chroma[i] = neutral;
        }
        for (size_t r = 0; r < std::size(kProbeLuminances); ++r) {
            const double L = luminance[kProbeLuminances[r]];
            const float* decoded = xyz.data() + r * kIndices * 3;
            for (UINT i = 0; i < kIndices; ++i) {
                if (static_cast<float>(chroma[i].x * L) != decoded[3 * i] || static_cast<float>(L) != decoded[3 * i + 1] ||
                    static_cast<float>(chroma[i].z * L) != decoded[3 * i + 2]) {
                    return false;
                }
            }
        }
        return true;
    }
};

const Luv24Table& Luv24() {
    static const Luv24Table table;
    return table;
}

const GrayTable& Gray() {
    static const GrayTable table;
    return table;
}

const Luv32Table& Luv32() {
    static const Luv32Table table;
    return table;
}

// The RGBA of words met before, by a hash of the word: pages repeat colours well
// beyond neighbouring pixels (a table of 4096 saves most of the conversions of a
// photograph). One table per encoding and thread, kept for the next page: an entry is
// a pure function of its word. Every entry starts as a real word's own, so a lookup
// needs no flag.
struct WordCache {
    static constexpr int kBits = 12;
    struct Entry {
        uint32_t word;
        uint32_t rgba;  // the pixel's four bytes, moved whole
    };
    Entry entries[1u << kBits];
    bool filled = false;

    static uint32_t Slot(uint32_t word) { return (word * 2654435761u) >> (32 - kBits); }
};

// The bytes are assembled apart and moved as one word: a word read back from bytes
// just stored one by one waits for them.
template <class Decode>
uint32_t PutWord(const GammaTable& gamma, uint32_t p, Decode decode) {
    const std::pair<double, const Chroma*> d = decode(p);
    BYTE px[4];
    PutRgb(gamma, d.first, *d.second, px);
    uint32_t v;
    std::memcpy(&v, px, sizeof v);
    return v;
}

// Words (the bits of mask) to RGBA through decode, a word's luminance and chroma.
// Neighbouring pixels repeat words: the last one's bytes are kept; other repeats come
// from the cache.
template <class Decode>
void ConvertWords(const BYTE* words, size_t count, uint32_t mask, WordCache& cache, BYTE* rgba, Decode decode) {
    const GammaTable& gamma = Gamma();
    if (!cache.filled) {
        const WordCache::Entry first{mask, PutWord(gamma, mask, decode)};
        std::fill(std::begin(cache.entries), std::end(cache.entries), first);
        cache.filled = true;
    }
    uint32_t last = 0;
    uint32_t lastRgba = 0;
    bool have = false;
    for (size_t i = 0; i < count; ++i, rgba += 4) {
        const uint32_t p = Word(words, i) & mask;
        if (!have || p != last) {
            WordCache::Entry& entry = cache.entries[WordCache::Slot(p)];
            if (entry.word == p) {
                lastRgba = entry.rgba;
            } else {
                lastRgba = PutWord(gamma, p, decode);
                entry = {p, lastRgba};
            }
            last = p;
            have = true;
        }
        std::memcpy(rgba, &lastRgba, 4);
    }
}

thread_local WordCache t_luv32Cache;
thread_local WordCache t_luv24Cache;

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
    ConvertWords(words, count, 0xffffffffu, t_luv32Cache, rgba, [&table](uint32_t p) {
        // Negative luminance is black, as a zero one (whose XYZ come out 0).
        const uint32_t le = p >= 0x80000000u ? 0 : p >> 16;
        return std::pair<double, const Chroma*>{table.luminance[le], &table.chroma[p & 0xffff]};
    });
}

bool Luv24Usable() { return Luv24().usable; }

void FromLogLuv24(const BYTE* words, size_t count, BYTE* rgba) {
    const Luv24Table& table = Luv24();
    ConvertWords(words, count, 0xffffffu, t_luv24Cache, rgba, [&table](uint32_t p) {
        return std::pair<double, const Chroma*>{table.luminance[p >> 14 & 0x3ff], &table.chroma[p & 0x3fff]};
    });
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
