// The processor test, run once per process.
#pragma once

#include "platform/com/types.h"

namespace KVWICKERNEL_SIMD {

// Bit of the feature word set when the processor has SSSE3.
inline constexpr DWORD CpuFeatureSSSE3 = 0x20;
// Bit set when the processor has AVX2 and the system saves the YMM registers.
inline constexpr DWORD CpuFeatureAVX2 = 0x40;

struct CpuidLeaf {
    UINT eax;
    UINT ebx;
    UINT ecx;
    UINT edx;
};

// The once-only detection; every user runs it (it is cheap after the first call).
void InitializeCpuFeatures();
// The feature word after detection (0 before it).
DWORD GetCpuFeatures();
bool HasSSSE3();
bool HasAVX2();
// cpuid of leaf with sub-leaf 0, queried once per leaf; zeros for a leaf the
// processor does not report.
CpuidLeaf GetCpuidLeaf(UINT leaf);

}  // namespace KVWICKERNEL_SIMD
