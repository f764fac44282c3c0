/*
 * Runs the format-independent half of encoding, in which a caller's bitmap is converted, cut into
 * bands of rows and passed to the format's hooks. The encoder holds the stream and creates one
 * frame; the frame collects size, resolution, format and palette, and its first WriteSource
 * settles them and calls BeginImage. After that the setters are closed and rows go to WriteRows
 * from top to bottom until the height is reached. The frame must then be committed before the
 * encoder, whose Commit calls EndFile. Frame and encoder have a mutex each, and a frame's Commit
 * takes the encoder's while holding its own, so encoder code must not take them in the opposite
 * order.
 */
#include "platform/wic/WICEncoderBase.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "platform/wic/WICImagingFactory.h"
#include "platform/wic/WICPixelCopy.h"
#include "platform/wic/WICPixelFormatTable.h"

namespace kvwic {

namespace {

// Rows read from the source per band: enough to keep the converter's per-call cost
// small, little enough to stay in cache.
constexpr uint64_t kBandBytes = 1u << 20;

// Turns the option table's one numeric default into a VARIANT of the option's declared type.
HRESULT OptionDefault(const KvWicEncoderOption& option, VARIANT* value) {
    VariantInit(value);
    value->vt = option.vt;
    switch (option.vt) {
        case VT_BOOL:
            // VARIANT_TRUE is -1, so a default of 1 has to be mapped and not just cast.
            value->boolVal = option.defaultValue != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        case VT_UI1:
            value->bVal = BYTE(option.defaultValue);
            return S_OK;
        case VT_UI2:
            value->uiVal = USHORT(option.defaultValue);
            return S_OK;
        case VT_UI4:
            value->ulVal = ULONG(option.defaultValue);
            return S_OK;
        case VT_I4:
            value->lVal = LONG(option.defaultValue);
            return S_OK;
        case VT_R4:
            value->fltVal = FLOAT(option.defaultValue);
            return S_OK;
        case VT_R8:
            value->dblVal = option.defaultValue;
            return S_OK;
        default:
            // Resets the type because no value was stored: VariantClear on a pointer type such as
            // VT_BSTR would otherwise try to free whatever the union holds.
            value->vt = VT_EMPTY;
            return E_INVALIDARG;
    }
}

// Fetches at most 256 colours, as many as an 8-bit index can address. The vector is overwritten
// even when the call fails, so a caller that must keep its old colours passes a temporary one.
HRESULT ReadColors(IWICPalette* palette, std::vector<WICColor>* colors) {
    UINT count = 0;
    HRESULT hr = palette->GetColorCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    count = std::min(count, 256u);
    colors->assign(count, 0);
    UINT actual = 0;
    if (count != 0) {
        hr = palette->GetColors(count, colors->data(), &actual);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Trims to the number really delivered. For an empty palette GetColors is skipped and actual
    // stays 0, so the result is WINCODEC_ERR_PALETTEUNAVAILABLE.
    colors->resize(actual);
    return colors->empty() ? WINCODEC_ERR_PALETTEUNAVAILABLE : S_OK;
}

}  // namespace

HRESULT KvWicWriteAll(IStream* stream, const void* data, ULONG size) {
    if (size == 0) {
        return S_OK;
    }
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, size, &written);
    if (FAILED(hr)) {
        return hr;
    }
    // A stream may accept part of the data and still report success; that is turned into an error
    // here, so callers need to check just the HRESULT.
    return written < size ? STG_E_MEDIUMFULL : S_OK;
}

// ---- frame ----

KvWicFrameEncodeBase::KvWicFrameEncodeBase(KvWicEncoderBase* encoder) : m_encoder(encoder) {
    // The caller may release the encoder before the frame. This is held beside the plain m_encoder
    // pointer, which Stream and Commit use without a check.
    m_encoderRef = encoder->GetUnknown();
}

KvWicFrameEncodeBase::~KvWicFrameEncodeBase() = default;

// Read without the encoder's lock: the stream is set before a frame can be created and is not
// replaced later.
IStream* KvWicFrameEncodeBase::Stream() const { return m_encoder->m_stream.get(); }

// Returns false for a missing bag, a failed read or a value of another type, and leaves *value
// empty, so the format can fall back to its own default. On true the caller owns the VARIANT and
// has to clear it.
bool KvWicFrameEncodeBase::ReadOption(IPropertyBag2* bag, const char* name, VARTYPE vt, VARIANT* value) {
    VariantInit(value);
    if (bag == nullptr) {
        return false;
    }
    PROPBAG2 info{};
    info.dwType = PROPBAG2_TYPE_DATA;
    info.vt = vt;
    info.pstrName = const_cast<char*>(name);
    HRESULT itemHr = S_OK;
    const HRESULT hr = bag->Read(1, &info, nullptr, value, &itemHr);
    // The bag reports a failure for the call and one for the item, and both matter. The type must
    // match exactly: a VT_R8 value is not converted for an option read as VT_R4.
    if (FAILED(hr) || FAILED(itemHr) || value->vt != vt) {
        VariantClear(value);
        return false;
    }
    return true;
}

HRESULT KvWicFrameEncodeBase::Initialize(IPropertyBag2* options) {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_initialized) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    // If the format rejects the options, m_initialized stays false and the caller may try again
    // with others.
    const HRESULT hr = ReadOptions(options);
    if (FAILED(hr)) {
        return hr;
    }
    m_initialized = true;
    return S_OK;
}

HRESULT KvWicFrameEncodeBase::SetSize(UINT width, UINT height) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (m_started || m_committed) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    // Zero is refused also because WriteSource takes m_width == 0 to mean that no size was set.
    if (width == 0 || height == 0) {
        return E_INVALIDARG;
    }
    m_width = width;
    m_height = height;
    return S_OK;
}

HRESULT KvWicFrameEncodeBase::SetResolution(double dpiX, double dpiY) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (m_started || m_committed) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    // The finite test is needed for NaN, which compares false with everything and would pass the
    // <= 0 checks.
    if (!std::isfinite(dpiX) || !std::isfinite(dpiY) || dpiX <= 0 || dpiY <= 0) {
        return E_INVALIDARG;
    }
    m_dpiX = dpiX;
    m_dpiY = dpiY;
    m_hasResolution = true;
    return S_OK;
}

HRESULT KvWicFrameEncodeBase::SetPixelFormat(WICPixelFormatGUID* format) {
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (m_started || m_committed) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    // The request is a wish: the format picks the nearest one it can write, and that choice goes
    // back through *format. A caller that hands over pixels in its original format relies on
    // WriteSource to convert them. On failure *format keeps the caller's value.
    const GUID nearest = NearestFormat(*format);
    const KvWicPixelFormatDesc* desc = KvWicFindPixelFormat(nearest);
    if (desc == nullptr) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    m_format = nearest;
    m_bpp = desc->bitsPerPixel;
    m_hasFormat = true;
    *format = nearest;
    return S_OK;
}

HRESULT KvWicFrameEncodeBase::SetColorContexts(UINT, IWICColorContext**) {
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT KvWicFrameEncodeBase::SetPalette(IWICPalette* palette) {
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (m_started || m_committed) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    // Read into a local vector, so a failure leaves an earlier palette intact. The size is not
    // compared with the pixel format here, because the format may still be set later;
    // ChoosePalette cuts it.
    std::vector<WICColor> colors;
    const HRESULT hr = ReadColors(palette, &colors);
    if (FAILED(hr)) {
        return hr;
    }
    m_colors = std::move(colors);
    m_hasPalette = true;
    return S_OK;
}

HRESULT KvWicFrameEncodeBase::SetThumbnail(IWICBitmapSource*) { return E_NOTIMPL; }

HRESULT KvWicFrameEncodeBase::WritePixels(UINT, UINT, UINT, BYTE*) { return E_NOTIMPL; }

HRESULT KvWicFrameEncodeBase::GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) {
    if (writer != nullptr) {
        *writer = nullptr;
    }
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

// Settles m_colors for the frame's format. An indexed target takes the caller's palette first,
// then the source's own if it fits, and last one computed from the source.
HRESULT KvWicFrameEncodeBase::ChoosePalette(IWICBitmapSource* source, const GUID& sourceFormat) {
    const KvWicPixelFormatDesc* target = KvWicFindPixelFormat(m_format);
    // The lookup needs no null check, since m_format was accepted only after the same lookup
    // succeeded. Clearing the colours for a target without indices also tells WriteSource to give
    // the converter no palette.
    if (!target->IsIndexed()) {
        m_colors.clear();
        return S_OK;
    }
    // 4 bits per pixel allow 16 colours and 8 allow 256.
    const size_t maxColors = size_t(1) << m_bpp;
    if (m_hasPalette) {
        // Indices cannot reach entries past 2^bits; a larger palette is cut.
        if (m_colors.size() > maxColors) {
            m_colors.resize(maxColors);
        }
        return S_OK;
    }
    KvComPtr<IWICPalette> palette;
    HRESULT hr = KvWicCreatePalette(palette.put());
    if (FAILED(hr)) {
        return hr;
    }
    const KvWicPixelFormatDesc* from = KvWicFindPixelFormat(sourceFormat);
    if (from != nullptr && from->IsIndexed()) {
        std::vector<WICColor> colors;
        // Failing to read the source's palette is not an error here, nor is finding too many
        // colours, such as 200 for a 4-bit target. Both fall through to the computed palette.
        if (SUCCEEDED(source->CopyPalette(palette)) && SUCCEEDED(ReadColors(palette, &colors)) &&
            colors.size() <= maxColors) {
            m_colors = std::move(colors);
            return S_OK;
        }
    }
    hr = palette->InitializeFromBitmap(source, UINT(maxColors), FALSE);
    if (FAILED(hr)) {
        return hr;
    }
    return ReadColors(palette, &m_colors);
}

// Runs before the first rows, in a fixed order: format, row size, palette, then BeginImage, which
// may therefore rely on all of them. m_started is set last and closes the setters.
HRESULT KvWicFrameEncodeBase::PrepareImage(IWICBitmapSource* source, const GUID& sourceFormat) {
    if (!m_hasFormat) {
        const GUID nearest = NearestFormat(sourceFormat);
        const KvWicPixelFormatDesc* desc = KvWicFindPixelFormat(nearest);
        if (desc == nullptr) {
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
        m_format = nearest;
        m_bpp = desc->bitsPerPixel;
        m_hasFormat = true;
    }
    UINT rowBytes = 0;
    // Checked before BeginImage, so a width whose row size does not fit is refused before the
    // format starts the image.
    if (!KvWicRowBytes(m_bpp, m_width, &rowBytes)) {
        return WINCODEC_ERR_VALUEOVERFLOW;
    }
    HRESULT hr = ChoosePalette(source, sourceFormat);
    if (FAILED(hr)) {
        return hr;
    }
    hr = BeginImage();
    if (FAILED(hr)) {
        return hr;
    }
    m_started = true;
    return S_OK;
}

HRESULT KvWicFrameEncodeBase::CopyRows(IWICBitmapSource* source, const WICRect& rect) {
    UINT rowBytes = 0;
    // The result can be ignored because PrepareImage made the same calculation with the same
    // format and width.
    KvWicRowBytes(m_bpp, m_width, &rowBytes);
    // A 1920-pixel row at 24 bits takes 5760 bytes, so a band holds 1048576 / 5760 = 182 rows. A
    // row longer than the band size still gives one row, and the band is never taller than the
    // rectangle. The height is at least 1 here, as clamp needs.
    const UINT bandRows = UINT(std::clamp<uint64_t>(kBandBytes / std::max<UINT>(rowBytes, 1), 1, UINT(rect.Height)));
    const uint64_t bufferBytes = uint64_t(bandRows) * rowBytes;
    // The non-throwing form turns a failed allocation into an HRESULT, so no exception leaves a
    // COM method.
    std::unique_ptr<BYTE[]> band(new (std::nothrow) BYTE[size_t(bufferBytes)]);
    if (!band) {
        return E_OUTOFMEMORY;
    }
    for (INT y = 0; y < rect.Height;) {
        // The last band takes what is left: 500 rows in bands of 182 are read as 182, 182 and 136.
        const UINT rows = std::min<UINT>(bandRows, UINT(rect.Height - y));
        const WICRect part{rect.X, rect.Y + y, rect.Width, INT(rows)};
        // rows * rowBytes fits in a UINT, being either at most kBandBytes or the length of a
        // single row.
        HRESULT hr = source->CopyPixels(&part, rowBytes, rows * rowBytes, band.get());
        if (FAILED(hr)) {
            return hr;
        }
        hr = WriteRows(band.get(), rowBytes, rows);
        if (FAILED(hr)) {
            return hr;
        }
        // Counted after each band, so m_rowsWritten stays true to what the format accepted even if
        // a later band fails.
        m_rowsWritten += rows;
        y += INT(rows);
    }
    return S_OK;
}

// Appends a rectangle of the source below the rows already written. It may be called repeatedly,
// each time with the full image width.
HRESULT KvWicFrameEncodeBase::WriteSource(IWICBitmapSource* source, WICRect* rect) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (m_committed) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    // Once preparing, converting or copying has failed, the output may be incomplete, so later
    // calls repeat the first error. Errors in the arguments are not remembered, and the caller can
    // correct them and go on.
    if (FAILED(m_failure)) {
        return m_failure;
    }
    if (source == nullptr) {
        return E_INVALIDARG;
    }
    UINT sourceWidth = 0, sourceHeight = 0;
    HRESULT hr = source->GetSize(&sourceWidth, &sourceHeight);
    if (FAILED(hr)) {
        return hr;
    }
    WICRect r{0, 0, INT(sourceWidth), INT(sourceHeight)};
    if (rect != nullptr) {
        r = *rect;
    }
    // The size limit guards the casts to INT above: a larger dimension would have become negative
    // in r.
    if (sourceWidth > 0x7FFFFFFFu || sourceHeight > 0x7FFFFFFFu || !RectInside(r, sourceWidth, sourceHeight) ||
        r.Width == 0 || r.Height == 0) {
        return E_INVALIDARG;
    }
    // Without SetSize the first rectangle defines the whole image, so once its rows are written a
    // further call finds no room.
    if (m_width == 0) {
        m_width = UINT(r.Width);
        m_height = UINT(r.Height);
    }
    // The subtraction cannot wrap, because m_rowsWritten does not pass m_height. With a height of
    // 100 and 60 rows written, 40 more are accepted and 41 are not.
    if (UINT(r.Width) != m_width || UINT(r.Height) > m_height - m_rowsWritten) {
        return WINCODEC_ERR_SOURCERECTDOESNOTMATCHDIMENSIONS;
    }
    GUID sourceFormat{};
    hr = source->GetPixelFormat(&sourceFormat);
    if (FAILED(hr)) {
        return hr;
    }
    if (!m_started) {
        hr = PrepareImage(source, sourceFormat);
        if (FAILED(hr)) {
            // Nothing is written before BeginImage succeeds, except by BeginImage.
            m_failure = hr;
            return hr;
        }
    }
    KvComPtr<IWICBitmapSource> input = source;
    // Decided anew for each call, since successive sources may differ in format. They are all
    // brought to the one m_format with the same m_colors.
    if (sourceFormat != m_format) {
        KvComPtr<IWICFormatConverter> converter;
        hr = KvWicCreateFormatConverter(converter.put());
        KvComPtr<IWICPalette> palette;
        if (SUCCEEDED(hr) && !m_colors.empty()) {
            hr = KvWicCreatePalette(palette.put());
            if (SUCCEEDED(hr)) {
                hr = palette->InitializeCustom(m_colors.data(), UINT(m_colors.size()));
            }
        }
        if (SUCCEEDED(hr)) {
            hr = converter->Initialize(source, m_format, WICBitmapDitherTypeNone, palette.get(), 0.0,
                                       WICBitmapPaletteTypeCustom);
        }
        if (FAILED(hr)) {
            m_failure = hr;
            return hr;
        }
        // input takes over the reference before the local converter pointer goes out of scope.
        input = KvComPtr<IWICBitmapSource>(converter.get());
    }
    hr = CopyRows(input, r);
    if (FAILED(hr)) {
        m_failure = hr;
    }
    return hr;
}

HRESULT KvWicFrameEncodeBase::Commit() {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (m_committed) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    if (FAILED(m_failure)) {
        return m_failure;
    }
    // Missing rows are not recorded as a failure: the caller can write the rest and call Commit
    // again.
    if (!m_started || m_rowsWritten != m_height) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    const HRESULT hr = EndImage();
    if (FAILED(hr)) {
        m_failure = hr;
        return hr;
    }
    // Set after EndImage has succeeded, so the encoder hears only of frames that are complete.
    m_committed = true;
    m_encoder->FrameCommitted();
    return S_OK;
}

// ---- encoder ----

KvWicEncoderBase::KvWicEncoderBase(REFGUID container, std::span<const KvWicEncoderOption> options)
    : m_container(container), m_options(options) {}

HRESULT KvWicEncoderBase::Initialize(IStream* stream, WICBitmapEncoderCacheOption) {
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    std::lock_guard<std::mutex> g(m_lock);
    // The stream pointer doubles as the initialised flag, so a second Initialize is refused even
    // with the same stream.
    if (m_stream) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    m_stream = stream;
    return S_OK;
}

HRESULT KvWicEncoderBase::GetContainerFormat(GUID* container) {
    if (container == nullptr) {
        return E_INVALIDARG;
    }
    *container = m_container;
    return S_OK;
}

HRESULT KvWicEncoderBase::GetEncoderInfo(IWICBitmapEncoderInfo** info) {
    if (info != nullptr) {
        *info = nullptr;
    }
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT KvWicEncoderBase::SetColorContexts(UINT, IWICColorContext**) { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
HRESULT KvWicEncoderBase::SetPalette(IWICPalette*) { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
HRESULT KvWicEncoderBase::SetThumbnail(IWICBitmapSource*) { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
HRESULT KvWicEncoderBase::SetPreview(IWICBitmapSource*) { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }

HRESULT KvWicEncoderBase::GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) {
    if (writer != nullptr) {
        *writer = nullptr;
    }
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT KvWicEncoderBase::CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) {
    if (frame == nullptr) {
        return E_INVALIDARG;
    }
    *frame = nullptr;
    if (options != nullptr) {
        *options = nullptr;
    }
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_stream) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    // One successfully created frame is the limit, whether or not it was committed. An attempt
    // that failed does not count.
    if (m_committed || m_frameCreated) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    KvComPtr<IPropertyBag2> bag;
    if (options != nullptr) {
        // m_options is a span, a view of the format's option table, so that table must outlive the
        // encoder. The names are passed on from it by pointer.
        std::vector<PROPBAG2> infos(m_options.size());
        for (size_t i = 0; i < m_options.size(); ++i) {
            infos[i].dwType = PROPBAG2_TYPE_DATA;
            infos[i].vt = m_options[i].vt;
            infos[i].pstrName = const_cast<char*>(m_options[i].name);
        }
        HRESULT hr = KvWicCreateEncoderPropertyBag(infos.data(), UINT(infos.size()), bag.put());
        // Writes the defaults into the bag, so a caller who changes nothing hands them back to the
        // frame's Initialize. The first failure ends the loop, and no frame has been made yet that
        // would need undoing.
        for (size_t i = 0; SUCCEEDED(hr) && i < m_options.size(); ++i) {
            VARIANT value;
            hr = OptionDefault(m_options[i], &value);
            if (SUCCEEDED(hr)) {
                hr = bag->Write(1, &infos[i], &value);
            }
            VariantClear(&value);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The pointer is passed to the caller without another AddRef, so CreateFrame must return the
    // frame with one reference already counted. It runs under the encoder's lock and must not call
    // encoder methods that take it.
    KvWicFrameEncodeBase* made = nullptr;
    const HRESULT hr = CreateFrame(&made);
    if (FAILED(hr)) {
        return hr;
    }
    *frame = made;
    if (options != nullptr) {
        *options = bag.Detach();
    }
    m_frameCreated = true;
    return S_OK;
}

// Called from the frame's Commit; it is what allows the encoder's own Commit to go ahead.
void KvWicEncoderBase::FrameCommitted() {
    std::lock_guard<std::mutex> g(m_lock);
    m_frameCommitted = true;
}

HRESULT KvWicEncoderBase::Commit() {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_stream) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (m_committed) {
        return WINCODEC_ERR_WRONGSTATE;
    }
    // A frame that was created but not committed counts as missing. This error changes nothing, so
    // the encoder can be committed once the frame is.
    if (!m_frameCommitted) {
        return WINCODEC_ERR_FRAMEMISSING;
    }
    // Set before EndFile runs, so a failure there is final: a second attempt gets
    // WINCODEC_ERR_WRONGSTATE and cannot write the file's end twice.
    m_committed = true;
    return EndFile(m_stream.get());
}

}  // namespace kvwic
