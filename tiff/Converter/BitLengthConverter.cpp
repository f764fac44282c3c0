#include <algorithm>
#include <cstdio>
#include <cstring>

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
    const UINT64 count = static_cast<UINT64>(g.samplesPerRow) * g.rowsPerBand;
    for (UINT64 i = 0; i < count; ++i) {
        In v;
        memcpy(&v, in + i * sizeof(In), sizeof(In));
        const Out o = Op(v);
        memcpy(out + i * sizeof(Out), &o, sizeof(Out));
    }
}

uint16_t Scale8To16(uint8_t v) { return static_cast<uint16_t>(v * 257u); }
uint32_t Scale8To32(uint8_t v) { return v * 0x01010101u; }
uint8_t Scale16To8(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t Scale32To8(uint32_t v) { return static_cast<uint8_t>(v >> 24); }
uint16_t Widen8To16(uint8_t v) { return v; }
uint32_t Widen8To32(uint8_t v) { return v; }
uint8_t Low16To8(uint16_t v) { return static_cast<uint8_t>(v); }
uint8_t Low32To8(uint32_t v) { return static_cast<uint8_t>(v); }

// Any other pair: samples read from a bit stream (16- and 32-bit ones as native
// words), most significant bit first, each row on its own; the accumulator is 64-bit
// so that samples of up to 31 bits always find their bits in it.
template <bool Scaling>
void Generic(const Geometry& g, const BYTE* in, BYTE* out) {
    const UINT inBits = g.inputBits;
    const UINT outBits = g.outputBits;
    const uint64_t maxIn = (uint64_t{1} << inBits) - 1;
    const uint64_t maxOut = (uint64_t{1} << outBits) - 1;
    // The quotient in double precision, rounded to single; every product in single.
    const float factor = static_cast<float>(static_cast<double>(maxOut) / static_cast<double>(maxIn));
    const uint64_t keep = (uint64_t{1} << std::min(inBits, outBits)) - 1;
    for (UINT r = 0; r < g.rowsPerBand; ++r) {
        const BYTE* src = in + r * g.inputRowBytes;
        const BYTE* const srcEnd = src + g.inputRowBytes;
        BYTE* dst = out + r * g.outputRowBytes;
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
                while (have <= 56 && src < srcEnd) {
                    acc = (acc << 8) | *src++;
                    have += 8;
                }
                if (have >= inBits) {
                    v = (acc >> (have - inBits)) & maxIn;
                    have -= inBits;
                } else {
                    v = (acc << (inBits - have)) & maxIn;
                    have = 0;
                }
            }
            uint64_t o;
            if constexpr (Scaling) {
                const float product = static_cast<float>(v) * factor;
                o = std::min<uint64_t>(static_cast<uint64_t>(product), maxOut);
            } else {
                o = v & keep;
            }
            if (outBits == 16) {
                const uint16_t w = static_cast<uint16_t>(o);
                memcpy(dst, &w, 2);
                dst += 2;
            } else {
                outAcc = (outAcc << outBits) | o;
                outHave += outBits;
                while (outHave >= 8) {
                    *dst++ = static_cast<BYTE>(outAcc >> (outHave - 8));
                    outHave -= 8;
                }
            }
        }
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

const SmallSampleTables& SmallTables() {
    static const SmallSampleTables tables = [] {
        SmallSampleTables t{};
        for (UINT scaling = 0; scaling < 2; ++scaling) {
            for (UINT depth = 0; depth < 3; ++depth) {
                const UINT inBits = 1u << depth;
                const uint64_t maxIn = (uint64_t{1} << inBits) - 1;
                const float factor = static_cast<float>(255.0 / static_cast<double>(maxIn));
                for (UINT b = 0; b < 256; ++b) {
                    for (UINT k = 0; k < 8 / inBits; ++k) {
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
        if (rest != 0) {
            memcpy(dst + static_cast<size_t>(whole) * perByte, table[src[whole]], rest);
        }
    }
}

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
    g.samplesPerRow = m_inputHeader.planarConfig == PLANARCONFIG_CONTIG ? width * m_inputHeader.samplesPerPixel : width;
    g.rowsPerBand = BandRows();
    g.scaling = m_inputHeader.photometric != PHOTOMETRIC_PALETTE;
    g.inputRowBytes = (static_cast<UINT64>(g.samplesPerRow) * g.inputBits + 7) / 8;
    g.outputRowBytes = (static_cast<UINT64>(g.samplesPerRow) * g.outputBits + 7) / 8;
    KV_RETURN_IF_FAILED(SetProcessPointer());
    m_outputHeader.bitsPerSample = outputBits;
    CreateTimer("BitLengthConverter::SelfTime");
    return S_OK;
}

HRESULT BitLengthConverter::SetProcessPointer() {
    KV_FUNCTION_NAME("VariableBitLength::BitLengthConverter::SetProcessPointer");
    const Geometry& g = m_geometry;
    m_routine = nullptr;
    if (g.inputBits > 32 || g.outputBits > 32 || g.inputBits == 0 || g.outputBits == 0) {
        KV_RETURN_HR_MSG(WINCODEC_ERR_INTERNALERROR,
                         "BitLengthConverter cannot convert between samples higher than 32-bit. inputBits: %d, "
                         "outputBits: %d",
                         static_cast<int>(g.inputBits), static_cast<int>(g.outputBits));
    }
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
        m_routine = g.scaling ? &Generic<true> : &Generic<false>;
    }
    return S_OK;
}

std::string BitLengthConverter::GetName() const {
    char name[96];
    snprintf(name, sizeof name, "BitLengthConverter(inputBits=%d, outputBits=%d)",
             static_cast<int>(m_geometry.inputBits), static_cast<int>(m_geometry.outputBits));
    return name;
}

HRESULT BitLengthConverter::Process(const BYTE* input, BYTE* output) {
    KV_FUNCTION_NAME("VariableBitLength::BitLengthConverter::Process");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_routine == nullptr);
    TiffTimerScope timing(m_timer.get());
    m_routine(m_geometry, input, output);
    return S_OK;
}

}  // namespace VariableBitLength
