// TiffBitmap: an engine bitmap of one TIFF page. Loading pulls every band of the
// page's conversion chain once, top to bottom, straight into the bitmap's storage
// (one load block per band: full width, the chain header's RowsPerStrip rows), then
// lets the chain go.
#pragma once

#include <memory>

#include "bitmap/KVWicBitmapBase.h"
#include "bitmap/KviImageInfo.h"
#include "tiff/Converter/TiffToWicConverter.h"

class TiffBitmap final : public KVWicBitmapBase {
public:
    static HRESULT CreateTiffBitmap(std::shared_ptr<TiffToWicConverter> chain, IKVWicBitmap** out);

    HRESULT Initialize(std::shared_ptr<TiffToWicConverter> chain);
    HRESULT LoadData() override;
    HRESULT LoadBlockData(BYTE* block) override;
    void Uninitialize() override;

private:
    TiffBitmap() = default;
    ~TiffBitmap() override;

    std::shared_ptr<TiffToWicConverter> m_chain;
};

namespace KVWICIMAGE_TIFF {
// The palette record of an indexed page from its header's colour map: entry i is
// alpha 255 and the high bytes of the i-th red, green and blue values. False when a
// map does not hold exactly 2^BitsPerSample entries (or more than 256).
bool ColorMapPalette(const TiffHeader& header, KviPaletteInfo* palette);
}  // namespace KVWICIMAGE_TIFF
