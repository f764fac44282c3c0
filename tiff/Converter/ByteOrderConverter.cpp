#include <tmmintrin.h>

#include <algorithm>
#include <new>

#include "kernel/CpuFeatures.h"

#include "kernel/Result.h"
#include "tiff/Converter/TiffConverters.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Converter\\ByteOrderConverter"

namespace {

// Red and blue of 4-byte pixels exchanged, four pixels a step; the scalar loop takes
// the rest. Returns the pixels done.
[[gnu::target("ssse3")]] UINT64 SwapRedBlue4Ssse3(const BYTE* input, BYTE* output, UINT64 pixels) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    UINT64 p = 0;
    for (; p + 4 <= pixels; p += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + 4 * p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + 4 * p), _mm_shuffle_epi8(v, order));
    }
    return p;
}

}  // namespace

HRESULT ByteOrderConverter::Initialize(ITiffSource* source) {
    KV_FUNCTION_NAME("ByteOrderConverter::Initialize");
    KV_RETURN_IF_FAILED(SetSource(source));
    const TiffHeader& in = m_inputHeader;
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED,
                        in.photometric != PHOTOMETRIC_RGB || in.bitsPerSample != 8 ||
                            (in.samplesPerPixel != 3 && in.samplesPerPixel != 4),
                        "Wrong Photometric, bitsPerSample, or samplesPerPixel");
    m_samples = in.samplesPerPixel;
    m_pixels = std::min<UINT64>(static_cast<UINT64>(BandWidth()) * BandRows(), in.BufferSize() / m_samples);
    if (m_samples == 3) {
        try {
            m_swap = std::make_unique<KVWICKERNEL_SIMD::ByteOrderSwap3>();
        } catch (const std::bad_alloc&) {
            KV_RETURN_HR(E_OUTOFMEMORY);
        }
    }
    m_outputHeader.bgrOrder = in.bgrOrder ? 0 : 1;
    CreateTimer("ByteOrderConverter::SelfTime");
    return S_OK;
}

HRESULT ByteOrderConverter::Process(const BYTE* input, BYTE* output) {
    TiffTimerScope timing(m_timer.get());
    if (m_samples == 3) {
        // The swap takes a 32-bit count; bands never exceed the 1 GiB buffer cap.
        m_swap->Swap(static_cast<UINT>(m_pixels * 3), input, output);
        return S_OK;
    }
    UINT64 first = 0;
    if (KVWICKERNEL_SIMD::HasSSSE3()) {
        first = SwapRedBlue4Ssse3(input, output, m_pixels);
    }
    for (UINT64 p = first; p < m_pixels; ++p) {
        const BYTE* s = input + 4 * p;
        BYTE* d = output + 4 * p;
        const BYTE r = s[0];
        d[0] = s[2];
        d[1] = s[1];
        d[2] = r;
        d[3] = s[3];
    }
    return S_OK;
}
