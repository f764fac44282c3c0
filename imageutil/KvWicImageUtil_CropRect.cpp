// Crop: a new bitmap of the rectangle's size, palette first, then the pixel values
// copied unchanged.
#include "imageutil/KvWicImageUtil_CropRect.h"

#include <climits>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "bitmap/KvWicKernelUtil_CopyRect.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_CROP {

HRESULT CropRect(IWICBitmapSource* source, const RECT* rect, IWICBitmap** out) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_CROP::CropRect", 2);
    if (source == nullptr || rect == nullptr || out == nullptr) {
        return E_INVALIDARG;
    }
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(source, &info));

    // right - left of caller values may pass 32 bits.
    const INT64 width = INT64(rect->right) - rect->left;
    const INT64 height = INT64(rect->bottom) - rect->top;
    KV_RETURN_HR_IF(E_INVALIDARG, width > INT_MAX || height > INT_MAX || width < INT_MIN || height < INT_MIN);
    const WICRect area{rect->left, rect->top, static_cast<INT>(width), static_cast<INT>(height)};
    KV_RETURN_HR_IF(E_INVALIDARG, !KVWICKERNEL_UTILITY::ValidateRect(&area, info.width, info.height));

    KviImageInfo target = info;
    target.width = static_cast<UINT>(area.Width);
    target.height = static_cast<UINT>(area.Height);
    KvComPtr<IWICBitmap> result;
    KV_RETURN_IF_FAILED(IMAGE_CREATE::CreateImage(&target, result.put(), IMAGE_CREATE::Contents::Overwritten));
    KV_RETURN_HR_IF_NULL(E_UNEXPECTED, result.get());

    KviPaletteInfo palette;
    const HRESULT read = KVWICKERNEL_UTILITY::GetImagePalette(source, &palette);
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(info.pixelFormat)) {
        // The pixel values are copied as they are: without the source's colours they
        // would mean the crop's fixed gray palette.
        KV_RETURN_IF_FAILED(read);
        if (palette.count > 0) {
            KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetImagePalette(result, &palette));
        }
    } else if (SUCCEEDED(read) && palette.count > 0) {
        // The implied gray palette of a gray source: refused for the non-indexed crop,
        // which needs none.
        (void)KVWICKERNEL_UTILITY::SetImagePalette(result, &palette);
    }

    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::CopyRect(source, static_cast<UINT>(area.X), static_cast<UINT>(area.Y),
                                                      static_cast<UINT>(area.Width), static_cast<UINT>(area.Height),
                                                      result, 0, 0, KviPaletteCopyMode(0)));
    *out = result.Detach();
    return S_OK;
}

}  // namespace IMAGE_CROP
}  // namespace KVWICIMAGE_UTILITY
