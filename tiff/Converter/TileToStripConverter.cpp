#include <algorithm>
#include <cstring>

#include "kernel/AlignedBuffer.h"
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
    // One tile block kept between bands, cleared for each band unless the source
    // leaves every tile whole (a failed tile read then holds zeros where it wrote
    // nothing, not the tile before it).
    if (m_tile.data == nullptr || m_tile.size != tileBytes) {
        m_tile.Reset(static_cast<UINT>(tileBytes));
    } else if (!m_source->WritesWholeBands()) {
        memset(m_tile.data, 0, m_tile.size);
    }
    KV_RETURN_HR_IF(E_OUTOFMEMORY, m_tile.data == nullptr);
    const KVWICKERNEL::AlignedBuffer& tile = m_tile;
    for (UINT t = 0; t < m_tilesAcross; ++t) {
        KV_RETURN_IF_FAILED(m_source->GetData(tile.data));
        const UINT64 left = static_cast<UINT64>(t) * m_tileRowBytes;
        // The last tile covers only the rest of the row.
        const UINT64 width = std::min(m_tileRowBytes, m_outputRowBytes > left ? m_outputRowBytes - left : 0);
        for (UINT r = 0; r < m_tileRows; ++r) {
            memcpy(band + r * m_outputRowBytes + left, tile.data + r * m_tileRowBytes, width);
        }
    }
    return S_OK;
}

HRESULT TileToStripConverter::Process(const BYTE* /*input*/, BYTE* /*output*/) {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}
