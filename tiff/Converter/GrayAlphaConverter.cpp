/*
 * Rewrites bands of two-sample, 8-bit gray pixels either as four-sample RGB with alpha or as plain
 * one-sample gray. Initialize checks the format, decides between the two from the first
 * extra-sample entry and stores the matching static routine, which Process times and calls. The
 * constructor stores a failing routine instead, so calling Process before a successful Initialize
 * returns an error rather than reading a band.
 */
#include <algorithm>

#include "kernel/Result.h"
#include "tiff/Converter/TiffConverters.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Converter\\GrayAlphaConverter"

GrayAlphaConverter::GrayAlphaConverter() : m_routine(&GrayAlphaConverter::Process_Fail) {}

HRESULT GrayAlphaConverter::Initialize(ITiffSource* source) {
    KV_FUNCTION_NAME("GrayAlphaConverter::Initialize");
    KV_RETURN_IF_FAILED(SetSource(source));
    const TiffHeader& in = m_inputHeader;
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, in.bitsPerSample != 8, "Wrong bitsPerSample");
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, in.samplesPerPixel != 2, "Wrong samplesPerPixel");
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT,
                        in.photometric != PHOTOMETRIC_MINISWHITE && in.photometric != PHOTOMETRIC_MINISBLACK,
                        "Wrong photometric");
    // Both output forms treat zero as black, so white-is-zero input needs its gray bytes
    // complemented by the routines.
    m_invert = in.photometric == PHOTOMETRIC_MINISWHITE;
    // Never more pixels than the input band holds (a band of one plane holds half).
    m_pixels = std::min<UINT64>(static_cast<UINT64>(BandWidth()) * BandRows(), in.BufferSize() / 2);
    // A missing entry counts as 0, which is neither alpha kind, so the second sample is then
    // dropped.
    const uint16_t first = in.extraSamples.empty() ? 0 : in.extraSamples[0];
    if (first == EXTRASAMPLE_ASSOCALPHA || first == EXTRASAMPLE_UNASSALPHA) {
        m_outputHeader.samplesPerPixel = 4;
        m_outputHeader.photometric = PHOTOMETRIC_RGB;
        m_routine = &GrayAlphaConverter::ProcessWithAlpha;
    } else {
        m_outputHeader.samplesPerPixel = 1;
        m_outputHeader.photometric = PHOTOMETRIC_MINISBLACK;
        // Only the gray sample is left; a kept entry would describe a sample the output does not
        // have.
        m_outputHeader.extraSamples.clear();
        m_routine = &GrayAlphaConverter::ProcessDropExtra;
    }
    CreateTimer("GrayAlphaConverter::SelfTime");
    return S_OK;
}

HRESULT GrayAlphaConverter::Process(const BYTE* input, BYTE* output) {
    TiffTimerScope timing(m_timer.get());
    return m_routine(*this, input, output);
}

HRESULT GrayAlphaConverter::Process_Fail(const GrayAlphaConverter& /*self*/, const BYTE* /*input*/,
                                         BYTE* /*output*/) {
    KV_FUNCTION_NAME("GrayAlphaConverter::Process_Fail");
    KV_RETURN_HR_MSG(E_FAIL, "Calling uninitialized GrayAlphaConverter");
}

HRESULT GrayAlphaConverter::ProcessWithAlpha(const GrayAlphaConverter& self, const BYTE* input, BYTE* output) {
    // XOR with 0xFF complements and XOR with 0x00 changes nothing, so one loop serves both
    // polarities: 0x30 becomes 0xCF or stays 0x30.
    const BYTE flip = self.m_invert ? 0xFF : 0x00;
    for (UINT64 p = 0; p < self.m_pixels; ++p) {
        const BYTE gray = static_cast<BYTE>(input[2 * p] ^ flip);
        output[4 * p + 0] = gray;
        output[4 * p + 1] = gray;
        output[4 * p + 2] = gray;
        // Alpha is copied without the flip, since the photometric polarity applies to gray alone.
        output[4 * p + 3] = input[2 * p + 1];
    }
    return S_OK;
}

HRESULT GrayAlphaConverter::ProcessDropExtra(const GrayAlphaConverter& self, const BYTE* input, BYTE* output) {
    const BYTE flip = self.m_invert ? 0xFF : 0x00;
    for (UINT64 p = 0; p < self.m_pixels; ++p) {
        output[p] = static_cast<BYTE>(input[2 * p] ^ flip);
    }
    return S_OK;
}
