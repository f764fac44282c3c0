// StandaloneBitmap: the engine's blank bitmap. It is loaded as it is made, so its
// storage (a heap block, or tiles for 128 MiB and more) is ready and all zero; an
// indexed bitmap starts with the fixed gray palette of its depth. The imaging
// factory's CreateBitmap and the creation of images make their bitmaps here.
#pragma once

#include "bitmap/KVWicBitmapBase.h"

class StandaloneBitmap final : public KVWicBitmapBase {
public:
    // One load block covering the whole image.
    static HRESULT CreateObject(IWICBitmap** out, UINT width, UINT height, REFWICPixelFormatGUID format);
    // A chosen load block (the creation of images passes the tile size in both
    // directions for images in block storage, so that each tile is one load block).
    static HRESULT CreateObject(IWICBitmap** out, UINT width, UINT height, UINT loadBlockWidth,
                                UINT loadBlockHeight, REFWICPixelFormatGUID format);

    // For a maker that writes every pixel before handing the bitmap out: in normal
    // storage the pixels start as whatever the memory held (the bits after a row's
    // last pixel start at zero); in block storage they start zeroed.
    static HRESULT CreateForOverwrite(IWICBitmap** out, UINT width, UINT height, REFWICPixelFormatGUID format);

    // Width and height from 1 to 0xFFFFFF.
    HRESULT Initialize(UINT width, UINT height, UINT loadBlockWidth, UINT loadBlockHeight,
                       REFWICPixelFormatGUID format);

    // Delivers nothing: the storage starts zeroed (the base does not even call it).
    HRESULT LoadBlockData(BYTE* buffer) override;

protected:
    bool DeliversPixels() const override { return false; }

private:
    static HRESULT Create(IWICBitmap** out, UINT width, UINT height, UINT loadBlockWidth, UINT loadBlockHeight,
                          REFWICPixelFormatGUID format, bool overwrite);

    StandaloneBitmap() = default;
    ~StandaloneBitmap() override = default;
};
