// The system format converter: IWICFormatConverter over every pixel format of this
// layer except the n-channel, fixed-point and half-float ones. Made by
// KvWicCreateFormatConverter (WICImagingFactory.h), which the factory's
// CreateFormatConverter calls.
//
// Behaviour (documented choices where the component's own are unpublished):
//  - Initialize only checks and records: pixels are converted by CopyPixels, which
//    reads the source in strips of bounded size (about 128 KiB of source rows).
//    A second Initialize after a successful one gives WINCODEC_ERR_WRONGSTATE; after a
//    failed one the converter may be initialised again. Any other call before
//    Initialize gives WINCODEC_ERR_NOTINITIALIZED; CanConvert needs no Initialize.
//  - A pixel format outside the supported set on either side gives
//    WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT; every pair of supported formats converts.
//  - The conversion formulas (gray weights, CMYK, gamma of the float formats,
//    premultiplication, 16-bit colour) are those of WICPixelRows.h; quantization and
//    dithering those of WICFormatConverterCore.h. Dither types 0 to 8 are accepted
//    (others E_INVALIDARG); the alpha threshold must be 0 to 100.
//  - An indexed target takes the palette given (its colours read at Initialize, at
//    most 2^bits of them, else E_INVALIDARG). Without one: a predefined palette type
//    (FixedBW, FixedGray4/16/256 and the rest the palette accepts) makes that palette,
//    MedianCut an optimised palette of the source, Custom the source's own palette
//    when the source is indexed and its palette fits; otherwise E_INVALIDARG.
//    CopyPalette gives that palette; for other targets WINCODEC_ERR_PALETTEUNAVAILABLE.
//  - Error diffusion runs over whole image rows from the top. The converter keeps
//    the diffusion state after the last row it produced, so bands requested top to
//    bottom cost one pass; a request above that row starts again from the top. Every
//    order of requests gives the same pixels as one request for the whole image.
//  - CopyPixels follows this layer's source contract (WICPixelCopy.h): a rectangle
//    outside the image or a null buffer E_INVALIDARG, a short stride or buffer
//    WINCODEC_ERR_INSUFFICIENTBUFFER, bits after a row's last pixel untouched; a
//    failure of the source's CopyPixels is returned as it is.
//  - Free-threaded: calls may come from any thread; diffusion requests are serialised.
#pragma once

#include "platform/wic/WICImagingFactory.h"
#include "platform/wic/WICPixelRows.h"
#include "platform/wic/wincodec.h"

namespace kvwic {

// The row layout of a pixel format, or false when the converter does not handle it.
bool KvFormatConverterLayout(REFWICPixelFormatGUID format, KvPixelLayout* layout);

}  // namespace kvwic
