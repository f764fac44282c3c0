// libjpeg-turbo compression into a stream (see WICJpegCompressor.h).
#include "platform/wic/WICJpegCompressor.h"

#include <csetjmp>
#include <cstdio>
#include <cmath>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// Size of the block collected before each stream write. InitDestination, EmptyOutputBuffer and the
// vector in State must all use this same value, or libjpeg would write past the buffer or bytes
// would be lost.
constexpr size_t kSinkBytes = 64 * 1024;
// Rows handed to libjpeg at a time. It bounds the pointer array on the stack and the CMYK copy: at
// width 100 that copy takes 400 x 16 = 6400 bytes.
constexpr UINT kRowsPerCall = 16;

// pub must stay the first member: libjpeg knows only its address, and OnError casts that back to
// the whole struct.
struct ErrorMgr {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Follows the same first-member rule as ErrorMgr. The stream is a plain pointer without a
// reference of its own, so the caller must keep it alive until the last write.
struct Sink {
    jpeg_destination_mgr pub;
    IStream* stream;
    BYTE* buffer;
    HRESULT hr;  // the stream's failure that ended the file
};

// Replaces libjpeg's default handler, which would exit the process. The jump lands in whichever of
// the three setjmp functions below is running.
[[noreturn]] void OnError(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ErrorMgr*>(cinfo->err)->jump, 1);
}

// libjpeg's default prints warnings to stderr; a library stays quiet.
void OnOutputMessage(j_common_ptr) {}

HRESULT WriteAll(IStream* stream, const BYTE* data, size_t bytes) {
    while (bytes > 0) {
        const ULONG chunk = bytes > 0x40000000 ? 0x40000000 : ULONG(bytes);
        ULONG written = 0;
        const HRESULT hr = stream->Write(data, chunk, &written);
        if (FAILED(hr)) {
            return hr;
        }
        // A stream may report success and still take less than asked; without this check the file
        // would silently miss bytes.
        if (written < chunk) {
            return STG_E_MEDIUMFULL;
        }
        data += chunk;
        bytes -= chunk;
    }
    return S_OK;
}

void InitDestination(j_compress_ptr cinfo) {
    Sink* s = reinterpret_cast<Sink*>(cinfo->dest);
    s->pub.next_output_byte = s->buffer;
    s->pub.free_in_buffer = kSinkBytes;
}

// libjpeg calls this when the buffer is full, which can happen during any of the three setjmp
// functions.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    Sink* s = reinterpret_cast<Sink*>(cinfo->dest);
    // Writes the whole buffer and ignores free_in_buffer, which libjpeg does not keep up to date
    // at this call.
    s->hr = WriteAll(s->stream, s->buffer, kSinkBytes);
    if (FAILED(s->hr)) {
        // error_exit does not return, so the buffer is not reset after a failed write. The HRESULT
        // stored in the sink survives the jump for Failure to pick up.
        cinfo->err->msg_code = JERR_FILE_WRITE;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    InitDestination(cinfo);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    Sink* s = reinterpret_cast<Sink*>(cinfo->dest);
    // Only the filled part is left to write: with 65000 bytes free, 65536 - 65000 = 536 bytes go
    // out.
    s->hr = WriteAll(s->stream, s->buffer, kSinkBytes - s->pub.free_in_buffer);
    if (FAILED(s->hr)) {
        cinfo->err->msg_code = JERR_FILE_WRITE;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
}

}  // namespace

// Lives on the heap behind a unique_ptr, so the pointers that cinfo holds to err and sink stay
// valid for the compressor's whole life.
struct KvJpegCompressor::State {
    jpeg_compress_struct cinfo{};
    ErrorMgr err{};
    Sink sink{};
    bool created = false;
    bool failed = false;
    bool finished = false;
    KvJpegSettings settings;
    std::vector<BYTE> buffer = std::vector<BYTE>(kSinkBytes);
    std::vector<BYTE> inverted;  // CMYK rows of one call, inverted
};

namespace {

// The setjmp frames: plain data only, so a longjmp out of libjpeg skips no destructor.

bool StartCompress(KvJpegCompressor::State* s) {
    // Every function that calls libjpeg arms the jump anew, because a jmp_buf is dead once the
    // function that set it has returned.
    if (setjmp(s->err.jump) != 0) {
        return false;
    }
    jpeg_compress_struct* c = &s->cinfo;
    // Must precede jpeg_create_compress, which can already report errors. jpeg_std_error fills in
    // the whole table, so the two overrides have to follow it.
    c->err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = OnError;
    s->err.pub.output_message = OnOutputMessage;
    jpeg_create_compress(c);
    s->created = true;
    // Set only after creation, because jpeg_create_compress zeroes the struct apart from a few
    // fields such as err.
    c->dest = &s->sink.pub;
    s->sink.pub.init_destination = InitDestination;
    s->sink.pub.empty_output_buffer = EmptyOutputBuffer;
    s->sink.pub.term_destination = TermDestination;

    const KvJpegSettings& set = s->settings;
    c->image_width = set.width;
    c->image_height = set.height;
    switch (set.input) {
    case KvJpegInput::Gray8:
        c->input_components = 1;
        c->in_color_space = JCS_GRAYSCALE;
        break;
    case KvJpegInput::Bgr24:
        c->input_components = 3;
        c->in_color_space = JCS_EXT_BGR;
        break;
    case KvJpegInput::Cmyk32:
        c->input_components = 4;
        c->in_color_space = JCS_CMYK;
        break;
    }
    // Defaults give YCbCr 4:2:0 for colour, one component for gray, and for CMYK
    // four components with the Adobe marker (transform 0) and no JFIF marker.
    jpeg_set_defaults(c);
    // Follows jpeg_set_defaults, which would otherwise reset the quality. TRUE keeps the
    // quantisation values within 255, as baseline JPEG requires.
    jpeg_set_quality(c, set.quality, TRUE);
    if (set.writeDensity) {
        c->density_unit = 1;
        c->X_density = set.dpiX;
        c->Y_density = set.dpiY;
    }
    jpeg_start_compress(c, TRUE);
    return true;
}

bool WriteScanlines(KvJpegCompressor::State* s, JSAMPROW* rows, UINT count) {
    if (setjmp(s->err.jump) != 0) {
        return false;
    }
    UINT done = 0;
    while (done < count) {
        const JDIMENSION n = jpeg_write_scanlines(&s->cinfo, rows + done, count - done);
        if (n == 0) {
            return false;  // a suspending destination; ours never suspends
        }
        done += n;
    }
    return true;
}

bool FinishCompress(KvJpegCompressor::State* s) {
    if (setjmp(s->err.jump) != 0) {
        return false;
    }
    jpeg_finish_compress(&s->cinfo);
    return true;
}

// sink.hr holds a failure only when a destination callback stored one, which tells a stream error
// from libjpeg's own.
HRESULT Failure(KvJpegCompressor::State* s) {
    s->failed = true;
    return FAILED(s->sink.hr) ? s->sink.hr : E_FAIL;
}

}  // namespace

KvJpegCompressor::KvJpegCompressor() : m_state(std::make_unique<State>()) {}

KvJpegCompressor::~KvJpegCompressor() {
    if (m_state->created) {
        jpeg_destroy_compress(&m_state->cinfo);
    }
}

UINT64 KvJpegCompressor::RowBytes(KvJpegInput input, UINT width) {
    const UINT64 bytes = input == KvJpegInput::Gray8 ? 1 : input == KvJpegInput::Bgr24 ? 3 : 4;
    return bytes * width;
}

HRESULT KvJpegCompressor::Start(IStream* stream, const KvJpegSettings& settings) {
    State* s = m_state.get();
    if (s->created || s->failed) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    // These refusals leave the state untouched, so Start may be called again with better
    // arguments; a failure inside libjpeg ends that.
    if (stream == nullptr || settings.width == 0 || settings.height == 0 || settings.width > JPEG_MAX_DIMENSION ||
        settings.height > JPEG_MAX_DIMENSION || settings.quality < 1 || settings.quality > 100 ||
        (settings.writeDensity && (settings.dpiX == 0 || settings.dpiY == 0))) {
        return E_INVALIDARG;
    }
    s->settings = settings;
    s->sink.stream = stream;
    s->sink.buffer = s->buffer.data();
    s->sink.hr = S_OK;
    if (settings.input == KvJpegInput::Cmyk32) {
        s->inverted.resize(size_t(RowBytes(settings.input, settings.width)) * kRowsPerCall);
    }
    return StartCompress(s) ? S_OK : Failure(s);
}

UINT KvJpegCompressor::RowsWritten() const { return m_state->created ? m_state->cinfo.next_scanline : 0; }

HRESULT KvJpegCompressor::WriteRows(const BYTE* rows, UINT stride, UINT count) {
    State* s = m_state.get();
    if (!s->created || s->failed || s->finished) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    const UINT64 rowBytes = RowBytes(s->settings.input, s->settings.width);
    if (count == 0) {
        return S_OK;
    }
    // The subtraction cannot wrap, since next_scanline never passes the height. With 90 of 100
    // rows written, a count of 11 is refused before any row is taken.
    if (rows == nullptr || stride < rowBytes || count > s->settings.height - s->cinfo.next_scanline) {
        return E_INVALIDARG;
    }
    JSAMPROW pointers[kRowsPerCall];
    // 40 rows go through as 16, 16 and 8, and the inverted buffer is reused by each batch.
    for (UINT done = 0; done < count;) {
        const UINT n = count - done < kRowsPerCall ? count - done : kRowsPerCall;
        for (UINT i = 0; i < n; ++i) {
            const BYTE* row = rows + UINT64(done + i) * stride;
            if (s->settings.input == KvJpegInput::Cmyk32) {
                BYTE* out = s->inverted.data() + rowBytes * i;
                for (UINT64 k = 0; k < rowBytes; ++k) {
                    out[k] = BYTE(255 - row[k]);
                }
                pointers[i] = out;
            } else {
                // libjpeg reads input rows and never writes them.
                pointers[i] = const_cast<JSAMPROW>(row);
            }
        }
        if (!WriteScanlines(s, pointers, n)) {
            return Failure(s);
        }
        done += n;
    }
    return S_OK;
}

HRESULT KvJpegCompressor::Finish() {
    State* s = m_state.get();
    // Missing rows are caught here, before libjpeg would raise an error for them, so the
    // compressor stays usable and the remaining rows can still be written.
    if (!s->created || s->failed || s->finished || s->cinfo.next_scanline < s->settings.height) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    if (!FinishCompress(s)) {
        return Failure(s);
    }
    s->finished = true;
    return S_OK;
}

int KvJpegQualityFromImageQuality(float quality) {
    if (!(quality >= 0.01f)) {
        return 1;  // also not a number
    }
    if (quality >= 1.0f) {
        return 100;
    }
    // Halves round away from zero: 0.125f gives 12.5 and so 13.
    const long q = std::lround(double(quality) * 100.0);
    return q < 1 ? 1 : q > 100 ? 100 : int(q);
}

uint16_t KvJpegDensityFromDpi(double dpi) {
    // Written as a negation so that not a number lands here too. A result of 0 would be refused by
    // Start when a density is written.
    if (!(dpi >= 1.0)) {
        return 1;
    }
    // Tested before rounding, so that infinity and huge values never reach lround; 65534.6 still
    // rounds to 65535, which fits.
    if (dpi >= 65535.0) {
        return 65535;
    }
    return uint16_t(std::lround(dpi));
}
