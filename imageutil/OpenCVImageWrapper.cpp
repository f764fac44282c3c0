// The OpenCV bridge: working bitmaps in byte-channel formats, cv::Mat headers over
// lock buffers, resize and rotation, and the mapping of exceptions to HRESULTs.
#include "imageutil/OpenCVImageWrapper.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>


#include "bitmap/FormatConverterResolver.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicBitmapInterfaces.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "imageutil/TiledAffineWarp.h"
#include "kernel/ComErrorDescription.h"
#include "kernel/Result.h"
#include "platform/com/com_error.h"
#include "platform/com/comptr.h"
#include "platform/win32/error.h"

namespace {

// cv::warpAffine takes rows of at most this many bytes in the engine's tiling
// rule, and refuses sources with this many columns or rows (its remap keeps
// coordinates in 16 bits).
constexpr size_t kMaxWarpAffineStep = 32767;
// The side limit is tested with >= and the step limit with >, so a row of exactly 32767 bytes
// still goes to cv::warpAffine while a side of exactly 32767 pixels goes to the tiles.
constexpr int kMaxWarpAffineSide = SHRT_MAX;

// A lock buffer the bitmaps accept for a write-back: (rows - 1) x stride + one row
// below 2^31 bytes.
constexpr UINT64 kMaxWriteBackBytes = 0x7FFFFFFFull;

// The byte-channel format nearest to the source's, and whether reaching it needs a
// conversion. Not logged: callers log a failure as their own.
HRESULT NearestByteChannelFormat(IWICBitmapSource* source, bool* convert, UINT* channels, GUID* format,
                                 UINT* kind) {
    KviImageInfo info;
    HRESULT hr = KVWICKERNEL_UTILITY::GetImageInfo(source, &info);
    if (FAILED(hr)) {
        return hr;
    }
    // The palette is fetched for indexed formats alone; for other formats the lookup below gets a
    // null palette.
    KviPaletteInfo palette;
    const bool indexed = KVWICKERNEL_UTILITY::IsIndexedFormat(info.pixelFormat);
    if (indexed) {
        hr = KVWICKERNEL_UTILITY::GetImagePalette(source, &palette);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return KVWICKERNEL_UTILITY::GetNearestByteChannelFormat(&info, indexed ? &palette : nullptr, convert, channels,
                                                            format, kind);
}

// At most 127 characters of an exception's text, never splitting a UTF-8 sequence;
// "(null)" when it has none.
std::string ExceptionText(const char* what) {
    // An empty text is treated like a missing one, so the log line has something visible in it.
    if (what == nullptr || *what == '\0') {
        return "(null)";
    }
    const size_t total = std::strlen(what);
    size_t length = 0;
    size_t characters = 0;
    // Counts characters but advances in bytes, so the result can be longer than 127 bytes: 127
    // two-byte characters give 254.
    while (length < total && characters < 127) {
        size_t next = length + 1;
        // Continuation bytes have the form 10xxxxxx. For C3 A9 the step starts at C3, sees A9 &
        // 0xC0 == 0x80 and takes both bytes as one character.
        while (next < total && (static_cast<unsigned char>(what[next]) & 0xC0) == 0x80) {
            ++next;
        }
        length = next;
        ++characters;
    }
    return std::string(what, length);
}

// Called inside a catch block: logs the exception being handled under function
// and gives its HRESULT.
HRESULT ReportCaughtException(const char* function, int line) noexcept {
    const char* file = KV_SOURCE_FILE;
    try {
        // Rethrows the exception in flight so that the handlers below can sort it by type. With no
        // exception being handled this would end the process, hence the call from catch blocks
        // alone. The handlers run from specific to general: bad_alloc and system_error derive from
        // std::exception and would be swallowed by its handler if that came first.
        throw;
    } catch (const _com_error& e) {
        const HRESULT hr = e.Error();
        BSTR text = GetComErrorDescription(e);
        KVWICKERNEL_TRACE::ReportErrorText(text != nullptr ? text : "", hr, function, file, line);
        // The description is a BSTR owned here, released once it has been logged; SysFreeString
        // accepts null.
        SysFreeString(text);
        return hr;
    } catch (const std::bad_alloc&) {
        KVWICKERNEL_TRACE::ReportErrorText("Bad allocation", E_OUTOFMEMORY, function, file, line);
        return E_OUTOFMEMORY;
    } catch (const std::system_error& e) {
        const HRESULT hr = KVWICKERNEL_TRACE::IsResourceExhaustion(e) ? E_OUTOFMEMORY : E_FAIL;
        try {
            // ExceptionText builds a std::string and can itself run out of memory. The function is
            // noexcept, so a second exception escaping from here would terminate the process; the
            // inner handler logs a fixed text instead and the HRESULT stays the same.
            KVWICKERNEL_TRACE::ReportErrorText(ExceptionText(e.what()).c_str(), hr, function, file, line);
        } catch (...) {
            KVWICKERNEL_TRACE::ReportErrorText("(null)", hr, function, file, line);
        }
        return hr;
    } catch (const std::exception& e) {
        try {
            KVWICKERNEL_TRACE::ReportErrorText(ExceptionText(e.what()).c_str(), E_FAIL, function, file, line);
        } catch (...) {
            KVWICKERNEL_TRACE::ReportErrorText("(null)", E_FAIL, function, file, line);
        }
        return E_FAIL;
    } catch (...) {
        KVWICKERNEL_TRACE::ReportErrorText("Unknown exception", E_FAIL, function, file, line);
        return E_FAIL;
    }
}

// Whether a whole-image lock of bitmap points into its storage, so that nothing has
// to be written back when it ends.
bool LocksDirectly(IWICBitmap* bitmap, const WICRect& rect) {
    KvComPtr<IKVWicBitmap> engine;
    // A bitmap that lacks the engine's interface, or a query that fails, counts as not direct. The
    // caller then applies its size limit, which is the cautious answer.
    if (FAILED(bitmap->QueryInterface(IID_IKVWicBitmap, engine.put_void())) || !engine) {
        return false;
    }
    BOOL direct = FALSE;
    return SUCCEEDED(engine->CanAccessDirectly(&rect, &direct)) && direct;
}

// Tells the lock not to write its buffer back (only the engine's locks can).
void DiscardLockChanges(IWICBitmapLock* lock) {
    KvComPtr<IKVWicBitmapLock> engineLock;
    // A lock without the engine's interface is left as it is, and so is a null one; callers get no
    // sign of either.
    if (lock != nullptr && SUCCEEDED(lock->QueryInterface(IID_IKVWicBitmapLock, engineLock.put_void())) &&
        engineLock) {
        engineLock->DiscardChanges();
    }
}

bool IsFinite(float v) { return std::isfinite(v); }

}  // namespace

OpenCVImageWrapper::~OpenCVImageWrapper() {
    // Gives up the wrapper's own reference. A caller that took one through GetBitmap keeps the
    // bitmap alive beyond this.
    if (m_bitmap != nullptr) {
        m_bitmap->Release();
        m_bitmap = nullptr;
    }
}

HRESULT OpenCVImageWrapper::Initialize(IWICBitmapSource* source) {
    KV_FUNCTION_NAME("OpenCVImageWrapper::Initialize");
    // Tested before the argument, so a second call reports the earlier initialisation even when
    // its source is null.
    if (m_bitmap != nullptr) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    if (source == nullptr) {
        return E_INVALIDARG;
    }
    bool convert = false;
    UINT channels = 0;
    UINT kind = 0;
    GUID format = GUID_NULL;
    KV_RETURN_IF_FAILED(NearestByteChannelFormat(source, &convert, &channels, &format, &kind));
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICBitmap> bitmap;
    if (convert) {
        KvComPtr<IWICFormatConverter> converter;
        KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(converter.put()));
        KV_RETURN_IF_FAILED(
            converter->Initialize(source, format, WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom));
        // Caching on load runs the conversion now and stores the pixels, so later reads of the
        // working bitmap don't go back through the converter to the source.
        KV_RETURN_IF_FAILED(factory->CreateBitmapFromSource(converter, WICBitmapCacheOnLoad, bitmap.put()));
    } else {
        // When the source is itself a bitmap, this takes a reference to that same object and
        // copies no pixels, so changes made to it later show up in Resize and Rotate. Only
        // E_NOINTERFACE leads to a copy; any other failure is returned.
        const HRESULT hr = source->QueryInterface(IID_IWICBitmap, bitmap.put_void());
        if (hr == E_NOINTERFACE) {
            KV_RETURN_IF_FAILED(factory->CreateBitmapFromSource(source, WICBitmapCacheOnLoad, bitmap.put()));
        } else {
            KV_RETURN_IF_FAILED(hr);
        }
    }
    KV_RETURN_HR_IF_NULL(E_UNEXPECTED, bitmap.get());
    // The members are set after the last step that can fail. A failed call therefore leaves the
    // wrapper uninitialised, and Initialize can be called again.
    m_channels = channels;
    m_kind = kind;
    // Detach hands over the reference without releasing it; the destructor gives it back.
    m_bitmap = bitmap.Detach();
    return S_OK;
}

HRESULT OpenCVImageWrapper::GetBitmap(IWICBitmap** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    if (m_bitmap == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    // This reference belongs to the caller, who has to release it.
    m_bitmap->AddRef();
    *out = m_bitmap;
    return S_OK;
}

HRESULT OpenCVImageWrapper::CheckIsByteBlittable(IWICBitmap* bitmap, UINT* channels) {
    KV_FUNCTION_NAME("OpenCVImageWrapper::CheckIsByteBlittable");
    if (bitmap == nullptr || channels == nullptr) {
        return E_INVALIDARG;
    }
    bool convert = false;
    UINT kind = 0;
    GUID format = GUID_NULL;
    KV_RETURN_IF_FAILED(NearestByteChannelFormat(bitmap, &convert, channels, &format, &kind));
    // The channel count may already have been filled in at this point, so callers should use it
    // only after a success.
    if (convert) {
        KV_RETURN_HR_MSG(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "%s",
                         "Internal critical logic error: current pixel format is not byte-blittable.");
    }
    return S_OK;
}

HRESULT OpenCVImageWrapper::CreateCVImage(IWICBitmap* bitmap, cv::Mat* image, IWICBitmapLock** lock,
                                          DWORD lockFlags, int channels) {
    KV_FUNCTION_NAME("OpenCVImageWrapper::CreateCVImage");
    // Checked before anything else because the code below resets both outputs, on failing paths
    // too.
    if (image == nullptr || lock == nullptr) {
        return E_INVALIDARG;
    }
    try {
        *image = cv::Mat();
        // On entry *lock must be null or a reference this function may release. The header was
        // emptied first, so it no longer points into a buffer that goes away with the old lock.
        if (*lock != nullptr) {
            (*lock)->Release();
            *lock = nullptr;
        }
        if (bitmap == nullptr) {
            KV_RETURN_HR_MSG(E_INVALIDARG, "%s", "Input IWICBitmap pointer cannot be null.");
        }
        if (channels < 1 || channels > 4) {
            KV_RETURN_HR_MSG(E_INVALIDARG, "Channel count %d is not supported.", channels);
        }
        UINT width = 0;
        UINT height = 0;
        KV_RETURN_IF_FAILED(bitmap->GetSize(&width, &height));
        // WICRect and cv::Mat both hold sizes as int, so a larger value would turn negative.
        // Refusing zero here also keeps the height - 1 below from wrapping.
        if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) {
            KV_RETURN_HR_MSG(E_INVALIDARG, "Image size %u x %u cannot be locked.", width, height);
        }
        const WICRect rect{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
        // Computed in 64 bits: 2^30 pixels of 4 channels are 2^32 bytes, which would wrap to 0 in
        // a UINT.
        const UINT64 rowBytes = static_cast<UINT64>(width) * static_cast<UINT>(channels);
        if ((lockFlags & WICBitmapLockWrite) != 0 && !LocksDirectly(bitmap, rect)) {
            // A lock with a buffer of its own writes it back when it ends, and a buffer
            // this large is refused there, so the work would be lost without a trace.
            const UINT64 paddedStride = (rowBytes + 3) / 4 * 4;
            // The stride is rounded up to 4 bytes, but the last row counts without padding. For 5
            // x 4 pixels of 3 channels a row has 15 bytes, the stride is 16 and the need is 3 x 16
            // + 15 = 63.
            const UINT64 need = (static_cast<UINT64>(height) - 1) * paddedStride + rowBytes;
            // 20000 x 30000 pixels of 4 channels need 2,400,000,000 bytes and are refused, as the
            // limit is 2,147,483,647.
            if (need > kMaxWriteBackBytes) {
                KV_RETURN_HR_MSG(E_OUTOFMEMORY, "Image of %u x %u pixels is too large to be written in one lock.",
                                 width, height);
            }
        }
        // Holds the lock until it is handed to the caller at the end, so each early return and
        // each exception in between releases it.
        KvComPtr<IWICBitmapLock> locked;
        KV_RETURN_IF_FAILED(bitmap->Lock(&rect, lockFlags, locked.put()));
        KV_RETURN_HR_IF_NULL(E_UNEXPECTED, locked.get());
        UINT stride = 0;
        UINT size = 0;
        BYTE* data = nullptr;
        KV_RETURN_IF_FAILED(locked->GetStride(&stride));
        KV_RETURN_IF_FAILED(locked->GetDataPointer(&size, &data));
        // The size is worked out again with the stride the lock really reports, which may differ
        // from the estimate above. cv::Mat does no bounds check on memory it is given, so this
        // test is what keeps OpenCV inside the buffer.
        const UINT64 need = (static_cast<UINT64>(height) - 1) * stride + rowBytes;
        if (data == nullptr || stride < rowBytes || size < need) {
            // Nothing has been drawn yet, and releasing a writing lock commits its buffer; without
            // the discard, that buffer could replace the bitmap's pixels.
            if ((lockFlags & WICBitmapLockWrite) != 0) {
                DiscardLockChanges(locked);
            }
            KV_RETURN_HR_MSG(WINCODEC_ERR_INSUFFICIENTBUFFER, "Lock buffer of %u bytes at stride %u is too small.",
                             size, stride);
        }
        *image = cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_8UC(channels), data,
                         static_cast<size_t>(stride));
        *lock = locked.Detach();
        return S_OK;
    } catch (...) {
        *image = cv::Mat();
        // Unwinding has already released the local lock by now, and the header was emptied so that
        // it can't point into the buffer.
        return ReportCaughtException(KV_FUNC, __LINE__);
    }
}

HRESULT OpenCVImageWrapper::Resize(IWICBitmap* destination, bool interpolate) {
    KV_FUNCTION_NAME("OpenCVImageWrapper::Resize");
    if (destination == nullptr) {
        return E_INVALIDARG;
    }
    if (m_bitmap == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    UINT channels = 0;
    KV_RETURN_IF_FAILED(CheckIsByteBlittable(destination, &channels));
    // OpenCV would quietly allocate a new matrix for a destination of another type.
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, channels != m_channels,
                        "Destination has %u channels, source %u.", channels, m_channels);
    try {
        // The locks are local, so the destination is committed when its lock is released on
        // leaving this block, after OpenCV has finished.
        cv::Mat target;
        KvComPtr<IWICBitmapLock> targetLock;
        KV_RETURN_IF_FAILED(
            CreateCVImage(destination, &target, targetLock.put(), WICBitmapLockWrite, static_cast<int>(channels)));
        cv::Mat source;
        KvComPtr<IWICBitmapLock> sourceLock;
        // Kept in a variable instead of returned by the macro, because the destination is already
        // locked for writing and its unfilled buffer has to be discarded first.
        const HRESULT hr =
            CreateCVImage(m_bitmap, &source, sourceLock.put(), WICBitmapLockRead, static_cast<int>(m_channels));
        if (FAILED(hr)) {
            DiscardLockChanges(targetLock);
            KV_RETURN_HR(hr);
        }
        // cv::resize calls create() on its output, which keeps the buffer when size and type match
        // and allocates otherwise. Comparing the pointer afterwards shows whether the pixels
        // really went into the lock's buffer.
        uchar* const targetData = target.data;
        cv::resize(source, target, cv::Size(target.cols, target.rows), 0, 0,
                   interpolate ? cv::INTER_AREA : cv::INTER_NEAREST);
        KV_RETURN_HR_IF(E_UNEXPECTED, target.data != targetData);
        return S_OK;
    } catch (...) {
        return ReportCaughtException(KV_FUNC, __LINE__);
    }
}

HRESULT OpenCVImageWrapper::Rotate(IWICBitmap* destination, const RotateParams* params) {
    KV_FUNCTION_NAME("OpenCVImageWrapper::Rotate");
    if (destination == nullptr || params == nullptr) {
        return E_INVALIDARG;
    }
    if (m_bitmap == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    // A NaN or infinity in any of these would spread through the matrix into every source
    // coordinate.
    if (!IsFinite(params->angle) || !IsFinite(params->scale) || !IsFinite(params->srcCenterX) ||
        !IsFinite(params->srcCenterY) || !IsFinite(params->dstCenterX) || !IsFinite(params->dstCenterY)) {
        return E_INVALIDARG;
    }
    UINT channels = 0;
    KV_RETURN_IF_FAILED(CheckIsByteBlittable(destination, &channels));
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, channels != m_channels,
                        "Destination has %u channels, source %u.", channels, m_channels);
    UINT width = 0;
    UINT height = 0;
    // Both sides are compared as INT64, so a negative dstWidth can't match a large unsigned width.
    // Equal sizes also let cv::warpAffine keep the lock's buffer as its output.
    KV_RETURN_IF_FAILED(destination->GetSize(&width, &height));
    KV_RETURN_HR_IF_MSG(E_INVALIDARG,
                        static_cast<INT64>(width) != params->dstWidth || static_cast<INT64>(height) != params->dstHeight,
                        "Destination is %u x %u pixels, the rotation asks for %d x %d.", width, height,
                        params->dstWidth, params->dstHeight);
    try {
        // OpenCV turns positive angles counter-clockwise; the engine's turn clockwise.
        cv::Mat matrix = cv::getRotationMatrix2D(cv::Point2f(params->srcCenterX, params->srcCenterY),
                                                 -static_cast<double>(params->angle), params->scale);
        // getRotationMatrix2D leaves the source centre where it is, so adding the difference of
        // the centres moves it onto the destination centre. With angle 0, scale 1 and centres (50,
        // 40) and (70, 60), the offsets become 20 and 20, and (50, 40) lands on (70, 60). The
        // matrix is 2 x 3 of doubles, as at<double> requires.
        matrix.at<double>(0, 2) += static_cast<double>(params->dstCenterX) - static_cast<double>(params->srcCenterX);
        matrix.at<double>(1, 2) += static_cast<double>(params->dstCenterY) - static_cast<double>(params->srcCenterY);
        cv::Scalar border(0, 0, 0, 0);
        // The fill values go to the channels in memory order, fill[0] to channel 0.
        if (params->borderMode == cv::BORDER_CONSTANT) {
            border = cv::Scalar(params->fill[0], params->fill[1], params->fill[2], 0);
        }

        // Read as well as write: pixels the warp leaves alone keep what the bitmap
        // held, also when the lock works on a buffer of its own.
        cv::Mat target;
        KvComPtr<IWICBitmapLock> targetLock;
        KV_RETURN_IF_FAILED(CreateCVImage(destination, &target, targetLock.put(),
                                          WICBitmapLockRead | WICBitmapLockWrite, static_cast<int>(channels)));
        cv::Mat source;
        KvComPtr<IWICBitmapLock> sourceLock;
        const HRESULT hr =
            CreateCVImage(m_bitmap, &source, sourceLock.put(), WICBitmapLockRead, static_cast<int>(m_channels));
        if (FAILED(hr)) {
            DiscardLockChanges(targetLock);
            KV_RETURN_HR(hr);
        }

        uchar* const targetData = target.data;
        // The step is the lock's stride, padding included: 10922 pixels of 3 channels are 32766
        // bytes, but at a stride padded to 32768 they take this branch. It is tested before the
        // side limit, so a source over both limits comes here, where the caller's interpolation,
        // border mode and fill are not passed on.
        if (source.step[0] > kMaxWarpAffineStep) {
            cv::Mat inverse;
            // The matrix maps source to destination. A warp that fills destination pixels needs
            // the opposite direction, so the tiled warp is given the inverse.
            cv::invertAffineTransform(matrix, inverse);
            TiledAffineWarp(source, target, inverse).Run();
        } else if (source.cols >= kMaxWarpAffineSide || source.rows >= kMaxWarpAffineSide) {
            // Short rows but too many of them, or too many narrow pixels, for
            // cv::warpAffine: the same warp in tiles, with the caller's settings.
            cv::Mat inverse;
            // Typically reached by tall sources, such as 8000 x 40000 pixels of one channel. By
            // width it takes a one-channel row of exactly 32767 pixels without padding, since
            // anything wider already exceeds the step limit.
            cv::invertAffineTransform(matrix, inverse);
            TiledAffineWarp(source, target, inverse, params->interpolation, params->borderMode, border).Run();
        } else {
            // Takes the forward matrix, which OpenCV inverts itself unless the interpolation flags
            // include WARP_INVERSE_MAP.
            cv::warpAffine(source, target, matrix, cv::Size(params->dstWidth, params->dstHeight),
                           params->interpolation, params->borderMode, border);
        }
        // A changed pointer means the output was reallocated and the result never reached the
        // destination's buffer.
        KV_RETURN_HR_IF(E_UNEXPECTED, target.data != targetData);
        return S_OK;
    } catch (...) {
        return ReportCaughtException(KV_FUNC, __LINE__);
    }
}
