/*
 * Writes a page to a TIFF stream, either from a bitmap or by copying another page's compressed
 * data. The bitmap path chooses a compression, converts the source to a layout that compression
 * can store, sizes the strips, sets the tags and then writes the pixels. The raw path copies tags
 * and strips or tiles, and reports KV_E_UNSUPPORTED_TYPE for a page that has to be encoded again.
 * A successful save ends in FinishPage; a writer destroyed before that cuts the stream back to its
 * size at open.
 */
#include "tiff/CTiffStreamWriter.h"

#include <fcntl.h>

#include <algorithm>
#include <cmath>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/IKVWicImage.h"
#include "kernel/AlignedBuffer.h"
#include "kernel/Result.h"
#include "platform/wic/WICImageLimits.h"
#include "platform/wic/wicguids.h"
#include "tiff/TiffHeader.h"

namespace {

// Strip budgets: codecs with a dictionary get large strips.
constexpr double kLargeStripBudget = 0x800000;
constexpr double kSmallStripBudget = 0x10000;
constexpr UINT kMaxRowsPerStrip = 256;
constexpr UINT kMinRowsPerStrip = 4;
// libtiff's output buffer for a JPEG page; the codec flushes it whenever it fills.
constexpr UINT64 kJpegOutputBuffer = UINT64{1} << 20;

bool IsLargeStripCompression(UINT compression) {
    return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
           compression == COMPRESSION_DEFLATE;
}

// A resolution libtiff accepts: it refuses negative and NaN values.
double WritableResolution(double dpi) { return std::isfinite(dpi) && dpi > 0.0 ? dpi : 0.0; }

}  // namespace

// Runs before the base destructor, whose Clear would close libtiff in the normal way and write the
// directory of an unfinished page. After a failed Initialize or an earlier Abandon, m_opened is
// false and there is nothing to take back.
CTiffStreamWriter::~CTiffStreamWriter() {
    if (m_opened && !m_pageComplete) {
        Abandon();
    }
    m_factory = nullptr;
    m_source = nullptr;
}

void CTiffStreamWriter::Abandon() {
    KV_FUNCTION_NAME("CTiffStreamWriter::Abandon");
    // Nothing more reaches the stream, and closing libtiff writes no directory: in
    // mode "a" the previous page's link is written only with the new directory.
    m_discard = true;
    if (m_tiff != nullptr) {
        // TIFFClose flushes a handle unless its mode is read-only, so changing the mode is what
        // keeps the directory from being written. m_discard stops any write that still gets as far
        // as WriteProc.
        TIFFSetMode(m_tiff, O_RDONLY);
        TIFFClose(m_tiff);
        m_tiff = nullptr;
    }
    if (m_stream != nullptr) {
        ULARGE_INTEGER size{};
        // In append mode the earlier pages lie below this size, so the cut removes just the strips
        // added for the abandoned page.
        size.QuadPart = m_sizeAtOpen;
        const HRESULT hr = m_stream->SetSize(size);
        // A failure is only logged, since the method has no result and runs from the destructor.
        if (FAILED(hr)) {
            KV_LOG_ERROR(hr);
        }
    }
    m_opened = false;
}

HRESULT CTiffStreamWriter::Initialize(IStream* stream, bool append) {
    KV_FUNCTION_NAME("CTiffStreamWriter::Initialize");
    if (stream == nullptr) {
        m_sticky = E_INVALIDARG;
        KV_RETURN_HR(E_INVALIDARG);
    }
    STATSTG stat{};
    KV_RETURN_IF_FAILED(stream->Stat(&stat, STATFLAG_NONAME));
    // Taken before the open, which can itself grow the stream, so that Abandon and the failure
    // path below can return to it.
    m_sizeAtOpen = stat.cbSize.QuadPart;
    const HRESULT hr = CTiffStream::Initialize(stream, "TiffStreamWriter", append ? "a" : "w");
    if (FAILED(hr)) {
        // Mode "w" writes its header while opening.
        ULARGE_INTEGER size{};
        size.QuadPart = m_sizeAtOpen;
        // Works on the parameter because the base class has already released and cleared m_stream
        // after a failed open.
        stream->SetSize(size);
        KV_RETURN_HR(hr);
    }
    m_opened = true;
    return S_OK;
}

// Flushing writes the buffered data and the directory now, while an error can still be returned;
// TIFFClose has no result to give. m_pageComplete is set only on success, so a failed flush still
// leads to Abandon in the destructor. The last three parameters place the error report at the
// caller.
HRESULT CTiffStreamWriter::FinishPage(const char* function, const char* file, int line) {
    const int flushed = TIFFFlush(m_tiff);
    if (flushed != 1) {
        KVWICKERNEL_TRACE::ReportErrorFormat(E_FAIL, function, file, line, "TIFFFlush returned: %d", flushed);
        return E_FAIL;
    }
    m_pageComplete = true;
    return S_OK;
}

// ---------------------------------------------------------------------------------
// A page from a bitmap

HRESULT CTiffStreamWriter::SaveBitmapToTiff(IWICBitmapSource* source, KvWicFileFormat format, int quality) {
    KV_FUNCTION_NAME("CTiffStreamWriter::SaveBitmapToTiff");
    KV_RETURN_HR_IF(E_INVALIDARG, source == nullptr);
    if (!IsValid()) {
        KV_RETURN_HR(FAILED(m_sticky) ? m_sticky : E_FAIL);
    }
    m_source = source;
    KV_RETURN_IF_FAILED(UpdateImageInfo());
    // Must come before the conversion, which picks the target layout by m_compression.
    KV_RETURN_IF_FAILED(CodecToCompression(format));
    KV_RETURN_IF_FAILED(ConvertToNearestFormat());
    // The conversion may have replaced m_source, so its format, depth and palette are read again.
    // For a 100-pixel-wide page converted from 32 to 24 bits, the old values would give rows of
    // 400 bytes instead of 300.
    KV_RETURN_IF_FAILED(UpdateImageInfo());
    KV_RETURN_IF_FAILED(ComputeRowsPerStrip());
    // The tags come before the pixels because libtiff refuses to change layout tags such as width
    // or compression once data has been written.
    KV_RETURN_IF_FAILED(WriteBitmapTiffHeader(quality));
    KV_RETURN_IF_FAILED(CopyBitmapStripsToTiff());
    KV_RETURN_IF_FAILED(FinishPage(KV_FUNC, KV_SOURCE_FILE, __LINE__));
    return S_OK;
}

HRESULT CTiffStreamWriter::UpdateImageInfo() {
    KV_FUNCTION_NAME("CTiffStreamWriter::UpdateImageInfo");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_source == nullptr);
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(m_source, &m_imageInfo));
    // For other formats m_paletteInfo keeps its earlier contents, so code that reads it must first
    // know that the format is indexed, as the conversion methods do.
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(m_imageInfo.pixelFormat)) {
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(m_source, &m_paletteInfo));
    }
    return S_OK;
}

HRESULT CTiffStreamWriter::CodecToCompression(KvWicFileFormat format) {
    KV_FUNCTION_NAME("CTiffStreamWriter::CodecToCompression");
    switch (format) {
        case KvWicFileFormat_TIFF: m_compression = COMPRESSION_NONE; break;
        case KvWicFileFormat_TIFF_LZW: m_compression = COMPRESSION_LZW; break;
        case KvWicFileFormat_TIFF_CCITT4: m_compression = COMPRESSION_CCITTFAX4; break;
        case KvWicFileFormat_TIFF_JPEG: m_compression = COMPRESSION_JPEG; break;
        case KvWicFileFormat_TIFF_PackBits: m_compression = COMPRESSION_PACKBITS; break;
        case KvWicFileFormat_TIFF_Deflate: m_compression = COMPRESSION_DEFLATE; break;
        default: KV_RETURN_HR(E_INVALIDARG);
    }
    return S_OK;
}

HRESULT CTiffStreamWriter::InitFactory() {
    KV_FUNCTION_NAME("CTiffStreamWriter::InitFactory");
    if (m_factory == nullptr) {
        KV_RETURN_IF_FAILED(GetImagingFactory(m_factory.put()));
    }
    return S_OK;
}

// Puts a format converter in front of the current source. No pixels are converted yet: that
// happens when CopyBitmapStripsToTiff calls CopyPixels. m_source changes only after the converter
// is initialized, so a failure leaves the old source in place, and m_imageInfo describes the old
// source until UpdateImageInfo runs again.
HRESULT CTiffStreamWriter::ConvertSource(const GUID& format, WICBitmapDitherType dither, IWICPalette* palette,
                                         WICBitmapPaletteType translation) {
    KV_FUNCTION_NAME("CTiffStreamWriter::ConvertToNearestFormat");
    KV_RETURN_IF_FAILED(InitFactory());
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(m_factory->CreateFormatConverter(converter.put()));
    KV_RETURN_IF_FAILED(converter->Initialize(m_source, format, dither, palette, 0.0, translation));
    m_source = KvComPtr<IWICBitmapSource>(converter.get());
    return S_OK;
}

// Decides by the known alpha formats first and asks WIC's component information about the rest. A
// format that cannot be looked up counts as having no alpha, so the page is then stored without
// transparency instead of failing.
bool CTiffStreamWriter::SourceHasAlpha() {
    const GUID& format = m_imageInfo.pixelFormat;
    if (KVWICKERNEL_UTILITY::IsAlphaFormat(format)) {
        return true;
    }
    // Indexed formats carry alpha in their palettes, which the caller looks at.
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(format) || FAILED(InitFactory())) {
        return false;
    }
    KvComPtr<IWICComponentInfo> info;
    if (FAILED(m_factory->CreateComponentInfo(format, info.put()))) {
        return false;
    }
    KvComPtr<IWICPixelFormatInfo2> pixelInfo;
    BOOL transparency = FALSE;
    return SUCCEEDED(info.QueryInterface(pixelInfo.put())) &&
           SUCCEEDED(pixelInfo->SupportsTransparency(&transparency)) && transparency;
}

HRESULT CTiffStreamWriter::ConvertToNearestFormat() {
    KV_FUNCTION_NAME("CTiffStreamWriter::ConvertToNearestFormat");
    KV_RETURN_IF_FAILED(InitFactory());
    // The cases cover the values CodecToCompression can set. A compression added there needs a
    // case here as well, or the save ends in E_INVALIDARG.
    switch (m_compression) {
        case COMPRESSION_NONE:
        case COMPRESSION_LZW:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_PACKBITS: KV_RETURN_IF_FAILED(ConvertToNearestFormat_Lossless()); break;
        case COMPRESSION_CCITTFAX4: KV_RETURN_IF_FAILED(ConvertToNearestFormat_Bitonal(true)); break;
        case COMPRESSION_JPEG: KV_RETURN_IF_FAILED(ConvertToNearestFormat_Jpeg()); break;
        default: KV_RETURN_HR(E_INVALIDARG);
    }
    return S_OK;
}

// Tries the layouts in a fixed order: alpha, black and white, gray, palette, CMYK, then 24-bit RGB
// for whatever is left. Alpha has to come first, or an indexed image with transparent entries
// would be taken by one of the palette branches. Each branch must leave the sample count, depth
// and photometric value in agreement with the bytes CopyPixels will deliver, because the tags are
// written from these fields.
HRESULT CTiffStreamWriter::ConvertToNearestFormat_Lossless() {
    KV_FUNCTION_NAME("CTiffStreamWriter::ConvertToNearestFormat_Lossless");
    const GUID format = m_imageInfo.pixelFormat;
    const bool indexed = KVWICKERNEL_UTILITY::IsIndexedFormat(format);

    // A TIFF colour map has no alpha channel, so an indexed image with alpha is expanded to four
    // samples per pixel.
    if ((indexed && m_paletteInfo.hasAlpha) || SourceHasAlpha()) {
        m_samplesPerPixel = 4;
        m_bitsPerSample = 8;
        m_photometric = PHOTOMETRIC_RGB;
        // Both BGRA layouts keep their pixels as they are, without a converter. Premultiplied
        // colour is declared as associated alpha and straight colour as unassociated; mixing the
        // two up would make readers blend the page wrongly.
        if (format == GUID_WICPixelFormat32bppBGRA || format == GUID_WICPixelFormat32bppPBGRA) {
            m_extraSamples.push_back(format == GUID_WICPixelFormat32bppPBGRA ? EXTRASAMPLE_ASSOCALPHA
                                                                             : EXTRASAMPLE_UNASSALPHA);
            // TIFF stores red first, so CopyBitmapStripsToTiff exchanges the first and third byte
            // of each pixel.
            m_swapRedBlue = true;
        } else if (format == GUID_WICPixelFormat32bppRGBA || format == GUID_WICPixelFormat32bppPRGBA) {
            m_extraSamples.push_back(format == GUID_WICPixelFormat32bppPRGBA ? EXTRASAMPLE_ASSOCALPHA
                                                                             : EXTRASAMPLE_UNASSALPHA);
        } else {
            // Indexed with alpha and every other alpha layout: four 8-bit samples.
            KV_RETURN_IF_FAILED(ConvertSource(GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr,
                                              WICBitmapPaletteTypeCustom));
            m_extraSamples.push_back(EXTRASAMPLE_UNASSALPHA);
        }
        return S_OK;
    }
    if (format == GUID_WICPixelFormatBlackWhite ||
        (indexed && (m_paletteInfo.isBlackWhite || m_paletteInfo.isInvertedBlackWhite))) {
        KV_RETURN_IF_FAILED(ConvertToNearestFormat_Bitonal(false));
        return S_OK;
    }
    if (KVWICKERNEL_UTILITY::IsFixedGrayFormat(format)) {
        m_samplesPerPixel = 1;
        // A gray format has one sample per pixel, so its bits per pixel are also its bits per
        // sample.
        m_bitsPerSample = m_imageInfo.bitsPerPixel;
        m_photometric = PHOTOMETRIC_MINISBLACK;
        return S_OK;
    }
    if (indexed) {
        GUID gray = GUID_NULL;
        // A fixed gray palette is an even ramp, so the page can use a true gray format of the same
        // number of levels and needs no colour map: FixedGray16 becomes 4bppGray. Other palette
        // types leave gray at GUID_NULL and go on to the tests below.
        switch (m_paletteInfo.paletteType) {
            case WICBitmapPaletteTypeFixedBW: gray = GUID_WICPixelFormatBlackWhite; break;
            case WICBitmapPaletteTypeFixedGray4: gray = GUID_WICPixelFormat2bppGray; break;
            case WICBitmapPaletteTypeFixedGray16: gray = GUID_WICPixelFormat4bppGray; break;
            case WICBitmapPaletteTypeFixedGray256: gray = GUID_WICPixelFormat8bppGray; break;
            default: break;
        }
        if (gray != GUID_NULL) {
            KV_RETURN_IF_FAILED(ConvertSource(gray, WICBitmapDitherTypeNone, nullptr,
                                              static_cast<WICBitmapPaletteType>(m_paletteInfo.paletteType)));
            UINT bits = 0;
            KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(gray, &bits));
            m_samplesPerPixel = 1;
            m_bitsPerSample = bits;
            m_photometric = PHOTOMETRIC_MINISBLACK;
            return S_OK;
        }
        // Other gray palettes turn into 8-bit gray only from 17 entries up. With 16 or fewer, the
        // paletted path stores them in at most 4 bits per pixel, half the size or less.
        if (m_paletteInfo.IsGrayPalette() && m_paletteInfo.count >= 17) {
            KV_RETURN_IF_FAILED(ConvertToNearestFormat_Gray());
            return S_OK;
        }
        KV_RETURN_IF_FAILED(ConvertToNearestFormat_Paletted());
        return S_OK;
    }
    // Four 8-bit inks can be stored as they are, so this format is kept out of the RGB conversion
    // below.
    if (format == GUID_WICPixelFormat32bppCMYK) {
        m_samplesPerPixel = 4;
        m_bitsPerSample = 8;
        m_photometric = PHOTOMETRIC_SEPARATED;
        m_inkSet = INKSET_CMYK;
        return S_OK;
    }
    KV_RETURN_IF_FAILED(ConvertToNearestFormat_Color());
    return S_OK;
}

HRESULT CTiffStreamWriter::ConvertToNearestFormat_Bitonal(bool group4) {
    KV_FUNCTION_NAME("CTiffStreamWriter::ConvertToNearestFormat_Bitonal");
    m_samplesPerPixel = 1;
    m_bitsPerSample = 1;
    // BlackWhite stores black as 0; Group 4 pages say WhiteIsZero and are complemented.
    m_photometric = group4 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    // Goes together with the photometric value: changing one without the other gives a negative. A
    // row byte 0xF0, four white pixels then four black, is written as 0x0F, where 0 means white.
    m_invert = group4;
    const GUID format = m_imageInfo.pixelFormat;
    if (format != GUID_WICPixelFormatBlackWhite) {
        // A palette of pure black and white maps exactly, so dithering is left off. Other sources
        // get error diffusion, which turns intermediate tones into dot patterns. An inverted
        // palette needs no extra step here, because the converter goes by colour and not by index.
        const bool blackWhitePalette = KVWICKERNEL_UTILITY::IsIndexedFormat(format) &&
                                       (m_paletteInfo.isBlackWhite || m_paletteInfo.isInvertedBlackWhite);
        KV_RETURN_IF_FAILED(ConvertSource(GUID_WICPixelFormatBlackWhite,
                                          blackWhitePalette ? WICBitmapDitherTypeNone : WICBitmapDitherTypeErrorDiffusion,
                                          nullptr, WICBitmapPaletteTypeFixedBW));
    }
    return S_OK;
}

HRESULT CTiffStreamWriter::ConvertToNearestFormat_Gray() {
    KV_FUNCTION_NAME("CTiffStreamWriter::ConvertToNearestFormat_Gray");
    KV_RETURN_IF_FAILED(ConvertSource(GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone, nullptr,
                                      WICBitmapPaletteTypeFixedGray256));
    m_samplesPerPixel = 1;
    m_bitsPerSample = 8;
    m_photometric = PHOTOMETRIC_MINISBLACK;
    return S_OK;
}

// Takes the formats that no earlier branch keeps, including deeper ones: 48-bit RGB is reduced to
// 8 bits per sample. The target already has its bytes in red, green, blue order, so m_swapRedBlue
// stays false.
HRESULT CTiffStreamWriter::ConvertToNearestFormat_Color() {
    KV_FUNCTION_NAME("CTiffStreamWriter::ConvertToNearestFormat_Color");
    KV_RETURN_IF_FAILED(ConvertSource(GUID_WICPixelFormat24bppRGB, WICBitmapDitherTypeNone, nullptr,
                                      WICBitmapPaletteTypeCustom));
    m_samplesPerPixel = 3;
    m_bitsPerSample = 8;
    m_photometric = PHOTOMETRIC_RGB;
    return S_OK;
}

HRESULT CTiffStreamWriter::ConvertToNearestFormat_Paletted() {
    KV_FUNCTION_NAME("CTiffStreamWriter::ConvertToNearestFormat_Paletted");
    const UINT count = m_paletteInfo.count;
    GUID target = GUID_WICPixelFormat8bppIndexed;
    UINT bits = 8;
    // Picks the fewest bits that can index every entry: 2 colours take 1 bit, 3 or 4 take 2, 5 to
    // 16 take 4, and 17 or more take 8.
    if (count <= 2) {
        target = GUID_WICPixelFormat1bppIndexed;
        bits = 1;
    } else if (count <= 4) {
        target = GUID_WICPixelFormat2bppIndexed;
        bits = 2;
    } else if (count <= 16) {
        target = GUID_WICPixelFormat4bppIndexed;
        bits = 4;
    }
    if (m_imageInfo.pixelFormat != target) {
        // The same colours at the same indices, in fewer bits.
        KvComPtr<IWICPalette> palette;
        // m_factory is ready because ConvertToNearestFormat calls InitFactory before it enters any
        // of these paths. The palette is copied while m_source is still the original source.
        KV_RETURN_IF_FAILED(m_factory->CreatePalette(palette.put()));
        KV_RETURN_IF_FAILED(m_source->CopyPalette(palette));
        KV_RETURN_IF_FAILED(ConvertSource(target, WICBitmapDitherTypeNone, palette,
                                          static_cast<WICBitmapPaletteType>(m_paletteInfo.paletteType)));
    }
    m_samplesPerPixel = 1;
    // WritePalette derives the size of the colour map from this depth, so it must be that of the
    // target format and not of the original image.
    m_bitsPerSample = bits;
    m_photometric = PHOTOMETRIC_PALETTE;
    return S_OK;
}

// Reduces every source to one of two 8-bit layouts: gray formats and gray palettes to 8bppGray,
// the rest to 24bppRGB. Alpha is not kept, and CMYK becomes RGB.
HRESULT CTiffStreamWriter::ConvertToNearestFormat_Jpeg() {
    KV_FUNCTION_NAME("CTiffStreamWriter::ConvertToNearestFormat_Jpeg");
    const GUID format = m_imageInfo.pixelFormat;
    const bool gray = KVWICKERNEL_UTILITY::IsFixedGrayFormat(format) ||
                      (KVWICKERNEL_UTILITY::IsIndexedFormat(format) && m_paletteInfo.IsGrayPalette());
    const GUID target = gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppRGB;
    m_samplesPerPixel = gray ? 1 : 3;
    m_bitsPerSample = 8;
    // The page is declared YCbCr although the rows handed over are RGB; WriteBitmapTiffHeader sets
    // the colour mode that makes libtiff convert them.
    m_photometric = gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_YCBCR;
    if (format != target) {
        KV_RETURN_IF_FAILED(ConvertSource(target, WICBitmapDitherTypeNone, nullptr, WICBitmapPaletteTypeCustom));
    }
    return S_OK;
}

HRESULT CTiffStreamWriter::ComputeRowsPerStrip() {
    KV_FUNCTION_NAME("CTiffStreamWriter::ComputeRowsPerStrip");
    const UINT width = m_imageInfo.width;
    const UINT height = m_imageInfo.height;
    KV_RETURN_HR_IF(E_INVALIDARG, width == 0 || height == 0 || m_imageInfo.bitsPerPixel == 0);
    // Rounds a row up to whole bytes: 1001 pixels at 1 bit give 1008 / 8 = 126. The product is
    // formed in 64 bits, so a wide row cannot overflow it.
    m_rowBytes = (UINT64{m_imageInfo.bitsPerPixel} * width + 7) / 8;
    if (m_compression == COMPRESSION_JPEG) {
        m_rowsPerStrip = height;
        return S_OK;
    }
    const double budget = IsLargeStripCompression(m_compression) ? kLargeStripBudget : kSmallStripBudget;
    // A 3000-byte row with the small budget gives 65536 / 3000 + 1, rounded down to 22 rows, so a
    // strip may slightly exceed the budget. With the large one the result is 2797, cut to 256. A
    // 40000-byte row gives 2, raised to 4. The height is applied last, so it wins over the
    // minimum: a page of 3 rows gets one strip of 3.
    double rows = std::floor(budget / static_cast<double>(m_rowBytes) + 1.0);
    rows = std::min(rows, static_cast<double>(kMaxRowsPerStrip));
    rows = std::max(rows, static_cast<double>(kMinRowsPerStrip));
    rows = std::min(rows, static_cast<double>(height));
    m_rowsPerStrip = static_cast<UINT>(rows);
    return S_OK;
}

HRESULT CTiffStreamWriter::WriteBitmapTiffHeader(int quality) {
    KV_FUNCTION_NAME("CTiffStreamWriter::WriteBitmapTiffHeader");
    TIFF* tif = m_tiff;
    // TIFFSetField is variadic, so each value must be passed in the type libtiff reads for its
    // tag, hence the casts. The chain stops at the first refusal. Compression has to be set before
    // the JPEG quality and the predictor, which libtiff knows only once their codec is selected.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(m_imageInfo.width)) == 1 &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(m_imageInfo.height)) == 1 &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<int>(m_compression)) == 1 &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, static_cast<int>(RESUNIT_INCH)) == 1 &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, WritableResolution(m_imageInfo.dpiX)) == 1 &&
              TIFFSetField(tif, TIFFTAG_YRESOLUTION, WritableResolution(m_imageInfo.dpiY)) == 1 &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<int>(m_bitsPerSample)) == 1 &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<int>(m_samplesPerPixel)) == 1 &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<int>(m_photometric)) == 1;
    if (ok && m_inkSet != 0) {
        ok = TIFFSetField(tif, TIFFTAG_INKSET, static_cast<int>(m_inkSet)) == 1;
    }
    // The RGB photometric value accounts for three of the four samples; this tag tells readers
    // that the fourth is alpha and whether the colours are premultiplied by it.
    if (ok && !m_extraSamples.empty()) {
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<int>(m_extraSamples.size()), m_extraSamples.data()) == 1;
    }
    ok = ok && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<int>(PLANARCONFIG_CONTIG)) == 1 &&
         TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(m_rowsPerStrip)) == 1;
    if (ok && m_compression == COMPRESSION_CCITTFAX4) {
        // The leftmost pixel sits in the highest bit, which is how WIC delivers 1-bit rows.
        ok = TIFFSetField(tif, TIFFTAG_FILLORDER, static_cast<int>(FILLORDER_MSB2LSB)) == 1;
    }
    KV_RETURN_HR_IF(E_FAIL, !ok);
    if (m_compression == COMPRESSION_JPEG) {
        // Out-of-range qualities are moved to the nearest limit and not refused: 0 becomes 1 and
        // 150 becomes 100.
        KV_RETURN_HR_IF(E_FAIL, TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp(quality, 1, 100)) != 1);
        if (m_photometric == PHOTOMETRIC_YCBCR) {
            // libtiff takes RGB rows and stores YCbCr.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, static_cast<int>(JPEGCOLORMODE_RGB));
        }
    }
    if (m_photometric == PHOTOMETRIC_PALETTE) {
        KV_RETURN_IF_FAILED(WritePalette());
    }
    WritePredictor();
    return S_OK;
}

HRESULT CTiffStreamWriter::WritePalette() {
    KV_FUNCTION_NAME("CTiffStreamWriter::WritePalette");
    // libtiff reads 2^bits entries from each array, however many colours the palette has, so the
    // arrays must have that size. At 4 bits with 10 colours, 16 entries are written and the last 6
    // stay white.
    const size_t entries = size_t{1} << m_bitsPerSample;
    std::vector<uint16_t> red(entries, 0xFFFF);
    std::vector<uint16_t> green(entries, 0xFFFF);
    std::vector<uint16_t> blue(entries, 0xFFFF);
    const size_t count = std::min<size_t>(m_paletteInfo.count, entries);
    for (size_t i = 0; i < count; ++i) {
        const WICColor color = m_paletteInfo.colors[i];
        // Multiplying by 257 repeats the byte in both halves of the 16-bit entry, so the full
        // range is kept: 0xFF becomes 0xFFFF and 0x80 becomes 0x8080.
        red[i] = static_cast<uint16_t>(((color >> 16) & 0xFF) * 257);
        green[i] = static_cast<uint16_t>(((color >> 8) & 0xFF) * 257);
        blue[i] = static_cast<uint16_t>((color & 0xFF) * 257);
    }
    const int result = TIFFSetField(m_tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    KV_RETURN_HR_IF_MSG(E_FAIL, result != 1, "TIFFSetField returned: %d", result);
    return S_OK;
}

// Horizontal differencing is set for LZW pages of 8-bit gray or RGB samples, where neighbouring
// values tend to be close. Palette and CMYK pages are left out, as their photometric codes lie
// above PHOTOMETRIC_RGB. The predictor only affects how well the data compresses, so a refusal by
// libtiff does not stop the save.
HRESULT CTiffStreamWriter::WritePredictor() {
    if (m_compression == COMPRESSION_LZW && m_bitsPerSample == 8 && m_photometric <= PHOTOMETRIC_RGB) {
        TIFFSetField(m_tiff, TIFFTAG_PREDICTOR, static_cast<int>(PREDICTOR_HORIZONTAL));
    }
    return S_OK;
}

HRESULT CTiffStreamWriter::CopyBitmapStripsToTiff() {
    KV_FUNCTION_NAME("CTiffStreamWriter::CopyBitmapStripsToTiff");
    const UINT width = m_imageInfo.width;
    const UINT height = m_imageInfo.height;
    const bool jpeg = m_compression == COMPRESSION_JPEG;
    // A JPEG page is one strip, handed over in bands so that only one is in memory.
    const UINT bandRows = jpeg ? std::min(kJpegBandRows, m_rowsPerStrip) : m_rowsPerStrip;
    const UINT64 bandBytes = m_rowBytes * bandRows;
    // The 64-bit size has to pass this check before it is narrowed to UINT for the buffer and the
    // stride.
    KV_RETURN_IF_FAILED(KvCheckDecodeBufferBytes(bandBytes));
    KVWICKERNEL::AlignedBuffer buffer(static_cast<UINT>(bandBytes));
    KV_RETURN_HR_IF(E_OUTOFMEMORY, buffer.data == nullptr);
    if (jpeg) {
        // libtiff would otherwise size its output buffer for the whole strip.
        const UINT64 output = std::min<UINT64>(kJpegOutputBuffer, std::max<UINT64>(bandBytes, 0x10000));
        // Must run before the first scanline is written. The size follows the band within limits:
        // a 40000-byte band gets 65536 bytes, a 5000000-byte band gets 1048576.
        KV_RETURN_HR_IF(E_OUTOFMEMORY, TIFFWriteBufferSetup(m_tiff, nullptr, static_cast<tmsize_t>(output)) != 1);
    }
    const UINT stride = static_cast<UINT>(m_rowBytes);
    UINT strip = 0;
    for (UINT y = 0; y < height; y += bandRows) {
        // The last band may be shorter: 100 rows in bands of 22 end with 12 rows at y = 88.
        const UINT rows = std::min(bandRows, height - y);
        const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(width), static_cast<INT>(rows)};
        KV_RETURN_IF_FAILED(m_source->CopyPixels(&rect, stride, buffer.size, buffer.data));
        const UINT64 bytes = m_rowBytes * rows;
        if (m_invert) {
            for (UINT64 i = 0; i < bytes; ++i) {
                buffer.data[i] = static_cast<BYTE>(~buffer.data[i]);
            }
        }
        if (m_swapRedBlue && m_bitsPerSample == 8) {
            // Turns 10 20 30 FF into 30 20 10 FF; green and alpha keep their places.
            for (UINT64 i = 0; i + 3 < bytes; i += 4) {
                std::swap(buffer.data[i], buffer.data[i + 2]);
            }
        }
        if (jpeg) {
            for (UINT r = 0; r < rows; ++r) {
                // Scanlines are used because TIFFWriteEncodedStrip would need the whole one-strip
                // page in memory. The rows must go in rising order, as the encoder cannot return
                // to data it has already compressed.
                const int written = TIFFWriteScanline(m_tiff, buffer.data + UINT64{r} * stride, y + r, 0);
                // Tested before libtiff's own result, so that the caller gets the stream's error
                // code and not the general write error.
                KV_RETURN_HR_IF_MSG(m_sticky, FAILED(m_sticky), "Stream error");
                KV_RETURN_HR_IF_MSG(WINCODEC_ERR_STREAMWRITE, written != 1, "TIFFWriteScanline returned: %d", written);
            }
        } else {
            // Strip numbers keep step with y because for these compressions a band is exactly one
            // strip.
            const tmsize_t written = TIFFWriteEncodedStrip(m_tiff, strip++, buffer.data, static_cast<tmsize_t>(bytes));
            KV_RETURN_HR_IF_MSG(m_sticky, FAILED(m_sticky), "Stream error");
            KV_RETURN_HR_IF_MSG(WINCODEC_ERR_STREAMWRITE, written != static_cast<tmsize_t>(bytes),
                                "Unexpected number of bytes written by TIFFWriteEncodedStrip.");
        }
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------
// A page copied raw

HRESULT CTiffStreamWriter::SaveTiffToTiff(TIFF* sourcePage) {
    KV_FUNCTION_NAME("CTiffStreamWriter::SaveTiffToTiff");
    KV_RETURN_HR_IF(E_INVALIDARG, sourcePage == nullptr);
    if (!IsValid()) {
        KV_RETURN_HR(FAILED(m_sticky) ? m_sticky : E_FAIL);
    }
    TiffHeader header;
    HRESULT hr = header.InitializeCore(sourcePage);
    if (FAILED(hr)) {
        header.Reset();
        KV_RETURN_HR(hr);
    }
    header.valid = 1;
    header.empty = 0;
    // Fax pages of these kinds are always decoded and encoded again.
    if (header.compression == COMPRESSION_CCITTRLE || header.compression == COMPRESSION_CCITTFAX3) {
        return KV_E_UNSUPPORTED_TYPE;
    }
    // libtiff refuses some values it reads (a tile size not a multiple of 16): such a
    // page is encoded again rather than failed.
    if (FAILED(header.SaveToTiff(m_tiff))) {
        KV_LOG_MESSAGE("The page's tags cannot be written as they are; it is encoded again");
        return KV_E_UNSUPPORTED_TYPE;
    }
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    // Unsigned integer is TIFF's default, so the tag is written only for signed, floating-point or
    // other samples, which readers would otherwise misread.
    if (TIFFGetField(sourcePage, TIFFTAG_SAMPLEFORMAT, &sampleFormat) == 1 && sampleFormat != SAMPLEFORMAT_UINT) {
        KV_RETURN_HR_IF(E_FAIL, TIFFSetField(m_tiff, TIFFTAG_SAMPLEFORMAT, static_cast<int>(sampleFormat)) != 1);
    }

    // libtiff bit-reverses FillOrder 2 data before every codec but JPEG's; the copy is
    // written with FillOrder 1.
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(sourcePage, TIFFTAG_FILLORDER, &fillOrder);
    // The raw copy does not pass through a codec, so the bits have to be turned around here: a
    // byte 0x01 is written as 0x80.
    const bool reverseBits = header.compression != COMPRESSION_JPEG && fillOrder == FILLORDER_LSB2MSB;

    if (header.compression == COMPRESSION_JPEG) {
        uint32_t tablesSize = 0;
        void* tables = nullptr;
        // Strips and tiles may hold JPEG data without its quantization and Huffman tables, which
        // are then kept once in this tag; without it the copied data could not be decoded.
        if (TIFFGetField(sourcePage, TIFFTAG_JPEGTABLES, &tablesSize, &tables) == 1 && tables != nullptr) {
            KV_RETURN_HR_IF_MSG(E_FAIL, TIFFSetField(m_tiff, TIFFTAG_JPEGTABLES, tablesSize, tables) != 1,
                                "Cannot copy JPEGTables");
        }
        if (header.photometric == PHOTOMETRIC_RGB && header.jpegColorMode) {
            // The header describes what libtiff delivers when reading; the compressed
            // data is still YCbCr with the source's subsampling and tables.
            KV_RETURN_HR_IF(E_FAIL, TIFFSetField(m_tiff, TIFFTAG_PHOTOMETRIC, static_cast<int>(PHOTOMETRIC_YCBCR)) != 1);
            // 2 by 2 is TIFF's default when the tag is absent. The value must match the sampling
            // inside the copied data.
            uint16_t horizontal = 2;
            uint16_t vertical = 2;
            TIFFGetFieldDefaulted(sourcePage, TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical);
            KV_RETURN_HR_IF(E_FAIL, TIFFSetField(m_tiff, TIFFTAG_YCBCRSUBSAMPLING, static_cast<int>(horizontal),
                                                 static_cast<int>(vertical)) != 1);
            float* coefficients = nullptr;
            // The coefficients, like the reference values below, are copied only when the source
            // has them; otherwise readers of both pages apply the same defaults.
            if (TIFFGetField(sourcePage, TIFFTAG_YCBCRCOEFFICIENTS, &coefficients) == 1 && coefficients != nullptr) {
                KV_RETURN_HR_IF(E_FAIL, TIFFSetField(m_tiff, TIFFTAG_YCBCRCOEFFICIENTS, coefficients) != 1);
            }
            float* reference = nullptr;
            if (TIFFGetField(sourcePage, TIFFTAG_REFERENCEBLACKWHITE, &reference) == 1 && reference != nullptr) {
                KV_RETURN_HR_IF(E_FAIL, TIFFSetField(m_tiff, TIFFTAG_REFERENCEBLACKWHITE, reference) != 1);
            }
        }
    }
    // The predictor belongs to the LZW and Deflate codecs only.
    if (header.compression == COMPRESSION_LZW || header.compression == COMPRESSION_ADOBE_DEFLATE ||
        header.compression == COMPRESSION_DEFLATE) {
        uint16_t predictor = PREDICTOR_NONE;
        // The raw data still holds differences between neighbouring samples. Without the tag,
        // readers would take those differences for pixel values.
        if (TIFFGetField(sourcePage, TIFFTAG_PREDICTOR, &predictor) == 1 && predictor != PREDICTOR_NONE) {
            KV_RETURN_HR_IF(E_FAIL, TIFFSetField(m_tiff, TIFFTAG_PREDICTOR, static_cast<int>(predictor)) != 1);
        }
    }
    hr = CopyRawData(sourcePage, header.tiled != 0, reverseBits);
    if (hr == KV_E_UNSUPPORTED_TYPE) {
        return hr;
    }
    KV_RETURN_IF_FAILED(hr);
    KV_RETURN_IF_FAILED(FinishPage(KV_FUNC, KV_SOURCE_FILE, __LINE__));
    return S_OK;
}

// Goes over the strips or tiles twice: first to check each position and find the largest, then to
// copy them one by one through a single buffer of that size. A bad entry late in the table is thus
// found before the first band is written.
HRESULT CTiffStreamWriter::CopyRawData(TIFF* source, bool tiled, bool reverseBits) {
    KV_FUNCTION_NAME("CTiffStreamWriter::CopyRawData");
    const uint32_t count = tiled ? TIFFNumberOfTiles(source) : TIFFNumberOfStrips(source);
    KV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, count == 0);
    // Every band must lie inside the source stream before anything is allocated for it.
    const TIFFSizeProc sizeProc = TIFFGetSizeProc(source);
    KV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, sizeProc == nullptr);
    // Asks the source handle's own size procedure; for a handle opened by CTiffStream that is
    // SizeProc, which gives the recorded size.
    const uint64_t streamSize = sizeProc(TIFFClientdata(source));
    uint64_t largest = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int error = 0;
        // The error flag tells a table that could not be read from a real value of 0: the first is
        // a bad header, while a byte count of 0 marks a sparse band.
        const uint64_t offset = TIFFGetStrileOffsetWithErr(source, i, &error);
        const uint64_t bytes = error == 0 ? TIFFGetStrileByteCountWithErr(source, i, &error) : 0;
        KV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, error != 0);
        if (bytes == 0) {
            // A sparse band has no data to copy; the page is encoded again instead.
            return KV_E_UNSUPPORTED_TYPE;
        }
        // Written as a subtraction because offset + bytes could wrap in 64 bits; the first test
        // keeps streamSize - offset from going below zero. At offset 900 in a stream of 1000, 200
        // bytes are refused because just 100 remain.
        KV_RETURN_HR_IF_MSG(WINCODEC_ERR_BADIMAGE, offset > streamSize || bytes > streamSize - offset,
                            "Band %u of %llu bytes at %llu lies outside the stream of %llu bytes", i,
                            static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(offset),
                            static_cast<unsigned long long>(streamSize));
        largest = std::max(largest, bytes);
    }
    KV_RETURN_IF_FAILED(KvCheckDecodeBufferBytes(largest));
    KVWICKERNEL::AlignedBuffer buffer(static_cast<UINT>(largest));
    KV_RETURN_HR_IF(E_OUTOFMEMORY, buffer.data == nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        const tmsize_t bytes = static_cast<tmsize_t>(TIFFGetStrileByteCount(source, i));
        const tmsize_t read = tiled ? TIFFReadRawTile(source, i, buffer.data, bytes)
                                    : TIFFReadRawStrip(source, i, buffer.data, bytes);
        // A short read ends the copy, or old bytes from the previous band would be written as part
        // of this one.
        KV_RETURN_HR_IF(WINCODEC_ERR_BADIMAGE, read != bytes);
        if (reverseBits) {
            TIFFReverseBits(buffer.data, bytes);
        }
        // The index is the same on both sides, since the copied tags give the new page the same
        // strip or tile layout.
        const tmsize_t written = tiled ? TIFFWriteRawTile(m_tiff, i, buffer.data, bytes)
                                       : TIFFWriteRawStrip(m_tiff, i, buffer.data, bytes);
        KV_RETURN_HR_IF_MSG(m_sticky, FAILED(m_sticky), "Stream error");
        KV_RETURN_HR_IF(E_FAIL, written != bytes);
    }
    return S_OK;
}
