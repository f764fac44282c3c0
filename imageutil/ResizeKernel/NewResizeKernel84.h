// The arithmetic of the streaming area resize: for each axis the exact overlap of
// every source pixel with every output pixel on a grid of S x D units, integer
// weights in 1/256 derived from the overlaps by cumulative rounding, and the two row
// passes (source bytes to 16-bit intermediate rows of the output width, then
// intermediate rows to output bytes). Knows nothing of bitmaps or buffering.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/com/types.h"

namespace ResizeKernel {

// Fixed-width names of the Windows headers that the platform layer does not carry.
using INT32 = int32_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;

// One maximal piece of the grid inside one source and one output pixel. weight is
// the fraction of the output pixel that the source pixel covers.
struct AxisLink {
    INT32 sourceIndex;
    INT32 outputIndex;
    float weight;
};
static_assert(sizeof(AxisLink) == 12);

// space: 1 source pixels, 2 output pixels (3 for the driver's buffer ranges).
struct RowRange {
    INT32 first = -1;
    INT32 count = 0;
    INT32 space = 0;

    bool operator==(const RowRange&) const = default;
};

inline constexpr INT32 RowSpaceSource = 1;
inline constexpr INT32 RowSpaceOutput = 2;
inline constexpr INT32 RowSpaceBuffer = 3;

#pragma pack(push, 2)
struct HorzWeight {
    UINT16 sourceIndex;
    UINT16 outputIndex;
    UINT16 weight;  // in 1/256
};
#pragma pack(pop)
static_assert(sizeof(HorzWeight) == 6);

class ResampleAxis {
public:
    // E_INVALIDARG for a size below 1; E_FAIL should a pixel be left without a link.
    // On failure the axis is empty.
    HRESULT Initialize(INT32 sourceSize, INT32 outputSize);

    // A range in source space maps to the output pixels its links reach, one in
    // output space to the source pixels; both ranges come back.
    HRESULT MapRange(const RowRange& range, RowRange* sourceRange, RowRange* outputRange) const;

    INT32 GetSourceSize() const { return m_sourceSize; }
    INT32 GetOutputSize() const { return m_outputSize; }
    const std::vector<AxisLink>& GetLinks() const { return m_links; }
    INT32 GetOutputFirstLink(INT32 output) const { return m_outputFirst[output]; }
    INT32 GetOutputLastLink(INT32 output) const { return m_outputLast[output]; }

private:
    HRESULT BuildLinks();
    HRESULT BuildTables();
    void Clear();

    INT32 m_sourceSize = 0;
    INT32 m_outputSize = 0;
    std::vector<AxisLink> m_links;
    std::vector<INT32> m_sourceFirst;
    std::vector<INT32> m_sourceLast;
    std::vector<INT32> m_outputFirst;
    std::vector<INT32> m_outputLast;
};

// The integer weights of a list of links: a running float sum per output pixel,
// each weight the rounded cumulative sum minus the previous one, so the weights of
// one output pixel add up to exactly 256.
std::vector<UINT16> CumulativeWeights(const std::vector<AxisLink>& links);

class NewResizeKernel84 {
public:
    NewResizeKernel84() = default;
    virtual ~NewResizeKernel84();
    NewResizeKernel84(const NewResizeKernel84&) = delete;
    NewResizeKernel84& operator=(const NewResizeKernel84&) = delete;

    // Widths up to 65535 (the horizontal weights hold 16-bit indices).
    HRESULT Initialize(UINT sourceWidth, UINT sourceHeight, UINT outputWidth, UINT outputHeight,
                       UINT bytesPerPixel);

    // The horizontal pass for 1, 3 and 4 bytes per pixel: each source row becomes
    // output width x bytes per pixel 16-bit values (samples times weights in 1/256).
    void ResizeHorz1(UINT rowCount, const BYTE* const* sourceRows, UINT16* const* tempRows) const;
    void ResizeHorz3(UINT rowCount, const BYTE* const* sourceRows, UINT16* const* tempRows) const;
    void ResizeHorz4(UINT rowCount, const BYTE* const* sourceRows, UINT16* const* tempRows) const;

    // The source rows under one output row.
    HRESULT GetVertRange(INT32 outputRow, INT32* firstSourceRow, INT32* sourceRowCount) const;

    // One output row from the intermediate rows of source rows firstTempRow to
    // firstTempRow + tempRowCount - 1 (tempRows[k] holds row firstTempRow + k).
    HRESULT ResizeVert(INT32 firstTempRow, INT32 tempRowCount, INT32 outputRow, const UINT16* const* tempRows,
                       BYTE* outputRowData) const;

    const std::vector<HorzWeight>& GetHorzWeights() const { return m_horzWeights; }
    const ResampleAxis& GetHorzAxis() const { return m_horzAxis; }
    const ResampleAxis& GetVertAxis() const { return m_vertAxis; }

private:
    template <UINT Bpp, UINT RowsPerSweep>
    void ResizeHorzRows(UINT rowCount, const BYTE* const* sourceRows, UINT16* const* tempRows) const;

    UINT m_sourceWidth = 0;
    UINT m_sourceHeight = 0;
    UINT m_outputWidth = 0;
    UINT m_outputHeight = 0;
    UINT m_bytesPerPixel = 0;
    std::vector<HorzWeight> m_horzWeights;
    // Output pixel j takes the horizontal weights m_horzSpans[j] to m_horzSpans[j + 1] - 1.
    std::vector<UINT32> m_horzSpans;
    ResampleAxis m_horzAxis;
    ResampleAxis m_vertAxis;
    // The vertical links' integer weights, derived once (the same per output row).
    std::vector<UINT16> m_vertWeights;
};

}  // namespace ResizeKernel
