// The row pipeline of the system format converter, without COM: it turns rows of one
// pixel layout into rows of another through the canonical RGBA row of WICPixelRows.h.
//
// Quantized targets (the indexed formats, BlackWhite, 2bppGray, 4bppGray):
//  - Gray targets take the 8bppGray value first; without dithering the nearest level
//    wins (BlackWhite: white from 128), as l = (v x (levels - 1) + 127) / 255.
//  - Indexed targets take the nearest palette entry by squared distance over R, G, B
//    and A; among equal distances the lowest index wins, so a palette colour maps to
//    its first index. When the palette has a fully transparent entry, a pixel whose
//    alpha is 0 or below the alpha threshold (percent of 255) takes the first such entry.
//  - Error diffusion (WICBitmapDitherTypeErrorDiffusion) is Floyd-Steinberg with each
//    pixel gathering its processed neighbours' errors: sum = 16 v + 8 + 7 e(x-1, y)
//    + 5 e(x, y-1) + 3 e(x+1, y-1) + e(x-1, y-1), value = clamp(sum / 16, 0, 255), error
//    = value - chosen level (per channel R, G, B for palettes; transparent choices carry
//    no error). It runs over whole image rows from the top, so the result does not
//    depend on how the rows are requested.
//  - Ordered dithers (Ordered4x4/8x8/16x16; the spiral types take the ordered matrix of
//    their size) add a Bayer threshold at the image position: for gray levels
//    l = (v x (levels - 1) x 2N + 255 x (2t + 1)) / (510 N) with N = n x n and t the
//    matrix entry; for palettes every channel moves by ((2t + 1 - N) / 2N) x 255 / (k - 1),
//    k = max(2, round(cbrt(palette size))), before the nearest entry is taken.
//  - Other targets ignore the dither (16-bit colour rounds to nearest).
#pragma once

#include <memory>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/wic/WICPixelRows.h"

namespace kvwic {

// WICBitmapDitherType values.
inline constexpr UINT kDitherNone = 0;
inline constexpr UINT kDitherErrorDiffusion = 8;

struct KvConversionSpec {
    KvPixelLayout source = KvPixelLayout::Gray8;
    KvPixelLayout target = KvPixelLayout::Gray8;
    std::vector<uint32_t> sourcePalette;  // WICColor 0xAARRGGBB, for indexed sources
    std::vector<uint32_t> targetPalette;  // for indexed targets, 1 .. 2^bits entries
    UINT dither = kDitherNone;            // WICBitmapDitherType 0 .. 8
    double alphaThresholdPercent = 0.0;
    UINT imageWidth = 0;
    // False keeps byte-moving conversions on the general path (tests compare the two).
    bool directRows = true;
};

// Working rows of one CopyPixels call; sized for a row width by Prepare.
struct KvRowScratch {
    std::vector<BYTE> rgba8;
    std::vector<uint16_t> rgba16;
    std::vector<BYTE> values;
    std::vector<BYTE> gray;
    std::vector<uint64_t> nearestCache;  // packed (rgba << 16 | index + 1), 0 = empty
};

class KvNearestCells;

class KvFormatConverterCore {
public:
    KvFormatConverterCore();
    ~KvFormatConverterCore();

    // E_INVALIDARG for a palette that is missing, empty or too long for the target, a
    // dither above 8 or a threshold outside 0..100; E_OUTOFMEMORY.
    HRESULT Initialize(const KvConversionSpec& spec);

    const KvConversionSpec& Spec() const { return m_spec; }

    // True when the rows only move bytes (the direct rows of KvShuffleRow).
    bool MovesBytes() const { return m_path == Path::Shuffle; }

    // True when rows must be fed whole and in order from the top (error diffusion).
    bool Sequential() const { return m_sequential; }

    // Sizes the scratch rows for `width` pixels; E_OUTOFMEMORY.
    HRESULT Prepare(UINT width, KvRowScratch* scratch) const;

    // Stateless conversion of `count` pixels of image row y from column x; src holds
    // them from bit 0. The bits of dst after the last pixel keep their values.
    void ConvertRow(const BYTE* src, UINT x, UINT y, UINT count, BYTE* dst, KvRowScratch& scratch) const;

    // Sequential conversion: src is the whole image row NextRow(); the pixels from
    // column outX, outCount of them, are written to dst (none when dst is null).
    void ConvertNextRow(const BYTE* src, BYTE* dst, UINT outX, UINT outCount, KvRowScratch& scratch);
    UINT NextRow() const { return m_nextRow; }
    void Restart();

private:
    enum class Path { General, Table, Gray24, Gray32, Shuffle };

    void BuildTable();
    bool FindDirectShuffle();
    void Quantize(const BYTE* rgba8, UINT x, UINT y, UINT count, BYTE* values, KvRowScratch& s) const;
    void Diffuse(const BYTE* rgba8, UINT count, BYTE* values, KvRowScratch& s);
    void ToCanonical8(const BYTE* src, UINT count, KvRowScratch& s) const;
    void GeneralRow(const BYTE* src, UINT x, UINT y, UINT count, BYTE* dst, KvRowScratch& s) const;
    BYTE Nearest(uint32_t r, uint32_t g, uint32_t b, uint32_t a, KvRowScratch& s) const;
    BYTE GrayLevel(uint32_t v) const { return BYTE((v * (m_levels - 1) + 127) / 255); }

    KvConversionSpec m_spec;
    KvPixelLayoutInfo m_src{};
    KvPixelLayoutInfo m_dst{};
    Path m_path = Path::General;
    bool m_keepPremultiplied = false;
    bool m_grayTarget = false;  // BlackWhite, Gray2, Gray4
    UINT m_levels = 0;
    bool m_sequential = false;
    UINT m_orderedSize = 0;  // Bayer matrix side, 0 for none
    std::vector<uint16_t> m_bayer;
    int m_orderedSpread = 0;
    std::unique_ptr<KvPaletteRGBA> m_srcPalette;
    std::unique_ptr<KvPaletteRGBA> m_dstPalette;
    std::unique_ptr<KvNearestCells> m_nearestCells;  // for palettes too long to search whole
    int m_transparentIndex = -1;
    UINT m_alphaCut = 0;  // alpha values below it are treated as transparent

    KvByteShuffle m_shuffle;  // Shuffle path

    // Table path: the target pixel (bytes) or the target value of each source value.
    std::vector<BYTE> m_table;
    UINT m_tableEntryBytes = 0;

    // Error diffusion state.
    UINT m_nextRow = 0;
    std::vector<int32_t> m_prev;
    std::vector<int32_t> m_cur;
};

}  // namespace kvwic
