// The bridge between engine bitmaps and OpenCV. A wrapper brings a bitmap source
// into its nearest byte-channel format (whole-byte channels that OpenCV can take as
// 8-bit planes in memory order) and then resizes or rotates it into destination
// bitmaps of that format. OpenCV works on cv::Mat headers laid over the locked
// pixel buffers themselves: nothing is copied between the engine and OpenCV.
//
// No exception leaves the wrapper's operations: a _com_error gives its own HRESULT
// (its description logged), an allocation failure E_OUTOFMEMORY ("Bad allocation"),
// any other exception E_FAIL with at most 127 characters of its text ("(null)" when
// it has none).
#pragma once

#include "imageutil/KvOpenCV.h"

#include "imageutil/KvWicOpenCVBridge_Utility.h"
#include "platform/wic/wincodec.h"

class OpenCVImageWrapper {
public:
    OpenCVImageWrapper() = default;
    virtual ~OpenCVImageWrapper();
    OpenCVImageWrapper(const OpenCVImageWrapper&) = delete;
    OpenCVImageWrapper& operator=(const OpenCVImageWrapper&) = delete;

    // Once per wrapper (again: HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED)). A
    // byte-channel source that is a bitmap is used as it is; any other source is
    // converted (dither none) or materialised into a new bitmap.
    HRESULT Initialize(IWICBitmapSource* source);

    // The working bitmap with one more reference; WINCODEC_ERR_NOTINITIALIZED before
    // Initialize, E_INVALIDARG for a null out.
    HRESULT GetBitmap(IWICBitmap** out);

    // Channels (1, 3 or 4) of the working format, and how it was reached from the
    // source: 0 as it was, 1 gray indices relabelled, 2 widened, 3 narrowed. Both 0
    // before Initialize.
    UINT GetChannels() const { return m_channels; }
    UINT GetKind() const { return m_kind; }

    // S_OK with the channel count when bitmap's format needs no conversion, else
    // WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT (logged).
    static HRESULT CheckIsByteBlittable(IWICBitmap* bitmap, UINT* channels);

    // Locks the whole bitmap with lockFlags and lays an 8-bit header of the given
    // channel count over the lock's buffer, at the lock's stride. The header is valid
    // only while *lock lives; releasing a writing lock commits the pixels. A
    // destination whose lock would need its own buffer of 2 GiB or more is refused
    // with E_OUTOFMEMORY, since such a buffer could not be written back.
    static HRESULT CreateCVImage(IWICBitmap* bitmap, cv::Mat* image, IWICBitmapLock** lock, DWORD lockFlags,
                                 int channels);

    // Resizes the working bitmap into the whole destination (same format): INTER_AREA
    // when interpolate, else INTER_NEAREST.
    HRESULT Resize(IWICBitmap* destination, bool interpolate);

    // Turns the working bitmap into the destination (same format) by params: the
    // source centre lands on the destination centre, turned by params->angle
    // clockwise. Uncovered pixels take the fill (channels 0 to 2; a fourth channel
    // gets 0) with BORDER_CONSTANT. Sources of 32767 or more columns or rows go
    // through the tiled warp with the same interpolation and fill; sources whose rows
    // exceed 32767 bytes through the tiled warp, always bilinear, leaving uncovered
    // pixels as the destination held them.
    HRESULT Rotate(IWICBitmap* destination, const RotateParams* params);

private:
    UINT m_channels = 0;
    IWICBitmap* m_bitmap = nullptr;  // owned
    UINT m_kind = 0;
};
