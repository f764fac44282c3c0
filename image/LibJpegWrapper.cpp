/*
 * Decodes a JPEG stream row by row through libjpeg and turns the library's callbacks into
 * HRESULTs. A start allocates the structures, creates the decompressor, reads the header and
 * begins output; ReadRow then delivers one row per call, and initializing again with the same
 * stream and scale goes back to the top. Fatal library errors jump back into the guarded call and
 * become E_FAIL, while stream failures are kept in m_readFault, because the library sees them only
 * as missing data. The APP1 handler notes where the Exif payload lies during the header read, and
 * CopyExifSubStream fetches it later.
 */
#include "image/LibJpegWrapper.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jerror.h>

#include "kernel/Result.h"
#include "kernel/StreamImplCreator.h"
#include "kernel/StreamUtil.h"
#include "platform/com/comptr.h"
#include "platform/win32/error.h"
#include "platform/wic/WICImageLimits.h"

namespace {

// Shared by all wrappers in the process, hence atomic.
std::atomic<UINT64> g_startCount{0};
std::atomic<UINT64> g_restartCount{0};
// Negative means off: progress_monitor acts only on a row of 0 or more.
std::atomic<int> g_fatalRow{-1};
std::atomic<UINT64> g_injectedFatalCount{0};

HRESULT SeekTo(IStream* stream, UINT64 position) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(position);
    return stream->Seek(at, STREAM_SEEK_SET, nullptr);
}

}  // namespace

UINT64 LibJpegWrapper::KvTestHook_StartCount() { return g_startCount.load(); }
UINT64 LibJpegWrapper::KvTestHook_RestartCount() { return g_restartCount.load(); }
// Applies to every wrapper, and stays set after it fires until another value is stored.
void LibJpegWrapper::KvTestHook_SetFatalRow(int row) { g_fatalRow.store(row); }
UINT64 LibJpegWrapper::KvTestHook_InjectedFatalCount() { return g_injectedFatalCount.load(); }

LibJpegWrapper::LibJpegWrapper() = default;

LibJpegWrapper::~LibJpegWrapper() {
    KV_FUNCTION_NAME("LibJpegWrapper::~LibJpegWrapper");
    // Done here first so that a failure is logged; ReleaseAll would drop the result. It clears
    // m_controllerCreated, so ReleaseAll does not repeat it.
    if (m_controllerCreated) {
        KV_LOG_IF_FAILED(UninitializeController());
    }
    ReleaseAll();
}

// ---- Start, restart, release ----

HRESULT LibJpegWrapper::Initialize(IStream* stream, UINT scaleDenominator) {
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    // A started wrapper accepts only the same stream pointer and the same scale, and takes them as
    // a request to restart. Anything else is refused and leaves the running decode untouched.
    if (m_started) {
        if (stream == m_stream && scaleDenominator == m_scaleDenominator) {
            return Initialize_Core_Again();
        }
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    // ReleaseAll drops the stream and zeroes the scale, so both are set after it.
    ReleaseAll();
    stream->AddRef();
    m_stream = stream;
    m_scaleDenominator = scaleDenominator;
    return Initialize_Core();
}

// A failure at any step releases everything, the stream reference included, so the next Initialize
// is a fresh start.
HRESULT LibJpegWrapper::Initialize_Core() {
    KV_FUNCTION_NAME("LibJpegWrapper::Initialize_Core");
    g_startCount.fetch_add(1);
    HRESULT hr = AllocateStructures();
    if (SUCCEEDED(hr)) {
        hr = StartDecompression();
    }
    if (FAILED(hr)) {
        ReleaseAll();
        KV_RETURN_HR(hr);
    }
    return S_OK;
}

// Restarts on the structures, input buffer and stream already held; only the library's
// decompressor is destroyed and created anew. This is also the way out of the broken state. If it
// fails, nothing is kept and the caller must initialize from scratch.
HRESULT LibJpegWrapper::Initialize_Core_Again() {
    KV_FUNCTION_NAME("LibJpegWrapper::Initialize_Core_Again");
    g_restartCount.fetch_add(1);
    HRESULT hr = UninitializeController();
    m_started = false;
    m_broken = false;
    if (SUCCEEDED(hr)) {
        // init_source rewinds as well but ignores a failure; here a failed rewind fails the
        // restart.
        hr = m_stream != nullptr ? SeekTo(m_stream, 0) : WINCODEC_ERR_NOTINITIALIZED;
    }
    if (SUCCEEDED(hr)) {
        hr = StartDecompression();
    }
    if (FAILED(hr)) {
        ReleaseAll();
        KV_RETURN_HR(hr);
    }
    return S_OK;
}

// Makes all four allocations or keeps none. The failure path is ReleaseAll, so it gives up the
// stream reference too.
HRESULT LibJpegWrapper::AllocateStructures() {
    KV_FUNCTION_NAME("LibJpegWrapper::Initialize_Core");
    m_decompressor = new (std::nothrow) jpeg_decompress_struct;
    m_errorManager = new (std::nothrow) jpeg_error_mgr;
    m_sourceManager = new (std::nothrow) jpeg_source_mgr;
    m_inputBuffer = static_cast<BYTE*>(std::malloc(m_inputBufferSize));
    if (m_decompressor == nullptr || m_errorManager == nullptr || m_sourceManager == nullptr ||
        m_inputBuffer == nullptr) {
        ReleaseAll();
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    // The zero fill matters when creation fails early: jpeg_destroy_decompress skips its work when
    // the memory manager pointer is null.
    std::memset(m_decompressor, 0, sizeof *m_decompressor);
    std::memset(m_errorManager, 0, sizeof *m_errorManager);
    std::memset(m_sourceManager, 0, sizeof *m_sourceManager);
    std::memset(m_inputBuffer, 0, m_inputBufferSize);
    return S_OK;
}

HRESULT LibJpegWrapper::InitializeController() {
    KV_FUNCTION_NAME("LibJpegWrapper::InitializeController");
    // client_data and err are set before the creation, which can already raise an error and which
    // keeps these two fields while clearing the rest of the structure. For the same reason the
    // progress and source pointers are set only afterwards.
    m_decompressor->client_data = this;
    jpeg_std_error(m_errorManager);
    m_errorManager->error_exit = error_exit;
    m_errorManager->output_message = output_message;
    m_decompressor->err = m_errorManager;
    const HRESULT hr = GuardedCreateDecompress();
    if (FAILED(hr)) {
        // A creation that failed part-way may hold library memory; destroying a
        // zero-filled or partly made decompressor is safe.
        GuardedDestroyDecompress();
        KV_RETURN_HR(hr);
    }
    m_controllerCreated = true;
    // The library's own buffers (whole-image coefficient arrays of multi-scan files)
    // stay within the buffer cap: past it the start fails before allocating.
    m_decompressor->mem->max_memory_to_use = static_cast<long>(KV_MAX_DECODE_BUFFER_BYTES);
    m_progress = jpeg_progress_mgr{};
    m_progress.progress_monitor = progress_monitor;
    m_decompressor->progress = &m_progress;
    return S_OK;
}

// Tries both steps even if the abort fails, and returns the first failure. The flags are cleared
// in either case, so a second call does nothing and returns S_OK.
HRESULT LibJpegWrapper::UninitializeController() {
    KV_FUNCTION_NAME("LibJpegWrapper::UninitializeController");
    if (!m_controllerCreated) {
        return S_OK;
    }
    const HRESULT aborted = GuardedAbortDecompress();
    if (FAILED(aborted)) {
        KV_LOG_ERROR(aborted);
    }
    const HRESULT destroyed = GuardedDestroyDecompress();
    if (FAILED(destroyed)) {
        KV_LOG_ERROR(destroyed);
    }
    m_controllerCreated = false;
    m_started = false;
    return FAILED(aborted) ? aborted : destroyed;
}

// Works on a partly built wrapper and may be called twice, since delete and free accept null. The
// controller goes first: destroying it still uses the decompressor and its error manager.
void LibJpegWrapper::ReleaseAll() {
    if (m_controllerCreated) {
        UninitializeController();
    }
    delete m_decompressor;
    delete m_errorManager;
    delete m_sourceManager;
    std::free(m_inputBuffer);
    m_decompressor = nullptr;
    m_errorManager = nullptr;
    m_sourceManager = nullptr;
    m_inputBuffer = nullptr;
    if (m_stream != nullptr) {
        m_stream->Release();
        m_stream = nullptr;
    }
    m_bytesRead = 0;
    m_readFault = S_OK;
    // Zero offset or length stands for "no Exif block" in CopyExifSubStream.
    m_exifOffset = 0;
    m_exifLength = 0;
    m_width = m_height = m_components = 0;
    m_xDensity = m_yDensity = m_densityUnit = 0;
    m_controllerCreated = false;
    m_started = false;
    m_broken = false;
    m_inRowRead = false;
    m_scaleDenominator = 0;
    m_rowFilter = nullptr;
    m_jumpTarget = nullptr;
}

HRESULT LibJpegWrapper::ReadHeader() {
    KV_FUNCTION_NAME("LibJpegWrapper::Initialize_Core");
    m_exifOffset = 0;
    m_exifLength = 0;
    KV_RETURN_IF_FAILED(InitializeController());
    // An empty buffer makes the library's first byte request call fill_input_buffer.
    m_sourceManager->next_input_byte = nullptr;
    m_sourceManager->bytes_in_buffer = 0;
    m_sourceManager->init_source = init_source;
    m_sourceManager->fill_input_buffer = fill_input_buffer;
    m_sourceManager->skip_input_data = skip_input_data;
    m_sourceManager->resync_to_restart = jpeg_resync_to_restart;
    m_sourceManager->term_source = term_source;
    m_decompressor->src = m_sourceManager;
    // Must come after the creation, which installs the default handlers, and before the header
    // read, which meets the APP1 markers.
    KV_RETURN_IF_FAILED(GuardedSetMarkerProcessor());
    // A header cut short suspends here without an error; the next library step then
    // fails in the wrong state.
    const HRESULT header = GuardedReadHeader();
    // Tested before the library's own result: a stream failure either suspends the library, which
    // then reports no error, or ends as a plain E_FAIL from a skip. The stream's HRESULT tells the
    // caller more than both.
    KV_RETURN_IF_FAILED(m_readFault);
    KV_RETURN_IF_FAILED(header);
    // Refused before anything is sized from the header.
    KV_RETURN_IF_FAILED(KvCheckImagePixels(m_decompressor->image_width, m_decompressor->image_height));
    return S_OK;
}

HRESULT LibJpegWrapper::StartDecompression() {
    KV_FUNCTION_NAME("LibJpegWrapper::Initialize_Core");
    KV_RETURN_IF_FAILED(ReadHeader());
    jpeg_decompress_struct* d = m_decompressor;
    // The scale goes in between the header read, which resets it to its default, and the start,
    // which computes the output size from it. With a denominator of 4, a 1000 x 600 image comes
    // out as 250 x 150.
    d->scale_num = 1;
    d->scale_denom = m_scaleDenominator;
    // Adobe CMYK and YCCK files store inverted samples.
    m_rowFilter = nullptr;
    if (d->saw_Adobe_marker && (d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK) &&
        (d->Adobe_transform == 0 || d->Adobe_transform == 2)) {
        // ReadRow applies the filter to finished rows, after the library has converted YCCK to
        // CMYK, so one filter serves both.
        m_rowFilter = InvertRow;
    }
    KV_RETURN_IF_FAILED(GuardedStartDecompress());
    m_width = d->output_width;
    m_height = d->output_height;
    m_components = static_cast<UINT32>(d->output_components);
    m_xDensity = d->X_density;
    m_yDensity = d->Y_density;
    // Without a JFIF marker the file states no density unit; 0 is the library's value for an
    // unknown one.
    m_densityUnit = d->saw_JFIF_marker ? d->density_unit : 0;
    m_broken = false;
    m_started = true;
    return S_OK;
}

// Reads the header once with a temporary wrapper, then asks the library for the output size at
// each denominator without starting a decode. Entry s - 1 belongs to scale 1/s: for a
// 1000-pixel-wide image, widths[3] is 250. The stream is left wherever the header read stopped, so
// the caller must restore its position, and on failure the arrays may be partly filled.
HRESULT LibJpegWrapper::ReadScaledSizes(IStream* stream, UINT (&widths)[8], UINT (&heights)[8]) {
    KV_FUNCTION_NAME("LibJpegWrapper::ReadScaledSizes");
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    LibJpegWrapper probe;
    // This reference is given back by the probe's destructor, through ReleaseAll, on every way
    // out.
    stream->AddRef();
    probe.m_stream = stream;
    KV_RETURN_IF_FAILED(probe.AllocateStructures());
    KV_RETURN_IF_FAILED(probe.ReadHeader());
    for (UINT s = 1; s <= 8; ++s) {
        probe.m_decompressor->scale_num = 1;
        probe.m_decompressor->scale_denom = s;
        KV_RETURN_IF_FAILED(probe.GuardedCalcOutputDimensions());
        widths[s - 1] = probe.m_decompressor->output_width;
        heights[s - 1] = probe.m_decompressor->output_height;
    }
    return S_OK;
}

// ---- Rows, format, Exif ----

HRESULT LibJpegWrapper::GetPixelFormat(GUID* format) const {
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    // Counts the components of the decoded output, not of the file.
    switch (m_components) {
    case 1:
        *format = GUID_WICPixelFormat8bppGray;
        return S_OK;
    case 3:
        *format = GUID_WICPixelFormat24bppRGB;
        return S_OK;
    case 4:
        *format = GUID_WICPixelFormat32bppCMYK;
        return S_OK;
    // Also reached after a release, when the count is 0.
    default:
        *format = GUID_WICPixelFormatDontCare;
        return E_FAIL;
    }
}

// Delivers the next row in order, tightly packed; there is no way to seek to a row except
// restarting and reading up to it.
HRESULT LibJpegWrapper::ReadRow(BYTE* row, UINT size) {
    if (!m_started) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    // Left in an undefined state by a fatal error: only a restart may touch it again.
    if (m_broken) {
        return E_FAIL;
    }
    if (row == nullptr) {
        return E_INVALIDARG;
    }
    // Multiplied in 64 bits so that the size check cannot be passed by a wrapped product. A
    // 1000-pixel RGB row needs 3000 bytes.
    const UINT64 rowBytes = UINT64{m_components} * m_width;
    if (size < rowBytes) {
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    // output_scanline counts the rows already delivered, so it equals the height once the last one
    // is out.
    if (m_decompressor->output_scanline >= m_height) {
        return WINCODEC_ERR_VALUEOUTOFRANGE;
    }
    JDIMENSION count = 0;
    const HRESULT read = GuardedReadScanlines(row, &count);
    // Comes first because a suspended library reports success with no row. It also catches a
    // failure left by the start of a multi-scan file. The fault stays set until a restart, so
    // later rows fail with it too.
    if (FAILED(m_readFault)) {
        return m_readFault;
    }
    // A count of 0 without an error means that the data ended early.
    if (FAILED(read) || count != 1) {
        return E_FAIL;
    }
    if (m_rowFilter != nullptr) {
        // The row's own bytes only: a larger buffer's tail is not pixels.
        const HRESULT hr = m_rowFilter(row, static_cast<UINT>(rowBytes));
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT LibJpegWrapper::InvertRow(BYTE* row, UINT bytes) {
    if (row == nullptr) {
        return E_INVALIDARG;
    }
    // Only whole four-byte pixels are inverted: of 10 bytes the first 8 change and the last 2
    // stay.
    const UINT whole = bytes & ~3u;
    for (UINT i = 0; i < whole; ++i) {
        row[i] = static_cast<BYTE>(~row[i]);
    }
    return S_OK;
}

HRESULT LibJpegWrapper::CopyExifSubStream(IStream** out) {
    KV_FUNCTION_NAME("LibJpegWrapper::CopyExifSubStream");
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (m_exifOffset == 0 || m_exifLength == 0) {
        return WINCODEC_ERR_PROPERTYNOTFOUND;
    }
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER noted{};
    // The decoder reads on from this position, so the copy must leave the stream where it found
    // it.
    KV_RETURN_IF_FAILED(m_stream->Seek(zero, STREAM_SEEK_CUR, &noted));
    const HRESULT copied = CopyExifSubStream_Core(out);
    // Restored even when the copy failed.
    const HRESULT restored = SeekTo(m_stream, noted.QuadPart);
    if (FAILED(restored)) {
        // With the position lost the call fails as a whole, so the finished copy is withdrawn.
        if (*out != nullptr) {
            (*out)->Release();
            *out = nullptr;
        }
        KV_RETURN_HR(restored);
    }
    KV_RETURN_IF_FAILED(copied);
    return S_OK;
}

HRESULT LibJpegWrapper::CopyExifSubStream_Core(IStream** out) {
    KV_FUNCTION_NAME("LibJpegWrapper::CopyExifSubStream_Core");
    // The marker's length is a 16-bit number that includes 8 bytes ahead of the payload, so a
    // payload has at most 65535 - 8 = 65527 bytes and fits.
    BYTE* block = static_cast<BYTE*>(std::malloc(0x10000));
    KV_RETURN_HR_IF_NULL(E_OUTOFMEMORY, block);
    KvComPtr<IStream> memory;
    KV_RETURN_IF_FAILED(KVWICKERNEL::StreamImplCreator::CreateFixedMemWriteStream(block, 0x10000, memory.put()));
    KV_RETURN_IF_FAILED(SeekTo(m_stream, m_exifOffset));
    KV_RETURN_IF_FAILED(KVWICKERNEL::StreamCopyTo(m_stream, memory, m_exifLength, nullptr, nullptr));
    // The caller gets the stream positioned at the first payload byte.
    KV_RETURN_IF_FAILED(SeekTo(memory, 0));
    *out = memory.Detach();
    return S_OK;
}

// ---- Guarded library calls ----
//
// error_exit jumps back here. Nothing with a destructor lives in these frames, and
// no variable set after setjmp is read after the jump.

// The library's fatal errors longjmp to the target set here. The jump lands in this
// frame, which holds nothing with a destructor, and call's closure is trivial.
template <class Call>
HRESULT LibJpegWrapper::Guarded(Call&& call) {
    jmp_buf jump;
    std::memset(&jump, 0, sizeof jump);
    // There is one target per wrapper, so guarded calls must not nest: the inner one would clear
    // the outer one's target. It points into this frame and is therefore reset on both ways out.
    m_jumpTarget = &jump;
    if (setjmp(jump) != 0) {
        m_jumpTarget = nullptr;
        return E_FAIL;
    }
    call();
    m_jumpTarget = nullptr;
    return S_OK;
}

HRESULT LibJpegWrapper::GuardedCreateDecompress() {
    return Guarded([this] { jpeg_create_decompress(m_decompressor); });
}

HRESULT LibJpegWrapper::GuardedSetMarkerProcessor() {
    return Guarded([this] { jpeg_set_marker_processor(m_decompressor, JPEG_APP0 + 1, process_APP1); });
}

HRESULT LibJpegWrapper::GuardedReadHeader() {
    // TRUE makes a file that holds only tables, without an image, an error.
    return Guarded([this] { jpeg_read_header(m_decompressor, TRUE); });
}

HRESULT LibJpegWrapper::GuardedCalcOutputDimensions() {
    return Guarded([this] { jpeg_calc_output_dimensions(m_decompressor); });
}

HRESULT LibJpegWrapper::GuardedStartDecompress() {
    // A multi-scan file cut short suspends here without an error; its first row read
    // then fails.
    return Guarded([this] { jpeg_start_decompress(m_decompressor); });
}

// Written out instead of using Guarded because a jump out of a row read must also mark the decoder
// broken. The caller's count then keeps its initial 0.
HRESULT LibJpegWrapper::GuardedReadScanlines(BYTE* row, JDIMENSION* count) {
    jmp_buf jump;
    std::memset(&jump, 0, sizeof jump);
    m_jumpTarget = &jump;
    if (setjmp(jump) != 0) {
        m_jumpTarget = nullptr;
        m_inRowRead = false;
        m_broken = true;
        return E_FAIL;
    }
    // Lets progress_monitor tell a row read from the work done during the start.
    m_inRowRead = true;
    JSAMPROW rows[1] = {row};
    *count = jpeg_read_scanlines(m_decompressor, rows, 1);
    m_inRowRead = false;
    m_jumpTarget = nullptr;
    return S_OK;
}

HRESULT LibJpegWrapper::GuardedAbortDecompress() {
    return Guarded([this] { jpeg_abort_decompress(m_decompressor); });
}

HRESULT LibJpegWrapper::GuardedDestroyDecompress() {
    return Guarded([this] { jpeg_destroy_decompress(m_decompressor); });
}

// ---- Callbacks ----

void LibJpegWrapper::error_exit(j_common_ptr cinfo) {
    // No text: a fatal error becomes E_FAIL in the guarded call, logged by its caller.
    LibJpegWrapper* self = From(cinfo);
    if (self == nullptr || self->m_jumpTarget == nullptr) {
        // Every library call is guarded; returning would let the library run on.
        std::abort();
    }
    longjmp(*self->m_jumpTarget, 1);
}

// Replaces the library's default, which prints to stderr. JMSG_LENGTH_MAX is the buffer size that
// format_message expects.
void LibJpegWrapper::output_message(j_common_ptr cinfo) {
    KV_FUNCTION_NAME("LibJpegWrapper::output_message");
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    KV_LOG_MESSAGE("%s", text);
}

// The library calls this repeatedly while it works, also inside jpeg_start_decompress, where a
// multi-scan file is read in one long call. That makes it the place to stop a decode from within.
void LibJpegWrapper::progress_monitor(j_common_ptr cinfo) {
    KV_FUNCTION_NAME("LibJpegWrapper::progress_monitor");
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    // Each scan of a progressive file may refine the whole image again: a file of
    // thousands of tiny scans costs minutes. Real files have at most a few dozen.
    if (d->input_scan_number > kMaxScans) {
        KV_LOG_WARNING("JPEG file has more than %d scans; decoding stopped", kMaxScans);
        // The code only fills the field; error_exit jumps away and does not return.
        cinfo->err->msg_code = JERR_NOTIMPL;
        (*cinfo->err->error_exit)(cinfo);
    }
    LibJpegWrapper* self = From(cinfo);
    const int fatalRow = g_fatalRow.load(std::memory_order_relaxed);
    // With a fatal row of 5, rows 0 to 4 are delivered and the read of row 5 fails.
    if (fatalRow >= 0 && self->m_inRowRead && d->output_scanline == static_cast<JDIMENSION>(fatalRow)) {
        g_injectedFatalCount.fetch_add(1);
        cinfo->err->msg_code = JERR_NOTIMPL;
        (*cinfo->err->error_exit)(cinfo);
    }
}

void LibJpegWrapper::init_source(j_decompress_ptr cinfo) {
    LibJpegWrapper* self = From(reinterpret_cast<j_common_ptr>(cinfo));
    // A failed rewind is not the library's business: decoding reads from wherever the
    // stream is, and the data will not look like a JPEG file.
    SeekTo(self->m_stream, 0);
    // m_bytesRead is counted from the start of the stream, and process_APP1 derives stream
    // positions from it, so it is reset together with the rewind.
    self->m_bytesRead = 0;
    self->m_readFault = S_OK;  // a new pass over the stream from its start
    cinfo->src->next_input_byte = nullptr;
    cinfo->src->bytes_in_buffer = 0;
}

// Replaces the whole buffer with the next bytes of the stream. Returning FALSE tells the library
// to suspend, for the end of the data and for a stream failure alike; m_readFault tells the two
// apart.
boolean LibJpegWrapper::fill_input_buffer(j_decompress_ptr cinfo) {
    LibJpegWrapper* self = From(reinterpret_cast<j_common_ptr>(cinfo));
    ULONG count = 0;
    HRESULT hr = S_OK;
    try {
        hr = self->m_stream->Read(self->m_inputBuffer, self->m_inputBufferSize, &count);
    } catch (...) {
        // Nothing may unwind through the library's frames.
        hr = E_UNEXPECTED;
    }
    if (FAILED(hr)) {
        // A stream failure is not the end of the data: the rows decoded from here on
        // could hold bytes that never came. The library suspends and the decode fails.
        if (SUCCEEDED(self->m_readFault)) {
            // The first failure is kept, as later ones may only follow from it.
            self->m_readFault = hr;
        }
        count = 0;
    }
    // The upper bound rejects a stream that claims to have delivered more than the buffer holds.
    if (count >= 1 && count <= self->m_inputBufferSize) {
        self->m_bytesRead += count;
        cinfo->src->next_input_byte = self->m_inputBuffer;
        cinfo->src->bytes_in_buffer = count;
        return TRUE;
    }
    // End of data: the library suspends. No end-of-image marker is made up.
    cinfo->src->next_input_byte = nullptr;
    cinfo->src->bytes_in_buffer = 0;
    return FALSE;
}

// Skips by reading and discarding, which keeps m_bytesRead exact. The library gives this callback
// no way to suspend, so data that ends inside the skip becomes a fatal error.
void LibJpegWrapper::skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
    if (num_bytes <= 0) {
        return;
    }
    jpeg_source_mgr* src = cinfo->src;
    while (num_bytes > 0) {
        if (src->bytes_in_buffer == 0 && !fill_input_buffer(cinfo)) {
            cinfo->err->msg_code = JERR_INPUT_EOF;
            (*cinfo->err->error_exit)(reinterpret_cast<j_common_ptr>(cinfo));
        }
        // Takes what is asked for or what is buffered, whichever is less. Skipping 500 bytes with
        // 300 buffered uses up the 300, refills and takes the other 200 from the new buffer.
        const size_t step = static_cast<size_t>(num_bytes) < src->bytes_in_buffer ? static_cast<size_t>(num_bytes)
                                                                                    : src->bytes_in_buffer;
        src->next_input_byte += step;
        src->bytes_in_buffer -= step;
        num_bytes -= static_cast<long>(step);
    }
}

// The library's table needs the entry, but the stream and buffer stay with the wrapper until
// ReleaseAll.
void LibJpegWrapper::term_source(j_decompress_ptr) {}

// Takes bytes one at a time, so a field may straddle two buffer fills. On false the bytes before
// the gap are already consumed.
bool LibJpegWrapper::ReadMarkerBytes(j_decompress_ptr cinfo, BYTE* out, UINT count) {
    jpeg_source_mgr* src = cinfo->src;
    for (UINT i = 0; i < count; ++i) {
        if (src->bytes_in_buffer == 0 && !fill_input_buffer(cinfo)) {
            return false;
        }
        out[i] = *src->next_input_byte++;
        --src->bytes_in_buffer;
    }
    return true;
}

// Handles each APP1 segment: length (2 bytes), tag (4), padding (2), then the payload. Only the
// payload's place is noted; its bytes are skipped and read from the stream on demand. If several
// segments carry the Exif tag, the last one counts.
boolean LibJpegWrapper::process_APP1(j_decompress_ptr cinfo) {
    LibJpegWrapper* self = From(reinterpret_cast<j_common_ptr>(cinfo));
    BYTE lengthBytes[2] = {};
    if (!ReadMarkerBytes(cinfo, lengthBytes, 2)) {
        return FALSE;
    }
    // Big-endian, counting its own two bytes.
    const long length = (long{lengthBytes[0]} << 8) | lengthBytes[1];
    // Too short for length, tag and padding. A length of 5 leaves 3 bytes to skip; 0 and 1 do not
    // even cover the length field, so nothing is skipped.
    if (length < 8) {
        if (length >= 2) {
            skip_input_data(cinfo, length - 2);
        }
        return TRUE;
    }
    BYTE tag[4] = {};
    if (!ReadMarkerBytes(cinfo, tag, 4)) {
        return FALSE;
    }
    // Bit 5 cleared: the letters match in any mixture of cases.
    const bool exif = (tag[0] & 0xDF) == 'E' && (tag[1] & 0xDF) == 'X' && (tag[2] & 0xDF) == 'I' &&
                      (tag[3] & 0xDF) == 'F';
    if (!exif) {
        // Length and tag, 6 bytes, are already consumed. XMP segments, which begin with "http",
        // leave here.
        skip_input_data(cinfo, length - 6);
        return TRUE;
    }
    BYTE pad[2] = {};
    if (!ReadMarkerBytes(cinfo, pad, 2)) {
        return FALSE;
    }
    // If APP1 directly follows the start-of-image marker, 2 + 2 + 2 + 4 + 2 = 12 bytes precede the
    // payload. With 4096 bytes read and 4084 still buffered, the offset is 4096 - 4084 = 12.
    const UINT64 buffered = cinfo->src->bytes_in_buffer;
    if (self->m_bytesRead > buffered) {
        // The stream position of the next unread byte: the payload's first.
        self->m_exifOffset = self->m_bytesRead - buffered;
        self->m_exifLength = static_cast<UINT32>(length - 8);
    }
    skip_input_data(cinfo, length - 8);
    return TRUE;
}
