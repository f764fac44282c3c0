#include "bitmap/GrayToBlackWhiteConverter.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "kernel/Result.h"
#include "platform/win32/parallel.h"
#include "platform/wic/WICConcurrentReads.h"

using FORMATCONVERTER_UTILITY::TimerRun;

namespace {

constexpr UINT kStripRows = 256;

// movemask puts pixel i in bit i; a packed row wants the first pixel in the top bit.
constexpr std::array<BYTE, 256> MakeBitReverse() {
    std::array<BYTE, 256> table{};
    for (UINT v = 0; v < 256; ++v) {
        UINT r = 0;
        for (UINT i = 0; i < 8; ++i) {
            r |= ((v >> i) & 1) << (7 - i);
        }
        table[v] = static_cast<BYTE>(r);
    }
    return table;
}
constexpr std::array<BYTE, 256> kBitReverse = MakeBitReverse();

}  // namespace

HRESULT GrayToBlackWhiteConverter::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("GrayToBlackWhiteConverter::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<GrayToBlackWhiteConverter>(out));
    return S_OK;
}

void GrayToBlackWhiteConverter::ThresholdRow(BYTE* destination, const BYTE* gray, UINT width) {
    // gray >= 128 is exactly the top bit of the byte, which movemask collects.
    UINT x = 0;
    for (; width - x >= 16; x += 16) {
        const UINT mask =
            static_cast<UINT>(_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(gray + x))));
        destination[x / 8] = kBitReverse[mask & 0xFF];
        destination[x / 8 + 1] = kBitReverse[mask >> 8];
    }
    for (; width - x >= 8; x += 8) {
        UINT bits = 0;
        for (UINT i = 0; i < 8; ++i) {
            bits = (bits << 1) | (gray[x + i] >> 7);
        }
        destination[x / 8] = static_cast<BYTE>(bits);
    }
    if (x < width) {
        UINT bits = 0;
        for (UINT i = 0; i < 8; ++i) {
            bits <<= 1;
            if (x + i < width) {
                bits |= gray[x + i] >> 7;
            }
        }
        destination[x / 8] = static_cast<BYTE>(bits);
    }
}

void GrayToBlackWhiteConverter::DiffuseRow(BYTE* destination, const BYTE* gray, UINT width, UINT y,
                                           int32_t* previous, int32_t* current) {
    if (width == 0) {
        return;
    }
    if (y > 0) {
        std::memcpy(previous, current, static_cast<size_t>(width) * sizeof(int32_t));
    }
    // The row above and the pixel's own level in one pass, so that the serial pass
    // carries only the error from the left.
    int32_t left = 0;
    UINT bits = 0;
    for (UINT x = 0; x < width; ++x) {
        int32_t sum = 16 * static_cast<int32_t>(gray[x]) + 8 + 7 * left;
        if (y > 0) {
            sum += 5 * previous[x];
            if (x + 1 < width) {
                sum += 3 * previous[x + 1];
            }
            if (x > 0) {
                sum += previous[x - 1];
            }
        }
        // A negative sum gives 0 after the clamp whether the division truncates or
        // floors, so the shift serves for the division by 16.
        const int32_t v = std::clamp(sum >> 4, 0, 255);
        const int32_t white = v >= 128 ? 1 : 0;
        bits = (bits << 1) | static_cast<UINT>(white);
        left = v - 255 * white;
        current[x] = left;
        if ((x & 7) == 7) {
            destination[x / 8] = static_cast<BYTE>(bits);
            bits = 0;
        }
    }
    if ((width & 7) != 0) {
        destination[width / 8] = static_cast<BYTE>(bits << (8 - (width & 7)));
    }
}

HRESULT GrayToBlackWhiteConverter::GetSize(UINT* width, UINT* height) { return CopyStoredSize(width, height); }

HRESULT GrayToBlackWhiteConverter::CopyPalette(IWICPalette* palette) {
    return CopyHeldPalette(palette, m_targetPalette.get());
}

HRESULT GrayToBlackWhiteConverter::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    if (!m_result) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    // Callers rely on E_INVALIDARG for a short buffer, not the insufficient-buffer code.
    WICRect r;
    const HRESULT hr = BeginCopyPixels(rect, 1, stride, bufferSize, buffer, E_INVALIDARG, &r);
    if (FAILED(hr)) {
        return hr;
    }
    return m_result->CopyPixels(&r, stride, bufferSize, buffer);
}

HRESULT GrayToBlackWhiteConverter::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                              WICBitmapDitherType dither, IWICPalette* palette, double,
                                              WICBitmapPaletteType) {
    KV_TRACE_SCOPE("GrayToBlackWhiteConverter::Initialize", 255);
    return InitializeWith(source, targetFormat, palette, false, [&] {
        m_targetPalette = palette;
        m_dither = dither;
        return InitializeCore();
    });
}

HRESULT GrayToBlackWhiteConverter::InitializeCore() {
    KV_FUNCTION_NAME("GrayToBlackWhiteConverter::InitializeCore");
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagingFactory(factory.put()));
    KV_RETURN_IF_FAILED(ReadSourceFormatAndSize());
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(m_sourceFormat)) {
        KV_RETURN_IF_FAILED(factory->CreatePalette(m_sourcePalette.put()));
        KV_RETURN_IF_FAILED(m_source->CopyPalette(m_sourcePalette.get()));
    }
    KV_RETURN_IF_FAILED(ConfirmCanConvert(E_INVALIDARG));
    // The kernels read one byte per pixel and write packed 1-bit rows; an equivalent
    // format of another depth (an 8-bit index with two colours) would be garbled.
    UINT sourceBits = 0;
    UINT targetBits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_sourceFormat, &sourceBits));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_targetFormat, &targetBits));
    KV_RETURN_HR_IF(E_INVALIDARG, sourceBits != 8 || targetBits != 1);
    m_timer = FORMATCONVERTER_UTILITY::MakeConverterTimer("GrayToBlackWhiteConverter::InitOnceTime", nullptr,
                                                          m_width, m_height, "msecs per megapixels");
    KV_RETURN_IF_FAILED(AllocateResult());
    KV_RETURN_IF_FAILED(ComputeResultOnce());
    return S_OK;
}

HRESULT GrayToBlackWhiteConverter::AllocateResult() {
    KV_FUNCTION_NAME("GrayToBlackWhiteConverter::AllocateResult");
    if (!m_source || m_result) {
        return E_INVALIDARG;
    }
    double dpiX = 0.0;
    double dpiY = 0.0;
    KV_RETURN_IF_FAILED(m_source->GetResolution(&dpiX, &dpiY));
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagingFactory(factory.put()));
    KV_RETURN_IF_FAILED(
        factory->CreateBitmap(m_width, m_height, m_targetFormat, WICBitmapCacheOnLoad, m_result.put()));
    KV_RETURN_IF_FAILED(m_result->SetResolution(dpiX, dpiY));
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(m_targetFormat) && m_targetPalette) {
        KV_RETURN_IF_FAILED(m_result->SetPalette(m_targetPalette.get()));
    }
    return S_OK;
}

HRESULT GrayToBlackWhiteConverter::ComputeResultOnce() {
    KV_FUNCTION_NAME("GrayToBlackWhiteConverter::ComputeResultOnce");
    if (!m_source || !m_result) {
        return E_INVALIDARG;
    }
    TimerRun run(m_timer.get());
    const size_t rowBytes = (static_cast<size_t>(m_width) + 7) / 8;
    // Thresholds are row by row: a source that may be read from several threads is
    // read a band of rows at a time on the engine's threads, into one write lock of
    // the result's first rows (a bitmap takes one write lock at a time), a whole
    // number of 8 rows so that the lock holds a 1-bit bitmap's rows in place; the last
    // few rows go through the strips below. Diffusion carries its error from row to
    // row and a source read in order gives its rows in order: both stay in strips.
    const UINT parallelRows = m_height & ~7u;
    UINT firstStripRow = 0;
    if (m_dither == WICBitmapDitherTypeNone && parallelRows > 0 && KvParallel::ThreadCount() > 1 &&
        KvAllowsConcurrentReads(m_source)) {
        const WICRect head{0, 0, static_cast<INT>(m_width), static_cast<INT>(parallelRows)};
        KvComPtr<IWICBitmapLock> lock;
        KV_RETURN_IF_FAILED(m_result->Lock(&head, WICBitmapLockWrite, lock.put()));
        UINT lockStride = 0;
        UINT lockSize = 0;
        BYTE* data = nullptr;
        KV_RETURN_IF_FAILED(lock->GetStride(&lockStride));
        KV_RETURN_IF_FAILED(lock->GetDataPointer(&lockSize, &data));
        KV_RETURN_HR_IF(E_UNEXPECTED, data == nullptr || lockStride < rowBytes ||
                                          static_cast<uint64_t>(lockStride) * (parallelRows - 1) + rowBytes > lockSize);
        // Each band reads its rows through a read lock of the source (its rows in place
        // where the bitmap holds them so), else in strips through working rows.
        KvComPtr<IWICBitmap> lockable;
        m_source->QueryInterface(KV_IID_OF(IWICBitmap), reinterpret_cast<void**>(lockable.put()));
        KV_RETURN_IF_FAILED(KvParallel::TryBands(parallelRows, m_width, [&](UINT begin, UINT end) -> HRESULT {
            const WICRect band{0, static_cast<INT>(begin), static_cast<INT>(m_width), static_cast<INT>(end - begin)};
            KvComPtr<IWICBitmapLock> read;
            UINT readStride = 0;
            UINT readSize = 0;
            BYTE* rows = nullptr;
            if (lockable && SUCCEEDED(lockable->Lock(&band, WICBitmapLockRead, read.put())) &&
                SUCCEEDED(read->GetStride(&readStride)) && SUCCEEDED(read->GetDataPointer(&readSize, &rows)) &&
                rows != nullptr && static_cast<uint64_t>(end - begin - 1) * readStride + m_width <= readSize) {
                for (UINT y = begin; y < end; ++y) {
                    ThresholdRow(data + static_cast<size_t>(y) * lockStride, rows + static_cast<size_t>(y - begin) * readStride,
                                 m_width);
                }
                return S_OK;
            }
            read = nullptr;
            const UINT stripRows = std::min(end - begin, kStripRows);
            KVWICKERNEL::AlignedBuffer strip;
            KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::AllocateRows(strip, m_width, stripRows));
            for (UINT y0 = begin; y0 < end; y0 += stripRows) {
                const UINT n = std::min(stripRows, end - y0);
                const WICRect piece{0, static_cast<INT>(y0), static_cast<INT>(m_width), static_cast<INT>(n)};
                KV_RETURN_IF_FAILED(m_source->CopyPixels(&piece, m_width, strip.size, strip.data));
                for (UINT r = 0; r < n; ++r) {
                    ThresholdRow(data + static_cast<size_t>(y0 + r) * lockStride,
                                 strip.data + static_cast<size_t>(r) * m_width, m_width);
                }
            }
            return S_OK;
        }));
        firstStripRow = parallelRows;
    }
    const UINT stripRows = std::min(m_height, kStripRows);
    const uint64_t graySize = static_cast<uint64_t>(m_width) * stripRows;
    KV_RETURN_HR_IF(E_OUTOFMEMORY, graySize > UINT32_MAX);
    KVWICKERNEL::AlignedBuffer gray, previous, current;
    const uint64_t errorBytes = static_cast<uint64_t>(m_width) * sizeof(int32_t);
    KV_RETURN_HR_IF(E_OUTOFMEMORY, FAILED(FORMATCONVERTER_UTILITY::AllocateBuffer(gray, graySize)) ||
                                       FAILED(FORMATCONVERTER_UTILITY::AllocateBuffer(previous, errorBytes)) ||
                                       FAILED(FORMATCONVERTER_UTILITY::AllocateBuffer(current, errorBytes)));
    int32_t* previousErrors = reinterpret_cast<int32_t*>(previous.data);
    int32_t* currentErrors = reinterpret_cast<int32_t*>(current.data);

    for (UINT y0 = firstStripRow; y0 < m_height; y0 += stripRows) {
        const UINT rows = std::min(stripRows, m_height - y0);
        const WICRect strip{0, static_cast<INT>(y0), static_cast<INT>(m_width), static_cast<INT>(rows)};
        KV_RETURN_IF_FAILED(m_source->CopyPixels(&strip, m_width, static_cast<UINT>(graySize), gray.data));
        KvComPtr<IWICBitmapLock> lock;
        KV_RETURN_IF_FAILED(m_result->Lock(&strip, WICBitmapLockWrite, lock.put()));
        UINT lockStride = 0;
        UINT lockSize = 0;
        BYTE* data = nullptr;
        KV_RETURN_IF_FAILED(lock->GetStride(&lockStride));
        KV_RETURN_IF_FAILED(lock->GetDataPointer(&lockSize, &data));
        // The lock must hold the strip's rows at its stride before we write them.
        KV_RETURN_HR_IF(E_UNEXPECTED, data == nullptr || lockStride < rowBytes ||
                                          static_cast<uint64_t>(lockStride) * (rows - 1) + rowBytes > lockSize);
        for (UINT r = 0; r < rows; ++r) {
            BYTE* destination = data + static_cast<size_t>(r) * lockStride;
            const BYTE* grayRow = gray.data + static_cast<size_t>(r) * m_width;
            if (m_dither == WICBitmapDitherTypeNone) {
                ThresholdRow(destination, grayRow, m_width);
            } else {
                DiffuseRow(destination, grayRow, m_width, y0 + r, previousErrors, currentErrors);
            }
        }
    }
    m_timer->AddWorkDone(static_cast<int64_t>(m_width) * m_height);
    return S_OK;
}

HRESULT GrayToBlackWhiteConverter::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                              BOOL* canConvert) {
    const HRESULT opening = BeginCanConvert(canConvert);
    if (FAILED(opening)) {
        return opening;
    }
    const bool ok = FORMATCONVERTER_UTILITY::IsGray8Equivalent(source, m_sourcePalette.get()) &&
                    FORMATCONVERTER_UTILITY::IsBlackWhiteEquivalent(target, m_targetPalette.get());
    *canConvert = ok ? TRUE : FALSE;
    return ok ? S_OK : S_FALSE;
}

void GrayToBlackWhiteConverter::Reset() {
    ResetCommon();
    m_result = nullptr;
    m_sourcePalette = nullptr;
    m_targetPalette = nullptr;
    m_dither = WICBitmapDitherTypeNone;
}
