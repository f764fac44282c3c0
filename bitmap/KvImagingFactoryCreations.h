// The two creations the engine's imaging factory makes itself: an empty bitmap and a
// format converter. The factory calls these for a null vendor or the engine's own;
// the owners of the engine's bitmap and converter classes supply them.
#pragma once

#include "platform/com/types.h"
#include "platform/wic/wincodec.h"

// A new engine bitmap of width x height in format, all pixels zero, one reference in
// out; out is not written on failure. The cache option has no meaning for it.
HRESULT KvCreateEngineBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, IWICBitmap** out);

// A new engine format converter (uninitialised), one reference in out.
HRESULT KvCreateEngineFormatConverter(IWICFormatConverter** out);
