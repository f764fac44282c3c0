// Bytes complemented (every bit flipped), 64 bytes a step with SSE2.
#pragma once

#include <cstddef>

#include "platform/com/types.h"

namespace KVWICKERNEL_SIMD {

// p[i] = ~p[i] over n bytes.
void ComplementBytes(BYTE* p, size_t n);

// dst = ~src over n bytes, in one pass.
void ComplementCopy(BYTE* dst, const BYTE* src, size_t n);

}  // namespace KVWICKERNEL_SIMD
