// The pixel converters of the TIFF band chain. Each changes one aspect of the layout
// and describes the result in its output header; every converter works on whole
// bands of their nominal size (the rows of a short last strip, or of a tile reaching
// past the image, are converted like the others).
//
//   VariableBitLength::BitLengthConverter  bits per sample (scaling, or index for palettes)
//   PlanarToChunkyConverter                separate 8-bit planes to interleaved samples
//   BitwiseNegation                        WhiteIsZero to BlackIsZero (every bit)
//   GrayAlphaConverter                     gray + extra sample to gray, gray, gray, alpha
//                                          (or to gray when the sample is no alpha)
//   PaletteToRGBConverter                  8- or 16-bit indices to blue, green, red
//   ByteOrderConverter                     RGB(A) to BGR(A)
//   TileToStripConverter                   a row of tiles to one full-width band
//   YCbCrToRGBConverter                    (YCbCrToRGBConverter.h)
#pragma once

#include <memory>
#include <vector>

#include "kernel/ByteOrderSwap3.h"
#include "platform/wic/WICPixelRows.h"
#include "tiff/Converter/TiffConverterBase.h"

namespace VariableBitLength {

class BitLengthConverter final : public TiffConverterBase {
public:
    // Converts the source's samples to outputBits (1 to 32) bits.
    HRESULT Initialize(ITiffSource* source, UINT outputBits);
    std::string GetName() const override;
    HRESULT Process(const BYTE* input, BYTE* output) override;

    // Picks the routine for the recorded depths and mode.
    HRESULT SetProcessPointer();

    struct Geometry {
        UINT inputBits = 0;
        UINT outputBits = 0;
        UINT samplesPerRow = 0;  // the band's width, times SamplesPerPixel for interleaved samples
        UINT rowsPerBand = 0;
        UINT64 inputRowBytes = 0;
        UINT64 outputRowBytes = 0;
        bool scaling = true;     // false for palette indices
    };
    using Routine = void (*)(const Geometry& geometry, const BYTE* input, BYTE* output);

    Routine ChosenRoutine() const { return m_routine; }
    // The bit-stream routine, which takes any pair of depths from 1 to 32 bits; every
    // other routine gives its bytes (exposed for tests and benchmarks).
    static void ProcessGeneric(const Geometry& geometry, const BYTE* input, BYTE* output);

private:
    Geometry m_geometry;
    Routine m_routine = nullptr;
};

}  // namespace VariableBitLength

class PlanarToChunkyConverter final : public TiffConverterBase {
public:
    HRESULT Initialize(ITiffSource* source);
    std::string GetName() const override;
    // One band of every plane in turn, then the interleave.
    HRESULT GetData(BYTE* band) override;
    HRESULT Process(const BYTE* input, BYTE* output) override;

private:
    UINT m_width = 0;
    UINT m_rows = 0;
    UINT m_planes = 0;
    UINT64 m_pixels = 0;
    void (*m_routine)(const BYTE* planes, UINT64 planeBytes, UINT64 pixels, BYTE* out) = nullptr;
};

class BitwiseNegation final : public TiffConverterBase {
public:
    HRESULT Initialize(ITiffSource* source);
    std::string GetName() const override { return "BitwiseNegation"; }
    HRESULT Process(const BYTE* input, BYTE* output) override;

private:
    UINT64 m_bandBytes = 0;
};

class GrayAlphaConverter final : public TiffConverterBase {
public:
    GrayAlphaConverter();
    HRESULT Initialize(ITiffSource* source);
    std::string GetName() const override { return "GrayAlphaConverter"; }
    HRESULT Process(const BYTE* input, BYTE* output) override;

    // The routine of a converter that was never initialised.
    static HRESULT Process_Fail(const GrayAlphaConverter& self, const BYTE* input, BYTE* output);

private:
    static HRESULT ProcessWithAlpha(const GrayAlphaConverter& self, const BYTE* input, BYTE* output);
    static HRESULT ProcessDropExtra(const GrayAlphaConverter& self, const BYTE* input, BYTE* output);

    UINT64 m_pixels = 0;
    bool m_invert = false;
    HRESULT (*m_routine)(const GrayAlphaConverter& self, const BYTE* input, BYTE* output);
};

class PaletteToRGBConverter final : public TiffConverterBase {
public:
    HRESULT Initialize(ITiffSource* source);
    std::string GetName() const override { return "PaletteToRGBConverter"; }
    HRESULT Process(const BYTE* input, BYTE* output) override;

private:
    UINT m_width = 0;
    UINT m_rows = 0;
    TiffSampleTable m_red;
    TiffSampleTable m_green;
    TiffSampleTable m_blue;
    bool m_bgr = true;
};

class ByteOrderConverter final : public TiffConverterBase {
public:
    HRESULT Initialize(ITiffSource* source);
    std::string GetName() const override { return "ByteOrderConverter"; }
    HRESULT Process(const BYTE* input, BYTE* output) override;

private:
    UINT64 m_pixels = 0;
    UINT m_samples = 0;
    std::unique_ptr<KVWICKERNEL_SIMD::ByteOrderSwap3> m_swap;
    kvwic::KvByteShuffle m_shuffle4;
};

class TileToStripConverter final : public TiffConverterBase {
public:
    HRESULT Initialize(ITiffSource* source);
    std::string GetName() const override { return "TileToStripConverter"; }
    // One row of tiles into one band of TileLength full-width rows.
    HRESULT GetData(BYTE* band) override;
    // Not used: the bands are assembled by GetData.
    HRESULT Process(const BYTE* input, BYTE* output) override;

private:
    UINT m_tileRows = 0;
    UINT m_tilesAcross = 0;
    UINT64 m_tileRowBytes = 0;
    UINT64 m_outputRowBytes = 0;
};
