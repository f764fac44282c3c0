// The PNG decoder over libpng: one frame, the file's IDAT image (for an APNG its
// default image; libpng skips the animation chunks).
//
// Formats, with no gamma, sRGB or ICC transform:
//   gray 1/2/4/8/16            BlackWhite, 2/4/8/16bppGray
//   gray 1-8 with tRNS         1/2/4/8bppIndexed, a gray ramp with the tRNS level transparent
//   palette 1/2/4/8            1/2/4/8bppIndexed, PLTE with tRNS as alpha
//   RGB 8, 16                  24bppBGR, 48bppRGB
//   RGB 8, 16 with tRNS        32bppBGRA, 64bppRGBA
//   gray 16 with tRNS          64bppRGBA
//   gray+alpha, RGBA 8, 16     32bppBGRA, 64bppRGBA
// Resolution: pHYs in metres (/ 39.37), else 0 x 0.
//
// Rows are decoded forward; a rectangle above the next row starts the file again.
// Interlaced images are decoded whole on first use (the buffer cap applies). libpng's
// own limits stay as they are; width x height above the decode cap gives
// WINCODEC_ERR_IMAGESIZEOUTOFRANGE from GetFrame. A bad signature or header chunk
// gives WINCODEC_ERR_BADHEADER; missing or corrupt image data WINCODEC_ERR_BADIMAGE
// after the rows that decoded.
//
// libpng reports errors by longjmp: every libpng call sits behind setjmp in a function
// that holds no object with a destructor, and a png struct that longjmp'ed is dropped.
#include <emmintrin.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICDecoderBase.h"
#include "platform/wic/WICImageLimits.h"
#include "platform/wic/WICPixelCopy.h"
#include "platform/wic/WICPixelFormatTable.h"
#include "platform/wic/WICPixelRows.h"

namespace kvwic {

namespace {

constexpr size_t kInputBufferBytes = 64 * 1024;

// The file's bytes for libpng, read ahead from the stream in blocks.
struct PngInput {
    const KvWicStreamReader* reader;
    UINT64 offset;  // file offset of the next block
    HRESULT streamError;
    BYTE* buffer;
    size_t pos;
    size_t len;
};

struct PngHeader {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    int interlace;
    int paletteCount;
    png_color palette[256];
    int transCount;
    png_byte trans[256];
    bool hasTransColor;
    png_color_16 transColor;
    bool hasPhys;
    png_uint_32 physX;
    png_uint_32 physY;
    int physUnit;
};

// libpng transforms that give the frame's format.
struct PngTransforms {
    UINT bgr;     // pixel bytes of the RGB(A) rows KvSwapRedBlue turns to BGR(A) (0: none), not libpng
    bool swap16;  // done by SwapSamples16, not by libpng
    bool trnsToAlpha;
    bool grayToRgb;
    bool interlace;
    UINT widenGrayAlpha;  // bytes a sample of gray+alpha rows that WidenGrayAlpha spreads (0: none)
};

struct PngReadState {
    png_structp png;
    png_infop info;
    PngInput input;
};

void PngReadData(png_structp png, png_bytep out, size_t size) {
    PngInput* in = static_cast<PngInput*>(png_get_io_ptr(png));
    while (size > 0) {
        if (in->pos == in->len) {
            ULONG got = 0;
            const HRESULT hr = in->reader->ReadAt(in->offset, in->buffer, ULONG(kInputBufferBytes), &got);
            if (FAILED(hr)) {
                in->streamError = hr;
                png_error(png, "stream read failed");
            }
            if (got == 0) {
                png_error(png, "file truncated");
            }
            in->offset += got;
            in->pos = 0;
            in->len = got;
        }
        const size_t take = std::min(size, in->len - in->pos);
        std::memcpy(out, in->buffer + in->pos, take);
        in->pos += take;
        out += take;
        size -= take;
    }
}

// libpng hands 16-bit samples big-endian and the frame's formats hold them in the
// machine's order; eight are swapped a step here, where png_set_swap goes byte by byte.
void SwapSamples16(BYTE* p, size_t bytes) {
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
    }
    for (; i + 2 <= bytes; i += 2) {
        std::swap(p[i], p[i + 1]);
    }
}

// Gray+alpha rows as libpng hands them (pixels x G A, the row's first half) spread in
// place to G G G A, the last pixel first so that no sample is overwritten before it is
// read: libpng's gray-to-RGB transform goes sample by sample. sampleBytes is 1 or 2
// (16-bit samples still big-endian: each is copied whole).
void WidenGrayAlpha(BYTE* row, size_t pixels, UINT sampleBytes) {
    if (sampleBytes == 1) {
        size_t i = pixels;
        for (; i % 8 != 0; --i) {
            const BYTE g = row[2 * (i - 1)];
            const BYTE a = row[2 * (i - 1) + 1];
            BYTE* out = row + 4 * (i - 1);
            out[0] = g;
            out[1] = g;
            out[2] = g;
            out[3] = a;
        }
        const __m128i low = _mm_set1_epi16(0x00FF);
        while (i > 0) {
            i -= 8;
            const __m128i ga = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * i));
            const __m128i g = _mm_and_si128(ga, low);
            const __m128i gg = _mm_or_si128(g, _mm_slli_epi16(g, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * i + 16), _mm_unpackhi_epi16(gg, ga));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 4 * i), _mm_unpacklo_epi16(gg, ga));
        }
    } else {
        size_t i = pixels;
        for (; i % 4 != 0; --i) {
            BYTE* in = row + 4 * (i - 1);
            const BYTE g0 = in[0], g1 = in[1], a0 = in[2], a1 = in[3];
            BYTE* out = row + 8 * (i - 1);
            out[0] = out[2] = out[4] = g0;
            out[1] = out[3] = out[5] = g1;
            out[6] = a0;
            out[7] = a1;
        }
        const __m128i low = _mm_set1_epi32(0x0000FFFF);
        while (i > 0) {
            i -= 4;
            const __m128i ga = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * i));
            const __m128i g = _mm_and_si128(ga, low);
            const __m128i gg = _mm_or_si128(g, _mm_slli_epi32(g, 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 8 * i + 16), _mm_unpackhi_epi32(gg, ga));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 8 * i), _mm_unpacklo_epi32(gg, ga));
        }
    }
}

[[noreturn]] void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void PngWarning(png_structp, png_const_charp) {}

void PngDestroy(PngReadState* s) {
    if (s->png != nullptr) {
        png_destroy_read_struct(&s->png, s->info != nullptr ? &s->info : nullptr, nullptr);
    }
    s->png = nullptr;
    s->info = nullptr;
}

HRESULT PngCreate(PngReadState* s, const KvWicStreamReader* reader, BYTE* buffer) {
    s->input = PngInput{reader, 0, S_OK, buffer, 0, 0};
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, PngError, PngWarning);
    if (s->png == nullptr) {
        return E_OUTOFMEMORY;
    }
    s->info = png_create_info_struct(s->png);
    if (s->info == nullptr) {
        PngDestroy(s);
        return E_OUTOFMEMORY;
    }
    png_set_read_fn(s->png, &s->input, PngReadData);
    // Only IHDR, PLTE, tRNS, pHYs and the image are read; every other chunk is skipped
    // unread by libpng, so no text, profile or unknown chunk is ever held in memory (a
    // file of a few bytes claiming a 1 GiB tEXt would otherwise have libpng allocate it).
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte kPhys[] = {'p', 'H', 'Y', 's', 0};
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_AS_DEFAULT, kPhys, 1);
    return S_OK;
}

// After a struct has moved to `s`: libpng's pointers to it follow.
void PngRebind(PngReadState* s) {
    png_set_error_fn(s->png, s, PngError, PngWarning);
    png_set_read_fn(s->png, &s->input, PngReadData);
}

// Signature and chunks up to the first IDAT; `header` may be null.
HRESULT PngReadHeader(PngReadState* s, PngHeader* header) {
    if (setjmp(png_jmpbuf(s->png))) {
        return FAILED(s->input.streamError) ? s->input.streamError : WINCODEC_ERR_BADHEADER;
    }
    png_read_info(s->png, s->info);
    if (header == nullptr) {
        return S_OK;
    }
    png_get_IHDR(s->png, s->info, &header->width, &header->height, &header->bitDepth, &header->colorType,
                 &header->interlace, nullptr, nullptr);
    png_colorp palette = nullptr;
    header->paletteCount = 0;
    if (png_get_PLTE(s->png, s->info, &palette, &header->paletteCount) == 0 || header->paletteCount < 0) {
        header->paletteCount = 0;
    }
    header->paletteCount = std::min(header->paletteCount, 256);
    if (palette != nullptr && header->paletteCount > 0) {
        std::memcpy(header->palette, palette, sizeof(png_color) * size_t(header->paletteCount));
    } else {
        header->paletteCount = 0;
    }
    png_bytep trans = nullptr;
    png_color_16p transColor = nullptr;
    header->transCount = 0;
    header->hasTransColor = false;
    if (png_get_tRNS(s->png, s->info, &trans, &header->transCount, &transColor) != 0) {
        if (header->colorType == PNG_COLOR_TYPE_PALETTE) {
            header->transCount = std::clamp(header->transCount, 0, 256);
            if (trans != nullptr) {
                std::memcpy(header->trans, trans, size_t(header->transCount));
            } else {
                header->transCount = 0;
            }
        } else if (transColor != nullptr) {
            header->hasTransColor = true;
            header->transColor = *transColor;
            header->transCount = 0;
        }
    } else {
        header->transCount = 0;
    }
    header->hasPhys =
        png_get_pHYs(s->png, s->info, &header->physX, &header->physY, &header->physUnit) != 0;
    return S_OK;
}

HRESULT PngApplyTransforms(PngReadState* s, const PngTransforms* t, size_t* rowBytes) {
    if (setjmp(png_jmpbuf(s->png))) {
        return FAILED(s->input.streamError) ? s->input.streamError : WINCODEC_ERR_BADIMAGE;
    }
    if (t->trnsToAlpha) {
        png_set_tRNS_to_alpha(s->png);
    }
    if (t->grayToRgb) {
        png_set_gray_to_rgb(s->png);
    }
    if (t->interlace) {
        png_set_interlace_handling(s->png);
    }
    png_read_update_info(s->png, s->info);
    // Gray+alpha rows take half of the frame's row until WidenGrayAlpha spreads them.
    *rowBytes = png_get_rowbytes(s->png, s->info) * (t->widenGrayAlpha != 0 ? 2 : 1);
    return S_OK;
}

// Rows into first, first + stride... (stride 0: every row into the same place);
// *done counts those read.
HRESULT PngReadRows(PngReadState* s, BYTE* first, size_t stride, UINT count, UINT* done) {
    *done = 0;
    if (setjmp(png_jmpbuf(s->png))) {
        return FAILED(s->input.streamError) ? s->input.streamError : WINCODEC_ERR_BADIMAGE;
    }
    for (UINT i = 0; i < count; ++i) {
        png_read_row(s->png, first + size_t(i) * stride, nullptr);
        *done = i + 1;
    }
    return S_OK;
}

HRESULT PngReadImage(PngReadState* s, png_bytepp rows) {
    if (setjmp(png_jmpbuf(s->png))) {
        return FAILED(s->input.streamError) ? s->input.streamError : WINCODEC_ERR_BADIMAGE;
    }
    png_read_image(s->png, rows);
    return S_OK;
}

// What the frame is: its format, palette and the transforms that give it.
struct PngLayout {
    GUID format;
    std::vector<WICColor> palette;
    PngTransforms transforms;
};

HRESULT ChooseLayout(const PngHeader& h, PngLayout* out) {
    PngTransforms t{};
    t.interlace = h.interlace != PNG_INTERLACE_NONE;
    const int d = h.bitDepth;
    const GUID* indexed[9] = {};
    indexed[1] = &GUID_WICPixelFormat1bppIndexed;
    indexed[2] = &GUID_WICPixelFormat2bppIndexed;
    indexed[4] = &GUID_WICPixelFormat4bppIndexed;
    indexed[8] = &GUID_WICPixelFormat8bppIndexed;
    switch (h.colorType) {
        case PNG_COLOR_TYPE_GRAY:
            if (d == 16) {
                if (h.hasTransColor) {
                    out->format = GUID_WICPixelFormat64bppRGBA;
                    t.trnsToAlpha = t.grayToRgb = true;
                } else {
                    out->format = GUID_WICPixelFormat16bppGray;
                }
                t.swap16 = true;
            } else if (d == 1 || d == 2 || d == 4 || d == 8) {
                if (h.hasTransColor) {
                    // A ramp of 2^d grays; the tRNS level (when it is one) transparent.
                    const UINT n = 1u << d;
                    out->format = *indexed[d];
                    out->palette.resize(n);
                    for (UINT i = 0; i < n; ++i) {
                        const UINT v = i * 255 / (n - 1);
                        const WICColor alpha = i == h.transColor.gray ? 0 : 0xFF000000u;
                        out->palette[i] = alpha | (v << 16) | (v << 8) | v;
                    }
                } else {
                    static const GUID* const kGray[9] = {nullptr,
                                                         &GUID_WICPixelFormatBlackWhite,
                                                         &GUID_WICPixelFormat2bppGray,
                                                         nullptr,
                                                         &GUID_WICPixelFormat4bppGray,
                                                         nullptr,
                                                         nullptr,
                                                         nullptr,
                                                         &GUID_WICPixelFormat8bppGray};
                    out->format = *kGray[d];
                }
            } else {
                return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
            }
            break;
        case PNG_COLOR_TYPE_PALETTE: {
            if (d != 1 && d != 2 && d != 4 && d != 8) {
                return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
            }
            if (h.paletteCount == 0) {
                return WINCODEC_ERR_BADHEADER;
            }
            out->format = *indexed[d];
            // Indices cannot reach entries past 2^depth.
            const int n = std::min(h.paletteCount, 1 << d);
            out->palette.resize(size_t(n));
            for (int i = 0; i < n; ++i) {
                const WICColor alpha = i < h.transCount ? WICColor(h.trans[i]) << 24 : 0xFF000000u;
                out->palette[size_t(i)] =
                    alpha | (WICColor(h.palette[i].red) << 16) | (WICColor(h.palette[i].green) << 8) | h.palette[i].blue;
            }
            break;
        }
        case PNG_COLOR_TYPE_RGB:
            if (d != 8 && d != 16) {
                return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
            }
            t.trnsToAlpha = h.hasTransColor;
            if (d == 8) {
                out->format = h.hasTransColor ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat24bppBGR;
                t.bgr = h.hasTransColor ? 4 : 3;
            } else {
                out->format = h.hasTransColor ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat48bppRGB;
                t.swap16 = true;
            }
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
        case PNG_COLOR_TYPE_RGB_ALPHA:
            if (d != 8 && d != 16) {
                return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
            }
            t.widenGrayAlpha = h.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? UINT(d / 8) : 0;
            if (d == 8) {
                out->format = GUID_WICPixelFormat32bppBGRA;
                t.bgr = h.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 0;
            } else {
                out->format = GUID_WICPixelFormat64bppRGBA;
                t.swap16 = true;
            }
            break;
        default:
            return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    out->transforms = t;
    return S_OK;
}

double DpiOf(const PngHeader& h, png_uint_32 ppm) {
    if (!h.hasPhys || h.physUnit != PNG_RESOLUTION_METER || ppm > 0x7FFFFFFFu) {
        return 0.0;
    }
    return KvDpiFromPixelsPerMetre(INT32(ppm));
}

class PngFrame final : public KvWicFrameBase {
public:
    explicit PngFrame(std::shared_ptr<std::mutex> lock) : KvWicFrameBase(std::move(lock)) {}

    // `ready` (with its read-ahead `readyInput`): the decoder's struct just past the
    // header, taken for the first decode instead of reading the header again.
    HRESULT Init(std::shared_ptr<const KvWicStreamReader> reader, const PngHeader& header, PngReadState* ready,
                 std::unique_ptr<BYTE[]>* readyInput) {
        m_reader = std::move(reader);
        PngLayout layout;
        HRESULT hr = ChooseLayout(header, &layout);
        if (FAILED(hr)) {
            return hr;
        }
        m_transforms = layout.transforms;
        hr = SetFrameInfo(header.width, header.height, layout.format, DpiOf(header, header.physX),
                          DpiOf(header, header.physY));
        if (FAILED(hr)) {
            return hr;
        }
        SetFramePalette(std::move(layout.palette));
        UINT rowBytes = 0;
        if (!KvWicRowBytes(BitsPerPixel(), Width(), &rowBytes)) {
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        }
        m_rowBytes = rowBytes;
        m_row.reset(new (std::nothrow) BYTE[m_rowBytes]);
        if (!m_row) {
            return E_OUTOFMEMORY;
        }
        if (ready->png != nullptr && *readyInput) {
            m_input = std::move(*readyInput);
            m_state = *ready;
            *ready = PngReadState{};
            PngRebind(&m_state);
            m_fresh = true;
            return S_OK;
        }
        m_input.reset(new (std::nothrow) BYTE[kInputBufferBytes]);
        return m_input ? S_OK : E_OUTOFMEMORY;
    }

protected:
    ~PngFrame() override { PngDestroy(&m_state); }

    HRESULT OnCopyPixels(const WICRect& rect, UINT stride, BYTE* buffer) override {
        return m_transforms.interlace ? CopyFromImage(rect, stride, buffer) : CopyRows(rect, stride, buffer);
    }

private:
    // A png struct at row 0 with the transforms set, the old one dropped.
    HRESULT Restart() {
        m_nextRow = 0;
        HRESULT hr = S_OK;
        if (m_fresh) {
            m_fresh = false;
        } else {
            PngDestroy(&m_state);
            hr = PngCreate(&m_state, m_reader.get(), m_input.get());
            if (SUCCEEDED(hr)) {
                hr = PngReadHeader(&m_state, nullptr);
            }
        }
        size_t rowBytes = 0;
        if (SUCCEEDED(hr)) {
            hr = PngApplyTransforms(&m_state, &m_transforms, &rowBytes);
        }
        if (SUCCEEDED(hr) && rowBytes != m_rowBytes) {
            hr = WINCODEC_ERR_BADIMAGE;  // the file changed under the decoder
        }
        if (FAILED(hr)) {
            PngDestroy(&m_state);
            return hr == WINCODEC_ERR_BADHEADER ? WINCODEC_ERR_BADIMAGE : hr;
        }
        return S_OK;
    }

    // A row as libpng gave it into the frame's format.
    void FinishRow(BYTE* row) const {
        if (m_transforms.widenGrayAlpha != 0) {
            WidenGrayAlpha(row, Width(), m_transforms.widenGrayAlpha);
        }
        if (m_transforms.swap16) {
            SwapSamples16(row, m_rowBytes);
        }
        if (m_transforms.bgr != 0) {
            KvSwapRedBlue(row, Width(), m_transforms.bgr);
        }
    }

    // Reads `count` rows (kept: in the frame's byte order); a failure drops the struct
    // and remembers the row.
    HRESULT Read(BYTE* first, size_t stride, UINT count, bool keep) {
        UINT done = 0;
        const HRESULT hr = PngReadRows(&m_state, first, stride, count, &done);
        m_nextRow += done;
        if (keep) {
            for (UINT i = 0; i < (stride == 0 ? std::min(done, 1u) : done); ++i) {
                FinishRow(first + size_t(i) * stride);
            }
        }
        if (FAILED(hr)) {
            m_badRow = std::min(m_badRow, m_nextRow);
            PngDestroy(&m_state);
        }
        return hr;
    }

    HRESULT CopyRows(const WICRect& rect, UINT stride, BYTE* buffer) {
        if (UINT(rect.Y) >= m_badRow) {
            return WINCODEC_ERR_BADIMAGE;
        }
        if (m_state.png == nullptr || m_fresh || UINT(rect.Y) < m_nextRow) {
            const HRESULT hr = Restart();
            if (FAILED(hr)) {
                return hr;
            }
        }
        if (m_nextRow < UINT(rect.Y)) {
            const HRESULT hr = Read(m_row.get(), 0, UINT(rect.Y) - m_nextRow, false);
            if (FAILED(hr)) {
                return hr;
            }
        }
        const UINT bpp = BitsPerPixel();
        const bool whole = rect.X == 0 && UINT(rect.Width) == Width() && (uint64_t(Width()) * bpp) % 8 == 0;
        if (whole) {
            // Straight into the caller's rows: the row ends on a byte.
            return Read(buffer, stride, UINT(rect.Height), true);
        }
        for (INT y = 0; y < rect.Height; ++y) {
            const HRESULT hr = Read(m_row.get(), 0, 1, true);
            if (FAILED(hr)) {
                return hr;
            }
            CopyBits(m_row.get(), uint64_t(rect.X) * bpp, buffer + size_t(y) * stride, 0,
                     uint64_t(rect.Width) * bpp);
        }
        return S_OK;
    }

    HRESULT DecodeImage() {
        const uint64_t total = uint64_t(m_rowBytes) * Height();
        HRESULT hr = KvCheckDecodeBufferBytes(total);
        if (FAILED(hr)) {
            return hr;
        }
        std::unique_ptr<BYTE[]> image(new (std::nothrow) BYTE[size_t(total)]);
        std::unique_ptr<png_bytep[]> rows(new (std::nothrow) png_bytep[Height()]);
        if (!image || !rows) {
            return E_OUTOFMEMORY;
        }
        for (UINT y = 0; y < Height(); ++y) {
            rows[y] = image.get() + size_t(y) * m_rowBytes;
        }
        hr = Restart();
        if (SUCCEEDED(hr)) {
            hr = PngReadImage(&m_state, rows.get());
        }
        PngDestroy(&m_state);
        if (FAILED(hr)) {
            return hr;
        }
        if (m_transforms.widenGrayAlpha != 0) {
            for (UINT y = 0; y < Height(); ++y) {
                WidenGrayAlpha(rows[y], Width(), m_transforms.widenGrayAlpha);
            }
        }
        if (m_transforms.swap16) {
            SwapSamples16(image.get(), size_t(total));
        }
        if (m_transforms.bgr != 0) {
            for (UINT y = 0; y < Height(); ++y) {
                KvSwapRedBlue(rows[y], Width(), m_transforms.bgr);
            }
        }
        m_image = std::move(image);
        return S_OK;
    }

    HRESULT CopyFromImage(const WICRect& rect, UINT stride, BYTE* buffer) {
        if (!m_image) {
            if (FAILED(m_imageError)) {
                return m_imageError;
            }
            const HRESULT hr = DecodeImage();
            if (FAILED(hr)) {
                // An interlaced image has no complete row before its last pass.
                m_imageError = hr;
                return hr;
            }
        }
        const UINT bpp = BitsPerPixel();
        for (INT y = 0; y < rect.Height; ++y) {
            CopyBits(m_image.get() + size_t(rect.Y + y) * m_rowBytes, uint64_t(rect.X) * bpp,
                     buffer + size_t(y) * stride, 0, uint64_t(rect.Width) * bpp);
        }
        return S_OK;
    }

    std::shared_ptr<const KvWicStreamReader> m_reader;
    PngTransforms m_transforms{};
    UINT m_rowBytes = 0;
    PngReadState m_state{};
    bool m_fresh = false;  // m_state is just past the header, its transforms not yet set
    std::unique_ptr<BYTE[]> m_input;  // libpng's read-ahead
    std::unique_ptr<BYTE[]> m_row;    // one row in the frame's format
    UINT m_nextRow = 0;
    UINT m_badRow = UINT(-1);         // the first row that failed to decode
    std::unique_ptr<BYTE[]> m_image;  // interlaced: the whole image
    HRESULT m_imageError = S_OK;
};

class PngDecoder final : public KvWicDecoderBase {
public:
    PngDecoder() : KvWicDecoderBase(GUID_ContainerFormatPng) {}

protected:
    HRESULT OnInitialize(IStream* stream) override {
        auto reader = std::make_shared<KvWicStreamReader>();
        HRESULT hr = reader->Init(stream);
        if (FAILED(hr)) {
            return hr;
        }
        std::unique_ptr<BYTE[]> input(new (std::nothrow) BYTE[kInputBufferBytes]);
        std::unique_ptr<PngHeader> header(new (std::nothrow) PngHeader{});
        if (!input || !header) {
            return E_OUTOFMEMORY;
        }
        hr = PngCreate(&m_ready, reader.get(), input.get());
        if (SUCCEEDED(hr)) {
            hr = PngReadHeader(&m_ready, header.get());
        }
        PngLayout layout;
        if (SUCCEEDED(hr)) {
            hr = ChooseLayout(*header, &layout);
        }
        if (FAILED(hr)) {
            PngDestroy(&m_ready);
            return hr;
        }
        m_reader = std::move(reader);
        m_header = std::move(header);
        m_readyInput = std::move(input);
        SetFrameCount(1);
        return S_OK;
    }

    HRESULT OnGetFrame(UINT, IWICBitmapFrameDecode** frame) override {
        const HRESULT hr = KvCheckImagePixels(m_header->width, m_header->height);
        if (FAILED(hr)) {
            return hr;
        }
        return KvWicCreateFrame<PngFrame>(SharedLock(), frame,
                                          [&](PngFrame* f) { return f->Init(m_reader, *m_header, &m_ready, &m_readyInput); });
    }

    ~PngDecoder() override { PngDestroy(&m_ready); }

private:
    PngReadState m_ready{};  // past the header, for the first frame handed out
    std::unique_ptr<BYTE[]> m_readyInput;
    std::shared_ptr<const KvWicStreamReader> m_reader;
    std::unique_ptr<PngHeader> m_header;
};

}  // namespace

}  // namespace kvwic

HRESULT KvWicCreatePngDecoder(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** out) {
    return kvwic::KvWicCreateDecoder<kvwic::PngDecoder>(stream, options, out);
}
