// Rotation by any angle: right angles become quarter turns, others go through the
// OpenCV bridge in the source's nearest byte-channel format.
#include "imageutil/KvWicImageUtil_Rotate.h"

#include <cfloat>
#include <climits>
#include <cmath>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "imageutil/OpenCVImageWrapper.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_ROTATE {

namespace {

// The index comes from RightAngleIndex, which yields 0 to 3, so the entries must stay in the order
// of rising clockwise quarters.
constexpr WICBitmapTransformOptions kQuarterTurns[4] = {WICBitmapTransformRotate0, WICBitmapTransformRotate90,
                                                        WICBitmapTransformRotate180, WICBitmapTransformRotate270};

}  // namespace

// Works on the wrapper's bitmap rather than on the source, so the destination is created in that
// bitmap's format. The parameters arrive by value, and the adjustment of the size below stays
// invisible to the caller.
HRESULT Rotate_Internal(IWICBitmapSource* source, IWICBitmap** result, RotateParams params) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_ROTATE::Rotate_Internal", 3);
    if (source == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    // One side below 1 resets both: 0 x 50 becomes 1 x 1, not 1 x 50.
    if (params.dstWidth < 1 || params.dstHeight < 1) {
        params.dstWidth = 1;
        params.dstHeight = 1;
    }
    OpenCVImageWrapper wrapper;
    KV_RETURN_IF_FAILED(wrapper.Initialize(source));
    KvComPtr<IWICBitmap> working;
    if (FAILED(wrapper.GetBitmap(working.put())) || !working) {
        KV_RETURN_HR(WINCODEC_ERR_NOTINITIALIZED);
    }
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(working, &info));
    KviPaletteInfo palette;
    // Formats of up to 8 bits per pixel may be indexed, so their palette travels to the new
    // bitmap; for deeper ones the palette record stays as constructed.
    if (info.bitsPerPixel <= 8) {
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(working, &palette));
    }
    // Only the size is replaced; every other field of the working bitmap's description carries
    // over to the destination.
    info.width = static_cast<UINT>(params.dstWidth);
    info.height = static_cast<UINT>(params.dstHeight);
    KvComPtr<IWICBitmap> destination;
    KV_RETURN_IF_FAILED(IMAGE_CREATE::CreateImage(&info, &palette, destination.put()));
    // The destination is filled before result is touched, so a failure here releases it and leaves
    // the caller's pointer as it was.
    KV_RETURN_IF_FAILED(wrapper.Rotate(destination, &params));
    *result = destination.Detach();
    return S_OK;
}

HRESULT Rotate(IWICBitmapSource* source, double angle, const KviRotateOption* option, IWICBitmap** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_ROTATE::Rotate", 2);
    if (source == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    // Checked before the conversion to float, whose result would be undefined, and
    // after it, since the engine works on the float.
    if (!std::isfinite(angle) || std::fabs(angle) > FLT_MAX) {
        return E_INVALIDARG;
    }
    const float turn = static_cast<float>(angle);
    if (!std::isfinite(turn)) {
        return E_INVALIDARG;
    }
    UINT width = 0;
    UINT height = 0;
    KV_RETURN_IF_FAILED(source->GetSize(&width, &height));
    // RotateParams stores sizes as INT; a larger value would turn negative in the casts below.
    KV_RETURN_HR_IF(E_INVALIDARG, width > INT_MAX || height > INT_MAX);

    const KviRotateOption none{};
    const KviRotateOption& opt = option != nullptr ? *option : none;
    RotateParams params;
    params.srcWidth = static_cast<INT>(width);
    params.srcHeight = static_cast<INT>(height);
    // The first two flags mark work still due and are cleared by the helper that does it.
    // FlagScaleGiven is left out, so the normalisation sets the scale to 1.
    params.flags = RotateParams::FlagComputeSize | RotateParams::FlagComputeCenters |
                   RotateParams::FlagDetectRightAngle;
    params.angle = turn;
    params.interpolation = opt.allowInterpolation ? 1 : 0;  // INTER_LINEAR : INTER_NEAREST
    params.borderMode = 0;                                  // BORDER_CONSTANT
    // Low byte first: blue, green, red of 0x00RRGGBB.
    for (int i = 0; i < 4; ++i) {
        // A fillColor of 0x00FF8000 gives the bytes 00, 80, FF, 00.
        params.fill[i] = static_cast<BYTE>(opt.fillColor >> (8 * i));
    }

    // The order matters: normalising may set FlagRightAngle, which the size computation reads, and
    // the output centre depends on the final output size.
    KVWICOPENCV_UTILITY::NormalizeRotateAngle(&params);
    KV_RETURN_IF_FAILED(KVWICOPENCV_UTILITY::ComputeRotatedSize(&params));
    const bool rightAngle = (params.flags & RotateParams::FlagRightAngle) != 0;
    const int quarter = KVWICOPENCV_UTILITY::RightAngleIndex(params.angle);
    // Replaces the bounding box with the source size, swapped for odd quarters: 400 x 300 stays so
    // at 30 degrees but becomes 300 x 400 at 90. FlagComputeSize is already cleared here, so
    // GetRotateCenters keeps these values.
    if (!opt.allowResize) {
        params.dstWidth = static_cast<INT>(width);
        params.dstHeight = static_cast<INT>(height);
        if (rightAngle && (quarter == 1 || quarter == 3)) {
            params.dstWidth = static_cast<INT>(height);
            params.dstHeight = static_cast<INT>(width);
        }
    }
    KV_RETURN_IF_FAILED(KVWICOPENCV_UTILITY::GetRotateCenters(&params));
    // A quarter turn starts from the source itself, not from the converted working bitmap, and
    // needs only the quarter index.
    if (rightAngle) {
        KV_RETURN_IF_FAILED(FlipRotate(source, kQuarterTurns[quarter], result));
        return S_OK;
    }
    KV_RETURN_IF_FAILED(Rotate_Internal(source, result, params));
    return S_OK;
}

}  // namespace IMAGE_ROTATE
}  // namespace KVWICIMAGE_UTILITY
