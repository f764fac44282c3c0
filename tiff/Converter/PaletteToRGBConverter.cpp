/*
 * Expands bands of 8- or 16-bit palette indices into 24-bit pixels stored blue, green, red.
 * Initialize takes the three colour tables from the input header and describes the output as RGB
 * without a palette. Process then works out how many pixels the band holds and runs the lookup
 * instantiated for the index width.
 */
#include <algorithm>
#include <cstring>

#include "kernel/Result.h"
#include "tiff/Converter/TiffConverters.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Converter\\PaletteToRGBConverter"

namespace {

template <class Index>
void Lookup(const BYTE* input, UINT64 pixels, const uint16_t* red, const uint16_t* green, const uint16_t* blue,
            size_t entries, BYTE* output) {
    for (UINT64 p = 0; p < pixels; ++p) {
        Index i;
        // Copying through memcpy lets a 16-bit index be read from any address, with no alignment
        // demanded of input.
        memcpy(&i, input + p * sizeof(Index), sizeof(Index));
        // An index past the colour map writes nothing; the pixels after it keep their places.
        if (i < entries) {
            // Table entries are 16 bits wide and the output takes their high byte: 0x80FF gives
            // 0x80.
            output[3 * p + 0] = static_cast<BYTE>(blue[i] >> 8);
            output[3 * p + 1] = static_cast<BYTE>(green[i] >> 8);
            output[3 * p + 2] = static_cast<BYTE>(red[i] >> 8);
        }
    }
}

}  // namespace

HRESULT PaletteToRGBConverter::Initialize(ITiffSource* source) {
    KV_FUNCTION_NAME("PaletteToRGBConverter::Initialize");
    KV_RETURN_IF_FAILED(SetSource(source));
    const TiffHeader& in = m_inputHeader;
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED,
                        in.photometric != PHOTOMETRIC_PALETTE || in.samplesPerPixel != 1 ||
                            (in.bitsPerSample != 8 && in.bitsPerSample != 16),
                        "Wrong photometric, bitsPerSample or samplesPerPixel");
    m_width = BandWidth();
    m_rows = BandRows();
    m_red = in.colorMapRed;
    m_green = in.colorMapGreen;
    m_blue = in.colorMapBlue;
    TiffHeader& out = m_outputHeader;
    out.bitsPerSample = 8;
    out.samplesPerPixel = 3;
    out.photometric = PHOTOMETRIC_RGB;
    out.colorMapRed.clear();
    out.colorMapGreen.clear();
    out.colorMapBlue.clear();
    // Tells later readers of the header that blue comes first, matching the order in which Lookup
    // writes.
    out.bgrOrder = 1;
    m_bgr = true;
    CreateTimer("PaletteToRGBConverter::SelfTime");
    return S_OK;
}

HRESULT PaletteToRGBConverter::Process(const BYTE* input, BYTE* output) {
    TiffTimerScope timing(m_timer.get());
    // The shortest table sets the limit, so one index test covers all three reads: with sizes 256,
    // 256 and 200, index 200 is already out of range.
    const size_t entries = std::min({m_red.size(), m_green.size(), m_blue.size()});
    const UINT64 bytesPerIndex = m_inputHeader.bitsPerSample / 8;
    // The second bound keeps reads inside the input band: 2000 bytes of 16-bit indices allow at
    // most 1000 pixels, whatever the geometry says. Widening before the multiplication avoids a
    // 32-bit wrap.
    const UINT64 pixels =
        std::min<UINT64>(static_cast<UINT64>(m_width) * m_rows, m_inputHeader.BufferSize() / bytesPerIndex);
    if (bytesPerIndex == 1) {
        Lookup<uint8_t>(input, pixels, m_red.data(), m_green.data(), m_blue.data(), entries, output);
    } else {
        Lookup<uint16_t>(input, pixels, m_red.data(), m_green.data(), m_blue.data(), entries, output);
    }
    return S_OK;
}
