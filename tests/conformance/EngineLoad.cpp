/*
 * Adapts the flat interface to the runner's two callbacks. A page load keeps two kinds of failure
 * apart: a refusal by the library lands in hr, while trouble in reading or normalising the bitmap
 * leaves hr successful and fills error. Pixels are copied out before the bitmap is released, so
 * the returned record stands on its own.
 */
#include "tests/conformance/EngineLoad.h"

#include "api/kvi.h"
#include "platform/com/comptr.h"

namespace kvconformance {

HRESULT EngineFileInfo(const std::string& path, UINT* frames) {
    KviFileInfo info;
    const HRESULT hr = Kvi_GetFileInfo(path.c_str(), &info);
    *frames = hr >= 0 ? info.frameCount : 0;
    return hr;
}

bool ReadBitmap(IWICBitmapSource* source, PageLoad* load) {
    if (FAILED(source->GetSize(&load->width, &load->height)) || FAILED(source->GetPixelFormat(&load->format))) {
        load->error = "GetSize or GetPixelFormat failed";
        return false;
    }
    const UINT bits = NormalizedFormatBits(load->format);
    if (bits == 0) {
        load->error = "pixel format " + PixelFormatName(load->format) + " is not read by the normaliser";
        return false;
    }
    // Rows are padded to whole 32-bit units: 10 pixels at 24 bits give (240 + 31) / 32 = 8 units,
    // so 32 bytes.
    const uint64_t stride = ((uint64_t{load->width} * bits + 31) / 32) * 4;
    const uint64_t bytes = stride * load->height;
    // Once the stride fits 32 bits the 64-bit product cannot have wrapped, so the byte test is
    // exact; 2 GiB itself still passes.
    if (stride > 0xFFFFFFFFull || bytes > (uint64_t{1} << 31)) {
        load->error = "bitmap of " + std::to_string(bytes) + " bytes is past what the runner reads";
        return false;
    }
    load->stride = static_cast<UINT>(stride);
    load->pixels.assign(bytes, 0);
    const WICRect all{0, 0, static_cast<INT>(load->width), static_cast<INT>(load->height)};
    const HRESULT copied = source->CopyPixels(&all, load->stride, static_cast<UINT>(bytes), load->pixels.data());
    if (FAILED(copied)) {
        load->error = "CopyPixels failed";
        return false;
    }
    PixelData data;
    data.format = load->format;
    data.width = load->width;
    data.height = load->height;
    data.stride = load->stride;
    data.data = load->pixels.data();
    // Declared outside the block because data.palette points into it until Normalize returns.
    KviPaletteInfo palette;
    if (bits <= 8 && load->format != GUID_WICPixelFormatBlackWhite && NormalizedFormatBits(load->format) != 0) {
        const HRESULT hr = Kvi_GetImagePalette(source, &palette);
        if (SUCCEEDED(hr)) {
            data.palette = palette.colors;
            data.paletteCount = palette.count > 256 ? 256 : palette.count;
        }
    }
    return Normalize(data, &load->image, &load->error);
}

PageLoad EngineLoadPage(const std::string& path, UINT page) {
    PageLoad load;
    KvComPtr<IWICBitmap> bitmap;
    load.hr = Kvi_LoadImage(path.c_str(), page, &bitmap);
    if (FAILED(load.hr)) {
        return load;
    }
    if (!bitmap) {
        load.error = "success without a bitmap";
        return load;
    }
    // The result can be dropped, since a failure is already recorded in load.error.
    ReadBitmap(bitmap.get(), &load);
    return load;
}

Engine KviEngine() { return Engine{EngineFileInfo, EngineLoadPage}; }

}  // namespace kvconformance
