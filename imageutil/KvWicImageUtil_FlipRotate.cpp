// Quarter turns and mirrorings through the imaging factory's flip-rotator.
#include "bitmap/KestravaImagingFactory.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_Rotate.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_ROTATE {

// The rotator computes pixels when it is read, so CopyImage is what runs the transform, and the
// returned bitmap no longer depends on source.
HRESULT FlipRotate(IWICBitmapSource* source, WICBitmapTransformOptions options, IWICBitmap** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_ROTATE::FlipRotate", 2);
    if (source == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICBitmapFlipRotator> rotator;
    KV_RETURN_IF_FAILED(factory->CreateBitmapFlipRotator(rotator.put()));
    // options are not checked here; a value the rotator refuses comes back as its error.
    KV_RETURN_IF_FAILED(rotator->Initialize(source, options));
    // CopyImage writes result on success alone, so it can be handed over directly.
    KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage(rotator, result));
    return S_OK;
}

}  // namespace IMAGE_ROTATE
}  // namespace KVWICIMAGE_UTILITY
