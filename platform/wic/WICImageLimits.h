// Limits every decoder applies before it allocates anything a file asks for.
//
// Decode cap: width x height above it is refused with WINCODEC_ERR_IMAGESIZEOUTOFRANGE.
// Default 2^30 pixels; the environment variable KVWICUTIL_MAX_IMAGE_PIXELS (read once,
// parsed like KVWICUTIL_SECTION_COMMIT_LIMIT: "256M" is 2^28, "unchecked" lifts the cap)
// or KvSetMaxImagePixels (tests; 0 goes back to the environment's or the default value)
// changes it.
//
// Buffer cap: no heap buffer sized from a file (a band, a strip, a whole interlaced or
// RLE image, a codec library's memory limit) may exceed 1 GiB; the same code.
#pragma once

#include "platform/com/types.h"

inline constexpr UINT64 KV_DEFAULT_MAX_IMAGE_PIXELS = UINT64{1} << 30;
inline constexpr UINT64 KV_MAX_DECODE_BUFFER_BYTES = UINT64{1} << 30;

UINT64 KvGetMaxImagePixels();
void KvSetMaxImagePixels(UINT64 pixels);

// S_OK, or WINCODEC_ERR_IMAGESIZEOUTOFRANGE when width x height exceeds the decode cap
// (computed without overflow).
HRESULT KvCheckImagePixels(UINT64 width, UINT64 height);
// S_OK, or WINCODEC_ERR_IMAGESIZEOUTOFRANGE when bytes exceeds the buffer cap.
HRESULT KvCheckDecodeBufferBytes(UINT64 bytes);
