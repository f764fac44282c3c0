/*
 * Turns a 256-colour palette into one 256-byte table per channel, plus a gray one, and runs the
 * pixel bytes of an image through them. The brightness-and-contrast factory computes a gamma
 * curve, bends it for contrast, scales it to bytes and hands it over as a gray palette through the
 * ordinary Initialize. Initialization settles a working format, puts a format converter in front
 * of the source when its format differs, and fills the tables. CopyPixels then lets the working
 * source write into the caller's buffer and rewrites those bytes in place, so it depends on the
 * mode, format, size and tables that initialization left behind.
 */
#include "bitmap/ColorLookupConverter.h"

#include <atomic>
#include <cmath>

#include "bitmap/FormatConverterResolver.h"
#include "kernel/Result.h"
#include "platform/win32/parallel.h"
#include "platform/wic/WICConcurrentReads.h"

namespace {

// Clamps to [lo, hi]; a NaN takes the upper bound (std::clamp would pass it through).
double ClampNanHigh(double v, double lo, double hi) {
    if (!(v <= hi)) {
        return hi;
    }
    return v < lo ? lo : v;
}

bool IsAcceptedTarget(const GUID& format) {
    return format == GUID_WICPixelFormat8bppGray || format == GUID_WICPixelFormat24bppBGR ||
           format == GUID_WICPixelFormat24bppRGB || format == GUID_WICPixelFormat32bppBGR ||
           format == GUID_WICPixelFormatDontCare;
}

// Works in place and touches the first three bytes of each pixel, so the fourth byte of a 32bpp
// pixel keeps what the source wrote. The tables come in memory order of the channels, not in a
// fixed colour order.
void LookupRow(BYTE* row, UINT width, UINT bytesPerPixel, const BYTE* t0, const BYTE* t1, const BYTE* t2) {
    for (UINT x = 0; x < width; ++x, row += bytesPerPixel) {
        row[0] = t0[row[0]];
        row[1] = t1[row[1]];
        row[2] = t2[row[2]];
    }
}

}  // namespace

void ColorLookupConverter::ApplyContrast(double y[256], double contrast) {
    const double c = ClampNanHigh(contrast, -16.0, 16.0);
    // Near zero both curves approach a straight line, while the divisions by T and s below would
    // approach 0 / 0. Returning here also leaves the values unclamped.
    if (c >= -0.01 && c <= 0.01) {
        return;
    }
    const double s = std::fabs(c);
    const double T = std::tanh(s);
    for (int i = 0; i < 256; ++i) {
        const double x = ClampNanHigh(y[i], 0.0, 1.0);
        double t;
        if (c > 0.01) {
            // S-curve: tanh, with its limits beyond |u| > 18.
            const double u = (2.0 * x - 1.0) * s;
            if (u < -18.0) {
                t = -1.0;
            } else if (u > 18.0) {
                t = 1.0;
            } else {
                const double e = std::exp(2.0 * u);
                t = (e - 1.0) / (e + 1.0);
            }
            // Dividing by T = tanh(s) stretches the curve so that x = 1 lands exactly on 1 at any
            // strength; the clamp before it keeps rounding from going past the ends.
            t = ClampNanHigh(t, -T, T) / T;
        } else {
            // Inverse S-curve: artanh, with its limits at the ends of the open interval.
            const double v = (2.0 * x - 1.0) * T;
            if (1.0 + v <= 0.0) {
                t = -18.0;
            } else if (1.0 - v <= 0.0) {
                t = 18.0;
            } else {
                t = 0.5 * std::log((1.0 + v) / (1.0 - v));
            }
            t = ClampNanHigh(t, -s, s) / s;
        }
        // Both branches give t in [-1, 1]; this brings it back to [0, 1].
        y[i] = (t + 1.0) * 0.5;
    }
}

void ColorLookupConverter::NormalizeToBytes(double y[256], BYTE table[256]) {
    // The first step becomes the smaller of the first two: a gamma below 1 rises
    // steeply at 0, and the raw first step would leave a gap after black.
    const double lo = y[1] - std::fmin(y[1] - y[0], y[2] - y[1]);
    // For a square-root curve y[1] is 0.0626 and y[2] is 0.0886, so the steps are 0.0626 and
    // 0.0259 and lo becomes 0.0367. Level 1 then maps to 7, where the raw curve would have given
    // 16. The caller's y[0] is overwritten.
    y[0] = lo;
    const double scale = 255.0 / (y[255] - lo);
    for (int i = 0; i < 256; ++i) {
        const double v = std::floor((y[i] - lo) * scale + 0.5);
        // The negated test also sends a NaN to 0, as can arise from a flat curve with a zero
        // range. Range checks must come before the cast, because converting a NaN or an
        // out-of-range double to BYTE is undefined.
        table[i] = !(v > 0.0) ? 0 : v >= 255.0 ? 255 : static_cast<BYTE>(v);
    }
}

// Gamma comes first and contrast bends its result, so swapping the two would give another curve.
// With both arguments 0 the exponent is 1, the contrast step returns at once and the table maps
// each byte to itself.
void ColorLookupConverter::BuildBrightnessContrastTable(double brightness, double contrast, BYTE table[256]) {
    const double b = ClampNanHigh(brightness, -3.0, 3.0);
    const double c = ClampNanHigh(contrast, -3.0, 3.0);
    // A positive brightness gives an exponent below 1 and lifts the middle tones: at 1 the
    // exponent is 0.368 and level 128 rises from 0.50 to about 0.78. The limits 0.1 and 10 are
    // reached at about -2.3 and 2.3, so brightness beyond that changes nothing more.
    const double k = ClampNanHigh(std::exp(-b), 0.1, 10.0);
    double y[256];
    for (int i = 0; i < 256; ++i) {
        y[i] = std::pow(i / 255.0, k);
    }
    ApplyContrast(y, c);
    NormalizeToBytes(y, table);
}

HRESULT ColorLookupConverter::CreateBrightnessContrastConverter(IWICBitmapSource* source, const GUID& targetFormat,
                                                                double brightness, double contrast,
                                                                IWICFormatConverter** out) {
    KV_FUNCTION_NAME("ColorLookupConverter::CreateBrightnessContrastConverter");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    BYTE table[256];
    BuildBrightnessContrastTable(brightness, contrast, table);
    WICColor colors[256];
    for (int i = 0; i < 256; ++i) {
        const WICColor v = table[i];
        // Equal red, green and blue make the three channel tables identical. The gray table
        // matches them too, since the gray weights in InitializeCore add up to 1024 and (1024 * v)
        // >> 10 is v. The alpha byte stays 0 and is not read there.
        colors[i] = (v << 16) | (v << 8) | v;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagingFactory(factory.put()));
    KvComPtr<IWICPalette> palette;
    KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
    KV_RETURN_IF_FAILED(palette->InitializeCustom(colors, 256));

    ColorLookupConverter* converter = new (std::nothrow) ColorLookupConverter();
    KV_RETURN_HR_IF(E_OUTOFMEMORY, converter == nullptr);
    // Holds the object through Initialize and the query; the last release destroys it.
    KvComPtr<IWICFormatConverter> holder(converter);
    KV_RETURN_IF_FAILED(converter->Initialize(source, targetFormat, WICBitmapDitherTypeNone, palette.get(), 0.0,
                                              WICBitmapPaletteTypeCustom));
    // The query takes a reference of its own for the caller, which keeps the converter alive when
    // holder lets go at the return.
    KV_RETURN_IF_FAILED(converter->QueryInterface(KV_IID_OF(IWICFormatConverter), reinterpret_cast<void**>(out)));
    return S_OK;
}

HRESULT ColorLookupConverter::CopyPalette(IWICPalette* palette) { return CopyNoPalette(palette); }

// The source writes its pixels straight into the caller's buffer and the lookup then replaces them
// there, so no second buffer is needed. The reading is either split into bands or done in one
// call.
HRESULT ColorLookupConverter::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    const UINT bytesPerPixel = m_grayMode                                       ? 1
                               : m_targetFormat == GUID_WICPixelFormat32bppBGR ? 4
                                                                               : 3;
    // Rows count from the top of the buffer, not of the image. Bands cover separate rows and the
    // tables are only read, so several can run at once without locking.
    auto lookUp = [&](UINT width, UINT begin, UINT end) {
        for (UINT y = begin; y < end; ++y) {
            BYTE* row = buffer + static_cast<size_t>(y) * stride;
            if (m_grayMode) {
                const BYTE* gray = m_gray.data();
                for (UINT x = 0; x < width; ++x) {
                    row[x] = gray[row[x]];
                }
            } else if (m_targetFormat == GUID_WICPixelFormat24bppRGB) {
                // 24bppRGB stores red first; the other colour formats here store blue first, hence
                // the swapped tables below.
                LookupRow(row, width, 3, m_red.data(), m_green.data(), m_blue.data());
            } else {
                LookupRow(row, width, bytesPerPixel, m_blue.data(), m_green.data(), m_red.data());
            }
        }
    };
    UINT width = 0;
    UINT height = 0;
    WICRect whole;
    // A source that may be read from several threads is read a band at a time, each
    // band looked up while its rows are still in the cache. Requests the source would
    // refuse go to it whole, as below, so that it reports them.
    if (KvParallel::ThreadCount() > 1 && KvAllowsConcurrentReads(m_source) &&
        FORMATCONVERTER_UTILITY::ResolveRect(rect, m_width, m_height, &whole) &&
        RewritableBuffer(rect, 8 * bytesPerPixel, stride, bufferSize, buffer, &width, &height)) {
        FORMATCONVERTER_UTILITY::TimerRun run(m_timer.get());
        std::atomic<HRESULT> failure{S_OK};
        KvParallel::ForBands(height, static_cast<size_t>(width) * bytesPerPixel, [&](UINT begin, UINT end) {
            // This check just saves work after a failure, so a relaxed load is enough; the result
            // is decided by the load after the bands.
            if (FAILED(failure.load(std::memory_order_relaxed))) {
                return;
            }
            // begin and end are relative to the requested rectangle, while the source wants image
            // coordinates. For a request starting at row 100, rows 16 to 31 of the buffer are read
            // from image rows 116 to 131.
            const WICRect band{whole.X, whole.Y + static_cast<INT>(begin), whole.Width, static_cast<INT>(end - begin)};
            // The pointer moves down and the size shrinks by the same amount, so the source still
            // checks against the true end of the buffer.
            const size_t offset = static_cast<size_t>(begin) * stride;
            const HRESULT hr =
                m_source->CopyPixels(&band, stride, static_cast<UINT>(bufferSize - offset), buffer + offset);
            if (FAILED(hr)) {
                HRESULT expected = S_OK;
                // The exchange succeeds only while S_OK is stored, so the first failure is kept
                // and later ones do not replace it.
                failure.compare_exchange_strong(expected, hr);
                return;
            }
            lookUp(width, begin, end);
        });
        if (FAILED(failure.load())) {
            return failure.load();
        }
        m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
        return S_OK;
    }
    const HRESULT hr = m_source->CopyPixels(rect, stride, bufferSize, buffer);
    if (FAILED(hr)) {
        return hr;
    }
    // Comes after the source's own answer, so the source's error wins over this one. It also
    // supplies the width and height for the lookup.
    if (!RewritableBuffer(rect, 8 * bytesPerPixel, stride, bufferSize, buffer, &width, &height)) {
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    FORMATCONVERTER_UTILITY::TimerRun run(m_timer.get());
    // The rows are in the caller's buffer now: looking them up is row by row.
    KvParallel::ForBands(height, static_cast<size_t>(width) * bytesPerPixel,
                         [&](UINT begin, UINT end) { lookUp(width, begin, end); });
    m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
    return S_OK;
}

// The dither type, alpha threshold and palette type are ignored; the palette argument is the
// lookup table itself, not a set of output colours.
HRESULT ColorLookupConverter::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                         WICBitmapDitherType, IWICPalette* palette, double, WICBitmapPaletteType) {
    KV_TRACE_SCOPE("ColorLookupConverter::Initialize", 255);
    // The core replaces the stored source and target with the working ones.
    return InitializeWith(source, targetFormat, palette, false,
                          [&] { return InitializeCore(source, targetFormat, palette); });
}

HRESULT ColorLookupConverter::InitializeCore(IWICBitmapSource* source, const GUID& targetFormat,
                                             IWICPalette* palette) {
    KV_FUNCTION_NAME("ColorLookupConverter::InitializeCore");
    if (source == nullptr || palette == nullptr || !IsAcceptedTarget(targetFormat)) {
        return E_INVALIDARG;
    }
    UINT count = 0;
    KV_RETURN_IF_FAILED(palette->GetColorCount(&count));
    // The tables are indexed directly by a pixel byte, so there must be one entry for each of the
    // 256 values.
    if (count != 256) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(source->GetPixelFormat(&m_sourceFormat));

    m_grayMode = targetFormat == GUID_WICPixelFormat8bppGray;
    // With no preference stated, gray sources and indexed ones with a gray palette stay at one
    // byte per pixel, and the rest work in 24bppBGR.
    if (targetFormat == GUID_WICPixelFormatDontCare) {
        if (KVWICKERNEL_UTILITY::IsFixedGrayFormat(m_sourceFormat)) {
            m_grayMode = true;
        } else if (KVWICKERNEL_UTILITY::IsIndexedFormat(m_sourceFormat)) {
            KviPaletteInfo info;
            KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(source, &info));
            m_grayMode = info.IsGrayPalette();
        }
    }
    GUID working = targetFormat;
    if (m_grayMode) {
        working = GUID_WICPixelFormat8bppGray;
    } else if (targetFormat == GUID_WICPixelFormatDontCare) {
        working = GUID_WICPixelFormat24bppBGR;
    }

    // After this step the held source delivers the working format, so CopyPixels has no other
    // layouts to handle.
    if (m_sourceFormat != working) {
        KvComPtr<IWICFormatConverter> converter;
        KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(converter.put()));
        KV_RETURN_IF_FAILED(converter->Initialize(source, working, WICBitmapDitherTypeNone, nullptr, 0.0,
                                                  WICBitmapPaletteTypeCustom));
        m_source = converter.get();
    } else {
        m_source = source;
    }
    m_targetFormat = working;

    WICColor colors[256] = {};
    UINT actual = 0;
    KV_RETURN_IF_FAILED(palette->GetColors(256, colors, &actual));
    for (int i = 0; i < 256; ++i) {
        const UINT r = (colors[i] >> 16) & 0xFF;
        const UINT g = (colors[i] >> 8) & 0xFF;
        const UINT b = colors[i] & 0xFF;
        m_red[i] = static_cast<BYTE>(r);
        m_green[i] = static_cast<BYTE>(g);
        m_blue[i] = static_cast<BYTE>(b);
        // The weights add up to 1024, so white gives 255 and nothing overflows the byte; pure red
        // gives (306 * 255) >> 10 = 76. In gray mode a coloured palette entry thus becomes its
        // luminance.
        m_gray[i] = static_cast<BYTE>((306 * r + 601 * g + 117 * b) >> 10);
    }
    // Asked of the working source, since CopyPixels resolves its rectangles against this size.
    KV_RETURN_IF_FAILED(m_source->GetSize(&m_width, &m_height));
    m_timer = FORMATCONVERTER_UTILITY::MakeConverterTimer("ColorLookupConverter::SelfTime", nullptr, m_width,
                                                          m_height, "msecs per megapixel");
    return S_OK;
}

// The answer concerns the source given to Initialize: its own format must match, not the working
// format it may have been converted to.
HRESULT ColorLookupConverter::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                         BOOL* canConvert) {
    const HRESULT opening = BeginCanConvert(canConvert);
    if (FAILED(opening)) {
        return opening;
    }
    *canConvert = source == m_sourceFormat && IsAcceptedTarget(target) ? TRUE : FALSE;
    return S_OK;
}

void ColorLookupConverter::Reset() {
    ResetCommon();
    m_grayMode = false;
    m_red.fill(0);
    m_green.fill(0);
    m_blue.fill(0);
    m_gray.fill(0);
}
