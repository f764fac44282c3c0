// Fixtures for the decoder, encoder and converter tests: a temporary folder, TIFF
// files written and read back with libtiff, engine bitmaps of known pixels wrapped as
// core bitmaps, and a stream that counts every call the engine makes on it.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/managed/core_bitmap_support.h"
#include "tests/managed/test_stream.h"

namespace frametest {

inline std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A folder of its own for each test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        static int serial = 0;
        m_dir = (std::filesystem::path(::testing::TempDir()) /
                 ("kv_frames_" + std::to_string(getpid()) + "_" + std::to_string(++serial)))
                    .lexically_normal()
                    .string();
        std::filesystem::create_directories(m_dir);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

private:
    std::string m_dir;
};

// One page for libtiff: packed rows of bits per pixel (1 or 8, gray; 24, RGB).
struct TiffPage {
    int width = 0;
    int height = 0;
    int bits = 8;
    uint16_t compression = COMPRESSION_NONE;
    double resolution = 300;  // negative: no resolution tags
    int rowsPerStrip = 0;     // 0: one strip
    std::vector<uint16_t> colormap;  // 3 x 2^bits entries (red, green, blue): a palette page
    std::vector<uint8_t> rows;

    int Stride() const { return (width * bits + 7) / 8; }
};

// Rows from value(x, y): a gray level, 0 or 1 for bilevel (1 is black, min-is-white),
// or 0x00RRGGBB.
inline TiffPage MakePage(int width, int height, int bits, uint16_t compression,
                         const std::function<uint32_t(int, int)>& value) {
    TiffPage page;
    page.width = width;
    page.height = height;
    page.bits = bits;
    page.compression = compression;
    page.rows.assign(size_t(page.Stride()) * height, 0);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = page.rows.data() + size_t(y) * page.Stride();
        for (int x = 0; x < width; ++x) {
            const uint32_t v = value(x, y);
            if (bits == 1) {
                row[x / 8] |= uint8_t((v & 1) << (7 - x % 8));
            } else if (bits == 8) {
                row[x] = uint8_t(v);
            } else {
                row[3 * x] = uint8_t(v >> 16);
                row[3 * x + 1] = uint8_t(v >> 8);
                row[3 * x + 2] = uint8_t(v);
            }
        }
    }
    return page;
}

inline void WriteTiff(const std::string& path, const std::vector<TiffPage>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    for (const TiffPage& p : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(p.bits == 24 ? 8 : p.bits));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(p.bits == 24 ? 3 : 1));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        if (!p.colormap.empty()) {
            const size_t n = p.colormap.size() / 3;
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
            TIFFSetField(tif, TIFFTAG_COLORMAP, p.colormap.data(), p.colormap.data() + n, p.colormap.data() + 2 * n);
        } else {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                         p.bits == 1 ? PHOTOMETRIC_MINISWHITE : p.bits == 8 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        }
        TIFFSetField(tif, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(p.rowsPerStrip > 0 ? p.rowsPerStrip : p.height));
        if (p.resolution >= 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(p.resolution));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(p.resolution));
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        if (pages.size() > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        }
        for (int y = 0; y < p.height; ++y) {
            ASSERT_EQ(TIFFWriteScanline(tif, const_cast<uint8_t*>(p.rows.data()) + size_t(y) * p.Stride(), uint32_t(y)),
                      1);
        }
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    }
    TIFFClose(tif);
}

// The Compression tag of every page.
inline std::vector<int> TiffCompressions(const std::string& path) {
    std::vector<int> out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) {
        return out;
    }
    do {
        uint16_t c = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &c);
        out.push_back(c);
    } while (TIFFReadDirectory(tif));
    TIFFClose(tif);
    return out;
}

// A page's pixels through libtiff, packed rows as the file stores them.
inline std::vector<uint8_t> TiffPixels(const std::string& path, int page) {
    std::vector<uint8_t> out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr || !TIFFSetDirectory(tif, uint16_t(page))) {
        if (tif) TIFFClose(tif);
        return out;
    }
    uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    const tmsize_t stride = TIFFScanlineSize(tif);
    out.resize(size_t(stride) * height);
    for (uint32_t y = 0; y < height; ++y) {
        TIFFReadScanline(tif, out.data() + size_t(y) * stride, y);
    }
    TIFFClose(tif);
    return out;
}

// A page as libtiff renders it (ABGR words, rows from the top), photometric applied.
inline std::vector<uint32_t> TiffRgba(const std::string& path, int page) {
    std::vector<uint32_t> out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr || !TIFFSetDirectory(tif, uint16_t(page))) {
        if (tif) TIFFClose(tif);
        return out;
    }
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    out.resize(size_t(width) * height);
    if (!TIFFReadRGBAImageOriented(tif, width, height, out.data(), ORIENTATION_TOPLEFT, 0)) {
        out.clear();
    }
    TIFFClose(tif);
    return out;
}

// Every raw strip of a page.
inline std::vector<std::vector<uint8_t>> TiffRawStrips(const std::string& path, int page) {
    std::vector<std::vector<uint8_t>> out;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr || !TIFFSetDirectory(tif, uint16_t(page))) {
        if (tif) TIFFClose(tif);
        return out;
    }
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        const tmsize_t size = TIFFRawStripSize(tif, s);
        std::vector<uint8_t> strip(size_t(size > 0 ? size : 0));
        if (size > 0) {
            TIFFReadRawStrip(tif, s, strip.data(), size);
        }
        out.push_back(std::move(strip));
    }
    TIFFClose(tif);
    return out;
}

// A core bitmap of that engine format with pixels from value(x, y) as MakePage
// gives them (BlackWhite: 1 is white, as the engine's format has it).
inline std::shared_ptr<coretest::KvBitmapSource> CoreBitmap(int width, int height, const GUID& format,
                                                          const std::function<uint32_t(int, int)>& value,
                                                          double dpi = 96) {
    KvComPtr<IWICBitmap> bitmap = coretest::MakeBitmap(width, height, format, dpi, dpi);
    const int bits = format == GUID_WICPixelFormatBlackWhite ? 1 : format == GUID_WICPixelFormat8bppGray ? 8 : 24;
    coretest::FillRows(bitmap.get(), [&](uint8_t* row, int y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t v = value(x, y);
            if (bits == 1) {
                row[x / 8] = uint8_t((row[x / 8] & ~(0x80 >> (x % 8))) | ((v & 1) << (7 - x % 8)));
            } else if (bits == 8) {
                row[x] = uint8_t(v);
            } else {
                row[3 * x] = uint8_t(v);
                row[3 * x + 1] = uint8_t(v >> 8);
                row[3 * x + 2] = uint8_t(v >> 16);
            }
        }
    });
    return coretest::Wrap(bitmap.get());
}

// A test stream that also counts the calls that do not read.
class CountingStream : public managedtest::TestStream {
public:
    using TestStream::TestStream;
    int64_t Length() const override {
        ++lengths;
        return TestStream::Length();
    }
    int64_t Seek(int64_t offset, System::IO::SeekOrigin origin) override {
        ++seeks;
        return TestStream::Seek(offset, origin);
    }
    using TestStream::Position;
    void Position(int64_t value) override {
        ++seeks;
        TestStream::Position(value);
    }
    int Calls() const { return int(reads.size()) + seeks + lengths; }

    int seeks = 0;
    mutable int lengths = 0;
};

}  // namespace frametest
