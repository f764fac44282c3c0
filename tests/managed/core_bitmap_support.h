// Engine bitmaps for the core bitmap tests: made blank by the engine, filled through
// a write lock, wrapped as core bitmap sources, and read back with CopyPixels; and the
// checks of the layer's exceptions (type, parameter, message, code).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "api/kvi.h"
#include "managed/Core/KvBitmapSource.h"
#include "managed/Internal/KvBitmapSourceAccess.h"
#include "managed/KestravaImagingException.h"
#include "platform/com/object.h"
#include "platform/dotnet/Exception.h"

namespace coretest {

using Kestrava::Imaging::Core::KvBitmapSource;

inline KvComPtr<IWICBitmap> MakeBitmap(int width, int height, const GUID& format, double dpiX = 96,
                                       double dpiY = 96) {
    KviImageInfo info;
    info.width = UINT(width);
    info.height = UINT(height);
    info.pixelFormat = format;
    info.dpiX = dpiX;
    info.dpiY = dpiY;
    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(Kvi_CreateImage(&info, bitmap.put()), S_OK);
    return bitmap;
}

// Calls fill(row pointer, y) for every row of a write lock.
inline void FillRows(IWICBitmap* bitmap, const std::function<void(uint8_t*, int)>& fill) {
    UINT width = 0, height = 0;
    ASSERT_EQ(bitmap->GetSize(&width, &height), S_OK);
    const WICRect all{0, 0, INT(width), INT(height)};
    KvComPtr<IWICBitmapLock> lock;
    ASSERT_EQ(bitmap->Lock(&all, WICBitmapLockWrite, lock.put()), S_OK);
    UINT stride = 0, size = 0;
    BYTE* data = nullptr;
    ASSERT_EQ(lock->GetStride(&stride), S_OK);
    ASSERT_EQ(lock->GetDataPointer(&size, &data), S_OK);
    for (UINT y = 0; y < height; ++y) {
        fill(data + size_t(y) * stride, int(y));
    }
}

// Bgr24, each pixel from colour(x, y) as 0x00RRGGBB.
inline KvComPtr<IWICBitmap> MakeBgr24(int width, int height, const std::function<uint32_t(int, int)>& colour) {
    KvComPtr<IWICBitmap> bitmap = MakeBitmap(width, height, GUID_WICPixelFormat24bppBGR);
    FillRows(bitmap.get(), [&](uint8_t* row, int y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colour(x, y);
            row[3 * x] = uint8_t(c);
            row[3 * x + 1] = uint8_t(c >> 8);
            row[3 * x + 2] = uint8_t(c >> 16);
        }
    });
    return bitmap;
}

// A 4 x 3 Bgr24 source at 96 dpi whose size query or pixels fail as told.
class BrokenSource : public KvComObject<IWICBitmapSource> {
public:
    BrokenSource(HRESULT sizeHr, HRESULT pixelsHr) : m_sizeHr(sizeHr), m_pixelsHr(pixelsHr) {}

    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = 4;
        *h = 3;
        return m_sizeHr;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        *format = GUID_WICPixelFormat24bppBGR;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override {
        *x = *y = 96;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect*, UINT, UINT, BYTE*) override { return m_pixelsHr; }

private:
    HRESULT m_sizeHr;
    HRESULT m_pixelsHr;
};

// A core bitmap source with a reference of its own to bitmap.
inline std::shared_ptr<KvBitmapSource> Wrap(IWICBitmapSource* bitmap) {
    KvComPtr<IWICBitmapSource> owned(bitmap);
    return Kestrava::Imaging::Internal::KvBitmapSourceAccess::Wrap(owned.Detach());
}

inline int PackedStride(const KvBitmapSource& source) {
    return int((int64_t(source.Format().BitsPerPixel()) * source.PixelWidth() + 7) / 8);
}

// The whole image, rows packed.
inline std::vector<uint8_t> Pixels(const KvBitmapSource& source) {
    const int stride = PackedStride(source);
    std::vector<uint8_t> pixels(size_t(stride) * source.PixelHeight());
    source.CopyPixels(pixels, stride, 0);
    return pixels;
}

// Runs f, expecting exception E with that parameter and message.
template <class E, class F>
void ExpectArgument(F&& f, const std::string& paramName, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception; expected " << paramName << ": " << message;
    } catch (const E& e) {
        EXPECT_EQ(e.ParamName(), paramName);
        EXPECT_EQ(e.Message(), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another exception: " << e.what();
    }
}

// Runs f, expecting exception E with that message.
template <class E, class F>
void ExpectMessage(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception; expected " << message;
    } catch (const E& e) {
        EXPECT_EQ(e.Message(), message);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another exception: " << e.what();
    }
}

// Runs f, expecting a KestravaImagingException with that message and code.
template <class F>
void ExpectImagingFailure(F&& f, const std::string& message, HRESULT hr) {
    try {
        f();
        ADD_FAILURE() << "no exception; expected " << message;
    } catch (const Kestrava::Imaging::KestravaImagingException& e) {
        EXPECT_EQ(e.Message(), message);
        EXPECT_EQ(e.ErrorCode(), hr);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "another exception: " << e.what();
    }
}

// Everything a caller can read off an exception, to compare two calls' failures.
struct Raised {
    std::string type;
    std::string message;
    std::string paramName;
    HRESULT code = S_OK;
    bool operator==(const Raised&) const = default;
};

// What f raises: type, message, parameter and code ("no exception" when none).
template <class F>
Raised Capture(F&& f) {
    try {
        f();
    } catch (const System::ArgumentException& e) {
        return {typeid(e).name(), e.Message(), e.ParamName(), e.HResult()};
    } catch (const Kestrava::Imaging::KestravaImagingException& e) {
        return {typeid(e).name(), e.Message(), "", e.ErrorCode()};
    } catch (const System::Exception& e) {
        return {typeid(e).name(), e.Message(), "", e.HResult()};
    }
    return {"no exception", "", "", S_OK};
}

inline std::ostream& operator<<(std::ostream& os, const Raised& r) {
    return os << r.type << " '" << r.message << "' (" << r.paramName << ") " << std::hex << r.code;
}

inline const std::string kOutOfRange = "Specified argument was out of the range of valid values.";
inline const std::string kNull = "Value cannot be null.";
inline const std::string kDisposed = "The KvBitmapSource instance has been disposed.";
inline const std::string kInvalidArg = "(HRESULT: 0x80070057 : (E_INVALIDARG) WINCODEC_ERR_INVALIDPARAMETER)";
inline const std::string kBadImage = "(HRESULT: 0x88982F60 : WINCODEC_ERR_BADIMAGE)";
inline const std::string kPointer = "(HRESULT: 0x80004003 : )";

}  // namespace coretest
