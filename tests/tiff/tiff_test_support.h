// Shared helpers of the TIFF reading tests: streams over files and bytes, fixtures
// written with libtiff, decoding a page through the reader, the chain and either
// consumer, the normalisation of our pixels to 8-bit RGB, and tiff2rgba's reference.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "platform/win32/file.h"
#include "platform/wic/wicguids.h"
#include "tests/file_support.h"
#include "tiff/CTiffStreamReader.h"
#include "tiff/Converter/TiffToWicConverter.h"
#include "tiff/TiffBitmap.h"
#include "tiff/TiffBitmapSource.h"

namespace tifftest {

inline std::string CorpusDir() { return KV_CORPUS_DIR; }

inline bool CorpusPresent(const std::string& sub) { return std::filesystem::is_directory(CorpusDir() + "/" + sub); }

#define KV_REQUIRE_CORPUS(sub)                                                            \
    do {                                                                                  \
        if (!::tifftest::CorpusPresent(sub)) {                                            \
            GTEST_SKIP() << "corpus folder " << (sub) << " is absent";                    \
        }                                                                                 \
    } while (0)

using kvtest::ReadFileBytes;
using kvtest::TempDir;
using kvtest::WriteFileBytes;

inline KvComPtr<IStream> FileStream(const std::string& path) {
    KvComPtr<IStream> stream;
    KVWICKERNEL::StreamImplCreator::CreateFileStream(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0,
                                                     stream.put(), true);
    return stream;
}

// A read-only stream over bytes that the holder keeps alive.
struct MemoryFile {
    explicit MemoryFile(std::vector<BYTE> data) : bytes(std::move(data)) {
        KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(bytes.data(), static_cast<UINT>(bytes.size()),
                                                                        stream.put());
    }
    std::vector<BYTE> bytes;
    KvComPtr<IStream> stream;
};

// Writes a TIFF with libtiff: fill sets the tags and writes the data of each page.
inline std::vector<BYTE> MakeTiff(const std::function<void(TIFF*)>& fill, const char* mode = "w") {
    TempDir dir;
    const std::string path = dir.File("fixture.tif");
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (tif == nullptr) {
        ADD_FAILURE() << "TIFFOpen failed";
        return {};
    }
    fill(tif);
    TIFFClose(tif);
    return ReadFileBytes(path);
}

// The usual tags of a strip page.
inline void SetStripPage(TIFF* tif, UINT width, UINT height, int bps, int spp, int photometric, UINT rowsPerStrip,
                         int planar = PLANARCONFIG_CONTIG, int compression = COMPRESSION_NONE) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
}

// Writes the whole page's raw bytes as encoded strips of rowsPerStrip rows (one plane
// after the other for planar pages: bytes holds plane 0's rows, then plane 1's...).
inline void WriteStrips(TIFF* tif, const std::vector<BYTE>& bytes) {
    const tmsize_t strip = TIFFStripSize(tif);
    const uint32_t strips = TIFFNumberOfStrips(tif);
    size_t offset = 0;
    for (uint32_t s = 0; s < strips && offset < bytes.size(); ++s) {
        const size_t n = std::min<size_t>(static_cast<size_t>(strip), bytes.size() - offset);
        TIFFWriteEncodedStrip(tif, s, const_cast<BYTE*>(bytes.data() + offset), static_cast<tmsize_t>(n));
        offset += n;
    }
}

struct Opened {
    HRESULT hr = E_FAIL;
    std::shared_ptr<CTiffStreamReader> reader;
    std::shared_ptr<TiffToWicConverter> chain;
};

inline Opened OpenChain(IStream* stream, UINT page = 0, BYTE stopOnError = 1) {
    Opened o;
    o.reader = std::make_shared<CTiffStreamReader>();
    o.hr = o.reader->Initialize(stream, page, stopOnError);
    if (FAILED(o.hr)) {
        return o;
    }
    o.chain = std::make_shared<TiffToWicConverter>();
    o.hr = o.chain->Initialize(o.reader);
    return o;
}

struct Decoded {
    HRESULT hr = E_FAIL;  // the first failure on the way
    GUID format = GUID_NULL;
    UINT width = 0;
    UINT height = 0;
    UINT bpp = 0;
    UINT stride = 0;
    std::vector<BYTE> pixels;
    std::vector<WICColor> palette;
    double dpiX = 0;
    double dpiY = 0;
};

// Decodes one page through TiffBitmap (or, with viaSource, CTiffBitmapSource).
inline Decoded Decode(IStream* stream, UINT page = 0, bool viaSource = false, BYTE stopOnError = 1) {
    Decoded d;
    Opened o = OpenChain(stream, page, stopOnError);
    d.hr = o.hr;
    if (FAILED(d.hr)) {
        return d;
    }
    KvComPtr<IWICBitmapSource> source;
    if (viaSource) {
        KvComPtr<IWICBitmapFrameDecode> frame;
        d.hr = CTiffBitmapSource::CreateTiffSource(o.chain, frame.put());
        if (FAILED(d.hr)) {
            return d;
        }
        source = frame.GetInterfacePtr();
    } else {
        KvComPtr<IKVWicBitmap> bitmap;
        d.hr = TiffBitmap::CreateTiffBitmap(o.chain, bitmap.put());
        if (FAILED(d.hr)) {
            return d;
        }
        d.hr = bitmap->LoadData();
        if (FAILED(d.hr)) {
            return d;
        }
        source = bitmap.GetInterfacePtr();
    }
    source->GetSize(&d.width, &d.height);
    source->GetPixelFormat(&d.format);
    source->GetResolution(&d.dpiX, &d.dpiY);
    KVWICKERNEL_UTILITY::GetEquivalentBitDepth(d.format, &d.bpp);
    d.stride = (d.width * d.bpp + 7) / 8;
    d.pixels.assign(static_cast<size_t>(d.stride) * d.height, 0);
    d.hr = source->CopyPixels(nullptr, d.stride, static_cast<UINT>(d.pixels.size()), d.pixels.data());
    if (FAILED(d.hr)) {
        return d;
    }
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(d.format) || KVWICKERNEL_UTILITY::IsFixedGrayFormat(d.format)) {
        KvComPtr<IWICImagingFactory> factory;
        KvComPtr<IWICPalette> palette;
        if (SUCCEEDED(GetImagingFactory(factory.put())) && SUCCEEDED(factory->CreatePalette(palette.put())) &&
            SUCCEEDED(source->CopyPalette(palette))) {
            UINT count = 0;
            palette->GetColorCount(&count);
            d.palette.resize(count);
            palette->GetColors(count, d.palette.data(), &count);
        }
    }
    return d;
}

inline Decoded DecodeBytes(const std::vector<BYTE>& bytes, UINT page = 0, bool viaSource = false) {
    MemoryFile file(bytes);
    return Decode(file.stream, page, viaSource);
}

// Packed sample of bpp bits (1, 2, 4) or byte at pixel x of a row.
inline UINT SampleAt(const BYTE* row, UINT x, UINT bits) {
    const UINT64 bit = static_cast<UINT64>(x) * bits;
    return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
}

// Our pixels as 8-bit RGB: palette lookup; gray scaled up; BGR swapped; straight
// alpha premultiplied as libtiff's RGBA interface does ((v a + 127) / 255);
// associated alpha and the gray-plus-alpha formats as stored; CMYK as
// (255 - C)(255 - K) / 255, alpha ignored. Empty for a format it does not know.
inline std::vector<BYTE> ToRGB8(const Decoded& d) {
    std::vector<BYTE> rgb(static_cast<size_t>(d.width) * d.height * 3);
    const GUID& f = d.format;
    enum Kind { Indexed, Gray, Bgr, Rgb, Bgra, Pbgra, RgbaAsIs, Cmyk } kind;
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(f)) {
        kind = Indexed;
    } else if (f == GUID_WICPixelFormatBlackWhite || f == GUID_WICPixelFormat2bppGray ||
               f == GUID_WICPixelFormat4bppGray || f == GUID_WICPixelFormat8bppGray) {
        kind = Gray;
    } else if (f == GUID_WICPixelFormat24bppBGR || f == GUID_WICPixelFormat32bppBGR) {
        kind = Bgr;
    } else if (f == GUID_WICPixelFormat24bppRGB) {
        kind = Rgb;
    } else if (f == GUID_WICPixelFormat32bppBGRA) {
        kind = Bgra;
    } else if (f == GUID_WICPixelFormat32bppPBGRA) {
        kind = Pbgra;
    } else if (f == GUID_WICPixelFormat32bppRGBA || f == GUID_WICPixelFormat32bppPRGBA) {
        kind = RgbaAsIs;
    } else if (f == GUID_WICPixelFormat32bppCMYK || f == GUID_WICPixelFormat40bppCMYKAlpha) {
        kind = Cmyk;
    } else {
        return {};
    }
    const UINT bytes = d.bpp / 8;
    const UINT grayScale = d.bpp <= 8 ? 255 / ((1u << d.bpp) - 1) : 0;
    for (UINT y = 0; y < d.height; ++y) {
        const BYTE* row = d.pixels.data() + static_cast<size_t>(y) * d.stride;
        BYTE* out = rgb.data() + static_cast<size_t>(y) * d.width * 3;
        for (UINT x = 0; x < d.width; ++x, out += 3) {
            const BYTE* p = row + static_cast<size_t>(x) * bytes;
            switch (kind) {
                case Indexed: {
                    const UINT i = SampleAt(row, x, d.bpp);
                    const WICColor c = i < d.palette.size() ? d.palette[i] : 0;
                    out[0] = static_cast<BYTE>(c >> 16);
                    out[1] = static_cast<BYTE>(c >> 8);
                    out[2] = static_cast<BYTE>(c);
                    break;
                }
                case Gray:
                    out[0] = out[1] = out[2] = static_cast<BYTE>(SampleAt(row, x, d.bpp) * grayScale);
                    break;
                case Bgr:
                case Pbgra:
                    out[0] = p[2];
                    out[1] = p[1];
                    out[2] = p[0];
                    break;
                case Rgb:
                case RgbaAsIs:
                    out[0] = p[0];
                    out[1] = p[1];
                    out[2] = p[2];
                    break;
                case Bgra:
                    for (int c = 0; c < 3; ++c) {
                        out[c] = static_cast<BYTE>((p[2 - c] * p[3] + 127) / 255);
                    }
                    break;
                case Cmyk:
                    for (int c = 0; c < 3; ++c) {
                        out[c] = static_cast<BYTE>((255 - p[c]) * (255 - p[3]) / 255);
                    }
                    break;
            }
        }
    }
    return rgb;
}

// tiff2rgba -n of every page, as 8-bit RGB per page; empty when the tool fails.
struct Reference {
    bool ok = false;
    std::vector<std::vector<BYTE>> pages;
    std::vector<std::pair<UINT, UINT>> sizes;
};

inline Reference Tiff2Rgba(const std::string& path) {
    Reference ref;
    TempDir dir;
    const std::string out = dir.File("ref.tif");
    const std::string command = "tiff2rgba -n -c none '" + path + "' '" + out + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return ref;
    }
    TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(out.c_str(), "r");
    if (tif != nullptr) {
        do {
            uint32_t w = 0;
            uint32_t h = 0;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
            std::vector<BYTE> rgb(static_cast<size_t>(w) * h * 3);
            for (uint32_t y = 0; y < h; ++y) {
                TIFFReadScanline(tif, rgb.data() + static_cast<size_t>(y) * w * 3, y, 0);
            }
            ref.pages.push_back(std::move(rgb));
            ref.sizes.emplace_back(w, h);
        } while (TIFFReadDirectory(tif) == 1);
        TIFFClose(tif);
        ref.ok = true;
    }
    TIFFSetErrorHandler(oldError);
    TIFFSetWarningHandler(oldWarning);
    return ref;
}

// Runs a shell command; false (with a failure) when it does not exit with 0.
inline bool RunTool(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    if (rc != 0) {
        ADD_FAILURE() << "command failed (" << rc << "): " << command;
        return false;
    }
    return true;
}

}  // namespace tifftest

namespace tifftest {

// Little-endian classic TIFF surgery for hostile fixtures: the entries of the first
// IFD, and in-place patches of one tag's inline value or of the next-IFD offset.
inline uint32_t Le32(const std::vector<BYTE>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
inline uint16_t Le16(const std::vector<BYTE>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
inline void Put32(std::vector<BYTE>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<BYTE>(v >> (8 * i));
    }
}
inline void Put16(std::vector<BYTE>& b, size_t at, uint16_t v) {
    b[at] = static_cast<BYTE>(v);
    b[at + 1] = static_cast<BYTE>(v >> 8);
}

// Offset of the IFD entry of tag in the IFD at ifd (0: none).
inline size_t FindEntry(const std::vector<BYTE>& b, uint32_t ifd, uint16_t tag) {
    const uint16_t count = Le16(b, ifd);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12u * i;
        if (Le16(b, e) == tag) {
            return e;
        }
    }
    return 0;
}

inline uint32_t FirstIfd(const std::vector<BYTE>& b) { return Le32(b, 4); }

// Sets the inline value of a SHORT or LONG tag (count 1) of the first IFD; the
// entry may be switched to LONG to hold a wide value. False when the tag is absent.
inline bool PatchTag(std::vector<BYTE>& b, uint16_t tag, uint32_t value, bool asLong = false) {
    const size_t e = FindEntry(b, FirstIfd(b), tag);
    if (e == 0) {
        return false;
    }
    if (asLong) {
        Put16(b, e + 2, TIFF_LONG);
    }
    if (Le16(b, e + 2) == TIFF_SHORT) {
        Put16(b, e + 8, static_cast<uint16_t>(value));
        Put16(b, e + 10, 0);
    } else {
        Put32(b, e + 8, value);
    }
    return true;
}

// The next-IFD offset field of the IFD at ifd.
inline size_t NextIfdField(const std::vector<BYTE>& b, uint32_t ifd) { return ifd + 2 + 12u * Le16(b, ifd); }

}  // namespace tifftest

namespace tifftest {

// A chain element that serves given bands under a given header.
class BandSource : public ITiffSource {
public:
    TiffHeader header;
    std::vector<std::vector<BYTE>> bands;
    size_t next = 0;
    int restarts = 0;
    HRESULT failWith = S_OK;  // returned instead of the band at index failAt
    size_t failAt = ~size_t{0};

    std::string GetName() const override { return "BandSource"; }
    const TiffHeader* GetHeader() const override { return &header; }
    void Restart() override {
        next = 0;
        ++restarts;
    }
    HRESULT GetData(BYTE* band) override {
        if (next >= bands.size()) {
            return E_ACCESSDENIED;
        }
        if (next == failAt) {
            ++next;
            return failWith;
        }
        std::copy(bands[next].begin(), bands[next].end(), band);
        ++next;
        return S_OK;
    }
};

// A strip header of one band: width x rows samples of bps bits, spp samples.
inline TiffHeader StripHeader(UINT width, UINT rows, UINT bps, UINT spp, UINT photometric,
                              UINT planar = PLANARCONFIG_CONTIG) {
    TiffHeader h;
    h.imageWidth = width;
    h.imageLength = rows;
    h.rowsPerStrip = rows;
    h.bitsPerSample = bps;
    h.samplesPerPixel = spp;
    h.photometric = photometric;
    h.planarConfig = planar;
    h.valid = 1;
    h.empty = 0;
    return h;
}

// Samples of bits each packed most significant bit first in rows of rowSamples (16-
// and 32-bit samples as native words), each row starting on a byte.
inline std::vector<BYTE> Pack(const std::vector<uint32_t>& samples, UINT bits, UINT rowSamples) {
    std::vector<BYTE> out;
    for (size_t start = 0; start < samples.size(); start += rowSamples) {
        uint64_t acc = 0;
        UINT have = 0;
        for (size_t i = start; i < std::min(samples.size(), start + rowSamples); ++i) {
            if (bits == 16 || bits == 32) {
                for (UINT b = 0; b < bits / 8; ++b) {
                    out.push_back(static_cast<BYTE>(samples[i] >> (8 * b)));
                }
                continue;
            }
            acc = (acc << bits) | samples[i];
            have += bits;
            while (have >= 8) {
                out.push_back(static_cast<BYTE>(acc >> (have - 8)));
                have -= 8;
            }
        }
        if (have > 0) {
            out.push_back(static_cast<BYTE>(acc << (8 - have)));
        }
    }
    return out;
}

inline std::vector<uint32_t> Unpack(const std::vector<BYTE>& bytes, UINT bits, UINT rowSamples, UINT rows) {
    std::vector<uint32_t> out;
    const size_t rowBytes = (static_cast<size_t>(rowSamples) * bits + 7) / 8;
    for (UINT r = 0; r < rows; ++r) {
        const BYTE* row = bytes.data() + r * rowBytes;
        for (UINT i = 0; i < rowSamples; ++i) {
            if (bits == 16) {
                out.push_back(row[2 * i] | (row[2 * i + 1] << 8));
            } else if (bits == 32) {
                out.push_back(row[4 * i] | (row[4 * i + 1] << 8) | (row[4 * i + 2] << 16) |
                              (static_cast<uint32_t>(row[4 * i + 3]) << 24));
            } else {
                uint32_t v = 0;
                for (UINT b = 0; b < bits; ++b) {
                    const UINT64 bit = static_cast<UINT64>(i) * bits + b;
                    v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
                }
                out.push_back(v);
            }
        }
    }
    return out;
}

// Pulls one band of an element into a vector of its band size.
inline std::vector<BYTE> Pull(ITiffSource& element, HRESULT* hr = nullptr) {
    std::vector<BYTE> band(static_cast<size_t>(element.GetHeader()->BufferSize()), 0);
    const HRESULT result = element.GetData(band.data());
    if (hr != nullptr) {
        *hr = result;
    }
    return band;
}

}  // namespace tifftest
