/*
 * Drives a save in two steps: Initialize binds an encoder to the stream, and SaveImage pushes one
 * source through the hooks into a frame and commits it. The steps share m_source, m_frame,
 * m_palette and m_thumbnail instead of passing arguments. A hook may therefore swap m_source for a
 * converted image, and each later step then works on the replacement. The palette helpers turn
 * shallow gray sources into indexed ones with a matching gray palette.
 */
#include "image/KvWicBaseEncoder.h"

#include <new>

#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/KvWicDibEncoder.h"
#include "image/KvWicFormatEncoders.h"
#include "imageutil/KvWicImageUtil_Thumbnail.h"
#include "kernel/Result.h"
#include "platform/wic/wicguids.h"

namespace {

// The indexed format and predefined palette that stand for a gray source of a depth.
bool GrayAsIndexed(UINT bits, GUID* format, WICBitmapPaletteType* type) {
    switch (bits) {
    case 1: *format = GUID_WICPixelFormat1bppIndexed; *type = WICBitmapPaletteTypeFixedBW; return true;
    case 2: *format = GUID_WICPixelFormat2bppIndexed; *type = WICBitmapPaletteTypeFixedGray4; return true;
    case 4: *format = GUID_WICPixelFormat4bppIndexed; *type = WICBitmapPaletteTypeFixedGray16; return true;
    case 8: *format = GUID_WICPixelFormat8bppIndexed; *type = WICBitmapPaletteTypeFixedGray256; return true;
    default: return false;
    }
}

}  // namespace

KvWicBaseEncoder::KvWicBaseEncoder(KvWicFileFormat format) : m_fileFormat(format) {}

// These defaults leave the frame as the encoder made it. A plain packed DIB runs on them
// unchanged, since CreateEncoder gives it this class itself.
HRESULT KvWicBaseEncoder::SetFrameSetting(IPropertyBag2*) { return S_OK; }
HRESULT KvWicBaseEncoder::PrepareFrameImage() { return S_OK; }
HRESULT KvWicBaseEncoder::WriteFrameExtras() { return S_OK; }
bool KvWicBaseEncoder::WantsThumbnail() { return false; }

// Sends what PrepareFrameThumbnail stored. With no thumbnail the encoder is not called at all, so
// one that cannot take thumbnails does not fail the save.
HRESULT KvWicBaseEncoder::WriteFrameThumbnail() {
    return m_thumbnail != nullptr ? m_frame->SetThumbnail(m_thumbnail) : S_OK;
}

HRESULT KvWicBaseEncoder::Initialize(IStream* stream, const KviSaveOption* option) {
    KV_FUNCTION_NAME("KvWicBaseEncoder::Initialize");
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr || option == nullptr);
    // Both bitmap kinds share the engine's encoder. What separates them is the file-header option,
    // which the BMP subclass turns on in SetFrameSetting and a packed DIB leaves off.
    if (m_fileFormat == KvWicFileFormat_BMP || m_fileFormat == KvWicFileFormat_DIB) {
        m_encoder = nullptr;
        KV_RETURN_IF_FAILED(KvWicDibEncoder::CreateDibEncoder(m_encoder.put()));
    } else {
        KvComPtr<IWICImagingFactory> factory;
        KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
        KV_RETURN_IF_FAILED(factory->CreateEncoder(m_containerFormat, nullptr, m_encoder.put()));
    }
    KV_RETURN_IF_FAILED(m_encoder->Initialize(stream, WICBitmapEncoderNoCache));
    // The record is copied last, so after a failed Initialize m_saveOption still holds its earlier
    // content.
    m_saveOption = *option;
    return S_OK;
}

HRESULT KvWicBaseEncoder::SaveImage(IWICBitmapSource* source) {
    KV_FUNCTION_NAME("KvWicBaseEncoder::SaveImage");
    KV_RETURN_HR_IF(E_INVALIDARG, source == nullptr);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_encoder == nullptr);
    m_source = source;
    // This has to precede the thumbnail and the frame: it may replace m_source, and the thumbnail,
    // size, format and pixels must all come from the same image.
    KV_RETURN_IF_FAILED(PrepareFrameImage());
    KV_RETURN_IF_FAILED(PrepareFrameThumbnail());
    KvComPtr<IPropertyBag2> bag;
    KV_RETURN_IF_FAILED(m_encoder->CreateNewFrame(m_frame.put(), bag.put()));
    // The options have to be in the bag before the frame's Initialize, which is where the frame
    // reads them.
    KV_RETURN_IF_FAILED(SetFrameSetting(bag));
    KV_RETURN_IF_FAILED(m_frame->Initialize(bag));
    KV_RETURN_IF_FAILED(WriteFrame());
    // WIC wants the frame committed before its encoder; the encoder's own commit then finishes the
    // file.
    KV_RETURN_IF_FAILED(m_frame->Commit());
    return m_encoder->Commit();
}

HRESULT KvWicBaseEncoder::PrepareFrameThumbnail() {
    KV_FUNCTION_NAME("KvWicBaseEncoder::PrepareFrameThumbnail");
    // Cleared first, so that a format without thumbnails leaves nothing for WriteFrameThumbnail to
    // send.
    m_thumbnail = nullptr;
    if (!WantsThumbnail()) {
        return S_OK;
    }
    KvComPtr<IWICBitmap> thumbnail;
    KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::IMAGE_MISC::GetThumbnail(m_source, thumbnail.put()));
    m_thumbnail = static_cast<IWICBitmapSource*>(thumbnail.get());
    return S_OK;
}

HRESULT KvWicBaseEncoder::WriteFrame() {
    KV_FUNCTION_NAME("KvWicBaseEncoder::WriteFrame");
    UINT width = 0, height = 0;
    KV_RETURN_IF_FAILED(m_source->GetSize(&width, &height));
    KV_RETURN_IF_FAILED(m_frame->SetSize(width, height));
    double dpiX = -1.0, dpiY = -1.0;
    KV_RETURN_IF_FAILED(m_source->GetResolution(&dpiX, &dpiY));
    // A resolution the source does not state leaves the encoder's own default.
    if (dpiX > 0 && dpiY > 0) {
        KV_RETURN_IF_FAILED(m_frame->SetResolution(dpiX, dpiY));
    }
    // Size, resolution, format, palette and thumbnail all go to the frame before WriteSource,
    // because WIC frames expect their description ahead of the pixels.
    KV_RETURN_IF_FAILED(WriteFramePalette());
    KV_RETURN_IF_FAILED(WriteFrameExtras());
    KV_RETURN_IF_FAILED(WriteFrameThumbnail());
    return m_frame->WriteSource(m_source, nullptr);
}

HRESULT KvWicBaseEncoder::WriteFramePalette() {
    KV_FUNCTION_NAME("KvWicBaseEncoder::WriteFramePalette");
    GUID format{};
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&format));
    UINT bits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits));
    // Deeper formats have no palette, so the pixel format alone is enough. From here on, depths
    // other than 1, 2, 4 and 8 are refused, which is why the result of GrayAsIndexed can be
    // ignored below.
    if (bits > 8) {
        return m_frame->SetPixelFormat(&format);
    }
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KV_RETURN_IF_FAILED(factory->CreatePalette(m_palette.put()));
    const HRESULT copied = m_source->CopyPalette(m_palette);
    // This one code is taken to mean a gray source without a palette; any other failure ends the
    // save. An 8-bit gray source, for example, gets the 256-step gray palette, and format changes
    // to 8bppIndexed before it reaches the frame.
    if (copied == WINCODEC_ERR_PALETTEUNAVAILABLE) {
        WICBitmapPaletteType type = WICBitmapPaletteTypeCustom;
        GrayAsIndexed(bits, &format, &type);
        KV_RETURN_IF_FAILED(m_palette->InitializePredefined(type, FALSE));
    } else {
        KV_RETURN_IF_FAILED(copied);
    }
    KV_RETURN_IF_FAILED(m_frame->SetPalette(m_palette));
    return m_frame->SetPixelFormat(&format);
}

HRESULT KvWicBaseEncoder::WriteOpaqueFramePalette(bool indexedOnly, const char* function) {
    const char* const kvFunctionName = function;  // log under the calling encoder's name
    GUID format{};
    KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&format));
    UINT bits = 0;
    bool enters = false;
    // The flag decides what happens to gray sources. When it is set, 8bppGray fails the test and
    // keeps its gray format; when it is clear, its depth of 8 lets it in and it is written as
    // 8bppIndexed.
    if (indexedOnly) {
        enters = KVWICKERNEL_UTILITY::IsIndexedFormat(format);
    } else {
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits));
        enters = bits <= 8;
    }
    if (!enters) {
        return m_frame->SetPixelFormat(&format);
    }
    // Read here as well because the indexed-only path has not filled bits yet.
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits));
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KV_RETURN_IF_FAILED(factory->CreatePalette(m_palette.put()));
    const HRESULT copied = m_source->CopyPalette(m_palette);
    if (copied == WINCODEC_ERR_PALETTEUNAVAILABLE) {
        WICBitmapPaletteType type = WICBitmapPaletteTypeCustom;
        // Unlike in WriteFramePalette, the depth has not been narrowed to 1, 2, 4 or 8 at this
        // point, so the result has to be checked.
        if (!GrayAsIndexed(bits, &format, &type)) {
            return WINCODEC_ERR_PALETTEUNAVAILABLE;
        }
        KV_RETURN_IF_FAILED(m_palette->InitializePredefined(type, FALSE));
    } else {
        KV_RETURN_IF_FAILED(copied);
    }
    // A palette whose alpha bytes are all 0 means "no alpha", not "all transparent".
    WICColor colors[256];
    UINT count = 0;
    KV_RETURN_IF_FAILED(m_palette->GetColors(256, colors, &count));
    // An empty palette does not count as all zero, so InitializeCustom is not called with no
    // colours. The scan stops at the first entry with a non-zero alpha, and then the palette keeps
    // its transparency untouched.
    bool allZero = count != 0;
    for (UINT i = 0; i < count && allZero; ++i) {
        allZero = (colors[i] >> 24) == 0;
    }
    if (allZero) {
        for (UINT i = 0; i < count; ++i) {
            // Sets alpha to full and keeps the colour: 0x00FF8000 becomes 0xFFFF8000.
            colors[i] |= 0xFF000000u;
        }
        KV_RETURN_IF_FAILED(m_palette->InitializeCustom(colors, count));
    }
    KV_RETURN_IF_FAILED(m_frame->SetPalette(m_palette));
    return m_frame->SetPixelFormat(&format);
}

// Null also comes back when the allocation fails, so a caller cannot tell that from an unknown
// code. The TIFF class receives the code because it serves two of them.
KvWicBaseEncoder* CreateEncoder(KvWicFileFormat format) {
    switch (format) {
    case KvWicFileFormat_BMP: return new (std::nothrow) KvWicBmpEncoder();
    case KvWicFileFormat_DIB: return new (std::nothrow) KvWicBaseEncoder(format);
    case KvWicFileFormat_GIF: return new (std::nothrow) KvWicGifEncoder();
    case KvWicFileFormat_TIFF:
    case KvWicFileFormat_TIFF_LZW: return new (std::nothrow) KvWicTiffEncoder(format);
    case KvWicFileFormat_TIFF_CCITT4: return new (std::nothrow) KvWicCcitt4Encoder();
    case KvWicFileFormat_PNG: return new (std::nothrow) KvWicPngEncoder();
    case KvWicFileFormat_JPEG: return new (std::nothrow) KvWicJpegEncoder();
    default: return nullptr;
    }
}
