// The decoder chosen by a stream's first bytes. Peeking reads at most eight bytes at
// the caller's position and seeks back there, so each decoder starts at its file's
// first byte; a short read is data (a one-byte stream simply matches nothing).
#include "platform/wic/WICCodecs.h"

#include <cstring>

#include "platform/com/hresult.h"

namespace {

HRESULT Peek(IStream* stream, BYTE (&head)[8], ULONG* got) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER start{};
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &start);
    if (FAILED(hr)) {
        return hr;
    }
    *got = 0;
    hr = stream->Read(head, sizeof head, got);
    if (FAILED(hr)) {
        return hr;
    }
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<LONGLONG>(start.QuadPart);
    return stream->Seek(back, STREAM_SEEK_SET, nullptr);
}

bool Starts(const BYTE* head, ULONG got, const char* sig, ULONG n) {
    return got >= n && memcmp(head, sig, n) == 0;
}

}  // namespace

HRESULT KvWicCreateDecoderFromStream(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    BYTE head[8] = {};
    ULONG got = 0;
    const HRESULT hr = Peek(stream, head, &got);
    if (FAILED(hr)) {
        return hr;
    }
    if (Starts(head, got, "\x89PNG\r\n\x1a\n", 8)) {
        return KvWicCreatePngDecoder(stream, options, out);
    }
    if (Starts(head, got, "GIF87a", 6) || Starts(head, got, "GIF89a", 6)) {
        return KvWicCreateGifDecoder(stream, options, out);
    }
    if (Starts(head, got, "II\xbc\x01", 4)) {
        return KvWicCreateJxrDecoder(stream, options, out);
    }
    if (Starts(head, got, "\0\0\1\0", 4) && got >= 6 && (head[4] | head[5]) != 0) {
        return KvWicCreateIcoDecoder(stream, options, out);
    }
    if (Starts(head, got, "BM", 2)) {
        return KvWicCreateBmpDecoder(stream, options, out);
    }
    return WINCODEC_ERR_COMPONENTNOTFOUND;
}
