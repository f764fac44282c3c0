// libFuzzer target: a packed DIB (or any image file) in memory into a bitmap.
#include <cstddef>
#include <cstdint>

#include "api/kvi.h"
#include "platform/com/comptr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    KvComPtr<IWICBitmap> bitmap;
    if (SUCCEEDED(Kvi_CreateImageFromDIB(data, static_cast<UINT>(size), &bitmap))) {
        KviImageInfo info;
        Kvi_GetImageInfo(bitmap.get(), &info);
    }
    return 0;
}
