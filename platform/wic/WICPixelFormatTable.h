// Facts about every published pixel format, shared by this layer's component
// information, bitmaps, flip-rotator and format converter (use these, not a copy).
//
//   const KvWicPixelFormatDesc* d = KvWicFindPixelFormat(GUID_WICPixelFormat48bppBGR);
//   d->bitsPerPixel == 48, d->channelCount == 3, !d->IsIndexed()
//
// DontCare (GUID_WICPixelFormatUndefined) is not a pixel format and is not listed.
#pragma once

#include <span>


#include "platform/wic/wicguids.h"


struct KvWicPixelFormatDesc {
    GUID guid;
    const char* name;  // the WIC name without the GUID_WICPixelFormat prefix
    UINT bitsPerPixel;
    UINT channelCount;  // colour channels plus alpha; 1 for an indexed format
    DWORD numeric;      // a WICPixelFormatNumericRepresentation value
    bool hasAlpha;      // whether the format itself carries transparency
    bool IsIndexed() const { return numeric == 1; }
};

// All listed formats, in GUID-series order.
std::span<const KvWicPixelFormatDesc> KvWicPixelFormats();
// The entry for a pixel format, or null when the GUID is none of them.
const KvWicPixelFormatDesc* KvWicFindPixelFormat(REFGUID format);
// Row bytes for `width` pixels of `bitsPerPixel`, rounded up to whole bytes; false
// when the result does not fit in 32 bits.
bool KvWicRowBytes(UINT bitsPerPixel, UINT width, UINT* rowBytes);
