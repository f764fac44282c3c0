// Area-average resampling in fixed point. The overlaps are exact (integer grid
// positions), the integer weights come from single-precision running sums, so the
// results are reproducible to the bit.
#include "imageutil/ResizeKernel/NewResizeKernel84.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "kernel/Result.h"

#undef KV_SOURCE_FILE
// Works out how source and output pixels overlap along each axis, turns the overlaps into weights
// in 1/256 and applies them to rows of samples. NewResizeKernel84::Initialize builds one
// ResampleAxis per direction and the weight tables, and must succeed before any pass, because the
// passes read those tables directly. The horizontal pass turns source rows into 16-bit values
// scaled by 256; ResizeVert then combines such rows into one row of output bytes, and GetVertRange
// tells the caller which rows that takes. The passes only read the members and write to the
// caller's rows, so calls with separate output rows do not disturb one another.
#define KV_SOURCE_FILE "ResizeKernel\\NewResizeKernel84"

namespace ResizeKernel {

namespace {

// r = floor(sum x 256 + 0.5) with the product and the addition in float.
INT32 RoundedCumulative(float sum) {
    // Each step is stored as a float because a wider intermediate could land on the other side of
    // a rounding boundary and shift a weight by one. A sum of 0.6 gives 153.6, then 154.1, and so
    // 154.
    const float scaled = sum * 256.0f;
    const float shifted = scaled + 0.5f;
    return static_cast<INT32>(std::floor(static_cast<double>(shifted)));
}

}  // namespace

// With both sizes at 0, MapRange refuses every range before it looks into the emptied tables.
void ResampleAxis::Clear() {
    m_sourceSize = 0;
    m_outputSize = 0;
    m_links.clear();
    m_sourceFirst.clear();
    m_sourceLast.clear();
    m_outputFirst.clear();
    m_outputLast.clear();
}

HRESULT ResampleAxis::Initialize(INT32 sourceSize, INT32 outputSize) {
    if (sourceSize < 1 || outputSize < 1) {
        return E_INVALIDARG;
    }
    // BuildLinks appends to m_links, so links of an earlier call have to go first.
    Clear();
    m_sourceSize = sourceSize;
    m_outputSize = outputSize;
    HRESULT hr = BuildLinks();
    // The tables hold indices into the links, so they can only be built afterwards.
    if (SUCCEEDED(hr)) {
        hr = BuildTables();
    }
    if (FAILED(hr)) {
        Clear();
    }
    return hr;
}

// Walks a line of S x D units, on which a source pixel is D units wide and an output pixel S
// units, and cuts it at each boundary of either kind. With 5 source and 3 output pixels the cuts
// fall at 3, 5, 6, 9, 10, 12 and 15, so output pixel 1 (units 5 to 10) gets 1/5 of source pixel 1,
// 3/5 of pixel 2 and 1/5 of pixel 3.
HRESULT ResampleAxis::BuildLinks() {
    const int64_t s = m_sourceSize;
    const int64_t d = m_outputSize;
    // This needs 64 bits: two INT32 sizes can multiply to almost 2^62.
    const int64_t total = s * d;
    try {
        // Each step passes at least one of the S + D boundaries, so the list never outgrows this
        // reservation.
        m_links.reserve(static_cast<size_t>(s + d));
        int64_t pos = 0;
        int64_t a = s;  // next output boundary
        int64_t b = d;  // next source boundary
        // The last boundary of both axes is total, so a and b pass it in the same step and the
        // walk ends there.
        while (a <= total || b <= total) {
            const int64_t next = a < b ? a : b;
            // Both tests compare with next, so a boundary shared by the axes moves a and b
            // together. Moving only one would add a link of length zero.
            if (a == next) {
                a += s;
            }
            if (b == next) {
                b += d;
            }
            // S is the width of an output pixel, so the weights of one output pixel add up to 1,
            // apart from float rounding.
            const double weight = static_cast<double>(next - pos) / static_cast<double>(s);
            // pos is where the piece starts, and rounding down finds the pixels that contain it:
            // in the 5 to 3 case, pos 5 gives source pixel 5 / 3 = 1 and output pixel 5 / 5 = 1.
            m_links.push_back(AxisLink{static_cast<INT32>(pos / d), static_cast<INT32>(pos / s),
                                       static_cast<float>(weight)});
            pos = next;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Records the first and last link of each pixel on both axes. With 5 source and 3 output pixels,
// output pixel 1 owns links 2 to 4, and source pixel 1 owns links 1 and 2.
HRESULT ResampleAxis::BuildTables() {
    try {
        const INT32 count = static_cast<INT32>(m_links.size());
        // The starting values lie just outside the link indices, so a pixel's first link replaces
        // both, and a last link still at -1 marks a pixel without links.
        m_sourceFirst.assign(static_cast<size_t>(m_sourceSize), count);
        m_sourceLast.assign(static_cast<size_t>(m_sourceSize), -1);
        m_outputFirst.assign(static_cast<size_t>(m_outputSize), count);
        m_outputLast.assign(static_cast<size_t>(m_outputSize), -1);
        for (INT32 k = 0; k < count; ++k) {
            const AxisLink& link = m_links[static_cast<size_t>(k)];
            if (link.sourceIndex < 0 || link.sourceIndex >= m_sourceSize || link.outputIndex < 0 ||
                link.outputIndex >= m_outputSize) {
                return E_FAIL;
            }
            INT32& sf = m_sourceFirst[static_cast<size_t>(link.sourceIndex)];
            INT32& sl = m_sourceLast[static_cast<size_t>(link.sourceIndex)];
            INT32& of = m_outputFirst[static_cast<size_t>(link.outputIndex)];
            INT32& ol = m_outputLast[static_cast<size_t>(link.outputIndex)];
            sf = k < sf ? k : sf;
            sl = k > sl ? k : sl;
            of = k < of ? k : of;
            ol = k > ol ? k : ol;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (INT32 i = 0; i < m_sourceSize; ++i) {
        if (m_sourceLast[static_cast<size_t>(i)] < 0) {
            return E_FAIL;
        }
    }
    for (INT32 j = 0; j < m_outputSize; ++j) {
        if (m_outputLast[static_cast<size_t>(j)] < 0) {
            return E_FAIL;
        }
    }
    return S_OK;
}

// Finds the links of the range and takes the lowest and highest index they have on the other axis.
// With 5 source and 3 output rows, output row 1 maps to source rows 1 to 3, and source row 1 maps
// to output rows 0 and 1. The results are written only on success.
HRESULT ResampleAxis::MapRange(const RowRange& range, RowRange* sourceRange, RowRange* outputRange) const {
    if (sourceRange == nullptr || outputRange == nullptr) {
        return E_INVALIDARG;
    }
    const bool fromSource = range.space == RowSpaceSource;
    if (!fromSource && range.space != RowSpaceOutput) {
        return E_INVALIDARG;
    }
    const INT32 size = fromSource ? m_sourceSize : m_outputSize;
    // The end is computed in 64 bits because first + count may exceed INT32_MAX.
    if (range.first < 0 || range.first >= size || range.count < 0 ||
        static_cast<int64_t>(range.first) + range.count - 1 >= size) {
        return E_INVALIDARG;
    }
    // An empty range has no links and so no counterpart; it gets a different code from a malformed
    // range.
    if (range.count == 0) {
        return E_FAIL;
    }
    const std::vector<INT32>& firsts = fromSource ? m_sourceFirst : m_outputFirst;
    const std::vector<INT32>& lasts = fromSource ? m_sourceLast : m_outputLast;
    // Links are in grid order, so the first link of the first pixel and the last link
    // of the last pixel bound the other axis's indices.
    const INT32 firstLink = firsts[static_cast<size_t>(range.first)];
    const INT32 lastLink = lasts[static_cast<size_t>(range.first + range.count - 1)];
    if (firstLink < 0 || lastLink < 0 || firstLink >= static_cast<INT32>(m_links.size()) ||
        lastLink >= static_cast<INT32>(m_links.size()) || firstLink > lastLink) {
        return E_FAIL;
    }
    INT32 lo = INT32_MAX;
    INT32 hi = -1;
    for (INT32 k = firstLink; k <= lastLink; ++k) {
        const AxisLink& link = m_links[static_cast<size_t>(k)];
        const INT32 other = fromSource ? link.outputIndex : link.sourceIndex;
        lo = other < lo ? other : lo;
        hi = other > hi ? other : hi;
    }
    const RowRange mapped{lo, hi - lo + 1, fromSource ? RowSpaceOutput : RowSpaceSource};
    // mapped is complete before either result is written, so range may refer to the same object as
    // one of them.
    if (fromSource) {
        *sourceRange = range;
        *outputRange = mapped;
    } else {
        *outputRange = range;
        *sourceRange = mapped;
    }
    return S_OK;
}

// Rounding the running sum instead of each weight keeps rounding errors from adding up. Three
// equal source pixels under one output pixel have sums of 1/3, 2/3 and 1, which round to 85, 171
// and 256 and give the weights 85, 86 and 85. Rounded one by one they would be 85 each, 255 in
// all, and the result would come out slightly too dark.
std::vector<UINT16> CumulativeWeights(const std::vector<AxisLink>& links) {
    std::vector<UINT16> weights(links.size());
    float sum = 0.0f;
    INT32 previous = 0;
    INT32 currentOutput = -1;
    for (size_t k = 0; k < links.size(); ++k) {
        // A change of output index restarts the sum, so the links of one output pixel must be
        // adjacent. The initial -1 matches no index and makes the first link start a sum as well.
        if (links[k].outputIndex != currentOutput) {
            currentOutput = links[k].outputIndex;
            sum = 0.0f;
            previous = 0;
        }
        sum = sum + links[k].weight;
        const INT32 rounded = RoundedCumulative(sum);
        // The weight is 256 when one source pixel covers the whole output pixel, which is too
        // large for a byte. It can also be 0: the first of 1000 equal source pixels has the sum
        // 0.001, which rounds to 0.
        weights[k] = static_cast<UINT16>(rounded - previous);
        previous = rounded;
    }
    return weights;
}

NewResizeKernel84::~NewResizeKernel84() = default;

HRESULT NewResizeKernel84::Initialize(UINT sourceWidth, UINT sourceHeight, UINT outputWidth, UINT outputHeight,
                                      UINT bytesPerPixel) {
    KV_FUNCTION_NAME("ResizeKernel::NewResizeKernel84::Initialize");
    m_sourceWidth = sourceWidth;
    m_sourceHeight = sourceHeight;
    m_outputWidth = outputWidth;
    m_outputHeight = outputHeight;
    m_bytesPerPixel = bytesPerPixel;
    // The horizontal weights keep 16-bit indices; heights are INT32 indices.
    if (sourceWidth > 65535 || outputWidth > 65535 || sourceHeight > INT32_MAX || outputHeight > INT32_MAX) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    // The limits above keep these casts from turning negative; sizes of 0 are refused by the axis
    // itself.
    KV_RETURN_IF_FAILED(m_horzAxis.Initialize(static_cast<INT32>(sourceWidth), static_cast<INT32>(outputWidth)));
    KV_RETURN_IF_FAILED(m_vertAxis.Initialize(static_cast<INT32>(sourceHeight), static_cast<INT32>(outputHeight)));
    try {
        const std::vector<AxisLink>& links = m_horzAxis.GetLinks();
        const std::vector<UINT16> weights = CumulativeWeights(links);
        m_horzWeights.clear();
        m_horzWeights.reserve(links.size());
        for (size_t k = 0; k < links.size(); ++k) {
            m_horzWeights.push_back(HorzWeight{static_cast<UINT16>(links[k].sourceIndex),
                                               static_cast<UINT16>(links[k].outputIndex), weights[k]});
        }
        // Links come in grid order, so each output pixel's links follow one another.
        m_horzSpans.assign(static_cast<size_t>(outputWidth) + 1, 0);
        for (UINT j = 0; j < outputWidth; ++j) {
            m_horzSpans[j] = static_cast<UINT32>(m_horzAxis.GetOutputFirstLink(static_cast<INT32>(j)));
            // The horizontal pass takes the links of pixel j to end where those of pixel j + 1
            // begin. A gap or an overlap would drop samples or add those of a neighbour.
            if (j > 0 && m_horzSpans[j] != static_cast<UINT32>(m_horzAxis.GetOutputLastLink(INT32(j) - 1)) + 1) {
                KV_RETURN_HR(E_FAIL);
            }
        }
        // The extra entry closes the span of the last output pixel, so the loops need no special
        // case. For 5 to 3 pixels the spans are 0, 2, 5 and 7.
        m_horzSpans[outputWidth] = static_cast<UINT32>(links.size());
        m_vertWeights = CumulativeWeights(m_vertAxis.GetLinks());
    } catch (const std::bad_alloc&) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    return S_OK;
}

// Handles RowsPerSweep rows together, so each weight is fetched once for all of them. Bpp has to
// equal the bytesPerPixel given to Initialize, because ResizeVert counts the values of a row with
// that number.
template <UINT Bpp, UINT RowsPerSweep>
void NewResizeKernel84::ResizeHorzRows(UINT rowCount, const BYTE* const* sourceRows, UINT16* const* tempRows) const {
    const size_t values = static_cast<size_t>(m_outputWidth) * Bpp;
    // With equal widths each pixel has a single link of weight 256, so a shift by 8 gives the same
    // values without the tables.
    if (m_sourceWidth == m_outputWidth) {
        for (UINT k = 0; k < rowCount; ++k) {
            const BYTE* src = sourceRows[k];
            UINT16* temp = tempRows[k];
            for (size_t i = 0; i < values; ++i) {
                temp[i] = static_cast<UINT16>(src[i] << 8);
            }
        }
        return;
    }
    // Each output value gathers its source samples in a register: the sums wrap at 16
    // bits as the stored values do, and a sum modulo 2^16 does not depend on the order
    // of its terms, so this gives the bytes of adding each product into the row.
    const HorzWeight* weights = m_horzWeights.data();
    const UINT32* spans = m_horzSpans.data();
    // Pixels of 3 and 4 bytes go through 16-bit lanes, a pixel per register: each
    // load takes 4 source bytes and each store writes 4 values, so a 3-byte pixel's
    // spill into the next is overwritten by it. Output pixels that reach the last
    // source pixel (whose fourth byte may lie past the row), and the last output pixel
    // (whose spill would), are left to the scalar loop.
    UINT vectorEnd = 0;
    // A 4-byte pixel fills the load and the store exactly, so no output pixel is left to the
    // scalar loop. For 1 byte vectorEnd stays 0 and the scalar loop does the whole row.
    if (Bpp == 4) {
        vectorEnd = m_outputWidth;
    } else if (Bpp == 3) {
        vectorEnd = m_outputWidth - 1;
        // spans[vectorEnd] - 1 is the last link of output pixel vectorEnd - 1 and holds its
        // highest source index. Enlarging 3 pixels to 9 starts at 8 and steps back to 6, because
        // output pixels 6 to 8 read source pixel 2.
        while (vectorEnd > 0 && weights[spans[vectorEnd] - 1].sourceIndex + 1u >= m_sourceWidth) {
            --vectorEnd;
        }
    }
    const __m128i zero = _mm_setzero_si128();
    UINT k = 0;
    for (; k + RowsPerSweep <= rowCount; k += RowsPerSweep) {
        for (UINT j = 0; j < vectorEnd; ++j) {
            __m128i acc[RowsPerSweep];
            for (UINT r = 0; r < RowsPerSweep; ++r) {
                acc[r] = zero;
            }
            for (UINT32 n = spans[j]; n < spans[j + 1]; ++n) {
                const size_t s = static_cast<size_t>(weights[n].sourceIndex) * Bpp;
                const __m128i w = _mm_set1_epi16(static_cast<short>(weights[n].weight));
                for (UINT r = 0; r < RowsPerSweep; ++r) {
                    int32_t bytes;
                    // The copy allows any address; 3-byte pixels rarely start on a multiple of 4.
                    std::memcpy(&bytes, sourceRows[k + r] + s, 4);
                    const __m128i px = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
                    // The low 16 bits of the product suffice: 255 x 256 is 65280, and the low half
                    // is the same for signed and unsigned factors.
                    acc[r] = _mm_add_epi16(acc[r], _mm_mullo_epi16(px, w));
                }
            }
            for (UINT r = 0; r < RowsPerSweep; ++r) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(tempRows[k + r] + static_cast<size_t>(j) * Bpp), acc[r]);
            }
        }
        // This has to run after the vector loop, whose last store for 3-byte pixels has spilled
        // one value into the first pixel handled here.
        for (UINT j = vectorEnd; j < m_outputWidth; ++j) {
            UINT acc[RowsPerSweep][Bpp] = {};
            for (UINT32 n = spans[j]; n < spans[j + 1]; ++n) {
                const size_t s = static_cast<size_t>(weights[n].sourceIndex) * Bpp;
                const UINT w = weights[n].weight;
                for (UINT r = 0; r < RowsPerSweep; ++r) {
                    const BYTE* src = sourceRows[k + r] + s;
                    for (UINT c = 0; c < Bpp; ++c) {
                        acc[r][c] += src[c] * w;
                    }
                }
            }
            for (UINT r = 0; r < RowsPerSweep; ++r) {
                UINT16* temp = tempRows[k + r] + static_cast<size_t>(j) * Bpp;
                for (UINT c = 0; c < Bpp; ++c) {
                    temp[c] = static_cast<UINT16>(acc[r][c]);
                }
            }
        }
    }
    // With 7 rows in sweeps of 2, k stops at 6 and one row is left. A sweep of 1 leaves none, so
    // the call goes only one level deep.
    if (k < rowCount) {
        // The remaining rows, one sweep each.
        ResizeHorzRows<Bpp, 1>(rowCount - k, sourceRows + k, tempRows + k);
    }
}

void NewResizeKernel84::ResizeHorz1(UINT rowCount, const BYTE* const* sourceRows, UINT16* const* tempRows) const {
    ResizeHorzRows<1, 4>(rowCount, sourceRows, tempRows);
}

void NewResizeKernel84::ResizeHorz3(UINT rowCount, const BYTE* const* sourceRows, UINT16* const* tempRows) const {
    ResizeHorzRows<3, 2>(rowCount, sourceRows, tempRows);
}

void NewResizeKernel84::ResizeHorz4(UINT rowCount, const BYTE* const* sourceRows, UINT16* const* tempRows) const {
    ResizeHorzRows<4, 2>(rowCount, sourceRows, tempRows);
}

// With 5 source and 3 output rows, output row 1 gives a first row of 1 and a count of 3. A row
// outside the image fails in MapRange and leaves both results untouched.
HRESULT NewResizeKernel84::GetVertRange(INT32 outputRow, INT32* firstSourceRow, INT32* sourceRowCount) const {
    KV_FUNCTION_NAME("ResizeKernel::NewResizeKernel84::GetVertRange");
    if (firstSourceRow == nullptr || sourceRowCount == nullptr) {
        return E_INVALIDARG;
    }
    RowRange sourceRange;
    RowRange outputRange;
    KV_RETURN_IF_FAILED(m_vertAxis.MapRange(RowRange{outputRow, 1, RowSpaceOutput}, &sourceRange, &outputRange));
    *firstSourceRow = sourceRange.first;
    *sourceRowCount = sourceRange.count;
    return S_OK;
}

// Rounds each intermediate value back to a byte, multiplies it by its row's weight and rounds the
// sum. Samples of 10, 20 and 30 arrive as 2560, 5120 and 7680; the weights 51, 154 and 51 give 510
// + 3080 + 1530 = 5120, and so the byte 20.
HRESULT NewResizeKernel84::ResizeVert(INT32 firstTempRow, INT32 tempRowCount, INT32 outputRow,
                                      const UINT16* const* tempRows, BYTE* outputRowData) const {
    KV_FUNCTION_NAME("ResizeKernel::NewResizeKernel84::ResizeVert");
    RowRange sourceRange;
    RowRange outputRange;
    KV_RETURN_IF_FAILED(m_vertAxis.MapRange(RowRange{outputRow, 1, RowSpaceOutput}, &sourceRange, &outputRange));
    // The caller may pass more rows than this output row needs, but not fewer.
    if (tempRows == nullptr || outputRowData == nullptr || sourceRange.first < firstTempRow ||
        static_cast<int64_t>(sourceRange.first) + sourceRange.count >
            static_cast<int64_t>(firstTempRow) + tempRowCount) {
        return E_INVALIDARG;
    }
    // One link per source row of this output row, in increasing source order.
    const INT32 firstLink = m_vertAxis.GetOutputFirstLink(outputRow);
    const INT32 linkCount = m_vertAxis.GetOutputLastLink(outputRow) - firstLink + 1;
    const UINT16* weights = m_vertWeights.data() + firstLink;
    // Pairs rows[0] with weights[0]: if tempRows starts at source row 0 and this output row starts
    // at 1, the offset is 1.
    const UINT16* const* rows = tempRows + (sourceRange.first - firstTempRow);
    const size_t values = static_cast<size_t>(m_outputWidth) * m_bytesPerPixel;

    // The accumulator lives in registers, eight values per 128-bit step: each value
    // is finished before the next, which gives the same sums as a row accumulator.
    const __m128i round = _mm_set1_epi16(128);
    size_t i = 0;
    // Sixteen values fill one packed store. The loads and stores accept rows of any alignment.
    for (; i + 16 <= values; i += 16) {
        __m128i acc0 = _mm_setzero_si128();
        __m128i acc1 = _mm_setzero_si128();
        for (INT32 k = 0; k < linkCount; ++k) {
            const __m128i w = _mm_set1_epi16(static_cast<short>(weights[k]));
            const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i));
            const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + i + 8));
            // Adding 128 does not wrap: weights that total 256 give at most 255 x 256 = 65280,
            // which becomes 65408.
            acc0 = _mm_add_epi16(acc0, _mm_mullo_epi16(_mm_srli_epi16(_mm_add_epi16(t0, round), 8), w));
            acc1 = _mm_add_epi16(acc1, _mm_mullo_epi16(_mm_srli_epi16(_mm_add_epi16(t1, round), 8), w));
        }
        acc0 = _mm_srli_epi16(_mm_add_epi16(acc0, round), 8);
        acc1 = _mm_srli_epi16(_mm_add_epi16(acc1, round), 8);
        // After the shift each lane is at most 255, so the saturating pack changes no value.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(outputRowData + i), _mm_packus_epi16(acc0, acc1));
    }
    for (; i < values; ++i) {
        UINT acc = 0;
        for (INT32 k = 0; k < linkCount; ++k) {
            // The mask drops the bits that the 16-bit lanes lose, so a value comes out the same in
            // either loop.
            acc = (acc + ((static_cast<UINT>(rows[k][i]) + 128) >> 8) * weights[k]) & 0xFFFF;
        }
        outputRowData[i] = static_cast<BYTE>((acc + 128) >> 8);
    }
    return S_OK;
}

}  // namespace ResizeKernel
