// Marks the in-memory bitmaps whose CopyPixels may run on several threads at once
// (the platform's bitmap and the engine's), so that the row-band paths read them
// side by side. Other sources (decoder frames, converters, DIB bitmaps with their
// lazy lock, a caller's own objects) may keep state between calls: they are read in
// order on one thread.
#pragma once

#include "platform/wic/wincodec.h"

struct KvConcurrentPixelReads {
protected:
    ~KvConcurrentPixelReads() = default;
};

inline bool KvAllowsConcurrentReads(IWICBitmapSource* source) {
    return dynamic_cast<KvConcurrentPixelReads*>(source) != nullptr;
}
