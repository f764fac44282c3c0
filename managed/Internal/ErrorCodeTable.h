// The symbolic names of the 45 HRESULTs that managed error messages spell out, in
// table order. The rows are the platform's own table (KvHResultNames), not a copy.
#pragma once

#include "platform/com/hresult.h"

namespace Kestrava::Imaging::Internal {

struct ErrorCodeTable {
    using ErrorCodeEntry = ::KvHResultName;

    static constexpr int Count = 45;
    static const ErrorCodeEntry (&Data)[Count];

    // The name of the first row whose code equals hr, or null.
    static const char* Get(HRESULT hr) noexcept;
};

static_assert(ErrorCodeTable::Count == KvHResultNameCount);

}  // namespace Kestrava::Imaging::Internal
