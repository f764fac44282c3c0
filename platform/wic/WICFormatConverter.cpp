/*
 * Converts a bitmap source to another pixel format while the caller reads it, keeping no converted
 * pixels between calls. Initialize maps both formats to layouts, collects the palettes that
 * indexed formats need, sets up the conversion core and only then raises a ready flag that the
 * read methods check. CopyPixels then takes one of two paths. When rows are independent, strips
 * are read and converted, on several threads if the source allows it; when the core works
 * sequentially, rows go through it in image order under a lock. Source errors are passed back to
 * the caller.
 */
#include "platform/wic/WICFormatConverter.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/win32/parallel.h"
#include "platform/wic/WICConcurrentReads.h"
#include "platform/wic/WICFormatConverterCore.h"
#include "platform/wic/WICPixelCopy.h"

namespace kvwic {

namespace {

using L = KvPixelLayout;

struct FormatEntry {
    const GUID* guid;
    L layout;
};

// A format missing here is refused by CanConvert and Initialize alike, since both look it up
// through KvFormatConverterLayout.
const FormatEntry kFormats[] = {
    {&GUID_WICPixelFormat1bppIndexed, L::Indexed1},
    {&GUID_WICPixelFormat2bppIndexed, L::Indexed2},
    {&GUID_WICPixelFormat4bppIndexed, L::Indexed4},
    {&GUID_WICPixelFormat8bppIndexed, L::Indexed8},
    {&GUID_WICPixelFormatBlackWhite, L::BlackWhite},
    {&GUID_WICPixelFormat2bppGray, L::Gray2},
    {&GUID_WICPixelFormat4bppGray, L::Gray4},
    {&GUID_WICPixelFormat8bppGray, L::Gray8},
    {&GUID_WICPixelFormat8bppAlpha, L::Alpha8},
    {&GUID_WICPixelFormat16bppBGR555, L::BGR555},
    {&GUID_WICPixelFormat16bppBGR565, L::BGR565},
    {&GUID_WICPixelFormat16bppBGRA5551, L::BGRA5551},
    {&GUID_WICPixelFormat24bppBGR, L::BGR24},
    {&GUID_WICPixelFormat24bppRGB, L::RGB24},
    {&GUID_WICPixelFormat32bppBGR, L::BGR32},
    {&GUID_WICPixelFormat32bppRGB, L::RGB32},
    {&GUID_WICPixelFormat32bppBGRA, L::BGRA32},
    {&GUID_WICPixelFormat32bppRGBA, L::RGBA32},
    {&GUID_WICPixelFormat32bppPBGRA, L::PBGRA32},
    {&GUID_WICPixelFormat32bppPRGBA, L::PRGBA32},
    {&GUID_WICPixelFormat32bppCMYK, L::CMYK32},
    {&GUID_WICPixelFormat40bppCMYKAlpha, L::CMYKAlpha40},
    {&GUID_WICPixelFormat16bppGray, L::Gray16},
    {&GUID_WICPixelFormat32bppGrayFloat, L::GrayFloat32},
    {&GUID_WICPixelFormat32bppBGR101010, L::BGR101010},
    {&GUID_WICPixelFormat48bppRGB, L::RGB48},
    {&GUID_WICPixelFormat48bppBGR, L::BGR48},
    {&GUID_WICPixelFormat64bppRGB, L::RGB64},
    {&GUID_WICPixelFormat64bppRGBA, L::RGBA64},
    {&GUID_WICPixelFormat64bppBGRA, L::BGRA64},
    {&GUID_WICPixelFormat64bppPRGBA, L::PRGBA64},
    {&GUID_WICPixelFormat64bppPBGRA, L::PBGRA64},
    {&GUID_WICPixelFormat64bppCMYK, L::CMYK64},
    {&GUID_WICPixelFormat80bppCMYKAlpha, L::CMYKAlpha80},
    {&GUID_WICPixelFormat96bppRGBFloat, L::RGBFloat96},
    {&GUID_WICPixelFormat128bppRGBFloat, L::RGBFloat128},
    {&GUID_WICPixelFormat128bppRGBAFloat, L::RGBAFloat128},
    {&GUID_WICPixelFormat128bppPRGBAFloat, L::PRGBAFloat128},
};

// Source rows read per strip, in bytes (at least one row).
constexpr uint64_t kStripBytes = 128 * 1024;

// Reads the count first to size the vector, then the colours. Only 1 to 256 colours are accepted,
// so on success the core never gets an empty table.
HRESULT PaletteColors(IWICPalette* palette, std::vector<uint32_t>* colors) {
    UINT count = 0;
    HRESULT hr = palette->GetColorCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    if (count == 0 || count > 256) {
        return E_INVALIDARG;
    }
    colors->assign(count, 0);
    UINT actual = 0;
    hr = palette->GetColors(count, colors->data(), &actual);
    if (FAILED(hr)) {
        return hr;
    }
    // GetColors may report fewer colours than the count; the zero entries left behind are cut off
    // so they don't pass for real colours.
    colors->resize(actual);
    return colors->empty() ? E_INVALIDARG : S_OK;
}

// The source, sizes, target format and target palette are written once, before m_ready is set, and
// are read without a lock afterwards. The core's row position is the exception: it changes during
// sequential reads and has its own lock.
class KvSystemFormatConverter final : public KvComObject<IWICFormatConverter> {
public:
    HRESULT GetSize(UINT* width, UINT* height) override {
        if (width == nullptr || height == nullptr) {
            return E_INVALIDARG;
        }
        // The acquire load pairs with the release store at the end of InitializeCore: a thread
        // that sees true also sees the sizes, source and palette written before it.
        if (!m_ready.load(std::memory_order_acquire)) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        *width = m_width;
        *height = m_height;
        return S_OK;
    }

    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        if (!m_ready.load(std::memory_order_acquire)) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        *format = m_targetFormat;
        return S_OK;
    }

    HRESULT GetResolution(double* dpiX, double* dpiY) override {
        if (dpiX == nullptr || dpiY == nullptr) {
            return E_INVALIDARG;
        }
        if (!m_ready.load(std::memory_order_acquire)) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        // The resolution is not cached, so each call asks the source again.
        return m_source->GetResolution(dpiX, dpiY);
    }

    HRESULT CopyPalette(IWICPalette* palette) override {
        if (palette == nullptr) {
            return E_INVALIDARG;
        }
        if (!m_ready.load(std::memory_order_acquire)) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        // Set for indexed targets only; other formats have no palette to give.
        if (!m_targetPalette) {
            return WINCODEC_ERR_PALETTEUNAVAILABLE;
        }
        return palette->InitializeFromPalette(m_targetPalette.GetInterfacePtr());
    }

    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
        if (!m_ready.load(std::memory_order_acquire)) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        WICRect r{};
        // The buffer is checked against the target's bits per pixel, because it receives converted
        // rows. Later code uses only r, never the caller's rect.
        HRESULT hr = ValidateCopy(rect, m_width, m_height, KvLayoutInfo(m_core.Spec().target).bits, stride,
                                  bufferSize, buffer, &r);
        // An empty rectangle succeeds without touching the source. It also keeps zero widths away
        // from StripGeometry, which divides by the row stride.
        if (FAILED(hr) || r.Width == 0 || r.Height == 0) {
            return hr;
        }
        // The working strips are vectors, which can throw; callers of a COM method expect an
        // HRESULT instead.
        try {
            return m_core.Sequential() ? CopySequential(r, stride, buffer) : CopyStrips(r, stride, buffer);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::length_error&) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                       IWICPalette* palette, double alphaThresholdPercent,
                       WICBitmapPaletteType paletteTranslate) override {
        // Makes the ready check and the setup one step, so two racing calls cannot both
        // initialize. A failed attempt leaves m_ready false, and Initialize may be called again.
        std::lock_guard<std::mutex> guard(m_initLock);
        if (m_ready.load(std::memory_order_acquire)) {
            return WINCODEC_ERR_WRONGSTATE;
        }
        // The cast turns a negative dither value into a large one, so one comparison covers both
        // ends. The threshold test is written as a negated range because NaN fails both
        // comparisons and is thereby rejected.
        if (source == nullptr || UINT(dither) > 8 ||
            !(alphaThresholdPercent >= 0.0 && alphaThresholdPercent <= 100.0)) {
            return E_INVALIDARG;
        }
        try {
            return InitializeCore(source, targetFormat, dither, palette, alphaThresholdPercent, paletteTranslate);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    // Works before Initialize and looks only at the two formats. TRUE is no promise that
    // Initialize succeeds: an indexed target can still fail for want of a usable palette.
    HRESULT CanConvert(REFWICPixelFormatGUID from, REFWICPixelFormatGUID to, BOOL* canConvert) override {
        if (canConvert == nullptr) {
            return E_INVALIDARG;
        }
        KvPixelLayout a{}, b{};
        *canConvert = (KvFormatConverterLayout(from, &a) && KvFormatConverterLayout(to, &b)) ? TRUE : FALSE;
        return S_OK;
    }

private:
    HRESULT InitializeCore(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat, WICBitmapDitherType dither,
                           IWICPalette* palette, double alphaThresholdPercent,
                           WICBitmapPaletteType paletteTranslate) {
        WICPixelFormatGUID sourceFormat{};
        HRESULT hr = source->GetPixelFormat(&sourceFormat);
        if (FAILED(hr)) {
            return hr;
        }
        KvConversionSpec spec;
        if (!KvFormatConverterLayout(sourceFormat, &spec.source) ||
            !KvFormatConverterLayout(targetFormat, &spec.target)) {
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
        UINT width = 0, height = 0;
        hr = source->GetSize(&width, &height);
        if (FAILED(hr)) {
            return hr;
        }
        const KvPixelLayoutInfo& src = KvLayoutInfo(spec.source);
        const KvPixelLayoutInfo& dst = KvLayoutInfo(spec.target);

        KvComPtr<IWICPalette> sourcePalette;
        // The source's palette is read once here and kept in the spec, so a later change to it has
        // no effect on this converter.
        if (src.indexed) {
            hr = KvWicCreatePalette(&sourcePalette);
            if (SUCCEEDED(hr)) {
                hr = source->CopyPalette(sourcePalette.GetInterfacePtr());
            }
            if (SUCCEEDED(hr)) {
                hr = PaletteColors(sourcePalette.GetInterfacePtr(), &spec.sourcePalette);
            }
            if (FAILED(hr)) {
                return hr;
            }
        }

        KvComPtr<IWICPalette> targetPalette;
        if (dst.indexed) {
            hr = KvWicCreatePalette(&targetPalette);
            if (FAILED(hr)) {
                return hr;
            }
            // The caller's palette wins whatever paletteTranslate says. Median cut derives at most
            // dst.levels colours from the source's pixels, and other predefined types come ready
            // made. Custom without a palette works only when the source is indexed and its colours
            // fit: 12 colours fit a target of 16 levels, 200 do not and give E_INVALIDARG.
            if (palette != nullptr) {
                hr = targetPalette->InitializeFromPalette(palette);
            } else if (paletteTranslate == WICBitmapPaletteTypeMedianCut) {
                hr = targetPalette->InitializeFromBitmap(source, dst.levels, FALSE);
            } else if (paletteTranslate != WICBitmapPaletteTypeCustom) {
                hr = targetPalette->InitializePredefined(paletteTranslate, FALSE);
            } else if (sourcePalette && spec.sourcePalette.size() <= dst.levels) {
                hr = targetPalette->InitializeFromPalette(sourcePalette.GetInterfacePtr());
            } else {
                hr = E_INVALIDARG;
            }
            if (SUCCEEDED(hr)) {
                hr = PaletteColors(targetPalette.GetInterfacePtr(), &spec.targetPalette);
            }
            if (FAILED(hr)) {
                return hr;
            }
            // Catches a caller's or predefined palette that is too large for the target: an index
            // of 16 or more cannot be stored in 4 bits.
            if (spec.targetPalette.size() > dst.levels) {
                return E_INVALIDARG;
            }
        }

        spec.dither = UINT(dither);
        spec.alphaThresholdPercent = alphaThresholdPercent;
        // The core is given a width of at least 1 even for an empty image; m_width below keeps the
        // real 0.
        spec.imageWidth = width > 0 ? width : 1;
        hr = m_core.Initialize(spec);
        if (FAILED(hr)) {
            return hr;
        }
        // Members are assigned after the last step that can fail, and the flag is stored last.
        // Moving the store up would let readers see half-set state.
        m_source = source;
        m_targetFormat = targetFormat;
        m_width = width;
        m_height = height;
        m_targetPalette = targetPalette;
        m_ready.store(true, std::memory_order_release);
        return S_OK;
    }

    // Source rows of `width` pixels in a temporary of aligned stride; false when the
    // sizes do not fit the source's 32-bit arguments.
    bool StripGeometry(UINT width, UINT rows, UINT* tempStride, UINT* stripRows) const {
        // Strides are rounded up to 16 bytes. For 1000 pixels of 24 bits, a row is 3000 bytes and
        // the stride 3008, so 131072 / 3008 gives strips of 43 rows. The width must not be zero.
        const uint64_t rowBytes = RowBytes64(KvLayoutInfo(m_core.Spec().source).bits, width);
        const uint64_t strideBytes = (rowBytes + 15) & ~uint64_t(15);
        if (strideBytes > 0xFFFFFFFFu) {
            return false;
        }
        // A row larger than the strip budget still gets a strip of its own.
        uint64_t n = std::max<uint64_t>(1, kStripBytes / strideBytes);
        n = std::min<uint64_t>(n, rows);
        // Callers compute tempStride * n in 32 bits; this limit keeps the product from wrapping.
        // It is at least 1 because the stride itself was checked above.
        n = std::min<uint64_t>(n, 0xFFFFFFFFu / strideBytes);
        *tempStride = UINT(strideBytes);
        *stripRows = UINT(n);
        return n > 0;
    }

    HRESULT CopyStrips(const WICRect& r, UINT stride, BYTE* buffer) {
        UINT tempStride = 0, stripRows = 0;
        if (!StripGeometry(UINT(r.Width), UINT(r.Height), &tempStride, &stripRows)) {
            return E_OUTOFMEMORY;
        }
        // Conversions that only move bytes read an in-memory bitmap's strips through read
        // locks, which point at its rows where it holds them in place (their kernels read
        // nothing past a row's last pixel); others copy them into working strips.
        KvComPtr<IWICBitmap> lockable;
        // If the interface is refused, lockable stays null and every strip is copied through
        // CopyPixels instead.
        if (m_core.MovesBytes() && KvAllowsConcurrentReads(m_source.GetInterfacePtr())) {
            m_source->QueryInterface(KV_IID_OF(IWICBitmap), reinterpret_cast<void**>(lockable.put()));
        }
        const uint64_t sourceRowBytes = RowBytes64(KvLayoutInfo(m_core.Spec().source).bits, UINT(r.Width));
        // Rows [begin, end) of the rectangle through working strips of their own.
        auto convertRows = [&](UINT begin, UINT end) -> HRESULT {
            // Each call owns its strip and scratch, so bands on different threads share only the
            // output buffer, where they write separate rows.
            std::vector<BYTE> temp;
            KvRowScratch scratch;
            HRESULT hr = m_core.Prepare(UINT(r.Width), &scratch);
            if (FAILED(hr)) {
                return hr;
            }
            for (UINT done = begin; done < end;) {
                // The last strip may be shorter: 100 rows in strips of 43 run as 43, 43 and 14.
                const UINT n = std::min(stripRows, end - done);
                const WICRect strip{r.X, r.Y + INT(done), r.Width, INT(n)};
                KvComPtr<IWICBitmapLock> lock;
                UINT lockStride = 0, lockSize = 0;
                BYTE* rows = nullptr;
                // Any failed step falls through to the copying path. The size test counts full
                // strides for all rows but the last, which needs only its pixels: 43 rows of 3000
                // bytes at stride 3008 need 42 * 3008 + 3000 = 129336 bytes.
                if (lockable && SUCCEEDED(lockable->Lock(&strip, WICBitmapLockRead, lock.put())) &&
                    SUCCEEDED(lock->GetStride(&lockStride)) && SUCCEEDED(lock->GetDataPointer(&lockSize, &rows)) &&
                    rows != nullptr && uint64_t(n - 1) * lockStride + sourceRowBytes <= lockSize) {
                    for (UINT i = 0; i < n; ++i) {
                        // Source positions are given in image coordinates, while the output row
                        // counts from the top of the rectangle.
                        m_core.ConvertRow(rows + size_t(i) * lockStride, UINT(r.X), UINT(strip.Y) + i, UINT(r.Width),
                                          buffer + uint64_t(done + i) * stride, scratch);
                    }
                    done += n;
                    continue;
                }
                // A lock that was obtained but failed a later check is released before the source
                // is asked to copy the same rows.
                lock = nullptr;
                // Allocated at the first copied strip only, so a band served wholly through locks
                // needs no working memory. The size covers the band's largest strip.
                if (temp.empty()) {
                    temp.resize(size_t(tempStride) * std::min(stripRows, end - begin));
                }
                hr = m_source->CopyPixels(&strip, tempStride, tempStride * n, temp.data());
                if (FAILED(hr)) {
                    return hr;
                }
                for (UINT i = 0; i < n; ++i) {
                    m_core.ConvertRow(temp.data() + size_t(i) * tempStride, UINT(r.X), UINT(strip.Y) + i,
                                      UINT(r.Width), buffer + uint64_t(done + i) * stride, scratch);
                }
                done += n;
            }
            return S_OK;
        };
        // In-memory bitmaps may be read from several threads: bands of rows run on the
        // engine's threads. Other sources (decoders, converters) are read in order.
        const uint64_t rowBytes =
            std::max<uint64_t>(tempStride, RowBytes64(KvLayoutInfo(m_core.Spec().target).bits, UINT(r.Width)));
        // Splitting must pay off: the larger of the source and target row sizes, times the height,
        // has to exceed two minimum bands. Otherwise one call on this thread does all rows.
        if (KvParallel::ThreadCount() <= 1 || rowBytes * UINT(r.Height) <= 2 * KvParallel::kMinBandBytes ||
            !KvAllowsConcurrentReads(m_source.GetInterfacePtr())) {
            return convertRows(0, UINT(r.Height));
        }
        // Results this large written on several threads are bound by memory bandwidth.
        const bool streaming = m_core.MovesBytes() && rowBytes * UINT(r.Height) >= KvStreamingStores::kFromBytes;
        std::atomic<HRESULT> failure{S_OK};
        KvParallel::ForBands(UINT(r.Height), size_t(rowBytes), [&](UINT begin, UINT end) {
            // Once a band has failed, bands not yet started are skipped; those already running
            // carry on. The output may then be partly written.
            if (FAILED(failure.load(std::memory_order_relaxed))) {
                return;
            }
            // Created on the thread that runs the band and destroyed when the band returns, after
            // its last row.
            std::optional<KvStreamingStores> stores;
            if (streaming) {
                stores.emplace();
            }
            const HRESULT hr = convertRows(begin, end);
            if (FAILED(hr)) {
                // The exchange succeeds only while the value is still S_OK, so the first failure
                // recorded is the one returned.
                HRESULT expected = S_OK;
                failure.compare_exchange_strong(expected, hr);
            }
        });
        return failure.load();
    }

    HRESULT CopySequential(const WICRect& r, UINT stride, BYTE* buffer) {
        // Held for the whole call, because the core's row position and carried state are shared by
        // all callers. Concurrent reads wait here.
        std::lock_guard<std::mutex> guard(m_diffusionLock);
        UINT tempStride = 0, stripRows = 0;
        const UINT lastRow = UINT(r.Y) + UINT(r.Height);
        if (!StripGeometry(m_width, lastRow, &tempStride, &stripRows)) {
            return E_OUTOFMEMORY;
        }
        // The core only moves forward. After rows 0 to 99, a read at row 100 continues directly,
        // but one at row 40 starts over and runs rows 0 to 39 again first. Reading top to bottom
        // therefore converts each row once.
        if (m_core.NextRow() > UINT(r.Y)) {
            m_core.Restart();
        }
        std::vector<BYTE> temp(size_t(tempStride) * stripRows);
        KvRowScratch scratch;
        // Prepared for the full image width, not the rectangle's: whole rows pass through the
        // core, and the rectangle's columns are picked when a row is output.
        HRESULT hr = m_core.Prepare(m_width, &scratch);
        if (FAILED(hr)) {
            return hr;
        }
        // ConvertNextRow advances NextRow, which ends this loop.
        while (m_core.NextRow() < lastRow) {
            const UINT y0 = m_core.NextRow();
            const UINT n = std::min(stripRows, lastRow - y0);
            const WICRect strip{0, INT(y0), INT(m_width), INT(n)};
            hr = m_source->CopyPixels(&strip, tempStride, tempStride * n, temp.data());
            if (FAILED(hr)) {
                m_core.Restart();  // the state no longer matches any row
                return hr;
            }
            for (UINT i = 0; i < n; ++i) {
                const UINT y = y0 + i;
                // Rows above the rectangle get a null output: they are converted only to bring the
                // carried state up to the first wanted row.
                BYTE* out = y >= UINT(r.Y) ? buffer + uint64_t(y - UINT(r.Y)) * stride : nullptr;
                m_core.ConvertNextRow(temp.data() + size_t(i) * tempStride, out, UINT(r.X), UINT(r.Width), scratch);
            }
        }
        return S_OK;
    }

    std::mutex m_initLock;
    // Guards the core's row position and carried state, which only CopySequential changes.
    std::mutex m_diffusionLock;
    // Goes from false to true once and never back.
    std::atomic<bool> m_ready{false};
    KvComPtr<IWICBitmapSource> m_source;
    WICPixelFormatGUID m_targetFormat{};
    UINT m_width = 0;
    UINT m_height = 0;
    KvComPtr<IWICPalette> m_targetPalette;
    // CopyStrips calls Prepare and ConvertRow on it from several threads at once, so those two
    // must not change state shared between calls.
    KvFormatConverterCore m_core;
};

}  // namespace

// On false, *layout is left as it was, so callers must test the result before using it.
bool KvFormatConverterLayout(REFWICPixelFormatGUID format, KvPixelLayout* layout) {
    for (const FormatEntry& e : kFormats) {
        if (*e.guid == format) {
            *layout = e.layout;
            return true;
        }
    }
    return false;
}

}  // namespace kvwic

// The object comes back uninitialized: apart from CanConvert, its methods give
// WINCODEC_ERR_NOTINITIALIZED for valid arguments until Initialize succeeds.
HRESULT KvWicCreateFormatConverter(IWICFormatConverter** ppConverter) {
    if (ppConverter == nullptr) {
        return E_INVALIDARG;
    }
    return KvCreateComObject<kvwic::KvSystemFormatConverter>(KV_IID_OF(IWICFormatConverter),
                                                             reinterpret_cast<void**>(ppConverter),
                                                             [](kvwic::KvSystemFormatConverter*) { return S_OK; });
}
