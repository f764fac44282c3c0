// Highlighting: rectangles of a bitmap tinted in place with a colour (a mix of the
// colour, the pixel and their product; dark colours are lifted so that the tint
// stays visible). Pixels outside the rectangles never change.
#pragma once

#include "platform/wic/wincodec.h"

namespace KVWICIMAGE_UTILITY {
namespace HIGHLIGHT {

// rect, or the whole image when rect is null. A null bitmap gives E_INVALIDARG
// without a log line; a rectangle not inside the image E_INVALIDARG with one.
HRESULT Highlight(IWICBitmap* bitmap, const WICRect* rect, BYTE red, BYTE green, BYTE blue);

// rects[i] with (red[i], green[i], blue[i]), in order; all-zero rectangles are
// skipped. Every other rectangle is checked before any pixel changes. A failure
// while highlighting leaves the rectangles before it highlighted.
HRESULT Highlight(IWICBitmap* bitmap, UINT count, const WICRect* rects, const BYTE* red, const BYTE* green,
                  const BYTE* blue);

}  // namespace HIGHLIGHT
}  // namespace KVWICIMAGE_UTILITY
