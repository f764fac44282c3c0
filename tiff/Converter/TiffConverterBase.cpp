/*
 * Implements the pull step that converters share: GetData fetches one band from the source and
 * passes it to the derived class's Process. SetSource has to come first, since it stores the
 * source and caches the band size and write behaviour used for each later band.
 */
#include "tiff/Converter/TiffConverterBase.h"

#include <cstring>

#include "kernel/AlignedBuffer.h"
#include "kernel/Result.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Converter\\TiffConverterBase"

void TiffConverterBase::Restart() {
    if (m_source != nullptr) {
        m_source->Restart();
    }
}

HRESULT TiffConverterBase::SetSource(ITiffSource* source) {
    if (source == nullptr || source->GetHeader() == nullptr) {
        return E_INVALIDARG;
    }
    m_source = source;
    m_inputHeader = *source->GetHeader();
    // Starting from a copy means a derived Initialize changes just the fields its conversion
    // affects.
    m_outputHeader = m_inputHeader;
    m_inputBandBytes = m_inputHeader.BufferSize();
    m_sourceWritesWholeBands = source->WritesWholeBands();
    return S_OK;
}

void TiffConverterBase::CreateTimer(const char* name) {
    m_timer = std::make_unique<KVWICKERNEL_TRACE::PerformanceTimer>(name, false, KVWICKERNEL_TRACE::TimersReport());
}

UINT TiffConverterBase::BandWidth() const {
    return m_inputHeader.tiled ? m_inputHeader.tileWidth : m_inputHeader.imageWidth;
}

UINT TiffConverterBase::BandRows() const {
    return m_inputHeader.tiled ? m_inputHeader.tileLength : m_inputHeader.rowsPerStrip;
}

HRESULT TiffConverterBase::GetData(BYTE* band) {
    KV_FUNCTION_NAME("TiffConverterBase::GetData");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_source == nullptr);
    const UINT64 size = m_inputBandBytes;
    // The size is passed on as a 32-bit UINT, so a larger one is refused here instead of being
    // truncated.
    KV_RETURN_HR_IF(E_OUTOFMEMORY, size == 0 || size > UINT32_MAX);
    BYTE* input = InputBlock(size);
    KV_RETURN_HR_IF(E_OUTOFMEMORY, input == nullptr);
    const BYTE* view = nullptr;
    // Process reads through view, the pointer the source reports, and not through input directly.
    KV_RETURN_IF_FAILED(m_source->GetDataView(input, &view));
    return Process(view, band);
}

BYTE* TiffConverterBase::InputBlock(UINT64 size) {
    if (size == 0 || size > UINT32_MAX) {
        return nullptr;
    }
    // One block for every band: a band is read in place of an allocation per band
    // (per row for scanline sources).
    if (m_input.data != nullptr && m_input.size == size) {
        // Without this, bytes left by the previous band would show wherever the source writes
        // nothing.
        if (!m_sourceWritesWholeBands) {
            std::memset(m_input.data, 0, m_input.size);
        }
    } else {
        // Off the 32-byte boundary: JPEG pages are decoded into it and converted at once.
        m_input.ResetOffCacheLine(static_cast<UINT>(size));
    }
    return m_input.data;
}
