// The integer scale-down stage: the source block a CopyPixels needs is read in bands
// of rows into one 16-byte aligned buffer, each band followed by the kernel's block
// means.
#include "imageutil/IntegerScaleDown.h"

#include <algorithm>
#include <climits>
#include <new>

#include "bitmap/FormatConverterResolver.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/AlignedBuffer.h"
#include "kernel/Result.h"
#include "platform/wic/WICConcurrentReads.h"
#include "platform/win32/parallel.h"

namespace {

// The source rows of one band: well inside the shared cache, and large enough that a
// band costs the source few calls.
constexpr UINT64 kBandBytes = UINT64{1} << 20;

}  // namespace

HRESULT CIntegerScaleDown::Create(IWICBitmapSource* source, UINT factor, UINT outputWidth, UINT outputHeight,
                                  IWICBitmapSource** result) {
    KV_FUNCTION_NAME("CIntegerScaleDown::Create");
    if (result == nullptr) {
        return E_INVALIDARG;
    }
    CIntegerScaleDown* stage = new (std::nothrow) CIntegerScaleDown();
    if (stage == nullptr) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    stage->AddRef();
    HRESULT hr = stage->Initialize(source, factor, outputWidth, outputHeight);
    if (SUCCEEDED(hr)) {
        hr = stage->QueryInterface(KV_IID_OF(IWICBitmapSource), reinterpret_cast<void**>(result));
    }
    stage->Release();
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

CIntegerScaleDown::~CIntegerScaleDown() {
    // The timer writes its report first, then the kernel goes, then the source.
    m_selfTimer.reset();
    m_kernel.reset();
    m_source = nullptr;
}

void CIntegerScaleDown::Reset() {
    m_source = nullptr;
    m_sourceInfo = KviImageInfo();
    m_outputInfo = KviImageInfo();
    m_channels = 0;
    m_factor = 0;
    m_kernel.reset();
    m_selfTimer.reset();
}

HRESULT CIntegerScaleDown::Initialize(IWICBitmapSource* source, UINT factor, UINT outputWidth, UINT outputHeight) {
    KV_FUNCTION_NAME("CIntegerScaleDown::Initialize");
    if (source == nullptr || factor == 0) {
        return E_INVALIDARG;
    }
    m_source = source;
    m_factor = factor;
    const HRESULT hr = InitializeCore(outputWidth, outputHeight);
    if (FAILED(hr)) {
        Reset();
        KV_RETURN_HR(hr);
    }
    return S_OK;
}

HRESULT CIntegerScaleDown::InitializeCore(UINT outputWidth, UINT outputHeight) {
    KV_TRACE_SCOPE("CIntegerScaleDown::InitializeCore", 5);
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(m_source, &m_sourceInfo));
    KviPaletteInfo palette;
    const bool indexed = KVWICKERNEL_UTILITY::IsIndexedFormat(m_sourceInfo.pixelFormat);
    if (indexed) {
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(m_source, &palette));
    }
    bool convert = false;
    UINT channels = 0;
    GUID format = GUID_NULL;
    UINT kind = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetNearestByteChannelFormat(
        &m_sourceInfo, indexed ? &palette : nullptr, &convert, &channels, &format, &kind));
    if (kind != 0 || convert) {
        KvComPtr<IWICFormatConverter> converter;
        KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(converter.put()));
        KV_RETURN_IF_FAILED(converter->Initialize(m_source, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                                                  WICBitmapPaletteTypeCustom));
        m_source = static_cast<IWICBitmapSource*>(converter.get());
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(m_source, &m_sourceInfo));
    }
    m_channels = channels;
    m_outputInfo = m_sourceInfo;
    m_outputInfo.pixelFormat = format;
    m_outputInfo.width = outputWidth;
    m_outputInfo.height = outputHeight;

    m_kernel.reset(new (std::nothrow) ResizeKernel::IntegerScaleDownKernel());
    KV_RETURN_HR_IF(E_OUTOFMEMORY, m_kernel == nullptr);
    m_kernel->SetFactor(m_factor);
    m_kernel->SetChannels(m_channels);

    m_selfTimer.reset(new (std::nothrow) KVWICKERNEL_TRACE::PerformanceTimer("CIntegerScaleDown::SelfTime", false,
                                                                             KVWICKERNEL_TRACE::TimersReport()));
    KV_RETURN_HR_IF(E_OUTOFMEMORY, m_selfTimer == nullptr);
    m_selfTimer->AppendNameFormat(", output size: (%d, %d), scale: %d, numch: %d", static_cast<int>(outputWidth),
                                  static_cast<int>(outputHeight), static_cast<int>(m_factor),
                                  static_cast<int>(m_channels));
    m_selfTimer->normalizationFactor = 1048576000.0;
    m_selfTimer->SetDescription("msecs per megabyte");
    return S_OK;
}

HRESULT CIntegerScaleDown::GetSize(UINT* width, UINT* height) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = m_outputInfo.width;
    *height = m_outputInfo.height;
    return S_OK;
}

HRESULT CIntegerScaleDown::GetPixelFormat(WICPixelFormatGUID* format) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    *format = m_outputInfo.pixelFormat;
    return S_OK;
}

HRESULT CIntegerScaleDown::GetResolution(double* dpiX, double* dpiY) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (dpiX == nullptr || dpiY == nullptr) {
        return E_INVALIDARG;
    }
    *dpiX = m_sourceInfo.dpiX;
    *dpiY = m_sourceInfo.dpiY;
    return S_OK;
}

HRESULT CIntegerScaleDown::CopyPalette(IWICPalette* palette) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    return WINCODEC_ERR_PALETTEUNAVAILABLE;
}

HRESULT CIntegerScaleDown::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_TRACE_SCOPE("CIntegerScaleDown::CopyPixels", 255);
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    WICRect whole{0, 0, static_cast<INT>(m_outputInfo.width), static_cast<INT>(m_outputInfo.height)};
    if (rect == nullptr) {
        if (m_outputInfo.width > INT_MAX || m_outputInfo.height > INT_MAX) {
            return E_INVALIDARG;
        }
        rect = &whole;
    } else if (!KVWICKERNEL_UTILITY::ValidateRect(rect, m_outputInfo.width, m_outputInfo.height)) {
        return E_INVALIDARG;
    }
    const UINT width = static_cast<UINT>(rect->Width);
    const UINT height = static_cast<UINT>(rect->Height);
    if (!KVWICKERNEL_UTILITY::ValidateBufferSize(m_outputInfo.bitsPerPixel, width, height, stride, bufferSize)) {
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }

    // The source block, in 64 bits: an output size larger than the source divided by
    // the factor, or a large factor, must not wrap the rectangle or the block size.
    const UINT64 f = m_factor;
    const UINT64 srcX = f * static_cast<UINT>(rect->X);
    const UINT64 srcY = f * static_cast<UINT>(rect->Y);
    const UINT64 srcWidth = f * width;
    const UINT64 srcHeight = f * height;
    if (srcX + srcWidth > INT_MAX || srcY + srcHeight > INT_MAX) {
        return E_INVALIDARG;
    }
    const UINT64 blockStride = (static_cast<UINT64>(m_channels) * srcWidth + 15) & ~static_cast<UINT64>(15);
    const UINT64 blockSize = blockStride * srcHeight;
    // An empty output (zero width or height) has no block: an empty working buffer.
    if (blockSize == 0 || blockStride > INT_MAX || blockSize > INT_MAX) {
        return E_OUTOFMEMORY;
    }
    // The block is read and scaled a band of output rows at a time through one small
    // buffer: a block as large as the request would cost its page faults and zeroing,
    // and its rows would have left the cache before the kernel reads them.
    const UINT64 bandRowBytes = blockStride * f;
    const UINT bandRows = static_cast<UINT>(std::clamp<UINT64>(kBandBytes / bandRowBytes, 1, height));
    const UINT64 bandSourceRows = f * bandRows;
    // A source whose pixels lie in memory is read where they lie, without the copy.
    KvComPtr<IWICBitmapLock> sourceLock;
    const BYTE* direct = nullptr;
    UINT directStride = 0;
    const WICRect blockRect{static_cast<INT>(srcX), static_cast<INT>(srcY), static_cast<INT>(srcWidth),
                            static_cast<INT>(srcHeight)};
    if (FAILED(KVWICKERNEL_UTILITY::LockInPlaceForRead(m_source, blockRect, sourceLock.put(), &direct,
                                                       &directStride))) {
        direct = nullptr;
    }
    // Output rows [begin, end) through a buffer of their own; timed per band when on
    // one thread (the timer is not shared between threads).
    auto scaleRows = [&](UINT begin, UINT end, bool timed) -> HRESULT {
        KVWICKERNEL::AlignedBuffer block;
        if (direct == nullptr) {
            block.Reset(static_cast<UINT>(bandRowBytes * bandRows));
            if (block.data == nullptr) {
                return E_OUTOFMEMORY;
            }
        }
        std::unique_ptr<const BYTE*[]> sourceRows(new (std::nothrow) const BYTE*[bandSourceRows]);
        std::unique_ptr<BYTE*[]> outputRows(new (std::nothrow) BYTE*[bandRows]);
        if (sourceRows == nullptr || outputRows == nullptr) {
            return E_OUTOFMEMORY;
        }
        for (UINT64 i = 0; direct == nullptr && i < bandSourceRows; ++i) {
            sourceRows[i] = block.data + i * blockStride;
        }
        for (UINT y0 = begin; y0 < end; y0 += bandRows) {
            const UINT rows = std::min(bandRows, end - y0);
            const UINT64 bandHeight = f * rows;
            if (direct != nullptr) {
                for (UINT64 i = 0; i < bandHeight; ++i) {
                    sourceRows[i] = direct + (f * y0 + i) * directStride;
                }
            } else {
                const WICRect sourceRect{static_cast<INT>(srcX), static_cast<INT>(srcY + f * y0),
                                         static_cast<INT>(srcWidth), static_cast<INT>(bandHeight)};
                KV_RETURN_IF_FAILED(m_source->CopyPixels(&sourceRect, static_cast<UINT>(blockStride),
                                                         static_cast<UINT>(blockStride * bandHeight), block.data));
            }
            if (timed) {
                m_selfTimer->Start();
            }
            for (UINT j = 0; j < rows; ++j) {
                outputRows[j] = buffer + static_cast<size_t>(y0 + j) * stride;
            }
            const HRESULT hr = m_kernel->ScaleDown(static_cast<UINT>(srcWidth), static_cast<UINT>(bandHeight),
                                                   width, rows, sourceRows.get(), outputRows.get());
            if (timed) {
                m_selfTimer->Stop();
            }
            KV_RETURN_IF_FAILED(hr);
        }
        return S_OK;
    };
    if (direct != nullptr || KvAllowsConcurrentReads(m_source)) {
        // Bands of output rows side by side, each reading its own source rows.
        m_selfTimer->Start();
        const HRESULT hr = KvParallel::TryBands(height, static_cast<size_t>(m_channels) * width,
                                                [&](UINT begin, UINT end) { return scaleRows(begin, end, false); });
        m_selfTimer->Stop();
        KV_RETURN_IF_FAILED(hr);
    } else {
        KV_RETURN_IF_FAILED(scaleRows(0, height, true));
    }
    m_selfTimer->AddWorkDone(static_cast<int64_t>((f * f + 1) * m_channels * width * height));
    return S_OK;
}
