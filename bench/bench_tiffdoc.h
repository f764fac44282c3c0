// The 20-page A4 300 dpi G4 document the TIFF benchmarks read, copy and load: lines of
// black "words" on white, as a scanned letter compresses; and the tags of a page, read
// and set, to give libtiff the layout the engine wrote; and a page decoded by libtiff
// itself, the peer of the engine's loads.
#pragma once

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/com/types.h"

namespace benchtiff {

constexpr UINT kPageWidth = 2480, kPageHeight = 3508, kPages = 20;
constexpr UINT kPageStride = (kPageWidth + 7) / 8;

// One page of 1-bit rows, 1 = black (MinIsWhite); random carries on from page to page.
inline void FillLetterPage(std::vector<BYTE>& page, std::mt19937& random) {
    page.assign(size_t(kPageStride) * kPageHeight, BYTE(0));
    for (UINT top = 200; top + 40 < kPageHeight - 200; top += 60) {
        for (UINT x = 200; x < kPageWidth - 300;) {
            const UINT word = 40 + random() % 160;
            for (UINT y = top; y < top + 30; ++y) {
                for (UINT i = x; i < x + word; ++i) {
                    if ((random() & 3) != 0) {
                        page[size_t(y) * kPageStride + i / 8] |= BYTE(0x80 >> (i % 8));
                    }
                }
            }
            x += word + 25;
        }
    }
}

// The tags of one page: 1-bit MinIsWhite, 300 dpi, one G4 strip.
inline void SetG4PageTags(TIFF* tif) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kPageWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kPageHeight);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kPageHeight);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

// Writes a page's rows; false when libtiff cannot.
inline bool WriteG4Rows(TIFF* tif, const std::vector<BYTE>& page) {
    for (UINT y = 0; y < kPageHeight; ++y) {
        if (TIFFWriteScanline(tif, const_cast<BYTE*>(page.data()) + size_t(y) * kPageStride, y, 0) != 1) {
            return false;
        }
    }
    return true;
}

// Writes the document (its first pages pages) to path, each page one G4 strip; false
// when libtiff cannot.
inline bool WriteG4Document(const std::string& path, UINT pages = kPages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) {
        return false;
    }
    std::mt19937 random(7);
    std::vector<BYTE> page;
    bool ok = true;
    for (UINT n = 0; n < pages && ok; ++n) {
        FillLetterPage(page, random);
        SetG4PageTags(tif);
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, n, pages);
        ok = WriteG4Rows(tif, page) && TIFFWriteDirectory(tif) == 1;
    }
    TIFFClose(tif);
    return ok;
}

// The tags of a page the engine wrote, which libtiff is given for the same page.
struct PageTags {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, compression = 0, predictor = PREDICTOR_NONE, unit = 0;
    float xres = 0, yres = 0;
};

inline bool ReadTags(TIFF* tif, PageTags* tags) {
    PageTags t;
    const bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width) == 1 &&
                    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height) == 1 &&
                    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip) == 1 &&
                    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &t.bits) == 1 &&
                    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples) == 1 &&
                    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric) == 1 &&
                    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &t.compression) == 1;
    if (t.compression == COMPRESSION_LZW || t.compression == COMPRESSION_ADOBE_DEFLATE) {
        TIFFGetField(tif, TIFFTAG_PREDICTOR, &t.predictor);
    }
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &t.xres);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &t.yres);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &t.unit);
    *tags = t;
    return ok;
}

inline void SetTags(TIFF* tif, const PageTags& t) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, t.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, t.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, t.rowsPerStrip);
    if (t.predictor != PREDICTOR_NONE) {
        TIFFSetField(tif, TIFFTAG_PREDICTOR, t.predictor);
    }
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, t.xres);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, t.yres);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, t.unit);
}

// A page read by libtiff itself, as the peer of the engine loading it: opened per page
// without memory mapping, as the engine's file stream reads the file, every strip
// decoded into one page buffer; jpegRgb has libtiff turn JPEG's YCbCr into RGB.
inline bool LibtiffPage(const std::string& path, UINT page, bool jpegRgb = false) {
    TIFF* tif = TIFFOpen(path.c_str(), "rm");
    if (tif == nullptr || TIFFSetDirectory(tif, tdir_t(page)) != 1) {
        if (tif != nullptr) {
            TIFFClose(tif);
        }
        return false;
    }
    if (jpegRgb) {
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    const tmsize_t strip = TIFFStripSize(tif);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    std::vector<BYTE> pixels(size_t(strip) * strips);
    bool ok = true;
    for (uint32_t s = 0; s < strips && ok; ++s) {
        ok = TIFFReadEncodedStrip(tif, s, pixels.data() + size_t(strip) * s, strip) >= 0;
    }
    benchmark::DoNotOptimize(pixels.data());
    TIFFClose(tif);
    return ok;
}

}  // namespace benchtiff
