#include "image/KvWicFormatEncoders.h"
#include "platform/wic/wicguids.h"

KvWicPngEncoder::KvWicPngEncoder() : KvWicBaseEncoder(KvWicFileFormat_PNG) {
    m_containerFormat = GUID_ContainerFormatPng;
    m_encoderClass = CLSID_WICPngEncoder;
}

// Only indexed sources carry a palette; PNG keeps gray formats as gray.
HRESULT KvWicPngEncoder::WriteFramePalette() {
    return WriteOpaqueFramePalette(true, "KvWicPngEncoder::WriteFramePalette");
}
