/*
 * Picks a way to convert a WIC bitmap source to a requested pixel format and then stands in for
 * the converter it picked. Initialize stores the request and gathers the factories, the palette of
 * an indexed source and both bit depths; InitializeCore then offers the job to the strategies in a
 * fixed order, and the first to claim it leaves its converter in m_chosen. What none of them
 * claims goes to Microsoft's built-in converter. A strategy that needs intermediate formats builds
 * them through RecursiveCreate, which runs a nested resolver and keeps only the converter it
 * chose. The size, format, resolution, palette and pixel calls work only after Initialize has
 * succeeded, since they forward to m_chosen.
 */
#include "bitmap/FormatConverterResolver.h"

#include "bitmap/AlphaExtractor32bpp.h"
#include "bitmap/Alpha32bppConverter.h"
#include "bitmap/AlphaToAlphaGray32Converter.h"
#include "bitmap/BGRGrayConverter.h"
#include "bitmap/BlackWhiteToGrayConverter.h"
#include "bitmap/GrayToBlackWhiteConverter.h"
#include "bitmap/KvImagingFactoryCreations.h"
#include "bitmap/Promote1bppToNonIndexed.h"
#include "bitmap/UnmodifiedGrayConverter.h"
#include "bitmap/UnmodifiedSameBppConverter.h"
#include "kernel/Result.h"
#include "platform/win32/error.h"

using FORMATCONVERTER_UTILITY::IsBlackWhiteEquivalent;
using FORMATCONVERTER_UTILITY::IsGray8Equivalent;
using KVWICKERNEL_UTILITY::IsIndexedFormat;

namespace {

// Joins step names in the order the pixels pass through them: appending "B" to "A" gives "A > B",
// while an empty chain takes the step without a separator. A step may itself be a whole nested
// chain, so nested conversions read as one flat list.
void AppendStep(std::string* chain, const std::string& step) {
    if (!chain->empty()) {
        *chain += " > ";
    }
    *chain += step;
}

bool Is24bppColour(const GUID& format) {
    return format == GUID_WICPixelFormat24bppBGR || format == GUID_WICPixelFormat24bppRGB;
}

}  // namespace

namespace FORMATCONVERTER_UTILITY {

// The output is written only once Initialize has succeeded; on failure the smart pointer releases
// the new converter and *out keeps its old value. The threshold comes last in this parameter list
// but before the palette type in IWICFormatConverter::Initialize, so take care when passing the
// arguments on.
HRESULT CreateAndInitializeWith(CreateObjectFunction create, IWICBitmapSource* source, const GUID& format,
                                WICBitmapDitherType dither, IWICPalette* palette,
                                WICBitmapPaletteType paletteTranslate, IWICFormatConverter** out,
                                double alphaThresholdPercent) {
    KV_FUNCTION_NAME("FORMATCONVERTER_UTILITY::CreateAndInitialize");
    if (source == nullptr || out == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(create(converter.put()));
    KV_RETURN_IF_FAILED(
        converter->Initialize(source, format, dither, palette, alphaThresholdPercent, paletteTranslate));
    *out = converter.Detach();
    return S_OK;
}

}  // namespace FORMATCONVERTER_UTILITY

HRESULT KvCreateEngineFormatConverter(IWICFormatConverter** out) { return FormatConverterResolver::CreateObject(out); }

HRESULT FormatConverterResolver::CreateObject(IWICFormatConverter** out) {
    KV_FUNCTION_NAME("FormatConverterResolver::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CreateConverterObject<FormatConverterResolver>(out));
    return S_OK;
}

// Builds the text as strategy name, colon, chain, for example "Convert_Native: Native". The
// dynamic_cast accepts only a resolver, because the strategy and chain are kept there and not in
// the converter that does the work; other converters give E_NOINTERFACE.
HRESULT FormatConverterResolver::DescribeChain(IWICFormatConverter* converter, std::string* description) {
    if (converter == nullptr || description == nullptr) {
        return E_INVALIDARG;
    }
    auto* resolver = dynamic_cast<FormatConverterResolver*>(converter);
    if (resolver == nullptr) {
        return E_NOINTERFACE;
    }
    if (!resolver->m_chosen) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    *description = std::string(resolver->m_strategy) + ": " + resolver->m_chain;
    return S_OK;
}

HRESULT FormatConverterResolver::RecursiveCreate(IWICBitmapSource* source, const GUID& format,
                                                 WICBitmapDitherType dither, IWICPalette* palette,
                                                 WICBitmapPaletteType paletteTranslate, IWICFormatConverter** out,
                                                 double alphaThresholdPercent) {
    return RecursiveCreate(source, format, dither, palette, paletteTranslate, out, alphaThresholdPercent, nullptr);
}

// Runs the full strategy search for one intermediate step. The caller gets the nested resolver's
// m_chosen, not the resolver, and *out is null on every failure after the null check. When chain
// is given, the nested steps are added to it on success.
HRESULT FormatConverterResolver::RecursiveCreate(IWICBitmapSource* source, const GUID& format,
                                                 WICBitmapDitherType dither, IWICPalette* palette,
                                                 WICBitmapPaletteType paletteTranslate, IWICFormatConverter** out,
                                                 double alphaThresholdPercent, std::string* chain) {
    KV_FUNCTION_NAME("FormatConverterResolver::RecursiveCreate");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    // The nested resolver lives only for this call: the converter handed out holds its
    // own source, so a chain is kept alive by its converters alone.
    auto* nested = new (std::nothrow) FormatConverterResolver();
    KV_RETURN_HR_IF(E_OUTOFMEMORY, nested == nullptr);
    nested->AddRef();
    // The result is kept in hr instead of being returned at once, so that success and failure both
    // reach the Release that balances the AddRef above. An early return from here on would leak
    // the nested resolver and the source it holds.
    HRESULT hr = nested->Initialize(source, format, dither, palette, alphaThresholdPercent, paletteTranslate);
    if (FAILED(hr)) {
        KV_LOG_ERROR(hr);
    } else if (!nested->m_chosen) {
        // Keeps S_OK from ever being paired with a null converter.
        hr = E_FAIL;
    } else {
        *out = KvComPtr<IWICFormatConverter>(nested->m_chosen).Detach();
        // Only the nested steps are passed up; the nested strategy's name is dropped, so the outer
        // description names the outermost strategy alone.
        if (chain != nullptr) {
            AppendStep(chain, nested->m_chain);
        }
    }
    nested->Release();
    return hr;
}

// Like the four methods after it, this answers from the last converter of the chain, so callers
// see the converted image and not the source.
HRESULT FormatConverterResolver::GetSize(UINT* width, UINT* height) {
    if (!m_chosen) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    return m_chosen->GetSize(width, height);
}

HRESULT FormatConverterResolver::GetPixelFormat(WICPixelFormatGUID* format) {
    if (!m_chosen) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    return m_chosen->GetPixelFormat(format);
}

HRESULT FormatConverterResolver::GetResolution(double* dpiX, double* dpiY) {
    if (!m_chosen) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    return m_chosen->GetResolution(dpiX, dpiY);
}

HRESULT FormatConverterResolver::CopyPalette(IWICPalette* palette) {
    if (!m_chosen) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    return m_chosen->CopyPalette(palette);
}

// The resolver holds no pixels and does not check the rectangle, stride or buffer size; all of
// them go unchanged to the chosen converter.
HRESULT FormatConverterResolver::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
    if (!m_chosen) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    return m_chosen->CopyPixels(rect, stride, bufferSize, buffer);
}

// Tests each format on its own by asking for its bit depth; no strategy is run and the pair is not
// compared. Pairs that the engine's strategies decline are still offered to the system converter
// in Convert_Native. A format without a known depth returns the lookup's error instead of an
// answer.
HRESULT FormatConverterResolver::CanConvert(REFWICPixelFormatGUID source, REFWICPixelFormatGUID target,
                                            BOOL* canConvert) {
    KV_FUNCTION_NAME("FormatConverterResolver::CanConvert");
    if (canConvert == nullptr) {
        return E_INVALIDARG;
    }
    UINT sourceBits = 0;
    UINT targetBits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(source, &sourceBits));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(target, &targetBits));
    *canConvert = TRUE;
    return S_OK;
}

HRESULT FormatConverterResolver::Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID targetFormat,
                                            WICBitmapDitherType dither, IWICPalette* palette,
                                            double alphaThresholdPercent, WICBitmapPaletteType paletteTranslate) {
    KV_TRACE_SCOPE("FormatConverterResolver::Initialize", 255);
    // A resolver serves one successful request. After a failed one m_chosen is null again, so the
    // same object may be initialised anew.
    if (m_chosen) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    // An indexed target means nothing without the colours its indices refer to, and the strategies
    // read the target palette relying on this check. It comes before any member is written, so a
    // refused call leaves the state as it was.
    if (source == nullptr || (IsIndexedFormat(targetFormat) && palette == nullptr)) {
        return E_INVALIDARG;
    }
    // The strategies take no arguments besides their handled flag, so the whole request has to be
    // in the members before InitializeCore runs.
    m_source = source;
    m_targetPalette = palette;
    m_targetFormat = targetFormat;
    m_dither = dither;
    m_alphaThreshold = alphaThresholdPercent;
    m_paletteTranslate = paletteTranslate;

    // Steps that fail here leave the resolver without a converter, ready for another try.
    const HRESULT hr = [&]() -> HRESULT {
        // Reset does not clear the factories, so a retry may still hold those of the failed
        // attempt; they are dropped before being fetched again.
        m_factory = nullptr;
        m_vendorFactory = nullptr;
        // The result of the vendor factory query that follows is ignored on purpose: a missing
        // interface leaves the pointer null, and InitializeCore tests for that.
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagingFactory(m_factory.put()));
        (void)m_factory.QueryInterface(m_vendorFactory.put());
        KV_RETURN_IF_FAILED(m_source->GetPixelFormat(&m_sourceFormat));
        // Only an indexed source has its palette fetched. For other formats m_sourcePalette stays
        // null, and the equivalence tests in the strategies are called with that null.
        if (IsIndexedFormat(m_sourceFormat)) {
            m_sourcePalette = nullptr;
            KV_RETURN_IF_FAILED(m_factory->CreatePalette(m_sourcePalette.put()));
            KV_RETURN_IF_FAILED(m_source->CopyPalette(m_sourcePalette.get()));
        }
        // Several strategies compare these depths, so both must be known before the search; a
        // format whose depth cannot be found fails here.
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_sourceFormat, &m_sourceBits));
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_targetFormat, &m_targetBits));
        return InitializeCore();
    }();
    // The lambda gives all the early returns above this single exit. A strategy can fail after
    // m_chosen has been set, as when the system converter is created but refuses to initialise, so
    // Reset must run before the error is returned; otherwise the next Initialize would report that
    // the object is already initialised.
    if (FAILED(hr)) {
        Reset();
    }
    return hr;
}

HRESULT FormatConverterResolver::InitializeCore() {
    KV_TRACE_SCOPE("FormatConverterResolver::InitializeCore", 255);
    // All three are required even when a strategy would not use them, so without the vendor
    // factory even a same-format request fails here.
    if (!m_source || !m_factory || !m_vendorFactory) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    // The contract of a strategy: to decline, return S_OK and leave the flag false; to claim the
    // job, set m_chosen and then the flag; a failure code ends the whole search.
    struct Strategy {
        const char* name;
        HRESULT (FormatConverterResolver::*run)(bool*);
    };
    // The order matters. SameFormat comes first so that Indexed_to_Indexed sees only palettes that
    // differ, and PureAlpha precedes Convert_RGBA so that alpha-only formats are dealt with before
    // channel order is considered. Moving an entry can change which converter a pair of formats
    // gets.
    static constexpr Strategy kStrategies[] = {
        {"SameFormat", &FormatConverterResolver::SameFormat},
        {"Indexed_to_Indexed", &FormatConverterResolver::Indexed_to_Indexed},
        {"Gray_to_Indexed", &FormatConverterResolver::Gray_to_Indexed},
        {"PureAlpha", &FormatConverterResolver::PureAlpha},
        {"BW_to_BGR", &FormatConverterResolver::BW_to_BGR},
        {"Convert_RGBA", &FormatConverterResolver::Convert_RGBA},
        {"Color_to_Gray", &FormatConverterResolver::Color_to_Gray},
        {"BW_to_Gray", &FormatConverterResolver::BW_to_Gray},
        {"Gray_to_BW", &FormatConverterResolver::Gray_to_BW},
    };
    m_chain.clear();
    for (const Strategy& strategy : kStrategies) {
        bool handled = false;
        // A strategy that applies and fails ends the search: the system converter is
        // not a fallback for a conversion the engine claims.
        KV_RETURN_IF_FAILED((this->*strategy.run)(&handled));
        if (handled) {
            // The name is a string literal, so the stored pointer stays valid for the life of the
            // program.
            m_strategy = strategy.name;
            return S_OK;
        }
        // Whatever a declining strategy may have added is dropped, so the chain describes only the
        // one that wins.
        m_chain.clear();
    }
    KV_RETURN_IF_FAILED(Convert_Native());
    m_strategy = "Convert_Native";
    m_chain = "Native";
    return S_OK;
}

// Makes a step from the stored request, with the caller's target format, dither, palette and
// threshold. T must be the class that is really created, because the static_cast used to read its
// name is unchecked.
template <class T>
HRESULT FormatConverterResolver::MakeStored(IWICBitmapSource* source, IWICFormatConverter** out) {
    const HRESULT hr = FORMATCONVERTER_UTILITY::CreateAndInitialize<T>(
        source, m_targetFormat, m_dither, m_targetPalette.get(), m_paletteTranslate, out, m_alphaThreshold);
    if (SUCCEEDED(hr)) {
        AppendStep(&m_chain, static_cast<T*>(*out)->ConverterName());
    }
    return hr;
}

// Makes a step to a given format without dithering or a palette, for conversions where neither
// plays a part. Only the alpha threshold is taken from the request.
template <class T>
HRESULT FormatConverterResolver::MakeFixed(IWICBitmapSource* source, const GUID& format, IWICFormatConverter** out) {
    const HRESULT hr = FORMATCONVERTER_UTILITY::CreateAndInitialize<T>(
        source, format, WICBitmapDitherTypeNone, nullptr, WICBitmapPaletteTypeCustom, out, m_alphaThreshold);
    if (SUCCEEDED(hr)) {
        AppendStep(&m_chain, static_cast<T*>(*out)->ConverterName());
    }
    return hr;
}

HRESULT FormatConverterResolver::SameFormat(bool* handled) {
    KV_FUNCTION_NAME("FormatConverterResolver::SameFormat");
    if (m_sourceFormat == m_targetFormat) {
        // With equal indexed formats the same index can still mean different colours, so the
        // pixels may pass unchanged only if the palettes match. Otherwise the strategy declines
        // and Indexed_to_Indexed, next in the table, recolours them.
        if (IsIndexedFormat(m_targetFormat)) {
            bool same = false;
            KV_RETURN_IF_FAILED(
                KVWICKERNEL_UTILITY::AreSamePalette(m_sourcePalette.get(), m_targetPalette.get(), &same));
            if (!same) {
                return S_OK;
            }
        }
    } else {
        // Different formats can still hold the same bits. 8bppGray and an 8bppIndexed target whose
        // palette passes IsGray8Equivalent are both 8 bits deep, so the bytes need no change. The
        // depth test below is needed because pixels of unequal width cannot be passed through as
        // they are.
        const bool blackWhite = IsBlackWhiteEquivalent(m_sourceFormat, m_sourcePalette.get()) &&
                                IsBlackWhiteEquivalent(m_targetFormat, m_targetPalette.get());
        const bool gray = IsGray8Equivalent(m_sourceFormat, m_sourcePalette.get()) &&
                          IsGray8Equivalent(m_targetFormat, m_targetPalette.get());
        if (!(blackWhite || gray) || m_sourceBits != m_targetBits) {
            return S_OK;
        }
    }
    KV_RETURN_IF_FAILED(MakeStored<UnmodifiedSameBppConverter>(m_source.get(), m_chosen.put()));
    *handled = true;
    return S_OK;
}

// Changes palettes by going through real colours in up to three steps: source to its palette's
// intermediate format, that to the target palette's intermediate, and that to the indexed target.
// A step whose two formats are equal is skipped, so palettes that share an intermediate need no
// middle step. Two different indexed formats, such as 4bpp and 8bpp, are declined here.
HRESULT FormatConverterResolver::Indexed_to_Indexed(bool* handled) {
    KV_FUNCTION_NAME("FormatConverterResolver::Indexed_to_Indexed");
    if (m_sourceFormat != m_targetFormat || !IsIndexedFormat(m_targetFormat)) {
        return S_OK;
    }
    GUID sourceIntermediate{};
    GUID targetIntermediate{};
    KV_RETURN_IF_FAILED(
        FORMATCONVERTER_UTILITY::GetIntermediateFormatForPalette(m_sourcePalette.get(), &sourceIntermediate));
    KV_RETURN_IF_FAILED(
        FORMATCONVERTER_UTILITY::GetIntermediateFormatForPalette(m_targetPalette.get(), &targetIntermediate));
    KvComPtr<IWICBitmapSource> current = m_source;
    // Each new converter becomes the source of the next step. Replacing current does not end the
    // earlier converter, since the new one holds it as its source.
    const auto step = [&](const GUID& format, WICBitmapDitherType dither, IWICPalette* palette,
                          WICBitmapPaletteType translate) -> HRESULT {
        KvComPtr<IWICFormatConverter> next;
        KV_RETURN_IF_FAILED(RecursiveCreate(current.get(), format, dither, palette, translate, next.put(),
                                            m_alphaThreshold, &m_chain));
        current = next.get();
        return S_OK;
    };
    if (m_sourceFormat != sourceIntermediate) {
        KV_RETURN_IF_FAILED(step(sourceIntermediate, WICBitmapDitherTypeNone, nullptr, WICBitmapPaletteTypeCustom));
    }
    if (sourceIntermediate != targetIntermediate) {
        KV_RETURN_IF_FAILED(step(targetIntermediate, WICBitmapDitherTypeNone, nullptr, WICBitmapPaletteTypeCustom));
    }
    // Only this step chooses indices, so it alone gets the caller's dither, target palette and
    // palette type; dithering earlier would add noise to the intermediate colours.
    if (targetIntermediate != m_targetFormat) {
        KV_RETURN_IF_FAILED(step(m_targetFormat, m_dither, m_targetPalette.get(), m_paletteTranslate));
    }
    m_chosen = nullptr;
    // current is typed as a bitmap source because it began as m_source, so the converter interface
    // has to be queried back from it.
    KV_RETURN_HR_IF(E_NOINTERFACE, FAILED(current.QueryInterface(m_chosen.put())));
    *handled = true;
    return S_OK;
}

HRESULT FormatConverterResolver::Gray_to_Indexed(bool* handled) {
    KV_FUNCTION_NAME("FormatConverterResolver::Gray_to_Indexed");
    if (m_sourceFormat != GUID_WICPixelFormat8bppGray || m_targetFormat != GUID_WICPixelFormat8bppIndexed) {
        return S_OK;
    }
    KviPaletteInfo info;
    // The target is indexed here, so Initialize has already made sure that there is a palette to
    // read.
    KV_RETURN_IF_FAILED(FORMATCONVERTER_UTILITY::CopyPaletteInfo(m_targetPalette.get(), &info));
    // Only 256-entry ramps relabel gray levels as indices; 4- and 16-entry ramps need
    // a real quantisation, which the system converter does.
    if (info.count != 256 || !(info.isGrayRamp || info.isInvertedGrayRamp)) {
        return S_OK;
    }
    KV_RETURN_IF_FAILED(MakeStored<UnmodifiedGrayConverter>(m_source.get(), m_chosen.put()));
    *handled = true;
    return S_OK;
}

HRESULT FormatConverterResolver::PureAlpha(bool* handled) {
    KV_FUNCTION_NAME("FormatConverterResolver::PureAlpha");
    const bool sourceAlpha = m_sourceFormat == GUID_WICPixelFormat8bppAlpha;
    const bool targetAlpha = m_targetFormat == GUID_WICPixelFormat8bppAlpha;
    // Goes on only when exactly one side is alpha-only. Two alpha formats were already taken by
    // SameFormat, and with none there is nothing to do here.
    if (sourceAlpha == targetAlpha) {
        return S_OK;
    }
    if (sourceAlpha) {
        KvComPtr<IWICFormatConverter> plane;
        KV_RETURN_IF_FAILED(
            MakeFixed<AlphaToAlphaGray32Converter>(m_source.get(), GUID_WICPixelFormat32bppBGRA, plane.put()));
        // The alpha plane has already been widened to 32bppBGRA, so that target is finished. Any
        // other target is reached by a nested conversion from BGRA; neither of its ends is
        // alpha-only, so this strategy declines there and the recursion does not loop.
        if (m_targetFormat == GUID_WICPixelFormat32bppBGRA) {
            m_chosen = plane;
        } else {
            KV_RETURN_IF_FAILED(RecursiveCreate(plane.get(), m_targetFormat, m_dither, m_targetPalette.get(),
                                                m_paletteTranslate, m_chosen.put(), m_alphaThreshold, &m_chain));
        }
    } else {
        KvComPtr<IWICBitmapSource> current = m_source;
        // The extractor is always fed 32bppPBGRA, so every other source is converted to it first.
        // That nested request has no alpha-only end either, which keeps it from coming back here.
        if (m_sourceFormat != GUID_WICPixelFormat32bppPBGRA) {
            KvComPtr<IWICFormatConverter> premultiplied;
            KV_RETURN_IF_FAILED(RecursiveCreate(m_source.get(), GUID_WICPixelFormat32bppPBGRA,
                                                WICBitmapDitherTypeNone, nullptr, WICBitmapPaletteTypeCustom,
                                                premultiplied.put(), m_alphaThreshold, &m_chain));
            current = premultiplied.get();
        }
        KV_RETURN_IF_FAILED(MakeFixed<AlphaExtractor32bpp>(current.get(), m_targetFormat, m_chosen.put()));
    }
    *handled = true;
    return S_OK;
}

HRESULT FormatConverterResolver::BW_to_BGR(bool* handled) {
    KV_FUNCTION_NAME("FormatConverterResolver::BW_to_BGR");
    // A target depth of 0 means that Promote1bppToNonIndexed does not support the format. Only the
    // BlackWhite format qualifies as a source; a 1bpp indexed one is left to later strategies even
    // if its palette is black and white.
    if (m_sourceFormat != GUID_WICPixelFormatBlackWhite ||
        Promote1bppToNonIndexed::GetTargetBitsPerPixel(m_targetFormat) == 0) {
        return S_OK;
    }
    const HRESULT hr = FORMATCONVERTER_UTILITY::CreateAndInitialize<Promote1bppToNonIndexed>(
        m_source.get(), m_targetFormat, WICBitmapDitherTypeNone, nullptr, WICBitmapPaletteTypeCustom,
        m_chosen.put(), 0.0);
    KV_RETURN_IF_FAILED(hr);
    AppendStep(&m_chain, "Promote1bppToNonIndexed");
    *handled = true;
    return S_OK;
}

// Reduces conversions with swapped channel order to ones in BGR order: swap the source if needed,
// convert between the BGR formats, then swap into the target order. Formats that differ only in
// channel order need just a swap, as the middle step is skipped when both BGR formats are equal.
HRESULT FormatConverterResolver::Convert_RGBA(bool* handled) {
    KV_FUNCTION_NAME("FormatConverterResolver::Convert_RGBA");
    const GUID sourceBGR = FORMATCONVERTER_UTILITY::GetBGROrderFormat(m_sourceFormat);
    const GUID targetBGR = FORMATCONVERTER_UTILITY::GetBGROrderFormat(m_targetFormat);
    // GetBGROrderFormat returning its argument means that no swap is needed. Declining when this
    // holds at both ends also stops the recursion, because the nested request below is made
    // between BGR-order formats.
    if (sourceBGR == m_sourceFormat && targetBGR == m_targetFormat) {
        return S_OK;
    }
    KvComPtr<IWICBitmapSource> current = m_source;
    if (sourceBGR != m_sourceFormat) {
        KvComPtr<IWICFormatConverter> swapped;
        KV_RETURN_IF_FAILED(MakeFixed<Alpha32bppConverter>(current.get(), sourceBGR, swapped.put()));
        current = swapped.get();
    }
    if (sourceBGR != targetBGR) {
        KvComPtr<IWICFormatConverter> converted;
        // The middle step carries the caller's dither and palette because it is the one that may
        // reduce colours, for instance when the target is indexed.
        KV_RETURN_IF_FAILED(RecursiveCreate(current.get(), targetBGR, m_dither, m_targetPalette.get(),
                                            m_paletteTranslate, converted.put(), m_alphaThreshold, &m_chain));
        current = converted.get();
    }
    if (targetBGR != m_targetFormat) {
        KvComPtr<IWICFormatConverter> swapped;
        KV_RETURN_IF_FAILED(MakeFixed<Alpha32bppConverter>(current.get(), m_targetFormat, swapped.put()));
        current = swapped.get();
    }
    m_chosen = nullptr;
    KV_RETURN_HR_IF(E_NOINTERFACE, FAILED(current.QueryInterface(m_chosen.put())));
    *handled = true;
    return S_OK;
}

HRESULT FormatConverterResolver::Color_to_Gray(bool* handled) {
    KV_FUNCTION_NAME("FormatConverterResolver::Color_to_Gray");
    const bool grayTarget =
        m_targetFormat == GUID_WICPixelFormat8bppGray || m_targetFormat == GUID_WICPixelFormat8bppIndexed;
    // An 8bppIndexed target is accepted only if its palette passes the gray test, since the
    // converter writes gray levels that must be valid as indices. Other palettes are declined.
    if (!Is24bppColour(m_sourceFormat) || !grayTarget || m_targetBits != 8 ||
        !IsGray8Equivalent(m_targetFormat, m_targetPalette.get())) {
        return S_OK;
    }
    KV_RETURN_IF_FAILED(MakeStored<BGRGrayConverter>(m_source.get(), m_chosen.put()));
    *handled = true;
    return S_OK;
}

HRESULT FormatConverterResolver::BW_to_Gray(bool* handled) {
    KV_FUNCTION_NAME("FormatConverterResolver::BW_to_Gray");
    // The equivalence tests judge colours, so the depths are checked as well: exactly 1 bit in and
    // 8 bits out. Unlike BW_to_BGR, this also takes an indexed source whose palette passes the
    // black and white test.
    if (!IsBlackWhiteEquivalent(m_sourceFormat, m_sourcePalette.get()) || m_sourceBits != 1 ||
        !IsGray8Equivalent(m_targetFormat, m_targetPalette.get()) || m_targetBits != 8) {
        return S_OK;
    }
    KV_RETURN_IF_FAILED(MakeStored<BlackWhiteToGrayConverter>(m_source.get(), m_chosen.put()));
    *handled = true;
    return S_OK;
}

HRESULT FormatConverterResolver::Gray_to_BW(bool* handled) {
    KV_FUNCTION_NAME("FormatConverterResolver::Gray_to_BW");
    if (!IsBlackWhiteEquivalent(m_targetFormat, m_targetPalette.get()) || m_targetBits != 1) {
        return S_OK;
    }
    // An 8-bit gray source needs one step. A 24bpp colour source needs two: 24bppBGR to BlackWhite
    // first becomes 8bppGray and is then reduced to 1 bit.
    if (IsGray8Equivalent(m_sourceFormat, m_sourcePalette.get()) && m_sourceBits == 8) {
        KV_RETURN_IF_FAILED(MakeStored<GrayToBlackWhiteConverter>(m_source.get(), m_chosen.put()));
    } else if (Is24bppColour(m_sourceFormat)) {
        KvComPtr<IWICFormatConverter> gray;
        // The gray step runs without dithering; the caller's dither is applied once, in the step
        // after it, where 256 levels become two.
        KV_RETURN_IF_FAILED(RecursiveCreate(m_source.get(), GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone,
                                            nullptr, WICBitmapPaletteTypeFixedGray256, gray.put(), 0.0, &m_chain));
        KV_RETURN_IF_FAILED(MakeStored<GrayToBlackWhiteConverter>(gray.get(), m_chosen.put()));
    } else {
        // This is the last strategy in the table, so other sources, such as 32bpp colour, go on to
        // Convert_Native.
        return S_OK;
    }
    *handled = true;
    return S_OK;
}

HRESULT FormatConverterResolver::Convert_Native() {
    KV_FUNCTION_NAME("FormatConverterResolver::Convert_Native");
    m_chosen = nullptr;
    // Naming the vendor asks for the built-in converter explicitly. m_chosen is set before that
    // converter is initialised, so a failure on the next call relies on Initialize to clear it.
    KV_RETURN_IF_FAILED(m_vendorFactory->CreateVendorFormatConverter(&GUID_VendorMicrosoftBuiltIn, m_chosen.put()));
    KV_RETURN_IF_FAILED(m_chosen->Initialize(m_source.get(), m_targetFormat, m_dither, m_targetPalette.get(),
                                             m_alphaThreshold, m_paletteTranslate));
    return S_OK;
}

// Returns the object to its state before the attempt, so that no reference to the caller's source
// or palette outlives a failed Initialize. The factories are kept; the next Initialize replaces
// them.
void FormatConverterResolver::Reset() {
    m_chosen = nullptr;
    m_source = nullptr;
    m_sourcePalette = nullptr;
    m_targetPalette = nullptr;
    m_sourceFormat = GUID_NULL;
    m_targetFormat = GUID_NULL;
    m_sourceBits = 0;
    m_targetBits = 0;
    m_dither = WICBitmapDitherTypeNone;
    m_alphaThreshold = 0.0;
    m_paletteTranslate = WICBitmapPaletteTypeCustom;
    m_strategy = nullptr;
    m_chain.clear();
}
