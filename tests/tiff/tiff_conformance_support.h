// What a page should decode to: tiff2rgba's pixels with the tolerance the routines
// allow, or, where tiff2rgba refuses the layout or reads it otherwise, 8-bit RGB
// computed here from the raw samples with the engine's own formulas.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/CpuFeatures.h"
#include "tests/tiff/tiff_test_support.h"

namespace tifftest {

// Opens a page with libtiff's own messages silenced.
class QuietTiff {
public:
    QuietTiff(const std::string& path, UINT page) {
        m_error = TIFFSetErrorHandler(nullptr);
        m_warning = TIFFSetWarningHandler(nullptr);
        m_tif = TIFFOpen(path.c_str(), "r");
        if (m_tif != nullptr && TIFFSetDirectory(m_tif, static_cast<tdir_t>(page)) != 1) {
            TIFFClose(m_tif);
            m_tif = nullptr;
        }
    }
    ~QuietTiff() {
        if (m_tif != nullptr) {
            TIFFClose(m_tif);
        }
        TIFFSetErrorHandler(m_error);
        TIFFSetWarningHandler(m_warning);
    }
    QuietTiff(const QuietTiff&) = delete;
    QuietTiff& operator=(const QuietTiff&) = delete;
    TIFF* get() const { return m_tif; }

    template <class T>
    T Tag(ttag_t tag, T fallback = T{}) const {
        T v = fallback;
        if (m_tif == nullptr || TIFFGetFieldDefaulted(m_tif, tag, &v) != 1) {
            return fallback;
        }
        return v;
    }

private:
    TIFF* m_tif = nullptr;
    TIFFErrorHandler m_error;
    TIFFErrorHandler m_warning;
};

inline int PageOrientation(const std::string& path, UINT page) {
    QuietTiff t(path, page);
    return t.Tag<uint16_t>(TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
}

inline int MaxDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    if (a.size() != b.size()) {
        return 1000;
    }
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        worst = std::max(worst, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
    }
    return worst;
}

// The engine's bit-length rule: equal depths copy; 8, 16 and 32 among themselves keep
// the high byte or replicate; any other pair scales in single precision.
inline uint32_t ScaleSample(uint32_t v, UINT from, UINT to) {
    if (from == to) {
        return v;
    }
    if (from == 16 && to == 8) {
        return v >> 8;
    }
    if (from == 32 && to == 8) {
        return v >> 24;
    }
    const double maxIn = static_cast<double>((uint64_t{1} << from) - 1);
    const double maxOut = static_cast<double>((uint64_t{1} << to) - 1);
    const float factor = static_cast<float>(maxOut / maxIn);
    const float product = static_cast<float>(v) * factor;
    return static_cast<uint32_t>(std::min<double>(static_cast<uint64_t>(product), maxOut));
}

inline UINT Nearest(UINT bits, UINT minBits, UINT maxBits) {
    return static_cast<UINT>(TiffToWicConverter::NearestBitDepth(static_cast<int>(bits), static_cast<int>(minBits),
                                                                 static_cast<int>(maxBits)));
}

// The page's samples (sample s of pixel x in row y at [(y w + x) spp + s]), read with
// libtiff strip by strip or tile by tile, either planar configuration.
inline std::vector<uint32_t> RawSamples(TIFF* tif, UINT w, UINT h, UINT bps, UINT spp, bool planar) {
    std::vector<uint32_t> out(static_cast<size_t>(w) * h * spp, 0);
    const UINT planes = planar ? spp : 1;
    const UINT perPlane = planar ? 1 : spp;
    const bool tiled = TIFFIsTiled(tif);
    uint32_t bw = w;
    uint32_t bh = 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &bw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &bh);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bh);
        bh = std::min(bh, h);
    }
    const size_t rowBytes = (static_cast<size_t>(bw) * perPlane * bps + 7) / 8;
    std::vector<BYTE> band(rowBytes * bh);
    for (UINT p = 0; p < planes; ++p) {
        for (UINT y0 = 0; y0 < h; y0 += bh) {
            for (UINT x0 = 0; x0 < w; x0 += bw) {
                std::fill(band.begin(), band.end(), 0);
                if (tiled) {
                    TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, p), band.data(),
                                        static_cast<tmsize_t>(band.size()));
                } else {
                    TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, p), band.data(),
                                         static_cast<tmsize_t>(band.size()));
                }
                for (UINT r = 0; r < bh && y0 + r < h; ++r) {
                    const std::vector<BYTE> row(band.begin() + r * rowBytes, band.begin() + (r + 1) * rowBytes);
                    const std::vector<uint32_t> values = Unpack(row, bps, bw * perPlane, 1);
                    for (UINT x = 0; x < bw && x0 + x < w; ++x) {
                        for (UINT s = 0; s < perPlane; ++s) {
                            out[((static_cast<size_t>(y0) + r) * w + x0 + x) * spp + p + s] =
                                values[x * perPlane + s];
                        }
                    }
                }
            }
        }
    }
    return out;
}

// 8-bit RGB of a gray, RGB, palette or CMYK page from its raw samples, as the chain
// and the test's normalisation make it. Empty for other kinds.
inline std::vector<BYTE> RawReference(const std::string& path, UINT page) {
    QuietTiff t(path, page);
    if (t.get() == nullptr) {
        return {};
    }
    const UINT w = t.Tag<uint32_t>(TIFFTAG_IMAGEWIDTH);
    const UINT h = t.Tag<uint32_t>(TIFFTAG_IMAGELENGTH);
    const UINT bps = t.Tag<uint16_t>(TIFFTAG_BITSPERSAMPLE);
    const UINT spp = t.Tag<uint16_t>(TIFFTAG_SAMPLESPERPIXEL);
    const UINT photometric = t.Tag<uint16_t>(TIFFTAG_PHOTOMETRIC);
    const bool planar = t.Tag<uint16_t>(TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE;
    uint16_t extraCount = 0;
    uint16_t* extras = nullptr;
    TIFFGetField(t.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extras);
    const uint16_t firstExtra = extraCount > 0 ? extras[0] : 0;
    const std::vector<uint32_t> s = RawSamples(t.get(), w, h, bps, spp, planar);
    std::vector<BYTE> rgb(static_cast<size_t>(w) * h * 3);
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE && TIFFGetField(t.get(), TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
        return {};
    }
    for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
        const uint32_t* v = s.data() + p * spp;
        BYTE* out = rgb.data() + p * 3;
        switch (photometric) {
            case PHOTOMETRIC_MINISWHITE:
            case PHOTOMETRIC_MINISBLACK: {
                const UINT target = Nearest(bps, 1, 8);
                const uint32_t max = (1u << target) - 1;
                uint32_t g = ScaleSample(v[0], bps, target);
                if (photometric == PHOTOMETRIC_MINISWHITE) {
                    g = max - g;
                }
                out[0] = out[1] = out[2] = static_cast<BYTE>(g * (255 / max));
                break;
            }
            case PHOTOMETRIC_RGB: {
                for (int c = 0; c < 3; ++c) {
                    uint32_t value = ScaleSample(v[c], bps, 8);
                    if (spp == 4 && firstExtra == EXTRASAMPLE_UNASSALPHA) {
                        value = (value * ScaleSample(v[3], bps, 8) + 127) / 255;
                    }
                    out[c] = static_cast<BYTE>(value);
                }
                break;
            }
            case PHOTOMETRIC_PALETTE: {
                const UINT target = bps <= 8 ? Nearest(bps, 1, 8) : 16;
                const uint32_t i = v[0] & ((1u << std::min(bps, target)) - 1);
                out[0] = static_cast<BYTE>(red[i] >> 8);
                out[1] = static_cast<BYTE>(green[i] >> 8);
                out[2] = static_cast<BYTE>(blue[i] >> 8);
                break;
            }
            case PHOTOMETRIC_SEPARATED: {
                const uint32_t k = ScaleSample(v[3], bps, 8);
                for (int c = 0; c < 3; ++c) {
                    out[c] = static_cast<BYTE>((255 - ScaleSample(v[c], bps, 8)) * (255 - k) / 255);
                }
                break;
            }
            default:
                return {};
        }
    }
    return rgb;
}

struct Expectation {
    std::vector<BYTE> rgb;
    int tolerance = 0;
    std::string source;
};

// tiff2rgba's page, unless it has none or reads the page otherwise (colour maps whose
// entries are all below 256, taken as 8-bit maps); then the raw reference.
inline Expectation ExpectedPage(const std::string& path, UINT page, const Reference& ref) {
    Expectation e;
    QuietTiff t(path, page);
    const UINT photometric = t.Tag<uint16_t>(TIFFTAG_PHOTOMETRIC);
    const UINT compression = t.Tag<uint16_t>(TIFFTAG_COMPRESSION);
    const UINT bps = t.Tag<uint16_t>(TIFFTAG_BITSPERSAMPLE);
    const UINT spp = t.Tag<uint16_t>(TIFFTAG_SAMPLESPERPIXEL);
    bool smallMap = false;
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (photometric == PHOTOMETRIC_PALETTE && bps <= 16 && t.get() != nullptr &&
        TIFFGetField(t.get(), TIFFTAG_COLORMAP, &red, &green, &blue) == 1) {
        smallMap = true;
        for (size_t i = 0; i < (size_t{1} << bps); ++i) {
            smallMap = smallMap && red[i] < 256 && green[i] < 256 && blue[i] < 256;
        }
    }
    // tiff2rgba misplaces the samples of the last tile column of 16-bit gray pages.
    const bool gray16Tiles = t.get() != nullptr && TIFFIsTiled(t.get()) && bps == 16 && spp == 1 &&
                             (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
    if (!ref.ok || page >= ref.pages.size() || smallMap || gray16Tiles) {
        e.rgb = RawReference(path, page);
        e.source = "raw samples";
        return e;
    }
    e.rgb = ref.pages[page];
    e.source = "tiff2rgba";
    float* coefficients = nullptr;
    float* reference = nullptr;
    const bool tables = t.get() != nullptr && (TIFFGetField(t.get(), TIFFTAG_YCBCRCOEFFICIENTS, &coefficients) == 1 ||
                                               TIFFGetField(t.get(), TIFFTAG_REFERENCEBLACKWHITE, &reference) == 1);
    if (photometric == PHOTOMETRIC_YCBCR && compression != COMPRESSION_JPEG && !tables) {
        uint16_t hs = 0;
        uint16_t vs = 0;
        TIFFGetFieldDefaulted(t.get(), TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
        const bool ssse3 = KVWICKERNEL_SIMD::HasSSSE3();
        const bool fixed = (hs == 1 && vs == 1) || (!ssse3 && hs * vs <= 4 && hs <= 2 && vs <= 2);
        e.tolerance = fixed ? 2 : 1;
    } else if (photometric == PHOTOMETRIC_RGB && bps == 16) {
        e.tolerance = spp == 4 ? 2 : 1;  // libtiff rounds 16-bit samples, and before premultiplying
    }
    return e;
}

}  // namespace tifftest

namespace tifftest {

// Decodes every page of the file (with stop-on-error, and without it where a read
// fails) and checks it against its expected pixels; the bitmap source must give the
// bitmap's bytes. Pages in skip, and pages whose orientation is not top-left, are
// left out. Returns the pages compared.
inline size_t CheckPages(const std::string& path, const std::vector<UINT>& skip = {}) {
    auto stream = FileStream(path);
    if (stream == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return 0;
    }
    UINT pages = 1;
    {
        CTiffStreamReader counter;
        if (SUCCEEDED(counter.Initialize(stream, 0, 1))) {
            counter.GetPageCount(&pages);
        }
    }
    const Reference ref = Tiff2Rgba(path);
    size_t compared = 0;
    for (UINT page = 0; page < pages; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        if (std::find(skip.begin(), skip.end(), page) != skip.end() ||
            PageOrientation(path, page) != ORIENTATION_TOPLEFT) {
            continue;
        }
        Decoded ours = Decode(stream, page);
        if (ours.hr == WINCODEC_ERR_INTERNALERROR) {
            // A read that libtiff fails: without stop-on-error the page is what libtiff gave.
            ours = Decode(stream, page, false, 0);
        }
        EXPECT_EQ(ours.hr, S_OK);
        if (FAILED(ours.hr)) {
            continue;
        }
        const std::vector<BYTE> rgb = ToRGB8(ours);
        EXPECT_FALSE(rgb.empty()) << "format without a normalisation";
        const Expectation expected = ExpectedPage(path, page, ref);
        EXPECT_FALSE(expected.rgb.empty()) << "no reference";
        if (rgb.empty() || expected.rgb.empty()) {
            continue;
        }
        EXPECT_LE(MaxDifference(rgb, expected.rgb), expected.tolerance) << expected.source;
        ++compared;
        const Decoded banded = Decode(stream, page, true, 0);
        EXPECT_EQ(banded.hr, S_OK);
        EXPECT_TRUE(banded.pixels == ours.pixels) << "the bitmap source differs from the bitmap";
    }
    return compared;
}

}  // namespace tifftest
