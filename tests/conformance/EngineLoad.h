// The engine through its flat interface: the file's record from the path, each page
// through the short path form of Kvi_LoadImage, its palette and CopyPixels.
#pragma once

#include <string>

#include "platform/wic/wincodec.h"
#include "tests/conformance/Conformance.h"

namespace kvconformance {

HRESULT EngineFileInfo(const std::string& path, UINT* frames);
PageLoad EngineLoadPage(const std::string& path, UINT page);
// Size, format, pixels and their normalised form; false with load->error.
bool ReadBitmap(IWICBitmapSource* source, PageLoad* load);
Engine KviEngine();

}  // namespace kvconformance
