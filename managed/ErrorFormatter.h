// The pieces of the object layer's error messages. A failure message is the failed
// call's text ("Kvi_CopyImage failed.") followed directly by pieces, each carrying its
// own parentheses, usually ending with FromHR:
//   "Kvi_CopyImage failed.(HRESULT: 0x8007000E : (E_OUTOFMEMORY) WINCODEC_ERR_OUTOFMEMORY)"
//
// Building a message must never lose the failure being reported, so a piece whose
// own queries raise (a stream that cannot tell its length, a disposed bitmap) gives
// "(uncaught exception)" instead. Hexadecimal is upper case (X8, X16); GUIDs are in
// braces with lower-case digits. Internal to the library: no installed header.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "bitmap/KviImageInfo.h"
#include "platform/com/types.h"
#include "platform/dotnet/BitmapSource.h"
#include "platform/dotnet/FileStream.h"
#include "platform/dotnet/Stream.h"
#include "platform/dotnet/Uri.h"
#include "platform/wic/wincodec.h"

namespace Kestrava::Imaging {

namespace Core {
class KvBitmapSource;
}  // namespace Core

class ErrorFormatter {
public:
    static constexpr const char* UncaughtException = "(uncaught exception)";

    // "(HRESULT: 0x80070057 : (E_INVALIDARG) WINCODEC_ERR_INVALIDPARAMETER)"; a code
    // without a name in the table ends "... : )".
    static std::string FromHR(HRESULT hr);
    // "(BitmapSource: width W, height H, format Bgr24)"; null: "(BitmapSource: null)".
    static std::string FromBitmapSource(const System::Windows::Media::Imaging::BitmapSource* source);
    static std::string FromBitmapSource(const std::shared_ptr<const Core::KvBitmapSource>& source);
    // "(FileStream: name /abs/path, length N)"; null: "(FileStream: null)".
    static std::string FromFileStream(const System::IO::FileStream* stream);
    // A FileStream's piece, else "(Stream: length N)"; null: "(Stream: null)".
    static std::string FromStream(const System::IO::Stream* stream);
    // A file URI with a local path: its FromLocalPath piece; else "(Uri: \"text\")".
    static std::string FromUri(const System::Uri& uri);
    // "(File: \"path\")".
    static std::string FromLocalPath(std::string_view path);
    // "(Byte[]: length 0)", else FromNativeByteBuffer's piece of the bytes.
    static std::string FromByteArray(std::span<const uint8_t> bytes);
    // "(Byte[]: null)", "(Byte[]: invalid length: -1)", "(Byte[]: length 0)",
    // "(Byte[]: length 1, first byte 255)", "(Byte[]: length 20, first 16 bytes 1, 2, ...)".
    static std::string FromNativeByteBuffer(const void* buffer, int length);
    // "(Object: type Name)" with the demangled name without namespaces;
    // null: "(TypeInfo: null)".
    static std::string FromTypeInfo(const std::type_info* type);
    static std::string FromTypeInfo(const std::type_info& type) { return FromTypeInfo(&type); }
    // "(frameIndex: -1)".
    static std::string FromFrameIndex(int index);
    // "(IntPtr 00000000DEADBEEF)".
    static std::string FromIntPtr(const void* value);
    // Empty for null; else "(IWICBitmapSource at 0x<X16>" and then
    // " GetSize failed with 0x<X8>)", " GetPixelFormat failed with 0x<X8>)" or
    // ": width W, height H, format {guid})", stopping at the first failed query.
    static std::string FromIWICBitmapSource(IWICBitmapSource* source);
    // "(ImageInfo: width W, height H, format {guid})", sizes as signed numbers.
    static std::string FromImageInfo(const KviImageInfo& info);

    // Any value: null gives "(null)", text itself, a platform bitmap source, stream,
    // URI or byte array its own piece (by the object's dynamic type, for pointers and
    // handles), anything else FromTypeInfo of its type.
    template <class T>
    static std::string FromObject(const T& value);

private:
    template <class U>
    static std::string FromObjectPointer(const U* p);
};

template <class U>
std::string ErrorFormatter::FromObjectPointer(const U* p) {
    if (p == nullptr) {
        return "(null)";
    }
    if constexpr (std::is_void_v<U>) {
        return FromTypeInfo(typeid(const void*));
    } else if constexpr (std::is_polymorphic_v<U>) {
        if (auto* bitmap = dynamic_cast<const System::Windows::Media::Imaging::BitmapSource*>(p)) {
            return FromBitmapSource(bitmap);
        }
        if (auto* stream = dynamic_cast<const System::IO::Stream*>(p)) {
            return FromStream(stream);
        }
        return FromTypeInfo(typeid(*p));
    } else if constexpr (std::is_same_v<std::remove_cv_t<U>, System::Uri>) {
        return FromUri(*p);
    } else {
        return FromTypeInfo(typeid(U));
    }
}

namespace ErrorFormatterDetail {
template <class T>
struct IsSharedPtr : std::false_type {};
template <class U>
struct IsSharedPtr<std::shared_ptr<U>> : std::true_type {};
}  // namespace ErrorFormatterDetail

template <class T>
std::string ErrorFormatter::FromObject(const T& value) {
    using D = std::remove_cvref_t<T>;
    try {
        if constexpr (std::is_same_v<D, std::nullptr_t>) {
            return "(null)";
        } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
            if constexpr (std::is_pointer_v<D>) {
                if (value == nullptr) {
                    return "(null)";
                }
            }
            return std::string(std::string_view(value));
        } else if constexpr (std::is_same_v<D, System::Uri>) {
            return FromUri(value);
        } else if constexpr (std::is_convertible_v<const D&, std::span<const uint8_t>>) {
            return FromByteArray(value);
        } else if constexpr (ErrorFormatterDetail::IsSharedPtr<D>::value) {
            return FromObjectPointer(value.get());
        } else if constexpr (std::is_pointer_v<D>) {
            return FromObjectPointer(value);
        } else {
            return FromTypeInfo(typeid(value));
        }
    } catch (...) {
        return UncaughtException;
    }
}

}  // namespace Kestrava::Imaging
