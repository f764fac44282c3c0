// One libjpeg-turbo decompressor reading a JPEG file from an IStream: the engine's
// source manager (64 KiB reads), error manager (fatal errors jump back to the calling
// method and become E_FAIL; warnings go to the log as message lines) and APP1
// processor (notes where the last Exif block lies).
//
// The data must begin at stream position 0; every start and restart decodes from
// there. Decoding is at scale 1/s (s from 1 to 8), one output row per ReadRow.
//
// Limits: a header whose width x height exceeds the decode cap gives
// WINCODEC_ERR_IMAGESIZEOUTOFRANGE before decompression starts; the library's memory
// limit is the buffer cap, so a multi-scan file whose coefficient buffers would
// exceed it fails (E_FAIL) before they are allocated; a file of more than 500 scans
// is stopped (E_FAIL, a warning line).
//
// A fatal library error inside a row read leaves the library in an undefined state:
// the wrapper is then broken (IsBroken) and refuses further rows with E_FAIL until it
// is restarted by Initialize. Running out of data is no fatal error: the row read
// fails with E_FAIL and the same row may be asked for again.
//
// One thread at a time; two wrappers may run on different threads.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include "platform/com/stream.h"
#include "platform/wic/wincodec.h"

// The library's headers typedef INT32 as long unless told that it is defined; the
// platform's INT32 is 32 bits, and the library itself does not use the name.
#ifndef XMD_H
#define XMD_H
#define KV_LIBJPEG_DEFINED_XMD_H
#endif
#include <jpeglib.h>
#ifdef KV_LIBJPEG_DEFINED_XMD_H
#undef XMD_H
#undef KV_LIBJPEG_DEFINED_XMD_H
#endif

class LibJpegWrapper {
public:
    LibJpegWrapper();
    ~LibJpegWrapper();
    LibJpegWrapper(const LibJpegWrapper&) = delete;
    LibJpegWrapper& operator=(const LibJpegWrapper&) = delete;

    // Starts decompression at 1/scaleDenominator. Started with the same stream and
    // denominator: restarts from the top. Started with another: 0x800704DF.
    HRESULT Initialize(IStream* stream, UINT scaleDenominator);

    // 8bppGray, 24bppRGB or 32bppCMYK by component count; else DontCare and E_FAIL.
    HRESULT GetPixelFormat(GUID* format) const;

    // The next output row (components x width bytes) into row.
    HRESULT ReadRow(BYTE* row, UINT size);

    // A new memory stream with a copy of the Exif payload, at position 0; the JPEG
    // stream's position is left where it was. No Exif: WINCODEC_ERR_PROPERTYNOTFOUND.
    HRESULT CopyExifSubStream(IStream** out);

    // The output size at each scale 1/1 ... 1/8 from one header read, without starting
    // decompression (the stream is read from position 0 and left where the read ends).
    static HRESULT ReadScaledSizes(IStream* stream, UINT (&widths)[8], UINT (&heights)[8]);

    // Replaces each whole 32-bit word by its complement: 255 minus each CMYK sample.
    static HRESULT InvertRow(BYTE* row, UINT bytes);

    // After a successful Initialize.
    UINT Width() const { return m_width; }
    UINT Height() const { return m_height; }
    UINT Components() const { return m_components; }
    UINT XDensity() const { return m_xDensity; }
    UINT YDensity() const { return m_yDensity; }
    // The JFIF density unit (0 aspect ratio only, 1 per inch, 2 per centimetre); 0 when
    // the file has no JFIF marker.
    UINT DensityUnit() const { return m_densityUnit; }
    UINT64 ExifOffset() const { return m_exifOffset; }
    UINT ExifLength() const { return m_exifLength; }
    bool IsStarted() const { return m_started; }
    bool IsBroken() const { return m_broken; }

    // Scans after which decoding is stopped.
    static constexpr int kMaxScans = 500;

    // Test hooks (process-wide). Counters of first starts and of restarts; a row index
    // at which ReadRow raises a fatal library error from inside jpeg_read_scanlines
    // (-1: none), and the number of errors so raised.
    static UINT64 KvTestHook_StartCount();
    static UINT64 KvTestHook_RestartCount();
    static void KvTestHook_SetFatalRow(int row);
    static UINT64 KvTestHook_InjectedFatalCount();

private:
    using RowFilter = HRESULT (*)(BYTE* row, UINT bytes);

    HRESULT Initialize_Core();
    HRESULT Initialize_Core_Again();
    // Steps shared by the first start and a restart, on allocated structures.
    HRESULT StartDecompression();
    // Creates the controller, installs the managers and reads the header.
    HRESULT ReadHeader();
    HRESULT AllocateStructures();
    HRESULT InitializeController();
    HRESULT UninitializeController();
    void ReleaseAll();
    HRESULT CopyExifSubStream_Core(IStream** out);

    // The guarded library calls: each makes exactly one call with the jump target set,
    // and holds nothing with a destructor across it.
    // Runs one library call with the fatal-error jump target set; E_FAIL when it jumps.
    template <class Call>
    HRESULT Guarded(Call&& call);
    HRESULT GuardedCreateDecompress();
    HRESULT GuardedSetMarkerProcessor();
    HRESULT GuardedReadHeader();
    HRESULT GuardedCalcOutputDimensions();
    HRESULT GuardedStartDecompress();
    HRESULT GuardedReadScanlines(BYTE* row, JDIMENSION* count);
    HRESULT GuardedAbortDecompress();
    HRESULT GuardedDestroyDecompress();

    // Callbacks installed in the library.
    static void error_exit(j_common_ptr cinfo);
    static void output_message(j_common_ptr cinfo);
    static void progress_monitor(j_common_ptr cinfo);
    static void init_source(j_decompress_ptr cinfo);
    static boolean fill_input_buffer(j_decompress_ptr cinfo);
    static void skip_input_data(j_decompress_ptr cinfo, long num_bytes);
    static void term_source(j_decompress_ptr cinfo);
    static boolean process_APP1(j_decompress_ptr cinfo);
    static bool ReadMarkerBytes(j_decompress_ptr cinfo, BYTE* out, UINT count);

    static LibJpegWrapper* From(j_common_ptr cinfo) { return static_cast<LibJpegWrapper*>(cinfo->client_data); }

    IStream* m_stream = nullptr;
    jpeg_decompress_struct* m_decompressor = nullptr;
    jpeg_error_mgr* m_errorManager = nullptr;
    jpeg_source_mgr* m_sourceManager = nullptr;
    BYTE* m_inputBuffer = nullptr;
    UINT32 m_inputBufferSize = 0x10000;
    // 64-bit, so that an Exif block past 4 GiB is placed right.
    UINT64 m_bytesRead = 0;
    // The first failure the stream gave to a read; the decode ends with it.
    HRESULT m_readFault = S_OK;
    UINT64 m_exifOffset = 0;
    UINT32 m_exifLength = 0;
    UINT32 m_width = 0;
    UINT32 m_height = 0;
    UINT32 m_components = 0;
    UINT32 m_xDensity = 0;
    UINT32 m_yDensity = 0;
    UINT32 m_densityUnit = 0;
    bool m_controllerCreated = false;
    bool m_started = false;
    bool m_broken = false;
    bool m_inRowRead = false;
    UINT32 m_scaleDenominator = 0;
    RowFilter m_rowFilter = nullptr;
    jmp_buf* m_jumpTarget = nullptr;
    jpeg_progress_mgr m_progress{};
};
