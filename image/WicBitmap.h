// WicBitmap: the engine bitmap of the WIC-backed image class, over one frame decoder
// (a WIC decoder's frame or the engine's JPEG frame). It takes the frame's size,
// format, resolution and palette when it is made, reads the pixels only when its load
// is called, in blocks of at most 256 rows straight into storage with the frame's
// CopyPixels, and lets go of the frame once every pixel is in.
#pragma once

#include "bitmap/KVWicBitmapBase.h"

class WicBitmap final : public KVWicBitmapBase {
public:
    // source must answer IWICBitmapFrameDecode (else the query's error).
    static HRESULT CreateWicBitmap(IWICBitmapSource* source, IKVWicBitmap** out);

    HRESULT Initialize(IWICBitmapSource* source);

    // IKVWicBitmap
    HRESULT LoadData() override;

    // KVWicBitmapBase
    HRESULT LoadBlockData(BYTE* buffer) override;
    void Uninitialize() override;

private:
    WicBitmap() = default;
    ~WicBitmap() override;

    void ReleaseSource();

    WICRect m_nextRect{};                       // the rows the next block reads
    IWICBitmapFrameDecode* m_source = nullptr;  // one reference until loaded
};
