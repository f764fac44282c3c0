// The load, save and convert driver: every entry function taking a path, a stream or
// a memory block opens it through one of these on its stack, makes one or two calls
// on the image object the image factory chose, and lets it go.
#pragma once

#include <sys/types.h>

#include "bitmap/KviImageInfo.h"
#include "image/IKVWicImage.h"
#include "platform/com/comptr.h"

namespace KVWICIMAGE {

class KVWicImageTemplate {
public:
    KVWicImageTemplate() = default;
    ~KVWicImageTemplate();
    KVWicImageTemplate(const KVWicImageTemplate&) = delete;
    KVWicImageTemplate& operator=(const KVWicImageTemplate&) = delete;

    // Reading: a file, a memory block (not copied: it must outlive the image object) or
    // the caller's stream, at one frame.
    HRESULT Initialize(const char* path, UINT frame);
    HRESULT Initialize(const BYTE* buffer, UINT size, UINT frame);
    HRESULT Initialize(IStream* stream, UINT frame);
    // Writing a format into a file (opened, created when missing, never truncated here)
    // or into the caller's stream.
    HRESULT Initialize(const char* path, KvWicFileFormat format);
    HRESULT Initialize(IStream* stream, KvWicFileFormat format);

    // The opened frame through the post-load step; info gets the bitmap's record with
    // the file's format code. Nothing stays in out on failure.
    HRESULT LoadImageToBitmap(IWICBitmap** out, KviImageInfo* info, const KviLoadOption* loadOption,
                              const KviPostLoadOperation* operations);
    HRESULT SaveImage(IWICBitmapSource* source, const KviSaveOption* saveOption);
    // The opened source frame into a new target, which decides between copying bytes and
    // decoding and encoding.
    HRESULT ConvertFile(const KviLoadOption* loadOption, const KviPostLoadOperation* operations,
                        const char* targetPath, KvWicFileFormat format, const KviSaveOption* saveOption);
    HRESULT ConvertFile(const KviLoadOption* loadOption, const KviPostLoadOperation* operations,
                        IStream* target, KvWicFileFormat format, const KviSaveOption* saveOption);

    IKVWicImage* Image() const { return m_image.get(); }
    // The entry function sets it from the load option before opening a source.
    void SetStopOnError(bool stop) { m_stopOnError = stop; }
    bool StopOnError() const { return m_stopOnError; }

private:
    HRESULT InitializeCore(const char* path, UINT frame);
    HRESULT InitializeCore(const BYTE* buffer, UINT size, UINT frame);
    HRESULT InitializeCore(IStream* stream, UINT frame);
    HRESULT InitializeCore(const char* path, KvWicFileFormat format);
    HRESULT Finish(HRESULT hr);

    KvComPtr<IKVWicImage> m_image;
    BOOL m_openedForWriting = FALSE;
    bool m_stopOnError = true;
    // What was opened for reading, so that a conversion never truncates its own source
    // (this platform has no share modes to refuse it).
    bool m_sourceIsFile = false;
    dev_t m_sourceDevice = 0;
    ino_t m_sourceInode = 0;
    IUnknown* m_sourceStream = nullptr;  // identity only; the image object holds it
};

}  // namespace KVWICIMAGE
