/*
 * Builds RefImage references from PNG, PngSuite JSON, raw RGB, BMP and TIFF files, and from the
 * output of command-line decoders. The file readers fill the image directly and report failure
 * through *error. ToolCache first looks for a stored PAM under the key, and only on a miss runs
 * the tool, parses its output and stores the result. Cache entries appear by rename, so several
 * processes can share one folder. The caller states the alpha form again when a cached entry is
 * read, since the PAM does not record it.
 */
#include "tests/conformance/References.h"

#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/conformance/ChildProcess.h"

namespace kvconformance {

// An empty file is a success with no bytes, so callers check the size themselves. Earlier contents
// of *out are replaced.
bool ReadBytes(const std::string& path, std::vector<BYTE>* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WriteBytes(const std::string& path, const std::vector<BYTE>& bytes) {
    // Written aside and renamed, so that parallel runs never read half an entry.
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    {
        // The inner scope closes the stream before the rename, so buffered bytes are flushed
        // before the entry gets its final name.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            return false;
        }
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            return false;
        }
    }
    // The temporary file sits beside its target, so the rename stays within one file system and
    // replaces an older entry in one step.
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

namespace {

// Creates each parent in turn: "/a/b" makes "/a" and then "/a/b". The search starts at 1 so that a
// leading slash does not yield an empty name. Results of mkdir are ignored because the folder
// usually exists; a real failure shows when a file is opened in it.
void MakeDirectories(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0777);
    }
    mkdir(path.c_str(), 0777);
}

struct PngReadState {
    std::string message;
};

// libpng requires that an error handler does not return. The text is copied into the state before
// the jump, which lands at the setjmp in DecodePng.
void PngError(png_structp png, png_const_charp message) {
    static_cast<PngReadState*>(png_get_error_ptr(png))->message = message;
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// The buffers are the caller's: a longjmp out of libpng skips this frame's destructors.
bool DecodePng(const std::vector<BYTE>& bytes, RefImage* out, std::vector<BYTE>* rows,
               std::vector<png_bytep>* pointers, PngReadState* state) {
    // The state is handed over as the error pointer, which is how PngError finds where to leave
    // its message.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, PngError, PngWarning);
    if (png == nullptr) {
        state->message = "png_create_read_struct failed";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    struct Source {
        const std::vector<BYTE>* bytes;
        size_t pos;
    } source{&bytes, 0};
    // Any later libpng error, including the png_error calls made here, comes back to this point
    // and frees both structs. *out is filled only after decoding has finished, so on this path it
    // is unchanged.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &source, [](png_structp p, png_bytep data, png_size_t length) {
        Source* s = static_cast<Source*>(png_get_io_ptr(p));
        // png_error does not return, so the copy below never runs past the buffer when the file is
        // cut short.
        if (s->pos + length > s->bytes->size()) {
            png_error(p, "read past the end");
        }
        std::memcpy(data, s->bytes->data() + s->pos, length);
        s->pos += length;
    });
    // Lifts libpng's own limits on width and height; the check on total bytes further down bounds
    // the memory instead.
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    // Colour type, depth and tRNS are asked for before the transforms are applied, so they
    // describe the file. The size, channel and row queries after png_read_update_info describe the
    // rows as delivered.
    const png_byte colorType = png_get_color_type(png, info);
    const png_byte depth = png_get_bit_depth(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);  // palette to RGB, gray below 8 bits to 8, tRNS to alpha
    if (depth == 16) {
        png_set_swap(png);  // little-endian samples in the rows below
    }
    // Makes png_read_image run all passes of an interlaced file and leave complete rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const png_byte channels = png_get_channels(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    // Raises the error through libpng to reuse the cleanup at the setjmp. The limit is 2 GiB of
    // decoded rows.
    if (uint64_t{rowBytes} * height > (uint64_t{1} << 31)) {
        png_error(png, "image too large for a reference");
    }
    rows->assign(rowBytes * height, 0);
    pointers->assign(height, nullptr);
    for (png_uint_32 y = 0; y < height; ++y) {
        (*pointers)[y] = rows->data() + y * rowBytes;
    }
    png_read_image(png, pointers->data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    out->width = width;
    out->height = height;
    // Samples below 8 bits have been expanded by now, so 8 and 16 are the only precisions left.
    out->bits = depth == 16 ? 16 : 8;
    // Transparency from a tRNS chunk counts too, as the expansion above turned it into an alpha
    // channel.
    out->hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    out->hasColor = (colorType & PNG_COLOR_MASK_COLOR) != 0;
    out->premultiplied = false;
    out->rgba.assign(size_t{width} * height * 4, 0);
    const UINT bytesPerSample = depth == 16 ? 2 : 1;
    const uint16_t opaque = depth == 16 ? 65535 : 255;
    for (png_uint_32 y = 0; y < height; ++y) {
        const BYTE* row = rows->data() + y * rowBytes;
        for (png_uint_32 x = 0; x < width; ++x) {
            // Starts opaque, so that RGB rows with three channels need no case of their own.
            uint16_t v[4] = {0, 0, 0, opaque};
            for (UINT c = 0; c < channels; ++c) {
                const BYTE* p = row + (size_t{x} * channels + c) * bytesPerSample;
                // Low byte first, matching the swap requested above; PNG itself stores the high
                // byte first.
                v[c] = bytesPerSample == 2 ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : p[0];
            }
            uint16_t* o = &out->rgba[(size_t{y} * width + x) * 4];
            if (channels <= 2) {
                o[0] = o[1] = o[2] = v[0];
                o[3] = channels == 2 ? v[1] : opaque;
            } else {
                for (UINT c = 0; c < 4; ++c) {
                    o[c] = v[c];
                }
            }
        }
    }
    return true;
}

// Reads four bytes high byte first without a bounds check: the caller must know that at + 3 is
// inside the vector.
uint32_t Be32(const std::vector<BYTE>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

}  // namespace

// Owns the row buffers that DecodePng fills, so they are released normally even when libpng jumps
// out of it.
bool PngReference(const std::string& path, RefImage* out, std::string* error) {
    std::vector<BYTE> bytes;
    if (!ReadBytes(path, &bytes)) {
        *error = path + ": cannot be read";
        return false;
    }
    std::vector<BYTE> rows;
    std::vector<png_bytep> pointers;
    PngReadState state;
    if (!DecodePng(bytes, out, &rows, &pointers, &state)) {
        *error = "libpng: " + state.message;
        return false;
    }
    return true;
}

// The pixels come from the JSON; the PNG supplies only size and bit depth, read from fixed places
// in its header.
bool PngSuiteJsonReference(const std::string& jsonPath, const std::string& pngPath, RefImage* out,
                           std::string* error) {
    std::vector<BYTE> png;
    // 33 bytes cover the 8-byte signature and the whole IHDR chunk: length, type, 13 data bytes
    // and checksum. The constant is "IHDR", expected at offset 12.
    if (!ReadBytes(pngPath, &png) || png.size() < 33 || Be32(png, 12) != 0x49484452u) {
        *error = pngPath + ": no PNG header";
        return false;
    }
    std::vector<BYTE> json;
    if (!ReadBytes(jsonPath, &json)) {
        *error = jsonPath + ": cannot be read";
        return false;
    }
    out->width = Be32(png, 16);
    out->height = Be32(png, 20);
    out->bits = png[24] == 16 ? 16 : 8;
    out->hasAlpha = true;
    out->hasColor = true;
    out->premultiplied = false;
    const uint64_t values = uint64_t{out->width} * out->height * 4;
    if (values > (uint64_t{1} << 28)) {
        *error = pngPath + ": too large";
        return false;
    }
    out->rgba.clear();
    out->rgba.reserve(values);
    uint32_t v = 0;
    bool inNumber = false;
    // A minimal scan for a flat array of unsigned integers: each run of digits is a value, stored
    // when the next other character arrives. In "[12,255]" the comma stores 12 and the bracket
    // stores 255. Signs and fractions are not understood.
    for (BYTE c : json) {
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            inNumber = true;
        } else if (inNumber) {
            out->rgba.push_back(static_cast<uint16_t>(v));
            v = 0;
            inNumber = false;
        }
    }
    // The count is the check on the scan: it must be exactly four values a pixel.
    if (out->rgba.size() != values) {
        *error = jsonPath + ": " + std::to_string(out->rgba.size()) + " values, " + std::to_string(values) +
                 " expected";
        return false;
    }
    return true;
}

// The data has no header, so the caller must know the size; the exact byte count is the only thing
// that can reveal a wrong one. Swapped width and height would pass.
bool RawRgbReference(const std::string& path, UINT width, UINT height, RefImage* out, std::string* error) {
    std::vector<BYTE> bytes;
    if (!ReadBytes(path, &bytes)) {
        *error = path + ": cannot be read";
        return false;
    }
    const size_t pixels = size_t{width} * height;
    if (bytes.size() != pixels * 3) {
        *error = path + ": " + std::to_string(bytes.size()) + " bytes for " + std::to_string(width) + "x" +
                 std::to_string(height) + " RGB";
        return false;
    }
    out->width = width;
    out->height = height;
    out->bits = 8;
    out->hasAlpha = false;
    out->hasColor = true;
    out->premultiplied = false;
    out->rgba.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        out->rgba[i * 4] = bytes[i * 3];
        out->rgba[i * 4 + 1] = bytes[i * 3 + 1];
        out->rgba[i * 4 + 2] = bytes[i * 3 + 2];
        out->rgba[i * 4 + 3] = 255;
    }
    return true;
}

bool Bmp32Reference(const std::string& path, RefImage* out, std::string* error) {
    std::vector<BYTE> b;
    // 54 bytes are the 14-byte file header and a 40-byte info header, which hold every field read
    // below.
    if (!ReadBytes(path, &b) || b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
        *error = path + ": not a BMP";
        return false;
    }
    auto le32 = [&](size_t o) {
        // The top byte is widened to unsigned before shifting, so a set high bit does not shift
        // into the sign of an int. The result is signed because a BMP height may be negative.
        return static_cast<int32_t>(b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (uint32_t{b[o + 3]} << 24));
    };
    const int32_t w = le32(18), h = le32(22);
    const uint32_t offBits = static_cast<uint32_t>(le32(10));
    // The lower bound on the height also keeps the negation below from overflowing.
    if (b[28] != 32 || w <= 0 || h == 0 || w > 65536 || h > 65536 || h < -65536) {
        *error = path + ": not a 32-bit BMP of a sensible size";
        return false;
    }
    const UINT rows = static_cast<UINT>(h < 0 ? -h : h);
    // Summed in 64 bits so that a large offset cannot wrap. Rows of 32-bit pixels are always a
    // multiple of 4 bytes, so no padding is counted.
    if (uint64_t{offBits} + uint64_t{rows} * w * 4 > b.size()) {
        *error = path + ": cut short";
        return false;
    }
    out->width = static_cast<UINT>(w);
    out->height = rows;
    out->bits = 8;
    out->hasAlpha = true;
    out->hasColor = true;
    out->premultiplied = false;
    out->rgba.resize(size_t{out->width} * rows * 4);
    for (UINT y = 0; y < rows; ++y) {
        // A positive height means the bottom row is stored first: with 3 rows, output row 0 is
        // file row 2. A negative height means top first.
        const UINT fileRow = h > 0 ? rows - 1 - y : y;
        const BYTE* p = b.data() + offBits + size_t{fileRow} * w * 4;
        for (UINT x = 0; x < out->width; ++x, p += 4) {
            uint16_t* o = &out->rgba[(size_t{y} * w + x) * 4];
            // Pixels are stored as blue, green, red, alpha.
            o[0] = p[2];
            o[1] = p[1];
            o[2] = p[0];
            o[3] = p[3];
        }
    }
    return true;
}

std::string BmpsuiteReferenceName(const std::string& html, const std::string& relative) {
    // The page shows each file after its expected rendering; a file rendered several
    // ways lists its main rendering first, except the nonsquare one, whose first
    // picture is stretched to square pixels.
    std::string pending;
    const std::string tag = "<img src=\"";
    for (size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at + 1)) {
        const size_t start = at + tag.size();
        const size_t end = html.find('"', start);
        if (end == std::string::npos) {
            break;
        }
        const std::string src = html.substr(start, end - start);
        // A source under "../" is a test file, and anything else is a rendering that belongs to
        // the next test file. With pictures a.png and b.png before "../g/x.bmp", the name for
        // "g/x.bmp" is a.png.
        if (src.starts_with("../")) {
            if (src.substr(3) == relative) {
                return pending;
            }
            // Renderings belong to one file only; without the reset the next file would inherit
            // this one's picture.
            pending.clear();
        } else if (pending.empty() || pending.ends_with("-v.png")) {
            pending = src;
        }
    }
    return "";
}

// Used only to tell the user what to install; an unlisted tool gives "?".
std::string PackageOf(const std::string& tool) {
    if (tool == "tiff2rgba") {
        return "libtiff-tools";
    }
    if (tool == "djpeg") {
        return "libjpeg-turbo-progs";
    }
    if (tool == "convert-im6.q16") {
        return "imagemagick-6.q16";
    }
    return "?";
}

// A missing entry and one that does not parse are both misses, so a damaged entry is simply made
// again. *out may hold partial data after a miss.
bool ToolCache::Cached(const std::string& key, bool premultiplied, RefImage* out) {
    std::vector<BYTE> bytes;
    std::string ignored;
    if (!ReadBytes(m_folder + "/" + key + ".pam", &bytes) || !ParseNetpbm(bytes, out, &ignored)) {
        return false;
    }
    // Without an alpha channel there is nothing to be premultiplied by, so the flag stays off
    // whatever the caller passes.
    out->premultiplied = premultiplied && out->hasAlpha;
    return true;
}

void ToolCache::Store(const std::string& key, const RefImage& image) {
    const std::string path = m_folder + "/" + key + ".pam";
    // Folders are made from the full path rather than m_folder, because a key may itself contain
    // slashes.
    MakeDirectories(path.substr(0, path.rfind('/')));
    // A failed write is not reported: the caller already has its image, and the tool just runs
    // again next time.
    WriteBytes(path, WritePam(image));
}

// The key must identify the input and the arguments, since a stored entry is returned without
// comparing it with argv. argv needs at least the tool's name.
bool ToolCache::Netpbm(const std::vector<std::string>& argv, const std::string& key, RefImage* out,
                       std::string* error) {
    // Looked up before the tool itself, so a filled cache works on a machine without the tool.
    if (Cached(key, false, out)) {
        return true;
    }
    if (!OnPath(argv[0])) {
        *error = argv[0] + " not found: install " + PackageOf(argv[0]);
        return false;
    }
    ChildOptions options;
    options.timeLimitSeconds = 120;
    const ChildResult r = RunChild(argv, options);
    // A tool that exits with 0 but prints nothing counts as failed too.
    if (!r.started || r.exitCode != 0 || r.out.empty()) {
        *error = argv[0] + " failed" + (r.timedOut ? " (time limit)" : "") + ": " + Head(r.err + r.startError, 3);
        return false;
    }
    const std::vector<BYTE> bytes(r.out.begin(), r.out.end());
    if (!ParseNetpbm(bytes, out, error)) {
        *error = argv[0] + " output: " + *error;
        return false;
    }
    // Stored only after parsing succeeded, so broken output never enters the cache.
    Store(key, *out);
    return true;
}

// Pages count from 0. Every path runs to the end of the function, so that the file is closed and
// the handlers are put back.
bool ReadTiffRgba(const std::string& path, UINT page, RefImage* out, std::string* error) {
    // libtiff's handlers are global to the process, so the old ones are kept and restored below.
    TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    bool ok = false;
    if (tif == nullptr) {
        *error = path + ": libtiff cannot open it";
    } else if (TIFFSetDirectory(tif, static_cast<tdir_t>(page)) != 1) {
        *error = path + ": no page " + std::to_string(page);
    } else {
        // Start at zero so that a missing tag is caught by the size check.
        uint32_t width = 0, height = 0;
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        if (width == 0 || height == 0 || uint64_t{width} * height > (uint64_t{1} << 28)) {
            *error = path + ": size out of range";
        } else {
            std::vector<uint32_t> raster(size_t{width} * height);
            // Asks for the top row first, as RefImage expects. The final 0 tells libtiff to carry
            // on after decoding errors instead of stopping at the first.
            if (TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0) != 1) {
                *error = path + ": TIFFReadRGBAImageOriented failed";
            } else {
                out->width = width;
                out->height = height;
                out->bits = 8;
                out->hasAlpha = true;
                out->hasColor = true;
                // libtiff's RGBA interface delivers colour already multiplied by alpha.
                out->premultiplied = true;
                out->rgba.resize(raster.size() * 4);
                for (size_t i = 0; i < raster.size(); ++i) {
                    out->rgba[i * 4] = TIFFGetR(raster[i]);
                    out->rgba[i * 4 + 1] = TIFFGetG(raster[i]);
                    out->rgba[i * 4 + 2] = TIFFGetB(raster[i]);
                    out->rgba[i * 4 + 3] = TIFFGetA(raster[i]);
                }
                ok = true;
            }
        }
    }
    if (tif != nullptr) {
        TIFFClose(tif);
    }
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    return ok;
}

// Goes through a converted file because tiff2rgba writes TIFF, not netpbm; ReadTiffRgba then picks
// the page from it.
bool ToolCache::Tiff2Rgba(const std::string& path, UINT page, const std::string& key, RefImage* out,
                          std::string* error) {
    // Passes true for the alpha form, matching what ReadTiffRgba sets on a fresh decode, so cached
    // and new results compare alike.
    if (Cached(key, true, out)) {
        return true;
    }
    if (!OnPath("tiff2rgba")) {
        *error = "tiff2rgba not found: install " + PackageOf("tiff2rgba");
        return false;
    }
    // The tool writes into the cache folder, so it must exist before the run, well before Store
    // would create it.
    MakeDirectories(m_folder);
    // The process id keeps parallel runs from overwriting each other's converted file.
    const std::string converted = m_folder + "/tiff2rgba-" + std::to_string(getpid()) + ".tif";
    ChildOptions options;
    options.timeLimitSeconds = 120;
    const ChildResult r = RunChild({"tiff2rgba", "-c", "none", path, converted}, options);
    bool ok = false;
    if (!r.started || r.exitCode != 0) {
        *error = "tiff2rgba failed: " + Head(r.err + r.startError, 3);
    } else {
        ok = ReadTiffRgba(converted, page, out, error);
    }
    // Removed after success and failure alike, and only once the page has been read from it.
    unlink(converted.c_str());
    if (ok) {
        Store(key, *out);
    }
    return ok;
}

}  // namespace kvconformance
