/*
 * Delivers the tiles of an 8-bit, three-sample YCbCr TIFF with contiguous planes, subsampled
 * chroma included. GetData works as in the contiguous tile loader and adds no upsampling step of
 * its own to what ReadTile delivers; the stricter header test in CanLoad is what sets this loader
 * apart.
 */
#include "kernel/Result.h"
#include "tiff/Loader/TiffLoaders.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\TileUpsampleLoader"

TileUpsampleLoader::TileUpsampleLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle)
    : TiffLoaderBase(header, stopOnError, std::move(handle)) {}

// Only a zero subsampling factor is refused, so 2 by 2 passes and so does 1 by 1. TileContigLoader
// refuses factors above 1, which leaves such pages to this class.
bool TileUpsampleLoader::CanLoad(std::ostringstream* text) {
    const TiffHeader& h = m_inputHeader;
    return CanLoadWith(
        text,
        {{h.tiled == 0, "This function only supports loading from Tile-based TIFF (TIFFIsTiled)"},
         {h.planarConfig != PLANARCONFIG_CONTIG,
          "This function only supports loading from Contiguous TIFF (TIFFTAG_PLANARCONFIG)"},
         {h.tileWidth == 0, "Invalid tile width value (TIFFTAG_TILEWIDTH)"},
         {h.tileLength == 0, "Invalid tile height value (TIFFTAG_TILEHEIGHT)"},
         {h.samplesPerPixel != 3,
          "This function only supports loading from YCbCr (3-channel) subsampled TIFF (samplesPerPixel)"},
         {h.bitsPerSample != 8, "This function only supports 8 bits-per-sample (bitsPerSample)"},
         {h.photometric != PHOTOMETRIC_YCBCR,
          "This function only supports loading from YCbCr (3-channel) subsampled TIFF (photometric)"},
         {h.subsamplingHorizontal == 0 || h.subsamplingVertical == 0,
          "Invalid value in YCbCr subsampling tag (TIFFTAG_YCBCRSUBSAMPLING)"}});
}

void TileUpsampleLoader::RestartCounters() { m_tiles.Restart(m_inputHeader); }

HRESULT TileUpsampleLoader::GetData(BYTE* band) {
    if (NoBandLeft(m_tiles.Done())) {
        return E_ACCESSDENIED;
    }
    KV_RETURN_IF_FAILED_EXPECTED(ReadTile(band, m_tiles, 0, "TileUpsampleLoader::GetData", KV_SOURCE_FILE));
    // Moves on only once the tile has been read, so a failed call does not skip it.
    m_tiles.Advance();
    return S_OK;
}
