/*
 * Turns white-is-zero gray bands into black-is-zero ones, or the reverse, by complementing their
 * bytes and relabelling the output header to match. Initialize has to succeed before Process runs,
 * because it records the byte count that Process covers for each band.
 */
#include "kernel/ComplementBytes.h"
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
    // Flipped together with the data, so the picture looks the same: an 8-bit white of 0x00 under
    // MINISWHITE becomes 0xFF, which is white under MINISBLACK.
    m_outputHeader.photometric =
        photometric == PHOTOMETRIC_MINISWHITE ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE;
    m_bandBytes = m_inputHeader.BufferSize();
    CreateTimer("BitwiseNegation::SelfTime");
    return S_OK;
}

// Every byte of the band, padding bits included.
HRESULT BitwiseNegation::Process(const BYTE* input, BYTE* output) {
    TiffTimerScope timing(m_timer.get());
    KVWICKERNEL_SIMD::ComplementCopy(output, input, static_cast<size_t>(m_bandBytes));
    return S_OK;
}
