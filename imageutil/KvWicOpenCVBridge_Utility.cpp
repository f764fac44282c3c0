// Preparation of rotation parameters: right-angle snapping, output size, centres.
#include "imageutil/KvWicOpenCVBridge_Utility.h"

#include <climits>
#include <cmath>

#include "kernel/Result.h"

namespace KVWICOPENCV_UTILITY {

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
// In degrees, measured to the nearest multiple of 90 on either side.
constexpr double kSnapTolerance = 0.001;

// The angle reduced to (-360, 360). fmod is exact, so the quarter count and the
// distance to the nearest right angle are those of the angle itself, while huge
// angles no longer overflow the floor's conversion to int.
double ReducedAngle(float angle) { return std::fmod(static_cast<double>(angle), 360.0); }

// Finds the nearest multiple of 90 and measures the distance to it. For 89.9995, floor(134.9995 /
// 90) is 1, and the distance to 90 is 0.0005, within the tolerance. The angle must be finite,
// which NormalizeRotateAngle checks first.
bool IsRightAngle(float angle) {
    const double r = ReducedAngle(angle);
    return std::fabs(r - 90.0 * std::floor((r + 45.0) / 90.0)) <= kSnapTolerance;
}

}  // namespace

int RightAngleIndex(float angle) {
    if (!std::isfinite(angle)) {
        return 0;
    }
    // The mask folds negative and full turns into 0 to 3: -90 gives floor(-0.5) = -1, which
    // becomes 3, and 350 gives 4, which becomes 0.
    return static_cast<int>(std::floor((ReducedAngle(angle) + 45.0) / 90.0)) & 3;
}

void NormalizeRotateAngle(RotateParams* params) {
    if (params == nullptr) {
        return;
    }
    if (!std::isfinite(params->angle)) {
        params->flags |= RotateParams::FlagInvalid;
        return;
    }
    const UINT flags = params->flags;
    // With neither flag set the angle is discarded and the record describes no turn at all.
    if ((flags & (RotateParams::FlagRightAngle | RotateParams::FlagDetectRightAngle)) == 0) {
        params->angle = 0.0f;
    } else if (flags & RotateParams::FlagRightAngle) {
        // A caller that sets FlagRightAngle itself gets the nearest quarter however far away the
        // angle is: 100 becomes 90.
        params->angle = static_cast<float>(RightAngleIndex(params->angle) * 90);
    } else if (IsRightAngle(params->angle)) {
        params->flags |= RotateParams::FlagRightAngle;  // the angle itself is kept
    }
    if ((params->flags & RotateParams::FlagScaleGiven) == 0) {
        params->scale = 1.0f;
    }
    // A given scale, even 1, keeps the requested interpolation, because scaled pixels no longer
    // map one to one.
    if ((params->flags & RotateParams::FlagRightAngle) && (params->flags & RotateParams::FlagScaleGiven) == 0) {
        params->interpolation = 0;  // INTER_NEAREST: a quarter turn moves whole pixels
    }
}

HRESULT ComputeRotatedSize(RotateParams* params) {
    if (params == nullptr || (params->flags & RotateParams::FlagInvalid)) {
        return E_INVALIDARG;
    }
    // S_FALSE counts as success in the callers' failure checks, so sizes that are already settled
    // pass through untouched.
    if ((params->flags & RotateParams::FlagComputeSize) == 0) {
        return S_FALSE;
    }
    double degrees = 0.0;
    if (params->flags & RotateParams::FlagRightAngle) {
        // Uses the exact quarter, not the stored angle, which may still be 89.9995 after
        // detection.
        degrees = RightAngleIndex(params->angle) * 90.0;
    } else if (params->flags & RotateParams::FlagDetectRightAngle) {
        degrees = params->angle;
    }
    const bool scaled = (params->flags & RotateParams::FlagScaleGiven) != 0;
    if (!std::isfinite(degrees) || (scaled && !std::isfinite(params->scale))) {
        return E_INVALIDARG;
    }
    const double theta = degrees * kRadiansPerDegree;
    const double c = std::fabs(std::cos(theta));
    const double s = std::fabs(std::sin(theta));
    // Width and height of the box around the turned rectangle. 400 x 300 at 30 degrees gives 346.4
    // + 150 = 496.4 and 200 + 259.8 = 459.8, rounded to 496 x 460.
    double w = params->srcWidth * c + params->srcHeight * s;
    double h = params->srcWidth * s + params->srcHeight * c;
    if (scaled) {
        w *= params->scale;
        h *= params->scale;
    }
    w = std::floor(w + 0.5);
    h = std::floor(h + 0.5);
    // Tested before the casts, since converting a double outside the range of INT is undefined.
    // The negated form also rejects NaN, for which every comparison is false.
    if (!(w >= INT_MIN && w <= INT_MAX && h >= INT_MIN && h <= INT_MAX)) {
        return E_INVALIDARG;
    }
    params->dstWidth = static_cast<INT>(w);
    params->dstHeight = static_cast<INT>(h);
    params->flags &= ~RotateParams::FlagComputeSize;
    return S_OK;
}

HRESULT GetRotateCenters(RotateParams* params) {
    KV_FUNCTION_NAME("KVWICOPENCV_UTILITY::GetRotateCenters");
    if (params == nullptr) {
        return E_INVALIDARG;
    }
    // The output centre is derived from dstWidth and dstHeight, so a size still due must be
    // computed first.
    if (params->flags & RotateParams::FlagComputeSize) {
        KV_RETURN_IF_FAILED(ComputeRotatedSize(params));
    }
    if (params->flags & RotateParams::FlagComputeCenters) {
        // Centres are in pixel indices, hence the minus 1: a width of 5 gives 2.0, the middle
        // pixel, and a width of 4 gives 1.5, between two pixels. Subtracting in double avoids
        // integer overflow.
        params->srcCenterX = static_cast<float>((static_cast<double>(params->srcWidth) - 1) * 0.5);
        params->srcCenterY = static_cast<float>((static_cast<double>(params->srcHeight) - 1) * 0.5);
        params->dstCenterX = static_cast<float>((static_cast<double>(params->dstWidth) - 1) * 0.5);
        params->dstCenterY = static_cast<float>((static_cast<double>(params->dstHeight) - 1) * 0.5);
        params->flags &= ~RotateParams::FlagComputeCenters;
    }
    return S_OK;
}

}  // namespace KVWICOPENCV_UTILITY
