/*
 * Delivers the tiles of a tiled TIFF with contiguous planes, one whole tile per GetData call.
 * CanLoad screens the header, RestartCounters takes the position in m_tiles back to the start, and
 * GetData reads the tile at that position before it moves on.
 */
#include "kernel/Result.h"
#include "tiff/Loader/TiffLoaders.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\TileContigLoader"

TileContigLoader::TileContigLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle)
    : TiffLoaderBase(header, stopOnError, std::move(handle)) {}

// Each pair holds a reason to refuse and its text. Subsampling factors of 1 by 1 pass here, while
// 2 by 1 is refused.
bool TileContigLoader::CanLoad(std::ostringstream* text) {
    const TiffHeader& h = m_inputHeader;
    return CanLoadWith(
        text,
        {{h.tiled == 0, "This function only supports loading from Tile-based TIFF (TIFFIsTiled)"},
         {h.planarConfig != PLANARCONFIG_CONTIG,
          "This function only supports loading from Contiguous TIFF (TIFFTAG_PLANARCONFIG)"},
         {h.tileWidth == 0, "Invalid tile width value (TIFFTAG_TILEWIDTH)"},
         {h.tileLength == 0, "Invalid tile height value (TIFFTAG_TILEHEIGHT)"},
         {h.compression == COMPRESSION_OJPEG && h.samplesPerPixel > 1,
          "This function does not support loading from OJPEG that has more than one samples per pixel "
          "(COMPRESSION_OJPEG and samplesPerPixel gt 1)"},
         {h.subsamplingHorizontal > 1 || h.subsamplingVertical > 1,
          "This function does not support scanlines which require YCbCr upsampling (TIFFIsUpSampled)"}});
}

void TileContigLoader::RestartCounters() { m_tiles.Restart(m_inputHeader); }

HRESULT TileContigLoader::GetData(BYTE* band) {
    if (NoBandLeft(m_tiles.Done())) {
        return E_ACCESSDENIED;
    }
    KV_RETURN_IF_FAILED_EXPECTED(ReadTile(band, m_tiles, 0, "TileContigLoader::GetData", KV_SOURCE_FILE));
    // Reached only after a successful read: a failure returns before the position moves.
    m_tiles.Advance();
    return S_OK;
}
