// TiffHeader: the engine's record of one TIFF page, as every element of the reading
// chain sees its input and output: the tags that decide the pixel layout, libtiff's
// band sizes, resolution, ink set, extra samples, colour map and YCbCr tables, and two
// flags that the converters set.
//
// Band sizes are 64-bit: a page whose band exceeds the decode buffer cap (1 GiB) or
// whose width x height exceeds the decode cap is refused when the record is filled,
// so every band a filled record (and any converter's record derived from it within
// the chain's checks) describes fits in 32 bits.
#pragma once

#include <tiffio.h>

#include <vector>

#include "bitmap/KvWicFileFormat.h"
#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "tiff/TiffSampleTable.h"

class TiffHeader {
public:
    TiffHeader() { Reset(); }

    // Back to the constructed state: empty, not valid, every field 0, lists empty.
    void Reset();

    // Fills the record from the handle's current directory (the owner sets valid).
    HRESULT InitializeCore(TIFF* handle);
    // Sets the record's tags on a handle opened for writing; the record must be valid.
    HRESULT SaveToTiff(TIFF* handle) const;

    // Steps of the two above.
    int LoadResolution(TIFF* handle);
    HRESULT SaveResolution(TIFF* handle) const;
    HRESULT LoadColorInfoExtra(TIFF* handle);
    HRESULT SaveColorInfoExtra(TIFF* handle) const;
    HRESULT LoadColorMap(TIFF* handle);
    HRESULT SaveColorMap(TIFF* handle) const;
    HRESULT FixHeaderProblem(TIFF* handle);
    HRESULT CheckBufferSize() const;

    // Bytes of one band (strip or tile; one plane of it with PlanarConfig 2) as the
    // record describes it, in 64 bits.
    UINT64 BufferSize() const;
    // Samples that the Photometric value implies (0 when it implies none).
    uint16_t ExpectedSamples() const;
    // The WIC pixel format of the bands, GUID_NULL when they have none.
    HRESULT WicPixelFormat(GUID* format) const;
    KvWicFileFormat CompressionToCodec() const;

    // Re-reads libtiff's band sizes for the current geometry (after the JPEG colour
    // mode changes what libtiff delivers).
    void ReadBandSizes(TIFF* handle);

    BYTE empty;
    BYTE valid;
    UINT imageWidth;
    UINT imageLength;
    UINT compression;
    UINT bitsPerSample;
    UINT samplesPerPixel;
    UINT photometric;
    UINT planarConfig;
    BYTE rgbaPossible;
    BYTE tiled;
    BYTE upsampled;
    UINT subsamplingHorizontal;  // YCbCr pages only, else 0
    UINT subsamplingVertical;
    UINT rowsPerStrip;           // strip pages only
    UINT tileWidth;              // tiled pages only
    UINT tileLength;
    UINT64 stripBytes;           // TIFFVStripSize64 of min(RowsPerStrip, ImageLength) rows
    UINT64 scanlineBytes;        // TIFFScanlineSize64
    UINT64 tileBytes;            // TIFFVTileSize64 of TileLength rows
    double xResolution;          // dots per inch, 0 when the page gives none
    double yResolution;
    UINT inkSet;
    UINT sampleFormat;           // SampleFormat (339), 1 when absent or 4 (void)
    std::vector<uint16_t> extraSamples;
    TiffSampleTable colorMapRed;  // copies share the storage
    TiffSampleTable colorMapGreen;  // copies share the storage
    TiffSampleTable colorMapBlue;  // copies share the storage
    std::vector<float> yCbCrCoefficients;    // 3 values when present
    std::vector<float> referenceBlackWhite;  // 6 values when present
    BYTE bgrOrder;                // colour samples stored blue first (set by converters)
    BYTE jpegColorMode;           // the JPEG colour mode was switched to RGB
};
