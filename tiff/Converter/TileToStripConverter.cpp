#include <algorithm>
#include <cstring>

#include "kernel/Result.h"
#include "tiff/Converter/TiffConverters.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Converter\\TileToStripConverter"

HRESULT TileToStripConverter::Initialize(ITiffSource* source) {
    KV_FUNCTION_NAME("TileToStripConverter::Initialize");
    KV_RETURN_IF_FAILED(SetSource(source));
    const TiffHeader& in = m_inputHeader;
    const UINT64 tileRowBits = static_cast<UINT64>(in.tileWidth) * in.samplesPerPixel * in.bitsPerSample;
    // Tiles are copied in whole bytes: a tile row that ends inside a byte cannot be
    // placed beside the next tile.
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED,
                        in.planarConfig != PLANARCONFIG_CONTIG || in.tileWidth == 0 || in.tileLength == 0 ||
                            tileRowBits % 8 != 0,
                        "Wrong planar configuration, tileWidth or tileHeight");
    m_tileRows = in.tileLength;
    m_tilesAcross = TiffCeilDiv(in.imageWidth, in.tileWidth);
    m_tileRowBytes = tileRowBits / 8;
    m_outputRowBytes = (static_cast<UINT64>(in.imageWidth) * in.samplesPerPixel * in.bitsPerSample + 7) / 8;
    TiffHeader& out = m_outputHeader;
    out.rowsPerStrip = in.tileLength;
    out.tileWidth = 0;
    out.tileLength = 0;
    out.tiled = 0;
    out.stripBytes = out.BufferSize();
    out.tileBytes = 0;
    CreateTimer("TileToStripConverter::TotalTime");
    return S_OK;
}

HRESULT TileToStripConverter::GetData(BYTE* band) {
    KV_FUNCTION_NAME("TileToStripConverter::GetData");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_source == nullptr);
    TiffTimerScope timing(m_timer.get());
    const UINT64 tileBytes = m_inputHeader.BufferSize();
    KV_RETURN_HR_IF(E_OUTOFMEMORY, tileBytes == 0 || tileBytes > UINT32_MAX);
    // One tile block for a band's tiles: unless the source writes whole tiles, a failed
    // tile read holds what the tile before it left.
    BYTE* tile = InputBlock(tileBytes);
    KV_RETURN_HR_IF(E_OUTOFMEMORY, tile == nullptr);
    for (UINT t = 0; t < m_tilesAcross; ++t) {
        KV_RETURN_IF_FAILED(m_source->GetData(tile));
        const UINT64 left = static_cast<UINT64>(t) * m_tileRowBytes;
        // The last tile covers only the rest of the row.
        const UINT64 width = std::min(m_tileRowBytes, m_outputRowBytes > left ? m_outputRowBytes - left : 0);
        for (UINT r = 0; r < m_tileRows; ++r) {
            memcpy(band + r * m_outputRowBytes + left, tile + r * m_tileRowBytes, width);
        }
    }
    return S_OK;
}

HRESULT TileToStripConverter::Process(const BYTE* /*input*/, BYTE* /*output*/) {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}
