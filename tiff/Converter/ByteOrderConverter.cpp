#include <algorithm>
#include <new>

#include "kernel/Result.h"
#include "platform/wic/WICPixelRows.h"
#include "tiff/Converter/TiffConverters.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Converter\\ByteOrderConverter"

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
    } else {
        // Red and blue exchanged, the fourth byte kept: the platform's byte shuffle.
        KV_RETURN_HR_IF(E_UNEXPECTED, !kvwic::KvFindByteShuffle(kvwic::KvPixelLayout::RGBA32,
                                                                 kvwic::KvPixelLayout::BGRA32, 0, &m_shuffle4));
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
    // Bands never exceed the 1 GiB buffer cap: the count fits 32 bits.
    kvwic::KvShuffleRow(m_shuffle4, input, static_cast<UINT>(m_pixels), output);
    return S_OK;
}
