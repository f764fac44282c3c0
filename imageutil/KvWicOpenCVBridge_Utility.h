// The parameters of a rotation through the OpenCV bridge and the helpers that
// prepare them: angle normalisation (with the snap to right angles), the output
// size and the rotation centres.
#pragma once

#include <cstddef>

#include "platform/com/types.h"

// Filled by the rotation, read by OpenCVImageWrapper::Rotate. The layout is fixed
// (60 bytes) because callers pass it by value through the public rotation.
struct RotateParams {
    // flags
    static constexpr UINT FlagInvalid = 0x1;           // the size computation refuses the record
    static constexpr UINT FlagComputeSize = 0x2;       // dstWidth, dstHeight still to compute
    static constexpr UINT FlagComputeCenters = 0x4;    // the four centre values still to compute
    static constexpr UINT FlagRightAngle = 0x8;        // angle is a multiple of 90 (snapped)
    static constexpr UINT FlagDetectRightAngle = 0x10;  // snap angles within 0.001 degree of a right angle
    static constexpr UINT FlagScaleGiven = 0x20;       // scale is used; without it the scale is 1

    UINT cbSize;
    UINT flags;
    INT srcWidth;
    INT srcHeight;
    INT dstWidth;
    INT dstHeight;
    float srcCenterX;
    float srcCenterY;
    float dstCenterX;
    float dstCenterY;
    float angle;  // degrees, positive turns clockwise on screen
    float scale;
    INT interpolation;  // cv::INTER_NEAREST (0) or cv::INTER_LINEAR (1)
    INT borderMode;     // cv::BORDER_CONSTANT (0)
    BYTE fill[4];       // constant border of channels 0, 1, 2 in memory order; fill[3] not read

    RotateParams()
        : cbSize(sizeof(RotateParams)), flags(0), srcWidth(0), srcHeight(0), dstWidth(0), dstHeight(0),
          srcCenterX(0), srcCenterY(0), dstCenterX(0), dstCenterY(0), angle(0), scale(0), interpolation(0),
          borderMode(0), fill{0, 0, 0, 0} {}
};

static_assert(sizeof(RotateParams) == 60);
static_assert(offsetof(RotateParams, srcCenterX) == 24 && offsetof(RotateParams, angle) == 40 &&
              offsetof(RotateParams, interpolation) == 48 && offsetof(RotateParams, fill) == 56);

namespace KVWICOPENCV_UTILITY {

// The right-angle index of an angle: 0, 1, 2, 3 for the quarter turn nearest to
// it (Rotate0, 90, 180, 270), with halves rounding up; 0 for a non-finite angle.
int RightAngleIndex(float angle);

// Snaps, or detects, a right angle and settles scale and interpolation. A
// non-finite angle marks the record invalid.
void NormalizeRotateAngle(RotateParams* params);

// The bounding box of the turned source into dstWidth, dstHeight. E_INVALIDARG for
// an invalid record, a non-finite angle or scale, or a size past INT_MAX; S_FALSE
// when no size is to be computed.
HRESULT ComputeRotatedSize(RotateParams* params);

// The centres of source and output (computing the output size first when still
// due).
HRESULT GetRotateCenters(RotateParams* params);

}  // namespace KVWICOPENCV_UTILITY
