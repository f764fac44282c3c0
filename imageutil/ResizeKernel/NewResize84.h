// ResizeKernel::NewResize84: resizes one bitmap source into one existing bitmap of
// the same byte-channel format with the area average of NewResizeKernel84, holding
// only a few hundred rows of each image at a time. Source rows are pulled on demand,
// turned into intermediate rows of the output width, combined into output rows and
// written to the destination, each row dropped as soon as nothing needs it. When
// either bitmap is stored in horizontal segments, whole segments are read and
// written at once (tile mode).
#pragma once

#include <memory>
#include <vector>

#include "imageutil/ResizeKernel/NewResizeKernel84.h"
#include "kernel/AlignedBuffer.h"
#include "platform/com/comptr.h"
#include "platform/wic/wincodec.h"

namespace ResizeKernel {

class NewResize84 {
public:
    NewResize84();
    virtual ~NewResize84();
    NewResize84(const NewResize84&) = delete;
    NewResize84& operator=(const NewResize84&) = delete;

    HRESULT Initialize(IWICBitmapSource* source, IWICBitmap* destination);
    HRESULT Run();

    // The slot of row and of the rowCount rows after it, or null (with a warning)
    // when they would wrap around the ring.
    BYTE* GetSourceBufferRow(UINT row, UINT rowCount);
    UINT16* GetTempBufferRow(UINT row, UINT rowCount);
    BYTE* GetDestBufferRow(UINT row, UINT rowCount);

    // For tests and diagnostics.
    UINT GetSourceCapacity() const { return m_sourceCapacity; }
    UINT GetTempCapacity() const { return m_tempCapacity; }
    UINT GetDestCapacity() const { return m_destCapacity; }
    UINT GetSourceWindow() const { return m_sourceWindow; }
    UINT GetDestWindow() const { return m_destWindow; }
    bool IsTileMode() const { return m_tileMode; }

protected:
    virtual HRESULT FillSourceBuffer();
    virtual HRESULT PruneSourceBuffer();
    virtual HRESULT FillTempBuffer();
    virtual HRESULT PruneTempBuffer();
    virtual HRESULT FillDestBuffer();
    virtual HRESULT PruneDestBuffer();

    HRESULT FillSourceBuffer_Normal();
    HRESULT FillSourceBuffer_Tiled();
    HRESULT PruneDestBuffer_Normal();
    HRESULT PruneDestBuffer_Tiled();

private:
    // Bands of output rows on the engine's threads, each computing the intermediate
    // rows it needs in a ring of its own and writing into one lock of the destination;
    // S_FALSE when the images do not allow it (the rings' loop then runs instead).
    HRESULT RunBands();
    HRESULT InitializeCore();
    HRESULT InitializeBufferSize();
    HRESULT AllocateBuffers();
    void Reset();
    void ResetRanges();

    std::unique_ptr<NewResizeKernel84> m_kernel;
    KvComPtr<IWICBitmapSource> m_source;
    KvComPtr<IWICBitmap> m_destination;
    UINT m_sourceWidth = 0;
    UINT m_sourceHeight = 0;
    UINT m_destWidth = 0;
    UINT m_destHeight = 0;
    UINT m_bytesPerPixel = 0;
    KVWICKERNEL::AlignedBuffer m_sourceBuffer;
    KVWICKERNEL::AlignedBuffer m_tempBuffer;
    KVWICKERNEL::AlignedBuffer m_destBuffer;
    UINT m_sourceStride = 0;
    UINT m_tempStride = 0;
    UINT m_destStride = 0;
    RowRange m_sourceRange;
    RowRange m_tempRange;
    RowRange m_destRange;
    UINT m_sourceCapacity = 512;
    UINT m_tempCapacity = 256;
    UINT m_destCapacity = 512;
    bool m_tileMode = false;
    UINT m_sourceWindow = 256;
    UINT m_destWindow = 256;
    // Row-pointer tables of the passes, sized to the temp capacity.
    std::vector<const BYTE*> m_sourceRowTable;
    std::vector<UINT16*> m_tempRowTable;
    std::vector<const UINT16*> m_vertRowTable;
};

}  // namespace ResizeKernel
