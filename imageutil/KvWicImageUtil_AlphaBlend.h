// Alpha masks and alpha blending.
//
// A mask is an 8bppGray bitmap of its image's size: 255 takes the source (opaque),
// 0 keeps the destination (transparent), values between mix the two.
//
// The blend brings destination, source and mask to one working class (1: black and
// white, 8: 8-bit gray, 24: 24bppBGR) and runs a 1-bit or an 8-bit kernel on locked
// pixels. Gray ramps and black-and-white palettes of either polarity are blended on
// their indices without conversion, by complementing bytes on the way in and out.
#pragma once

#include "kernel/KviOptions.h"
#include "platform/com/guid.h"
#include "platform/wic/wincodec.h"

namespace KVWICIMAGE_UTILITY {
namespace ALPHA_BLENDING {

// ---- Masks and alpha images ----

// A new 8bppGray mask of image's size. mode 0: the image's alpha channel (255 for
// an image without alpha); any other mode: a ramp that is 255 at the key colour and
// falls to 0 at the Euclidean distance distance + 1 from it. negative inverts the
// finished mask. A null argument gives E_INVALIDARG.
HRESULT CreateAlphaMask(IWICBitmapSource* image, IWICBitmap** mask, const KviAlphaMaskOption* option);

// A new 32bppPBGRA copy of image whose alpha is the mask (given, or made by
// CreateAlphaMask when mask is null); colours are premultiplied by the new alpha.
// A mask of another size gives WINCODEC_ERR_UNEXPECTEDSIZE.
HRESULT CreateAlphaImage(IWICBitmapSource* image, IWICBitmapSource* mask, IWICBitmap** out,
                         const KviAlphaMaskOption* option);

// ---- Blending ----

// Alpha types: how an image is blended.
enum : UINT {
    AlphaType_BlackWhite = 1,          // BlackWhite, 1bppIndexed black then white
    AlphaType_InvertedBlackWhite = 3,  // 1bppIndexed white then black
    AlphaType_Gray = 8,                // 8bppGray
    AlphaType_GrayRamp = 9,            // 8bppIndexed, 256 grays rising from black
    AlphaType_InvertedGrayRamp = 10,   // 8bppIndexed, 256 grays falling from white
    AlphaType_OtherGray = 11,          // any other gray: always converted
    AlphaType_BGR = 24,                // 24bppBGR
    AlphaType_Other = 25,              // anything else: always converted
};

// The region form: blends width x height pixels of source at (srcX, srcY), weighted
// by mask at (maskX, maskY), into destination at (dstX, dstY), clipped to all three
// images. S_FALSE (and a warning line) when nothing is left after clipping; a width
// or height of 65536 or more gives E_INVALIDARG. A source or mask that is no bitmap
// and needs no conversion makes the call throw _com_error(E_POINTER), which the
// entry functions turn into their result; the destination is then untouched.
HRESULT AlphaBlendRect(IWICBitmap* destination, int dstX, int dstY, UINT width, UINT height,
                       IWICBitmapSource* source, int srcX, int srcY, IWICBitmapSource* mask, int maskX, int maskY,
                       const KviBlendOption* option);

// The core form: source and mask of one size, which is the blended region, placed at
// (dstX, dstY); a region that does not fit the destination gives E_INVALIDARG.
HRESULT AlphaBlendRect(IWICBitmap* destination, int dstX, int dstY, IWICBitmapSource* source,
                       IWICBitmapSource* mask, const KviBlendOption* option);

HRESULT GetAlphaType(IWICBitmapSource* image, UINT* type);
// 1, 8 or 24; 0 for an unknown type.
UINT GetAlphaClass(UINT type);
// BlackWhite, 8bppGray, 24bppBGR; GUID_NULL for an unknown class.
GUID GetAlphaClassFormat(UINT alphaClass);

// A converter of image into the class's format.
HRESULT CreateAlphaTypeConverter(IWICBitmapSource* image, UINT alphaClass, IWICFormatConverter** out);

// image in the pixel format and palette of model: image itself when the formats are
// equal and not indexed, else a new bitmap mapped into model's palette.
HRESULT CreateMatchingConverter(IWICBitmapSource* image, IWICBitmapSource* model, IWICBitmapSource** out);

// Replaces image by a bitmap in the class's format, clipped to rect unless rect is
// empty. image holds one reference: on success it is released and image holds one
// reference to the replacement (possibly the same object); on failure image is
// unchanged. A class other than 1, 8 or 24 gives E_FAIL.
HRESULT PromoteToAlphaType(IWICBitmapSource*& image, UINT alphaClass, WICRect rect);

// Dispatch by class: 1 to AlphaBlend1bpp, 8 and 24 to AlphaBlend8bpp, else
// WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT. Source and mask are width x height; the
// destination is changed inside {dstX, dstY, width, height} only.
HRESULT AlphaBlendByClass(int dstX, int dstY, IWICBitmap* destination, IWICBitmap* source, IWICBitmap* mask,
                          UINT width, UINT height, bool negate, UINT alphaClass);
HRESULT AlphaBlend8bpp(int dstX, int dstY, IWICBitmap* destination, IWICBitmap* source, IWICBitmap* mask,
                       UINT alphaClass, UINT width, UINT height, bool negate);
HRESULT AlphaBlend1bpp(int dstX, int dstY, IWICBitmap* destination, IWICBitmap* source, IWICBitmap* mask,
                       UINT width, UINT height, bool negate);

// ---- Kernels ----

// A plane of a locked bitmap.
struct AlphaPlane {
    BYTE* data;        // first byte of the locked rectangle
    UINT stride;       // bytes from one row to the next
    UINT rows;         // the lock's height
    UINT bytesPerRow;  // (lock width x bits per pixel + 7) / 8
    BOOL invert;       // the plane's bytes are used complemented
};

// destination = ((255 - M) x D + M x S) per byte, over the destination plane's rows
// and bytesPerRow. Whole 16-byte blocks of a row round as (t + 255) >> 8, the rest
// of the row as t / 255: the two differ by one for about half of all inputs, and
// both give D at M = 0 and S at M = 255. The other planes must hold at least as many
// rows and bytes per row.
void BlendPlanes8bpp_SSE2(AlphaPlane destination, AlphaPlane mask, AlphaPlane source);
// The same with aligned loads and stores: every data pointer and stride a multiple
// of 16.
void BlendPlanes8bpp_SSE2_Aligned(AlphaPlane destination, AlphaPlane mask, AlphaPlane source);

// destination = (M AND S) OR (NOT M AND D) over width pixels of each of the
// destination plane's rows (bytesPerRow = (width + 7) / 8 in every plane). The bits
// of the last byte past width keep the destination's values: with a lock that hands
// out a bitmap's memory in place they can be pixels outside the rectangle.
void BlendRows1bpp(AlphaPlane destination, AlphaPlane mask, AlphaPlane source, UINT width);

}  // namespace ALPHA_BLENDING
}  // namespace KVWICIMAGE_UTILITY
