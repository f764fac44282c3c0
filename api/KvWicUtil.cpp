// The engine's flat C interface: each function forwards its arguments to one engine
// operation, or opens a file, stream or memory block through the load, save and
// convert driver and calls the opened image. Exceptions never leave: the guard of
// every function turns them into HRESULTs and logs them with the function's own
// line number. Those numbers are fixed (they are what the log has always shown),
// so they are literals, not __LINE__.
//
// Outs: a bitmap or factory out is set to NULL first and is NULL again after any
// failure, releasing whatever the operation left there, so a caller that attaches
// only on success never leaks.
#include "api/kvi.h"

#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "bitmap/KvWicKernelUtil_CopyRect.h"
#include "bitmap/KvWicKernelUtil_FillRect.h"
#include "image/driver/KVWicImageTemplate.h"
#include "imageutil/KvWicImageUtil_AlphaBlend.h"
#include "imageutil/KvWicImageUtil_ChangeColor.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "imageutil/KvWicImageUtil_CropRect.h"
#include "imageutil/KvWicImageUtil_Highlight.h"
#include "imageutil/KvWicImageUtil_InvertPixelValue.h"
#include "imageutil/KvWicImageUtil_Operation.h"
#include "imageutil/KvWicImageUtil_Resize.h"
#include "imageutil/KvWicImageUtil_Rotate.h"
#include "kernel/Result.h"

namespace {

using KVWICIMAGE::KVWicImageTemplate;
using KVWICKERNEL_TRACE::HResultFromCaughtException;

// A null out is let through, so the operation itself still sees it and decides the result.
// Clearing first matters to ClearOutOnFailure: afterwards a non-null value can only have come from
// the operation, never from a caller's uninitialised variable.
template <class T>
void ClearOut(T** out) {
    if (out != nullptr) {
        *out = nullptr;
    }
}

// Runs after ClearOut and the operation. It releases the single reference that the operation
// stored, then passes hr on unchanged, so it can wrap a return value. For example, an operation
// that stores a bitmap and then returns E_FAIL ends with that bitmap released, *out NULL and
// E_FAIL returned.
template <class T>
HRESULT ClearOutOnFailure(HRESULT hr, T** out) {
    // FAILED looks at the sign only, so a success code other than S_OK, such as S_FALSE (1), keeps
    // the out. The two null tests cover a caller that passed no out and an operation that failed
    // before storing anything.
    if (FAILED(hr) && out != nullptr && *out != nullptr) {
        (*out)->Release();
        *out = nullptr;
    }
    return hr;
}

// Guards an operation with a bitmap out: cleared first, cleared on failure.
template <class T, class Work>
HRESULT GuardOut(const char* function, int line, T** out, Work&& work) noexcept {
    // The old value is overwritten, not released. A caller that reuses a variable must first
    // release the bitmap it holds, or that reference is lost.
    ClearOut(out);
    HRESULT hr;
    try {
        hr = work();
    } catch (...) {
        // No exception object is passed on, so the conversion has to happen inside this handler,
        // where the exception is still the current one.
        hr = HResultFromCaughtException(function, KV_SOURCE_FILE, line);
    }
    return ClearOutOnFailure(hr, out);
}

// For operations that fill a caller's record, change a bitmap in place or write a target. There is
// no out to release, and nothing the work changed before failing is rolled back here.
template <class Work>
HRESULT Guard(const char* function, int line, Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return HResultFromCaughtException(function, KV_SOURCE_FILE, line);
    }
}

// The stop-on-error flag that a load or conversion gives the driver: cleared only by
// a given option that asks to continue.
bool StopOnError(const KviLoadOption* option) { return option == nullptr || option->continueOnError == 0; }

// The driver-based entries: open, log a failed open once with the entry's first line,
// then work on the opened image. The driver releases the image on every path.
template <class Open, class Work>
HRESULT WithDriver(const char* function, int openLine, bool stopOnError, Open&& open, Work&& work) {
    // The driver is a local object, so it exists only until this function returns. The work must
    // therefore finish with the image before returning, and hand out only objects that hold their
    // own reference.
    KVWicImageTemplate driver;
    driver.SetStopOnError(stopOnError);
    const HRESULT opened = open(driver);
    if (FAILED(opened)) {
        // Only a failure code from open is logged here. A failure code from work is returned
        // without an entry from this function, and an exception from either one is left to the
        // guard around the call, which logs it with the guard's line number instead.
        KVWICKERNEL_TRACE::ReportError(opened, function, KV_SOURCE_FILE, openLine);
        return opened;
    }
    return work(driver);
}

// The information entries: the opened image fills the caller's record.
template <class Open, class Read>
HRESULT ReadInformation(const char* function, int openLine, int guardLine, Open&& open, Read&& read) noexcept {
    // Two numbers can reach the log from one entry: openLine for a source that failed to open,
    // guardLine for an exception. Kvi_GetImagePaletteFile, for instance, passes 182 and 186, so
    // the number alone tells which of the two happened.
    return Guard(function, guardLine, [&] {
        // These entries have no load option, so the stop-on-error flag is fixed at true.
        return WithDriver(function, openLine, true, open, [&](KVWicImageTemplate& driver) -> HRESULT {
            IKVWicImage* image = driver.Image();
            if (image == nullptr) {
                return WINCODEC_ERR_NOTINITIALIZED;
            }
            return read(image);
        });
    });
}

// The load core of the three full load forms.
template <class Open>
HRESULT LoadCore(const char* function, int openLine, int guardLine, const KviLoadOption* option,
                 IWICBitmap** bitmap, KviImageInfo* info, Open&& open) noexcept {
    // The guard lies outside the driver, so the driver is gone before the guard looks at the
    // bitmap. Because the guard clears the out first, a source that fails to open also leaves the
    // caller with NULL. Only the bitmap gets this treatment: info is neither cleared nor reset
    // here on failure.
    return GuardOut(function, guardLine, bitmap, [&] {
        return WithDriver(function, openLine, StopOnError(option), open, [&](KVWicImageTemplate& driver) {
            const KviPostLoadOperation none;
            return driver.LoadImageToBitmap(bitmap, info, option, &none);
        });
    });
}

// What the short load forms pass: continue on error, and a record nobody reads.
struct ShortLoadRecords {
    KviLoadOption option;
    KviImageInfo info;
    // With this value StopOnError sees a given option whose flag is not 0 and returns false, so
    // the driver goes on after an error. A null option would give the opposite, which is why the
    // short forms cannot simply pass NULL.
    ShortLoadRecords() { option.continueOnError = 1; }
};

}  // namespace

extern "C" {

HRESULT Kvi_GetWindowsImagingFactory(IWICImagingFactory** factory) noexcept {
    // KV_TRACE_SCOPE also supplies kvFunctionName, which the guard logs, so it has to come before
    // the guard. Functions without a scope pass the name as a literal instead.
    KV_TRACE_SCOPE("Kvi_GetWindowsImagingFactory", 1);
    return GuardOut(kvFunctionName, 65, factory, [&] { return GetImagingFactory(factory); });
}

HRESULT Kvi_SetImageDPI(IWICBitmap* bitmap, double dpiX, double dpiY) noexcept {
    KV_TRACE_SCOPE("Kvi_SetImageDPI", 1);
    return Guard(kvFunctionName, 0, [&]() -> HRESULT {
        if (bitmap == nullptr) {
            return E_INVALIDARG;
        }
        // A NaN is never below zero, so it reaches the bitmap.
        if (dpiX < 0.0 || dpiY < 0.0) {
            // Both values are tested before either is used, so a pair such as (96, -1) leaves the
            // bitmap's resolution as it was. Zero passes the test and goes on to SetResolution.
            return E_INVALIDARG;
        }
        return bitmap->SetResolution(dpiX, dpiY);
    });
}

HRESULT Kvi_GetImagePalette(IWICBitmapSource* source, KviPaletteInfo* palette) noexcept {
    KV_TRACE_SCOPE("Kvi_GetImagePalette", 1);
    return Guard(kvFunctionName, 167, [&] { return KVWICKERNEL_UTILITY::GetImagePalette(source, palette); });
}

HRESULT Kvi_GetImagePaletteFile(const char* path, UINT frame, KviPaletteInfo* palette) noexcept {
    // The four palette readers share one traced name. What separates them in the log is the line:
    // 167 for a bitmap source, 182 or 186 for a path, 201 or 205 for a stream, 222 or 226 for
    // memory.
    KV_TRACE_SCOPE("Kvi_GetImagePalette", 1);
    return ReadInformation(
        kvFunctionName, 182, 186, [&](KVWicImageTemplate& d) { return d.Initialize(path, frame); },
        [&](IKVWicImage* image) { return image->GetImagePalette(palette); });
}

HRESULT Kvi_GetImagePaletteStream(IStream* stream, UINT frame, KviPaletteInfo* palette) noexcept {
    KV_TRACE_SCOPE("Kvi_GetImagePalette", 1);
    return ReadInformation(
        kvFunctionName, 201, 205, [&](KVWicImageTemplate& d) { return d.Initialize(stream, frame); },
        [&](IKVWicImage* image) { return image->GetImagePalette(palette); });
}

HRESULT Kvi_GetImagePaletteMemory(const BYTE* buffer, UINT size, UINT frame, KviPaletteInfo* palette) noexcept {
    KV_TRACE_SCOPE("Kvi_GetImagePalette", 1);
    return ReadInformation(
        kvFunctionName, 222, 226, [&](KVWicImageTemplate& d) { return d.Initialize(buffer, size, frame); },
        [&](IKVWicImage* image) { return image->GetImagePalette(palette); });
}

// The bitmap is an input that is changed, not an out, so this uses plain Guard. GuardOut would be
// the wrong choice, because a failure must not release the caller's reference.
HRESULT Kvi_SetImagePalette(IWICBitmap* bitmap, const KviPaletteInfo* palette) noexcept {
    KV_TRACE_SCOPE("Kvi_SetImagePalette", 1);
    return Guard(kvFunctionName, 242, [&] { return KVWICKERNEL_UTILITY::SetImagePalette(bitmap, palette); });
}

// The file's record always comes with frame 0 opened.
HRESULT Kvi_GetFileInfo(const char* path, KviFileInfo* info) noexcept {
    KV_TRACE_SCOPE("Kvi_GetFileInfo", 1);
    // The literal is unsigned to match the UINT frame number. Initialize also has a form that
    // takes a format code in second place, which the save entries use to open a target.
    return ReadInformation(
        kvFunctionName, 388, 392, [&](KVWicImageTemplate& d) { return d.Initialize(path, 0u); },
        [&](IKVWicImage* image) { return image->GetFileInfo(info); });
}

HRESULT Kvi_GetFileInfoStream(IStream* stream, KviFileInfo* info) noexcept {
    KV_TRACE_SCOPE("Kvi_GetFileInfo", 1);
    return ReadInformation(
        kvFunctionName, 404, 408, [&](KVWicImageTemplate& d) { return d.Initialize(stream, 0u); },
        [&](IKVWicImage* image) { return image->GetFileInfo(info); });
}

HRESULT Kvi_GetFileInfoMemory(const BYTE* buffer, UINT size, KviFileInfo* info) noexcept {
    KV_TRACE_SCOPE("Kvi_GetFileInfo", 1);
    return ReadInformation(
        kvFunctionName, 421, 425, [&](KVWicImageTemplate& d) { return d.Initialize(buffer, size, 0u); },
        [&](IKVWicImage* image) { return image->GetFileInfo(info); });
}

HRESULT Kvi_GetImageInfoFile(const char* path, UINT frame, KviImageInfo* info) noexcept {
    KV_TRACE_SCOPE("Kvi_GetImageInfo", 1);
    return ReadInformation(
        kvFunctionName, 438, 442, [&](KVWicImageTemplate& d) { return d.Initialize(path, frame); },
        [&](IKVWicImage* image) { return image->GetImageInfo(info); });
}

HRESULT Kvi_GetImageInfo(IWICBitmapSource* source, KviImageInfo* info) noexcept {
    KV_TRACE_SCOPE("Kvi_GetImageInfo", 1);
    return Guard(kvFunctionName, 459, [&] { return KVWICKERNEL_UTILITY::GetImageInfo(source, info); });
}

HRESULT Kvi_GetImageInfoStream(IStream* stream, UINT frame, KviImageInfo* info) noexcept {
    KV_TRACE_SCOPE("Kvi_GetImageInfo", 1);
    return ReadInformation(
        kvFunctionName, 472, 476, [&](KVWicImageTemplate& d) { return d.Initialize(stream, frame); },
        [&](IKVWicImage* image) { return image->GetImageInfo(info); });
}

HRESULT Kvi_GetImageInfoMemory(const BYTE* buffer, UINT size, UINT frame, KviImageInfo* info) noexcept {
    KV_TRACE_SCOPE("Kvi_GetImageInfo", 1);
    return ReadInformation(
        kvFunctionName, 490, 494, [&](KVWicImageTemplate& d) { return d.Initialize(buffer, size, frame); },
        [&](IKVWicImage* image) { return image->GetImageInfo(info); });
}

HRESULT Kvi_LoadImageStreamEx(IStream* stream, UINT frame, const KviLoadOption* option, IWICBitmap** bitmap,
                              KviImageInfo* info) noexcept {
    KV_TRACE_SCOPE("Kvi_LoadImage", 1);
    return LoadCore(kvFunctionName, 517, 522, option, bitmap, info,
                    [&](KVWicImageTemplate& d) { return d.Initialize(stream, frame); });
}

// The short forms have no trace scope of their own; the full form they call has one.
HRESULT Kvi_LoadImageStream(IStream* stream, UINT frame, IWICBitmap** bitmap) noexcept {
    // Two guards nest here. The full form clears the out and, on failure, releases what was stored
    // and sets NULL again; this outer guard then finds NULL, so nothing is released twice. The
    // full form is noexcept, so an exception in the load is turned into a code and logged there,
    // not with the 0 given here.
    return GuardOut("Kvi_LoadImage", 0, bitmap, [&] {
        ShortLoadRecords records;
        return Kvi_LoadImageStreamEx(stream, frame, &records.option, bitmap, &records.info);
    });
}

HRESULT Kvi_LoadImageMemory(const BYTE* buffer, UINT size, UINT frame, IWICBitmap** bitmap) noexcept {
    return GuardOut("Kvi_LoadImage", 0, bitmap, [&] {
        ShortLoadRecords records;
        return Kvi_LoadImageMemoryEx(buffer, size, frame, &records.option, bitmap, &records.info);
    });
}

HRESULT Kvi_LoadImageMemoryEx(const BYTE* buffer, UINT size, UINT frame, const KviLoadOption* option,
                              IWICBitmap** bitmap, KviImageInfo* info) noexcept {
    KV_TRACE_SCOPE("Kvi_LoadImage", 1);
    return LoadCore(kvFunctionName, 561, 566, option, bitmap, info,
                    [&](KVWicImageTemplate& d) { return d.Initialize(buffer, size, frame); });
}

HRESULT Kvi_LoadImage(const char* path, UINT frame, IWICBitmap** bitmap) noexcept {
    return GuardOut("Kvi_LoadImage", 0, bitmap, [&] {
        ShortLoadRecords records;
        return Kvi_LoadImageEx(path, frame, &records.option, bitmap, &records.info);
    });
}

HRESULT Kvi_LoadImageEx(const char* path, UINT frame, const KviLoadOption* option, IWICBitmap** bitmap,
                        KviImageInfo* info) noexcept {
    KV_TRACE_SCOPE("Kvi_LoadImage", 1);
    return LoadCore(kvFunctionName, 605, 610, option, bitmap, info,
                    [&](KVWicImageTemplate& d) { return d.Initialize(path, frame); });
}

// Opening with a format code instead of a frame number selects the driver's form for a target. If
// that open fails, the source bitmap is never used, since SaveImage runs only on an opened driver.
HRESULT Kvi_SaveImage(IWICBitmapSource* source, const char* path, KvWicFileFormat format,
                      const KviSaveOption* option) noexcept {
    KV_TRACE_SCOPE("Kvi_SaveImage", 1);
    return Guard(kvFunctionName, 654, [&] {
        return WithDriver(
            kvFunctionName, 650, true, [&](KVWicImageTemplate& d) { return d.Initialize(path, format); },
            [&](KVWicImageTemplate& d) { return d.SaveImage(source, option); });
    });
}

HRESULT Kvi_SaveImageStream(IWICBitmapSource* source, IStream* stream, KvWicFileFormat format,
                            const KviSaveOption* option) noexcept {
    KV_TRACE_SCOPE("Kvi_SaveImage", 1);
    return Guard(kvFunctionName, 728, [&] {
        return WithDriver(
            kvFunctionName, 724, true, [&](KVWicImageTemplate& d) { return d.Initialize(stream, format); },
            [&](KVWicImageTemplate& d) { return d.SaveImage(source, option); });
    });
}

HRESULT Kvi_CopyImage(IWICBitmapSource* source, IWICBitmap** copy) noexcept {
    KV_TRACE_SCOPE("Kvi_CopyImage", 1);
    return GuardOut(kvFunctionName, 900, copy,
                    [&] { return KVWICIMAGE_UTILITY::IMAGE_COPY::CopyImage(source, copy); });
}

HRESULT Kvi_CreateImage(const KviImageInfo* info, IWICBitmap** bitmap) noexcept {
    KV_TRACE_SCOPE("Kvi_CreateImage", 1);
    return GuardOut(kvFunctionName, 992, bitmap,
                    [&] { return KVWICIMAGE_UTILITY::IMAGE_CREATE::CreateImage(info, bitmap); });
}

HRESULT Kvi_CreateImageWithPalette(const KviImageInfo* info, const KviPaletteInfo* palette,
                                   IWICBitmap** bitmap) noexcept {
    KV_TRACE_SCOPE("Kvi_CreateImage", 1);
    return GuardOut(kvFunctionName, 1005, bitmap,
                    [&] { return KVWICIMAGE_UTILITY::IMAGE_CREATE::CreateImage(info, palette, bitmap); });
}

HRESULT Kvi_FlipRotate(IWICBitmapSource* source, WICBitmapTransformOptions options, IWICBitmap** result) noexcept {
    KV_TRACE_SCOPE("Kvi_FlipRotate", 1);
    return GuardOut(kvFunctionName, 1020, result,
                    [&] { return KVWICIMAGE_UTILITY::IMAGE_ROTATE::FlipRotate(source, options, result); });
}

HRESULT Kvi_Rotate(IWICBitmapSource* source, double angle, const KviRotateOption* option,
                   IWICBitmap** result) noexcept {
    KV_TRACE_SCOPE("Kvi_Rotate", 1);
    return GuardOut(kvFunctionName, 1049, result,
                    [&] { return KVWICIMAGE_UTILITY::IMAGE_ROTATE::Rotate(source, angle, option, result); });
}

HRESULT Kvi_Resize(IWICBitmapSource* source, UINT width, UINT height, const KviResizeOption* option,
                   IWICBitmap** result) noexcept {
    KV_TRACE_SCOPE("Kvi_Resize", 1);
    return GuardOut(kvFunctionName, 1109, result, [&] {
        return KVWICIMAGE_UTILITY::IMAGE_RESIZE::Resize(source, width, height, option, result);
    });
}

HRESULT Kvi_InvertPixelValues(IWICBitmapSource* source, IWICBitmap** result) noexcept {
    KV_TRACE_SCOPE("Kvi_InvertPixelValues", 1);
    return GuardOut(kvFunctionName, 1143, result,
                    [&] { return KVWICIMAGE_UTILITY::IMAGE_MISC::InvertPixelValues(source, result); });
}

HRESULT Kvi_ChangeToGray(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result) noexcept {
    KV_TRACE_SCOPE("Kvi_ChangeToGray", 1);
    return GuardOut(kvFunctionName, 1198, result,
                    [&] { return KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToGray(source, bitsPerPixel, result); });
}

// Two separate limits are passed: the depth and the number of colours. A depth of 4 bits can index
// at most 16 entries, so the two have to be chosen together.
HRESULT Kvi_ChangeToOptimizedPalette(IWICBitmapSource* source, UINT bitsPerPixel, UINT colourCount,
                                     IWICBitmap** result) noexcept {
    KV_TRACE_SCOPE("Kvi_ChangeToOptimizedPalette", 1);
    return GuardOut(kvFunctionName, 1212, result, [&] {
        return KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToOptimizedPalette(source, bitsPerPixel, colourCount, result);
    });
}

HRESULT Kvi_AdjustBrightnessContrast(IWICBitmapSource* source, double brightness, double contrast,
                                     IWICBitmap** result) noexcept {
    KV_TRACE_SCOPE("Kvi_AdjustBrightnessContrast", 1);
    return GuardOut(kvFunctionName, 1226, result, [&] {
        return KVWICIMAGE_UTILITY::IMAGE_MISC::AdjustBrightnessContrast(source, brightness, contrast, result);
    });
}

HRESULT Kvi_ChangeToColor(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result) noexcept {
    KV_TRACE_SCOPE("Kvi_ChangeToColor", 1);
    return GuardOut(kvFunctionName, 1249, result,
                    [&] { return KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToColor(source, bitsPerPixel, result); });
}

HRESULT Kvi_ChangeToBlackWhite(IWICBitmapSource* source, UINT bitsPerPixel, IWICBitmap** result) noexcept {
    KV_TRACE_SCOPE("Kvi_ChangeToBlackWhite", 1);
    return GuardOut(kvFunctionName, 1262, result, [&] {
        return KVWICIMAGE_UTILITY::COLOR_CHANGE::ChangeToBlackWhite(source, bitsPerPixel, result);
    });
}

HRESULT Kvi_Threshold(IWICBitmapSource* source, int threshold, IWICBitmap** result) noexcept {
    KV_TRACE_SCOPE("Kvi_Threshold", 1);
    return GuardOut(kvFunctionName, 1275, result,
                    [&] { return KVWICIMAGE_UTILITY::IMAGE_MISC::Threshold(source, threshold, result); });
}

// Changes the bitmap in place, hence Guard. The rectangle is a RECT, given by its edges, while the
// Kvi_Highlight functions take a WICRect, given by corner and size, so a rectangle cannot be
// carried over from one to the other unchanged.
HRESULT Kvi_FillRect(IWICBitmap* bitmap, const RECT* rectangle, ULONG colour) noexcept {
    KV_TRACE_SCOPE("Kvi_FillRect", 1);
    return Guard(kvFunctionName, 1301, [&] { return KVWICKERNEL_UTILITY::FillRect(bitmap, rectangle, colour); });
}

HRESULT Kvi_Highlight(IWICBitmap* bitmap, const WICRect* rectangle, BYTE red, BYTE green, BYTE blue) noexcept {
    KV_TRACE_SCOPE("Kvi_Highlight", 1);
    return Guard(kvFunctionName, 1316, [&] {
        return KVWICIMAGE_UTILITY::HIGHLIGHT::Highlight(bitmap, rectangle, red, green, blue);
    });
}

HRESULT Kvi_HighlightRects(IWICBitmap* bitmap, UINT count, const WICRect* rectangles, const BYTE* reds,
                           const BYTE* greens, const BYTE* blues) noexcept {
    KV_TRACE_SCOPE("Kvi_Highlight", 1);
    return Guard(kvFunctionName, 1332, [&] {
        return KVWICIMAGE_UTILITY::HIGHLIGHT::Highlight(bitmap, count, rectangles, reds, greens, blues);
    });
}

HRESULT Kvi_CropRect(IWICBitmapSource* source, const RECT* rectangle, IWICBitmap** result) noexcept {
    KV_TRACE_SCOPE("Kvi_CropRect", 1);
    return GuardOut(kvFunctionName, 1345, result,
                    [&] { return KVWICIMAGE_UTILITY::IMAGE_CROP::CropRect(source, rectangle, result); });
}

// The target stands among the inputs: it must exist already and is written in place, so it is
// neither cleared nor released on failure. One width and height serve both sides; x and y place
// the area in the source, targetX and targetY in the target.
HRESULT Kvi_CopyRect(IWICBitmapSource* source, UINT x, UINT y, UINT width, UINT height, IWICBitmap* target,
                     UINT targetX, UINT targetY, KviPaletteCopyMode mode) noexcept {
    KV_TRACE_SCOPE("Kvi_CopyRect", 1);
    return Guard(kvFunctionName, 1400, [&] {
        return KVWICKERNEL_UTILITY::CopyRect(source, x, y, width, height, target, targetX, targetY, mode);
    });
}

HRESULT Kvi_ImageBorder(IWICBitmapSource* source, int left, int top, int right, int bottom, UINT colour,
                        IWICBitmap** result) noexcept {
    KV_TRACE_SCOPE("Kvi_ImageBorder", 1);
    return GuardOut(kvFunctionName, 1420, result, [&] {
        return KVWICIMAGE_UTILITY::IMAGE_MISC::ImageBorder(source, left, top, right, bottom, colour, result);
    });
}

// Here mask is the out, and it stands before the option. In Kvi_CreateAlphaImage a parameter of
// the same name is an input and result is the out, so take care which of them goes to GuardOut.
HRESULT Kvi_CreateAlphaMask(IWICBitmapSource* source, IWICBitmap** mask, const KviAlphaMaskOption* option) noexcept {
    KV_TRACE_SCOPE("Kvi_CreateAlphaMask", 1);
    return GuardOut(kvFunctionName, 1436, mask,
                    [&] { return KVWICIMAGE_UTILITY::ALPHA_BLENDING::CreateAlphaMask(source, mask, option); });
}

HRESULT Kvi_CreateAlphaImage(IWICBitmapSource* image, IWICBitmapSource* mask, IWICBitmap** result,
                             const KviAlphaMaskOption* option) noexcept {
    KV_TRACE_SCOPE("Kvi_CreateAlphaImage", 1);
    return GuardOut(kvFunctionName, 1454, result, [&] {
        return KVWICIMAGE_UTILITY::ALPHA_BLENDING::CreateAlphaImage(image, mask, result, option);
    });
}

// One width and height apply to three places at once: x and y in the target, sourceX and sourceY
// in the source, maskX and maskY in the mask. The target is changed in place, so the guard is the
// plain one.
HRESULT Kvi_AlphaBlendRect(IWICBitmap* target, int x, int y, UINT width, UINT height, IWICBitmapSource* source,
                           int sourceX, int sourceY, IWICBitmapSource* mask, int maskX, int maskY,
                           const KviBlendOption* option) noexcept {
    KV_TRACE_SCOPE("Kvi_AlphaBlendRect", 1);
    return Guard(kvFunctionName, 1497, [&] {
        return KVWICIMAGE_UTILITY::ALPHA_BLENDING::AlphaBlendRect(target, x, y, width, height, source, sourceX,
                                                                  sourceY, mask, maskX, maskY, option);
    });
}

HRESULT Kvi_CreateImageFromDIB(const BYTE* dib, UINT size, IWICBitmap** bitmap) noexcept {
    KV_TRACE_SCOPE("Kvi_CreateImageFromDIB", 1);
    // Goes through the short memory form, so frame 0 is loaded with continue-on-error. That
    // function is noexcept, so the handler behind the 0 here does not run; on failure the out is
    // already NULL when this guard tests it.
    return GuardOut(kvFunctionName, 0, bitmap, [&] { return Kvi_LoadImageMemory(dib, size, 0, bitmap); });
}

// The driver is opened on the source alone; the target path is first used in ConvertFile. A source
// that fails to open therefore returns before the target is touched.
HRESULT Kvi_ConvertFile(const char* sourcePath, UINT frame, const KviLoadOption* option, const char* targetPath,
                        KvWicFileFormat format, const KviSaveOption* saveOption) noexcept {
    KV_TRACE_SCOPE("Kvi_ConvertFile", 1);
    return Guard(kvFunctionName, 1933, [&] {
        return WithDriver(
            kvFunctionName, 1928, StopOnError(option),
            [&](KVWicImageTemplate& d) { return d.Initialize(sourcePath, frame); },
            [&](KVWicImageTemplate& d) {
                const KviPostLoadOperation none;
                return d.ConvertFile(option, &none, targetPath, format, saveOption);
            });
    });
}

// Source and target are both streams, so argument order is the one thing that keeps them apart:
// the first is opened by the driver, the fourth receives the converted frame.
HRESULT Kvi_ConvertFileStream(IStream* source, UINT frame, const KviLoadOption* option, IStream* target,
                              KvWicFileFormat format, const KviSaveOption* saveOption) noexcept {
    KV_TRACE_SCOPE("Kvi_ConvertFile", 1);
    return Guard(kvFunctionName, 1958, [&] {
        return WithDriver(
            kvFunctionName, 1953, StopOnError(option), [&](KVWicImageTemplate& d) { return d.Initialize(source, frame); },
            [&](KVWicImageTemplate& d) {
                const KviPostLoadOperation none;
                return d.ConvertFile(option, &none, target, format, saveOption);
            });
    });
}

}  // extern "C"
