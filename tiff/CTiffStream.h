// CTiffStream: libtiff over a COM IStream. The stream object is libtiff's client: it
// answers read, write, seek, size, close, map and unmap on the stream, keeps its own
// 64-bit position and a sticky HRESULT recording what went wrong underneath libtiff.
//
// Sticky result: each step of Initialize and each IStream call of a client procedure
// stores its HRESULT; with the stop-on-error flag set, a failure in it makes reads
// (0 bytes), writes and relative seeks (-1) refuse until an absolute seek clears it.
//
// The handle is opened with libtiff's single-allocation limit at the decode buffer
// cap (1 GiB), and BigTIFF files are refused after the open (E_FAIL). The libtiff
// warning and error handlers are installed once per process by the first stream.
#pragma once

#include <tiffio.h>

#include <string>

#include "platform/com/stream.h"

class CTiffStream {
public:
    CTiffStream();
    virtual ~CTiffStream();
    CTiffStream(const CTiffStream&) = delete;
    CTiffStream& operator=(const CTiffStream&) = delete;

    // Rewinds the stream and opens libtiff on it in mode "r", "w" or "a".
    HRESULT Initialize(IStream* stream, const char* name, const char* mode);
    // Closes libtiff (a handle opened for writing writes its pending directory) and
    // releases the stream. The sticky result and the recorded size stay.
    void Clear();
    // A handle and a stream are present and the stream is a reader, or does not stop
    // on errors, or has no failure recorded.
    bool IsValid() const;

    TIFF* Handle() const { return m_tiff; }
    HRESULT StickyResult() const { return m_sticky; }
    // The first failure the IStream itself gave to a read (not a short read). Unlike
    // the sticky result it is never cleared: data libtiff asked for never came, so
    // whatever was decoded after it cannot be trusted even when continuing on errors.
    HRESULT ReadFault() const { return m_readFault; }
    void SetStickyResult(HRESULT hr) { m_sticky = hr; }
    bool StopOnError() const { return m_stopOnError; }
    void SetStopOnError(bool stop) { m_stopOnError = stop; }
    // The recorded stream size: the size the stream had at Initialize, grown by writes.
    UINT64 RecordedSize() const { return m_stat.cbSize.QuadPart; }
    UINT64 Position() const { return m_position; }

    // libtiff's client procedures; the client data is the CTiffStream. None throws.
    static tmsize_t ReadProc(thandle_t client, void* buffer, tmsize_t size) noexcept;
    static tmsize_t WriteProc(thandle_t client, void* buffer, tmsize_t size) noexcept;
    static toff_t SeekProc(thandle_t client, toff_t offset, int whence) noexcept;
    static toff_t SizeProc(thandle_t client) noexcept;
    static int CloseProc(thandle_t client) noexcept;
    static int MapProc(thandle_t client, void** base, toff_t* size) noexcept;
    static void UnmapProc(thandle_t client, void* base, toff_t size) noexcept;

    // Stores the two handlers as libtiff's process-wide warning and error handlers,
    // once per process (run by every stream's construction).
    static void InstallHandlers();
    // Log libtiff's message as "TIFF Warning: %s" / "TIFF Error: %s", cut at 1023
    // bytes on a UTF-8 character boundary. The module name is not used.
    static void WarningHandler(const char* module, const char* format, va_list args);
    static void ErrorHandler(const char* module, const char* format, va_list args);
    // The handlers' text: formatted into 1024 bytes; a message cut short loses the
    // bytes of an incomplete last UTF-8 character. Returns its length.
    static size_t FormatHandlerText(char (&text)[1024], const char* format, va_list args);

    // While one lives, libtiff's warnings and errors on this thread are held back from
    // the log and counted: for a trial read whose messages a second read tells again.
    class QuietScope {
    public:
        QuietScope();
        ~QuietScope();
        QuietScope(const QuietScope&) = delete;
        QuietScope& operator=(const QuietScope&) = delete;
        // Messages held back since this scope began.
        UINT Held() const;

    private:
        UINT m_start;
    };

protected:
    // Moves the IStream to the stream object's position (sticky result set).
    bool SeekUnderlying();

    TIFF* m_tiff = nullptr;
    HRESULT m_sticky = S_OK;
    HRESULT m_readFault = S_OK;
    bool m_stopOnError = true;
    IStream* m_stream = nullptr;
    STATSTG m_stat{};
    UINT64 m_position = 0;
    std::string m_name;
    std::string m_mode;
    // Set by a writer that abandons its page: the write procedure refuses from then on.
    bool m_discard = false;

private:
    struct HandlerInstaller {
        HandlerInstaller() { CTiffStream::InstallHandlers(); }
    };
    HandlerInstaller m_handlers;
};
