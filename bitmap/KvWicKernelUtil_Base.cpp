/*
 * Answers questions about WIC images: how many bits a pixel format takes, which family it belongs
 * to, which file-format code an id stands for, and what a bitmap's size and palette are. It also
 * checks rectangles and buffer sizes, and can lock a bitmap's pixels in place for reading. Fixed
 * GUID tables give most answers, and GetEquivalentBitDepth goes to the WIC factory just for
 * formats its table lacks. The palette work runs through one record: GetImagePalette fills it from
 * a source or from GetStandardGrayPalette, DetectPaletteType classifies the colours, and
 * GetNearestByteChannelFormat reads the resulting flags to choose a byte-per-channel format.
 */
#include "bitmap/KvWicKernelUtil_Base.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "bitmap/KvWicBitmapInterfaces.h"
#include "kernel/Result.h"
#include "kernel/Trace.h"
#include "platform/com/comptr.h"

namespace {

// One row of the depth table: a pixel format and the bits one pixel takes.
struct BitDepthRow {
    const GUID* format;
    UINT bits;
};

// 0 marks a format the engine knows but cannot process.
const BitDepthRow kBitDepths[] = {
    {&GUID_WICPixelFormat1bppIndexed, 1},   {&GUID_WICPixelFormatBlackWhite, 1},
    {&GUID_WICPixelFormat4bppIndexed, 4},   {&GUID_WICPixelFormat4bppGray, 4},
    {&GUID_WICPixelFormat8bppIndexed, 8},   {&GUID_WICPixelFormat8bppGray, 8},
    {&GUID_WICPixelFormat8bppAlpha, 8},     {&GUID_WICPixelFormat24bppBGR, 24},
    {&GUID_WICPixelFormat24bppRGB, 24},     {&GUID_WICPixelFormat32bppBGR, 32},
    {&GUID_WICPixelFormat16bppGray, 16},    {&GUID_WICPixelFormat32bppCMYK, 32},
    {&GUID_WICPixelFormat32bppBGRA, 32},    {&GUID_WICPixelFormat32bppPBGRA, 32},
    {&GUID_WICPixelFormat16bppBGR555, 16},  {&GUID_WICPixelFormat16bppBGR565, 16},
    {&GUID_WICPixelFormat16bppBGRA5551, 16}, {&GUID_WICPixelFormat2bppIndexed, 2},
    {&GUID_WICPixelFormat2bppGray, 2},      {&GUID_WICPixelFormat32bppRGBA, 32},
    {&GUID_WICPixelFormat32bppPRGBA, 32},   {&GUID_WICPixelFormat32bppBGR101010, 0},
};

// One row of the id table. Several ids may share a code, so the mapping cannot be reversed from
// here.
struct CodeRow {
    const GUID* id;
    KvWicFileFormat code;
};

// Container, decoder and encoder ids sit in one table, so a caller may pass whichever it has. ICO
// has no encoder row. The TIFF rows give the plain TIFF code, because the id says nothing about
// the compression.
const CodeRow kFileFormats[] = {
    {&GUID_ContainerFormatBmp, KvWicFileFormat_BMP},   {&CLSID_WICBmpDecoder, KvWicFileFormat_BMP},
    {&CLSID_WICBmpEncoder, KvWicFileFormat_BMP},       {&GUID_ContainerFormatPng, KvWicFileFormat_PNG},
    {&CLSID_WICPngDecoder, KvWicFileFormat_PNG},       {&CLSID_WICPngEncoder, KvWicFileFormat_PNG},
    {&GUID_ContainerFormatJpeg, KvWicFileFormat_JPEG}, {&CLSID_WICJpegDecoder, KvWicFileFormat_JPEG},
    {&CLSID_WICJpegEncoder, KvWicFileFormat_JPEG},     {&GUID_ContainerFormatTiff, KvWicFileFormat_TIFF},
    {&CLSID_WICTiffDecoder, KvWicFileFormat_TIFF},     {&CLSID_WICTiffEncoder, KvWicFileFormat_TIFF},
    {&GUID_ContainerFormatGif, KvWicFileFormat_GIF},   {&CLSID_WICGifDecoder, KvWicFileFormat_GIF},
    {&CLSID_WICGifEncoder, KvWicFileFormat_GIF},       {&GUID_ContainerFormatIco, KvWicFileFormat_ICO},
    {&CLSID_WICIcoDecoder, KvWicFileFormat_ICO},       {&GUID_ContainerFormatWmp, KvWicFileFormat_JPEGXR},
    {&CLSID_WICWmpDecoder, KvWicFileFormat_JPEGXR},    {&CLSID_WICWmpEncoder, KvWicFileFormat_JPEGXR},
};

// Answered by the DIB-backed bitmap; only its presence matters here.
constexpr IID kIID_IDetachableBitmap = KvMakeGuid("afade17c-84df-4ec0-aa5c-e4623000401c");

// Taking the set as an array reference lets the compiler deduce N, so a set can grow without a
// separate count to keep in step.
template <size_t N>
bool IsOneOf(const GUID& format, const GUID* const (&set)[N]) {
    for (const GUID* g : set) {
        if (*g == format) {
            return true;
        }
    }
    return false;
}

// WICColor is laid out as 0xAARRGGBB; each cast to BYTE drops the bits above the wanted channel.
inline BYTE Red(WICColor c) { return BYTE(c >> 16); }
inline BYTE Green(WICColor c) { return BYTE(c >> 8); }
inline BYTE Blue(WICColor c) { return BYTE(c); }
inline BYTE Alpha(WICColor c) { return BYTE(c >> 24); }
// Alpha plays no part here, so a translucent gray still counts as gray.
inline bool IsGray(WICColor c) { return Red(c) == Green(c) && Green(c) == Blue(c); }
// The multiplication copies the level into red, green and blue and leaves alpha 0: level 85 (0x55)
// gives 0x00555555. The level must not exceed 255, or it would carry into the next channel.
inline WICColor Gray(UINT level) { return WICColor(level * 0x010101u); }

}  // namespace

namespace KVWICKERNEL_UTILITY {

bool IsIndexedFormat(const GUID& format) {
    static const GUID* const set[] = {&GUID_WICPixelFormat1bppIndexed, &GUID_WICPixelFormat2bppIndexed,
                                      &GUID_WICPixelFormat4bppIndexed, &GUID_WICPixelFormat8bppIndexed};
    return IsOneOf(format, set);
}

// Gray formats whose pixel value is itself the level, with no palette. 16bppGray belongs here
// although it has no indexed counterpart in the two mappings below.
bool IsFixedGrayFormat(const GUID& format) {
    static const GUID* const set[] = {&GUID_WICPixelFormatBlackWhite, &GUID_WICPixelFormat2bppGray,
                                      &GUID_WICPixelFormat4bppGray, &GUID_WICPixelFormat8bppGray,
                                      &GUID_WICPixelFormat16bppGray};
    return IsOneOf(format, set);
}

// 8bppAlpha counts as an alpha format and not as a gray one. 32bppBGR is absent because its fourth
// byte carries no alpha.
bool IsAlphaFormat(const GUID& format) {
    static const GUID* const set[] = {&GUID_WICPixelFormat8bppAlpha,  &GUID_WICPixelFormat16bppBGRA5551,
                                      &GUID_WICPixelFormat32bppBGRA,  &GUID_WICPixelFormat32bppPBGRA,
                                      &GUID_WICPixelFormat32bppRGBA,  &GUID_WICPixelFormat32bppPRGBA,
                                      &GUID_WICPixelFormat40bppCMYKAlpha};
    return IsOneOf(format, set);
}

// True for targets with few levels per channel or with a palette. 8bppIndexed is included through
// IsIndexedFormat, while 8bppGray and 16bppGray are not.
bool NeedDitherToDestFormat(const GUID& format) {
    static const GUID* const set[] = {&GUID_WICPixelFormatBlackWhite,  &GUID_WICPixelFormat2bppGray,
                                      &GUID_WICPixelFormat4bppGray,    &GUID_WICPixelFormat16bppBGR555,
                                      &GUID_WICPixelFormat16bppBGR565, &GUID_WICPixelFormat16bppBGRA5551};
    return IsIndexedFormat(format) || IsOneOf(format, set);
}

// Keeps the bit depth and changes only how the value is read. Any other format comes back
// unchanged, so a caller that needs to know whether a mapping took place must compare the result
// with its input.
GUID IndexedFormat2FixedGrayFormat(GUID format) {
    if (format == GUID_WICPixelFormat1bppIndexed) return GUID_WICPixelFormatBlackWhite;
    if (format == GUID_WICPixelFormat2bppIndexed) return GUID_WICPixelFormat2bppGray;
    if (format == GUID_WICPixelFormat4bppIndexed) return GUID_WICPixelFormat4bppGray;
    if (format == GUID_WICPixelFormat8bppIndexed) return GUID_WICPixelFormat8bppGray;
    return format;
}

// The inverse of IndexedFormat2FixedGrayFormat for 1, 2, 4 and 8 bits. 16bppGray passes through
// unchanged.
GUID FixedGrayFormat2IndexedFormat(GUID format) {
    if (format == GUID_WICPixelFormatBlackWhite) return GUID_WICPixelFormat1bppIndexed;
    if (format == GUID_WICPixelFormat2bppGray) return GUID_WICPixelFormat2bppIndexed;
    if (format == GUID_WICPixelFormat4bppGray) return GUID_WICPixelFormat4bppIndexed;
    if (format == GUID_WICPixelFormat8bppGray) return GUID_WICPixelFormat8bppIndexed;
    return format;
}

// The fixed palette under which an indexed format looks the same as its gray counterpart. Custom
// is the answer for formats that are not indexed.
WICBitmapPaletteType IndexedFormat2FixedGrayPalette(GUID format) {
    if (format == GUID_WICPixelFormat1bppIndexed) return WICBitmapPaletteTypeFixedBW;
    if (format == GUID_WICPixelFormat2bppIndexed) return WICBitmapPaletteTypeFixedGray4;
    if (format == GUID_WICPixelFormat4bppIndexed) return WICBitmapPaletteTypeFixedGray16;
    if (format == GUID_WICPixelFormat8bppIndexed) return WICBitmapPaletteTypeFixedGray256;
    return WICBitmapPaletteTypeCustom;
}

// The range test relies on the TIFF codes being contiguous from 10 to 17; a new code placed
// between them would count as multi-frame too. GIF and ICO return false here.
bool IsMultiFrameFormat(KvWicFileFormat code) {
    return (code >= KvWicFileFormat_TIFF && code <= KvWicFileFormat_TIFF_Deflate) ||
           code == KvWicFileFormat_TIFF_Multi || code == KvWicFileFormat_TIFF_Other;
}

// Looks in the table first, so the common formats need no factory. For others, such as
// 40bppCMYKAlpha, WIC's own component information supplies the depth.
HRESULT GetEquivalentBitDepth(const GUID& format, UINT* bits) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::GetEquivalentBitDepth", 255);
    if (bits == nullptr || format == GUID_WICPixelFormatDontCare || format == GUID_NULL) {
        return E_INVALIDARG;
    }
    for (const BitDepthRow& row : kBitDepths) {
        if (*row.format == format) {
            *bits = row.bits;
            // A row with 0 stops the search with an error instead of falling through to WIC, which
            // could report a depth for a format the engine does not process. *bits is 0 in that
            // case.
            return row.bits != 0 ? S_OK : WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        }
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICComponentInfo> info;
    KV_RETURN_IF_FAILED(factory->CreateComponentInfo(format, info.put()));
    KvComPtr<IWICPixelFormatInfo> pixelInfo;
    // CreateComponentInfo accepts ids of other component kinds as well, such as decoders; an id
    // that is not a pixel format fails at this query.
    KV_RETURN_IF_FAILED_EXPECTED(info.QueryInterface(pixelInfo.put()));
    KV_RETURN_IF_FAILED(pixelInfo->GetBitsPerPixel(bits));
    return S_OK;
}

// An id not in the table gives Unknown and S_FALSE. S_FALSE is a success code, so a FAILED test
// does not notice it; callers must look at the code or compare with S_OK.
HRESULT GetFormatFromCLSID(const GUID& id, KvWicFileFormat* code) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::GetFormatFromCLSID", 255);
    if (code == nullptr) {
        return E_INVALIDARG;
    }
    *code = KvWicFileFormat_Unknown;
    for (const CodeRow& row : kFileFormats) {
        if (*row.id == id) {
            *code = row.code;
            break;
        }
    }
    return *code != KvWicFileFormat_Unknown ? S_OK : S_FALSE;
}

// Chooses a format with whole-byte channels for processing. kind is 0 when the source already
// fits, 1 when the bytes can stay and only the format label changes, 2 when an indexed source or
// one with fewer bits than the target is converted, and 3 for other conversions. For example,
// 16bppBGR565 becomes 24bppBGR with kind 2 (16 < 24), and 16bppGray becomes 8bppGray with kind 3.
// The outputs are reset first, so a missing palette leaves them at "no conversion" beside the
// error.
HRESULT GetNearestByteChannelFormat(const KviImageInfo* info, const KviPaletteInfo* palette, bool* convert,
                                    UINT* channels, GUID* format, UINT* kind) {
    KV_FUNCTION_NAME("KVWICKERNEL_UTILITY::GetNearestByteChannelFormat");
    if (info == nullptr || convert == nullptr || channels == nullptr || format == nullptr || kind == nullptr) {
        return E_INVALIDARG;
    }
    *convert = false;
    *channels = 0;
    *format = GUID_NULL;
    *kind = 0;

    const GUID& source = info->pixelFormat;
    const UINT bits = info->bitsPerPixel;
    static const GUID* const oneChannel[] = {&GUID_WICPixelFormat8bppGray, &GUID_WICPixelFormat8bppAlpha};
    static const GUID* const threeChannels[] = {&GUID_WICPixelFormat24bppRGB, &GUID_WICPixelFormat24bppBGR,
                                                &GUID_WICPixelFormat24bpp3Channels};
    static const GUID* const fourChannels[] = {
        &GUID_WICPixelFormat32bppBGR,  &GUID_WICPixelFormat32bppBGRA,      &GUID_WICPixelFormat32bppPBGRA,
        &GUID_WICPixelFormat32bppRGBA, &GUID_WICPixelFormat32bppPRGBA,     &GUID_WICPixelFormat32bppCMYK,
        &GUID_WICPixelFormat32bpp4Channels, &GUID_WICPixelFormat32bpp3ChannelsAlpha};

    // These three tests must come before the alpha and gray tests below: 8bppAlpha and 32bppBGRA
    // are alpha formats too, and would otherwise be marked for conversion although they already
    // have byte channels.
    if (IsOneOf(source, oneChannel)) {
        *format = source;
        *channels = 1;
    } else if (IsOneOf(source, threeChannels)) {
        *format = source;
        *channels = 3;
    } else if (IsOneOf(source, fourChannels)) {
        *format = source;
        *channels = 4;
    } else if (!IsIndexedFormat(source)) {
        *convert = true;
        // What arrives here of the alpha formats is 16bppBGRA5551 (kind 2 at 16 bits) and
        // 40bppCMYKAlpha (kind 3 at 40 bits).
        if (IsAlphaFormat(source)) {
            *format = GUID_WICPixelFormat32bppBGRA;
            *channels = 4;
            *kind = bits < 32 ? 2 : 3;
        } else if (IsFixedGrayFormat(source)) {
            *format = GUID_WICPixelFormat8bppGray;
            *channels = 1;
            *kind = bits < 8 ? 2 : 3;
        } else {
            *format = GUID_WICPixelFormat24bppBGR;
            *channels = 3;
            *kind = bits < 24 ? 2 : 3;
        }
    } else {
        // An indexed value means nothing without its colours, so the palette is required in this
        // branch and may be null in the others.
        if (palette == nullptr) {
            return E_INVALIDARG;
        }
        *convert = true;
        // Alpha is tested before gray, so that a gray palette with varying alpha gets a target
        // that can hold it.
        if (palette->hasAlpha) {
            *format = GUID_WICPixelFormat32bppBGRA;
            *channels = 4;
            *kind = 2;
        } else if (!palette->IsGrayPalette()) {
            *format = GUID_WICPixelFormat24bppBGR;
            *channels = 3;
            *kind = 2;
        } else {
            *format = GUID_WICPixelFormat8bppGray;
            *channels = 1;
            // In a full 256-entry ramp entry i is gray level i, so the index bytes already are
            // valid 8bppGray pixels. With 4bppIndexed, or a shorter palette, the values still have
            // to be translated.
            const bool relabel =
                source == GUID_WICPixelFormat8bppIndexed && palette->count == 256 && palette->isGrayRamp;
            *kind = relabel ? 1 : 2;
        }
    }
    if (*format == GUID_NULL) {
        KV_RETURN_HR_MSG(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "%s",
                         "Internal critical logic error: cannot choose intermediate pixel format.");
    }
    return S_OK;
}

// The rectangle must be non-empty and lie wholly inside the image; nothing is clipped. The sums
// are made in 64 bits, since X + Width can pass INT_MAX. In an image 100 wide, X = 90 with Width =
// 10 passes, and Width = 11 fails because 101 > 100. A null rectangle is refused, not read as the
// whole image.
bool ValidateRect(const WICRect* rect, UINT width, UINT height) {
    KV_FUNCTION_NAME("KVWICKERNEL_UTILITY::ValidateRect");
    if (rect == nullptr) {
        return false;
    }
    const bool valid = rect->X >= 0 && rect->Y >= 0 && rect->Width >= 1 && rect->Height >= 1 &&
                       uint64_t(rect->X) < width && uint64_t(rect->X) + uint64_t(rect->Width) <= width &&
                       uint64_t(rect->Y) < height && uint64_t(rect->Y) + uint64_t(rect->Height) <= height;
    // The text is put together only at the highest trace level, because an invalid rectangle may
    // be an ordinary outcome for a caller.
    if (!valid && KVWICKERNEL_TRACE::TraceLevel.load(std::memory_order_relaxed) >= 255) {
        char text[256];
        std::snprintf(text, sizeof(text),
                      "ValidateRect returns false. Image (%d, %d). Rect (x=%d, y=%d, width=%d, height=%d).",
                      int(width), int(height), rect->X, rect->Y, rect->Width, rect->Height);
        KV_LOG_MESSAGE("%s", text);
    }
    return valid;
}

// Checks that a caller's buffer can hold the pixels. The last row needs just its pixel bytes, not
// a full stride: at 24 bits, width 5, height 3 and stride 16, a row takes 15 bytes and the buffer
// needs 2 x 16 + 15 = 47.
bool ValidateBufferSize(UINT bitsPerPixel, UINT width, UINT height, UINT stride, UINT bufferSize) {
    KV_FUNCTION_NAME("KVWICKERNEL_UTILITY::ValidateBufferSize");
    if (bitsPerPixel == 0) {
        KV_LOG_MESSAGE("%s", "Invalid bitsPerPixel in ValidateBufferSize.");
        return false;
    }
    // Rounds up to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes.
    const uint64_t rowBytes = (uint64_t(bitsPerPixel) * width + 7) / 8;
    // Height 0 is treated as one row, which also keeps rows - 1 from wrapping around.
    const uint64_t rows = height <= 1 ? 1 : height;
    const uint64_t need = (rows - 1) * stride + rowBytes;
    // Sizes above INT_MAX are refused even when the caller's buffer is large enough.
    if (need > 0x7FFFFFFFull) {
        KV_LOG_MESSAGE("%s", "Required buffer size would cause signed integer overflow (INT_MAX).");
        return false;
    }
    if (stride < rowBytes) {
        KV_LOG_MESSAGE("%s", "Caller-specified buffer stride too small to fit one row of pixel data.");
        return false;
    }
    if (bufferSize < need) {
        KV_LOG_MESSAGE("%s", "Caller-specified buffer size too small to fit pixel data.");
        return false;
    }
    return true;
}

// Rectangles that only touch, or do not meet, give all zeros, so callers can test Width for 0. For
// example, {0, 0, 10, 10} and {8, 5, 10, 10} give left 8, right 10, top 5 and bottom 10, thus {8,
// 5, 2, 5}.
WICRect IntersectRect(const WICRect& a, const WICRect& b) {
    // Right and bottom edges may lie past INT_MAX.
    const int64_t left = std::max<int64_t>(a.X, b.X);
    const int64_t top = std::max<int64_t>(a.Y, b.Y);
    const int64_t right = std::min<int64_t>(int64_t(a.X) + a.Width, int64_t(b.X) + b.Width);
    const int64_t bottom = std::min<int64_t>(int64_t(a.Y) + a.Height, int64_t(b.Y) + b.Height);
    if (left < right && top < bottom) {
        // right - left <= min(a.Width, b.Width), so the sizes fit.
        return WICRect{INT(left), INT(top), INT(right - left), INT(bottom - top)};
    }
    return WICRect{0, 0, 0, 0};
}

void IntersectRect(const WICRect& a, const WICRect& b, WICRect* out) {
    if (out != nullptr) {
        *out = IntersectRect(a, b);
    }
}

// Moves the stream to its beginning, wherever it stood before.
HRESULT SetStream2Original(IStream* stream) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::SetStream2Original", 255);
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    LARGE_INTEGER zero{};
    const HRESULT hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        char text[64];
        std::snprintf(text, sizeof(text), "IStream seek fail. InterfacePtr=%p.", static_cast<void*>(stream));
        KV_RETURN_HR_MSG(hr, "%s", text);
    }
    return S_OK;
}

// Describes a source from its own answers. The record is filled only after the four queries have
// succeeded, so a failure leaves the caller's record as it was.
HRESULT GetImageInfo(IWICBitmapSource* source, KviImageInfo* info) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::GetImageInfo", 255);
    if (source == nullptr || info == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICBitmapSource> held(source);
    UINT width = 0;
    UINT height = 0;
    GUID format = GUID_NULL;
    double dpiX = 0;
    double dpiY = 0;
    UINT bits = 0;
    KV_RETURN_IF_FAILED(held->GetSize(&width, &height));
    KV_RETURN_IF_FAILED(held->GetPixelFormat(&format));
    KV_RETURN_IF_FAILED(held->GetResolution(&dpiX, &dpiY));
    KV_RETURN_IF_FAILED(GetEquivalentBitDepth(format, &bits));

    info->pixelFormat = format;
    info->width = width;
    info->height = height;
    info->dpiX = dpiX;
    info->dpiY = dpiY;
    info->bitsPerPixel = bits;
    info->fileFormat = KvWicFileFormat_InMemory;
    IUnknown* detachable = nullptr;
    // The interface serves purely as a marker, so the reference gained is released at once. A
    // refused query is no error: the record then keeps the in-memory code.
    if (SUCCEEDED(held->QueryInterface(kIID_IDetachableBitmap, reinterpret_cast<void**>(&detachable))) &&
        detachable != nullptr) {
        detachable->Release();
        info->fileFormat = KvWicFileFormat_DibBacked;
    }
    return S_OK;
}

// Fills the record from an indexed source's palette, or from the gray palette its format implies.
// A source above 8 bits gives S_OK with only pixelFormat written, so callers must not take S_OK as
// proof that colours were delivered.
HRESULT GetImagePalette(IWICBitmapSource* source, KviPaletteInfo* palette) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::GetImagePalette", 255);
    if (source == nullptr || palette == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KV_RETURN_IF_FAILED(source->GetPixelFormat(&palette->pixelFormat));
    // This copy is needed: GetStandardGrayPalette takes the format by reference and resets the
    // record before reading it again, so passing palette->pixelFormat itself would lose the value.
    const GUID format = palette->pixelFormat;
    UINT bits = 0;
    KV_RETURN_IF_FAILED(GetEquivalentBitDepth(format, &bits));
    KvComPtr<IWICPalette> wicPalette;
    KV_RETURN_IF_FAILED(factory->CreatePalette(wicPalette.put()));

    // No palette of its own: the implied gray palette up to 8 bits, else none.
    auto implied = [&]() -> HRESULT {
        if (bits <= 8) {
            return GetStandardGrayPalette(format, palette);
        }
        return S_OK;
    };
    if (!IsIndexedFormat(format)) {
        return implied();
    }
    HRESULT hr = source->CopyPalette(wicPalette);
    // Must stand before the general failure check: an indexed source without a palette is given
    // gray levels instead of failing.
    if (hr == WINCODEC_ERR_PALETTEUNAVAILABLE) {
        return implied();
    }
    KV_RETURN_IF_FAILED(hr);

    UINT count = 0;
    KV_RETURN_IF_FAILED(wicPalette->GetColorCount(&count));
    if (count == 0) {
        return GetStandardGrayPalette(format, palette);
    }
    // Checked before GetColors, because the record's colour table has 256 entries.
    if (count > 256) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    WICBitmapPaletteType type = WICBitmapPaletteTypeCustom;
    KV_RETURN_IF_FAILED(wicPalette->GetType(&type));
    // Stored before DetectPaletteType, which replaces it only when it recognises black-and-white
    // or a rising gray ramp. For other palettes WIC's type stays.
    palette->paletteType = INT(type);
    UINT actual = 0;
    KV_RETURN_IF_FAILED(wicPalette->GetColors(count, palette->colors, &actual));
    if (actual < count) {
        return E_UNEXPECTED;
    }
    // Set only once all colours have arrived, and before DetectPaletteType, which reads it.
    palette->count = count;
    return DetectPaletteType(palette);
}

// Gives an indexed bitmap the record's colours. They always go in as a custom palette, so the
// record's paletteType and flags have no effect here. The bitmap's own format decides whether a
// palette is allowed, not the record's pixelFormat.
HRESULT SetImagePalette(IWICBitmap* bitmap, const KviPaletteInfo* palette) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::SetImagePalette", 255);
    if (bitmap == nullptr || palette == nullptr || palette->count == 0 || palette->count > 256) {
        return E_INVALIDARG;
    }
    GUID format = GUID_NULL;
    KV_RETURN_IF_FAILED(bitmap->GetPixelFormat(&format));
    if (!IsIndexedFormat(format)) {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICPalette> wicPalette;
    KV_RETURN_IF_FAILED(factory->CreatePalette(wicPalette.put()));
    // InitializeCustom takes a non-const array; copy so the caller's record stays untouched.
    WICColor colors[256];
    std::copy(palette->colors, palette->colors + palette->count, colors);
    KV_RETURN_IF_FAILED(wicPalette->InitializeCustom(colors, palette->count));
    return bitmap->SetPalette(wicPalette);
}

// Sets the flags anew from colors and count, so it must run again after either changes. An empty
// palette gives S_FALSE with the flags cleared. paletteType changes only for a recognised fixed
// palette and otherwise keeps the caller's value.
HRESULT DetectPaletteType(KviPaletteInfo* palette) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::DetectPaletteType", 255);
    // The count comes from callers' records; the table holds 256 entries.
    if (palette == nullptr || palette->count > 256) {
        return E_INVALIDARG;
    }
    palette->isBlackWhite = 0;
    palette->isInvertedBlackWhite = 0;
    palette->isGrayRamp = 0;
    palette->hasAlpha = 0;
    palette->isOtherGray = 0;
    palette->isInvertedGrayRamp = 0;
    const UINT count = palette->count;
    if (count == 0) {
        return S_FALSE;
    }
    const WICColor* colors = palette->colors;
    BYTE minAlpha = 255;
    BYTE maxAlpha = 0;
    bool allGray = true;
    for (UINT i = 0; i < count; ++i) {
        minAlpha = std::min(minAlpha, Alpha(colors[i]));
        maxAlpha = std::max(maxAlpha, Alpha(colors[i]));
        allGray = allGray && IsGray(colors[i]);
    }
    // Alpha counts only when it varies. The standard gray entries with alpha 0 throughout and
    // opaque colours with 255 throughout thus both have none, and so does a palette with 128 in
    // each entry.
    palette->hasAlpha = minAlpha != maxAlpha;
    if (!allGray) {
        return S_OK;
    }
    // Gray from here on: the blue byte is the level.
    auto level = [&](UINT i) { return UINT(Blue(colors[i])); };
    if (count == 2) {
        if (level(0) == 0 && level(1) == 255) {
            palette->isBlackWhite = 1;
            palette->paletteType = WICBitmapPaletteTypeFixedBW;
        } else if (level(0) == 255 && level(1) == 0) {
            palette->isInvertedBlackWhite = 1;
        }
    } else if (count == 4 || count == 16 || count == 256) {
        // The division is exact for these counts: 255 / 3 = 85, 255 / 15 = 17 and 255 / 255 = 1.
        // The ramp therefore ends at exactly 255, and an exact comparison of levels suffices.
        const UINT step = 255 / (count - 1);
        bool rising = true;
        bool falling = true;
        for (UINT i = 0; i < count; ++i) {
            rising = rising && level(i) == i * step;
            falling = falling && level(i) == 255 - i * step;
        }
        if (rising) {
            palette->isGrayRamp = 1;
            palette->paletteType = count == 4    ? WICBitmapPaletteTypeFixedGray4
                                   : count == 16 ? WICBitmapPaletteTypeFixedGray16
                                                 : WICBitmapPaletteTypeFixedGray256;
        } else if (falling) {
            // paletteType is left alone, as the fixed gray types describe rising ramps only.
            palette->isInvertedGrayRamp = 1;
        }
    }
    // Gray, but with levels or a count that fit no pattern above, such as two entries 0 and 128,
    // or three entries of any gray.
    palette->isOtherGray = !(palette->isBlackWhite || palette->isInvertedBlackWhite || palette->isGrayRamp ||
                             palette->isInvertedGrayRamp);
    return S_OK;
}

// Builds the gray palette that a format of up to 8 bits implies, and sets the flags directly
// instead of through DetectPaletteType. format must not refer to a field of *palette, since the
// record is reset before format is read again. A failed depth lookup leaves the record untouched,
// whereas an unsupported depth returns after the reset.
HRESULT GetStandardGrayPalette(const GUID& format, KviPaletteInfo* palette) {
    KV_TRACE_SCOPE("KVWICKERNEL_UTILITY::GetStandardGrayPalette", 255);
    if (palette == nullptr) {
        return E_INVALIDARG;
    }
    UINT bits = 0;
    KV_RETURN_IF_FAILED(GetEquivalentBitDepth(format, &bits));
    *palette = KviPaletteInfo();
    palette->pixelFormat = format;
    // The gray entries carry alpha 0, unlike WIC's own opaque fixed palettes;
    // callers compare against these values.
    if (format == GUID_WICPixelFormat8bppAlpha) {
        // For an alpha-only format the level goes into alpha as well, so entry 128 is 0x80808080.
        // This test has to precede the 8-bit case, which would match too and leave alpha 0.
        for (UINT i = 0; i < 256; ++i) {
            palette->colors[i] = WICColor(i * 0x01010101u);
        }
        palette->count = 256;
        palette->paletteType = WICBitmapPaletteTypeFixedGray256;
        palette->isGrayRamp = 1;
        palette->hasAlpha = 1;
    } else if (bits == 8 || bits == 4 || bits == 2) {
        const UINT count = 1u << bits;
        // With 2 bits there are 4 entries and the step is 85, which gives the levels 0, 85, 170
        // and 255.
        const UINT step = 255 / (count - 1);
        for (UINT i = 0; i < count; ++i) {
            palette->colors[i] = Gray(i * step);
        }
        palette->count = count;
        palette->paletteType = bits == 8   ? WICBitmapPaletteTypeFixedGray256
                               : bits == 4 ? WICBitmapPaletteTypeFixedGray16
                                           : WICBitmapPaletteTypeFixedGray4;
        palette->isGrayRamp = 1;
    } else if (bits == 1) {
        palette->colors[0] = Gray(0);
        palette->colors[1] = Gray(255);
        palette->count = 2;
        palette->paletteType = WICBitmapPaletteTypeFixedBW;
        palette->isBlackWhite = 1;
    } else {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    return S_OK;
}

// Palettes are the same when their counts and colours agree entry by entry, alpha included. The
// order matters, the palette type does not, and two empty palettes are the same. *same is written
// only when the result is S_OK.
HRESULT AreSamePalette(IWICPalette* a, IWICPalette* b, bool* same) {
    KV_FUNCTION_NAME("KVWICKERNEL_UTILITY::AreSamePalette");
    if (a == nullptr || b == nullptr || same == nullptr) {
        return E_INVALIDARG;
    }
    UINT countA = 0;
    UINT countB = 0;
    KV_RETURN_IF_FAILED(a->GetColorCount(&countA));
    KV_RETURN_IF_FAILED(b->GetColorCount(&countB));
    if (countA != countB) {
        *same = false;
        return S_OK;
    }
    // No palette holds more than 256 colours; a larger count is not trusted to size
    // the buffers.
    if (countA > 256) {
        return E_INVALIDARG;
    }
    WICColor colorsA[256];
    WICColor colorsB[256];
    UINT gotA = 0;
    UINT gotB = 0;
    // With no colours both got counts stay 0, and the comparison below covers an empty range
    // without reading the unfilled arrays.
    if (countA > 0) {
        KV_RETURN_IF_FAILED(a->GetColors(countA, colorsA, &gotA));
        KV_RETURN_IF_FAILED(b->GetColors(countB, colorsB, &gotB));
    }
    *same = gotA == gotB && std::equal(colorsA, colorsA + std::min(gotA, 256u), colorsB);
    return S_OK;
}

// Gives direct read access to a source's pixels when it offers the lock-host interface and can
// show the rectangle in place. *data belongs to the lock, so the caller must keep the lock while
// reading and release it afterwards. The outputs are written only on success; on earlier exits the
// local pointer releases the lock.
HRESULT LockInPlaceForRead(IWICBitmapSource* source, const WICRect& rect, IWICBitmapLock** lock,
                           const BYTE** data, UINT* stride) {
    if (source == nullptr || lock == nullptr || data == nullptr || stride == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IKVWicBitmapLockHost> host;
    KvComPtr<IWICBitmap> bitmap;
    BOOL inPlace = FALSE;
    KV_RETURN_IF_FAILED_EXPECTED(source->QueryInterface(IID_IKVWicBitmapLockHost, host.put_void()));
    KV_RETURN_IF_FAILED_EXPECTED(host->CanAccessDirectly(&rect, &inPlace));
    // Asked before locking, so that no lock is taken on a bitmap that cannot give its pixels in
    // place. E_NOTIMPL tells the caller to read them another way.
    if (!inPlace) {
        return E_NOTIMPL;
    }
    KV_RETURN_IF_FAILED_EXPECTED(source->QueryInterface(IID_IWICBitmap, bitmap.put_void()));
    KvComPtr<IWICBitmapLock> held;
    KV_RETURN_IF_FAILED_EXPECTED(bitmap->Lock(&rect, WICBitmapLockRead, held.put()));
    UINT rowStride = 0;
    UINT size = 0;
    BYTE* pixels = nullptr;
    KV_RETURN_IF_FAILED_EXPECTED(held->GetStride(&rowStride));
    KV_RETURN_IF_FAILED_EXPECTED(held->GetDataPointer(&size, &pixels));
    if (pixels == nullptr) {
        return E_UNEXPECTED;
    }
    *data = pixels;
    *stride = rowStride;
    *lock = held.Detach();
    return S_OK;
}

}  // namespace KVWICKERNEL_UTILITY
