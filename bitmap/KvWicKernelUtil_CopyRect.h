// Rectangle copy: a rectangle of any bitmap source pasted into a bitmap, in place,
// whatever the two pixel formats are. Where either side is indexed the result must
// live with one palette; the caller's KviPaletteCopyMode chooses how.
#pragma once

#include "bitmap/KviImageInfo.h"
#include "bitmap/KviPaletteCopyMode.h"
#include "platform/com/types.h"
#include "platform/wic/wincodec.h"

namespace KVWICKERNEL_UTILITY {

struct CopyRectParams {
    UINT x = 0;  // source rectangle's top-left corner
    UINT y = 0;
    UINT srcWidth = 0;
    UINT srcHeight = 0;
    UINT srcBpp = 0;
    UINT dstX = 0;  // destination position
    UINT dstY = 0;
    UINT dstWidth = 0;
    UINT dstHeight = 0;
    UINT dstBpp = 0;
    UINT width = 0;  // size of the rectangle
    UINT height = 0;
    GUID srcFormat = GUID_NULL;
    GUID dstFormat = GUID_NULL;
    KviPaletteInfo srcPalette;
    KviPaletteInfo dstPalette;
    KviPaletteCopyMode mode = KviPaletteCopyMode(0);

    // The rectangle lies inside both images (no sum wraps) and fits a WICRect.
    bool IsRectInBounds() const;
    // srcBpp > dstBpp and every destination colour is a source colour.
    bool IsDstPaletteInSrc() const;
    // srcBpp < dstBpp and every source colour is a destination colour.
    bool IsSrcPaletteInDst() const;
    // Equal depths and the same first 2^bpp colour words.
    bool IsSamePalette() const;
};

// Copies {x, y, width, height} of src to (dstX, dstY) of dst. Null images, the same
// object on both sides, and a rectangle outside either image give E_INVALIDARG.
HRESULT CopyRect(IWICBitmapSource* src, UINT x, UINT y, UINT width, UINT height, IWICBitmap* dst, UINT dstX,
                 UINT dstY, KviPaletteCopyMode mode);

// The variants CopyRect chooses from.
// Pixel values copied straight into the destination's lock (equal depths).
HRESULT CopyRect_Normal(IWICBitmapSource* src, IWICBitmap* dst, const CopyRectParams& params);
// Neither side indexed: the rectangle converted into the destination's format.
HRESULT CopyRect_FormatConvert(IWICBitmapSource* src, IWICBitmap* dst, const CopyRectParams& params);
// Source converted up into the destination's format and palette; only the
// rectangle of the destination changes.
HRESULT CopyRect_UNN(IWICBitmapSource* src, IWICBitmap* dst, const CopyRectParams& params);
// The destination seen in the source's format, the source pasted unchanged, the
// merged image converted down into the destination: the whole destination is
// rewritten.
HRESULT CopyRect_NUD(IWICBitmapSource* src, IWICBitmap* dst, const CopyRectParams& params);
// Both merged in 24bppRGB and converted down with error diffusion: the whole
// destination is rewritten.
HRESULT CopyRect_UUD(IWICBitmapSource* src, IWICBitmap* dst, const CopyRectParams& params);

}  // namespace KVWICKERNEL_UTILITY
