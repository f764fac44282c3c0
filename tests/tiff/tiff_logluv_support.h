// SGILog fixtures written with libtiff (LogLuv of either encoding, LogL; strips or
// tiles; samples given as XYZ / Y floats or as the codec's words), and libtiff's own
// RGBA reading of a file, the reference the engine's pixels must equal byte for byte.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/file_support.h"

namespace logluvtest {

struct LogPage {
    uint16_t photometric = PHOTOMETRIC_LOGLUV;  // or PHOTOMETRIC_LOGL
    uint16_t compression = COMPRESSION_SGILOG;  // or COMPRESSION_SGILOG24
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t rows = 1;       // rows per strip, or the tile length when tileWidth is set
    uint32_t tileWidth = 0;  // 0: strips
    // What samples holds, row after row: SGILOGDATAFMT_FLOAT (X, Y, Z or Y floats),
    // SGILOGDATAFMT_RAW (one 32-bit word a pixel, LogLuv) or SGILOGDATAFMT_16BIT
    // (one int16 a pixel, LogL).
    int dataFormat = SGILOGDATAFMT_FLOAT;
    bool bigEndian = false;
};

inline size_t PixelBytes(const LogPage& p) {
    if (p.dataFormat == SGILOGDATAFMT_FLOAT) {
        return p.photometric == PHOTOMETRIC_LOGL ? 4 : 12;
    }
    return p.dataFormat == SGILOGDATAFMT_16BIT ? 2 : 4;
}

// The page as a TIFF file (tags, when given, sets more tags before the data); empty
// (with a failure) when libtiff refuses it.
inline std::vector<BYTE> WriteLogPage(const LogPage& p, const std::vector<BYTE>& samples,
                                      const std::function<void(TIFF*)>& tags = {}) {
    kvtest::TempDir dir;
    const std::string path = dir.File("logluv.tif");
    TIFF* tif = TIFFOpen(path.c_str(), p.bigEndian ? "wb" : "wl");
    if (tif == nullptr) {
        ADD_FAILURE() << "TIFFOpen failed";
        return {};
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.photometric == PHOTOMETRIC_LOGL ? 1 : 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
    TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, p.dataFormat);
    TIFFSetField(tif, TIFFTAG_SGILOGENCODE, SGILOGENCODE_NODITHER);
    if (tags) {
        tags(tif);
    }
    const size_t pixel = PixelBytes(p);
    const size_t rowBytes = pixel * p.width;
    bool ok = samples.size() == rowBytes * p.height;
    if (p.tileWidth == 0) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.rows);
        for (uint32_t y = 0, s = 0; ok && y < p.height; y += p.rows, ++s) {
            const uint32_t rows = std::min(p.rows, p.height - y);
            ok = TIFFWriteEncodedStrip(tif, s, const_cast<BYTE*>(samples.data() + y * rowBytes),
                                       static_cast<tmsize_t>(rows * rowBytes)) >= 0;
        }
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, p.tileWidth);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, p.rows);
        std::vector<BYTE> tile(pixel * p.tileWidth * p.rows);
        for (uint32_t y = 0; ok && y < p.height; y += p.rows) {
            for (uint32_t x = 0; ok && x < p.width; x += p.tileWidth) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < p.rows && y + r < p.height; ++r) {
                    const size_t columns = std::min(p.tileWidth, p.width - x);
                    std::memcpy(tile.data() + r * pixel * p.tileWidth, samples.data() + (y + r) * rowBytes + x * pixel,
                                columns * pixel);
                }
                ok = TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, 0), tile.data(),
                                          static_cast<tmsize_t>(tile.size())) >= 0;
            }
        }
    }
    TIFFClose(tif);
    if (!ok) {
        ADD_FAILURE() << "writing the SGILog page failed";
        return {};
    }
    return kvtest::ReadFileBytes(path);
}

template <class T>
void Append(std::vector<BYTE>& out, T value) {
    const size_t at = out.size();
    out.resize(at + sizeof value);
    std::memcpy(out.data() + at, &value, sizeof value);
}

// Float samples of count pixels: zero, negative, tiny, the brightest the encodings
// hold and past it, exactly 1, out-of-gamut chroma, then random luminance over forty
// orders of magnitude with random chroma (and random sign for LogL).
inline std::vector<BYTE> VariedFloats(bool gray, size_t count, unsigned seed) {
    const float big = std::numeric_limits<float>::max();
    const std::vector<std::vector<float>> fixed = {
        {0.f, 0.f, 0.f},     {1.f, 1.f, 1.f},        {0.5f, -1.f, 0.5f},   {-1.f, 1.f, 2.f},
        {1e-30f, 1e-30f, 1e-30f}, {3e38f, 3e38f, 3e38f}, {big, big, big}, {1e19f, 2e19f, 1e19f},
        {16.f, 16.f, 16.f},  {20.f, 15.f, 10.f},     {0.95f, 1.f, 1.09f},  {5.f, 1.f, 0.f},
        {0.f, 1.f, 5.f},     {0.f, 1.f, 0.f},        {0.25f, 0.2f, 0.3f},  {1e-5f, 2e-4f, 3e-5f},
    };
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<BYTE> out;
    for (size_t i = 0; i < count; ++i) {
        float xyz[3] = {};
        if (i < fixed.size()) {
            std::copy(fixed[i].begin(), fixed[i].end(), xyz);
        } else {
            const double y = std::exp(unit(random) * 92.0 - 46.0);
            const double cx = unit(random) * 0.8 + 0.01;
            const double cy = unit(random) * 0.8 + 0.01;
            xyz[0] = static_cast<float>(cx / cy * y);
            xyz[1] = static_cast<float>(y);
            xyz[2] = static_cast<float>((1.0 - cx - cy) / cy * y);
        }
        if (gray) {
            Append(out, i >= fixed.size() && unit(random) < 0.1 ? -xyz[1] : xyz[1]);
        } else {
            for (float v : xyz) {
                Append(out, v);
            }
        }
    }
    return out;
}

// libtiff's RGBA reading of page 0, top row first (R, G, B, A bytes); ok is its result.
struct Rgba {
    int ok = 0;
    std::vector<BYTE> pixels;
};

inline Rgba LibtiffRgba(const std::vector<BYTE>& file, int stopOnError = 1) {
    Rgba out;
    kvtest::TempDir dir;
    const std::string path = dir.File("reference.tif");
    kvtest::WriteFileBytes(path, file);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        return out;
    }
    uint32_t w = 0;
    uint32_t h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    out.ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, stopOnError);
    TIFFClose(tif);
    out.pixels.resize(raster.size() * 4);
    for (size_t i = 0; i < raster.size(); ++i) {
        out.pixels[4 * i] = static_cast<BYTE>(TIFFGetR(raster[i]));
        out.pixels[4 * i + 1] = static_cast<BYTE>(TIFFGetG(raster[i]));
        out.pixels[4 * i + 2] = static_cast<BYTE>(TIFFGetB(raster[i]));
        out.pixels[4 * i + 3] = static_cast<BYTE>(TIFFGetA(raster[i]));
    }
    return out;
}

// Index of the first differing byte of a and b, or -1 when they are equal.
inline int64_t FirstDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    if (a.size() != b.size()) {
        return static_cast<int64_t>(std::min(a.size(), b.size()));
    }
    const auto m = std::mismatch(a.begin(), a.end(), b.begin());
    return m.first == a.end() ? -1 : static_cast<int64_t>(m.first - a.begin());
}

}  // namespace logluvtest
