// The per-pixel work of the integer scale-down: every output sample is the mean of
// the f x f block of source samples under it, rounded half up, channel by channel.
#pragma once

#include "platform/com/types.h"

namespace ResizeKernel {

class IntegerScaleDownKernel {
public:
    IntegerScaleDownKernel() = default;
    virtual ~IntegerScaleDownKernel();
    IntegerScaleDownKernel(const IntegerScaleDownKernel&) = delete;
    IntegerScaleDownKernel& operator=(const IntegerScaleDownKernel&) = delete;

    void SetFactor(UINT value) { factor = value; }
    void SetChannels(UINT value) { channels = value; }
    UINT GetFactor() const { return factor; }
    UINT GetChannels() const { return channels; }

    // Rows produced: min(outputHeight, sourceHeight / f); pixels per row:
    // min(outputWidth, sourceWidth / f). The SSSE3 paths (factor 2 on 1, 3 or
    // 4 channels) are taken when the processor has it.
    HRESULT ScaleDown(UINT sourceWidth, UINT sourceHeight, UINT outputWidth, UINT outputHeight,
                      const BYTE* const* sourceRows, BYTE* const* outputRows) const;
    // The same with the SSSE3 path allowed or not (tests compare both; allowing it
    // on a processor without SSSE3 still takes the scalar path).
    HRESULT ScaleDown(UINT sourceWidth, UINT sourceHeight, UINT outputWidth, UINT outputHeight,
                      const BYTE* const* sourceRows, BYTE* const* outputRows, bool allowSsse3) const;

private:
    UINT factor = 0;
    UINT channels = 0;
};

}  // namespace ResizeKernel
