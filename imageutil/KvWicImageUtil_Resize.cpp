// The resize dispatcher and its three engines.
#include "imageutil/KvWicImageUtil_Resize.h"

#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "imageutil/IntegerScaleDown.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "imageutil/OpenCVImageWrapper.h"
#include "imageutil/ResizeKernel/NewResize84.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_RESIZE {

namespace {

// Written only by Resize, and per thread, so a caller reads back the choice of its own last call.
// It is set before the engine runs and so names the engine tried, even when that engine fails;
// calling an engine directly leaves it alone.
thread_local KviResizeEngine t_lastEngine = KviResizeEngine::None;

// Null options count as interpolation not allowed.
bool Interpolates(const KviResizeOption* options) { return options != nullptr && options->allowInterpolation != 0; }

// The source's record, its palette record when indexed, and the nearest
// byte-channel format.
struct ByteChannelPlan {
    KviImageInfo info;
    // Filled only when indexed is true; otherwise it stays as constructed.
    KviPaletteInfo palette;
    bool indexed = false;
    // The fields from here to kind are filled by GetNearestByteChannelFormat and mean nothing
    // until PlanByteChannels has succeeded.
    bool convert = false;
    UINT channels = 0;
    GUID format = GUID_NULL;
    UINT kind = 0;
};

// Quiet: the callers log a failure under their own names.
HRESULT PlanByteChannels(IWICBitmapSource* source, ByteChannelPlan* plan) {
    KV_RETURN_IF_FAILED_EXPECTED(KVWICKERNEL_UTILITY::GetImageInfo(source, &plan->info));
    plan->indexed = KVWICKERNEL_UTILITY::IsIndexedFormat(plan->info.pixelFormat);
    if (plan->indexed) {
        KV_RETURN_IF_FAILED_EXPECTED(KVWICKERNEL_UTILITY::GetImagePalette(source, &plan->palette));
    }
    // The palette record goes in only for an indexed source, since for other formats it was never
    // read.
    return KVWICKERNEL_UTILITY::GetNearestByteChannelFormat(&plan->info, plan->indexed ? &plan->palette : nullptr,
                                                            &plan->convert, &plan->channels, &plan->format,
                                                            &plan->kind);
}

// A converter from the factory (the engine's resolver) on source; quiet, as above.
HRESULT MakeConverter(IWICBitmapSource* source, const GUID& format, WICBitmapDitherType dither, IWICPalette* palette,
                      WICBitmapPaletteType translate, IWICBitmapSource** out) {
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED_EXPECTED(GetImagingFactory(factory.put()));
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED_EXPECTED(factory->CreateFormatConverter(converter.put()));
    // The out pointer is written only after this succeeds, so callers never receive a converter
    // that has no source.
    KV_RETURN_IF_FAILED_EXPECTED(converter->Initialize(source, format, dither, palette, 0.0, translate));
    *out = converter.Detach();
    return S_OK;
}

}  // namespace

KviResizeEngine KvTestHook_GetLastResizeEngine() { return t_lastEngine; }

// Gives the common whole factor of a pure reduction, or 0 when there is none. 1200x800 to 300x200
// gives 4; to 300x400 the sides give 4 and 2, so 0; 1000 to 300 leaves a remainder, so 0. A
// non-zero answer is at least 2, as both sides must shrink.
UINT GetIntegerReduceFactor(UINT sourceWidth, UINT sourceHeight, UINT newWidth, UINT newHeight) {
    // Must come before the remainders below: refusing new sides under 2 also keeps them from
    // dividing by zero.
    if (newWidth >= sourceWidth || newHeight >= sourceHeight || newWidth < 2 || newHeight < 2) {
        return 0;
    }
    if (sourceWidth % newWidth != 0 || sourceHeight % newHeight != 0) {
        return 0;
    }
    const UINT factor = sourceWidth / newWidth;
    return sourceHeight / newHeight == factor ? factor : 0;
}

// Logs nothing itself, so Resize can use it as a plain test when choosing an engine, while
// StreamingResize reports its failure as an error.
HRESULT CheckStreamingLimits(UINT sourceWidth, UINT sourceHeight, UINT newWidth, UINT newHeight) {
    constexpr UINT kMaxSide = 65000;
    constexpr UINT64 kMaxRatio = 240;
    if (sourceWidth >= kMaxSide || sourceHeight >= kMaxSide || newWidth >= kMaxSide || newHeight >= kMaxSide) {
        return E_INVALIDARG;
    }
    // The ratio limit holds for enlarging and reducing, each side on its own, and 240 itself
    // passes: 2400 to 10 is accepted, 2401 to 10 is not. A new side of 0 fails here for any
    // non-empty source, because the product is 0.
    if (sourceWidth > kMaxRatio * newWidth || newWidth > kMaxRatio * sourceWidth ||
        sourceHeight > kMaxRatio * newHeight || newHeight > kMaxRatio * sourceHeight) {
        return E_INVALIDARG;
    }
    return S_OK;
}

// Builds a chain of CIntegerScaleDown stages, each reading from the one before, over a
// byte-channel form of the source. As factor is at least 2, the loop runs at least once and the
// result is never the source itself.
HRESULT IntegerReduceAsBitmapSource(IWICBitmapSource* source, UINT factor, IWICBitmapSource** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_RESIZE::IntegerReduceAsBitmapSource", 2);
    if (source == nullptr || result == nullptr || factor < 2) {
        return E_INVALIDARG;
    }
    ByteChannelPlan plan;
    KV_RETURN_IF_FAILED(PlanByteChannels(source, &plan));
    KvComPtr<IWICBitmapSource> current(source, true);
    KviImageInfo info = plan.info;
    // A non-zero kind forces a conversion even when convert is false; StreamingResize decides
    // differently, by comparing the formats.
    if (plan.convert || plan.kind != 0) {
        KvComPtr<IWICBitmapSource> converted;
        KV_RETURN_IF_FAILED(MakeConverter(source, plan.format, WICBitmapDitherTypeNone, nullptr,
                                          WICBitmapPaletteTypeCustom, converted.put()));
        current = converted;
        // Read again so that the checks and stage sizes below describe the image the first stage
        // really reads.
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(current, &info));
    }
    // A factor above either side would leave an image of no pixels.
    if (factor > info.width || factor > info.height) {
        return E_INVALIDARG;
    }
    UINT remaining = factor;
    while (remaining >= 2) {
        // Factors of two are taken off first and the odd rest goes in one stage: 12 runs as 2, 2,
        // 3, and 15 as a single 15. Rounding down at each stage ends at the same size as one
        // division: a width of 1001 by 12 goes 500, 250, 83.
        const UINT stage = remaining % 2 == 0 ? 2 : remaining;
        KvComPtr<IWICBitmapSource> next;
        KV_RETURN_IF_FAILED(
            CIntegerScaleDown::Create(current, stage, info.width / stage, info.height / stage, next.put()));
        current = next;
        remaining /= stage;
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(current, &info));
    }
    *result = current.Detach();
    return S_OK;
}

// Copies the end of the stage chain into a bitmap. A factor below 2 is refused by the call that
// builds the chain.
HRESULT IntegerReduceAsBitmap(IWICBitmapSource* source, UINT factor, IWICBitmap** result) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_RESIZE::IntegerReduceAsBitmap");
    if (source == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICBitmapSource> reduced;
    KV_RETURN_IF_FAILED(IntegerReduceAsBitmapSource(source, factor, reduced.put()));
    KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage(reduced, result));
    return S_OK;
}

// Resizes in the nearest byte-channel format and does not convert back, so the result may differ
// in format from the source.
HRESULT StreamingResize(IWICBitmapSource* source, UINT newWidth, UINT newHeight, const KviResizeOption* options,
                        IWICBitmap** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_RESIZE::StreamingResize", 2);
    if (source == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    ByteChannelPlan plan;
    KV_RETURN_IF_FAILED(PlanByteChannels(source, &plan));
    KV_RETURN_IF_FAILED(CheckStreamingLimits(plan.info.width, plan.info.height, newWidth, newHeight));

    KvComPtr<IWICBitmapSource> working(source, true);
    KviImageInfo record = plan.info;
    if (plan.format != plan.info.pixelFormat) {
        // A source that needs conversion is refused when interpolation is off, since the result
        // could not keep its format.
        if (!Interpolates(options)) {
            return E_INVALIDARG;
        }
        KvComPtr<IWICBitmapSource> converted;
        KV_RETURN_IF_FAILED(MakeConverter(source, plan.format, WICBitmapDitherTypeNone, nullptr,
                                          WICBitmapPaletteTypeCustom, converted.put()));
        working = converted;
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(working, &record));
    }
    // Only the size changes; the rest of the record comes from the image actually read, so both
    // ends of the resize agree on format.
    record.width = newWidth;
    record.height = newHeight;
    KvComPtr<IWICBitmap> destination;
    // Every row is written by the resize.
    KV_RETURN_IF_FAILED(
        IMAGE_CREATE::CreateImage(&record, &plan.palette, destination.put(), IMAGE_CREATE::Contents::Overwritten));

    {
        // The inner scope destroys the resizer before the destination is handed to the caller.
        ResizeKernel::NewResize84 resize;
        KV_RETURN_IF_FAILED(resize.Initialize(working, destination));
        KV_RETURN_IF_FAILED(resize.Run());
    }
    *result = destination.Detach();
    return S_OK;
}

// Resizes in the wrapper's working format. With interpolation off the result is brought back to
// the source format; with it on, that happens only for kind 3. New sides must lie in 1 to
// 0x7FFFFFFF, the positive range of a signed 32-bit integer.
HRESULT OpenCVResize(IWICBitmapSource* source, UINT newWidth, UINT newHeight, const KviResizeOption* options,
                     IWICBitmap** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_RESIZE::OpenCVResize", 2);
    if (source == nullptr || result == nullptr || newWidth == 0 || newHeight == 0 || newWidth >= 0x80000000u ||
        newHeight >= 0x80000000u) {
        return E_INVALIDARG;
    }
    const bool interpolate = Interpolates(options);

    OpenCVImageWrapper wrapper;
    KV_RETURN_IF_FAILED(wrapper.Initialize(source));
    KvComPtr<IWICBitmap> working;
    // Any failure here, or a null bitmap, is reported as the one code below; the wrapper's own
    // code is dropped.
    if (FAILED(wrapper.GetBitmap(working.put())) || working == nullptr) {
        KV_RETURN_HR(WINCODEC_ERR_NOTINITIALIZED);
    }
    KviImageInfo workingInfo;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(working, &workingInfo));
    KviImageInfo record = workingInfo;
    record.width = newWidth;
    record.height = newHeight;
    KvComPtr<IWICBitmap> destination;
    KV_RETURN_IF_FAILED(IMAGE_CREATE::CreateImage(&record, destination.put()));
    KV_RETURN_IF_FAILED(wrapper.Resize(destination, interpolate));

    GUID sourceFormat = GUID_NULL;
    KV_RETURN_IF_FAILED(source->GetPixelFormat(&sourceFormat));
    KvComPtr<IWICBitmapSource> back;
    if (!interpolate) {
        if (sourceFormat == workingInfo.pixelFormat) {
            *result = destination.Detach();
            return S_OK;
        }
        KvComPtr<IWICImagingFactory> factory;
        KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
        if (KVWICKERNEL_UTILITY::IsIndexedFormat(sourceFormat)) {
            KvComPtr<IWICPalette> palette;
            KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
            // The source's own palette is used, so the result can hold only colours the source
            // could, and error diffusion spreads what the match loses.
            KV_RETURN_IF_FAILED(source->CopyPalette(palette));
            WICBitmapPaletteType type = WICBitmapPaletteTypeCustom;
            KV_RETURN_IF_FAILED(palette->GetType(&type));
            KV_RETURN_IF_FAILED(MakeConverter(destination, sourceFormat, WICBitmapDitherTypeErrorDiffusion, palette,
                                              type, back.put()));
        } else {
            // Dithering is kept for the target formats that NeedDitherToDestFormat names; others
            // are converted plainly.
            const WICBitmapDitherType dither = KVWICKERNEL_UTILITY::NeedDitherToDestFormat(sourceFormat)
                                                   ? WICBitmapDitherTypeErrorDiffusion
                                                   : WICBitmapDitherTypeNone;
            KV_RETURN_IF_FAILED(
                MakeConverter(destination, sourceFormat, dither, nullptr, WICBitmapPaletteTypeCustom, back.put()));
        }
    } else {
        if (wrapper.GetKind() != 3) {
            *result = destination.Detach();
            return S_OK;
        }
        KvComPtr<IWICImagingFactory> factory;
        KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
        KV_RETURN_IF_FAILED(MakeConverter(destination, sourceFormat, WICBitmapDitherTypeNone, nullptr,
                                          WICBitmapPaletteTypeCustom, back.put()));
    }
    // Up to here back is only a converter over destination; the copy turns it into a bitmap of its
    // own.
    KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage(back, result));
    return S_OK;
}

// Picks one engine and returns its outcome; a failing engine is not followed by another. With
// interpolation on, 4000x3000 to 1000x750 has factor 4 and goes to the integer reduction, while
// 4000x3000 to 1500x1000 has none and goes to streaming.
HRESULT Resize(IWICBitmapSource* source, UINT newWidth, UINT newHeight, const KviResizeOption* options,
               IWICBitmap** result) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_RESIZE::Resize", 2);
    // Reset before the argument check, so a call refused early reports None and not the engine of
    // an earlier call.
    t_lastEngine = KviResizeEngine::None;
    if (source == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    const bool interpolate = Interpolates(options);
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(source, &info));

    if (newWidth == info.width && newHeight == info.height) {
        KV_LOG_WARNING("Performance warning: calling Resize with output dimensions same as input image dimensions.");
        t_lastEngine = KviResizeEngine::SameSizeCopy;
        return IMAGE_COPY::CopyImage(source, result);
    }
    // Must precede the other engines: only OpenCVResize brings its result back to the source
    // format when interpolation is off.
    if (!interpolate) {
        t_lastEngine = KviResizeEngine::OpenCV;
        return OpenCVResize(source, newWidth, newHeight, options, result);
    }
    const UINT factor = GetIntegerReduceFactor(info.width, info.height, newWidth, newHeight);
    if (factor != 0) {
        t_lastEngine = KviResizeEngine::IntegerReduce;
        KV_RETURN_IF_FAILED(IntegerReduceAsBitmap(source, factor, result));
        return S_OK;
    }
    if (SUCCEEDED(CheckStreamingLimits(info.width, info.height, newWidth, newHeight))) {
        t_lastEngine = KviResizeEngine::Streaming;
        KV_RETURN_IF_FAILED(StreamingResize(source, newWidth, newHeight, options, result));
        return S_OK;
    }
    // Reached with a side of 65000 or more or a ratio above 240. A zero new side of a non-empty
    // source also falls through to here, and OpenCVResize answers it with E_INVALIDARG.
    t_lastEngine = KviResizeEngine::OpenCV;
    return OpenCVResize(source, newWidth, newHeight, options, result);
}

}  // namespace IMAGE_RESIZE
}  // namespace KVWICIMAGE_UTILITY
