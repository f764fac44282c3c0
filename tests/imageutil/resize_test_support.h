// Fixtures of the resize tests: random pixel rows, a forwarding source that records
// the rectangles it is asked for (with or without the segment interface), and a
// reference model of the streaming area resize built straight from the pixel
// overlaps.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "bitmap/KvWicBitmapInterfaces.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "tests/imageutil/imageop_test_support.h"

namespace resizetest {

inline std::vector<BYTE> RandomBytes(size_t count, UINT seed) {
    std::vector<BYTE> bytes(count);
    for (BYTE& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<BYTE>(seed >> 24);
    }
    return bytes;
}

// Forwards to an inner source, records each CopyPixels rectangle.
template <class Itf>
class ForwardingSource : public KvComObject<Itf> {
public:
    explicit ForwardingSource(IWICBitmapSource* inner) : inner(inner, true) {}
    HRESULT GetSize(UINT* w, UINT* h) override { return inner->GetSize(w, h); }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override { return inner->GetPixelFormat(f); }
    HRESULT GetResolution(double* x, double* y) override { return inner->GetResolution(x, y); }
    HRESULT CopyPalette(IWICPalette* p) override { return inner->CopyPalette(p); }
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
        requests.push_back(rect != nullptr ? *rect : WICRect{-1, -1, -1, -1});
        return inner->CopyPixels(rect, stride, size, buffer);
    }

    KvComPtr<IWICBitmapSource> inner;
    std::vector<WICRect> requests;
};

using RecordingSource = ForwardingSource<IWICBitmapSource>;

// Tells a segment height of the test's choosing.
class SegmentedSource : public ForwardingSource<ISegmentedBitmapSource> {
public:
    SegmentedSource(IWICBitmapSource* inner, UINT segmentHeight)
        : ForwardingSource<ISegmentedBitmapSource>(inner), segmentHeight(segmentHeight) {}
    HRESULT GetSegmentCount(UINT* count) override {
        UINT w = 0, h = 0;
        inner->GetSize(&w, &h);
        *count = (h + segmentHeight - 1) / segmentHeight;
        return S_OK;
    }
    HRESULT GetSegmentSize(UINT* w, UINT* h) override {
        UINT height = 0;
        inner->GetSize(w, &height);
        *h = segmentHeight;
        return S_OK;
    }
    HRESULT GetSegments(UINT, WICRect*, UINT*) override { return E_NOTIMPL; }

    UINT segmentHeight;
};

// One axis of the area resize: for each output pixel, its source pixels and their
// integer weights in 1/256. The overlaps come from the pixel edges on the S x D
// grid; the weights are the cumulatively rounded float sums of overlap / S.
using Taps = std::vector<std::vector<std::pair<int, UINT>>>;

inline Taps AreaTaps(int s, int d) {
    Taps taps(static_cast<size_t>(d));
    for (int j = 0; j < d; ++j) {
        float sum = 0.0f;
        int previous = 0;
        const int64_t lo = static_cast<int64_t>(j) * s;
        const int64_t hi = lo + s;
        for (int i = 0; i < s; ++i) {
            const int64_t a = std::max<int64_t>(static_cast<int64_t>(i) * d, lo);
            const int64_t b = std::min<int64_t>(static_cast<int64_t>(i + 1) * d, hi);
            if (b <= a) {
                continue;
            }
            sum = sum + static_cast<float>(static_cast<double>(b - a) / s);
            const float scaled = sum * 256.0f;
            const float shifted = scaled + 0.5f;
            const int rounded = static_cast<int>(std::floor(static_cast<double>(shifted)));
            taps[static_cast<size_t>(j)].push_back({i, static_cast<UINT>(rounded - previous)});
            previous = rounded;
        }
    }
    return taps;
}

// The streaming resize of tightly packed rows: horizontal pass into 16-bit values,
// vertical pass with the intermediate values rounded to whole levels first.
inline std::vector<BYTE> ReferenceAreaResize(const std::vector<BYTE>& src, int sw, int sh, int dw, int dh,
                                             int bpp) {
    const Taps tx = AreaTaps(sw, dw);
    const Taps ty = AreaTaps(sh, dh);
    std::vector<UINT> temp(static_cast<size_t>(sh) * dw * bpp);
    for (int y = 0; y < sh; ++y) {
        for (int x = 0; x < dw; ++x) {
            for (int c = 0; c < bpp; ++c) {
                UINT v = 0;
                for (const auto& [i, w] : tx[static_cast<size_t>(x)]) {
                    v += src[(static_cast<size_t>(y) * sw + i) * bpp + c] * w;
                }
                temp[(static_cast<size_t>(y) * dw + x) * bpp + c] = v;
            }
        }
    }
    std::vector<BYTE> out(static_cast<size_t>(dh) * dw * bpp);
    for (int y = 0; y < dh; ++y) {
        for (size_t v = 0; v < static_cast<size_t>(dw) * bpp; ++v) {
            UINT acc = 0;
            for (const auto& [i, w] : ty[static_cast<size_t>(y)]) {
                acc += ((temp[static_cast<size_t>(i) * dw * bpp + v] + 128) >> 8) * w;
            }
            out[static_cast<size_t>(y) * dw * bpp + v] = static_cast<BYTE>((acc + 128) >> 8);
        }
    }
    return out;
}

// The exact area average in double, for a tolerance check of the fixed point.
inline std::vector<double> ExactAreaResize(const std::vector<BYTE>& src, int sw, int sh, int dw, int dh, int bpp) {
    auto overlap = [](int64_t s, int64_t d, int64_t i, int64_t j) {
        const int64_t a = std::max(i * d, j * s);
        const int64_t b = std::min((i + 1) * d, (j + 1) * s);
        return b > a ? static_cast<double>(b - a) / static_cast<double>(s) : 0.0;
    };
    std::vector<double> out(static_cast<size_t>(dh) * dw * bpp, 0.0);
    for (int y = 0; y < dh; ++y) {
        for (int sy = 0; sy < sh; ++sy) {
            const double wy = overlap(sh, dh, sy, y);
            if (wy == 0.0) {
                continue;
            }
            for (int x = 0; x < dw; ++x) {
                for (int sx = 0; sx < sw; ++sx) {
                    const double wx = overlap(sw, dw, sx, x);
                    if (wx == 0.0) {
                        continue;
                    }
                    for (int c = 0; c < bpp; ++c) {
                        out[(static_cast<size_t>(y) * dw + x) * bpp + c] +=
                            wx * wy * src[(static_cast<size_t>(sy) * sw + sx) * bpp + c];
                    }
                }
            }
        }
    }
    return out;
}

// The block means of an integer stage on tight rows: (sum + f*f/2) / (f*f).
inline std::vector<BYTE> ReferenceBlockMean(const std::vector<BYTE>& src, UINT sw, UINT sh, UINT f, UINT ch) {
    const UINT dw = sw / f, dh = sh / f;
    std::vector<BYTE> out(static_cast<size_t>(dw) * dh * ch);
    for (UINT y = 0; y < dh; ++y) {
        for (UINT x = 0; x < dw; ++x) {
            for (UINT c = 0; c < ch; ++c) {
                UINT sum = 0;
                for (UINT i = 0; i < f; ++i) {
                    for (UINT j = 0; j < f; ++j) {
                        sum += src[((static_cast<size_t>(f) * y + i) * sw + f * x + j) * ch + c];
                    }
                }
                out[(static_cast<size_t>(y) * dw + x) * ch + c] = static_cast<BYTE>((sum + f * f / 2) / (f * f));
            }
        }
    }
    return out;
}

}  // namespace resizetest
