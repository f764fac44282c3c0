/*
 * Delivers a tiled TIFF whose planes are stored apart, one plane of one tile per GetData call. Two
 * counters hold the place: m_sample runs through the planes of a tile position, and m_tiles moves
 * on only when that round is complete.
 */
#include "kernel/Result.h"
#include "tiff/Loader/TiffLoaders.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\TileSeparateLoader"

TileSeparateLoader::TileSeparateLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle)
    : TiffLoaderBase(header, stopOnError, std::move(handle)) {}

bool TileSeparateLoader::CanLoad(std::ostringstream* text) {
    const TiffHeader& h = m_inputHeader;
    return CanLoadWith(
        text,
        {{h.tiled == 0, "This function only supports loading from Tile-based TIFF (TIFFIsTiled)"},
         {h.planarConfig != PLANARCONFIG_SEPARATE,
          "This function only supports loading from PlanarConfig-Separate TIFF (TIFFTAG_PLANARCONFIG)"},
         {h.tileWidth == 0, "Invalid tile width value (TIFFTAG_TILEWIDTH)"},
         {h.tileLength == 0, "Invalid tile height value (TIFFTAG_TILEHEIGHT)"}});
}

void TileSeparateLoader::RestartCounters() {
    m_tiles.Restart(m_inputHeader);
    m_sample = 0;
    m_samples = m_inputHeader.samplesPerPixel;
}

// Per tile position, left to right and top to bottom, one band per plane in plane
// order: the planar-to-chunky step gathers them into one interleaved tile.
HRESULT TileSeparateLoader::GetData(BYTE* band) {
    if (NoBandLeft(m_tiles.Done() || m_samples == 0)) {
        return E_ACCESSDENIED;
    }
    KV_RETURN_IF_FAILED_EXPECTED(ReadTile(band, m_tiles, m_sample, "TileSeparateLoader::GetData", KV_SOURCE_FILE));
    // With three samples, the first three calls read planes 0, 1 and 2 of the first tile and the
    // fourth reads plane 0 of the next. A failed read returns earlier and leaves m_sample as it
    // was.
    if (++m_sample >= m_samples) {
        m_sample = 0;
        m_tiles.Advance();
    }
    return S_OK;
}
