// Reads each layout by hand from its published definition: bit order of packed
// formats (leftmost pixel in the high bits), little-endian 16-bit channels, CMYK with
// 0 for no ink.
#include "tests/conformance/Normalize.h"

#include <cstdio>
#include <cstring>

#include "platform/wic/wicguids.h"

namespace kvconformance {

namespace {

// Chosen per table row and switched on in Normalize. Formats that differ only in channel order,
// depth, alpha or premultiplication share a kind and are told apart by the other FormatDesc
// fields.
enum class Kind {
    BlackWhite,
    Indexed,
    Gray,
    Bgr555,
    Bgr565,
    Bgra5551,
    Rgb,       // 3 or 4 channels of 8 or 16 bits in the order of `order`
    Cmyk,      // 4 channels, optional fifth alpha
};

// One row of the table below. Normalize takes everything it knows about a layout from here, so a
// wrong field misreads pixels without raising an error.
struct FormatDesc {
    const GUID* guid;
    const char* name;
    UINT bpp;
    Kind kind;
    // For the packed 16-bit kinds this is 5, even for BGR565 with its 6-bit green; Normalize
    // handles that green separately and reports 6 bits.
    UINT channelBits;  // of each stored channel
    UINT channels;     // stored channels per pixel
    // For Rgb: index of R, G, B, A within the pixel (A < 0: none or padding).
    int r, g, b, a;
    bool premultiplied;
};

// A row with four stored channels and a alpha index of -1, such as 32bppBGR, has a padding
// channel: it counts towards the pixel's size but is never read, and the pixel comes out opaque.
// The r, g and b columns are read only for Kind::Rgb; other kinds leave them 0.
const FormatDesc kFormats[] = {
    {&GUID_WICPixelFormatBlackWhite, "BlackWhite", 1, Kind::BlackWhite, 1, 1, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat1bppIndexed, "1bppIndexed", 1, Kind::Indexed, 1, 1, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat2bppIndexed, "2bppIndexed", 2, Kind::Indexed, 2, 1, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat4bppIndexed, "4bppIndexed", 4, Kind::Indexed, 4, 1, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat8bppIndexed, "8bppIndexed", 8, Kind::Indexed, 8, 1, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat2bppGray, "2bppGray", 2, Kind::Gray, 2, 1, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat4bppGray, "4bppGray", 4, Kind::Gray, 4, 1, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat8bppGray, "8bppGray", 8, Kind::Gray, 8, 1, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat16bppGray, "16bppGray", 16, Kind::Gray, 16, 1, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat16bppBGR555, "16bppBGR555", 16, Kind::Bgr555, 5, 3, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat16bppBGR565, "16bppBGR565", 16, Kind::Bgr565, 5, 3, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat16bppBGRA5551, "16bppBGRA5551", 16, Kind::Bgra5551, 5, 4, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat24bppBGR, "24bppBGR", 24, Kind::Rgb, 8, 3, 2, 1, 0, -1, false},
    {&GUID_WICPixelFormat24bppRGB, "24bppRGB", 24, Kind::Rgb, 8, 3, 0, 1, 2, -1, false},
    {&GUID_WICPixelFormat32bppBGR, "32bppBGR", 32, Kind::Rgb, 8, 4, 2, 1, 0, -1, false},
    {&GUID_WICPixelFormat32bppRGB, "32bppRGB", 32, Kind::Rgb, 8, 4, 0, 1, 2, -1, false},
    {&GUID_WICPixelFormat32bppBGRA, "32bppBGRA", 32, Kind::Rgb, 8, 4, 2, 1, 0, 3, false},
    {&GUID_WICPixelFormat32bppRGBA, "32bppRGBA", 32, Kind::Rgb, 8, 4, 0, 1, 2, 3, false},
    {&GUID_WICPixelFormat32bppPBGRA, "32bppPBGRA", 32, Kind::Rgb, 8, 4, 2, 1, 0, 3, true},
    {&GUID_WICPixelFormat32bppPRGBA, "32bppPRGBA", 32, Kind::Rgb, 8, 4, 0, 1, 2, 3, true},
    {&GUID_WICPixelFormat48bppRGB, "48bppRGB", 48, Kind::Rgb, 16, 3, 0, 1, 2, -1, false},
    {&GUID_WICPixelFormat48bppBGR, "48bppBGR", 48, Kind::Rgb, 16, 3, 2, 1, 0, -1, false},
    {&GUID_WICPixelFormat64bppRGB, "64bppRGB", 64, Kind::Rgb, 16, 4, 0, 1, 2, -1, false},
    {&GUID_WICPixelFormat64bppRGBA, "64bppRGBA", 64, Kind::Rgb, 16, 4, 0, 1, 2, 3, false},
    {&GUID_WICPixelFormat64bppBGRA, "64bppBGRA", 64, Kind::Rgb, 16, 4, 2, 1, 0, 3, false},
    {&GUID_WICPixelFormat64bppPRGBA, "64bppPRGBA", 64, Kind::Rgb, 16, 4, 0, 1, 2, 3, true},
    {&GUID_WICPixelFormat64bppPBGRA, "64bppPBGRA", 64, Kind::Rgb, 16, 4, 2, 1, 0, 3, true},
    {&GUID_WICPixelFormat32bppCMYK, "32bppCMYK", 32, Kind::Cmyk, 8, 4, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat64bppCMYK, "64bppCMYK", 64, Kind::Cmyk, 16, 4, 0, 0, 0, -1, false},
    {&GUID_WICPixelFormat40bppCMYKAlpha, "40bppCMYKAlpha", 40, Kind::Cmyk, 8, 5, 0, 0, 0, 4, false},
    {&GUID_WICPixelFormat80bppCMYKAlpha, "80bppCMYKAlpha", 80, Kind::Cmyk, 16, 5, 0, 0, 0, 4, false},
};

// Linear search by GUID value. The result points into the static table, so it stays valid and must
// not be freed; null means the format is not supported.
const FormatDesc* Find(const GUID& format) {
    for (const FormatDesc& f : kFormats) {
        if (*f.guid == format) {
            return &f;
        }
    }
    return nullptr;
}

// Packed sample x of a row at `bits` bits (1, 2, 4, 8), leftmost in the high bits.
uint32_t PackedSample(const BYTE* row, UINT x, UINT bits) {
    // Example at 2 bits, x = 5: 4 samples a byte, so byte 1 and position 1 in it; the shift is 8 -
    // 2 * 2 = 4, which picks bits 5 and 4. At 8 bits the shift is 0 and the whole byte is
    // returned.
    const UINT perByte = 8 / bits;
    const UINT shift = 8 - bits * (x % perByte + 1);
    return (row[x / perByte] >> shift) & ((1u << bits) - 1);
}

// The index counts channels, not bytes. The 16-bit value is put together from single bytes, so
// neither the row's alignment nor the host's byte order matters. Any depth other than 16 is read
// as one byte.
uint32_t Channel(const BYTE* pixel, UINT index, UINT bits) {
    if (bits == 16) {
        return static_cast<uint32_t>(pixel[index * 2]) | (static_cast<uint32_t>(pixel[index * 2 + 1]) << 8);
    }
    return pixel[index];
}

// R = (M - C)(M - K) / M, rounded, at depth M.
uint32_t CmykToRgb(uint32_t ink, uint32_t black, uint32_t max) {
    // 64 bits are needed because the product is doubled for rounding, and 65535 * 65535 * 2 does
    // not fit in 32. Example at M = 255 with ink 55 and black 155: 200 * 100 = 20000, and (40000 +
    // 255) / 510 gives 78.
    const uint64_t p = uint64_t{max - ink} * (max - black);
    return static_cast<uint32_t>((p * 2 + max) / (2 * uint64_t{max}));
}

}  // namespace

UINT NormalizedFormatBits(const GUID& format) {
    const FormatDesc* f = Find(format);
    return f ? f->bpp : 0;
}

std::string PixelFormatName(const GUID& format) {
    if (const FormatDesc* f = Find(format)) {
        return f->name;
    }
    // The GUID text takes 38 characters and a terminator, so 64 bytes are enough.
    char text[64];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", format.Data1, format.Data2,
                  format.Data3, format.Data4[0], format.Data4[1], format.Data4[2], format.Data4[3], format.Data4[4],
                  format.Data4[5], format.Data4[6], format.Data4[7]);
    return text;
}

// All checks come before the first write to the output, so a failed call leaves *out as it was and
// sets only *error.
bool Normalize(const PixelData& in, NormImage* out, std::string* error) {
    const FormatDesc* f = Find(in.format);
    if (f == nullptr) {
        *error = "pixel format " + PixelFormatName(in.format) + " is not read by the normaliser";
        return false;
    }
    // Bits are rounded up to whole bytes: 10 pixels at 1 bit need (10 + 7) / 8 = 2 bytes. The
    // product is taken in 64 bits so that a large width cannot wrap and pass the stride check.
    const uint64_t rowBytes = (uint64_t{in.width} * f->bpp + 7) / 8;
    if (in.height > 0 && in.stride < rowBytes) {
        *error = "stride " + std::to_string(in.stride) + " below the row's " + std::to_string(rowBytes) + " bytes";
        return false;
    }
    // The clamp in the pixel loop uses paletteCount - 1, which would wrap to a huge index if an
    // empty palette got past here.
    if (f->kind == Kind::Indexed && (in.palette == nullptr || in.paletteCount == 0)) {
        *error = "indexed image (" + std::string(f->name) + ") without a palette";
        return false;
    }
    out->width = in.width;
    out->height = in.height;
    out->rgba.assign(uint64_t{in.width} * in.height * 4, 0);
    // Indexed images count as having alpha because palette entries carry an alpha byte, even when
    // every entry is opaque.
    out->hasAlpha = f->a >= 0 || f->kind == Kind::Bgra5551 || f->kind == Kind::Indexed;
    out->premultiplied = f->premultiplied;
    out->bits = f->channelBits;
    out->indicesPastPalette = 0;
    if (f->kind == Kind::Bgr565) {
        out->bits = 6;  // green; red and blue are exact at 5 bits within 6
    }
    // Precision here is that of the resulting colour, not of the index: a 1-bit index still
    // selects 8-bit palette channels.
    if (f->kind == Kind::Indexed || f->kind == Kind::BlackWhite) {
        out->bits = 8;
    }
    // Full scale of a stored channel, needed only by the CMYK branch.
    const uint32_t max = (1u << f->channelBits) - 1;
    for (UINT y = 0; y < in.height; ++y) {
        const BYTE* row = in.data + uint64_t{y} * in.stride;
        uint16_t* o = &out->rgba[uint64_t{y} * in.width * 4];
        for (UINT x = 0; x < in.width; ++x, o += 4) {
            switch (f->kind) {
            case Kind::BlackWhite: {
                const uint16_t v = PackedSample(row, x, 1) ? 65535 : 0;
                o[0] = o[1] = o[2] = v;
                o[3] = 65535;
                break;
            }
            case Kind::Indexed: {
                uint32_t index = f->bpp == 8 ? row[x] : PackedSample(row, x, f->bpp);
                // An index past the end is counted and then clamped: with 16 entries, index 200
                // adds one to the count and reads entry 15.
                if (index >= in.paletteCount) {
                    ++out->indicesPastPalette;
                    index = in.paletteCount - 1;
                }
                const uint32_t c = in.palette[index];
                // Multiplying by 257 repeats the byte in both halves, which is exact 8 to 16 bit
                // scaling: 0x80 becomes 0x8080 and 255 becomes 65535.
                o[0] = static_cast<uint16_t>(((c >> 16) & 0xFF) * 257);
                o[1] = static_cast<uint16_t>(((c >> 8) & 0xFF) * 257);
                o[2] = static_cast<uint16_t>((c & 0xFF) * 257);
                o[3] = static_cast<uint16_t>((c >> 24) * 257);
                break;
            }
            case Kind::Gray: {
                const uint32_t v = f->bpp == 16   ? Channel(row + x * 2, 0, 16)
                                   : f->bpp == 8 ? row[x]
                                                 : PackedSample(row, x, f->bpp);
                o[0] = o[1] = o[2] = ExpandChannel(v, f->channelBits);
                o[3] = 65535;
                break;
            }
            case Kind::Bgr555:
            case Kind::Bgr565:
            case Kind::Bgra5551: {
                // All three layouts are one little-endian word with blue in the low 5 bits. In 555
                // and 5551 red starts at bit 10, so 0x7C00 is pure red; in 565 the wider green
                // moves red up to bit 11.
                const uint32_t v = Channel(row + x * 2, 0, 16);
                if (f->kind == Kind::Bgr565) {
                    o[0] = ExpandChannel((v >> 11) & 31, 5);
                    o[1] = ExpandChannel((v >> 5) & 63, 6);
                } else {
                    o[0] = ExpandChannel((v >> 10) & 31, 5);
                    o[1] = ExpandChannel((v >> 5) & 31, 5);
                }
                o[2] = ExpandChannel(v & 31, 5);
                // Bit 15 is alpha only in 5551, where it means fully opaque or fully transparent.
                // In 555 it is ignored.
                o[3] = f->kind == Kind::Bgra5551 && (v & 0x8000) == 0 ? 0 : 65535;
                break;
            }
            case Kind::Rgb: {
                // The step is the full pixel size, padding included, so 32bppBGR advances 4 bytes
                // though it reads 3.
                const BYTE* p = row + uint64_t{x} * (f->bpp / 8);
                o[0] = ExpandChannel(Channel(p, f->r, f->channelBits), f->channelBits);
                o[1] = ExpandChannel(Channel(p, f->g, f->channelBits), f->channelBits);
                o[2] = ExpandChannel(Channel(p, f->b, f->channelBits), f->channelBits);
                o[3] = f->a >= 0 ? ExpandChannel(Channel(p, f->a, f->channelBits), f->channelBits) : 65535;
                break;
            }
            case Kind::Cmyk: {
                const BYTE* p = row + uint64_t{x} * (f->bpp / 8);
                // Black is stored fourth, after the three inks that turn into red, green and blue
                // in that order. An alpha channel, where present, is the fifth.
                const uint32_t k = Channel(p, 3, f->channelBits);
                for (UINT c = 0; c < 3; ++c) {
                    // Ink and black are combined at the stored depth and only then widened, so
                    // rounding happens at the source's own precision first.
                    o[c] = ExpandChannel(CmykToRgb(Channel(p, c, f->channelBits), k, max), f->channelBits);
                }
                o[3] = f->a >= 0 ? ExpandChannel(Channel(p, f->a, f->channelBits), f->channelBits) : 65535;
                break;
            }
            }
        }
    }
    return true;
}

// Does not look at hasAlpha: opaque pixels have alpha 65535, for which the formula returns the
// colour unchanged.
void ToPremultiplied(NormImage* image) {
    if (image->premultiplied) {
        return;
    }
    for (size_t i = 0; i < image->rgba.size(); i += 4) {
        // Being 64 bits wide, this pulls the whole product below into 64 bits; colour times alpha
        // times 2 would overflow 32.
        const uint64_t a = image->rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            image->rgba[i + c] = static_cast<uint16_t>((image->rgba[i + c] * a * 2 + 65535) / (2 * 65535));
        }
    }
    image->premultiplied = true;
}

// Not an exact inverse of ToPremultiplied: at low alpha many straight colours share one
// premultiplied value, and at alpha 0 the colour is lost.
void ToStraight(NormImage* image) {
    if (!image->premultiplied) {
        return;
    }
    for (size_t i = 0; i < image->rgba.size(); i += 4) {
        const uint64_t a = image->rgba[i + 3];
        for (size_t c = 0; c < 3; ++c) {
            // Colour above alpha would give more than full scale, so it is clamped. Colour 300 at
            // alpha 200 works out at 98303, which the cast alone would wrap to 32767.
            const uint64_t v = a == 0 ? 0 : (image->rgba[i + c] * uint64_t{65535} * 2 + a) / (2 * a);
            image->rgba[i + c] = static_cast<uint16_t>(v > 65535 ? 65535 : v);
        }
    }
    image->premultiplied = false;
}

}  // namespace kvconformance
