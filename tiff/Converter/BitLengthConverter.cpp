/*
 * Changes the bit depth of TIFF samples one band at a time. Initialize derives the band's geometry
 * from the input header and has SetProcessPointer pick one routine for the pair of depths; Process
 * then only calls that routine, so Initialize must have succeeded first. The routines are free
 * functions that get the geometry and two raw buffers and keep nothing between bands except lookup
 * tables built on first use. Samples are stretched to the output's range, except palette indices,
 * which keep their value. The table-driven routines give the same results as Generic, while the
 * whole-word ones use integer arithmetic of their own.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "kernel/Result.h"
#include "tiff/Converter/TiffConverters.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Converter\\BitLengthConverter"

namespace VariableBitLength {

namespace {

using Geometry = BitLengthConverter::Geometry;
using Routine = BitLengthConverter::Routine;

// 8-, 16- and 32-bit samples have rows without padding: the band is one array.
template <class In, class Out, Out (*Op)(In)>
void Dedicated(const Geometry& g, const BYTE* in, BYTE* out) {
    // The product is taken in 64 bits because samples times rows of a large band can exceed 32
    // bits.
    const UINT64 count = static_cast<UINT64>(g.samplesPerRow) * g.rowsPerBand;
    for (UINT64 i = 0; i < count; ++i) {
        In v;
        // memcpy rather than a pointer cast, since the band buffers are plain bytes with no
        // promised alignment for In or Out.
        memcpy(&v, in + i * sizeof(In), sizeof(In));
        const Out o = Op(v);
        memcpy(out + i * sizeof(Out), &o, sizeof(Out));
    }
}

// Multiplying by 257 repeats the byte, so 0x12 becomes 0x1212 and 255 becomes exactly 65535. The
// 32-bit form repeats it four times.
uint16_t Scale8To16(uint8_t v) { return static_cast<uint16_t>(v * 257u); }
uint32_t Scale8To32(uint8_t v) { return v * 0x01010101u; }
// Keeps the high byte, which undoes Scale8To16 exactly. It is not ScaleSample's result for every
// value: 256 gives 1 here, while 256 * 255 / 65535 truncates to 0.
uint8_t Scale16To8(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Scale32To8(uint32_t v) { return static_cast<uint8_t>(v >> 24); }
// The four functions from here on serve palette indices: the number itself is kept, and narrowing
// drops the high bits, so 0x0103 becomes 3.
uint16_t Widen8To16(uint8_t v) { return v; }
uint32_t Widen8To32(uint8_t v) { return v; }
uint8_t Low16To8(uint16_t v) { return static_cast<uint8_t>(v); }
uint8_t Low32To8(uint32_t v) { return static_cast<uint8_t>(v); }

// The scaling of one sample: the quotient in double precision, rounded to single;
// every product in single, truncated and held to the output's maximum.
float ScaleFactor(UINT inBits, UINT outBits) {
    // The shift is done on a 64-bit one because a depth of 32 would overflow a 32-bit shift. Depth
    // 0 would make this the divisor zero; SetProcessPointer refuses it.
    const uint64_t maxIn = (uint64_t{1} << inBits) - 1;
    const uint64_t maxOut = (uint64_t{1} << outBits) - 1;
    return static_cast<float>(static_cast<double>(maxOut) / static_cast<double>(maxIn));
}

// Truncates, never rounds up: 12-bit 2048 to 8 bits is about 127.5 and gives 127. The limit
// matters where single precision overshoots: 1 bit to 32 bits has the factor 4294967296, one more
// than the output can hold, and is held to 4294967295.
inline uint64_t ScaleSample(uint64_t v, float factor, uint64_t maxOut) {
    const float product = static_cast<float>(v) * factor;
    return std::min<uint64_t>(static_cast<uint64_t>(product), maxOut);
}

// Any other pair: samples read from a bit stream (16- and 32-bit ones as native
// words), most significant bit first, each row on its own; the accumulator is 64-bit
// so that samples of up to 31 bits always find their bits in it.
template <bool Scaling>
void Generic(const Geometry& g, const BYTE* in, BYTE* out) {
    const UINT inBits = g.inputBits;
    const UINT outBits = g.outputBits;
    const uint64_t maxIn = (uint64_t{1} << inBits) - 1;
    const uint64_t maxOut = (uint64_t{1} << outBits) - 1;
    const float factor = ScaleFactor(inBits, outBits);
    // Without scaling only the low bits that both depths have survive: 12-bit 0x123 to 8 bits
    // gives 0x23.
    const uint64_t keep = (uint64_t{1} << std::min(inBits, outBits)) - 1;
    for (UINT r = 0; r < g.rowsPerBand; ++r) {
        const BYTE* src = in + r * g.inputRowBytes;
        const BYTE* const srcEnd = src + g.inputRowBytes;
        BYTE* dst = out + r * g.outputRowBytes;
        // Both accumulators start afresh in each row, because rows begin on a byte boundary and
        // the padding bits of the row before must not leak in.
        uint64_t acc = 0;
        UINT have = 0;
        uint64_t outAcc = 0;
        UINT outHave = 0;
        for (UINT s = 0; s < g.samplesPerRow; ++s) {
            uint64_t v = 0;
            if (inBits == 16) {
                uint16_t w;
                memcpy(&w, src, 2);
                src += 2;
                v = w;
            } else if (inBits == 32) {
                uint32_t w;
                memcpy(&w, src, 4);
                src += 4;
                v = w;
            } else {
                // Refilling stops above 56 bits so that shifting in a byte cannot push out unread
                // bits. Until the row runs out, at least 57 bits are then at hand, enough for one
                // sample. Bits already used stay above the unread ones and are masked off on
                // extraction.
                while (have <= 56 && src < srcEnd) {
                    acc = (acc << 8) | *src++;
                    have += 8;
                }
                if (have >= inBits) {
                    v = (acc >> (have - inBits)) & maxIn;
                    have -= inBits;
                } else {
                    // The row ended inside a sample: the bits left become its high bits and the
                    // rest are zero. With 4 bits 1010 left of a 12-bit sample the value is 0xA00.
                    // Row sizes computed by Initialize are rounded up and do not lead here.
                    v = (acc << (inBits - have)) & maxIn;
                    have = 0;
                }
            }
            uint64_t o;
            if constexpr (Scaling) {
                o = ScaleSample(v, factor, maxOut);
            } else {
                o = v & keep;
            }
            if (outBits == 16) {
                const uint16_t w = static_cast<uint16_t>(o);
                memcpy(dst, &w, 2);
                dst += 2;
            } else {
                // Output samples are queued below the bits still waiting, and whole bytes leave
                // from the top. Two 4-bit samples 0xA and 0xB go out as the byte 0xAB. Bits
                // already written remain higher up, and the cast to BYTE drops them.
                outAcc = (outAcc << outBits) | o;
                outHave += outBits;
                while (outHave >= 8) {
                    *dst++ = static_cast<BYTE>(outAcc >> (outHave - 8));
                    outHave -= 8;
                }
            }
        }
        // A last partial byte is filled with zero bits on the right, so a lone 4-bit 0xC is
        // written as 0xC0.
        if (outHave > 0) {
            *dst = static_cast<BYTE>(outAcc << (8 - outHave));
        }
    }
}

// 1-, 2- and 4-bit samples to 8 bits: the samples of an input byte looked up at
// once, as the generic routine computes them (bit by bit, a tile far wider than its
// page kept a load busy for seconds).
struct SmallSampleTables {
    BYTE of[2][3][256][8];  // [scaling][1, 2, 4 bits][input byte][sample]
};

// Built once, on the first call; initialization of a function-local static is thread-safe, and the
// tables are only read afterwards.
const SmallSampleTables& SmallTables() {
    static const SmallSampleTables tables = [] {
        SmallSampleTables t{};
        for (UINT scaling = 0; scaling < 2; ++scaling) {
            for (UINT depth = 0; depth < 3; ++depth) {
                const UINT inBits = 1u << depth;
                const uint64_t maxIn = (uint64_t{1} << inBits) - 1;
                // The same quotient as ScaleFactor(inBits, 8): 255, 85 and 17 for 1, 2 and 4 bits.
                const float factor = static_cast<float>(255.0 / static_cast<double>(maxIn));
                for (UINT b = 0; b < 256; ++b) {
                    for (UINT k = 0; k < 8 / inBits; ++k) {
                        // The first sample sits in the highest bits. Byte 0xB4 at 2 bits holds 2,
                        // 3, 1, 0, which scale to 170, 255, 85, 0.
                        const uint64_t v = (b >> (8 - inBits * (k + 1))) & maxIn;
                        const uint64_t o =
                            scaling != 0 ? std::min<uint64_t>(static_cast<uint64_t>(static_cast<float>(v) * factor), 255)
                                         : v;
                        t.of[scaling][depth][b][k] = static_cast<BYTE>(o);
                    }
                }
            }
        }
        return t;
    }();
    return tables;
}

template <bool Scaling>
void SmallTo8(const Geometry& g, const BYTE* in, BYTE* out) {
    const UINT depth = g.inputBits == 1 ? 0 : g.inputBits == 2 ? 1 : 2;
    const auto& table = SmallTables().of[Scaling ? 1 : 0][depth];
    const UINT perByte = 8 / g.inputBits;
    const UINT whole = g.samplesPerRow / perByte;
    const UINT rest = g.samplesPerRow % perByte;
    for (UINT r = 0; r < g.rowsPerBand; ++r) {
        const BYTE* src = in + r * g.inputRowBytes;
        BYTE* dst = out + r * g.outputRowBytes;
        for (UINT i = 0; i < whole; ++i) {
            memcpy(dst + static_cast<size_t>(i) * perByte, table[src[i]], perByte);
        }
        // Copies only the samples the row still has: 10 one-bit samples are one whole byte and 2
        // more. When nothing is left, src[whole] is not touched, since it would lie beyond the
        // row.
        if (rest != 0) {
            memcpy(dst + static_cast<size_t>(whole) * perByte, table[src[whole]], rest);
        }
    }
}

// Samples of a depth known at compile time (3 to 15 bits, and 24) to 8 bits. Groups of
// samples that end on a byte come from one 64-bit load (two for groups of more than
// eight bytes) with fixed shifts; a row's last samples are read byte by byte. Samples
// of up to 16 bits go through a table of the generic routine's result for every
// value, 24-bit ones through its arithmetic.
constexpr UINT GroupSamples(UINT bits) {
    UINT n = 1;
    while ((n * bits) % 8 != 0) {
        ++n;
    }
    return n;
}

template <UINT Bits, bool Scaling>
struct FixedDepth {
    static_assert(Bits >= 3 && Bits <= 24 && Bits != 8 && Bits != 16);
    // A table for 24 bits would need 16777216 entries, so that depth computes each value and its
    // Table shrinks to one unused byte.
    static constexpr bool kTable = Bits <= 16;
    static constexpr UINT kGroup = GroupSamples(Bits);
    static constexpr UINT kGroupBytes = kGroup * Bits / 8;
    static constexpr uint32_t kMask = (uint32_t{1} << Bits) - 1;
    // The byte at which the second load of a group of more than eight bytes starts.
    static constexpr UINT kSecond = kGroupBytes > 8 ? kGroupBytes - 8 : 0;

    // Every sample of a group lies whole in one of its two loads.
    static constexpr bool InFirst(UINT k) { return k * Bits + Bits <= 64; }
    // The second load covers the group's last eight bytes. At 11 bits the group is 11 bytes and
    // that load starts at bit 24; sample 5 occupies bits 55 to 65, crosses the end of the first
    // load and is taken from the second.
    static constexpr bool Fits(UINT k) { return InFirst(k) || k * Bits >= kSecond * 8; }
    static constexpr bool AllFit() {
        for (UINT k = 0; k < kGroup; ++k) {
            if (!Fits(k)) {
                return false;
            }
        }
        // Beyond 16 bytes the two loads would leave a gap between them.
        return kGroupBytes <= 16;
    }
    static_assert(AllFit());

    struct Table {
        BYTE of[kTable ? (1u << Bits) : 1];
    };

    static const Table& Values() {
        static const Table table = [] {
            Table t{};
            const float factor = ScaleFactor(Bits, 8);
            // Entries are single bytes, so sizeof is also their number.
            for (uint32_t v = 0; v < sizeof(t.of); ++v) {
                t.of[v] = static_cast<BYTE>(Scaling ? ScaleSample(v, factor, 255) : (v & 0xFF));
            }
            return t;
        }();
        return table;
    }

    static uint64_t LoadBigEndian64(const BYTE* p) {
        uint64_t w;
        memcpy(&w, p, 8);
        // The swap puts the first byte in memory at the top of the word on a little-endian
        // machine, matching the most-significant-first order of the samples.
        return __builtin_bswap64(w);
    }

    // Sample K of a group from its loads.
    template <UINT K>
    static uint32_t FromLoads(uint64_t first, uint64_t second) {
        if constexpr (InFirst(K)) {
            // The shift brings the sample's last bit down to bit 0; for 12 bits and K = 1 it is
            // 40. The mask removes the samples before it.
            return static_cast<uint32_t>(first >> (64 - K * Bits - Bits)) & kMask;
        } else {
            return static_cast<uint32_t>(second >> (64 - (K * Bits - kSecond * 8) - Bits)) & kMask;
        }
    }

    // Sample k of the group at p, which may be the row's last: only its own bytes read.
    static uint32_t SampleAt(const BYTE* p, UINT k) {
        // Works from the bit offset, so k may exceed the group size. For 10 bits and k = 1 the
        // offset is 10: two bytes are read from p + 1, 12 of their bits are used, and a shift by 4
        // drops the rest.
        const UINT bit = k * Bits;
        const BYTE* first = p + bit / 8;
        const UINT used = bit % 8 + Bits;
        uint32_t w = 0;
        for (UINT i = 0; i < (used + 7) / 8; ++i) {
            w = (w << 8) | first[i];
        }
        // The outer remainder turns a shift of 8 into 0 when the sample ends exactly on a byte.
        return (w >> ((8 - used % 8) % 8)) & kMask;
    }

    static void Run(const Geometry& g, const BYTE* in, BYTE* out) {
        const BYTE* table = nullptr;
        if constexpr (kTable) {
            table = Values().of;
        }
        const float factor = ScaleFactor(Bits, 8);
        const auto convert = [=](uint32_t v) -> BYTE {
            if constexpr (kTable) {
                return table[v];
            } else if constexpr (Scaling) {
                // ScaleSample's operations; the sample and the product (at most a little
                // over 255) convert through 32-bit integers, which hold them exactly.
                const float product = static_cast<float>(static_cast<int32_t>(v)) * factor;
                return static_cast<BYTE>(std::min(static_cast<int32_t>(product), 255));
            } else {
                return static_cast<BYTE>(v);
            }
        };
        // Whole groups whose loads stay inside the row.
        constexpr UINT kReach = std::max(kGroupBytes, 8u);
        // Each load takes 8 bytes even if the group is shorter, so the last groups of a row may
        // not use it. For 20 samples of 12 bits the row has 30 bytes: (30 - 8) / 3 + 1 = 8 groups
        // can be loaded, and the last 4 samples go through SampleAt. The comparison also keeps the
        // unsigned subtraction from wrapping on short rows.
        const UINT64 loadable = g.inputRowBytes >= kReach ? (g.inputRowBytes - kReach) / kGroupBytes + 1 : 0;
        const UINT fast = static_cast<UINT>(std::min<UINT64>(g.samplesPerRow / kGroup, loadable));
        for (UINT r = 0; r < g.rowsPerBand; ++r) {
            const BYTE* src = in + r * g.inputRowBytes;
            BYTE* dst = out + r * g.outputRowBytes;
            UINT group = 0;
            for (; group < fast; ++group, src += kGroupBytes, dst += kGroup) {
                const uint64_t first = LoadBigEndian64(src);
                const uint64_t second = kGroupBytes > 8 ? LoadBigEndian64(src + kSecond) : 0;
                // Expands into one assignment per sample of the group, so that every K, and with
                // it every shift, is a compile-time constant.
                [&]<UINT... K>(std::integer_sequence<UINT, K...>) {
                    ((dst[K] = convert(FromLoads<K>(first, second))), ...);
                }(std::make_integer_sequence<UINT, kGroup>{});
            }
            // src stays at the first group not yet converted while dst moves on; k counts from
            // there and can run over several groups.
            for (UINT s = group * kGroup; s < g.samplesPerRow; ++s) {
                const UINT k = s - group * kGroup;
                *dst++ = convert(SampleAt(src, k));
            }
        }
    }
};

struct FixedDepthEntry {
    UINT in;
    Routine scaled;
    Routine kept;
};

template <UINT Bits>
constexpr FixedDepthEntry FixedEntry() {
    return {Bits, &FixedDepth<Bits, true>::Run, &FixedDepth<Bits, false>::Run};
}

// Depths absent here have other routes to 8 bits: 1, 2 and 4 use SmallTo8, 16 and 32 use
// kDedicated, and 17 to 23 and 25 to 31 fall back to Generic.
constexpr FixedDepthEntry kFixedTo8[] = {
    FixedEntry<3>(),  FixedEntry<5>(),  FixedEntry<6>(),  FixedEntry<7>(),  FixedEntry<9>(),  FixedEntry<10>(),
    FixedEntry<11>(), FixedEntry<12>(), FixedEntry<13>(), FixedEntry<14>(), FixedEntry<15>(), FixedEntry<24>(),
};

// Only for equal depths, where input and output rows have the same size; padding bits are copied
// along.
void CopyBand(const Geometry& g, const BYTE* in, BYTE* out) { memcpy(out, in, g.inputRowBytes * g.rowsPerBand); }

struct DedicatedEntry {
    bool scaling;
    UINT in;
    UINT out;
    Routine routine;
};

constexpr DedicatedEntry kDedicated[] = {
    {true, 8, 16, &Dedicated<uint8_t, uint16_t, &Scale8To16>},
    {true, 8, 32, &Dedicated<uint8_t, uint32_t, &Scale8To32>},
    {true, 16, 8, &Dedicated<uint16_t, uint8_t, &Scale16To8>},
    {true, 32, 8, &Dedicated<uint32_t, uint8_t, &Scale32To8>},
    {false, 8, 16, &Dedicated<uint8_t, uint16_t, &Widen8To16>},
    {false, 8, 32, &Dedicated<uint8_t, uint32_t, &Widen8To32>},
    {false, 16, 8, &Dedicated<uint16_t, uint8_t, &Low16To8>},
    {false, 32, 8, &Dedicated<uint32_t, uint8_t, &Low32To8>},
};

bool IsWord(UINT bits) { return bits == 8 || bits == 16 || bits == 32; }

}  // namespace

HRESULT BitLengthConverter::Initialize(ITiffSource* source, UINT outputBits) {
    KV_FUNCTION_NAME("VariableBitLength::BitLengthConverter::Initialize");
    KV_RETURN_IF_FAILED(SetSource(source));
    Geometry& g = m_geometry;
    g.inputBits = m_inputHeader.bitsPerSample;
    g.outputBits = outputBits;
    const UINT width = BandWidth();
    // Interleaved pixels put all their samples in one row, so 100 pixels of 3 samples make 300;
    // with separate planes a row holds one sample per pixel.
    g.samplesPerRow = m_inputHeader.planarConfig == PLANARCONFIG_CONTIG ? width * m_inputHeader.samplesPerPixel : width;
    g.rowsPerBand = BandRows();
    // A palette index names an entry and must not be stretched: 4-bit index 3 would become 51 and
    // point to another color.
    g.scaling = m_inputHeader.photometric != PHOTOMETRIC_PALETTE;
    // Rows are rounded up to whole bytes with no further alignment: 11 samples of 12 bits are 132
    // bits, hence 17 bytes.
    g.inputRowBytes = (static_cast<UINT64>(g.samplesPerRow) * g.inputBits + 7) / 8;
    g.outputRowBytes = (static_cast<UINT64>(g.samplesPerRow) * g.outputBits + 7) / 8;
    // Needs the complete geometry, so it comes after all the fields are set. The output header
    // gets the new depth only once a routine for it is found.
    KV_RETURN_IF_FAILED(SetProcessPointer());
    m_outputHeader.bitsPerSample = outputBits;
    CreateTimer("BitLengthConverter::SelfTime");
    return S_OK;
}

HRESULT BitLengthConverter::SetProcessPointer() {
    KV_FUNCTION_NAME("VariableBitLength::BitLengthConverter::SetProcessPointer");
    const Geometry& g = m_geometry;
    // Cleared first so that a refused pair leaves no earlier routine behind and Process reports
    // WINCODEC_ERR_NOTINITIALIZED.
    m_routine = nullptr;
    if (g.inputBits > 32 || g.outputBits > 32 || g.inputBits == 0 || g.outputBits == 0) {
        KV_RETURN_HR_MSG(WINCODEC_ERR_INTERNALERROR,
                         "BitLengthConverter cannot convert between samples higher than 32-bit. inputBits: %d, "
                         "outputBits: %d",
                         static_cast<int>(g.inputBits), static_cast<int>(g.outputBits));
    }
    // Tested first because kDedicated has no entries for equal depths, and 8 to 8 would otherwise
    // be refused as a word pair.
    if (g.inputBits == g.outputBits) {
        m_routine = &CopyBand;
    } else if (IsWord(g.inputBits) && IsWord(g.outputBits)) {
        for (const DedicatedEntry& e : kDedicated) {
            if (e.scaling == g.scaling && e.in == g.inputBits && e.out == g.outputBits) {
                m_routine = e.routine;
            }
        }
        // 16 to 32 and 32 to 16 have no routine.
        if (m_routine == nullptr) {
            return WINCODEC_ERR_UNSUPPORTEDOPERATION;
        }
    } else if ((g.inputBits == 1 || g.inputBits == 2 || g.inputBits == 4) && g.outputBits == 8) {
        m_routine = g.scaling ? &SmallTo8<true> : &SmallTo8<false>;
    } else {
        // Generic is the fallback for every remaining pair; a depth listed in kFixedTo8 replaces
        // it when the output is 8 bits.
        m_routine = g.scaling ? &Generic<true> : &Generic<false>;
        if (g.outputBits == 8) {
            for (const FixedDepthEntry& e : kFixedTo8) {
                if (e.in == g.inputBits) {
                    m_routine = g.scaling ? e.scaled : e.kept;
                }
            }
        }
    }
    return S_OK;
}

// Runs the bit-stream routine whatever SetProcessPointer chose, using only the geometry passed in
// and not m_geometry.
void BitLengthConverter::ProcessGeneric(const Geometry& geometry, const BYTE* input, BYTE* output) {
    if (geometry.scaling) {
        Generic<true>(geometry, input, output);
    } else {
        Generic<false>(geometry, input, output);
    }
}

std::string BitLengthConverter::GetName() const {
    char name[96];
    snprintf(name, sizeof name, "BitLengthConverter(inputBits=%d, outputBits=%d)",
             static_cast<int>(m_geometry.inputBits), static_cast<int>(m_geometry.outputBits));
    return name;
}

// Neither buffer's size is checked: input must hold rowsPerBand rows of inputRowBytes, and output
// must have room for as many rows of outputRowBytes.
HRESULT BitLengthConverter::Process(const BYTE* input, BYTE* output) {
    KV_FUNCTION_NAME("VariableBitLength::BitLengthConverter::Process");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_routine == nullptr);
    TiffTimerScope timing(m_timer.get());
    m_routine(m_geometry, input, output);
    return S_OK;
}

}  // namespace VariableBitLength
