// The PNG encoder over libpng.
//
// Formats written as they are: BlackWhite, 2/4/8/16bppGray, 1/2/4/8bppIndexed (PLTE,
// and tRNS up to the last entry that is not opaque), 24bppBGR, 32bppBGRA, 48bppRGB,
// 64bppRGBA. Any other format goes to one of the last four: with alpha to 32bppBGRA
// or 64bppRGBA, without to 24bppBGR or 48bppRGB; 16-bit channels for float and fixed
// formats and for those of 12 or more bits a channel. pHYs (pixels per metre,
// floor(dpi x 39.37 + 0.5)) is written only after SetResolution. No gamma, sRGB or
// ICC chunk is written.
//
// Options: "InterlaceOption" (VT_BOOL, false): Adam7, for which the rows are held
// until Commit; "FilterOption" (VT_UI1, WICPngFilterUnspecified): the row filter,
// unspecified leaving libpng's choice.
//
// libpng reports errors by longjmp: every libpng call sits behind setjmp in a
// function that holds no object with a destructor.
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <new>
#include <vector>

#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICEncoderBase.h"
#include "platform/wic/WICImageLimits.h"
#include "platform/wic/WICPixelFormatTable.h"

namespace kvwic {

namespace {

// Names and types here must match the ReadOption calls in PngFrame::ReadOptions, and the defaults
// repeat the initial values of m_interlace and m_filter.
const KvWicEncoderOption kPngOptions[] = {
    {"InterlaceOption", VT_BOOL, 0},
    {"FilterOption", VT_UI1, WICPngFilterUnspecified},
};

// What libpng needs of the frame, in plain data.
struct PngWriteSpec {
    UINT width;
    UINT height;
    int bitDepth;
    int colorType;
    bool bgr;    // rows are blue first
    bool swap16; // 16-bit samples are little-endian in the rows
    bool interlace;
    // Zero means png_set_filter is not called at all.
    int filters; // png_set_filter mask, or 0 for libpng's default
    int paletteCount;
    png_color palette[256];
    // Length of the tRNS prefix, not the number of transparent entries; 0 writes no tRNS chunk.
    int transCount;
    png_byte trans[256];
    bool phys;
    png_uint_32 physX;
    png_uint_32 physY;
};

// libpng holds a pointer to this struct as its I/O pointer, so it must stay at one address while
// png lives; it is a member of the frame for that reason.
struct PngWriter {
    png_structp png;
    png_infop info;
    IStream* stream;
    HRESULT streamError;
};

// libpng's write callback. It cannot return a failure, so it stores the HRESULT in streamError and
// leaves through png_error; the setjmp branch of the running PngWrite function then picks the code
// up with PngFailure.
void PngWriteData(png_structp png, png_bytep data, size_t size) {
    PngWriter* w = static_cast<PngWriter*>(png_get_io_ptr(png));
    HRESULT hr = S_OK;
    while (size > 0 && SUCCEEDED(hr)) {
        // size_t can be wider than ULONG, so a block goes out in parts of at most 1 GiB; 2.5 GiB
        // would take parts of 1, 1 and 0.5.
        const ULONG part = size > 0x40000000u ? 0x40000000u : ULONG(size);
        hr = KvWicWriteAll(w->stream, data, part);
        data += part;
        size -= part;
    }
    if (FAILED(hr)) {
        w->streamError = hr;
        png_error(png, "stream write failed");
    }
}

// Does nothing, as PngWriteData keeps no bytes back. It still has to be passed: given a null flush
// function, libpng falls back to its own, which treats the I/O pointer as a FILE.
void PngFlush(png_structp) {}

// libpng requires that an error handler does not return. The jump lands in the latest setjmp on
// this png struct, so every function that calls libpng to write must set its own: the stack frame
// of an earlier one is gone.
[[noreturn]] void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void PngWarning(png_structp, png_const_charp) {}

// A stream failure is reported under its own code; an error raised by libpng itself has none and
// becomes WINCODEC_ERR_INTERNALERROR.
HRESULT PngFailure(const PngWriter* w) { return FAILED(w->streamError) ? w->streamError : WINCODEC_ERR_INTERNALERROR; }

HRESULT PngCreate(PngWriter* w) {
    w->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, w, PngError, PngWarning);
    if (w->png == nullptr) {
        return E_OUTOFMEMORY;
    }
    w->info = png_create_info_struct(w->png);
    // The png struct stays in w here; the frame's destructor frees it, with info still null.
    if (w->info == nullptr) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Writes everything that precedes the image data, then sets up the row transforms. The order
// matters: IHDR comes first because png_set_PLTE checks the palette against the colour type and
// depth held in info.
HRESULT PngWriteHeader(PngWriter* w, const PngWriteSpec* s) {
    if (setjmp(png_jmpbuf(w->png))) {
        return PngFailure(w);
    }
    png_set_write_fn(w->png, w, PngWriteData, PngFlush);
    png_set_IHDR(w->png, w->info, s->width, s->height, s->bitDepth, s->colorType,
                 s->interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (s->colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(w->png, w->info, s->palette, s->paletteCount);
        if (s->transCount > 0) {
            png_set_tRNS(w->png, w->info, s->trans, s->transCount, nullptr);
        }
    }
    if (s->phys) {
        png_set_pHYs(w->png, w->info, s->physX, s->physY, PNG_RESOLUTION_METER);
    }
    if (s->filters != 0) {
        png_set_filter(w->png, PNG_FILTER_TYPE_BASE, s->filters);
    }
    // The transforms below describe the rows passed to png_write_row, not the header, and libpng
    // expects them after this call.
    png_write_info(w->png, w->info);
    if (s->colorType == PNG_COLOR_TYPE_PALETTE) {
        // Indices past the palette are written as they are (the engine keeps them);
        // with its check on, libpng would refuse the file at its end.
        png_set_check_for_invalid_index(w->png, 0);
    }
    if (s->bgr) {
        png_set_bgr(w->png);
    }
    // PNG stores 16-bit samples big-endian: 0x1234 lies in the row as 34 12 and is written as 12
    // 34.
    if (s->swap16) {
        png_set_swap(w->png);
    }
    if (s->interlace) {
        png_set_interlace_handling(w->png);
    }
    return S_OK;
}

// Rows must come top to bottom, since libpng filters and compresses each as it arrives. For an
// interlaced image one call with all the rows makes one pass.
HRESULT PngWriteRows(PngWriter* w, const BYTE* rows, UINT stride, UINT count) {
    if (setjmp(png_jmpbuf(w->png))) {
        return PngFailure(w);
    }
    for (UINT i = 0; i < count; ++i) {
        png_write_row(w->png, rows + size_t(i) * stride);
    }
    return S_OK;
}

HRESULT PngWriteEnd(PngWriter* w) {
    if (setjmp(png_jmpbuf(w->png))) {
        return PngFailure(w);
    }
    png_write_end(w->png, nullptr);
    return S_OK;
}

// Bits per channel are an integer average over the whole pixel: 48 bits over 3 channels give 16
// and count as high, 32 over 3 give 10 and do not. A channel count of 0 is taken as 1 to avoid
// dividing by zero.
bool HighDepth(const KvWicPixelFormatDesc* d) {
    return d->numeric == WICPixelFormatNumericRepresentationFloat ||
           d->numeric == WICPixelFormatNumericRepresentationFixed ||
           d->bitsPerPixel / (d->channelCount == 0 ? 1 : d->channelCount) >= 12;
}

class PngFrame final : public KvWicFrameEncodeBase {
public:
    explicit PngFrame(KvWicEncoderBase* encoder) : KvWicFrameEncodeBase(encoder) {}

protected:
    // Also cleans up after a failed or abandoned encode, when png, info or m_image may still be
    // held.
    ~PngFrame() override {
        if (m_writer.png != nullptr) {
            png_destroy_write_struct(&m_writer.png, &m_writer.info);
        }
        delete[] m_image;
    }

    // Every format returned here needs a branch in FillSpec. One added to the kept list without
    // its own branch would fall into the last one there and be written as a palette image.
    GUID NearestFormat(REFGUID wanted) const override {
        static const GUID* const kKept[] = {
            &GUID_WICPixelFormatBlackWhite,  &GUID_WICPixelFormat2bppGray,    &GUID_WICPixelFormat4bppGray,
            &GUID_WICPixelFormat8bppGray,    &GUID_WICPixelFormat16bppGray,   &GUID_WICPixelFormat1bppIndexed,
            &GUID_WICPixelFormat2bppIndexed, &GUID_WICPixelFormat4bppIndexed, &GUID_WICPixelFormat8bppIndexed,
            &GUID_WICPixelFormat24bppBGR,    &GUID_WICPixelFormat32bppBGRA,   &GUID_WICPixelFormat48bppRGB,
            &GUID_WICPixelFormat64bppRGBA,
        };
        for (const GUID* g : kKept) {
            if (*g == wanted) {
                return wanted;
            }
        }
        const KvWicPixelFormatDesc* d = KvWicFindPixelFormat(wanted);
        // With no description to go by, the choice is the 8-bit format that has alpha.
        if (d == nullptr) {
            return GUID_WICPixelFormat32bppBGRA;
        }
        const bool deep = HighDepth(d);
        if (d->hasAlpha) {
            return deep ? GUID_WICPixelFormat64bppRGBA : GUID_WICPixelFormat32bppBGRA;
        }
        return deep ? GUID_WICPixelFormat48bppRGB : GUID_WICPixelFormat24bppBGR;
    }

    // An option that ReadOption does not deliver leaves its member at the default; v is read only
    // after it returns true.
    HRESULT ReadOptions(IPropertyBag2* bag) override {
        VARIANT v;
        if (ReadOption(bag, "InterlaceOption", VT_BOOL, &v)) {
            m_interlace = v.boolVal != VARIANT_FALSE;
        }
        if (ReadOption(bag, "FilterOption", VT_UI1, &v)) {
            // Bounds the index into kFilters in FillSpec, whose last entry is the one for
            // WICPngFilterAdaptive.
            if (v.bVal > WICPngFilterAdaptive) {
                return E_INVALIDARG;
            }
            m_filter = v.bVal;
        }
        return S_OK;
    }

    // FillSpec runs first, so a missing palette or a refused resolution fails before any byte
    // reaches the stream. The header goes out here even for an interlaced image; only its rows
    // wait.
    HRESULT BeginImage() override {
        // Value-initialised: FillSpec sets just the fields its format needs and relies on the
        // others being zero or false.
        PngWriteSpec* s = new (std::nothrow) PngWriteSpec{};
        if (s == nullptr) {
            return E_OUTOFMEMORY;
        }
        HRESULT hr = FillSpec(s);
        if (SUCCEEDED(hr)) {
            m_writer.stream = Stream();
            m_writer.streamError = S_OK;
            hr = PngCreate(&m_writer);
        }
        if (SUCCEEDED(hr)) {
            hr = PngWriteHeader(&m_writer, s);
        }
        delete s;
        if (SUCCEEDED(hr) && m_interlace) {
            // Adam7 takes every row once per pass: the image is held until Commit.
            UINT rowBytes = 0;
            KvWicRowBytes(BitsPerPixel(), Width(), &rowBytes);
            m_rowBytes = rowBytes;
            // Multiplied in 64 bits, so the cap is checked against the true size before the cast
            // to size_t.
            const uint64_t total = uint64_t(rowBytes) * Height();
            hr = KvCheckDecodeBufferBytes(total);
            if (SUCCEEDED(hr)) {
                m_image = new (std::nothrow) BYTE[size_t(total)];
                hr = m_image == nullptr ? E_OUTOFMEMORY : S_OK;
            }
        }
        return hr;
    }

    // A non-null m_image is what marks the interlaced path. There rows are appended after those
    // already held: calls with 10 and then 20 rows fill rows 0 to 9 and 10 to 29. Otherwise they
    // go to libpng at once.
    HRESULT WriteRows(const BYTE* rows, UINT stride, UINT count) override {
        if (m_image != nullptr) {
            for (UINT i = 0; i < count; ++i) {
                // The held image is packed, so only m_rowBytes are taken from each row and the
                // caller's stride padding is dropped.
                std::memcpy(m_image + size_t(m_rowsHeld + i) * m_rowBytes, rows + size_t(i) * stride, m_rowBytes);
            }
            m_rowsHeld += count;
            return S_OK;
        }
        return PngWriteRows(&m_writer, rows, stride, count);
    }

    HRESULT EndImage() override {
        if (m_image != nullptr) {
            // Adam7 has seven passes, and libpng wants the full set of rows in each; it picks out
            // the pixels of the current pass itself and skips rows that have none.
            for (int pass = 0; pass < 7; ++pass) {
                const HRESULT hr = PngWriteRows(&m_writer, m_image, m_rowBytes, Height());
                if (FAILED(hr)) {
                    return hr;
                }
            }
            delete[] m_image;
            // Cleared so that the destructor does not free it again. After a failed pass the
            // buffer is still set and the destructor frees it.
            m_image = nullptr;
        }
        return PngWriteEnd(&m_writer);
    }

private:
    HRESULT FillSpec(PngWriteSpec* s) const {
        s->width = Width();
        s->height = Height();
        s->interlace = m_interlace;
        // Indexed by the WICPngFilterOption value: WICPngFilterUp is 3 and gives PNG_FILTER_UP.
        // The entries must keep the order of that enumeration.
        static const int kFilters[] = {0, PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG,
                                       PNG_FILTER_PAETH, PNG_ALL_FILTERS};
        s->filters = kFilters[m_filter];
        const GUID& f = Format();
        const UINT bpp = BitsPerPixel();
        if (f == GUID_WICPixelFormatBlackWhite || f == GUID_WICPixelFormat2bppGray ||
            f == GUID_WICPixelFormat4bppGray || f == GUID_WICPixelFormat8bppGray ||
            f == GUID_WICPixelFormat16bppGray) {
            s->colorType = PNG_COLOR_TYPE_GRAY;
            s->bitDepth = int(bpp);
            s->swap16 = bpp == 16;
        } else if (f == GUID_WICPixelFormat24bppBGR) {
            s->colorType = PNG_COLOR_TYPE_RGB;
            s->bitDepth = 8;
            s->bgr = true;
        } else if (f == GUID_WICPixelFormat32bppBGRA) {
            s->colorType = PNG_COLOR_TYPE_RGB_ALPHA;
            s->bitDepth = 8;
            s->bgr = true;
        } else if (f == GUID_WICPixelFormat48bppRGB) {
            s->colorType = PNG_COLOR_TYPE_RGB;
            s->bitDepth = 16;
            s->swap16 = true;
        } else if (f == GUID_WICPixelFormat64bppRGBA) {
            s->colorType = PNG_COLOR_TYPE_RGB_ALPHA;
            s->bitDepth = 16;
            s->swap16 = true;
        } else {
            // The indexed formats are what remains of those NearestFormat can return.
            const std::vector<WICColor>& colors = PaletteColors();
            if (colors.empty()) {
                return WINCODEC_ERR_PALETTEUNAVAILABLE;
            }
            s->colorType = PNG_COLOR_TYPE_PALETTE;
            s->bitDepth = int(bpp);
            s->paletteCount = int(colors.size());
            for (size_t i = 0; i < colors.size(); ++i) {
                const WICColor c = colors[i];
                // WICColor is 0xAARRGGBB, so 0x80FF0000 gives red 255, green 0, blue 0 and a trans
                // byte of 0x80.
                s->palette[i] = png_color{png_byte(c >> 16), png_byte(c >> 8), png_byte(c)};
                s->trans[i] = png_byte(c >> 24);
                // tRNS covers a prefix of the palette and entries past its end count as opaque.
                // Alphas FF 00 FF FF give a count of 2; an opaque palette leaves it at 0.
                if (s->trans[i] != 0xFF) {
                    s->transCount = int(i) + 1;
                }
            }
        }
        if (HasResolution()) {
            // 96 dpi gives 3779.52 and is stored as 3780; 72 dpi gives 2834.64 and is stored as
            // 2835.
            const double x = std::floor(DpiX() * 39.37 + 0.5), y = std::floor(DpiY() * 39.37 + 0.5);
            // pHYs holds 31-bit values; an absurd resolution is refused rather than wrapped.
            if (x < 1 || y < 1 || x > 2147483647.0 || y > 2147483647.0) {
                return E_INVALIDARG;
            }
            s->phys = true;
            s->physX = png_uint_32(x);
            s->physY = png_uint_32(y);
        }
        return S_OK;
    }

    PngWriter m_writer{};
    bool m_interlace = false;
    BYTE m_filter = WICPngFilterUnspecified;
    BYTE* m_image = nullptr;  // interlaced: every row, until Commit
    UINT m_rowBytes = 0;
    // Rows copied into m_image so far, which is also the index of the next one.
    UINT m_rowsHeld = 0;
};

class PngEncoder final : public KvWicEncoderBase {
public:
    PngEncoder() : KvWicEncoderBase(GUID_ContainerFormatPng, kPngOptions) {}

protected:
    HRESULT CreateFrame(KvWicFrameEncodeBase** frame) override {
        PngFrame* f = new (std::nothrow) PngFrame(this);
        if (f == nullptr) {
            return E_OUTOFMEMORY;
        }
        // This reference goes to the caller along with the pointer.
        f->AddRef();
        *frame = f;
        return S_OK;
    }
};

}  // namespace

}  // namespace kvwic

HRESULT KvWicCreatePngEncoder(IWICBitmapEncoder** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    return KvCreateComObject<kvwic::PngEncoder>(KV_IID_OF(IWICBitmapEncoder), reinterpret_cast<void**>(out),
                                                [](kvwic::PngEncoder*) { return S_OK; });
}
