// Pixel-format knowledge and the image and palette records: predicates and mappings
// between WIC pixel formats, bit depths, file-format codes of WIC containers and
// codecs, the byte-channel format operations work in, rectangle and buffer checks,
// and the functions that fill, classify and apply the records.
#pragma once

#include "bitmap/FastCopyPixels.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KviImageInfo.h"
#include "bitmap/KvWicFileFormat.h"
#include "platform/com/stream.h"
#include "platform/wic/wincodec.h"

namespace KVWICKERNEL_UTILITY {

// Format predicates.
bool IsIndexedFormat(const GUID& format);       // 1, 2, 4, 8bppIndexed
bool IsFixedGrayFormat(const GUID& format);     // BlackWhite, 2, 4, 8, 16bppGray
bool IsAlphaFormat(const GUID& format);         // 8bppAlpha, BGRA5551, (P)BGRA, (P)RGBA, 40bppCMYKAlpha
bool NeedDitherToDestFormat(const GUID& format);  // indexed, sub-byte gray, 16-bit colour

// Format mappings; formats outside the mapping come back unchanged (palette: Custom).
GUID IndexedFormat2FixedGrayFormat(GUID format);
GUID FixedGrayFormat2IndexedFormat(GUID format);
WICBitmapPaletteType IndexedFormat2FixedGrayPalette(GUID format);

// TIFF codes 10 to 17, 256 and 511.
bool IsMultiFrameFormat(KvWicFileFormat code);

// Bits per pixel from the engine's table, else from WIC's pixel-format information.
// E_INVALIDARG for a null output, GUID_NULL or DontCare; 32bppBGR101010 gives 0 and
// WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT.
HRESULT GetEquivalentBitDepth(const GUID& format, UINT* bits);

// Container GUIDs and codec CLSIDs to file-format codes; S_FALSE (code 0) when unknown.
HRESULT GetFormatFromCLSID(const GUID& id, KvWicFileFormat* code);

// The 8-bit-per-channel format byte-channel operations process an image in.
// kind: 0 no conversion, 1 indices relabelled as gray, 2 widening, 3 narrowing.
HRESULT GetNearestByteChannelFormat(const KviImageInfo* info, const KviPaletteInfo* palette, bool* convert,
                                    UINT* channels, GUID* format, UINT* kind);

// Whether rect is non-empty and inside width x height.
bool ValidateRect(const WICRect* rect, UINT width, UINT height);
// Whether a buffer of bufferSize bytes at stride holds width x height pixels (and
// stays below 2^31 bytes).
bool ValidateBufferSize(UINT bitsPerPixel, UINT width, UINT height, UINT stride, UINT bufferSize);

// The intersection, or {0, 0, 0, 0} when the rectangles do not overlap (edges that
// only touch do not). Computed in 64 bits, so rectangles reaching past INT_MAX work.
WICRect IntersectRect(const WICRect& a, const WICRect& b);
void IntersectRect(const WICRect& a, const WICRect& b, WICRect* out);

// Seeks the stream to its beginning.
HRESULT SetStream2Original(IStream* stream);

// Records.
HRESULT GetImageInfo(IWICBitmapSource* source, KviImageInfo* info);
HRESULT GetImagePalette(IWICBitmapSource* source, KviPaletteInfo* palette);
HRESULT SetImagePalette(IWICBitmap* bitmap, const KviPaletteInfo* palette);
HRESULT DetectPaletteType(KviPaletteInfo* palette);
// The implied palette of a gray or alpha format of at most 8 bits. Gray entries carry
// alpha 0; only 8bppAlpha's entries have alpha (equal to the index).
HRESULT GetStandardGrayPalette(const GUID& format, KviPaletteInfo* palette);
// Same count and the same 32-bit entries, alpha included.
HRESULT AreSamePalette(IWICPalette* a, IWICPalette* b, bool* same);

// The pixels of rect where they lie, for reading without a copy: a read lock of an
// engine bitmap whose storage holds the rectangle in place. On S_OK the lock keeps
// data (the rectangle's first row) and stride valid until it is released; on a
// failure nothing is held and the caller copies the pixels instead.
HRESULT LockInPlaceForRead(IWICBitmapSource* source, const WICRect& rect, IWICBitmapLock** lock,
                           const BYTE** data, UINT* stride);

}  // namespace KVWICKERNEL_UTILITY
