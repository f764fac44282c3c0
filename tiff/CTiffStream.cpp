/*
 * Runs libtiff on a COM IStream: TIFFClientOpenExt gets the static procedures with the object
 * itself as client data, so libtiff's reads, writes and seeks come back to it. Seeks only change
 * m_position; a read or write first moves the IStream there through SeekUnderlying. The procedures
 * can return only counts and offsets, so the cause of a failure is left in m_sticky for the code
 * that called libtiff. Messages pass through process-wide handlers, which per-thread counters can
 * silence.
 */
#include "tiff/CTiffStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "platform/wic/WICImageLimits.h"
#include "platform/win32/error.h"

namespace {

// One IStream call moves at most a ULONG.
constexpr UINT64 kMaxTransfer = 0xFFFFFFFFu;

// The handlers receive no client pointer, so a QuietScope reaches them through thread-local
// counters. A scope on one thread therefore does not mute another thread, and it must end on the
// thread where it began.
thread_local UINT t_quietDepth = 0;
thread_local UINT t_heldMessages = 0;

}  // namespace

size_t CTiffStream::FormatHandlerText(char (&text)[1024], const char* format, va_list args) {
    const int written = vsnprintf(text, sizeof text, format, args);
    if (written < 0) {
        text[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole message needed. For 1500 the kept length is 1023, and
    // the difference between the two is what shows that the text was cut.
    size_t length = std::min<size_t>(static_cast<size_t>(written), sizeof text - 1);
    if (static_cast<size_t>(written) > length) {
        size_t start = length;
        size_t continuation = 0;
        // Steps back over UTF-8 continuation bytes to find the lead byte of the last character. If
        // the kept 1023 bytes end in E2 82, one continuation is counted, E2 needs 3 bytes but has
        // 2, and length drops to 1021. A complete last character leaves length alone.
        while (start > 0 && continuation < 4 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) {
            --start;
            ++continuation;
        }
        if (start > 0) {
            const unsigned char lead = static_cast<unsigned char>(text[start - 1]);
            const size_t needed = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (needed != continuation + 1) {
                length = start - 1;
            }
        } else if (continuation > 0) {
            length = 0;
        }
        text[length] = '\0';
    }
    return length;
}

CTiffStream::CTiffStream() = default;

CTiffStream::~CTiffStream() { Clear(); }

void CTiffStream::InstallHandlers() {
    static std::once_flag once;
    // A stream constructed on another thread at the same moment waits here until both handlers are
    // set, so it cannot open libtiff before them.
    std::call_once(once, [] {
        TIFFSetWarningHandler(&CTiffStream::WarningHandler);
        TIFFSetErrorHandler(&CTiffStream::ErrorHandler);
    });
}

// The depth is a count so that scopes can nest: logging resumes when the outermost one ends. The
// running total is not reset, so messages held in an inner scope also count for the outer one.
CTiffStream::QuietScope::QuietScope() : m_start(t_heldMessages) { ++t_quietDepth; }

CTiffStream::QuietScope::~QuietScope() { --t_quietDepth; }

UINT CTiffStream::QuietScope::Held() const { return t_heldMessages - m_start; }

void CTiffStream::WarningHandler(const char* /*module*/, const char* format, va_list args) {
    if (t_quietDepth != 0) {
        ++t_heldMessages;
        return;
    }
    char text[1024];
    if (FormatHandlerText(text, format, args) > 0) {
        KVWICKERNEL_TRACE::LogWarning("TIFF Warning: %s", text);
    }
}

void CTiffStream::ErrorHandler(const char* /*module*/, const char* format, va_list args) {
    if (t_quietDepth != 0) {
        ++t_heldMessages;
        return;
    }
    char text[1024];
    if (FormatHandlerText(text, format, args) > 0) {
        KVWICKERNEL_TRACE::LogError("TIFF Error: %s", text);
    }
}

HRESULT CTiffStream::Initialize(IStream* stream, const char* name, const char* mode) {
    KV_TRACE_SCOPE("CTiffStream::Initialize", 0xFF);
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr);
    KV_RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), m_tiff != nullptr || m_stream != nullptr);
    m_sticky = KVWICKERNEL_UTILITY::SetStream2Original(stream);
    KV_RETURN_IF_FAILED(m_sticky);
    m_stat = STATSTG{};
    m_sticky = stream->Stat(&m_stat, STATFLAG_NONAME);
    KV_RETURN_IF_FAILED(m_sticky);
    if (name != nullptr) {
        m_name = name;
    }
    if (mode != nullptr) {
        m_mode = mode;
    }
    m_position = 0;
    // The reference and m_stream must be in place before the open, because libtiff calls the
    // procedures while opening and they refuse without a stream.
    stream->AddRef();
    m_stream = stream;

    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options != nullptr) {
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(KV_MAX_DECODE_BUFFER_BYTES));
    }
    m_tiff = TIFFClientOpenExt(m_name.c_str(), m_mode.c_str(), static_cast<thandle_t>(this), &ReadProc, &WriteProc,
                               &SeekProc, &CloseProc, &SizeProc, &MapProc, &UnmapProc, options);
    if (options != nullptr) {
        TIFFOpenOptionsFree(options);
    }
    if (m_tiff == nullptr) {
        m_sticky = E_FAIL;
        m_stream->Release();
        m_stream = nullptr;
        KV_RETURN_HR(E_FAIL);
    }
    // The engine reads and writes classic TIFF only.
    if (TIFFIsBigTIFF(m_tiff)) {
        KV_LOG_ERROR_MSG(E_FAIL, "BigTIFF is not supported");
        m_sticky = E_FAIL;
        Clear();
        return E_FAIL;
    }
    return S_OK;
}

void CTiffStream::Clear() {
    KV_TRACE_SCOPE("CTiffStream::Clear", 0xFF);
    if (m_tiff != nullptr) {
        // TIFFClose may still write through WriteProc, which needs m_stream, so the stream is
        // released after it. Both pointers become null, which makes a second Clear, such as the
        // destructor's, do nothing.
        TIFFClose(m_tiff);
        m_tiff = nullptr;
    }
    if (m_stream != nullptr) {
        m_stream->Release();
        m_stream = nullptr;
    }
}

bool CTiffStream::IsValid() const {
    if (m_tiff == nullptr || m_stream == nullptr) {
        return false;
    }
    // A reader stays usable with a failure recorded, since the next absolute seek clears it; a
    // writer that stops on errors does not.
    const bool reader = !m_mode.empty() && (m_mode[0] == 'r' || m_mode[0] == 'R');
    return reader || !m_stopOnError || SUCCEEDED(m_sticky);
}

bool CTiffStream::SeekUnderlying() {
    LARGE_INTEGER move{};
    move.QuadPart = static_cast<LONGLONG>(m_position);
    ULARGE_INTEGER now{};
    m_sticky = m_stream->Seek(move, STREAM_SEEK_SET, &now);
    if (FAILED(m_sticky)) {
        return false;
    }
    // A seek that succeeds but lands elsewhere counts as a failure, or the transfer would use the
    // wrong offset.
    if (now.QuadPart != m_position) {
        m_sticky = E_FAIL;
        return false;
    }
    return true;
}

// Every refusal and failure is a read of 0 bytes, not -1: libtiff 4.5 adds the result
// to the count it has read before it checks it, so a -1 would make it clear one byte
// past the end of its strip buffer.
tmsize_t CTiffStream::ReadProc(thandle_t client, void* buffer, tmsize_t size) noexcept {
    auto* self = static_cast<CTiffStream*>(client);
    if (buffer == nullptr || self == nullptr || self->m_stream == nullptr ||
        (self->m_stopOnError && FAILED(self->m_sticky))) {
        return 0;
    }
    if (size == 0) {
        return 0;
    }
    const UINT64 recorded = self->RecordedSize();
    // A position equal to the size passes and gives a read of 0 bytes with no failure recorded;
    // one beyond it is refused, which also keeps the subtraction below from wrapping. With 1000
    // bytes recorded, a 200-byte read at 900 delivers 100.
    if (size < 0 || self->m_position > recorded) {
        self->m_sticky = E_INVALIDARG;
        return 0;
    }
    // A read that reaches past the end delivers the bytes up to the recorded size.
    const UINT64 n = std::min<UINT64>(static_cast<UINT64>(size), recorded - self->m_position);
    if (!self->SeekUnderlying()) {
        return 0;
    }
    BYTE* out = static_cast<BYTE*>(buffer);
    for (UINT64 done = 0; done < n;) {
        const ULONG part = static_cast<ULONG>(std::min(n - done, kMaxTransfer));
        ULONG got = 0;
        self->m_sticky = self->m_stream->Read(out + done, part, &got);
        if (FAILED(self->m_sticky)) {
            if (SUCCEEDED(self->m_readFault)) {
                self->m_readFault = self->m_sticky;
            }
            return 0;
        }
        if (got != part) {
            self->m_sticky = E_FAIL;
            return 0;
        }
        done += part;
    }
    // Moved only once every part has arrived, so a failed read leaves the position where it was.
    // WriteProc instead advances by what was written before the failure.
    self->m_position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t CTiffStream::WriteProc(thandle_t client, void* buffer, tmsize_t size) noexcept {
    auto* self = static_cast<CTiffStream*>(client);
    if (buffer == nullptr || self == nullptr || self->m_stream == nullptr || self->m_discard ||
        (self->m_stopOnError && FAILED(self->m_sticky))) {
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    if (size < 0) {
        self->m_sticky = E_INVALIDARG;
        return -1;
    }
    if (!self->SeekUnderlying()) {
        return -1;
    }
    const UINT64 n = static_cast<UINT64>(size);
    const BYTE* in = static_cast<const BYTE*>(buffer);
    UINT64 written = 0;
    while (written < n) {
        const ULONG part = static_cast<ULONG>(std::min(n - written, kMaxTransfer));
        ULONG put = 0;
        self->m_sticky = self->m_stream->Write(in + written, part, &put);
        // Limits the count to what was asked for, so a stream that reports more cannot push
        // written past n.
        written += std::min(put, part);
        if (FAILED(self->m_sticky) || put < part) {
            self->m_sticky = WINCODEC_ERR_STREAMWRITE;
            break;
        }
    }
    self->m_position += written;
    if (self->m_position > self->m_stat.cbSize.QuadPart) {
        self->m_stat.cbSize.QuadPart = self->m_position;
    }
    // A short count tells libtiff that the write failed.
    return static_cast<tmsize_t>(written);
}

toff_t CTiffStream::SeekProc(thandle_t client, toff_t offset, int whence) noexcept {
    auto* self = static_cast<CTiffStream*>(client);
    if (whence < 0 || whence > 2 || self == nullptr || self->m_stream == nullptr) {
        return static_cast<toff_t>(-1);
    }
    if (self->m_stopOnError && FAILED(self->m_sticky)) {
        // SEEK_SET and SEEK_END give a position that does not depend on the failed call, so they
        // clear the failure; a relative move would build on it and is refused.
        if (whence == SEEK_CUR) {
            return static_cast<toff_t>(-1);
        }
        self->m_sticky = S_OK;
    }
    // No IStream call: reads and writes seek to the kept position themselves.
    switch (whence) {
        case SEEK_SET: self->m_position = offset; break;
        // toff_t is unsigned, so a backward move relies on wraparound: at position 100, an offset
        // of 2^64 - 10 gives 90.
        case SEEK_CUR: self->m_position += offset; break;
        default: self->m_position = self->RecordedSize() + offset; break;
    }
    return self->m_position;
}

toff_t CTiffStream::SizeProc(thandle_t client) noexcept {
    auto* self = static_cast<CTiffStream*>(client);
    if (self == nullptr || self->m_stream == nullptr) {
        return static_cast<toff_t>(-1);
    }
    return self->RecordedSize();
}

// Closing libtiff leaves the IStream alone; its reference is released in Clear.
int CTiffStream::CloseProc(thandle_t /*client*/) noexcept { return 0; }

// No mapping: libtiff reads everything through ReadProc.
int CTiffStream::MapProc(thandle_t /*client*/, void** /*base*/, toff_t* /*size*/) noexcept { return 0; }

void CTiffStream::UnmapProc(thandle_t /*client*/, void* /*base*/, toff_t /*size*/) noexcept {}
