// The JPEG encoder's compression core over libjpeg-turbo: a baseline JFIF (or, for
// CMYK, Adobe) file written to a stream as rows arrive top to bottom.
//
//   KvJpegCompressor c;
//   c.Start(stream, {width, height, KvJpegInput::Bgr24, 90, false, 0, 0});
//   c.WriteRows(rows, stride, n);   // repeatedly, height rows in all
//   c.Finish();
//
// Gray rows are written as one component; BGR rows through JCS_EXT_BGR as YCbCr 4:2:0
// (libjpeg's defaults, so the file equals cjpeg's at the same quality); CMYK rows as
// four components with an Adobe marker, each value stored inverted (255 - v), as
// Adobe's applications write CMYK and as readers that honour the marker expect.
// A JFIF density in dots per inch when asked for, else unit 0 and 1:1.
//
// libjpeg reports errors by longjmp: every libjpeg call sits behind setjmp in a
// function that holds no object with a destructor. Write failures of the stream end
// the file with the stream's error; a short write gives STG_E_MEDIUMFULL; libjpeg's
// own errors E_FAIL. After a failure the compressor only accepts its destruction.
#pragma once

#include <memory>

#include "platform/com/stream.h"

enum class KvJpegInput { Gray8, Bgr24, Cmyk32 };

struct KvJpegSettings {
    UINT width = 0;
    UINT height = 0;
    KvJpegInput input = KvJpegInput::Bgr24;
    int quality = 90;        // 1..100
    bool writeDensity = false;
    uint16_t dpiX = 0;         // 1..65535 when writeDensity
    uint16_t dpiY = 0;
};

class KvJpegCompressor {
public:
    KvJpegCompressor();
    ~KvJpegCompressor();
    KvJpegCompressor(const KvJpegCompressor&) = delete;
    KvJpegCompressor& operator=(const KvJpegCompressor&) = delete;

    // Writes the headers. E_INVALIDARG for an empty size, a size above libjpeg's
    // 65500 or a quality outside 1..100.
    HRESULT Start(IStream* stream, const KvJpegSettings& settings);
    // `count` rows at `stride`, the next ones from the top. CMYK rows are read, not
    // changed (the inversion works on a copy).
    HRESULT WriteRows(const BYTE* rows, UINT stride, UINT count);
    // Rows written so far.
    UINT RowsWritten() const;
    // Ends the file once every row is in; WINCODEC_ERR_WRONGSTATE before that.
    HRESULT Finish();

    // Bytes of one input row.
    static UINT64 RowBytes(KvJpegInput input, UINT width);

    struct State;  // libjpeg's objects; defined in the source only

private:
    std::unique_ptr<State> m_state;
};

// The libjpeg quality of an "ImageQuality" value: round(q x 100) clamped to 1..100
// (0.9f is 0.899999976, which truncation would make 89). Not a number gives 1.
int KvJpegQualityFromImageQuality(float quality);
// The JFIF density of a resolution in dpi: rounded and clamped to 1..65535.
uint16_t KvJpegDensityFromDpi(double dpi);
