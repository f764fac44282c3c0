// Creation of blank engine bitmaps: by bit depth, by pixel format (with or without
// palette colours), or from the image-information and palette records. Every result
// holds one reference, owned by the caller, and is written only on success.
#pragma once

#include "bitmap/KviImageInfo.h"
#include "platform/wic/wincodec.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_CREATE {

// What a new bitmap's pixels start as: zero, or, for an operation that writes every
// pixel before it hands the bitmap out, whatever the memory held (the bits after a
// row's last pixel still start at zero). Images in block storage start zeroed
// either way.
enum class Contents { Zeroed, Overwritten };

// bitsPerPixel 1 (BlackWhite), 4 (4bppIndexed, FixedGray16), 8 (8bppIndexed,
// FixedGray256), 16 (16bppBGR555) or 24 (24bppBGR); any other gives E_INVALIDARG.
HRESULT CreateImage(UINT width, UINT height, UINT bitsPerPixel, IWICBitmap** result, double dpiX, double dpiY,
                    Contents contents = Contents::Zeroed);

// Sets no palette: an indexed bitmap keeps the fixed gray palette it starts with. A
// format without a known bit depth gives WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT.
HRESULT CreateImage(UINT width, UINT height, const GUID& pixelFormat, IWICBitmap** result, double dpiX,
                    double dpiY, Contents contents = Contents::Zeroed);

// As above; an indexed format with colorCount > 0 gets those colours (at most 256).
HRESULT CreateImage(UINT width, UINT height, const GUID& pixelFormat, const WICColor* colors, UINT colorCount,
                    IWICBitmap** result, double dpiX, double dpiY, Contents contents = Contents::Zeroed);

// Size, format and resolution of the record; DontCare selects the form by bit depth.
HRESULT CreateImage(const KviImageInfo* info, IWICBitmap** result, Contents contents = Contents::Zeroed);

// As above, but an indexed format takes the palette record's colours (a null record
// gives E_INVALIDARG); DontCare is not accepted here.
HRESULT CreateImage(const KviImageInfo* info, const KviPaletteInfo* palette, IWICBitmap** result,
                    Contents contents = Contents::Zeroed);

// The storage decision: images of 128 MiB of pixel rows or more go to block storage
// with tile-sized load blocks, others to the factory's in-memory bitmap. On failure a
// bitmap already made may be left in result for the caller to release.
HRESULT CreateCore(UINT width, UINT height, UINT bitsPerPixel, IWICImagingFactory* factory, IWICBitmap** result,
                   double dpiX, double dpiY, GUID pixelFormat, Contents contents = Contents::Zeroed);

HRESULT SetPalette(WICBitmapPaletteType type, IWICImagingFactory* factory, IWICBitmap* bitmap);
HRESULT SetPalette(const WICColor* colors, UINT count, IWICImagingFactory* factory, IWICBitmap* bitmap);

}  // namespace IMAGE_CREATE
}  // namespace KVWICIMAGE_UTILITY
