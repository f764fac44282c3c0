// Highlight kernel: colour and weights in single precision, fixed-point pixel mix,
// direct or copy mode over the bitmap's locks.
#include "imageutil/NewHighlight/NewHighlight.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "bitmap/KvWicKernelUtil_CopyRect.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "kernel/Result.h"
#include "platform/win32/parallel.h"
#include "platform/wic/wicguids.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "NewHighlight\\NewHighlight"

namespace {

// The single-precision value nearest to 1/255 (a correctly rounded division).
constexpr float kInv255 = 1.0f / 255.0f;

// floor(v + 0.5) with the sum in single precision and the floor in double.
USHORT RoundHalfUp(float v) {
    const float sum = v + 0.5f;
    return static_cast<USHORT>(static_cast<int>(std::floor(static_cast<double>(sum))));
}

// Carries cbSize across the reset, so a cleared record still states the size it had before.
void ClearRecord(KviImageInfo* info) {
    const UINT size = info->cbSize;
    *info = KviImageInfo();
    info->cbSize = size;
}

}  // namespace

NewHighlight::NewHighlight() { Clear(); }

NewHighlight::~NewHighlight() {
    // Not virtual here: the subclass is already gone.
    NewHighlight::Clear();
}

// Starts from a cleared object, so a lock or working bitmap from an earlier image cannot leak into
// this one. A null bitmap is refused in InitializeCore, and any failure leaves the object cleared
// again.
HRESULT NewHighlight::Initialize(IWICBitmap* bitmap) {
    Clear();
    m_bitmap = bitmap;
    const HRESULT hr = InitializeCore();
    if (FAILED(hr)) {
        Clear();
        return hr;
    }
    return S_OK;
}

HRESULT NewHighlight::InitializeCore() {
    KV_FUNCTION_NAME("NewHighlight::InitializeCore");
    if (m_bitmap == nullptr) {
        return E_INVALIDARG;
    }
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(m_bitmap, &m_imageInfo));
    // The row code works on three bytes per pixel in the order blue, green, red. A bitmap already
    // in that layout is edited in place; any other goes through a 24bppBGR working bitmap.
    m_mode = m_imageInfo.pixelFormat == GUID_WICPixelFormat24bppBGR ? ModeDirect : ModeCopy;
    m_workingInfo = m_imageInfo;
    // Zero sizes mean that no working bitmap exists yet, so the first non-empty rectangle makes
    // EnlargeTempBitmap create one.
    m_workingInfo.width = 0;
    m_workingInfo.height = 0;
    m_workingInfo.bitsPerPixel = 24;
    m_workingInfo.pixelFormat = GUID_WICPixelFormat24bppBGR;
    // Clear has zeroed colour and weights, so a default is needed before the first Process. This
    // mid grey yields the weights 56 (colour), 32 (source) and 168 (product).
    SetColor(128, 128, 128, true, true);
    return S_OK;
}

void NewHighlight::SetColor(BYTE red, BYTE green, BYTE blue, bool brighten, bool autoWeights) {
    float c[3] = {red * kInv255, green * kInv255, blue * kInv255};
    const float largest = std::max({c[0], c[1], c[2]});
    if (brighten && largest < 0.125f) {
        // Too dark a colour would only darken: lift its largest channel to 1/8.
        const float lift = 0.125f - largest;
        // The same lift goes to all three channels, which keeps their differences: 16, 0, 8
        // becomes 32, 16, 24.
        for (float& v : c) {
            v = std::min(v + lift, 1.0f);
        }
    }
    // Back to the 0 to 255 scale of the pixels, taken after the lift so that the mix uses the
    // brightened colour.
    m_red = RoundHalfUp(c[0] * 255.0f);
    m_green = RoundHalfUp(c[1] * 255.0f);
    m_blue = RoundHalfUp(c[2] * 255.0f);
    if (autoWeights) {
        const float m = std::min({c[0], c[1], c[2]});
        // The colour's share grows with its smallest channel, from 0.125 to 0.5, at the cost of
        // the product's share. Pure yellow (smallest 0) gets the weights 32, 32, 192 and white
        // gets 128, 32, 96.
        const float w = 0.375f * m * m + 0.125f;
        SetWeights(w, 0.125f, 1.0f - w - 0.125f);
    }
}

// Scales the three shares to a total of 256, so that the mix can divide by a shift of 8. Only
// their ratio counts, but their sum must be above zero. The product weight takes the rounding
// remainder: equal shares give 85, 85, 86.
void NewHighlight::SetWeights(float colour, float source, float product) {
    const float f = 256.0f / (colour + source + product);
    m_weightColour = RoundHalfUp(f * colour);
    m_weightSource = RoundHalfUp(f * source);
    m_weightProduct = static_cast<USHORT>(256 - m_weightColour - m_weightSource);
}

void NewHighlight::Clear() {
    // The lock goes first, while the bitmap it belongs to is still held.
    ReleaseLock();
    m_bitmap = nullptr;
    m_working = nullptr;
    m_weightColour = m_weightSource = m_weightProduct = 0;
    m_red = m_green = m_blue = 0;
    m_mode = ModeNone;
    ClearRecord(&m_imageInfo);
    // Resets the recorded working size together with m_working; EnlargeTempBitmap judges by that
    // size alone whether a bitmap is there.
    ClearRecord(&m_workingInfo);
}

// Edits the pixels in place, reading the members but changing none, which lets several bands run
// at once. Rows are stepped by the lock's stride because they may end in padding.
HRESULT NewHighlight::ProcessRows(BYTE* data, int width, int rows) {
    BYTE* row = data;
    for (int r = 0; r < rows; ++r, row += m_stride) {
        BYTE* p = row;
        for (int x = 0; x < width; ++x, p += 3) {
            p[0] = Blend(p[0], m_blue, m_weightColour, m_weightSource, m_weightProduct);
            p[1] = Blend(p[1], m_green, m_weightColour, m_weightSource, m_weightProduct);
            p[2] = Blend(p[2], m_red, m_weightColour, m_weightSource, m_weightProduct);
        }
    }
    return S_OK;
}

// Runs lock, mix and write back in that order. The rectangle is validated first because the later
// steps cast its fields to UINT without a check.
HRESULT NewHighlight::Process(const WICRect* rect) {
    KV_FUNCTION_NAME("NewHighlight::Process");
    KV_RETURN_HR_IF(E_INVALIDARG,
                    rect == nullptr || !KVWICKERNEL_UTILITY::ValidateRect(rect, m_imageInfo.width, m_imageInfo.height));
    KV_RETURN_IF_FAILED(BeginWriteBuffer(rect));
    // Rows are independent: bands of them on the engine's threads.
    const int width = rect->Width;
    // Each band is the half-open row range from begin to end. A failed band returns before
    // EndWriteBuffer, so in copy mode the caller's bitmap is then left unchanged.
    KV_RETURN_IF_FAILED(KvParallel::TryBands(
        static_cast<UINT>(rect->Height), static_cast<size_t>(width) * 3, [&](UINT begin, UINT end) {
            // Widened before multiplying, since begin times stride could exceed 32 bits in a large
            // image. With a stride of 1200, row 100 starts at byte 120000.
            return ProcessRows(m_data + static_cast<size_t>(begin) * m_stride, width, static_cast<int>(end - begin));
        }));
    KV_RETURN_IF_FAILED(EndWriteBuffer(rect));
    return S_OK;
}

HRESULT NewHighlight::EnlargeTempBitmap(UINT width, UINT height) {
    KV_FUNCTION_NAME("NewHighlight::EnlargeTempBitmap");
    // A working bitmap that covers the rectangle on both axes is reused. After 100 x 50, a 60 x 40
    // rectangle fits, while 60 x 80 replaces it with a bitmap of 60 x 80.
    if (width > m_workingInfo.width || height > m_workingInfo.height) {
        // Exactly the rectangle's size: a narrower but taller one narrows it too.
        m_workingInfo.width = width;
        m_workingInfo.height = height;
        m_working = nullptr;
        KV_RETURN_IF_FAILED(KVWICIMAGE_UTILITY::IMAGE_CREATE::CreateImage(&m_workingInfo, m_working.put()));
    }
    return S_OK;
}

// Leaves m_data at the rectangle's top left pixel in both modes, so Process needs no offset of its
// own.
HRESULT NewHighlight::BeginWriteBuffer(const WICRect* rect) {
    KV_FUNCTION_NAME("NewHighlight::BeginWriteBuffer");
    ReleaseLock();
    const WICBitmapLockFlags flags = static_cast<WICBitmapLockFlags>(WICBitmapLockRead | WICBitmapLockWrite);
    if (m_mode == ModeCopy) {
        // Must precede the copy, which needs a working bitmap at least as large as the rectangle.
        KV_RETURN_IF_FAILED(EnlargeTempBitmap(static_cast<UINT>(rect->Width), static_cast<UINT>(rect->Height)));
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::CopyRect(m_bitmap, static_cast<UINT>(rect->X),
                                                          static_cast<UINT>(rect->Y), static_cast<UINT>(rect->Width),
                                                          static_cast<UINT>(rect->Height), m_working, 0, 0,
                                                          KviPaletteCopyMode(3)));
        // The copy sits at the origin of the working bitmap, which may be larger, so only the
        // rectangle's size is locked there.
        const WICRect area{0, 0, rect->Width, rect->Height};
        KV_RETURN_IF_FAILED(m_working->Lock(&area, flags, m_lock.put()));
    } else {
        KV_RETURN_HR_IF_NULL(E_INVALIDARG, m_bitmap.get());
        KV_RETURN_IF_FAILED(m_bitmap->Lock(rect, flags, m_lock.put()));
    }
    // InitLockData logs its own failure.
    const HRESULT hr = InitLockData();
    if (FAILED(hr)) {
        ReleaseLock();
        return hr;
    }
    return S_OK;
}

HRESULT NewHighlight::EndWriteBuffer(const WICRect* rect) {
    KV_FUNCTION_NAME("NewHighlight::EndWriteBuffer");
    // Releasing commits the writes of a direct-mode lock.
    ReleaseLock();
    // Reached after the lock is released, because a bitmap locked for writing cannot be read by
    // the copy. In direct mode the pixels are already in place.
    if (m_mode == ModeCopy) {
        // An indexed bitmap keeps its palette; the colours are mapped into it.
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::CopyRect(m_working, 0, 0, static_cast<UINT>(rect->Width),
                                                          static_cast<UINT>(rect->Height), m_bitmap,
                                                          static_cast<UINT>(rect->X), static_cast<UINT>(rect->Y),
                                                          KviPaletteCopyMode(2)));
    }
    return S_OK;
}

HRESULT NewHighlight::InitLockData() {
    KV_FUNCTION_NAME("NewHighlight::InitLockData");
    KV_RETURN_HR_IF_NULL(E_UNEXPECTED, m_lock.get());
    // The stride comes from the lock and is not computed from the width, since rows can be padded.
    KV_RETURN_IF_FAILED(m_lock->GetStride(&m_stride));
    KV_RETURN_IF_FAILED(m_lock->GetDataPointer(&m_bufferSize, &m_data));
    KV_RETURN_HR_IF_NULL(E_UNEXPECTED, m_data);
    return S_OK;
}

// The data pointer is valid only while the lock lives, so the pointer, stride and size are cleared
// along with it. Calling this without a lock is harmless.
void NewHighlight::ReleaseLock() {
    m_lock = nullptr;
    m_stride = 0;
    m_bufferSize = 0;
    m_data = nullptr;
}

// ---------------------------------------------------------------------------------
// SSE2

void NewHighlightSSE2::SetColor(BYTE red, BYTE green, BYTE blue, bool brighten, bool autoWeights) {
    // The base class runs first because it settles the final channel values, including the lift,
    // that the lanes copy.
    NewHighlight::SetColor(red, green, blue, brighten, autoWeights);
    // Eight blue, green, red triples fill 24 lanes, or three registers. They start with blue, red
    // and green in turn: BGRBGRBG, RBGRBGRB, GRBGRBGR.
    for (int i = 0; i < 8; ++i) {
        m_colourLanes[3 * i] = m_blue;
        m_colourLanes[3 * i + 1] = m_green;
        m_colourLanes[3 * i + 2] = m_red;
    }
}

void NewHighlightSSE2::SetWeights(float colour, float source, float product) {
    // The lanes must hold the normalised weights, which exist only after the base call.
    NewHighlight::SetWeights(colour, source, product);
    // Each weight fills one register of eight equal lanes, in the order colour, source, product
    // that ProcessRows loads.
    for (int i = 0; i < 8; ++i) {
        m_weightLanes[i] = m_weightColour;
        m_weightLanes[8 + i] = m_weightSource;
        m_weightLanes[16 + i] = m_weightProduct;
    }
}

void NewHighlightSSE2::ProcessPixel(BYTE* red, BYTE* green, BYTE* blue) const {
    *red = Blend(*red, m_red, m_weightColour, m_weightSource, m_weightProduct);
    *green = Blend(*green, m_green, m_weightColour, m_weightSource, m_weightProduct);
    *blue = Blend(*blue, m_blue, m_weightColour, m_weightSource, m_weightProduct);
}

// Handles 16 pixels at a time: 48 bytes, which is both three full registers and a whole number of
// pixels. Each block therefore starts at a blue byte and can use the same colour lanes.
HRESULT NewHighlightSSE2::ProcessRows(BYTE* data, int width, int rows) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const __m128i* lanes = reinterpret_cast<const __m128i*>(m_colourLanes);
    // These are aligned loads, so both lane arrays must stay on 16-byte boundaries; otherwise the
    // load faults.
    const __m128i colour[3] = {_mm_load_si128(lanes), _mm_load_si128(lanes + 1), _mm_load_si128(lanes + 2)};
    const __m128i* weights = reinterpret_cast<const __m128i*>(m_weightLanes);
    const __m128i wc = _mm_load_si128(weights);
    const __m128i ws = _mm_load_si128(weights + 1);
    const __m128i wp = _mm_load_si128(weights + 2);
    // A width of 100 gives 6 blocks for 96 pixels and leaves 4 for the scalar loop.
    const int blocks = width > 0 ? width / 16 : 0;

    BYTE* row = data;
    for (int r = 0; r < rows; ++r, row += m_stride) {
        // Wc x c once per row for the three lane groups.
        const __m128i colourTerm[3] = {_mm_mullo_epi16(wc, colour[0]), _mm_mullo_epi16(wc, colour[1]),
                                       _mm_mullo_epi16(wc, colour[2])};
        BYTE* p = row;
        for (int k = 0; k < blocks; ++k, p += 48) {
            __m128i bytes[3];
            for (int i = 0; i < 3; ++i) {
                // Pixel rows can start at any address, so this load and the store below are the
                // unaligned kind.
                bytes[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
            }
            __m128i out[3];
            for (int i = 0; i < 3; ++i) {
                __m128i halves[2];
                for (int j = 0; j < 2; ++j) {
                    // Eight bytes widened; their channel pattern repeats every 24 bytes.
                    const int group = (2 * i + j) % 3;
                    // For i = 1 and j = 0 these are bytes 16 to 23 of the block. Byte 16 is a
                    // green one, and group 2 starts with green.
                    const __m128i s =
                        j == 0 ? _mm_unpacklo_epi8(bytes[i], zero) : _mm_unpackhi_epi8(bytes[i], zero);
                    const __m128i t = _mm_mullo_epi16(s, colour[group]);
                    // Divides the product by 255 with rounding, without a division. For s = 200
                    // and colour 128, t is 25600, and (25600 + 128 + 100) >> 8 is 100. The largest
                    // t, 65025, brings the sum to 65407, which still fits 16 bits.
                    const __m128i m = _mm_srli_epi16(_mm_adds_epu16(_mm_adds_epu16(t, half), _mm_srli_epi16(t, 8)), 8);
                    __m128i sum = _mm_adds_epu16(_mm_mullo_epi16(wp, m), _mm_mullo_epi16(ws, s));
                    sum = _mm_adds_epu16(sum, colourTerm[group]);
                    // Adds one half before the shift, to round. With the default grey and s = 200
                    // the sum is 168 x 100 + 32 x 200 + 56 x 128 = 30368, and with 128 added the
                    // shift gives 119. Weights totalling 256 keep it within 65408.
                    sum = _mm_adds_epu16(sum, half);
                    halves[j] = _mm_srli_epi16(sum, 8);
                }
                // Low half first, which restores the byte order that the unpacking split.
                out[i] = _mm_packus_epi16(halves[0], halves[1]);
            }
            for (int i = 0; i < 3; ++i) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), out[i]);
            }
        }
        // The up to 15 pixels left at the row's end go through Blend. A change to the vector
        // formula must be made there too, or the last columns would look different.
        for (int x = blocks * 16; x < width; ++x, p += 3) {
            ProcessPixel(p + 2, p + 1, p);
        }
    }
    return S_OK;
}
