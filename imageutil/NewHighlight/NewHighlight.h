// The pixel work of highlighting: every pixel of a rectangle becomes a fixed-point
// mix of the highlight colour, the pixel and their product, always on 24bppBGR
// pixels: in place when the bitmap is 24bppBGR (direct mode), otherwise through a
// 24bppBGR working bitmap each rectangle is copied into and back from (copy mode).
//
// Calling order: Initialize(bitmap), then per rectangle SetColor and Process, then
// Clear. One object serves one thread.
#pragma once

#include "bitmap/KviImageInfo.h"
#include "platform/com/comptr.h"
#include "platform/wic/wincodec.h"

class NewHighlight {
public:
    enum Mode : UINT { ModeNone = 0, ModeDirect = 1, ModeCopy = 2 };

    NewHighlight();
    virtual ~NewHighlight();
    NewHighlight(const NewHighlight&) = delete;
    NewHighlight& operator=(const NewHighlight&) = delete;

    HRESULT Initialize(IWICBitmap* bitmap);
    HRESULT InitializeCore();

    // Channels scaled to [0, 1] in single precision; brighten lifts a colour whose
    // largest channel is below 1/8 up to it; autoWeights derives the weights from
    // the smallest channel (light colours tint more).
    virtual void SetColor(BYTE red, BYTE green, BYTE blue, bool brighten, bool autoWeights);
    // Relative weights of colour, source and product, scaled to sum to 256.
    virtual void SetWeights(float colour, float source, float product);
    // Releases everything held and zeroes the state (records keep their size field).
    virtual void Clear();
    // rows rows of width pixels from data (a row of the lock), stride bytes apart.
    virtual HRESULT ProcessRows(BYTE* data, int width, int rows);

    HRESULT Process(const WICRect* rect);

    HRESULT EnlargeTempBitmap(UINT width, UINT height);
    HRESULT BeginWriteBuffer(const WICRect* rect);
    HRESULT EndWriteBuffer(const WICRect* rect);
    HRESULT InitLockData();
    void ReleaseLock();

    // The scalar formula for one channel byte.
    static BYTE Blend(UINT source, UINT colour, UINT wc, UINT ws, UINT wp) {
        const UINT product = (source * colour + 127) / 255;
        return static_cast<BYTE>((wc * colour + ws * source + wp * product) / 256);
    }

    // State, for diagnostics and tests.
    UINT GetMode() const { return m_mode; }
    void GetWeights(USHORT* wc, USHORT* ws, USHORT* wp) const {
        *wc = m_weightColour;
        *ws = m_weightSource;
        *wp = m_weightProduct;
    }
    void GetColor(USHORT* red, USHORT* green, USHORT* blue) const {
        *red = m_red;
        *green = m_green;
        *blue = m_blue;
    }
    IWICBitmap* GetWorkingBitmap() const { return m_working.get(); }
    const KviImageInfo& GetWorkingInfo() const { return m_workingInfo; }

protected:
    KvComPtr<IWICBitmap> m_bitmap;
    KvComPtr<IWICBitmap> m_working;  // copy mode only; made on the first rectangle
    KviImageInfo m_imageInfo;
    KviImageInfo m_workingInfo;  // width and height are the working bitmap's
    UINT m_mode = ModeNone;
    USHORT m_weightColour = 0;
    USHORT m_weightSource = 0;
    USHORT m_weightProduct = 0;
    USHORT m_red = 0;
    USHORT m_green = 0;
    USHORT m_blue = 0;
    KvComPtr<IWICBitmapLock> m_lock;  // held from BeginWriteBuffer to EndWriteBuffer
    UINT m_stride = 0;
    UINT m_bufferSize = 0;
    BYTE* m_data = nullptr;
};

// The SSE2 form: blocks of 16 pixels (48 bytes) by a vector formula that rounds
// the final sum and computes the product as (t + 128 + (t >> 8)) >> 8; the last
// width mod 16 pixels of each row by the scalar formula, which truncates. The two
// differ by one in a few cases; which pixels take which is fixed by the row width.
class NewHighlightSSE2 : public NewHighlight {
public:
    NewHighlightSSE2() = default;

    void SetColor(BYTE red, BYTE green, BYTE blue, bool brighten, bool autoWeights) override;
    void SetWeights(float colour, float source, float product) override;
    HRESULT ProcessRows(BYTE* data, int width, int rows) override;

    void ProcessPixel(BYTE* red, BYTE* green, BYTE* blue) const;

private:
    // Blue, green, red repeated 8 times: the channel order of 8 consecutive pixels.
    alignas(16) USHORT m_colourLanes[24] = {};
    // 8 x Wc, 8 x Ws, 8 x Wp.
    alignas(16) USHORT m_weightLanes[24] = {};
};
