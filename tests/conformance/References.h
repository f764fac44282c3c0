// Where each folder's expected pixels come from: files shipped with the corpus, libpng
// linked in, or a Debian tool run on the file (its answer cached in the build tree).
#pragma once

#include <string>
#include <vector>

#include "tests/conformance/RefImage.h"

namespace kvconformance {

bool ReadBytes(const std::string& path, std::vector<BYTE>* out);
bool WriteBytes(const std::string& path, const std::vector<BYTE>& bytes);

// libpng's own decode: palette expanded, tRNS to alpha, gray kept gray, 16 bits kept,
// no gamma. Alpha only when the file has some.
bool PngReference(const std::string& path, RefImage* out, std::string* error);

// PngSuite's json/: [r,g,b,a,...] raw values at 8 bits (16 for 16-bit files), the size
// taken from the PNG's header.
bool PngSuiteJsonReference(const std::string& jsonPath, const std::string& pngPath, RefImage* out,
                           std::string* error);

// Raw 8-bit RGB of a known size (giflib's expected-rgb/*.rgb).
bool RawRgbReference(const std::string& path, UINT width, UINT height, RefImage* out, std::string* error);

// The rows of an uncompressed 32-bit BMP as straight BGRA.
bool Bmp32Reference(const std::string& path, RefImage* out, std::string* error);

// bmpsuite's html-reference/ picture for a file such as "g/pal8.bmp", as its
// bmpsuite.html pairs them (the first picture shown before the file), or "".
std::string BmpsuiteReferenceName(const std::string& html, const std::string& relative);

// The Debian package a reference tool comes with.
std::string PackageOf(const std::string& tool);

class ToolCache {
public:
    explicit ToolCache(std::string folder) : m_folder(std::move(folder)) {}

    // A tool's netpbm/PAM answer on stdout (djpeg -pnm, convert-im6.q16 ... pam:-).
    // `key` names the cache entry. False with the tool's message when it fails.
    bool Netpbm(const std::vector<std::string>& argv, const std::string& key, RefImage* out, std::string* error);
    // tiff2rgba -c none on the file, page `page` of its output read back with libtiff
    // (8-bit RGBA, associated alpha).
    bool Tiff2Rgba(const std::string& path, UINT page, const std::string& key, RefImage* out, std::string* error);

private:
    bool Cached(const std::string& key, bool premultiplied, RefImage* out);
    void Store(const std::string& key, const RefImage& image);
    std::string m_folder;
};

// Reads page `page` of a TIFF through TIFFReadRGBAImageOriented (top-left first).
bool ReadTiffRgba(const std::string& path, UINT page, RefImage* out, std::string* error);

}  // namespace kvconformance
