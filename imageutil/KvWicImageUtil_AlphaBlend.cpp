// Alpha blending of a source into a rectangle of a destination bitmap, weighted by
// a mask: clipping, classification into a working class, promotion of the images
// that need it, and the 8-bit and 1-bit kernels on locked pixels.
#include "imageutil/KvWicImageUtil_AlphaBlend.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#include "bitmap/FormatConverterResolver.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "bitmap/KvWicKernelUtil_CopyRect.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "imageutil/KvWicImageUtil_CropRect.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/win32/parallel.h"
#include "platform/wic/WICPixelRows.h"
#include "platform/wic/wicguids.h"

namespace KVWICIMAGE_UTILITY {
namespace ALPHA_BLENDING {

namespace {

// Exclusive limit for the overload that takes a region: 65535 is the longest side it accepts. The
// overload that blends whole images is bound by FitsRect instead.
constexpr UINT kMaxRegionSide = 65536;

// The three classes that have a pixel format in GetAlphaClassFormat and a kernel in
// AlphaBlendByClass. Class 0, given to types outside the known ranges, is not one of them.
bool IsWorkingClass(UINT alphaClass) { return alphaClass == 1 || alphaClass == 8 || alphaClass == 24; }

// Matching classes are not enough. OtherGray and Other stand for layouts the kernels cannot read
// directly, such as 4-bit gray or 32-bit colour, so they are converted whatever the common class
// is.
bool NeedsPromotion(UINT type, UINT commonClass) {
    return GetAlphaClass(type) != commonClass || type == AlphaType_OtherGray || type == AlphaType_Other;
}

// PromoteToAlphaType on a smart pointer: it keeps its reference either way.
HRESULT Promote(KvComPtr<IWICBitmapSource>& image, UINT alphaClass, const WICRect& rect) {
    // PromoteToAlphaType releases the old pointer itself when it succeeds and leaves it in place
    // when it fails. Detach gives up the reference without releasing it, and Attach takes back
    // whichever pointer raw then holds, so the count stays balanced on both paths.
    IWICBitmapSource* raw = image.Detach();
    const HRESULT hr = PromoteToAlphaType(raw, alphaClass, rect);
    image.Attach(raw);
    return hr;
}

// A plane of a lock; the lock must hold the rows it claims.
HRESULT MakePlane(IWICBitmapLock* lock, bool invert, AlphaPlane* plane) {
    UINT width = 0;
    UINT height = 0;
    GUID format = GUID_NULL;
    UINT bits = 0;
    UINT stride = 0;
    UINT size = 0;
    BYTE* data = nullptr;
    HRESULT hr = lock->GetSize(&width, &height);
    if (SUCCEEDED(hr)) hr = lock->GetPixelFormat(&format);
    if (SUCCEEDED(hr)) hr = KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits);
    if (SUCCEEDED(hr)) hr = lock->GetStride(&stride);
    if (SUCCEEDED(hr)) hr = lock->GetDataPointer(&size, &data);
    if (FAILED(hr)) {
        return hr;
    }
    // Rounded up to whole bytes in 64 bits: 10 pixels take (10 + 7) / 8 = 2 bytes at 1 bit and
    // (240 + 7) / 8 = 30 bytes at 24 bits.
    const UINT64 rowBytes = (static_cast<UINT64>(width) * bits + 7) / 8;
    // The last row needs only its own bytes, not a full stride: 3 rows with stride 16 and 10 row
    // bytes need 2 x 16 + 10 = 42 bytes. The stride does not matter for a single row, and an empty
    // plane passes with any pointer because the kernels then have nothing to loop over. Testing
    // height first also keeps height - 1 from wrapping.
    if (height != 0 && rowBytes != 0 &&
        (data == nullptr || (height > 1 && stride < rowBytes) ||
         static_cast<UINT64>(height - 1) * stride + rowBytes > static_cast<UINT64>(size))) {
        return E_UNEXPECTED;
    }
    *plane = AlphaPlane{data, stride, height, static_cast<UINT>(rowBytes), invert ? TRUE : FALSE};
    return S_OK;
}

// Whether plane covers at least the rows and row bytes of the destination plane.
bool Covers(const AlphaPlane& plane, const AlphaPlane& destination) {
    // Larger planes are fine, since the kernels take their row count and row length from the
    // destination alone. Smaller ones would be read past their end.
    return plane.rows >= destination.rows && plane.bytesPerRow >= destination.bytesPerRow;
}

// The tag argument picks the aligned or unaligned instruction at compile time, so one kernel
// template serves both. The aligned forms fault on an address that is not a multiple of 16.
inline __m128i Load(const BYTE* p, std::true_type) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load(const BYTE* p, std::false_type) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(BYTE* p, __m128i v, std::true_type) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store(BYTE* p, __m128i v, std::false_type) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// ((255 - m) x d + m x s + 255) >> 8 on eight 16-bit lanes.
inline __m128i BlendLanes(__m128i d, __m128i s, __m128i m, __m128i c255) {
    // With d = 100, s = 200, m = 128: 127 x 100 + 128 x 200 + 255 = 38555, and 38555 >> 8 = 150.
    // The largest sum, 255 x 255 + 255 = 65280, still fits an unsigned 16-bit lane. Adding 255
    // before the shift makes the ends exact: m = 0 gives back d and m = 255 gives s.
    const __m128i t = _mm_adds_epu16(_mm_mullo_epi16(_mm_sub_epi16(c255, m), d), _mm_mullo_epi16(m, s));
    return _mm_srli_epi16(_mm_adds_epu16(t, c255), 8);
}

// Blends destination rows in place. The kernel counts bytes, not pixels, so it serves 8-bit gray
// and 24-bit colour alike, provided the mask has one byte for each destination byte; a 24-bit
// blend therefore needs a mask with three bytes per pixel. Aligned may be true only when each row
// of all three planes starts on a 16-byte boundary.
template <bool Aligned>
void BlendPlanes8bpp(const AlphaPlane& destination, const AlphaPlane& mask, const AlphaPlane& source) {
    using A = std::integral_constant<bool, Aligned>;
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi32(-1);
    const __m128i c255 = _mm_set1_epi16(255);
    // XOR with all ones turns v into 255 - v, which reads an inverted ramp as ordinary gray. The
    // destination is flipped once more when stored, because its bitmap keeps its inverted palette.
    const __m128i flipD = destination.invert ? ones : zero;
    const __m128i flipM = mask.invert ? ones : zero;
    const __m128i flipS = source.invert ? ones : zero;
    const UINT xorD = destination.invert ? 0xFF : 0;
    const UINT xorM = mask.invert ? 0xFF : 0;
    const UINT xorS = source.invert ? 0xFF : 0;
    const size_t length = destination.bytesPerRow;
    for (UINT y = 0; y < destination.rows; ++y) {
        BYTE* d = destination.data + static_cast<size_t>(y) * destination.stride;
        const BYTE* m = mask.data + static_cast<size_t>(y) * mask.stride;
        const BYTE* s = source.data + static_cast<size_t>(y) * source.stride;
        size_t x = 0;
        for (; x + 16 <= length; x += 16) {
            const __m128i vd = _mm_xor_si128(Load(d + x, A()), flipD);
            const __m128i vm = _mm_xor_si128(Load(m + x, A()), flipM);
            const __m128i vs = _mm_xor_si128(Load(s + x, A()), flipS);
            // Interleaving with zero widens the low eight bytes to 16-bit lanes for the products;
            // the high eight follow below. Results are at most 255, so the saturating pack only
            // narrows them.
            const __m128i lo = BlendLanes(_mm_unpacklo_epi8(vd, zero), _mm_unpacklo_epi8(vs, zero),
                                          _mm_unpacklo_epi8(vm, zero), c255);
            const __m128i hi = BlendLanes(_mm_unpackhi_epi8(vd, zero), _mm_unpackhi_epi8(vs, zero),
                                          _mm_unpackhi_epi8(vm, zero), c255);
            Store(d + x, _mm_xor_si128(_mm_packus_epi16(lo, hi), flipD), A());
        }
        // The rest of the row divides exactly; it rounds differently from the blocks.
        for (; x < length; ++x) {
            // The two roundings can differ by one: d = 1, s = 0, m = 254 gives t = 1, which is 0
            // here but (1 + 255) >> 8 = 1 in a block. A byte's result thus depends on its offset
            // in the row, so work may be divided between rows but not within one without changing
            // the output.
            const UINT vd = d[x] ^ xorD;
            const UINT vm = m[x] ^ xorM;
            const UINT vs = s[x] ^ xorS;
            const UINT t = (255 - vm) * vd + vm * vs;
            d[x] = static_cast<BYTE>((t / 255) ^ xorD);
        }
    }
}

// With both the first row and the stride on multiples of 16, every row start is aligned. PlaneRows
// moves the data pointer by whole strides, so a band of an aligned plane stays aligned.
bool IsAligned16(const AlphaPlane& plane) {
    return reinterpret_cast<uintptr_t>(plane.data) % 16 == 0 && plane.stride % 16 == 0;
}

// The palettes' inversion flags of the three images, for class 1 or class 8.
HRESULT InversionFlags(IWICBitmap* destination, IWICBitmap* source, IWICBitmap* mask, bool blackWhite,
                       bool* invD, bool* invS, bool* invM) {
    // The outputs come back in the order destination, source, mask, while LockPlanes takes its
    // flags as destination, mask, source. They are all bool, so the compiler does not notice a
    // swap.
    KviPaletteInfo d;
    KviPaletteInfo s;
    KviPaletteInfo m;
    HRESULT hr = KVWICKERNEL_UTILITY::GetImagePalette(destination, &d);
    if (SUCCEEDED(hr)) hr = KVWICKERNEL_UTILITY::GetImagePalette(source, &s);
    if (SUCCEEDED(hr)) hr = KVWICKERNEL_UTILITY::GetImagePalette(mask, &m);
    if (FAILED(hr)) {
        return hr;
    }
    *invD = (blackWhite ? d.isInvertedBlackWhite : d.isInvertedGrayRamp) != 0;
    *invS = (blackWhite ? s.isInvertedBlackWhite : s.isInvertedGrayRamp) != 0;
    *invM = (blackWhite ? m.isInvertedBlackWhite : m.isInvertedGrayRamp) != 0;
    return S_OK;
}

// The three locks in the order destination, mask, source; released in reverse.
struct BlendLocks {
    // The planes hold raw pointers into the memory of these locks, so this struct must stay alive
    // until the last kernel call on them has returned.
    KvComPtr<IWICBitmapLock> destination;
    KvComPtr<IWICBitmapLock> mask;
    KvComPtr<IWICBitmapLock> source;

    ~BlendLocks() {
        source.Release();
        mask.Release();
        destination.Release();
    }
};

// Locks the three rectangles and builds their planes.
HRESULT LockPlanes(int dstX, int dstY, IWICBitmap* destination, IWICBitmap* source, IWICBitmap* mask, UINT width,
                   UINT height, bool invD, bool invM, bool invS, BlendLocks* locks, AlphaPlane* d, AlphaPlane* m,
                   AlphaPlane* s) {
    // Only the destination is locked at the caller's position. Source and mask are locked from
    // their own origin, so they must already be cropped to the blended region. The destination
    // needs read access as well as write because its old pixels enter the blend.
    const WICRect dstRect{dstX, dstY, static_cast<INT>(width), static_cast<INT>(height)};
    const WICRect own{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    HRESULT hr = destination->Lock(&dstRect, WICBitmapLockRead | WICBitmapLockWrite, locks->destination.put());
    if (SUCCEEDED(hr)) hr = mask->Lock(&own, WICBitmapLockRead, locks->mask.put());
    if (SUCCEEDED(hr)) hr = source->Lock(&own, WICBitmapLockRead, locks->source.put());
    if (SUCCEEDED(hr)) hr = MakePlane(locks->destination, invD, d);
    if (SUCCEEDED(hr)) hr = MakePlane(locks->mask, invM, m);
    if (SUCCEEDED(hr)) hr = MakePlane(locks->source, invS, s);
    // Guards against images whose formats do not match: an 8-bit mask against a 24-bit destination
    // has a third of the bytes per row and is refused here, before a kernel could run past its
    // rows.
    if (SUCCEEDED(hr) && (!Covers(*m, *d) || !Covers(*s, *d))) hr = E_UNEXPECTED;
    return hr;
}

// Makes the conversions to INT in the lock rectangles lossless. It does not compare the rectangle
// with any image size, and zero sizes pass.
bool FitsRect(int x, int y, UINT width, UINT height) {
    return x >= 0 && y >= 0 && width <= static_cast<UINT>(INT_MAX) && height <= static_cast<UINT>(INT_MAX);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Kernels

void BlendPlanes8bpp_SSE2(AlphaPlane destination, AlphaPlane mask, AlphaPlane source) {
    // The two paths compute identical bytes and differ only in their load and store instructions,
    // so one unaligned plane merely selects the slower form for all three.
    if (IsAligned16(destination) && IsAligned16(mask) && IsAligned16(source)) {
        BlendPlanes8bpp_SSE2_Aligned(destination, mask, source);
        return;
    }
    BlendPlanes8bpp<false>(destination, mask, source);
}

// All three planes must satisfy IsAligned16; this entry does not check, and an unaligned address
// would fault in the kernel.
void BlendPlanes8bpp_SSE2_Aligned(AlphaPlane destination, AlphaPlane mask, AlphaPlane source) {
    BlendPlanes8bpp<true>(destination, mask, source);
}

// At one bit per pixel the blend is a choice: a set mask bit takes the source pixel, a clear one
// keeps the destination's. width is passed separately because bytesPerRow no longer tells how many
// bits of the last byte belong to the rectangle.
void BlendRows1bpp(AlphaPlane destination, AlphaPlane mask, AlphaPlane source, UINT width) {
    const size_t length = destination.bytesPerRow;
    // The loop below reads and writes d[length - 1], which would lie before the row if it were
    // empty.
    if (length == 0) {
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi32(-1);
    const __m128i flipD = destination.invert ? ones : zero;
    const __m128i flipM = mask.invert ? ones : zero;
    const __m128i flipS = source.invert ? ones : zero;
    const BYTE xorD = destination.invert ? 0xFF : 0;
    const BYTE xorM = mask.invert ? 0xFF : 0;
    const BYTE xorS = source.invert ? 0xFF : 0;
    // Pixels are packed from the most significant bit; the low bits of a partial
    // last byte are not the rectangle's.
    const UINT rest = width % 8;
    // For width 10, rest is 2 and 0xFF << 6 cut to a byte is 0xC0: the two top bits are the
    // rectangle's. A width divisible by 8 keeps the whole last byte.
    const BYTE lastPixels = rest == 0 ? 0xFF : static_cast<BYTE>(0xFFu << (8 - rest));
    for (UINT y = 0; y < destination.rows; ++y) {
        BYTE* d = destination.data + static_cast<size_t>(y) * destination.stride;
        const BYTE* m = mask.data + static_cast<size_t>(y) * mask.stride;
        const BYTE* s = source.data + static_cast<size_t>(y) * source.stride;
        // Saved before blending, because both loops below write whole bytes, including bits beyond
        // the rectangle.
        const BYTE lastBefore = d[length - 1];
        size_t x = 0;
        for (; x + 16 <= length; x += 16) {
            const __m128i vd = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x)), flipD);
            const __m128i vm = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x)), flipM);
            const __m128i vs = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)), flipS);
            // andnot complements its first operand, so this is (m and s) or (not m and d), the
            // same choice the byte loop makes.
            const __m128i r = _mm_or_si128(_mm_and_si128(vm, vs), _mm_andnot_si128(vm, vd));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_xor_si128(r, flipD));
        }
        for (; x < length; ++x) {
            const BYTE vd = d[x] ^ xorD;
            const BYTE vm = m[x] ^ xorM;
            const BYTE vs = s[x] ^ xorS;
            // With vm = 0xF0, vs = 0xAA and vd = 0xFF the result is 0xA0 | 0x0F = 0xAF: the upper
            // four pixels come from the source, the lower four stay.
            d[x] = static_cast<BYTE>(((vm & vs) | (~vm & vd)) ^ xorD);
        }
        // Puts back the destination bits to the right of the rectangle. At width 10 the low six
        // bits of the second byte return to their old value. This works on stored bits, after the
        // inversion was undone, so lastBefore needs no flip.
        d[length - 1] = static_cast<BYTE>((d[length - 1] & lastPixels) | (lastBefore & ~lastPixels));
    }
}

// ---------------------------------------------------------------------------------
// Classification and promotion

UINT GetAlphaClass(UINT type) {
    // A class is named by the lowest type of its range: 1 to 3, 8 to 11, and 24 to 25. Any other
    // value gives 0, which AlphaBlendByClass rejects.
    if (type >= 1 && type <= 3) return 1;
    if (type >= 8 && type <= 11) return 8;
    if (type == 24 || type == 25) return 24;
    return 0;
}

// The format an image is converted to when it is promoted. Callers have to exclude class 0 first,
// as CreateAlphaTypeConverter does with IsWorkingClass, or they would pass GUID_NULL on to the
// converter.
GUID GetAlphaClassFormat(UINT alphaClass) {
    switch (alphaClass) {
        case 1: return GUID_WICPixelFormatBlackWhite;
        case 8: return GUID_WICPixelFormat8bppGray;
        case 24: return GUID_WICPixelFormat24bppBGR;
        default: return GUID_NULL;
    }
}

HRESULT GetAlphaType(IWICBitmapSource* image, UINT* type) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::ALPHA_BLENDING::GetAlphaType");
    if (image == nullptr || type == nullptr) {
        return E_INVALIDARG;
    }
    *type = 0;
    KviImageInfo info;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(image, &info));
    // Fixed gray formats are sorted by depth alone. One bit counts as black and white and eight
    // bits as plain gray; every other depth becomes OtherGray, which forces a conversion.
    if (KVWICKERNEL_UTILITY::IsFixedGrayFormat(info.pixelFormat)) {
        *type = info.bitsPerPixel == 1 ? AlphaType_BlackWhite : info.bitsPerPixel == 8 ? AlphaType_Gray
                                                                                        : AlphaType_OtherGray;
        return S_OK;
    }
    // Of the formats that are neither fixed gray nor indexed, only 24bppBGR can be blended as it
    // lies. Another channel order, an alpha channel or a wider channel makes the image Other.
    if (!KVWICKERNEL_UTILITY::IsIndexedFormat(info.pixelFormat)) {
        *type = info.pixelFormat == GUID_WICPixelFormat24bppBGR ? AlphaType_BGR : AlphaType_Other;
        return S_OK;
    }
    KviPaletteInfo palette;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(image, &palette));
    // Only a complete palette, 2 entries at one bit or 256 at eight, lets an index stand directly
    // for its value or its complement. Inverted palettes get types of their own because the
    // kernels can undo the inversion with an XOR, without a conversion. A shorter or irregular
    // palette falls through to OtherGray or Other.
    if (info.bitsPerPixel == 1 && palette.count == 2 && palette.isBlackWhite) {
        *type = AlphaType_BlackWhite;
    } else if (info.bitsPerPixel == 1 && palette.count == 2 && palette.isInvertedBlackWhite) {
        *type = AlphaType_InvertedBlackWhite;
    } else if (info.bitsPerPixel == 8 && palette.count == 256 && palette.isGrayRamp) {
        *type = AlphaType_GrayRamp;
    } else if (info.bitsPerPixel == 8 && palette.count == 256 && palette.isInvertedGrayRamp) {
        *type = AlphaType_InvertedGrayRamp;
    } else {
        *type = palette.IsGrayPalette() ? AlphaType_OtherGray : AlphaType_Other;
    }
    return S_OK;
}

HRESULT CreateAlphaTypeConverter(IWICBitmapSource* image, UINT alphaClass, IWICFormatConverter** out) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::ALPHA_BLENDING::CreateAlphaTypeConverter");
    if (image == nullptr || out == nullptr || !IsWorkingClass(alphaClass)) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KvComPtr<IWICFormatConverter> converter;
    KV_RETURN_IF_FAILED(FormatConverterResolver::CreateObject(converter.put()));
    // None of the three class formats carries a palette, so none is supplied, and dithering is
    // off.
    KV_RETURN_IF_FAILED(converter->Initialize(image, GetAlphaClassFormat(alphaClass), WICBitmapDitherTypeNone, nullptr,
                                              0.0, WICBitmapPaletteTypeCustom));
    KV_RETURN_IF_FAILED(converter.QueryInterface(out));
    return S_OK;
}

HRESULT CreateMatchingConverter(IWICBitmapSource* image, IWICBitmapSource* model, IWICBitmapSource** out) {
    KV_FUNCTION_NAME("KVWICIMAGE_UTILITY::ALPHA_BLENDING::CreateMatchingConverter");
    if (image == nullptr || model == nullptr || out == nullptr) {
        return E_INVALIDARG;
    }
    KviImageInfo imageInfo;
    KviImageInfo modelInfo;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(image, &imageInfo));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(model, &modelInfo));
    // The image itself is returned, with a new reference, when the formats agree and have no
    // palette. Two indexed images of equal format can still differ in their palettes, so they
    // always go through the copy below.
    if (imageInfo.pixelFormat == modelInfo.pixelFormat && !KVWICKERNEL_UTILITY::IsIndexedFormat(modelInfo.pixelFormat)) {
        KV_RETURN_IF_FAILED(image->QueryInterface(KV_IID_OF(IWICBitmapSource), reinterpret_cast<void**>(out)));
        return S_OK;
    }
    KviPaletteInfo palette;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImagePalette(model, &palette));
    // The new bitmap takes its format and palette from model but its size from image, which is
    // usually just the blended region.
    KviImageInfo targetInfo = modelInfo;
    targetInfo.width = imageInfo.width;
    targetInfo.height = imageInfo.height;
    KvComPtr<IWICBitmap> target;
    KV_RETURN_IF_FAILED(IMAGE_CREATE::CreateImage(&targetInfo, &palette, target.put()));
    // The target already carries the model's palette, and the keep-target mode goes with that: the
    // pixels have to be expressed in it, not in the palette of image.
    KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage(image, target, IMAGE_COPY::CopyPaletteMode_KeepTarget));
    *out = target.Detach();
    return S_OK;
}

// On success the caller's reference in image is released and replaced by one to a lockable bitmap
// of the class; on failure image is left as it was. The steps are convert, clip, then copy into
// memory, and each is skipped when it is not needed.
HRESULT PromoteToAlphaType(IWICBitmapSource*& image, UINT alphaClass, WICRect rect) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::ALPHA_BLENDING::PromoteToAlphaType", 2);
    if (!IsWorkingClass(alphaClass)) {
        return E_FAIL;
    }
    if (image == nullptr) {
        return E_INVALIDARG;
    }
    // A reference of its own: every early return below drops only this one and leaves the caller's
    // pointer valid.
    KvComPtr<IWICBitmapSource> current(image);
    UINT type = 0;
    KV_RETURN_IF_FAILED(GetAlphaType(current, &type));
    if (GetAlphaClass(type) != alphaClass || type == AlphaType_OtherGray || type == AlphaType_Other) {
        KvComPtr<IWICFormatConverter> converter;
        KV_RETURN_IF_FAILED(CreateAlphaTypeConverter(current, alphaClass, converter.put()));
        current = converter.get();
    }
    // An empty rectangle means the whole image, which is how source and mask are promoted. A
    // rectangle equal to the whole image needs no clipper either.
    if (rect.Width > 0 && rect.Height > 0) {
        UINT width = 0;
        UINT height = 0;
        KV_RETURN_IF_FAILED(current->GetSize(&width, &height));
        if (rect.X != 0 || rect.Y != 0 || static_cast<UINT>(rect.Width) != width ||
            static_cast<UINT>(rect.Height) != height) {
            KvComPtr<IWICImagingFactory> factory;
            KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
            KvComPtr<IWICBitmapClipper> clipper;
            KV_RETURN_IF_FAILED(factory->CreateBitmapClipper(clipper.put()));
            KV_RETURN_IF_FAILED(clipper->Initialize(current, &rect));
            current = clipper.get();
        }
    }
    KvComPtr<IWICBitmap> bitmap;
    // An image that is already a bitmap and needed neither conversion nor clipping is used as it
    // is, without a copy. Otherwise the pixels are written into a new bitmap here, because the
    // kernels need something they can lock.
    if (FAILED(current.QueryInterface(bitmap.put()))) {
        KV_RETURN_IF_FAILED(IMAGE_COPY::CopyImage(current, bitmap.put()));
        current = bitmap.get();
    }
    // current still holds a reference at this point, so releasing the caller's does not destroy
    // the object even when both are the same one.
    image->Release();
    image = current.Detach();
    return S_OK;
}

// ---------------------------------------------------------------------------------
// Blending

HRESULT AlphaBlendByClass(int dstX, int dstY, IWICBitmap* destination, IWICBitmap* source, IWICBitmap* mask,
                          UINT width, UINT height, bool negate, UINT alphaClass) {
    // Classes 8 and 24 share one function because the kernel works byte by byte; the class only
    // decides there whether palettes are examined.
    switch (alphaClass) {
        case 1: return AlphaBlend1bpp(dstX, dstY, destination, source, mask, width, height, negate);
        case 8:
        case 24: return AlphaBlend8bpp(dstX, dstY, destination, source, mask, alphaClass, width, height, negate);
        default: return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
}

namespace {

// Rows [begin, end) of a plane.
AlphaPlane PlaneRows(const AlphaPlane& plane, UINT begin, UINT end) {
    // The copy keeps stride, row bytes and inversion, and shares the pixels. begin must not exceed
    // end, or the unsigned row count would wrap.
    AlphaPlane rows = plane;
    rows.data = plane.data + static_cast<size_t>(begin) * plane.stride;
    rows.rows = end - begin;
    return rows;
}

}  // namespace

// All three bitmaps must already be in the layout of alphaClass, with source and mask at the
// region's size. Formats are not compared here; LockPlanes only checks that each plane has enough
// bytes.
HRESULT AlphaBlend8bpp(int dstX, int dstY, IWICBitmap* destination, IWICBitmap* source, IWICBitmap* mask,
                       UINT alphaClass, UINT width, UINT height, bool negate) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::ALPHA_BLENDING::AlphaBlend8bpp", 2);
    if (destination == nullptr || source == nullptr || mask == nullptr || !FitsRect(dstX, dstY, width, height)) {
        return E_INVALIDARG;
    }
    bool invD = false;
    bool invS = false;
    bool invM = false;
    // Only class 8 can hold inverted ramps; 24-bit pixels have no palette, so their flags stay
    // false.
    if (alphaClass == 8) {
        KV_RETURN_IF_FAILED(InversionFlags(destination, source, mask, false, &invD, &invS, &invM));
    }
    BlendLocks locks;
    AlphaPlane d{};
    AlphaPlane m{};
    AlphaPlane s{};
    // An inverted palette and a requested negation cancel out, so the mask is flipped only when
    // exactly one of the two applies.
    KV_RETURN_IF_FAILED(
        LockPlanes(dstX, dstY, destination, source, mask, width, height, invD, invM != negate, invS, &locks, &d, &m, &s));
    // Rows blend independently: bands of them on the engine's threads.
    KvParallel::ForBands(d.rows, d.bytesPerRow, [&](UINT begin, UINT end) {
        // Each band writes its own destination rows. Since bands never split a row, the boundary
        // between 16-byte blocks and the remainder stays where it was, and the bytes do not depend
        // on how many bands there are.
        BlendPlanes8bpp_SSE2(PlaneRows(d, begin, end), PlaneRows(m, begin, end), PlaneRows(s, begin, end));
    });
    return S_OK;
}

HRESULT AlphaBlend1bpp(int dstX, int dstY, IWICBitmap* destination, IWICBitmap* source, IWICBitmap* mask,
                       UINT width, UINT height, bool negate) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::ALPHA_BLENDING::AlphaBlend1bpp", 2);
    if (destination == nullptr || source == nullptr || mask == nullptr || !FitsRect(dstX, dstY, width, height)) {
        return E_INVALIDARG;
    }
    bool invD = false;
    bool invS = false;
    bool invM = false;
    // The flag true selects the black and white inversion bits. Here all three images are one bit
    // deep, so each of them may be stored either way round.
    KV_RETURN_IF_FAILED(InversionFlags(destination, source, mask, true, &invD, &invS, &invM));
    BlendLocks locks;
    AlphaPlane d{};
    AlphaPlane m{};
    AlphaPlane s{};
    KV_RETURN_IF_FAILED(
        LockPlanes(dstX, dstY, destination, source, mask, width, height, invD, invM != negate, invS, &locks, &d, &m, &s));
    KvParallel::ForBands(d.rows, d.bytesPerRow, [&](UINT begin, UINT end) {
        // Every band gets the full pixel width, because each row has its own partial last byte to
        // preserve.
        BlendRows1bpp(PlaneRows(d, begin, end), PlaneRows(m, begin, end), PlaneRows(s, begin, end), width);
    });
    return S_OK;
}

namespace {

// A 24-bit blend weighted by an 8bppGray mask, without promoting the mask to 24 bits
// first: each band widens its mask rows one at a time into a row of its own (the
// bytes the promotion would give, B = G = R = gray) and blends the row with the same
// kernel, so the result is the same while the whole promoted mask is never written.
HRESULT AlphaBlend24GrayMask(int dstX, int dstY, IWICBitmap* destination, IWICBitmap* source, IWICBitmap* mask,
                             UINT width, UINT height, bool negate) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::ALPHA_BLENDING::AlphaBlend24GrayMask", 2);
    if (destination == nullptr || source == nullptr || mask == nullptr || !FitsRect(dstX, dstY, width, height)) {
        return E_INVALIDARG;
    }
    kvwic::KvByteShuffle widen;
    if (!kvwic::KvFindByteShuffle(kvwic::KvPixelLayout::Gray8, kvwic::KvPixelLayout::BGR24, 0, &widen)) {
        return E_UNEXPECTED;
    }
    BlendLocks locks;
    const WICRect dstRect{dstX, dstY, static_cast<INT>(width), static_cast<INT>(height)};
    const WICRect own{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    AlphaPlane d{};
    AlphaPlane m{};
    AlphaPlane s{};
    // The locks are taken here and not through LockPlanes, whose check wants the mask to have as
    // many bytes per row as the destination; a gray mask row has only a third of them.
    KV_RETURN_IF_FAILED(destination->Lock(&dstRect, WICBitmapLockRead | WICBitmapLockWrite, locks.destination.put()));
    KV_RETURN_IF_FAILED(mask->Lock(&own, WICBitmapLockRead, locks.mask.put()));
    KV_RETURN_IF_FAILED(source->Lock(&own, WICBitmapLockRead, locks.source.put()));
    // Neither 24bppBGR nor 8bppGray has a palette, so the only inversion left is the requested
    // negation of the mask.
    KV_RETURN_IF_FAILED(MakePlane(locks.destination, false, &d));
    KV_RETURN_IF_FAILED(MakePlane(locks.mask, negate, &m));
    KV_RETURN_IF_FAILED(MakePlane(locks.source, false, &s));
    // The mask is measured by its widened length: for 10 pixels the destination row has 30 bytes
    // and the mask's 10 x 3 just cover it.
    if (m.rows < d.rows || static_cast<UINT64>(m.bytesPerRow) * 3 < d.bytesPerRow || !Covers(s, d)) {
        return E_UNEXPECTED;
    }
    const UINT pixels = d.bytesPerRow / 3;
    // Bands may run on different threads, so the flag is atomic. The allocation error is caught
    // inside the band and reported through it, so no exception leaves the callback.
    std::atomic<bool> failed{false};
    KvParallel::ForBands(d.rows, d.bytesPerRow, [&](UINT begin, UINT end) {
        std::vector<BYTE> row;
        try {
            row.resize(d.bytesPerRow);
        } catch (const std::bad_alloc&) {
            failed.store(true);
            return;
        }
        // A plane of one row over the band's buffer; the loop refills the buffer and passes the
        // same plane again. It carries the mask's invert flag, so negation is applied by the
        // kernel to the widened bytes.
        AlphaPlane wide{row.data(), d.bytesPerRow, 1, d.bytesPerRow, m.invert};
        for (UINT y = begin; y < end; ++y) {
            kvwic::KvShuffleRow(widen, m.data + static_cast<size_t>(y) * m.stride, pixels, row.data());
            BlendPlanes8bpp_SSE2(PlaneRows(d, y, y + 1), wide, PlaneRows(s, y, y + 1));
        }
    });
    // When one band could not get its buffer, other bands may still have blended their rows, so
    // the destination can be partly changed after this error.
    return failed.load() ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

HRESULT AlphaBlendRect(IWICBitmap* destination, int dstX, int dstY, IWICBitmapSource* source,
                       IWICBitmapSource* mask, const KviBlendOption* option) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::ALPHA_BLENDING::AlphaBlendRect", 2);
    if (destination == nullptr || source == nullptr || mask == nullptr) {
        return E_INVALIDARG;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
    KviImageInfo dstInfo;
    KviImageInfo srcInfo;
    KviImageInfo maskInfo;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(destination, &dstInfo));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(source, &srcInfo));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(mask, &maskInfo));
    // The mask's size defines the region. The source has to match it exactly; nothing is scaled or
    // clipped in this overload.
    const UINT width = maskInfo.width;
    const UINT height = maskInfo.height;
    if (width != srcInfo.width || height != srcInfo.height) {
        return E_INVALIDARG;
    }
    // Negative positions would wrap an unsigned sum into range.
    if (!FitsRect(dstX, dstY, width, height) || static_cast<UINT64>(dstX) + width > dstInfo.width ||
        static_cast<UINT64>(dstY) + height > dstInfo.height) {
        return E_INVALIDARG;
    }

    UINT dstType = 0;
    UINT srcType = 0;
    UINT maskType = 0;
    KV_RETURN_IF_FAILED(GetAlphaType(destination, &dstType));
    KV_RETURN_IF_FAILED(GetAlphaType(source, &srcType));
    KV_RETURN_IF_FAILED(GetAlphaType(mask, &maskType));
    // Class numbers grow with what they can represent, so the largest loses nothing of the others:
    // a gray destination, a black and white mask and a BGR source are blended in class 24.
    const UINT common = std::max({GetAlphaClass(dstType), GetAlphaClass(srcType), GetAlphaClass(maskType)});
    const bool negate = option != nullptr && option->negateMask != 0;

    KvComPtr<IWICBitmapSource> src(source);
    KvComPtr<IWICBitmapSource> msk(mask);
    // Promotion replaces only the local pointer, so the caller's source keeps its pixels and
    // format. The mask is handled the same way below.
    if (NeedsPromotion(srcType, common)) {
        KV_RETURN_IF_FAILED(Promote(src, common, WICRect{}));
    }
    // An 8bppGray bitmap as the mask of a 24-bit blend is widened row by row instead.
    KvComPtr<IWICBitmap> grayMask;
    // Only the fixed 8bppGray type qualifies, since the widening copies bytes without looking at a
    // palette. If the mask is no bitmap the query leaves grayMask empty, and the ordinary
    // promotion below takes over; that is why its result is ignored.
    if (common == 24 && maskType == AlphaType_Gray) {
        (void)msk.QueryInterface(grayMask.put());
    }
    if (!grayMask && NeedsPromotion(maskType, common)) {
        KV_RETURN_IF_FAILED(Promote(msk, common, WICRect{}));
    }
    // A source or mask that needed nothing and is no bitmap ends here: the
    // dereference throws _com_error(E_POINTER) before anything is written.
    const KvComPtr<IWICBitmap> srcBitmap(src);
    const KvComPtr<IWICBitmap> maskBitmap(grayMask ? grayMask : KvComPtr<IWICBitmap>(msk));
    // These raw pointers are borrowed from the two smart pointers above, which stay in scope until
    // the function returns, past every use in the lambda.
    IWICBitmap* const srcRaw = &*srcBitmap;
    IWICBitmap* const maskRaw = &*maskBitmap;
    auto blend = [&](int x, int y, IWICBitmap* target) {
        return grayMask ? AlphaBlend24GrayMask(x, y, target, srcRaw, maskRaw, width, height, negate)
                        : AlphaBlendByClass(x, y, target, srcRaw, maskRaw, width, height, negate, common);
    };

    // A destination already in the working layout is blended in place. An inverted ramp counts as
    // such, as the kernel flips it on the way in and out.
    if (!NeedsPromotion(dstType, common)) {
        return blend(dstX, dstY, destination);
    }
    // The destination's region is blended in the working format, then pasted back
    // in the destination's own format and palette.
    KvComPtr<IWICBitmapSource> region(destination);
    // The destination needs converting on this path, so region becomes a separate bitmap holding
    // only the width x height part, and the blend below cannot touch the destination.
    KV_RETURN_IF_FAILED(
        Promote(region, common, WICRect{dstX, dstY, static_cast<INT>(width), static_cast<INT>(height)}));
    const KvComPtr<IWICBitmap> work(region);
    // The working bitmap begins at the region's corner, hence position 0, 0 where the direct path
    // uses dstX, dstY.
    KV_RETURN_IF_FAILED(blend(0, 0, &*work));
    KvComPtr<IWICBitmapSource> matched;
    // Nothing has been written to the destination up to here; a failure before the final CopyRect
    // leaves it unchanged.
    KV_RETURN_IF_FAILED(CreateMatchingConverter(work.get(), destination, matched.put()));
    return KVWICKERNEL_UTILITY::CopyRect(matched, 0, 0, width, height, destination, static_cast<UINT>(dstX),
                                         static_cast<UINT>(dstY), KviPaletteCopyMode(0));
}

HRESULT AlphaBlendRect(IWICBitmap* destination, int dstX, int dstY, UINT width, UINT height,
                       IWICBitmapSource* source, int srcX, int srcY, IWICBitmapSource* mask, int maskX, int maskY,
                       const KviBlendOption* option) {
    KV_TRACE_SCOPE("KVWICIMAGE_UTILITY::ALPHA_BLENDING::AlphaBlendRect", 2);
    if (destination == nullptr || source == nullptr || mask == nullptr || width >= kMaxRegionSide ||
        height >= kMaxRegionSide) {
        return E_INVALIDARG;
    }
    UINT dstW = 0, dstH = 0, srcW = 0, srcH = 0, maskW = 0, maskH = 0;
    KV_RETURN_IF_FAILED(destination->GetSize(&dstW, &dstH));
    KV_RETURN_IF_FAILED(source->GetSize(&srcW, &srcH));
    KV_RETURN_IF_FAILED(mask->GetSize(&maskW, &maskH));

    // 64-bit: positions near INT_MIN or INT_MAX and sizes up to 2^32 cannot wrap.
    const INT64 w = width;
    const INT64 h = height;
    // The furthest any of the three positions lies before its image's left edge. With dstX = -5,
    // srcX = 3 and maskX = 0, offX is 5 and the starts become dx = 0, sx = 8, mx = 5. All three
    // move together, so the pixels stay paired.
    const INT64 offX = std::max({INT64{0}, -INT64{dstX}, -INT64{srcX}, -INT64{maskX}});
    const INT64 offY = std::max({INT64{0}, -INT64{dstY}, -INT64{srcY}, -INT64{maskY}});
    // The furthest the region runs past any right edge. Continuing with width 100, dstW = 80, srcW
    // = 200 and maskW = 100: the destination is exceeded by -5 + 100 - 80 = 15 and the others by
    // nothing, so partW is 100 - 5 - 15 = 80.
    const INT64 cutR = std::max({INT64{0}, dstX + w - dstW, srcX + w - srcW, maskX + w - maskW});
    const INT64 cutB = std::max({INT64{0}, dstY + h - dstH, srcY + h - srcH, maskY + h - maskH});
    // Also catches a region of zero width or height, since 0 >= 0. S_FALSE is a success code, so
    // callers testing only for failure go on as if the blend had been done.
    if (offX + cutR >= w || offY + cutB >= h) {
        KV_LOG_WARNING("Alpha region is completely outside image bounds, doing nothing");
        return S_FALSE;
    }
    // At least 1 and at most 65535 after the check above, and the shifted positions below are
    // never negative.
    const INT64 partW = w - offX - cutR;
    const INT64 partH = h - offY - cutB;
    const INT64 dx = dstX + offX, dy = dstY + offY;
    const INT64 sx = srcX + offX, sy = srcY + offY;
    const INT64 mx = maskX + offX, my = maskY + offY;
    // Inside images of more than INT_MAX columns or rows the positions would not fit
    // the rectangles.
    if (std::max({dx, sx, mx}) + partW > INT_MAX || std::max({dy, sy, my}) + partH > INT_MAX) {
        return E_INVALIDARG;
    }

    // The parts of source and mask that the region covers.
    auto part = [&](IWICBitmapSource* image, INT64 x, INT64 y, UINT imageW, UINT imageH,
                    KvComPtr<IWICBitmapSource>& out) -> HRESULT {
        // An image that the region covers completely is passed on without a copy, in whatever form
        // the caller gave it.
        if (x == 0 && y == 0 && partW == imageW && partH == imageH) {
            out = image;
            return S_OK;
        }
        // RECT holds right and bottom edges, not a width and height as WICRect does. The edges fit
        // LONG because of the INT_MAX check above.
        const RECT rect{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + partW),
                        static_cast<LONG>(y + partH)};
        KvComPtr<IWICBitmap> cut;
        const HRESULT hr = IMAGE_CROP::CropRect(image, &rect, cut.put());
        if (SUCCEEDED(hr)) {
            out = cut.get();
        }
        return hr;
    };
    KvComPtr<IWICBitmapSource> srcPart;
    KvComPtr<IWICBitmapSource> maskPart;
    // Both parts are cut before the destination is touched, so a failure in either leaves it as it
    // was.
    KV_RETURN_IF_FAILED(part(source, sx, sy, srcW, srcH, srcPart));
    KV_RETURN_IF_FAILED(part(mask, mx, my, maskW, maskH, maskPart));
    // Both parts now measure partW x partH, which meets the other overload's demand that source
    // and mask be the same size and lie inside the destination.
    return AlphaBlendRect(destination, static_cast<int>(dx), static_cast<int>(dy), srcPart, maskPart, option);
}

}  // namespace ALPHA_BLENDING
}  // namespace KVWICIMAGE_UTILITY
