// DIBStream: a read-only stream that shows a packed DIB (info header, colour table,
// pixels, no file header) as a BMP file, with a made-up 14-byte file header in front,
// and a BMP file whose size fields disagree with its data as one whose fields agree.
// WIC's BMP decoder reads packed DIBs and such damaged files through it.
//
// Layout, with srcEnd = source size - skip + 54 (skip 40 for a packed DIB, 54 for a
// BMP file):
//   0 to 13        the made-up file header
//   14 to 53       the first 40 bytes of the source's info header, biSizeImage repaired
//   54 to srcEnd-1 the source's bytes from offset skip on
//   srcEnd to end  zero bytes, up to the made-up bfSize
// Nothing is copied: header bytes come from the 54 held here, the rest from the
// source on demand.
#pragma once

#include "platform/com/object.h"
#include "platform/com/stream.h"
#include "platform/wic/wingdi.h"

class DIBStream final : public KvComObject<IStream> {
public:
    // S_OK when the stream holds a packed DIB (or a BMP file) whose info header is
    // acceptable, E_INVALIDARG when not, or the stream's error. Both leave the stream
    // at offset 0.
    static HRESULT DetectDIB(IStream* stream);
    static HRESULT DetectBMP(IStream* stream);

    // A new DIB stream over source (which the caller has left at offset 0) when it
    // is a packed DIB, or a BMP file whose size fields need repair; otherwise an error
    // and out untouched (E_INVALIDARG for a well-formed BMP file, which is read as it
    // is).
    static HRESULT TryToFixDIBStream(IStream* source, IStream** out);

    static bool CheckInfoHeader(const BITMAPINFOHEADER* header);
    static bool CheckBitCount(const BITMAPINFOHEADER* header);
    static bool CheckSizeImage(const BITMAPINFOHEADER* header);

    // bfSize is taken in 64 bits so that a size that does not fit the header field
    // is refused here, with the 2 GB limit, rather than wrapped.
    HRESULT Initialize(IStream* source, const BITMAPFILEHEADER* fileHeader, const BITMAPINFOHEADER* infoHeader,
                       UINT skip, UINT64 bfSize);

    // ISequentialStream
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override;
    // IStream
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER size) override;
    HRESULT CopyTo(IStream* destination, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                   ULARGE_INTEGER* written) override;
    HRESULT Commit(DWORD flags) override;
    HRESULT Revert() override;
    HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
    HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD lockType) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream** clone) override;

private:
    DIBStream() = default;
    ~DIBStream() override;

    UINT64 SourceEnd() const;

    static constexpr UINT kHeaderBytes = 54;

    // The made-up file header and the info header copy, contiguous.
    BYTE m_headers[kHeaderBytes] = {};
    UINT m_position = 0;
    UINT m_size = 0;
    UINT m_skip = 0;
    IStream* m_source = nullptr;  // one reference
    STATSTG m_sourceStat{};
};
