// System::IDisposable. Dispose() is idempotent on every class of the object layer,
// and a disposed object stays usable enough to raise its own errors.
#pragma once

#include "platform/dotnet/KestravaApi.h"

namespace System {

class KESTRAVA_API IDisposable {
public:
    virtual void Dispose() = 0;

protected:
    IDisposable() = default;
    IDisposable(const IDisposable&) = default;
    IDisposable& operator=(const IDisposable&) = default;
    ~IDisposable() = default;
};

}  // namespace System
