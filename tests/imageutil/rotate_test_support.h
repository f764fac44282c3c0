// Fixtures of the rotation and OpenCV bridge tests: smooth pixel rows, rotation
// parameters and their matrix, and the check of a rotation on the tiled warp
// against an exact bilinear computation.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imageutil/KvOpenCV.h"
#include "imageutil/KvWicOpenCVBridge_Utility.h"
#include "tests/imageutil/imageop_test_support.h"

namespace rotatetest {

using optest::ReadPixels;

// A copy of the bitmap's pixels as an 8-bit matrix of the given channels.
inline cv::Mat ToMat(IWICBitmapSource* bitmap, int channels) {
    UINT w = 0, h = 0;
    EXPECT_EQ(bitmap->GetSize(&w, &h), S_OK);
    std::vector<BYTE> rows = ReadPixels(bitmap);
    cv::Mat m(static_cast<int>(h), static_cast<int>(w), CV_8UC(channels));
    std::memcpy(m.data, rows.data(), rows.size());
    return m;
}

inline std::vector<BYTE> FromMat(const cv::Mat& m) {
    std::vector<BYTE> rows(m.total() * m.elemSize());
    cv::Mat tight(m.rows, m.cols, m.type(), rows.data());
    m.copyTo(tight);
    return rows;
}

// Smooth in x, a larger step between rows of short images, different in each
// channel, never wrapping: bilinear results of the tiled warp stay within one level
// of an exact computation.
inline std::vector<BYTE> SmoothRows(UINT w, UINT h, int channels) {
    std::vector<BYTE> rows(static_cast<size_t>(w) * h * channels);
    const UINT64 rowScale = std::max<UINT>(h, 12);
    for (UINT y = 0; y < h; ++y) {
        for (UINT x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                rows[(static_cast<size_t>(y) * w + x) * channels + c] =
                    static_cast<BYTE>(UINT64(x) * 110 / w + UINT64(y) * 100 / rowScale + 20 * c);
            }
        }
    }
    return rows;
}

inline RotateParams ParamsFor(int sw, int sh, int dw, int dh, float angle, int interpolation, BYTE fill = 0) {
    RotateParams p;
    p.srcWidth = sw;
    p.srcHeight = sh;
    p.dstWidth = dw;
    p.dstHeight = dh;
    p.srcCenterX = (sw - 1) * 0.5f;
    p.srcCenterY = (sh - 1) * 0.5f;
    p.dstCenterX = (dw - 1) * 0.5f;
    p.dstCenterY = (dh - 1) * 0.5f;
    p.angle = angle;
    p.scale = 1.0f;
    p.interpolation = interpolation;
    p.borderMode = cv::BORDER_CONSTANT;
    p.fill[0] = fill;
    p.fill[1] = static_cast<BYTE>(fill + 1);
    p.fill[2] = static_cast<BYTE>(fill + 2);
    p.fill[3] = 0xEE;  // never read
    return p;
}

// The matrix the bridge gives cv::warpAffine for p.
inline cv::Mat MatrixFor(const RotateParams& p) {
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(p.srcCenterX, p.srcCenterY), -p.angle, p.scale);
    m.at<double>(0, 2) += double(p.dstCenterX) - double(p.srcCenterX);
    m.at<double>(1, 2) += double(p.dstCenterY) - double(p.srcCenterY);
    return m;
}

// Exact bilinear value of the smooth rows at a source point inside the image.
inline double Bilinear(const std::vector<BYTE>& rows, int w, int channels, int c, double sx, double sy) {
    const int x0 = static_cast<int>(std::floor(sx));
    const int y0 = static_cast<int>(std::floor(sy));
    const double fx = sx - x0, fy = sy - y0;
    auto at = [&](int x, int y) { return double(rows[(static_cast<size_t>(y) * w + x) * channels + c]); };
    const int x1 = std::min(x0 + 1, w - 1);
    const int y1 = y0 + 1;
    const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
    const double bottom = fy > 0 ? at(x0, y1) * (1 - fx) + at(x1, y1) * fx : top;
    return top * (1 - fy) + bottom * fy;
}

enum class Uncovered { Fill, Kept };

// Checks every destination pixel of a rotation on the tiled warp: covered pixels
// against the exact bilinear value (within one level), uncovered ones against the
// fill or the destination's earlier content; the one-pixel fringe is not judged.
inline void CheckTiledRotation(const std::vector<BYTE>& src, int w, int h, int channels, const RotateParams& p,
                        const std::vector<BYTE>& got, Uncovered uncovered, BYTE kept) {
    cv::Mat inverse;
    cv::invertAffineTransform(MatrixFor(p), inverse);
    const double* a = inverse.ptr<double>(0);
    const double* b = inverse.ptr<double>(1);
    long covered = 0, outside = 0;
    for (int y = 0; y < p.dstHeight; ++y) {
        for (int x = 0; x < p.dstWidth; ++x) {
            const double sx = a[0] * x + a[1] * y + a[2];
            const double sy = b[0] * x + b[1] * y + b[2];
            const BYTE* px = &got[(static_cast<size_t>(y) * p.dstWidth + x) * channels];
            const double eps = 0.05;
            if (sx >= eps && sx <= w - 1 - eps && sy >= eps && sy <= h - 1 - eps) {
                ++covered;
                for (int c = 0; c < channels; ++c) {
                    ASSERT_NEAR(px[c], Bilinear(src, w, channels, c, sx, sy), 1.0)
                        << "(" << x << ", " << y << ") channel " << c;
                }
            } else if (sx < -1 - eps || sx > w + eps || sy < -1 - eps || sy > h + eps) {
                ++outside;
                for (int c = 0; c < channels; ++c) {
                    const BYTE want = uncovered == Uncovered::Kept ? kept : c < 3 ? p.fill[c] : 0;
                    ASSERT_EQ(px[c], want) << "(" << x << ", " << y << ") channel " << c;
                }
            }
        }
    }
    EXPECT_GT(covered, 0);
    EXPECT_GT(outside, 0);
}

}  // namespace rotatetest
