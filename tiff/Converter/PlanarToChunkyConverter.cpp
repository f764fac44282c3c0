#include <cstdio>

#include "kernel/AlignedBuffer.h"
#include "kernel/Result.h"
#include "tiff/Converter/TiffConverters.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Converter\\PlanarToChunkyConverter"

namespace {

// Output byte p x planes + k is byte p of plane k.
template <UINT Planes>
void Interleave(const BYTE* planes, UINT64 planeBytes, UINT64 pixels, BYTE* out) {
    for (UINT64 p = 0; p < pixels; ++p) {
        for (UINT k = 0; k < Planes; ++k) {
            out[p * Planes + k] = planes[k * planeBytes + p];
        }
    }
}

}  // namespace

HRESULT PlanarToChunkyConverter::Initialize(ITiffSource* source) {
    KV_FUNCTION_NAME("PlanarToChunkyConverter::Initialize");
    KV_RETURN_IF_FAILED(SetSource(source));
    const TiffHeader& in = m_inputHeader;
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED,
                        in.planarConfig != PLANARCONFIG_SEPARATE || in.bitsPerSample != 8 || in.samplesPerPixel == 0,
                        "Wrong planar configuration, or bitsPerSample");
    m_planes = in.samplesPerPixel;
    switch (m_planes) {
        case 1: m_routine = &Interleave<1>; break;
        case 2: m_routine = &Interleave<2>; break;
        case 3: m_routine = &Interleave<3>; break;
        case 4: m_routine = &Interleave<4>; break;
        case 5: m_routine = &Interleave<5>; break;
        default: return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    m_width = BandWidth();
    m_rows = BandRows();
    m_pixels = static_cast<UINT64>(m_width) * m_rows;
    m_outputHeader.planarConfig = PLANARCONFIG_CONTIG;
    CreateTimer("PlanarToChunkyConverter::SelfTime");
    return S_OK;
}

std::string PlanarToChunkyConverter::GetName() const {
    char name[64];
    snprintf(name, sizeof name, "PlanarToChunkyConverter(numPlanes=%d)", static_cast<int>(m_planes));
    return name;
}

HRESULT PlanarToChunkyConverter::GetData(BYTE* band) {
    KV_FUNCTION_NAME("PlanarToChunkyConverter::GetData");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_source == nullptr || m_routine == nullptr);
    const UINT64 planeBytes = m_inputHeader.BufferSize();
    const UINT64 total = planeBytes * m_planes;
    KV_RETURN_HR_IF(E_OUTOFMEMORY, total == 0 || total > UINT32_MAX);
    KVWICKERNEL::AlignedBuffer planes(static_cast<UINT>(total));
    KV_RETURN_HR_IF(E_OUTOFMEMORY, planes.data == nullptr);
    for (UINT k = 0; k < m_planes; ++k) {
        KV_RETURN_IF_FAILED(m_source->GetData(planes.data + k * planeBytes));
    }
    return Process(planes.data, band);
}

HRESULT PlanarToChunkyConverter::Process(const BYTE* input, BYTE* output) {
    KV_FUNCTION_NAME("PlanarToChunkyConverter::Process");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_routine == nullptr);
    TiffTimerScope timing(m_timer.get());
    m_routine(input, m_inputHeader.BufferSize(), m_pixels, output);
    return S_OK;
}
