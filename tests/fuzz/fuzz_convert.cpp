// libFuzzer target: the first page of a file converted into TIFF, PNG and JPEG in
// memory streams (unchanged TIFF pages are copied raw, the others re-encoded).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/kvi.h"
#include "platform/com/comptr.h"
#include "tests/conformance/ConvertOptions.h"
#include "tests/conformance/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) {
        return 0;
    }
    const KviLoadOption load = kvconformance::ConvertLoadOption();
    const KviSaveOption save = kvconformance::ConvertSaveOption();
    for (KvWicFileFormat format : {KvWicFileFormat_TIFF_LZW, KvWicFileFormat_PNG, KvWicFileFormat_JPEG}) {
        KvComPtr<IStream> source = kvconformance::MemoryStream::Create(std::vector<BYTE>(data, data + size));
        KvComPtr<IStream> target = kvconformance::MemoryStream::Create();
        if (FAILED(Kvi_ConvertFileStream(source.get(), 0, &load, target.get(), format, &save))) {
            break;  // the source itself is refused: the other targets would refuse it too
        }
    }
    return 0;
}
