/*
 * Holds a process-wide pixel cap, taken from the override if nonzero, else the environment, else
 * the default, and checks image and buffer sizes against fixed or configured limits.
 */
#include "platform/wic/WICImageLimits.h"

#include <atomic>
#include <cstdlib>

#include "platform/com/hresult.h"
#include "platform/win32/mapping.h"

namespace {

std::atomic<UINT64> g_maxPixelsOverride{0};

UINT64 EnvironmentMaxPixels() {
    static const UINT64 value = [] {
        const UINT64 parsed = KvParseByteCount(getenv("KVWICUTIL_MAX_IMAGE_PIXELS"));
        return parsed != 0 ? parsed : KV_DEFAULT_MAX_IMAGE_PIXELS;
    }();
    return value;
}

}  // namespace

UINT64 KvGetMaxImagePixels() {
    const UINT64 set = g_maxPixelsOverride.load(std::memory_order_relaxed);
    return set != 0 ? set : EnvironmentMaxPixels();
}

void KvSetMaxImagePixels(UINT64 pixels) { g_maxPixelsOverride.store(pixels, std::memory_order_relaxed); }

HRESULT KvCheckImagePixels(UINT64 width, UINT64 height) {
    const UINT64 cap = KvGetMaxImagePixels();
    // Dividing avoids overflow in width * height: with a cap of 100 and width 30, height 3 passes
    // and 4 is refused.
    if (width != 0 && height > cap / width) {
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    return S_OK;
}

HRESULT KvCheckDecodeBufferBytes(UINT64 bytes) {
    return bytes > KV_MAX_DECODE_BUFFER_BYTES ? WINCODEC_ERR_IMAGESIZEOUTOFRANGE : S_OK;
}
