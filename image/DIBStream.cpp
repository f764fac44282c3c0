/*
 * Wraps a packed DIB, or a BMP file whose headers disagree with its data, in a read-only stream
 * that looks like a BMP file. TryToFixDIBStream checks the source's headers, works out corrected
 * ones and passes them to Initialize, which stores them in m_headers. Read serves those stored
 * headers first, then the source's bytes from m_skip on, then zeros up to m_size. The detectors
 * only test the first bytes and rewind. Since the source's seek pointer is shared, Read positions
 * it anew before taking bytes.
 */
#include "image/DIBStream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "kernel/StreamUtil.h"
#include "platform/com/comptr.h"
#include "platform/win32/error.h"

namespace {

constexpr UINT kFileHeaderBytes = 14;
constexpr UINT kInfoHeaderBytes = 40;
// With sides of at most 2^20 and 64 bits per pixel, an image has at most 2^46 bits, so the size
// products below cannot overflow 64 bits.
constexpr LONG kMaxSide = 0x100000;
// Sizes the 32-bit header fields and this stream's positions may hold.
constexpr UINT64 kMaxHeaderSize = 0x7FFFFFFF;
constexpr const char* kTooLarge = "DIBStream: stream size too large for header handling (2GB maximum)";

// Rows padded to 4 bytes (S) and unpadded (U), in 64 bits.
UINT64 StrideSize(const BITMAPINFOHEADER& h) {
    // The height is widened before it is negated, so -100 gives 100 rows and even INT_MIN cannot
    // overflow. The width must already be known to be positive. Ten pixels at 24 bits are 240
    // bits: (240 + 31) / 32 * 4 gives 32 bytes per row.
    const UINT64 rows = h.biHeight < 0 ? 0ull - static_cast<int64_t>(h.biHeight) : static_cast<UINT64>(h.biHeight);
    return (static_cast<UINT64>(h.biBitCount) * static_cast<UINT64>(h.biWidth) + 31) / 32 * 4 * rows;
}

UINT64 UnpaddedSize(const BITMAPINFOHEADER& h) {
    const UINT64 rows = h.biHeight < 0 ? 0ull - static_cast<int64_t>(h.biHeight) : static_cast<UINT64>(h.biHeight);
    // Each row is rounded down to whole bytes, so 10 pixels at 1 bit count as 1 byte although they
    // occupy 2. The result is a lenient lower bound, fit only for "at least" tests.
    return static_cast<UINT64>(h.biBitCount) * static_cast<UINT64>(h.biWidth) / 8 * rows;
}

bool IsUncompressed(const BITMAPINFOHEADER& h) { return h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS; }

// Reads up to count bytes at the stream's position in one call.
HRESULT ReadSome(IStream* stream, void* buffer, ULONG count, ULONG* got) {
    *got = 0;
    // A count larger than the request is taken as nothing read. Success codes such as S_FALSE
    // become S_OK, so callers must compare got with what they asked for to notice a short read.
    const HRESULT hr = stream->Read(buffer, count, got);
    if (*got > count) {
        *got = 0;
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT SeekSource(IStream* stream, UINT64 offset) {
    LARGE_INTEGER move{};
    move.QuadPart = static_cast<LONGLONG>(offset);
    return stream->Seek(move, STREAM_SEEK_SET, nullptr);
}

// Both detectors: read the first bytes, test them, rewind.
template <bool bmp>
HRESULT Detect(IStream* stream) {
    KV_TRACE_SCOPE(bmp ? "DIBStream::DetectBMP" : "DIBStream::DetectDIB", 4);
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(stream));
    BYTE bytes[kFileHeaderBytes + kInfoHeaderBytes] = {};
    // A BMP must supply both headers, a packed DIB just the info header; a stream shorter than
    // that is not detected.
    const ULONG want = bmp ? sizeof bytes : kInfoHeaderBytes;
    ULONG got = 0;
    KV_RETURN_IF_FAILED(ReadSome(stream, bytes, want, &got));
    bool detected = got == want;
    if (detected && bmp) {
        detected = bytes[0] == 'B' && bytes[1] == 'M';
    }
    if (detected) {
        BITMAPINFOHEADER header;
        // Copied rather than cast, because the header inside a BMP starts at byte 14, which is not
        // aligned for its 32-bit fields.
        std::memcpy(&header, bytes + (bmp ? kFileHeaderBytes : 0), sizeof header);
        detected = DIBStream::CheckInfoHeader(&header);
    }
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(stream));
    return detected ? S_OK : E_INVALIDARG;
}

}  // namespace

// ---------------------------------------------------------------------------------
// Header checks and detection

bool DIBStream::CheckBitCount(const BITMAPINFOHEADER* header) {
    if (header->biPlanes != 1) {
        return false;
    }
    const WORD bits = header->biBitCount;
    // Each RLE form goes with a single depth and bit fields need 16 or 32 bits. Other codes,
    // embedded JPEG and PNG among them, are refused.
    switch (header->biCompression) {
    case BI_RGB:
        return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 48 ||
               bits == 64;
    case BI_RLE8:
        return bits == 8;
    case BI_RLE4:
        return bits == 4;
    case BI_BITFIELDS:
        return bits == 16 || bits == 32;
    default:
        return false;
    }
}

// A size of 0 is allowed for BI_RGB only, where it can be computed. For uncompressed data the
// field must cover at least the unpadded rows: 10 x 2 pixels at 24 bits need 60, though padded
// rows take 64. For RLE any other value passes, since its length depends on the data.
bool DIBStream::CheckSizeImage(const BITMAPINFOHEADER* header) {
    const UINT64 sizeImage = header->biSizeImage;
    if (sizeImage == 0) {
        return header->biCompression == BI_RGB;
    }
    if (IsUncompressed(*header)) {
        return sizeImage == StrideSize(*header) || sizeImage >= UnpaddedSize(*header);
    }
    return true;
}

// The range tests come before CheckSizeImage because the size formulas need a positive width and a
// bounded height.
bool DIBStream::CheckInfoHeader(const BITMAPINFOHEADER* header) {
    if (header == nullptr) {
        return false;
    }
    const BITMAPINFOHEADER& h = *header;
    if (h.biSize != 40 && h.biSize != 108 && h.biSize != 124) {
        return false;
    }
    if (h.biWidth < 1 || h.biWidth > kMaxSide) {
        return false;
    }
    if (h.biHeight == 0 || h.biHeight == INT_MIN || h.biHeight > kMaxSide || h.biHeight < -kMaxSide) {
        return false;
    }
    // A negative height means rows stored top-down, which is accepted for uncompressed data only.
    if (h.biHeight < 0 && !IsUncompressed(h)) {
        return false;
    }
    return CheckBitCount(header) && CheckSizeImage(header);
}

HRESULT DIBStream::DetectDIB(IStream* stream) { return Detect<false>(stream); }

HRESULT DIBStream::DetectBMP(IStream* stream) { return Detect<true>(stream); }

// ---------------------------------------------------------------------------------
// Building the stream

HRESULT DIBStream::TryToFixDIBStream(IStream* source, IStream** out) {
    KV_TRACE_SCOPE("DIBStream::TryToFixDIBStream", 4);
    if (source == nullptr || out == nullptr) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    STATSTG stat{};
    // A size of 0 stands for unknown and turns off the comparisons with sourceSize further down
    // that test for it. Initialize still insists on a working Stat.
    const UINT64 sourceSize = SUCCEEDED(source->Stat(&stat, STATFLAG_NONAME)) ? stat.cbSize.QuadPart : 0;

    BITMAPFILEHEADER fileHeader{};
    ULONG got = 0;
    // Reads from the current position, so the caller must pass the source at its start.
    KV_RETURN_IF_FAILED(ReadSome(source, &fileHeader, kFileHeaderBytes, &got));
    KV_RETURN_HR_IF(E_INVALIDARG, got < kFileHeaderBytes);
    const bool bmp = fileHeader.bfType == KV_BMP_SIGNATURE;
    bool repair = false;
    if (bmp) {
        repair = fileHeader.bfSize != static_cast<DWORD>(sourceSize);
    } else {
        // Without the BM signature, the 14 bytes just read already belong to the info header, so
        // reading starts over.
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(source));
    }
    // A refused packed DIB is E_INVALIDARG (the stream may be anything), a refused
    // BMP file a bad image.
    const HRESULT refused = bmp ? WINCODEC_ERR_BADIMAGE : E_INVALIDARG;

    BITMAPINFOHEADER info{};
    KV_RETURN_IF_FAILED(ReadSome(source, &info, kInfoHeaderBytes, &got));
    // Narrower than CheckInfoHeader, which also lets 108-byte headers through.
    KV_RETURN_HR_IF(refused, got < kInfoHeaderBytes || (info.biSize != 40 && info.biSize != 124));
    KV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, !CheckInfoHeader(&info));

    // biSizeImage is always made S: the decoder behind never trusts it, RLE included.
    const UINT64 strideSize = StrideSize(info);
    if (strideSize > kMaxHeaderSize) {
        KV_LOG_WARNING("%s", kTooLarge);
        return E_INVALIDARG;
    }
    if (info.biSizeImage != strideSize) {
        repair = true;
        info.biSizeImage = static_cast<DWORD>(strideSize);
    }
    if (IsUncompressed(info)) {
        // In a truncated file bfSize may equal the real length and still be smaller than the pixel
        // data. Such a file counts as repairable, and Read fills the missing tail with zeros.
        if (bmp && fileHeader.bfSize < strideSize) {
            repair = true;
        }
        // A source smaller than its unpadded pixels alone is refused instead of being filled up.
        KV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, sourceSize != 0 && sourceSize < UnpaddedSize(info));
    }
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::SetStream2Original(source));
    // A BMP with nothing to correct gets no wrapper. The rewind just above leaves it at its start,
    // ready to be read directly.
    KV_RETURN_HR_IF(E_INVALIDARG, bmp && !repair);

    // Colour entries between the header and the pixels. A 40-byte bit-field header is
    // followed by its three masks, which biClrUsed counts in the engine's own DIBs (3)
    // and does not in others (0).
    UINT64 colors = 0;
    if (info.biSize == 40 && info.biCompression == BI_BITFIELDS) {
        colors = (info.biClrUsed == 0 || info.biClrUsed == 3) ? 3 : 3 + static_cast<UINT64>(info.biClrUsed);
    } else if (info.biClrUsed != 0) {
        colors = info.biClrUsed;
    } else if (info.biBitCount <= 8) {
        colors = UINT64{1} << info.biBitCount;
    }
    // Indexed pixels cannot address more entries than their depth allows, for example 16 at 4
    // bits.
    KV_RETURN_HR_IF(refused, info.biBitCount <= 8 && info.biClrUsed > (1u << info.biBitCount));
    // This is an offset in the source, where a packed DIB has no file header, while offBits below
    // is an offset in the finished stream, which has one. For a packed 8-bit DIB with a 40-byte
    // header and 256 colours they are 1064 and 1078.
    const UINT64 tableEnd = (bmp ? kFileHeaderBytes : 0) + static_cast<UINT64>(info.biSize) + 4 * colors;
    KV_RETURN_HR_IF(refused, sourceSize != 0 && tableEnd > sourceSize);

    UINT64 offBits = info.biSize + UINT64{kFileHeaderBytes} + 4 * colors;
    // A BMP file's own offset is kept when it leaves a gap before its pixels that the
    // made-up one would lose.
    if (bmp && fileHeader.bfOffBits >= offBits && fileHeader.bfOffBits <= sourceSize) {
        offBits = fileHeader.bfOffBits;
    }
    if (offBits > kMaxHeaderSize) {
        KV_LOG_WARNING("%s", kTooLarge);
        return E_INVALIDARG;
    }
    const UINT64 bfSize = info.biSize == 124 ? strideSize + kFileHeaderBytes + kInfoHeaderBytes + 4 * colors
                                             : strideSize + offBits;
    BITMAPFILEHEADER made{};
    made.bfType = KV_BMP_SIGNATURE;
    made.bfOffBits = static_cast<DWORD>(offBits);
    // Capped so that the value fits the 32-bit field. The uncapped bfSize goes to Initialize,
    // which refuses a size above the limit.
    made.bfSize = static_cast<DWORD>(std::min(bfSize, kMaxHeaderSize + 1));
    // Only the first 40 bytes of the info header are replaced. With a 124-byte header the
    // remaining 84 come from the source, as the colour table does.
    const UINT skip = bmp ? kFileHeaderBytes + kInfoHeaderBytes : kInfoHeaderBytes;

    DIBStream* stream = new (std::nothrow) DIBStream();
    if (stream == nullptr) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    stream->AddRef();  // the last Release destroys it on every path
    HRESULT hr = stream->Initialize(source, &made, &info, skip, bfSize);
    IStream* result = nullptr;
    if (SUCCEEDED(hr)) {
        hr = stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(&result));
    }
    // Gives up the reference taken above. After success the one held by result keeps the stream
    // alive; after a failure this destroys it.
    stream->Release();
    KV_RETURN_IF_FAILED(hr);
    *out = result;
    return S_OK;
}

HRESULT DIBStream::Initialize(IStream* source, const BITMAPFILEHEADER* fileHeader,
                              const BITMAPINFOHEADER* infoHeader, UINT skip, UINT64 bfSize) {
    KV_TRACE_SCOPE("DIBStream::Initialize", 4);
    if (source == nullptr || fileHeader == nullptr || infoHeader == nullptr) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    KV_RETURN_IF_FAILED(source->Stat(&m_sourceStat, STATFLAG_NONAME));
    if (m_sourceStat.cbSize.QuadPart > kMaxHeaderSize || bfSize > kMaxHeaderSize) {
        KV_LOG_WARNING("%s", kTooLarge);
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(SeekSource(source, skip));
    if (m_source != nullptr) {
        m_source->Release();
    }
    m_source = source;
    m_source->AddRef();
    m_skip = skip;
    const UINT64 sourceSize = m_sourceStat.cbSize.QuadPart;
    const UINT64 sourceEnd = sourceSize > skip ? sourceSize - skip + kHeaderBytes : kHeaderBytes;
    // The larger end wins: source data beyond the declared size stays readable, and a source that
    // is too short is extended with zeros.
    m_size = static_cast<UINT>(std::max(sourceEnd, bfSize));
    std::memcpy(m_headers, fileHeader, kFileHeaderBytes);
    std::memcpy(m_headers + kFileHeaderBytes, infoHeader, kInfoHeaderBytes);
    m_position = 0;
    return S_OK;
}

DIBStream::~DIBStream() {
    if (m_source != nullptr) {
        m_source->Release();
    }
}

// Position in this stream where the source's bytes run out. A source no longer than m_skip
// contributes none, so the end is then that of the headers.
UINT64 DIBStream::SourceEnd() const {
    const UINT64 sourceSize = m_sourceStat.cbSize.QuadPart;
    return sourceSize > m_skip ? sourceSize - m_skip + kHeaderBytes : kHeaderBytes;
}

// ---------------------------------------------------------------------------------
// IStream

HRESULT DIBStream::Read(void* buffer, ULONG count, ULONG* read) {
    KV_TRACE_SCOPE("DIBStream::Read", 0xFE);
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    if (read != nullptr) {
        *read = 0;
    }
    if (count == 0) {
        return S_OK;
    }
    BYTE* out = static_cast<BYTE*>(buffer);
    // The sum is made in 64 bits, so a large count cannot wrap around before it is clipped to
    // m_size.
    const UINT64 end = std::min<UINT64>(static_cast<UINT64>(m_position) + count, m_size);
    if (end <= m_position) {
        return S_FALSE;
    }
    const UINT64 sourceEnd = SourceEnd();
    ULONG delivered = 0;
    if (m_position < kHeaderBytes) {
        const UINT64 stop = std::min<UINT64>(end, kHeaderBytes);
        const ULONG n = static_cast<ULONG>(stop - m_position);
        std::memcpy(out, m_headers + m_position, n);
        delivered += n;
        m_position += n;
    }
    bool shortRead = false;
    if (m_position < end && m_position < sourceEnd) {
        // The source is positioned on each call because others may have moved its pointer. Stream
        // position kHeaderBytes corresponds to source offset m_skip.
        const HRESULT seekHr = SeekSource(m_source, m_skip + (static_cast<UINT64>(m_position) - kHeaderBytes));
        if (FAILED(seekHr)) {
            if (read != nullptr) {
                *read = delivered;
            }
            KV_RETURN_HR(seekHr);
        }
        const ULONG want = static_cast<ULONG>(std::min(end, sourceEnd) - m_position);
        ULONG got = 0;
        const HRESULT readHr = ReadSome(m_source, out + delivered, want, &got);
        delivered += got;
        // Advances by what arrived even if the read failed, so the position agrees with the count
        // reported to the caller.
        m_position += got;
        if (FAILED(readHr)) {
            if (read != nullptr) {
                *read = delivered;
            }
            KV_RETURN_HR(readHr);
        }
        shortRead = got < want;
    }
    // Zeros start only where the source really ends. After a short source read the call returns
    // early instead, so the caller can go on from the same position without real bytes being
    // replaced by zeros.
    if (!shortRead && m_position >= sourceEnd && m_position < end) {
        const ULONG n = static_cast<ULONG>(end - m_position);
        std::memset(out + delivered, 0, n);
        delivered += n;
        m_position += n;
    }
    if (read != nullptr) {
        *read = delivered;
    }
    return delivered < count ? S_FALSE : S_OK;
}

HRESULT DIBStream::Write(const void*, ULONG, ULONG*) { return STG_E_INVALIDFUNCTION; }

HRESULT DIBStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    KV_TRACE_SCOPE("DIBStream::Seek", 0xFE);
    // Stored before any check, so a refused seek reports the unchanged position.
    if (newPosition != nullptr) {
        newPosition->QuadPart = m_position;
    }
    int64_t base = 0;
    switch (origin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = m_position;
        break;
    case STREAM_SEEK_END:
        base = m_size;
        break;
    default:
        return E_INVALIDARG;
    }
    int64_t target = 0;
    // The upper limit is UINT_MAX because m_position is a 32-bit field.
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target > static_cast<int64_t>(UINT_MAX)) {
        return HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW);
    }
    // Seeking exactly to the end is allowed, beyond it is not.
    if (target < 0 || target > static_cast<int64_t>(m_size)) {
        return E_INVALIDARG;
    }
    m_position = static_cast<UINT>(target);
    // Positions within the headers map to m_skip. An offset past the source's end is not sought,
    // as only zeros are served there.
    const UINT64 offset = m_skip + (m_position > kHeaderBytes ? m_position - kHeaderBytes : 0);
    if (offset <= m_sourceStat.cbSize.QuadPart) {
        KV_RETURN_IF_FAILED(SeekSource(m_source, offset));
    }
    if (newPosition != nullptr) {
        newPosition->QuadPart = m_position;
    }
    return S_OK;
}

HRESULT DIBStream::SetSize(ULARGE_INTEGER) { return STG_E_INVALIDFUNCTION; }

HRESULT DIBStream::CopyTo(IStream* destination, ULARGE_INTEGER count, ULARGE_INTEGER* read,
                          ULARGE_INTEGER* written) {
    KV_TRACE_SCOPE("DIBStream::CopyTo", 0xFE);
    if (read != nullptr) {
        read->QuadPart = 0;
    }
    if (written != nullptr) {
        written->QuadPart = 0;
    }
    if (destination == nullptr) {
        return E_INVALIDARG;
    }
    // Through this stream's own Read, at most 1 MiB per pass.
    UINT64 totalRead = 0;
    UINT64 totalWritten = 0;
    // Both totals are handed out before the result is checked, so a copy that fails midway still
    // tells how far it came.
    const HRESULT hr = KVWICKERNEL::StreamCopyTo(this, destination, count.QuadPart, &totalRead, &totalWritten);
    if (read != nullptr) {
        read->QuadPart = totalRead;
    }
    if (written != nullptr) {
        written->QuadPart = totalWritten;
    }
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

// Succeeds because a read-only stream has nothing pending to write.
HRESULT DIBStream::Commit(DWORD) { return S_OK; }

HRESULT DIBStream::Revert() { return S_OK; }

HRESULT DIBStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT DIBStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) { return STG_E_INVALIDFUNCTION; }

HRESULT DIBStream::Stat(STATSTG* stat, DWORD flags) {
    if (stat == nullptr) {
        return E_INVALIDARG;
    }
    // Reports the length of the assembled stream, with new headers and zero fill, not that of the
    // source.
    return KVWICKERNEL::FillStreamStat(stat, flags, m_size, false);
}

HRESULT DIBStream::Clone(IStream**) { return E_NOTIMPL; }
