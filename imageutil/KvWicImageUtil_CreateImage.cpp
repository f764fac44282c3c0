// Creation of blank engine bitmaps.
#include "imageutil/KvWicImageUtil_CreateImage.h"

#include "bitmap/KVWicBitmapBase.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "bitmap/StandaloneBitmap.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"

namespace KVWICIMAGE_UTILITY {
namespace IMAGE_CREATE {

namespace {

// One row ties a bit depth to the pixel format made for it and to the palette it starts with.
// palette is read only where predefinedPalette is true; the other rows carry
// WICBitmapPaletteTypeCustom as a filler that is not passed on.
struct DepthForm {
    UINT bits;
    const GUID* format;
    bool predefinedPalette;
    WICBitmapPaletteType palette;
};

// The formats the form by bit depth makes. BlackWhite is not indexed and gets no
// palette.
constexpr DepthForm kDepthForms[] = {
    {1, &GUID_WICPixelFormatBlackWhite, false, WICBitmapPaletteTypeCustom},
    {4, &GUID_WICPixelFormat4bppIndexed, true, WICBitmapPaletteTypeFixedGray16},
    {8, &GUID_WICPixelFormat8bppIndexed, true, WICBitmapPaletteTypeFixedGray256},
    {16, &GUID_WICPixelFormat16bppBGR555, false, WICBitmapPaletteTypeCustom},
    {24, &GUID_WICPixelFormat24bppBGR, false, WICBitmapPaletteTypeCustom},
};

// Exact match by linear search: 8 finds the third row, while 32 matches none and gives null, which
// CreateImage turns into E_INVALIDARG. The pointer refers to the static table, so it stays valid
// and is not freed.
const DepthForm* FindDepthForm(UINT bits) {
    for (const DepthForm& form : kDepthForms) {
        if (form.bits == bits) {
            return &form;
        }
    }
    return nullptr;
}

}  // namespace

// Chooses one of three storages, then stamps the resolution on the new bitmap. The CreateImage
// forms pass a local smart pointer as result, so a bitmap left behind when a later step fails is
// released there and their own caller's pointer stays untouched.
HRESULT CreateCore(UINT width, UINT height, UINT bitsPerPixel, IWICImagingFactory* factory, IWICBitmap** result,
                   double dpiX, double dpiY, GUID pixelFormat, Contents contents) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_CREATE::CreateCore");
    if (factory == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    // Size is tested before contents, so a large image goes to block storage whatever the caller
    // promised about its pixels. With the limit the header gives, 8192 x 8192 at 24 bits takes
    // 8192 x 3 x 8192 bytes = 192 MiB and comes here.
    if (KVWICKERNEL_UTILITY::ShouldUseTiledBitmap(width, height, bitsPerPixel)) {
        // Each tile of the block storage is one load block.
        const UINT tile = KVWICKERNEL_UTILITY::ChooseGoodTileSize(bitsPerPixel);
        KV_RETURN_IF_FAILED(StandaloneBitmap::CreateObject(result, width, height, tile, tile, pixelFormat));
    } else if (contents == Contents::Overwritten) {
        KV_RETURN_IF_FAILED(StandaloneBitmap::CreateForOverwrite(result, width, height, pixelFormat));
    } else {
        KV_RETURN_IF_FAILED(factory->CreateBitmap(width, height, pixelFormat, WICBitmapCacheOnLoad, result));
    }
    // SetResolution below dereferences the pointer, so a creation that reports success without an
    // object must stop here.
    KV_RETURN_HR_IF_NULL(E_UNEXPECTED, *result);
    KV_RETURN_IF_FAILED((*result)->SetResolution(dpiX, dpiY));
    return S_OK;
}

HRESULT SetPalette(WICBitmapPaletteType type, IWICImagingFactory* factory, IWICBitmap* bitmap) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_CREATE::SetPalette");
    if (factory == nullptr || bitmap == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICPalette> palette;
    KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
    KV_RETURN_IF_FAILED(palette->InitializePredefined(type, FALSE));
    return bitmap->SetPalette(palette);
}

// A count of 0 is not checked here; CreateImage avoids the call in that case, and it has already
// limited the count to 256.
HRESULT SetPalette(const WICColor* colors, UINT count, IWICImagingFactory* factory, IWICBitmap* bitmap) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::IMAGE_CREATE::SetPalette");
    if (colors == nullptr || factory == nullptr || bitmap == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICPalette> palette;
    KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
    // The palette interface takes a non-const array but only reads it.
    KV_RETURN_IF_FAILED(palette->InitializeCustom(const_cast<WICColor*>(colors), count));
    return bitmap->SetPalette(palette);
}

HRESULT CreateImage(UINT width, UINT height, UINT bitsPerPixel, IWICBitmap** result, double dpiX, double dpiY,
                    Contents contents) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_CREATE::CreateImage", 2);
    const DepthForm* form = FindDepthForm(bitsPerPixel);
    if (result == nullptr || form == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    // The bitmap stays in this local until the palette is set as well. If SetPalette fails, it is
    // released on return and *result keeps its old value.
    KvComPtr<IWICBitmap> bitmap;
    KV_RETURN_IF_FAILED(
        CreateCore(width, height, bitsPerPixel, factory, bitmap.put(), dpiX, dpiY, *form->format, contents));
    if (form->predefinedPalette) {
        KV_RETURN_IF_FAILED(SetPalette(form->palette, factory, bitmap));
    }
    *result = bitmap.Detach();
    return S_OK;
}

HRESULT CreateImage(UINT width, UINT height, const GUID& pixelFormat, IWICBitmap** result, double dpiX,
                    double dpiY, Contents contents) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_CREATE::CreateImage", 2);
    if (result == nullptr) {
        return E_INVALIDARG;
    }
    UINT bits = 0;
    // The depth serves the storage decision alone; the bitmap itself is made from pixelFormat. A
    // depth of 0 is refused too, since rows could not be sized from it.
    if (FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(pixelFormat, &bits)) || bits == 0) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICBitmap> bitmap;
    KV_RETURN_IF_FAILED(CreateCore(width, height, bits, factory, bitmap.put(), dpiX, dpiY, pixelFormat, contents));
    *result = bitmap.Detach();
    return S_OK;
}

HRESULT CreateImage(UINT width, UINT height, const GUID& pixelFormat, const WICColor* colors, UINT colorCount,
                    IWICBitmap** result, double dpiX, double dpiY, Contents contents) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_CREATE::CreateImage", 2);
    // A null colors is accepted together with colorCount 0, which means no palette is given. 256
    // is the number of values an 8-bit index can take.
    if (result == nullptr || (colors == nullptr && colorCount != 0) || colorCount > 256) {
        return E_INVALIDARG;
    }
    UINT bits = 0;
    if (FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(pixelFormat, &bits)) || bits == 0) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICBitmap> bitmap;
    KV_RETURN_IF_FAILED(CreateCore(width, height, bits, factory, bitmap.put(), dpiX, dpiY, pixelFormat, contents));
    // Colours given for a non-indexed format are ignored without an error, and an indexed one with
    // colorCount 0 keeps the palette it was created with.
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(pixelFormat) && colorCount != 0) {
        KV_RETURN_IF_FAILED(SetPalette(colors, colorCount, factory, bitmap));
    }
    *result = bitmap.Detach();
    return S_OK;
}

HRESULT CreateImage(const KviImageInfo* info, IWICBitmap** result, Contents contents) {
    if (info == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    // For example, a DontCare record with bitsPerPixel 8 becomes 8bppIndexed with FixedGray256,
    // and one with 32 fails with E_INVALIDARG. With any other format the record's bitsPerPixel is
    // not read.
    if (info->pixelFormat == GUID_WICPixelFormatDontCare) {
        return CreateImage(info->width, info->height, info->bitsPerPixel, result, info->dpiX, info->dpiY, contents);
    }
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::IMAGE_CREATE::CreateImage", 2);
    return CreateImage(info->width, info->height, info->pixelFormat, result, info->dpiX, info->dpiY, contents);
}

HRESULT CreateImage(const KviImageInfo* info, const KviPaletteInfo* palette, IWICBitmap** result,
                    Contents contents) {
    if (info == nullptr || result == nullptr) {
        return E_INVALIDARG;
    }
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(info->pixelFormat)) {
        // The record comes from outside: its count is bounded by its array.
        if (palette == nullptr || palette->count > 256) {
            return E_INVALIDARG;
        }
        return CreateImage(info->width, info->height, info->pixelFormat, palette->colors, palette->count, result,
                           info->dpiX, info->dpiY, contents);
    }
    // palette is not looked at on this path, so it may be null or hold a count above 256.
    return CreateImage(info->width, info->height, info->pixelFormat, result, info->dpiX, info->dpiY, contents);
}

}  // namespace IMAGE_CREATE
}  // namespace KVWICIMAGE_UTILITY
