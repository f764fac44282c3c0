/*
 * Presents a 32-bit alpha bitmap source in another channel order or alpha form. Initialization
 * reduces the source and target formats to a set of flags, and CopyPixels has the source fill the
 * caller's buffer before rewriting those rows according to the flags. No intermediate image is
 * allocated here, so the buffer briefly holds source-format pixels. Initialization must succeed
 * before pixels are requested. A timer created at that point gathers work across copies and is
 * labelled on destruction.
 */
#include "bitmap/Alpha32bppConverter.h"

#include "kernel/Result.h"
#include "platform/win32/parallel.h"

namespace {

bool IsPremultiplied(const GUID& format) {
    return format == GUID_WICPixelFormat32bppPBGRA || format == GUID_WICPixelFormat32bppPRGBA;
}

bool IsBGROrdered(const GUID& format) {
    return format == GUID_WICPixelFormat32bppBGRA || format == GUID_WICPixelFormat32bppPBGRA;
}

}  // namespace

HRESULT Alpha32bppConverter::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("Alpha32bppConverter::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<Alpha32bppConverter>(out));
    return S_OK;
}

bool Alpha32bppConverter::IsSupportedFormat(const GUID& format) {
    return format == GUID_WICPixelFormat32bppBGRA || format == GUID_WICPixelFormat32bppRGBA ||
           format == GUID_WICPixelFormat32bppPBGRA || format == GUID_WICPixelFormat32bppPRGBA;
}

// Premultiply and Unmultiply exclude each other, while the swap is decided separately. BGRA to
// PRGBA gives 1 | 4 = 5, PBGRA to PRGBA gives 4, and equal formats give 0. Both formats must be
// supported ones, since any other would simply count as straight alpha in RGB order.
UINT Alpha32bppConverter::SetFlags(const GUID& source, const GUID& target) {
    UINT flags = 0;
    if (!IsPremultiplied(source) && IsPremultiplied(target)) {
        flags |= Premultiply;
    } else if (IsPremultiplied(source) && !IsPremultiplied(target)) {
        flags |= Unmultiply;
    }
    if (IsBGROrdered(source) != IsBGROrdered(target)) {
        flags |= ByteOrderSwap;
    }
    return flags;
}

void Alpha32bppConverter::ConvertRow(BYTE* row, UINT width, UINT flags) {
    for (UINT x = 0; x < width; ++x, row += 4) {
        // Alpha is the fourth byte in all four formats, so exchanging bytes 0 and 2 never disturbs
        // it.
        if (flags & ByteOrderSwap) {
            const BYTE t = row[0];
            row[0] = row[2];
            row[2] = t;
        }
        const UINT a = row[3];
        // Tested after the swap, so fully transparent pixels are still reordered. It also keeps
        // the division below from dividing by zero.
        if (a == 0) {
            continue;
        }
        if (flags & Premultiply) {
            for (int i = 0; i < 3; ++i) {
                // Colour 200 with alpha 128 gives (25600 + 128) / 255 = 100.
                row[i] = static_cast<BYTE>((row[i] * a + 128) / 255);
            }
        } else if (flags & Unmultiply) {
            for (int i = 0; i < 3; ++i) {
                const UINT c = row[i];
                // Adding a / 2 rounds to nearest: colour 100 with alpha 128 gives 25564 / 128 =
                // 199, so a value of 200 that was premultiplied to 100 does not return exactly. A
                // colour above its alpha is clamped, because 200 with alpha 100 would give 510 and
                // wrap to 254 in a byte.
                row[i] = c > a ? 255 : static_cast<BYTE>((c * 255 + a / 2) / a);
            }
        }
    }
}

Alpha32bppConverter::~Alpha32bppConverter() {
    // InitializeCore makes the timer as its last step, so an object whose initialization failed or
    // never ran may have none.
    if (m_timer) {
        m_timer->AppendNameFormat(", dimensions: (%d, %d)", static_cast<int>(m_width), static_cast<int>(m_height));
        // 4-byte pixels: the normalised figure is milliseconds per 2^20 bytes.
        m_timer->normalizationFactor = 262144000.0;
        // A megabyte is 2^20 / 4 = 262,144 pixels, and the further factor of 1000 turns seconds
        // into milliseconds.
        m_timer->description = "msecs per megabyte";
        if (m_flags & ByteOrderSwap) {
            m_timer->AppendName(", ByteOrderSwap");
        }
        if (m_flags & Premultiply) {
            m_timer->AppendName(", Premultiply");
        }
        if (m_flags & Unmultiply) {
            m_timer->AppendName(", Unmultiply");
        }
        m_timer.reset();
    }
}

HRESULT Alpha32bppConverter::GetSize(UINT* width, UINT* height) { return CopyStoredSize(width, height); }

HRESULT Alpha32bppConverter::CopyPalette(IWICPalette* palette) { return CopyNoPalette(palette); }

HRESULT Alpha32bppConverter::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    KV_FUNCTION_NAME("Alpha32bppConverter::CopyPixels");
    if (!IsInitialized()) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    KV_RETURN_IF_FAILED(m_source->CopyPixels(rect, stride, bufferSize, buffer));
    // With equal formats the source's bytes are already the answer, so the size check, the row
    // pass and the timing are skipped.
    if (m_flags == 0) {
        return S_OK;
    }
    UINT width = 0;
    UINT height = 0;
    // Yields the width and height that bound the row pass. On failure the buffer already contains
    // the source's unconverted pixels.
    KV_RETURN_HR_IF(WINCODEC_ERR_INSUFFICIENTBUFFER,
                    !RewritableBuffer(rect, 32, stride, bufferSize, buffer, &width, &height));
    {
        FORMATCONVERTER_UTILITY::TimerRun run(m_timer.get());
        // Rows change in place independently: bands of them on the engine's threads.
        KvParallel::ForBands(height, static_cast<size_t>(width) * 4, [&](UINT begin, UINT end) {
            for (UINT y = begin; y < end; ++y) {
                ConvertRow(buffer + static_cast<size_t>(y) * stride, width, m_flags);
            }
        });
    }
    // Counted in pixels, not bytes, to match the normalization factor set in the destructor.
    m_timer->AddWorkDone(static_cast<int64_t>(width) * height);
    return S_OK;
}

// The dither, palette, threshold and palette type arguments are ignored, as no conversion here
// reduces colours.
HRESULT Alpha32bppConverter::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                        WICBitmapDitherType, IWICPalette*, double, WICBitmapPaletteType) {
    KV_TRACE_SCOPE("Alpha32bppConverter::Initialize", 255);
    return InitializeWith(source, targetFormat, nullptr, false, [this] { return InitializeCore(); });
}

HRESULT Alpha32bppConverter::InitializeCore() {
    KV_FUNCTION_NAME("Alpha32bppConverter::InitializeCore");
    KV_RETURN_IF_FAILED(ReadSourceFormatAndSize());
    KV_RETURN_IF_FAILED(ConfirmCanConvert(E_INVALIDARG));
    // SetFlags does not validate its arguments, so this must follow the conversion check.
    m_flags = SetFlags(m_sourceFormat, m_targetFormat);
    // Named and normalised when the converter is destroyed, once the flags are final.
    m_timer = std::make_unique<KVWICKERNEL_TRACE::PerformanceTimer>("Alpha32bppConverter::SelfTime", false,
                                                                    KVWICKERNEL_TRACE::TimersReport());
    return S_OK;
}

// Each format is tested on its own, so any pairing of the supported ones is accepted, including a
// format with itself. An unsupported pair is reported as FALSE with S_OK, not as a failure code.
HRESULT Alpha32bppConverter::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                        BOOL* canConvert) {
    const HRESULT opening = BeginCanConvert(canConvert);
    if (FAILED(opening)) {
        return opening;
    }
    *canConvert = IsSupportedFormat(source) && IsSupportedFormat(target) ? TRUE : FALSE;
    return S_OK;
}

void Alpha32bppConverter::Reset() { ResetCommon(); }
