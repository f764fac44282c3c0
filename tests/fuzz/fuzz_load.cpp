// One libFuzzer target for every file family (fuzz_tiff, fuzz_jpeg, ... differ only in
// their seeds and dictionary): the file's record, then up to 4 pages through the memory
// forms of the flat interface, with each page's record and palette.
#include <cstddef>
#include <cstdint>

#include "api/kvi.h"
#include "platform/com/comptr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    const UINT bytes = static_cast<UINT>(size);
    KviFileInfo file;
    UINT pages = 1;
    if (SUCCEEDED(Kvi_GetFileInfoMemory(data, bytes, &file))) {
        pages = file.frameCount < 4 ? file.frameCount : 4;
    }
    for (UINT page = 0; page < pages; ++page) {
        KvComPtr<IWICBitmap> bitmap;
        if (FAILED(Kvi_LoadImageMemory(data, bytes, page, &bitmap))) {
            continue;
        }
        KviImageInfo info;
        Kvi_GetImageInfo(bitmap.get(), &info);
        KviPaletteInfo palette;
        Kvi_GetImagePalette(bitmap.get(), &palette);
    }
    return 0;
}
