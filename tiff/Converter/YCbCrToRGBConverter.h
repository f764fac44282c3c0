// YCbCrToRGBConverter: 8-bit YCbCr bands (with or without chroma subsampling, in the
// block layout libtiff delivers) to rows of blue, green, red.
//
// Input: block rows of ceil(width / h) blocks; each block holds its h x v luma bytes,
// row by row, then Cb and Cr. Output: rows of width x 3 bytes.
//
// Routines (they do not give identical bytes; each is exact to its formula):
//   fixed point     integers, chroma terms once per block, each /256 truncating
//   double          per pixel, double precision, floor(x + 0.5)
//   SSSE3           single precision, 8 pixels per step (2 x 1 and 1 x 2 pages), with
//                   a scalar twin for the blocks after the last full step
//   AVX2            the SSSE3 routine's arithmetic 16 pixels per row per step, its
//                   clamp done by saturating packs; the same bytes
//   table           libtiff's TIFFYCbCrtoRGB, for pages with YCbCrCoefficients and
//                   ReferenceBlackWhite (values libtiff cannot use fall back, with a
//                   warning, to the routines without a table)
// Chosen by subsampling: 1x1 fixed; 1x2 and 2x1 AVX2, else SSSE3 (fixed without
// SSSE3); 2x2 double (fixed without SSSE3); any other double.
#pragma once

#include <tiffio.h>

#include "kernel/MakeAligned.h"
#include "tiff/Converter/TiffConverterBase.h"

namespace KVWICKERNEL_SIMD {

// 0.5, the lower limit 0 and the upper limit 255, in four lanes each.
struct alignas(16) XmmClampAndRound {
    XmmClampAndRound();
    float half[4];
    float lower[4];
    float upper[4];
};

}  // namespace KVWICKERNEL_SIMD

namespace KVWICKERNEL_UTILITY {

// The 16-byte vector constants of the SSSE3 kernels.
struct alignas(16) XmmYCbCrCoefficients {
    XmmYCbCrCoefficients();
    BYTE transpose[16];     // four 4-byte blocks into lanes of Y0, Y1, Cb, Cr
    float cbOffset[4];      // 128
    float crOffset[4];      // 128
    float cbToBlue[4];      // 1.772
    float cbToGreen[4];     // -0.34414
    float crToGreen[4];     // -0.71414
    float crToRed[4];       // 1.402
    BYTE pack[16];          // four 4-byte pixels into 12 bytes, then four zeros
    BYTE packRotated[16];   // the same with bytes 4 to 11 first, then 0 to 3
};

// The SSSE3 constants object (made 16-byte aligned by MakeAligned): the six
// single-precision coefficients and the two vector sets.
struct alignas(16) YYUV_Helper {
    YYUV_Helper();
    // Cb offset, Cr offset, Cb to blue, Cb to green, Cr to green, Cr to red.
    float coefficients[6];
    XmmYCbCrCoefficients vectors;
    KVWICKERNEL_SIMD::XmmClampAndRound clamp;
};

}  // namespace KVWICKERNEL_UTILITY

class YCbCrToRGBConverter final : public TiffConverterBase {
public:
    enum class Routine { None, FixedPoint, DoublePrecision, Ssse3, Table, Avx2 };

    // Tests force a routine for the converters made afterwards (None: the normal
    // choice) on pages without a usable table. SSSE3 and AVX2 apply to 2 x 1 and 1 x 2
    // pages on processors that have them only; otherwise the normal choice stands.
    static void KvTestHook_ForceRoutine(Routine routine);

    YCbCrToRGBConverter();
    ~YCbCrToRGBConverter() override;

    HRESULT Initialize(ITiffSource* source);
    std::string GetName() const override;
    HRESULT Process(const BYTE* input, BYTE* output) override;
    HRESULT SelectRoutine();

    Routine ChosenRoutine() const { return m_routine; }

    // Geometry of one band.
    struct Layout {
        UINT width = 0;
        UINT rows = 0;
        UINT h = 1;
        UINT v = 1;
        UINT blocksAcross = 0;
        UINT blockRows = 0;
        UINT blockBytes = 0;   // h x v + 2
        UINT64 inputRowBytes = 0;
        UINT64 outputRowBytes = 0;
    };
    static Layout MakeLayout(UINT width, UINT rows, UINT h, UINT v);

    // The routines over one band (exposed for tests and benchmarks).
    static void ProcessFixedPoint(const Layout& layout, const BYTE* input, BYTE* output);
    static void ProcessDouble(const Layout& layout, const BYTE* input, BYTE* output);
    // vectors: 2 x 1 and 2 x 2 blocks four at a time with SSSE3 (where the processor
    // has it), the same bytes; only for tables TableFitsVectors accepts.
    static void ProcessTable(const Layout& layout, TIFFYCbCrToRGB* table, const BYTE* input, BYTE* output,
                             bool vectors = false);
    static bool TableFitsVectors(const TIFFYCbCrToRGB& table);
    // 2 x 1 and 1 x 2 only; call only when the processor has SSSE3.
    static void ProcessRowsSSSE3(const Layout& layout, const KVWICKERNEL_UTILITY::YYUV_Helper& helper,
                                 const BYTE* input, BYTE* output);
    // The same bytes, 16 pixels a step; call only when the processor has AVX2.
    static void ProcessRowsAVX2(const Layout& layout, const KVWICKERNEL_UTILITY::YYUV_Helper& helper,
                                const BYTE* input, BYTE* output);
    // The same bytes, one block at a time.
    static void ProcessRowsSSSE3Twin(const Layout& layout, const BYTE* input, BYTE* output);

    // The single-precision formula of the SSSE3 kernels for one pixel.
    static void PixelSingle(int y, int cb, int cr, BYTE* bgr);
    static void PixelFixed(int y, int cb, int cr, BYTE* bgr);
    static void PixelDouble(int y, int cb, int cr, BYTE* bgr);
    // libtiff's TIFFYCbCrtoRGB on a table from TIFFYCbCrToRGBInit, the same bytes.
    static void PixelTable(const TIFFYCbCrToRGB& table, int y, int cb, int cr, BYTE* bgr);

    // libtiff's table size: the record rounded to libtiff's machine word (8 bytes on
    // LP64), the clamp table and four lookup tables.
    static constexpr size_t kLibtiffWord = sizeof(int64_t);
    static constexpr size_t kTableBytes = ((sizeof(TIFFYCbCrToRGB) + kLibtiffWord - 1) / kLibtiffWord) * kLibtiffWord +
                                          4 * 256 * sizeof(TIFFRGBValue) + 2 * 256 * sizeof(int) +
                                          3 * 256 * sizeof(int32_t);

private:
    Layout m_layout;
    bool m_hasCoefficients = false;
    Routine m_routine = Routine::None;
    TIFFYCbCrToRGB* m_table = nullptr;  // GlobalAlloc'ed, pages with coefficients only
    bool m_tableVectors = false;
    KVWICKERNEL_UTILITY::AlignedPtr<KVWICKERNEL_UTILITY::YYUV_Helper> m_helper;  // SSSE3 processors only
};
