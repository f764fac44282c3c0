// libpng called directly, as the tests' reference: a PNG's header chunks and its
// samples as stored (16-bit big-endian, sub-byte packed), or libpng's RGBA.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "platform/com/types.h"

namespace codectest {

// ok becomes true only after the header and all rows were read. After an error, the fields set
// before it may already be filled, so test ok first.
struct PngRaw {
    bool ok = false;
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    int paletteCount = 0, transCount = 0;
    png_color palette[256]{};
    png_byte trans[256]{};
    bool hasTransColor = false;
    png_color_16 transColor{};
    bool hasPhys = false;
    png_uint_32 physX = 0, physY = 0;
    int physUnit = 0;
    size_t rowBytes = 0;
    std::vector<BYTE> rows;  // height x rowBytes, as stored
};

namespace detail {

struct MemReader {
    const BYTE* data;
    size_t size;
    size_t pos;
};

inline void ReadMem(png_structp png, png_bytep out, size_t n) {
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    // pos never passes size, so this subtraction cannot wrap, while pos + n could. png_error does
    // not return: it longjmps to the setjmp of whichever function is running, ReadInfo or
    // ReadRows, and the copy is skipped.
    if (r->size - r->pos < n) {
        png_error(png, "short");
    }
    std::memcpy(out, r->data + r->pos, n);
    r->pos += n;
}

inline void Warn(png_structp, png_const_charp) {}

// No object with a destructor lives in this frame: libpng longjmps out of it.
inline bool ReadInfo(png_structp png, png_infop info, MemReader* reader, PngRaw* out, int rgba) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_set_read_fn(png, reader, ReadMem);
    png_read_info(png, info);
    // Taken before the transforms are set, so bitDepth and colorType describe the file even when
    // the rows come out as RGBA.
    png_get_IHDR(png, info, &out->width, &out->height, &out->bitDepth, &out->colorType, &out->interlace, nullptr,
                 nullptr);
    png_colorp pal = nullptr;
    if (png_get_PLTE(png, info, &pal, &out->paletteCount) != 0) {
        std::memcpy(out->palette, pal, sizeof(png_color) * size_t(out->paletteCount));
    }
    png_bytep trans = nullptr;
    png_color_16p transColor = nullptr;
    if (png_get_tRNS(png, info, &trans, &out->transCount, &transColor) != 0) {
        // For palette images tRNS holds one alpha per leading palette entry; for gray and RGB it
        // is a single colour to treat as transparent.
        if (out->colorType == PNG_COLOR_TYPE_PALETTE) {
            std::memcpy(out->trans, trans, size_t(out->transCount));
        } else {
            out->hasTransColor = true;
            out->transColor = *transColor;
        }
    }
    out->hasPhys = png_get_pHYs(png, info, &out->physX, &out->physY, &out->physUnit) != 0;
    if (rgba != 0) {
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
    }
    // Transforms and interlacing must be requested before png_read_update_info, whose result
    // png_get_rowbytes reports: 3 pixels of 8-bit RGBA give 12 bytes.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out->rowBytes = png_get_rowbytes(png, info);
    return true;
}

// Sets its own jump target, because ReadInfo has returned and a jump into its frame would be
// undefined. The vectors behind rows belong to the caller, so a longjmp out of here skips no
// destructor.
inline bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) {
        return false;
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

}  // namespace detail

// rgba: expand to RGBA at the file's depth (8, or 16 big-endian) instead of raw.
inline PngRaw ReadPngRaw(const std::vector<BYTE>& file, bool rgba = false) {
    PngRaw out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, detail::Warn);
    png_infop info = png_create_info_struct(png);
    detail::MemReader reader{file.data(), file.size(), 0};
    if (detail::ReadInfo(png, info, &reader, &out, rgba ? 1 : 0)) {
        out.rows.assign(out.rowBytes * out.height, 0);
        std::vector<png_bytep> ptrs(out.height);
        for (png_uint_32 y = 0; y < out.height; ++y) {
            ptrs[y] = out.rows.data() + y * out.rowBytes;
        }
        out.ok = detail::ReadRows(png, info, ptrs.data());
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

}  // namespace codectest
