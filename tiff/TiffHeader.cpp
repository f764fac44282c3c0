/*
 * Fills a page record from an open libtiff handle, checks it, and sets its tags on another handle
 * for writing. InitializeCore reads the basic tags first, because the later steps depend on them:
 * the ink set decides the expected sample count, and the JPEG adjustment changes the photometric
 * kind and band sizes before CheckBufferSize compares them with the record's own arithmetic.
 * SaveToTiff follows a similar order, basic tags before resolution, extra samples and colour map.
 * WicPixelFormat and CompressionToCodec translate the finished fields without a handle.
 */
#include "tiff/TiffHeader.h"

#include <algorithm>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "platform/wic/WICImageLimits.h"
#include "platform/wic/wicguids.h"

namespace {

// Division rounded up, so CeilDiv(17, 2) is 9. The divisor must not be 0; callers test that first.
constexpr UINT64 CeilDiv(UINT64 a, UINT64 b) { return (a + b - 1) / b; }

// Tags are read in their libtiff types (16-bit tags into 16-bit fields: the
// varargs of TIFFGetField take the tag's own type), then widened.
template <class T>
bool GetDefaulted(TIFF* handle, ttag_t tag, UINT* field) {
    T value{};
    // On failure the field is left as it was, so after Reset a tag that libtiff cannot supply
    // reads as the reset value.
    if (TIFFGetFieldDefaulted(handle, tag, &value) != 1) {
        return false;
    }
    *field = static_cast<UINT>(value);
    return true;
}

}  // namespace

// Two fields start at 1 rather than 0: empty, and sampleFormat, where 1 means unsigned integer
// samples, the TIFF default.
void TiffHeader::Reset() {
    empty = 1;
    valid = 0;
    imageWidth = 0;
    imageLength = 0;
    compression = 0;
    bitsPerSample = 0;
    samplesPerPixel = 0;
    photometric = 0;
    planarConfig = 0;
    rgbaPossible = 0;
    tiled = 0;
    upsampled = 0;
    subsamplingHorizontal = 0;
    subsamplingVertical = 0;
    rowsPerStrip = 0;
    tileWidth = 0;
    tileLength = 0;
    stripBytes = 0;
    scanlineBytes = 0;
    tileBytes = 0;
    xResolution = 0.0;
    yResolution = 0.0;
    inkSet = 0;
    sampleFormat = 1;
    extraSamples.clear();
    colorMapRed.clear();
    colorMapGreen.clear();
    colorMapBlue.clear();
    yCbCrCoefficients.clear();
    referenceBlackWhite.clear();
    bgrOrder = 0;
    jpegColorMode = 0;
}

// Needs tiled and the matching band height to be set already. Just the sizes for the page's own
// layout are refreshed; the other layout's fields keep what they held.
void TiffHeader::ReadBandSizes(TIFF* handle) {
    if (tiled) {
        tileBytes = static_cast<UINT64>(TIFFVTileSize64(handle, tileLength));
    } else {
        // RowsPerStrip may be far larger than the page, and its default is 0xFFFFFFFF. Taking the
        // smaller value measures the rows that really exist, and agrees with the clamp that
        // FixHeaderProblem applies later.
        stripBytes = static_cast<UINT64>(TIFFVStripSize64(handle, std::min(rowsPerStrip, imageLength)));
        scanlineBytes = static_cast<UINT64>(TIFFScanlineSize64(handle));
    }
}

// Does not call Reset, so a record that is used again should be reset first, or old lists and
// absent tags survive from the previous page. The fields are filled step by step, and a failure
// leaves those already read in place.
HRESULT TiffHeader::InitializeCore(TIFF* handle) {
    KV_TRACE_SCOPE("TiffHeader::InitializeCore", 0xFF);
    KV_RETURN_HR_IF(E_INVALIDARG, handle == nullptr);
    GetDefaulted<uint32_t>(handle, TIFFTAG_IMAGEWIDTH, &imageWidth);
    GetDefaulted<uint32_t>(handle, TIFFTAG_IMAGELENGTH, &imageLength);
    GetDefaulted<uint16_t>(handle, TIFFTAG_COMPRESSION, &compression);
    GetDefaulted<uint16_t>(handle, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    GetDefaulted<uint16_t>(handle, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    GetDefaulted<uint16_t>(handle, TIFFTAG_PHOTOMETRIC, &photometric);
    GetDefaulted<uint16_t>(handle, TIFFTAG_PLANARCONFIG, &planarConfig);
    if (GetDefaulted<uint16_t>(handle, TIFFTAG_SAMPLEFORMAT, &sampleFormat)) {
        // Void samples carry no format of their own: read as unsigned integers.
        if (sampleFormat == SAMPLEFORMAT_VOID) {
            sampleFormat = SAMPLEFORMAT_UINT;
        }
    }

    // Integer samples only: float, signed or complex samples of the usual photometric
    // kinds would otherwise be read as unsigned. LogLuv pages (float by nature) go to
    // libtiff's RGBA interface.
    const bool integerKind = photometric <= PHOTOMETRIC_PALETTE || photometric == PHOTOMETRIC_SEPARATED ||
                             photometric == PHOTOMETRIC_YCBCR;
    // The first comparison covers photometric values 0 to 3: white-is-zero, black-is-zero, RGB and
    // palette. An RGB page with 32-bit float samples stops here, while a LogLuv page passes
    // whatever its sample format.
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, integerKind && sampleFormat != SAMPLEFORMAT_UINT,
                        "SampleFormat %d is not supported", static_cast<int>(sampleFormat));

    // TIFFRGBAImageOK writes its reason into a caller's buffer that libtiff expects to hold 1024
    // characters. The text is not used; a refusal is recorded in rgbaPossible and does not fail
    // the page.
    char message[1024] = {};
    rgbaPossible = TIFFRGBAImageOK(handle, message) == 1 ? 1 : 0;
    tiled = TIFFIsTiled(handle) ? 1 : 0;
    upsampled = TIFFIsUpSampled(handle) ? 1 : 0;

    if (photometric == PHOTOMETRIC_YCBCR) {
        uint16_t h = 0;
        uint16_t v = 0;
        // This tag delivers two 16-bit values through one call, so it cannot go through
        // GetDefaulted. Without the tag libtiff supplies 2 and 2.
        if (TIFFGetFieldDefaulted(handle, TIFFTAG_YCBCRSUBSAMPLING, &h, &v) == 1) {
            subsamplingHorizontal = h;
            subsamplingVertical = v;
        }
    }
    if (tiled) {
        GetDefaulted<uint32_t>(handle, TIFFTAG_TILEWIDTH, &tileWidth);
        GetDefaulted<uint32_t>(handle, TIFFTAG_TILELENGTH, &tileLength);
    } else {
        GetDefaulted<uint32_t>(handle, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    }
    // Must follow the tile or strip tags just read, since libtiff is asked for the size of that
    // many rows.
    ReadBandSizes(handle);

    LoadResolution(handle);

    // The order matters from here on. The YCbCr tables are read while photometric still says
    // YCbCr, because FixHeaderProblem may turn it into RGB, and the size check comes last so that
    // it sees the adjusted layout.
    KV_RETURN_IF_FAILED(LoadColorInfoExtra(handle));
    KV_RETURN_IF_FAILED(LoadColorMap(handle));
    KV_RETURN_IF_FAILED(FixHeaderProblem(handle));
    KV_RETURN_IF_FAILED(CheckBufferSize());
    return S_OK;
}

// Returns 1 when a resolution was stored and 0 when the page has no usable one, in which case both
// fields stay untouched. InitializeCore ignores the result, as a page without resolution is
// acceptable.
int TiffHeader::LoadResolution(TIFF* handle) {
    float x = 0.0f;
    float y = 0.0f;
    // Both axes must be present and positive. Writing the test as !(x > 0) also turns away NaN,
    // which x <= 0 would let through.
    if (TIFFGetField(handle, TIFFTAG_XRESOLUTION, &x) != 1 || TIFFGetField(handle, TIFFTAG_YRESOLUTION, &y) != 1 ||
        !(x > 0.0f) || !(y > 0.0f)) {
        return 0;
    }
    xResolution = x;
    yResolution = y;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(handle, TIFFTAG_RESOLUTIONUNIT, &unit);
    // The record holds dots per inch: 100 dots per centimetre become 254. A page whose unit is
    // "none" keeps its numbers unscaled.
    if (unit == RESUNIT_CENTIMETER) {
        xResolution *= 2.54;
        yResolution *= 2.54;
    }
    return 1;
}

HRESULT TiffHeader::LoadColorInfoExtra(TIFF* handle) {
    KV_FUNCTION_NAME("TiffHeader::LoadColorInfoExtra");
    inkSet = 0;
    if (photometric == PHOTOMETRIC_SEPARATED) {
        uint16_t value = 0;
        if (TIFFGetField(handle, TIFFTAG_INKSET, &value) == 1) {
            inkSet = value;
        } else {
            // A separated page without an InkSet tag is taken as CMYK when it has four samples.
            // With any other count the ink set stays 0, and ExpectedSamples then gives no
            // expectation.
            inkSet = samplesPerPixel == 4 ? INKSET_CMYK : 0;
        }
    }
    if (photometric == PHOTOMETRIC_YCBCR) {
        float* coefficients = nullptr;
        float* reference = nullptr;
        const bool hasCoefficients = TIFFGetField(handle, TIFFTAG_YCBCRCOEFFICIENTS, &coefficients) == 1;
        const bool hasReference = TIFFGetField(handle, TIFFTAG_REFERENCEBLACKWHITE, &reference) == 1;
        // If the page gives either table, the other is filled from libtiff's defaults, so the two
        // are stored as a pair. If it gives neither, both lists stay as they were, and after Reset
        // that means empty, which SaveColorInfoExtra takes as nothing to write.
        if (hasCoefficients || hasReference) {
            if (!hasCoefficients) {
                TIFFGetFieldDefaulted(handle, TIFFTAG_YCBCRCOEFFICIENTS, &coefficients);
            }
            if (!hasReference) {
                TIFFGetFieldDefaulted(handle, TIFFTAG_REFERENCEBLACKWHITE, &reference);
            }
            if (coefficients != nullptr && reference != nullptr) {
                // The pointers refer to memory that libtiff owns, so the three coefficients and
                // six reference values are copied to outlive the handle's current directory.
                yCbCrCoefficients.assign(coefficients, coefficients + 3);
                referenceBlackWhite.assign(reference, reference + 6);
            }
        }
    }
    // Relies on inkSet as set above. An expectation of 0 skips the count check; an exact match
    // means there are no extra samples to read. An RGB page with four samples expects 3 and goes
    // on to read the kind of the fourth.
    const UINT expected = ExpectedSamples();
    if (expected == 0 || samplesPerPixel == expected) {
        return S_OK;
    }
    if (samplesPerPixel < expected) {
        KV_RETURN_HR_MSG(WINCODEC_ERR_INTERNALERROR, "samplesPerPixel (%d) less than expectedSamples (%d)",
                         static_cast<int>(samplesPerPixel), static_cast<int>(expected));
    }
    uint16_t count = 0;
    uint16_t* values = nullptr;
    // A missing ExtraSamples tag is no error: the list is not filled and the additional samples
    // stay of unknown kind.
    if (TIFFGetField(handle, TIFFTAG_EXTRASAMPLES, &count, &values) == 1 && count > 0 && values != nullptr) {
        extraSamples.assign(values, values + count);
    }
    return S_OK;
}

HRESULT TiffHeader::LoadColorMap(TIFF* handle) {
    KV_FUNCTION_NAME("TiffHeader::LoadColorMap");
    if (photometric != PHOTOMETRIC_PALETTE) {
        return S_OK;
    }
    // The chain converts palettes of at most 16 bits; a wider one is refused before
    // its 2^bitsPerSample entries would be copied.
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED, bitsPerSample > 16 || bitsPerSample == 0, "Wrong photometric or bitsPerSample");
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    const int got = TIFFGetField(handle, TIFFTAG_COLORMAP, &red, &green, &blue);
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_INTERNALERROR, got != 1 || red == nullptr || green == nullptr || blue == nullptr,
                        "TIFFGetField returned: %d", got);
    // Each channel has one entry per possible index: 16 for 4 bits, 256 for 8 and 65536 for 16.
    // The bit depth was limited above, so the shift stays in range.
    const size_t entries = size_t{1} << bitsPerSample;
    colorMapRed.assign(red, red + entries);
    colorMapGreen.assign(green, green + entries);
    colorMapBlue.assign(blue, blue + entries);
    return S_OK;
}

// Brings the record into line with what libtiff will deliver, and switches the handle's JPEG
// colour mode where needed. It runs before CheckBufferSize, which would otherwise compare unlike
// layouts.
HRESULT TiffHeader::FixHeaderProblem(TIFF* handle) {
    KV_FUNCTION_NAME("TiffHeader::FixHeaderProblem");
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR && bitsPerSample == 8 &&
        samplesPerPixel == 3) {
        // When libtiff already reports upsampled data the mode is left alone; the record is
        // changed to RGB in both cases.
        if (!upsampled) {
            const int set = TIFFSetField(handle, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            KV_RETURN_HR_IF_MSG(WINCODEC_ERR_INTERNALERROR, set != 1,
                                "TIFFSetField (TIFFTAG_JPEGCOLORMODE) returned: %d", set);
        }
        jpegColorMode = 1;
        photometric = PHOTOMETRIC_RGB;
        upsampled = 1;
        // With 1 x 1 subsampling BufferSize takes its plain branch. A 16 x 16 tile stored 2 x 2
        // counted 8 * 8 * 6 = 384 bytes; as RGB it counts 16 * 16 * 3 = 768, so libtiff's sizes
        // have to be read again below.
        subsamplingHorizontal = 1;
        subsamplingVertical = 1;
        ReadBandSizes(handle);
    }
    if (compression == COMPRESSION_OJPEG && photometric == PHOTOMETRIC_MINISWHITE) {
        photometric = PHOTOMETRIC_MINISBLACK;
    }
    if (!tiled) {
        // A page of 600 rows with RowsPerStrip 0xFFFFFFFF becomes one strip of 600, the height
        // that stripBytes was measured for. Without the clamp BufferSize would describe rows that
        // do not exist.
        rowsPerStrip = std::min(rowsPerStrip, imageLength);
    }
    return S_OK;
}

UINT64 TiffHeader::BufferSize() const {
    const UINT64 h = subsamplingHorizontal;
    const UINT64 v = subsamplingVertical;
    const UINT64 width = tiled ? tileWidth : imageWidth;
    const UINT64 rows = tiled ? tileLength : rowsPerStrip;
    // The product is 0 for pages that are not YCbCr and 1 for YCbCr without subsampling; both use
    // plain rows. Passing this test also means that neither divisor below is 0.
    if (h * v < 2) {
        // With separate planes a band holds one sample per pixel. Rows are padded to whole bytes:
        // 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
        const UINT64 samplesPerRow = planarConfig == PLANARCONFIG_CONTIG ? width * samplesPerPixel : width;
        const UINT64 bits = samplesPerRow * bitsPerSample;
        return rows * ((bits + 7) / 8);
    }
    // Each block of h x v luma samples travels with its two chroma samples.
    return CeilDiv(width, h) * CeilDiv(rows, v) * (h * v + 2);
}

HRESULT TiffHeader::CheckBufferSize() const {
    KV_FUNCTION_NAME("TiffHeader::CheckBufferSize");
    KV_RETURN_IF_FAILED_MSG(KvCheckImagePixels(imageWidth, imageLength), "page of %u x %u pixels exceeds the limit",
                            imageWidth, imageLength);
    // Zero tile sizes skip this step, which divides by them. A 100 x 100 page with 4096 x 4096
    // tiles is measured as 4096 x 4096 pixels.
    if (tiled && tileWidth != 0 && tileLength != 0) {
        // Whole tiles are decoded and converted, so a small page with enormous tiles
        // costs what the tiles cover: that area is held to the same limit.
        const UINT64 coveredWidth = CeilDiv(imageWidth, tileWidth) * tileWidth;
        const UINT64 coveredLength = CeilDiv(imageLength, tileLength) * tileLength;
        KV_RETURN_IF_FAILED_MSG(KvCheckImagePixels(coveredWidth, coveredLength),
                                "tiles covering %llu x %llu pixels exceed the limit",
                                static_cast<unsigned long long>(coveredWidth),
                                static_cast<unsigned long long>(coveredLength));
    }
    const UINT64 expected = BufferSize();
    KV_RETURN_IF_FAILED_MSG(KvCheckDecodeBufferBytes(expected), "band of %llu bytes exceeds the limit",
                            static_cast<unsigned long long>(expected));
    // The record's arithmetic must give exactly libtiff's band size. A difference means the fields
    // do not describe the data that libtiff will deliver, and buffers sized from them would not
    // match it.
    const UINT64 actual = tiled ? tileBytes : stripBytes;
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_UNEXPECTEDSIZE, expected != actual, "%s returned %llu, expects %llu",
                        tiled ? "TIFFTileSize" : "TIFFStripSize", static_cast<unsigned long long>(actual),
                        static_cast<unsigned long long>(expected));
    return S_OK;
}

// Extra samples are not counted. The result for separated pages depends on inkSet, so that field
// must be settled before the call; ink sets other than CMYK give 0, which callers treat as no
// expectation.
uint16_t TiffHeader::ExpectedSamples() const {
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_PALETTE:
            return 1;
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_YCBCR:
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            return 3;
        case PHOTOMETRIC_SEPARATED:
            return inkSet == INKSET_CMYK ? 4 : 0;
        case PHOTOMETRIC_LOGL:
            return 1;
        case PHOTOMETRIC_LOGLUV:
            return 3;
        default:
            return 0;
    }
}

// S_OK together with GUID_NULL means that no WIC format fits, for example separate planes,
// subsampled YCbCr or white-is-zero pages. An error is returned for a null argument and for RGB
// bit depths that are refused below.
HRESULT TiffHeader::WicPixelFormat(GUID* format) const {
    KV_FUNCTION_NAME("TiffHeader::WicPixelFormat");
    KV_RETURN_HR_IF(E_INVALIDARG, format == nullptr);
    *format = GUID_NULL;
    if (planarConfig == PLANARCONFIG_SEPARATE ||
        static_cast<UINT64>(subsamplingHorizontal) * subsamplingVertical > 1) {
        return S_OK;
    }
    GUID found = GUID_NULL;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
            switch (bitsPerSample) {
                case 1: found = GUID_WICPixelFormatBlackWhite; break;
                case 2: found = GUID_WICPixelFormat2bppGray; break;
                case 4: found = GUID_WICPixelFormat4bppGray; break;
                case 8: found = GUID_WICPixelFormat8bppGray; break;
                case 16: found = GUID_WICPixelFormat16bppGray; break;
                default: break;
            }
            break;
        case PHOTOMETRIC_PALETTE:
            switch (bitsPerSample) {
                case 1: found = GUID_WICPixelFormat1bppIndexed; break;
                case 2: found = GUID_WICPixelFormat2bppIndexed; break;
                case 4: found = GUID_WICPixelFormat4bppIndexed; break;
                case 8: found = GUID_WICPixelFormat8bppIndexed; break;
                default: break;
            }
            break;
        case PHOTOMETRIC_RGB:
            if (samplesPerPixel == 3) {
                if (bitsPerSample == 8) {
                    found = bgrOrder ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat24bppRGB;
                } else if (bitsPerSample == 16) {
                    found = bgrOrder ? GUID_WICPixelFormat48bppBGR : GUID_WICPixelFormat48bppRGB;
                } else {
                    KV_RETURN_HR_MSG(WINCODEC_ERR_INTERNALERROR, "bitsPerSample should be 8 or 16, but is %d",
                                     static_cast<int>(bitsPerSample));
                }
            } else if (samplesPerPixel == 4) {
                KV_RETURN_HR_IF_MSG(WINCODEC_ERR_INTERNALERROR, bitsPerSample != 8,
                                    "bitsPerSample should be 8, but is %d", static_cast<int>(bitsPerSample));
                // The first extra sample decides what the fourth channel means: premultiplied
                // alpha, straight alpha or neither. Without alpha there is a result just for
                // blue-first order, 32bppBGR; the red-first case stays GUID_NULL.
                const uint16_t first = extraSamples.empty() ? 0 : extraSamples[0];
                if (first == EXTRASAMPLE_ASSOCALPHA) {
                    found = bgrOrder ? GUID_WICPixelFormat32bppPBGRA : GUID_WICPixelFormat32bppPRGBA;
                } else if (first == EXTRASAMPLE_UNASSALPHA) {
                    found = bgrOrder ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat32bppRGBA;
                } else if (bgrOrder) {
                    found = GUID_WICPixelFormat32bppBGR;
                }
            }
            break;
        case PHOTOMETRIC_SEPARATED:
            if (inkSet == INKSET_CMYK && extraSamples.size() <= 1) {
                // One extra sample is treated as alpha whatever kind its tag names. Two or more do
                // not enter this branch.
                const bool alpha = extraSamples.size() == 1;
                if (bitsPerSample == 8) {
                    found = alpha ? GUID_WICPixelFormat40bppCMYKAlpha : GUID_WICPixelFormat32bppCMYK;
                } else if (bitsPerSample == 16) {
                    found = alpha ? GUID_WICPixelFormat80bppCMYKAlpha : GUID_WICPixelFormat64bppCMYK;
                }
            }
            break;
        default:
            break;
    }
    // The bands must hold exactly the format's pixels: a gray, palette or CMYK page
    // with another sample count would be read at the wrong row length.
    if (found != GUID_NULL) {
        // An 8-bit gray page with 2 samples has 16 bits per pixel against the format's 8, so the
        // format is withdrawn. A format whose depth cannot be found is withdrawn as well.
        UINT depth = 0;
        if (FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(found, &depth)) ||
            static_cast<UINT64>(samplesPerPixel) * bitsPerSample != depth) {
            found = GUID_NULL;
        }
    }
    *format = found;
    return S_OK;
}

// Both Deflate codes map to one value, and any compression not listed becomes the "other" TIFF
// kind rather than an error.
KvWicFileFormat TiffHeader::CompressionToCodec() const {
    switch (compression) {
        case COMPRESSION_NONE: return KvWicFileFormat_TIFF;
        case COMPRESSION_CCITTFAX3: return KvWicFileFormat_TIFF_CCITT3;
        case COMPRESSION_CCITTFAX4: return KvWicFileFormat_TIFF_CCITT4;
        case COMPRESSION_LZW: return KvWicFileFormat_TIFF_LZW;
        case COMPRESSION_OJPEG: return KvWicFileFormat_TIFF_OJPEG;
        case COMPRESSION_JPEG: return KvWicFileFormat_TIFF_JPEG;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return KvWicFileFormat_TIFF_Deflate;
        case COMPRESSION_PACKBITS: return KvWicFileFormat_TIFF_PackBits;
        default: return KvWicFileFormat_TIFF_Other;
    }
}

// ---------------------------------------------------------------------------------
// Writing

HRESULT TiffHeader::SaveToTiff(TIFF* handle) const {
    KV_TRACE_SCOPE("TiffHeader::SaveToTiff", 0xFF);
    KV_RETURN_HR_IF(E_INVALIDARG, handle == nullptr);
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, !valid);
    // The && chain stops at the first tag libtiff refuses. Values go through varargs, so 32-bit
    // tags are passed as uint32_t and 16-bit ones as int, the types libtiff takes from the
    // argument list.
    bool ok = TIFFSetField(handle, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(imageWidth)) == 1 &&
              TIFFSetField(handle, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(imageLength)) == 1 &&
              TIFFSetField(handle, TIFFTAG_COMPRESSION, static_cast<int>(compression)) == 1 &&
              TIFFSetField(handle, TIFFTAG_BITSPERSAMPLE, static_cast<int>(bitsPerSample)) == 1 &&
              TIFFSetField(handle, TIFFTAG_SAMPLESPERPIXEL, static_cast<int>(samplesPerPixel)) == 1 &&
              TIFFSetField(handle, TIFFTAG_PHOTOMETRIC, static_cast<int>(photometric)) == 1 &&
              TIFFSetField(handle, TIFFTAG_PLANARCONFIG, static_cast<int>(planarConfig)) == 1;
    if (ok) {
        if (tiled) {
            ok = TIFFSetField(handle, TIFFTAG_TILEWIDTH, static_cast<uint32_t>(tileWidth)) == 1 &&
                 TIFFSetField(handle, TIFFTAG_TILELENGTH, static_cast<uint32_t>(tileLength)) == 1;
        } else {
            ok = TIFFSetField(handle, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(rowsPerStrip)) == 1;
        }
    }
    // Zero factors mean that none were recorded, so the tag is left out instead of being written
    // with an invalid value.
    if (ok && photometric == PHOTOMETRIC_YCBCR && subsamplingHorizontal != 0 && subsamplingVertical != 0) {
        ok = TIFFSetField(handle, TIFFTAG_YCBCRSUBSAMPLING, static_cast<int>(subsamplingHorizontal),
                          static_cast<int>(subsamplingVertical)) == 1;
    }
    KV_RETURN_HR_IF(E_FAIL, !ok);
    KV_RETURN_IF_FAILED(SaveResolution(handle));
    KV_RETURN_IF_FAILED(SaveColorInfoExtra(handle));
    // The colour map has to follow BitsPerSample, because libtiff uses the bit depth already set
    // on the handle to know how many entries to copy.
    KV_RETURN_IF_FAILED(SaveColorMap(handle));
    return S_OK;
}

HRESULT TiffHeader::SaveResolution(TIFF* handle) const {
    KV_FUNCTION_NAME("TiffHeader::SaveResolution");
    if (!(xResolution > 0.0) || !(yResolution > 0.0)) {
        return S_OK;
    }
    // The unit is inch whatever the source page used, since LoadResolution has already converted
    // to dots per inch. The values are rounded to float, the precision the record was read with,
    // then passed as double as varargs require.
    const bool ok = TIFFSetField(handle, TIFFTAG_XRESOLUTION, static_cast<double>(static_cast<float>(xResolution))) == 1 &&
                    TIFFSetField(handle, TIFFTAG_YRESOLUTION, static_cast<double>(static_cast<float>(yResolution))) == 1 &&
                    TIFFSetField(handle, TIFFTAG_RESOLUTIONUNIT, static_cast<int>(RESUNIT_INCH)) == 1;
    KV_RETURN_HR_IF(E_FAIL, !ok);
    return S_OK;
}

HRESULT TiffHeader::SaveColorInfoExtra(TIFF* handle) const {
    KV_FUNCTION_NAME("TiffHeader::SaveColorInfoExtra");
    if (photometric == PHOTOMETRIC_SEPARATED) {
        KV_RETURN_HR_IF(E_FAIL, TIFFSetField(handle, TIFFTAG_INKSET, static_cast<int>(inkSet)) != 1);
    }
    // The tables are written as a pair and only at their exact lengths, because libtiff reads 3
    // and 6 floats from the pointers without being told a count.
    if (photometric == PHOTOMETRIC_YCBCR && yCbCrCoefficients.size() == 3 && referenceBlackWhite.size() == 6) {
        KV_RETURN_HR_IF(E_FAIL, TIFFSetField(handle, TIFFTAG_YCBCRCOEFFICIENTS, yCbCrCoefficients.data()) != 1);
        KV_RETURN_HR_IF(E_FAIL, TIFFSetField(handle, TIFFTAG_REFERENCEBLACKWHITE, referenceBlackWhite.data()) != 1);
    }
    const UINT expected = ExpectedSamples();
    // The list must account for each sample beyond the expected ones: RGB with 4 samples and one
    // listed kind writes a count of 4 - 3 = 1. SamplesPerPixel is already set on the handle, and
    // libtiff checks the count against it.
    if (expected != 0 && !extraSamples.empty() && samplesPerPixel == extraSamples.size() + expected) {
        KV_RETURN_HR_IF(E_FAIL, TIFFSetField(handle, TIFFTAG_EXTRASAMPLES, static_cast<int>(samplesPerPixel - expected),
                                             extraSamples.data()) != 1);
    } else if (samplesPerPixel == expected + 1 && extraSamples.empty()) {
        // For example, an RGB page with 4 samples and an empty list declares its fourth sample as
        // unspecified, so a reader does not take it for alpha.
        uint16_t unspecified = EXTRASAMPLE_UNSPECIFIED;
        KV_RETURN_HR_IF(E_FAIL, TIFFSetField(handle, TIFFTAG_EXTRASAMPLES, 1, &unspecified) != 1);
    }
    return S_OK;
}

HRESULT TiffHeader::SaveColorMap(TIFF* handle) const {
    KV_FUNCTION_NAME("TiffHeader::SaveColorMap");
    if (photometric != PHOTOMETRIC_PALETTE || bitsPerSample > 16) {
        return S_OK;
    }
    const size_t entries = size_t{1} << bitsPerSample;
    // libtiff reads this many entries from each of the three pointers, so a map of another length
    // is left out and the call still succeeds.
    if (colorMapRed.size() != entries || colorMapGreen.size() != entries || colorMapBlue.size() != entries) {
        return S_OK;
    }
    KV_RETURN_HR_IF(E_FAIL, TIFFSetField(handle, TIFFTAG_COLORMAP, colorMapRed.data(), colorMapGreen.data(),
                                         colorMapBlue.data()) != 1);
    return S_OK;
}
