/*
 * Turns the values involved in a failed call into short parenthesised texts that can be appended
 * to an exception message. Local helpers do the number, GUID, type-name and byte formatting; the
 * public methods deal with null first and put queries that may throw inside a try block. Some
 * methods hand over to a more specific one: a stream that is really a file stream, or a file URI
 * with a local path, is described as a file. No state is kept between calls.
 */
#include "managed/ErrorFormatter.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "managed/Core/KvBitmapSource.h"
#include "managed/Internal/ErrorCodeTable.h"

namespace Kestrava::Imaging {

namespace {

// Pads with zeros to eight digits, so 0x57 gives 00000057.
std::string Hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Going through uintptr_t to a 64-bit value gives 16 digits even where pointers are 32 bits wide.
std::string Hex16(const void* value) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(value)));
    return text;
}

// The "B" form in lower case. The platform's StringFromGUID2 writes upper case.
std::string GuidText(const GUID& g) {
    // Two braces, 32 digits and 4 hyphens make 38 characters, 39 with the terminator, so 40 is
    // enough.
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The name after the last "::" outside template arguments and parentheses, as .NET's
// Type.Name leaves out the namespace.
std::string WithoutNamespaces(const std::string& name) {
    int depth = 0;
    size_t start = 0;
    // Stopping one short keeps name[i + 1] in range. Written as i + 1 < size, the test also holds
    // for an empty name, where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < name.size(); ++i) {
        const char c = name[i];
        if (c == '<' || c == '(') {
            ++depth;
        } else if (c == '>' || c == ')') {
            --depth;
        } else if (depth == 0 && c == ':' && name[i + 1] == ':') {
            // For std::vector<std::string> the first :: sits at depth 0 and sets start to 5; the
            // inner one is at depth 1 and is ignored, which leaves vector<std::string>.
            start = i + 2;
            ++i;
        }
    }
    return name.substr(start);
}

std::string Demangled(const std::type_info& type) {
    int status = 0;
    // The demangler returns a malloc'ed buffer or null, hence the copy into a string and the
    // std::free, which accepts null. If demangling fails, the mangled name stands in.
    char* text = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && text != nullptr) ? std::string(text) : std::string(type.name());
    std::free(text);
    return name;
}

// Null is tested before the length, so a null pointer reads as null whatever length came with it.
// The signed 64-bit length can carry both a negative int and the size of a span.
std::string ByteBufferPiece(const uint8_t* bytes, int64_t length) {
    if (bytes == nullptr) {
        return "(Byte[]: null)";
    }
    if (length < 0) {
        return "(Byte[]: invalid length: " + std::to_string(length) + ")";
    }
    if (length == 0) {
        return "(Byte[]: length 0)";
    }
    if (length == 1) {
        return "(Byte[]: length 1, first byte " + std::to_string(bytes[0]) + ")";
    }
    // Caps the values printed, not the length told: 20 bytes give "length 20, first 16 bytes", 3
    // bytes give "length 3, first 3 bytes".
    const int64_t n = std::min<int64_t>(length, 16);
    std::string piece = "(Byte[]: length " + std::to_string(length) + ", first " + std::to_string(n) + " bytes ";
    for (int64_t i = 0; i < n; ++i) {
        if (i > 0) {
            piece += ", ";
        }
        piece += std::to_string(bytes[i]);
    }
    piece += ")";
    return piece;
}

}  // namespace

std::string ErrorFormatter::FromHR(HRESULT hr) {
    // A code outside the table gets the message of COMException("", hr): empty.
    const char* name = Internal::ErrorCodeTable::Get(hr);
    return "(HRESULT: 0x" + Hex8(static_cast<uint32_t>(hr)) + " : " + (name ? name : "") + ")";
}

namespace {

// The piece of either kind of bitmap source: both tell their size and format alike.
template <class Source>
std::string BitmapSourcePiece(const Source* source) {
    if (source == nullptr) {
        return "(BitmapSource: null)";
    }
    // A throw from any of the three queries discards the whole text, so the result is either a
    // full piece or the fallback, never half of one.
    try {
        return "(BitmapSource: width " + std::to_string(source->PixelWidth()) + ", height " +
               std::to_string(source->PixelHeight()) + ", format " + source->Format().ToString() + ")";
    } catch (...) {
        return ErrorFormatter::UncaughtException;
    }
}

}  // namespace

std::string ErrorFormatter::FromBitmapSource(const System::Windows::Media::Imaging::BitmapSource* source) {
    return BitmapSourcePiece(source);
}

std::string ErrorFormatter::FromBitmapSource(const std::shared_ptr<const Core::KvBitmapSource>& source) {
    return BitmapSourcePiece(source.get());
}

std::string ErrorFormatter::FromFileStream(const System::IO::FileStream* stream) {
    if (stream == nullptr) {
        return "(FileStream: null)";
    }
    try {
        return "(FileStream: name " + stream->Name() + ", length " + std::to_string(stream->Length()) + ")";
    } catch (...) {
        return UncaughtException;
    }
}

std::string ErrorFormatter::FromStream(const System::IO::Stream* stream) {
    if (stream == nullptr) {
        return "(Stream: null)";
    }
    // This test has to come before the plain length query, or a file stream would lose its name in
    // the message.
    if (auto* file = dynamic_cast<const System::IO::FileStream*>(stream)) {
        return FromFileStream(file);
    }
    try {
        return "(Stream: length " + std::to_string(stream->Length()) + ")";
    } catch (...) {
        return UncaughtException;
    }
}

std::string ErrorFormatter::FromUri(const System::Uri& uri) {
    try {
        // A file URI whose local path is empty falls through to its URI text, so the message
        // doesn't show an empty file name.
        if (uri.IsFile() && !uri.LocalPath().empty()) {
            return FromLocalPath(uri.LocalPath());
        }
        return "(Uri: \"" + uri.ToString() + "\")";
    } catch (...) {
        return UncaughtException;
    }
}

std::string ErrorFormatter::FromLocalPath(std::string_view path) {
    return "(File: \"" + std::string(path) + "\")";
}

std::string ErrorFormatter::FromByteArray(std::span<const uint8_t> bytes) {
    // An empty span may have a null data pointer, which ByteBufferPiece would report as null
    // rather than as length 0.
    if (bytes.empty()) {
        return "(Byte[]: length 0)";
    }
    return ByteBufferPiece(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::string ErrorFormatter::FromNativeByteBuffer(const void* buffer, int length) {
    return ByteBufferPiece(static_cast<const uint8_t*>(buffer), length);
}

std::string ErrorFormatter::FromTypeInfo(const std::type_info* type) {
    if (type == nullptr) {
        return "(TypeInfo: null)";
    }
    try {
        return "(Object: type " + WithoutNamespaces(Demangled(*type)) + ")";
    } catch (...) {
        return UncaughtException;
    }
}

std::string ErrorFormatter::FromFrameIndex(int index) { return "(frameIndex: " + std::to_string(index) + ")"; }

std::string ErrorFormatter::FromIntPtr(const void* value) { return "(IntPtr " + Hex16(value) + ")"; }

std::string ErrorFormatter::FromIWICBitmapSource(IWICBitmapSource* source) {
    if (source == nullptr) {
        return {};
    }
    // The parenthesis opened here is closed by each return that extends piece. The pointer is only
    // borrowed: no reference is added or released.
    std::string piece = "(IWICBitmapSource at 0x" + Hex16(source);
    try {
        UINT width = 0;
        UINT height = 0;
        // The interface reports failure through its HRESULT, so each result is checked before the
        // values it fills are printed.
        HRESULT hr = source->GetSize(&width, &height);
        if (FAILED(hr)) {
            return piece + " GetSize failed with 0x" + Hex8(static_cast<uint32_t>(hr)) + ")";
        }
        WICPixelFormatGUID format{};
        hr = source->GetPixelFormat(&format);
        if (FAILED(hr)) {
            return piece + " GetPixelFormat failed with 0x" + Hex8(static_cast<uint32_t>(hr)) + ")";
        }
        return piece + ": width " + std::to_string(width) + ", height " + std::to_string(height) + ", format " +
               GuidText(format) + ")";
    } catch (...) {
        return UncaughtException;
    }
}

std::string ErrorFormatter::FromImageInfo(const KviImageInfo& info) {
    // The casts make a size with the top bit set print as negative: 0xFFFFFFFF shows as -1.
    return "(ImageInfo: width " + std::to_string(static_cast<int32_t>(info.width)) + ", height " +
           std::to_string(static_cast<int32_t>(info.height)) + ", format " + GuidText(info.pixelFormat) + ")";
}

}  // namespace Kestrava::Imaging
