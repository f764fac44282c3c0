/*
 * Gives streams their common closing path and argument checks. Close and the public Dispose both
 * end in the virtual Dispose(bool), so a derived class overrides that one to add its cleanup; the
 * base version does nothing.
 */
#include "platform/dotnet/Stream.h"

#include "platform/dotnet/Exception.h"

namespace System::IO {

Stream::Stream() = default;
Stream::~Stream() = default;

void Stream::Close() { Dispose(true); }

void Stream::Dispose() { Close(); }

void Stream::Dispose(bool) {}

void Stream::ValidateBufferArguments(size_t bufferLength, int offset, int count) {
    if (offset < 0) {
        throw ArgumentOutOfRangeException("offset", "Non-negative number required.");
    }
    if (count < 0) {
        throw ArgumentOutOfRangeException("count", "Non-negative number required.");
    }
    // Subtracting after the first comparison avoids overflow in offset + count. For 10 bytes,
    // offset 8 with count 3 fails, while offset 10 with count 0 passes.
    if (bufferLength < static_cast<size_t>(offset) || bufferLength - static_cast<size_t>(offset) <
                                                           static_cast<size_t>(count)) {
        throw ArgumentException(
            "Offset and length were out of bounds for the array or count is greater than the number of elements "
            "from index to the end of the source collection.");
    }
}

void Stream::ValidateSeekOrigin(SeekOrigin origin) {
    if (origin != SeekOrigin::Begin && origin != SeekOrigin::Current && origin != SeekOrigin::End) {
        throw ArgumentException("Invalid seek origin.", "origin");
    }
}

}  // namespace System::IO
