// The image factory: the image class that reads a stream's frame or writes a format,
// asked in a fixed order (TIFF, PCX, then the WIC-backed class, which answers
// everything else). A class answering
// HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE) passes the stream on; any other failure
// ends the search with that code. Writes no log lines of its own.
#pragma once

#include "image/IKVWicImage.h"

HRESULT CreateImageForLoad(IKVWicImage** out, IStream* source, UINT frame, bool stopOnError);
HRESULT CreateImageForSave(IKVWicImage** out, IStream* target, KvWicFileFormat format);
