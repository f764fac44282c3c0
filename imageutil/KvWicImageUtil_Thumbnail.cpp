// The thumbnail: a thin layer over the resize.
#include "imageutil/KvWicImageUtil_Thumbnail.h"

#include <climits>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "imageutil/KvWicImageUtil_Resize.h"
#include "kernel/KviOptions.h"
#include "kernel/Result.h"
#include "platform/win32/process.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_MISC {

namespace {

// Serves both as the threshold for scaling and as the length of the longer side afterwards.
constexpr UINT kThumbnailSide = 160;

}  // namespace

// Settles the target size and leaves all pixel work to Resize. A small image is never enlarged: it
// is passed on with its own size, which Resize answers with a copy.
HRESULT GetThumbnail(IWICBitmapSource* source, IWICBitmap** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_MISC::GetThumbnail", 2);
    if (source == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(source, &info));

    UINT newWidth = info.width;
    UINT newHeight = info.height;
    if (info.width > kThumbnailSide || info.height > kThumbnailSide) {
        // MulDiv takes ints; no engine bitmap comes near that.
        KV_RETURN_HR_IF(E_INVALIDARG, info.width > INT_MAX || info.height > INT_MAX);
        // Both axes are scaled by 160 / longer, so the longer one comes out as exactly 160: 4000 x
        // 3000 gives 160 x 120.
        const int longer = static_cast<int>(info.width >= info.height ? info.width : info.height);
        const int width = MulDiv(static_cast<int>(info.width), static_cast<int>(kThumbnailSide), longer);
        const int height = MulDiv(static_cast<int>(info.height), static_cast<int>(kThumbnailSide), longer);
        // Very long images would otherwise lose an axis: for 10000 x 10 the height is 0.16, which
        // MulDiv rounds to 0 and this raises to 1.
        newWidth = width < 1 ? 1 : static_cast<UINT>(width);
        newHeight = height < 1 ? 1 : static_cast<UINT>(height);
    }

    KviResizeOption options{};
    options.cbSize = sizeof(KviResizeOption);
    // Without interpolation Resize would pick nearest neighbour, which skips source pixels when
    // shrinking. With it, 1600 x 1200 can take the integer reduction by 10.
    options.allowInterpolation = 1;
    KV_RETURN_IF_FAILED(IMAGE_RESIZE::Resize(source, newWidth, newHeight, &options, result));
    return S_OK;
}

}  // namespace IMAGE_MISC
}  // namespace KVWICIMAGE_UTILITY
