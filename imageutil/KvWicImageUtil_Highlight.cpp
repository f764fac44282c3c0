// Highlight entry points over the SSE2 highlight kernel.
#include "imageutil/KvWicImageUtil_Highlight.h"

#include "bitmap/KvWicKernelUtil_Base.h"
#include "imageutil/NewHighlight/NewHighlight.h"
#include "kernel/Result.h"

namespace KVWICIMAGE_UTILITY {
namespace HIGHLIGHT {

namespace {

// The mark for a rectangle to skip in the array form. Any non-zero field, such as X = 5 with no
// width, makes it a rectangle that has to pass ValidateRect.
bool IsAllZero(const WICRect& rect) { return rect.X == 0 && rect.Y == 0 && rect.Width == 0 && rect.Height == 0; }

}  // namespace

// An all-zero rect is not skipped here as it is in the array form; it goes through ValidateRect
// like any other.
HRESULT Highlight(IWICBitmap* bitmap, const WICRect* rect, BYTE red, BYTE green, BYTE blue) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::HIGHLIGHT::Highlight", 2);
    if (bitmap == nullptr) {
        return E_INVALIDARG;
    }
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(bitmap, &info));
    WICRect area{0, 0, static_cast<INT>(info.width), static_cast<INT>(info.height)};
    if (rect != nullptr) {
        area = *rect;
        KV_RETURN_HR_IF(E_INVALIDARG, !KVWICKERNEL_UTILITY::ValidateRect(&area, info.width, info.height));
    }
    NewHighlightSSE2 highlight;
    KV_RETURN_IF_FAILED(highlight.Initialize(bitmap));
    // The colour has to be set before Process, which takes nothing but the area.
    highlight.SetColor(red, green, blue, true, true);
    KV_RETURN_IF_FAILED(highlight.Process(&area));
    highlight.Clear();
    return S_OK;
}

// One Initialize serves all rectangles; each gets its colour set just before its Process call.
HRESULT Highlight(IWICBitmap* bitmap, UINT count, const WICRect* rects, const BYTE* red, const BYTE* green,
                  const BYTE* blue) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::HIGHLIGHT::Highlight", 2);
    // The arrays must be non-null even when count is 0, because this check comes first.
    if (bitmap == nullptr || rects == nullptr || red == nullptr || green == nullptr || blue == nullptr) {
        return E_INVALIDARG;
    }
    if (count == 0) {
        return S_OK;
    }
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(bitmap, &info));
    // All or nothing as far as the rectangles go: none is highlighted while any is bad.
    for (UINT i = 0; i < count; ++i) {
        if (!IsAllZero(rects[i])) {
            KV_RETURN_HR_IF(E_INVALIDARG, !KVWICKERNEL_UTILITY::ValidateRect(&rects[i], info.width, info.height));
        }
    }
    NewHighlightSSE2 highlight;
    KV_RETURN_IF_FAILED(highlight.Initialize(bitmap));
    for (UINT i = 0; i < count; ++i) {
        // These entries skipped the check above, so the same test must keep them away from
        // Process.
        if (IsAllZero(rects[i])) {
            continue;
        }
        highlight.SetColor(red[i], green[i], blue[i], true, true);
        KV_RETURN_IF_FAILED(highlight.Process(&rects[i]));
    }
    highlight.Clear();
    return S_OK;
}

}  // namespace HIGHLIGHT
}  // namespace KVWICIMAGE_UTILITY
