#include <immintrin.h>

#include "kernel/CpuFeatures.h"
#include "kernel/Result.h"
#include "tiff/Converter/TiffConverters.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Converter\\BitwiseNegation"

HRESULT BitwiseNegation::Initialize(ITiffSource* source) {
    KV_FUNCTION_NAME("BitwiseNegation::Initialize");
    KV_RETURN_IF_FAILED(SetSource(source));
    const UINT photometric = m_inputHeader.photometric;
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED, photometric != PHOTOMETRIC_MINISWHITE && photometric != PHOTOMETRIC_MINISBLACK,
                        "Wrong Photometric");
    m_outputHeader.photometric =
        photometric == PHOTOMETRIC_MINISWHITE ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
    m_bandBytes = m_inputHeader.BufferSize();
    CreateTimer("BitwiseNegation::SelfTime");
    return S_OK;
}

namespace {

// 64 bytes a step; returns the bytes done.
[[gnu::target("avx2")]] UINT64 NegateAvx2(const BYTE* input, BYTE* output, UINT64 bytes) {
    const __m256i ones = _mm256_set1_epi8(static_cast<char>(0xFF));
    UINT64 i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i), _mm256_xor_si256(a, ones));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + i + 32), _mm256_xor_si256(b, ones));
    }
    return i;
}

}  // namespace

// Every byte of the band, padding bits included.
HRESULT BitwiseNegation::Process(const BYTE* input, BYTE* output) {
    TiffTimerScope timing(m_timer.get());
    UINT64 i = KVWICKERNEL_SIMD::HasAVX2() ? NegateAvx2(input, output, m_bandBytes) : 0;
    for (; i + 8 <= m_bandBytes; i += 8) {
        uint64_t v;
        __builtin_memcpy(&v, input + i, 8);
        v = ~v;
        __builtin_memcpy(output + i, &v, 8);
    }
    for (; i < m_bandBytes; ++i) {
        output[i] = static_cast<BYTE>(~input[i]);
    }
    return S_OK;
}
