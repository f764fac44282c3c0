/*
 * Builds and runs a pull chain that turns one opened TIFF page into bands of a single pixel
 * layout. Initialize borrows the reader's loader, and InitializeCore picks a conversion path from
 * the photometric value. Each path adds elements through Append, which links the new element to
 * Last() and then copies its header into m_header. Later steps therefore decide from the chain's
 * current output rather than the page's own tags, so their order matters. GetData asks the last
 * element for a band, and a failure while building clears the whole chain.
 */
#include "tiff/Converter/TiffToWicConverter.h"

#include <new>

#include "kernel/Result.h"
#include "platform/wic/WICImageLimits.h"
#include "platform/win32/error.h"
#include "tiff/Converter/TiffConverters.h"
#include "tiff/Converter/YCbCrToRGBConverter.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Converter\\TiffToWicConverter"

// The chain builder's notes name each element before it is appended.
#define KV_TIFF_CHAIN_NOTE(text)                                       \
    do {                                                               \
        if (KVWICKERNEL_TRACE::TraceLevel.load() >= 5) {               \
            KV_LOG_MESSAGE("%s", text);                                \
        }                                                              \
    } while (0)

TiffToWicConverter::~TiffToWicConverter() { Clear(); }

// A depth wins as soon as it reaches inBits or the ceiling, so deeper input is cut down to
// maxBits: (12, 8, 8) gives 8, (12, 8, 16) passes over 8 and gives 16, and (3, 1, 8) gives 4.
int TiffToWicConverter::NearestBitDepth(int inBits, int minBits, int maxBits) {
    for (int bits : {1, 2, 4, 8, 16}) {
        if (bits >= minBits && (bits >= inBits || bits >= maxBits)) {
            return bits;
        }
    }
    // Reached when minBits is above 16, or when inBits and maxBits both are.
    return 32;
}

// Null before Initialize and after Clear. The pointer is borrowed; the chain or the reader keeps
// ownership.
ITiffSource* TiffToWicConverter::Last() const {
    return m_converters.empty() ? static_cast<ITiffSource*>(m_loader) : m_converters.back().get();
}

std::vector<std::string> TiffToWicConverter::ElementNames() const {
    std::vector<std::string> names;
    for (const auto& element : m_converters) {
        names.push_back(element->GetName());
    }
    return names;
}

HRESULT TiffToWicConverter::Initialize(std::shared_ptr<CTiffStreamReader> reader) {
    KV_TRACE_SCOPE("TiffToWicConverter::Initialize", 4);
    KV_RETURN_HR_IF(E_INVALIDARG, reader == nullptr);
    // One page per object: a second call is refused until Clear drops the reader.
    KV_RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED), m_reader != nullptr);
    m_reader = std::move(reader);
    if (!m_reader->IsValid() || !m_reader->Loader()) {
        // The result is copied out before reset, which may destroy the reader. An unusable reader
        // that still reports success becomes E_FAIL, so the caller cannot take it for an open
        // page.
        const HRESULT sticky = m_reader->StickyResult();
        m_reader.reset();
        KV_RETURN_HR(FAILED(sticky) ? sticky : E_FAIL);
    }
    // A raw pointer into what the reader holds, so m_reader has to be kept for as long as m_loader
    // is used.
    m_loader = m_reader->Loader().get();
    m_header = *m_loader->GetHeader();
    return InitializeCore();
}

HRESULT TiffToWicConverter::InitializeCore() {
    KV_TRACE_SCOPE("TiffToWicConverter::InitializeCore", 5);
    HRESULT hr = S_OK;
    switch (m_header.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: hr = ConvertGrayscale(1, 8); break;
        case PHOTOMETRIC_RGB: hr = ConvertRGB(); break;
        case PHOTOMETRIC_PALETTE: hr = ConvertPalette(); break;
        case PHOTOMETRIC_SEPARATED: hr = ConvertCMYK(); break;
        case PHOTOMETRIC_YCBCR: hr = ConvertYCbCr_Subsamp(); break;
        default: hr = E_UNEXPECTED; break;
    }
    // Tiles are joined last because TileToStripConverter refuses separate planes and tile rows
    // that end inside a byte, so the depth and plane steps must already have run.
    if (SUCCEEDED(hr)) {
        hr = ConvertTiled();
    }
    if (FAILED(hr)) {
        // Dropping the half-built chain also drops the reader, so a later GetData reports "not
        // initialised" instead of serving bands from an incomplete chain.
        Clear();
        KV_RETURN_HR(hr);
    }
    return S_OK;
}

// The element stays in a local owner until every check has passed. When its Initialize or the size
// check fails it is destroyed, and m_converters and m_header still describe the previous element.
template <class Element, class... Args>
HRESULT TiffToWicConverter::Append(Args... args) {
    KV_FUNCTION_NAME("TiffToWicConverter::Append");
    std::unique_ptr<Element> element;
    try {
        element = std::make_unique<Element>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    KV_RETURN_IF_FAILED_EXPECTED(element->Initialize(Last(), args...));
    const UINT64 band = element->GetHeader()->BufferSize();
    KV_RETURN_IF_FAILED_MSG(KvCheckDecodeBufferBytes(band), "band of %llu bytes exceeds the limit",
                            static_cast<unsigned long long>(band));
    // The header is read before the move, since the local pointer is null afterwards. From here on
    // the next step sees this element's output format.
    m_header = *element->GetHeader();
    m_converters.push_back(std::move(element));
    return S_OK;
}

// Appends nothing when the depth already fits, so a repeated call costs no element: 16-bit RGB
// gets one converter to 8 bits, and the second request made by ConvertPlanarConfig finds 8 and
// does nothing.
HRESULT TiffToWicConverter::ConvertBitDepth(int minBits, int maxBits) {
    KV_TRACE_SCOPE("TiffToWicConverter::ConvertBitDepth", 5);
    const int target = NearestBitDepth(static_cast<int>(m_header.bitsPerSample), minBits, maxBits);
    if (target != static_cast<int>(m_header.bitsPerSample)) {
        KV_TIFF_CHAIN_NOTE("TIFF::BitLengthConverter");
        KV_RETURN_IF_FAILED(
            Append<VariableBitLength::BitLengthConverter>(static_cast<UINT>(target)));
    }
    return S_OK;
}

HRESULT TiffToWicConverter::ConvertPlanarConfig() {
    KV_TRACE_SCOPE("TiffToWicConverter::ConvertPlanarConfig", 5);
    if (m_header.planarConfig == PLANARCONFIG_SEPARATE) {
        KV_RETURN_IF_FAILED(ConvertBitDepth(8, 8));
        KV_TIFF_CHAIN_NOTE("TIFF::PlanarToChunkyConverter");
        KV_RETURN_IF_FAILED(Append<PlanarToChunkyConverter>());
    }
    return S_OK;
}

HRESULT TiffToWicConverter::ConvertGrayscale(int minBits, int maxBits) {
    KV_TRACE_SCOPE("TiffToWicConverter::ConvertGrayscale", 5);
    const TiffHeader& h = m_header;
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED,
                        (h.photometric != PHOTOMETRIC_MINISWHITE && h.photometric != PHOTOMETRIC_MINISBLACK) ||
                            (h.samplesPerPixel != 1 && h.samplesPerPixel != 2),
                        "Wrong photometric or samplesPerPixel");
    if (h.samplesPerPixel == 1) {
        KV_RETURN_IF_FAILED(ConvertBitDepth(minBits, maxBits));
        // Negation follows the depth change and reads m_header afresh, because Append may have
        // replaced it in between.
        if (m_header.photometric == PHOTOMETRIC_MINISWHITE) {
            KV_TIFF_CHAIN_NOTE("TIFF::BitwiseNegation");
            KV_RETURN_IF_FAILED(Append<BitwiseNegation>());
        }
        return S_OK;
    }
    KV_RETURN_IF_FAILED(ConvertGrayAlpha());
    return S_OK;
}

HRESULT TiffToWicConverter::ConvertGrayAlpha() {
    KV_FUNCTION_NAME("TiffToWicConverter::ConvertGrayAlpha");
    KV_RETURN_IF_FAILED(ConvertBitDepth(8, 8));
    KV_TIFF_CHAIN_NOTE("TIFF::GrayAlphaConverter");
    KV_RETURN_IF_FAILED(Append<GrayAlphaConverter>());
    return S_OK;
}

HRESULT TiffToWicConverter::ConvertPalette() {
    KV_TRACE_SCOPE("TiffToWicConverter::ConvertPalette", 5);
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED, m_header.photometric != PHOTOMETRIC_PALETTE || m_header.bitsPerSample > 16,
                        "Wrong photometric or bitsPerSample");
    if (m_header.bitsPerSample <= 8) {
        // The page stays indexed; its colour map keeps the page's 2^BitsPerSample entries.
        KV_RETURN_IF_FAILED(ConvertBitDepth(1, 8));
        return S_OK;
    }
    // Indices of 9 to 15 bits are widened to 16 rather than cut to 8, because an index that loses
    // its low bits would name another colour.
    KV_RETURN_IF_FAILED(ConvertBitDepth(8, 16));
    KV_TIFF_CHAIN_NOTE("TIFF::PaletteToRGBConverter");
    KV_RETURN_IF_FAILED(Append<PaletteToRGBConverter>());
    return S_OK;
}

// The order is depth, then planes, then byte order: the planes are merged at 8 bits, and the red
// and blue swap works on the merged pixels.
HRESULT TiffToWicConverter::ConvertRGB() {
    KV_TRACE_SCOPE("TiffToWicConverter::ConvertRGB", 5);
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED,
                        m_header.photometric != PHOTOMETRIC_RGB ||
                            (m_header.samplesPerPixel != 3 && m_header.samplesPerPixel != 4),
                        "Wrong photometric or samplesPerPixel");
    KV_RETURN_IF_FAILED(ConvertBitDepth(8, 8));
    if (m_header.planarConfig == PLANARCONFIG_SEPARATE) {
        KV_RETURN_IF_FAILED(ConvertPlanarConfig());
    }
    // The loaders deliver red first.
    KV_TIFF_CHAIN_NOTE("TIFF::ByteOrderConverter");
    KV_RETURN_IF_FAILED(Append<ByteOrderConverter>());
    return S_OK;
}

// The samples stay CMYK, with four or five per pixel; only their depth and plane layout are
// changed here.
HRESULT TiffToWicConverter::ConvertCMYK() {
    KV_TRACE_SCOPE("TiffToWicConverter::ConvertCMYK", 5);
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED,
                        m_header.photometric != PHOTOMETRIC_SEPARATED ||
                            (m_header.samplesPerPixel != 4 && m_header.samplesPerPixel != 5),
                        "Wrong photometric or samplesPerPixel");
    KV_RETURN_IF_FAILED(ConvertBitDepth(8, 8));
    if (m_header.planarConfig == PLANARCONFIG_SEPARATE) {
        KV_RETURN_IF_FAILED(ConvertPlanarConfig());
    }
    return S_OK;
}

// Input must already be 8 bits, as no depth converter is added on this path. The element writes
// blue first itself, so no ByteOrderConverter follows as it does for RGB.
HRESULT TiffToWicConverter::ConvertYCbCr_Subsamp() {
    KV_TRACE_SCOPE("TiffToWicConverter::ConvertYCbCr_Subsamp", 5);
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED,
                        m_header.photometric != PHOTOMETRIC_YCBCR || m_header.samplesPerPixel != 3 ||
                            m_header.bitsPerSample != 8,
                        "Wrong photometric, samplesPerPixel, or bitsPerSample");
    KV_TIFF_CHAIN_NOTE("TIFF::YCbCrToRGBConverter");
    KV_RETURN_IF_FAILED(Append<YCbCrToRGBConverter>());
    return S_OK;
}

HRESULT TiffToWicConverter::ConvertTiled() {
    KV_TRACE_SCOPE("TiffToWicConverter::ConvertTiled", 5);
    if (m_header.tiled) {
        KV_TIFF_CHAIN_NOTE("TIFF::TileToStripConverter");
        KV_RETURN_IF_FAILED(Append<TileToStripConverter>());
    }
    return S_OK;
}

HRESULT TiffToWicConverter::GetData(BYTE* band) {
    KV_TRACE_SCOPE("TiffToWicConverter::GetData", 0xFF);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_reader == nullptr || m_loader == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, band == nullptr);
    // The last element pulls what it needs from the element before it, back to the loader. The
    // caller's buffer must hold a full band as described by GetHeader().
    KV_RETURN_IF_FAILED(Last()->GetData(band));
    // A failed stream read is not damage in the file: the band may hold data that
    // never came, so the page fails whatever the stop-on-error flag says.
    KV_RETURN_HR_IF_MSG(m_reader->ReadFault(), FAILED(m_reader->ReadFault()), "The stream failed a read");
    return S_OK;
}

HRESULT TiffToWicConverter::Restart() {
    KV_FUNCTION_NAME("TiffToWicConverter::Restart");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_reader == nullptr || m_loader == nullptr);
    // Only the loader is rewound; the converters are not told.
    m_loader->Restart();
    return S_OK;
}

// Elements go from last to first because each was initialised on the one before it. The reader
// goes after them, and m_loader is nulled since its target may have gone with the reader.
// Initialize may be called again afterwards.
void TiffToWicConverter::Clear() {
    KV_TRACE_SCOPE("TiffToWicConverter::Clear", 0xFF);
    while (!m_converters.empty()) {
        m_converters.pop_back();
    }
    m_reader.reset();
    m_loader = nullptr;
    m_header.Reset();
}
