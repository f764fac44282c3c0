/*
 * Produces the source in a requested pixel format by one of four routes: sharing the native bitmap
 * when the format already matches, an engine colour change, a converted copy, or a live converter.
 * After the match test the target format alone picks the route. An engine result is then compared
 * with the format asked for and replaced by a converted copy when it differs. The colour-key
 * constructor has a narrower path: it shares, or has the engine build a Pbgra32 image.
 */
#include "managed/Core/KvFormatConvertedBitmap.h"

#include "api/kvi.h"
#include "managed/Core/WICPixelFormats.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging::Core {

using System::Windows::Media::Color;
using System::Windows::Media::PixelFormat;
using System::Windows::Media::PixelFormats;

namespace {

constexpr const char* kChangeFailed = "Changing pixel format failed.";

// A format converter over the source: pixels are converted each time they are read.
HRESULT CreateConverter(IWICBitmapSource* source, const GUID& format, IWICFormatConverter** converter) {
    KvComPtr<IWICImagingFactory> factory;
    HRESULT hr = Kvi_GetWindowsImagingFactory(factory.put());
    if (FAILED(hr)) {
        return hr;
    }
    // The converter stays in this local until Initialize has succeeded, so the caller's pointer is
    // written only together with S_OK and a half-made converter is released on the early returns.
    KvComPtr<IWICFormatConverter> created;
    hr = factory->CreateFormatConverter(created.put());
    if (FAILED(hr)) {
        return hr;
    }
    hr = created->Initialize(source, format, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) {
        return hr;
    }
    *converter = created.Detach();
    return S_OK;
}

// The engine's colour changes answer some targets in another format (32 bits give
// premultiplied BGRA, an RGB source stays RGB at 24 bits) and refuse others (16-bit
// and 2-bit gray, 4-bit gray, BGR555): those are converted from the source and copied,
// so the result is independent and in the format asked for.
HRESULT ConvertAndCopy(IWICBitmapSource* source, const GUID& format, IWICBitmap** result) {
    KvComPtr<IWICFormatConverter> converter;
    const HRESULT hr = CreateConverter(source, format, converter.put());
    if (FAILED(hr)) {
        return hr;
    }
    return Kvi_CopyImage(converter.get(), result);
}

// A failed GetPixelFormat counts as no match, which sends the caller to the converted copy rather
// than to an error.
bool HasFormat(IWICBitmapSource* bitmap, const GUID& format) {
    GUID actual{};
    return SUCCEEDED(bitmap->GetPixelFormat(&actual)) && actual == format;
}

}  // namespace

KvFormatConvertedBitmap::KvFormatConvertedBitmap() = default;

void KvFormatConvertedBitmap::ShareSource(const KvComPtr<IWICBitmapSource>& bitmap) {
    // Attach takes over a reference, and the one in bitmap belongs to the caller. The copy
    // supplies the extra reference to give away.
    KvComPtr<IWICBitmapSource> shared = bitmap;
    Attach(shared.Detach());
    StatImage();
}

KvFormatConvertedBitmap::KvFormatConvertedBitmap(const std::shared_ptr<const KvBitmapSource>& source,
                                                 const PixelFormat& newFormat) {
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source");
    if (newFormat == source->Format()) {
        ShareSource(bitmap);
        return;
    }

    KvComPtr<IWICBitmap> result;
    HRESULT hr = S_OK;
    // Cleared for the four formats that go straight to ConvertAndCopy. For them result is still
    // empty, so the test below must look at this flag before it lets HasFormat call into result.
    bool engineMade = true;
    if (newFormat == PixelFormats::BlackWhite) {
        hr = Kvi_ChangeToBlackWhite(bitmap.get(), 1, result.put());
    } else if (newFormat == PixelFormats::Bgr24) {
        hr = Kvi_ChangeToColor(bitmap.get(), 24, result.put());
    } else if (newFormat == PixelFormats::Bgr32) {
        hr = Kvi_ChangeToColor(bitmap.get(), 32, result.put());
    } else if (newFormat == PixelFormats::Gray8) {
        hr = Kvi_ChangeToGray(bitmap.get(), 8, result.put());
    } else if (newFormat == PixelFormats::Indexed8) {
        hr = Kvi_ChangeToOptimizedPalette(bitmap.get(), 8, 0, result.put());
    } else if (newFormat == PixelFormats::Indexed4) {
        hr = Kvi_ChangeToOptimizedPalette(bitmap.get(), 4, 0, result.put());
    } else if (newFormat == PixelFormats::Indexed1) {
        hr = Kvi_ChangeToOptimizedPalette(bitmap.get(), 1, 0, result.put());
    } else if (newFormat == PixelFormats::Pbgra32) {
        KviAlphaMaskOption option{};
        option.cbSize = sizeof(option);
        hr = Kvi_CreateAlphaImage(bitmap.get(), nullptr, result.put(), &option);
    } else if (newFormat == PixelFormats::Bgr555 || newFormat == PixelFormats::Gray16 ||
               newFormat == PixelFormats::Gray4 || newFormat == PixelFormats::Gray2) {
        engineMade = false;
    } else {
        // Any other of the 25: read through a converter, following the source.
        GUID format{};
        if (!GuidFromPixelFormat(newFormat, &format)) {
            throw System::ArgumentOutOfRangeException("pixelFormat", "Unsupported pixel format.");
        }
        KvComPtr<IWICFormatConverter> converter;
        hr = CreateConverter(bitmap.get(), format, converter.put());
        if (FAILED(hr)) {
            ThrowFailure(kChangeFailed, hr);
        }
        // Attach and StatImage are called directly because AttachResult takes an IWICBitmap, which
        // a converter is not.
        Attach(converter.Detach());
        StatImage();
        return;
    }
    if (FAILED(hr)) {
        ThrowFailure(kChangeFailed, hr);
    }

    GUID format{};
    GuidFromPixelFormat(newFormat, &format);
    if (!engineMade || !HasFormat(result.get(), format)) {
        hr = ConvertAndCopy(bitmap.get(), format, result.put());
        if (FAILED(hr)) {
            ThrowFailure(kChangeFailed, hr);
        }
    }
    AttachResult(result.Detach());
}

KvFormatConvertedBitmap::KvFormatConvertedBitmap(const std::shared_ptr<const KvBitmapSource>& source,
                                                 const PixelFormat& newFormat, Color chromaKey) {
    const KvComPtr<IWICBitmapSource> bitmap = SourceBitmap(source, "source");
    // The key plays no part when the format already matches: a Pbgra32 source is shared as it
    // stands, with no pixel made transparent.
    if (newFormat == source->Format()) {
        ShareSource(bitmap);
        return;
    }
    if (!(newFormat == PixelFormats::Pbgra32)) {
        throw System::ArgumentException("Unsupported pixel format.", "newFormat");
    }
    KviAlphaMaskOption option{};
    option.cbSize = sizeof(option);
    option.mode = 2;  // colour key
    // Packed as 0x00RRGGBB, the reverse of the order used for border fills: R=255, G=128, B=0
    // gives 0x00FF8000. The key's own alpha is dropped.
    option.transparentColor = (UINT(chromaKey.R) << 16) | (UINT(chromaKey.G) << 8) | chromaKey.B;
    KvComPtr<IWICBitmap> result;
    const HRESULT hr = Kvi_CreateAlphaImage(bitmap.get(), nullptr, result.put(), &option);
    if (FAILED(hr)) {
        ThrowFailure(kChangeFailed, hr);
    }
    AttachResult(result.Detach());
}

}  // namespace Kestrava::Imaging::Core
