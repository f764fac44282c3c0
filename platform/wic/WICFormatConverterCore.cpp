/*
 * Turns rows of pixels from one layout into another, including reduction to gray levels or palette
 * indices with ordered dithering or error diffusion. Initialize checks the spec and settles on one
 * of five row routes: two direct gray ones, a byte shuffle, a lookup table, or the general decode,
 * quantize and encode path that also serves to build the table and to prove the shuffle. After
 * that, ConvertRow changes no member and keeps its working data in the caller's scratch, which
 * Prepare must have sized first. Error diffusion is different: ConvertNextRow must be fed whole
 * rows from the top, because it carries two error rows and a row counter until Restart.
 * Nearest-colour searches go through a per-scratch cache and, for larger palettes, a shared grid
 * of cells filled on demand.
 */
#include "platform/wic/WICFormatConverterCore.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace kvwic {

namespace {

using L = KvPixelLayout;

// A power of two tied to the hash in Nearest: its shift by 20 leaves 12 bits, so slots run from 0
// to 4095. Changing one without the other would index outside the cache or leave part of it
// unused.
constexpr size_t kNearestCacheSize = 4096;

// Bayer matrix of side n (a power of two), entries 0 .. n*n - 1, row-major.
std::vector<uint16_t> BayerMatrix(UINT n) {
    // Starts from the 2x2 matrix and doubles the side until n is reached. A step multiplies the
    // old entries by 4 and lays down four copies plus 0, 2, 3 and 1, so the values stay distinct.
    // For n = 4 the first row becomes 0, 8, 2, 10 and the second 12, 4, 14, 6.
    std::vector<uint16_t> m{0, 2, 3, 1};
    for (UINT side = 2; side < n; side *= 2) {
        std::vector<uint16_t> next(size_t(side) * side * 4);
        const UINT big = side * 2;
        for (UINT y = 0; y < side; ++y) {
            for (UINT x = 0; x < side; ++x) {
                const uint16_t v = uint16_t(m[size_t(y) * side + x] * 4);
                next[size_t(y) * big + x] = v;
                next[size_t(y) * big + x + side] = uint16_t(v + 2);
                next[size_t(y + side) * big + x] = uint16_t(v + 3);
                next[size_t(y + side) * big + x + side] = uint16_t(v + 1);
            }
        }
        m = std::move(next);
    }
    return m;
}

// Gives only the side of the threshold matrix; the spiral types get the same Bayer matrix as the
// ordered type of their side. Zero means no position-dependent threshold, and Quantize then picks
// plain nearest values.
UINT OrderedSide(UINT dither) {
    switch (dither) {
        case 1:  // Ordered4x4
        case 4:  // Spiral4x4
        case 6:  // DualSpiral4x4
            return 4;
        case 2:  // Ordered8x8
        case 5:  // Spiral8x8
        case 7:  // DualSpiral8x8
            return 8;
        case 3:  // Ordered16x16
            return 16;
        default:
            return 0;
    }
}

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

bool IsGray24Or32(L s) {
    return s == L::BGR24 || s == L::RGB24 || s == L::BGR32 || s == L::RGB32 || s == L::BGRA32 || s == L::RGBA32;
}

// The palette entry nearest to (r, g, b, a) by squared distance; the lowest index
// among equal distances. Four entries at a time: each distance is ordered together
// with its index as distance x 256 + index, so one minimum settles both.
uint32_t NearestEntry(const uint8_t (*rgba)[4], UINT count, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    // Needs count between 1 and 256, since the index has only the low 8 bits of the key. The
    // largest squared distance is 4 x 255 x 255 = 260100, and 260100 x 256 + 255 still fits in a
    // signed 32-bit lane, which the signed compare below relies on.
    const __m128i zero = _mm_setzero_si128();
    const __m128i query = _mm_set_epi16(short(a), short(b), short(g), short(r), short(a), short(b), short(g), short(r));
    __m128i index = _mm_set_epi32(3, 2, 1, 0);
    const __m128i step = _mm_set1_epi32(4);
    __m128i best = _mm_set1_epi32(0x7FFFFFFF);
    UINT i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba[i]));
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(px, zero), query);
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(px, zero), query);
        // The multiply-add leaves two partial sums per entry, red with green and blue with alpha.
        // The float casts only give access to the two-source shuffle; no float arithmetic takes
        // place.
        const __m128 sqLo = _mm_castsi128_ps(_mm_madd_epi16(lo, lo));  // rg0 ba0 rg1 ba1
        const __m128 sqHi = _mm_castsi128_ps(_mm_madd_epi16(hi, hi));  // rg2 ba2 rg3 ba3
        // The first shuffle gathers the four red-green sums and the second the four blue-alpha
        // sums, both in entry order, so lane k of d matches lane k of index.
        const __m128i d = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(sqLo, sqHi, _MM_SHUFFLE(2, 0, 2, 0))),
                                        _mm_castps_si128(_mm_shuffle_ps(sqLo, sqHi, _MM_SHUFFLE(3, 1, 3, 1))));
        const __m128i key = _mm_or_si128(_mm_slli_epi32(d, 8), index);
        const __m128i less = _mm_cmplt_epi32(key, best);
        best = _mm_or_si128(_mm_and_si128(less, key), _mm_andnot_si128(less, best));
        index = _mm_add_epi32(index, step);
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), best);
    uint32_t bestKey = uint32_t(std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3])));
    // The one to three entries left over are compared one at a time; loading four here would read
    // past count.
    for (; i < count; ++i) {
        const int32_t dr = int32_t(r) - rgba[i][0], dg = int32_t(g) - rgba[i][1], db = int32_t(b) - rgba[i][2],
                      da = int32_t(a) - rgba[i][3];
        const uint32_t key = (uint32_t(dr * dr + dg * dg + db * db + da * da) << 8) | i;
        bestKey = std::min(bestKey, key);
    }
    return bestKey & 0xFF;
}

// The smallest key (squared distance x 256 + index) over count entries, four at a
// time; rgba and indices padded to a multiple of four.
uint32_t NearestKey(const uint32_t* rgba, const int32_t* indices, UINT count, uint32_t r, uint32_t g, uint32_t b,
                    uint32_t a) {
    // Works as NearestEntry does, but reads the indices from memory, because a cell's list skips
    // entries and its indices are not consecutive. A repeated padding entry has the same key as
    // the one it copies and so cannot change the minimum.
    const __m128i zero = _mm_setzero_si128();
    const __m128i query = _mm_set_epi16(short(a), short(b), short(g), short(r), short(a), short(b), short(g), short(r));
    __m128i best = _mm_set1_epi32(0x7FFFFFFF);
    for (UINT i = 0; i < count; i += 4) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgba + i));
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(px, zero), query);
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(px, zero), query);
        const __m128 sqLo = _mm_castsi128_ps(_mm_madd_epi16(lo, lo));
        const __m128 sqHi = _mm_castsi128_ps(_mm_madd_epi16(hi, hi));
        const __m128i d = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(sqLo, sqHi, _MM_SHUFFLE(2, 0, 2, 0))),
                                        _mm_castps_si128(_mm_shuffle_ps(sqLo, sqHi, _MM_SHUFFLE(3, 1, 3, 1))));
        const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices + i));
        const __m128i key = _mm_or_si128(_mm_slli_epi32(d, 8), index);
        const __m128i less = _mm_cmplt_epi32(key, best);
        best = _mm_or_si128(_mm_and_si128(less, key), _mm_andnot_si128(less, best));
    }
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), best);
    return uint32_t(std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3])));
}

// Palettes longer than this are searched through KvNearestCells.
constexpr UINT kWholeSearchEntries = 32;

}  // namespace

// RGBA space in cells of 16 values a side. A cell, once a query falls in it, keeps
// the palette entries that can be nearest to some point of it: those whose least
// squared distance to the cell is at most the least greatest distance of any entry.
// Every entry at a point's nearest distance is one of them, and they keep the
// palette's order, so the search over them picks what the search over the whole
// palette picks, ties included. Cells are built by whichever thread first needs
// them and published atomically; a thread that loses the race frees its copy.
class KvNearestCells {
public:
    // Keeps a reference to the palette, which must therefore outlive this object and stay
    // unchanged once cells have been built from it. make_unique value-initialises the array, so
    // the cells start out null, meaning not built yet.
    explicit KvNearestCells(const KvPaletteRGBA& palette)
        : m_palette(palette), m_cells(std::make_unique<std::atomic<uint32_t*>[]>(kCells)) {}
    ~KvNearestCells() {
        for (size_t i = 0; i < kCells; ++i) {
            // Relaxed order is enough, as no other thread may still be searching while the object
            // is destroyed. Deleting a cell that stayed null does nothing.
            delete[] m_cells[i].load(std::memory_order_relaxed);
        }
    }
    KvNearestCells(const KvNearestCells&) = delete;
    KvNearestCells& operator=(const KvNearestCells&) = delete;

    uint32_t Find(uint32_t r, uint32_t g, uint32_t b, uint32_t a) const {
        // The top four bits of the channels make the cell number, red highest. For (200, 100, 50,
        // 255) they are 12, 6, 3 and 15, giving cell 0xC63F.
        const size_t cell = (size_t(r >> 4) << 12) | (size_t(g >> 4) << 8) | (size_t(b >> 4) << 4) | (a >> 4);
        // The acquire pairs with the release in Build's exchange, so a thread that sees the
        // pointer also sees the finished list behind it.
        const uint32_t* list = m_cells[cell].load(std::memory_order_acquire);
        if (list == nullptr) {
            list = Build(cell);
            if (list == nullptr) {  // no memory for the cell: the whole palette
                return NearestEntry(m_palette.rgba, m_palette.count, r, g, b, a);
            }
        }
        const UINT count = list[0];
        return NearestKey(list + 4, reinterpret_cast<const int32_t*>(list + 4 + count), count, r, g, b, a) & 0xFF;
    }

private:
    static constexpr size_t kCells = size_t(1) << 16;

    // The cell's list: [0] the padded count n, then n entries (RGBA bytes), then their
    // n indices; the last entry repeats to fill the padding.
    const uint32_t* Build(size_t cell) const {
        uint32_t lo[4];
        for (int c = 0; c < 4; ++c) {
            // Recovers the cell's lowest corner from its number: 0xC63F gives 192, 96, 48 and 240,
            // and the cell reaches 15 further in each channel.
            lo[c] = uint32_t((cell >> (12 - 4 * c)) & 15) * 16;
        }
        uint32_t least[256];
        uint32_t bound = UINT32_MAX;
        for (UINT i = 0; i < m_palette.count; ++i) {
            uint32_t minD = 0, maxD = 0;
            for (int c = 0; c < 4; ++c) {
                const int32_t v = m_palette.rgba[i][c];
                const int32_t l = int32_t(lo[c]), h = int32_t(lo[c]) + 15;
                // Distance from v to the interval l to h, and below it the distance to its farther
                // end. For the interval 192 to 207, v = 200 gives 0 and 8, while v = 100 gives 92
                // and 107.
                const int32_t inside = v < l ? l - v : (v > h ? v - h : 0);
                const int32_t far = std::max(v - l, h - v);
                minD += uint32_t(inside * inside);
                maxD += uint32_t(far * far);
            }
            least[i] = minD;
            // Wherever the query lies in the cell, some entry is within this distance, so an entry
            // whose least distance is greater can never win. The test further down uses <= so that
            // entries which could tie are kept.
            bound = std::min(bound, maxD);
        }
        UINT n = 0;
        uint8_t picked[256];
        for (UINT i = 0; i < m_palette.count; ++i) {
            if (least[i] <= bound) {
                picked[n++] = uint8_t(i);
            }
        }
        // Rounds up to whole groups of four for NearestKey, so 5 picked entries take 8 places. At
        // least one entry is always picked, since the one that set the bound passes its own test;
        // n - 1 below therefore cannot wrap.
        const UINT padded = (n + 3) & ~3u;
        // Does not throw: a null result makes Find search the whole palette for this query, and a
        // later query may try to build the cell again.
        uint32_t* list = new (std::nothrow) uint32_t[4 + 2 * size_t(padded)];
        if (list == nullptr) {
            return nullptr;
        }
        list[0] = padded;
        list[1] = list[2] = list[3] = 0;
        for (UINT k = 0; k < padded; ++k) {
            const uint8_t i = picked[std::min(k, n - 1)];
            std::memcpy(list + 4 + k, m_palette.rgba[i], 4);
            list[4 + padded + k] = i;
        }
        uint32_t* expected = nullptr;
        // The list must be complete before this point, because other threads may read it as soon
        // as the exchange succeeds. On failure expected holds the winner's list, and the acquire
        // order makes its contents readable before it is returned.
        if (!m_cells[cell].compare_exchange_strong(expected, list, std::memory_order_acq_rel,
                                                   std::memory_order_acquire)) {
            delete[] list;
            return expected;
        }
        return list;
    }

    const KvPaletteRGBA& m_palette;
    std::unique_ptr<std::atomic<uint32_t*>[]> m_cells;
};

// Constructor and destructor are defaulted below KvNearestCells because destroying a unique_ptr to
// it needs the complete type.
KvFormatConverterCore::KvFormatConverterCore() = default;
KvFormatConverterCore::~KvFormatConverterCore() = default;

// An invalid spec is refused before a member is touched. Running out of memory can leave the
// members partly replaced, so rows may be converted only after a call that returned S_OK.
HRESULT KvFormatConverterCore::Initialize(const KvConversionSpec& spec) {
    // The threshold test is written as a negated range so that a NaN, which fails both
    // comparisons, is refused too.
    if (spec.source >= L::Count || spec.target >= L::Count || spec.imageWidth == 0 || spec.dither > 8 ||
        !(spec.alphaThresholdPercent >= 0.0 && spec.alphaThresholdPercent <= 100.0)) {
        return E_INVALIDARG;
    }
    const KvPixelLayoutInfo& src = KvLayoutInfo(spec.source);
    const KvPixelLayoutInfo& dst = KvLayoutInfo(spec.target);
    if (src.indexed && (spec.sourcePalette.empty() || spec.sourcePalette.size() > 256)) {
        return E_INVALIDARG;
    }
    if (dst.indexed && (spec.targetPalette.empty() || spec.targetPalette.size() > dst.levels)) {
        return E_INVALIDARG;
    }
    try {
        m_spec = spec;
        m_src = src;
        m_dst = dst;
        // Set only when both sides are premultiplied. The same flag goes to the decode and the
        // encode calls, so both agree on what the intermediate row holds.
        m_keepPremultiplied = src.premultiplied && dst.premultiplied;
        m_grayTarget = dst.quantized && !dst.indexed;
        m_levels = dst.levels;
        m_sequential = dst.quantized && spec.dither == kDitherErrorDiffusion;
        m_orderedSize = dst.quantized ? OrderedSide(spec.dither) : 0;
        m_bayer = m_orderedSize ? BayerMatrix(m_orderedSize) : std::vector<uint16_t>();
        // The cells refer to the target palette, so they are dropped before the palette they point
        // into.
        m_srcPalette.reset();
        m_nearestCells.reset();
        m_dstPalette.reset();
        m_transparentIndex = -1;
        if (src.indexed) {
            m_srcPalette = std::make_unique<KvPaletteRGBA>();
            KvMakePaletteRGBA(spec.sourcePalette.data(), UINT(spec.sourcePalette.size()), m_srcPalette.get());
        }
        if (dst.indexed) {
            m_dstPalette = std::make_unique<KvPaletteRGBA>();
            KvMakePaletteRGBA(spec.targetPalette.data(), UINT(spec.targetPalette.size()), m_dstPalette.get());
            for (UINT i = 0; i < m_dstPalette->count; ++i) {
                // The first fully transparent entry takes the pixels below the alpha cut; -1 stays
                // when the palette has none, and alpha then counts only as a fourth distance
                // channel.
                if (m_dstPalette->rgba[i][3] == 0) {
                    m_transparentIndex = int(i);
                    break;
                }
            }
            if (m_dstPalette->count > kWholeSearchEntries) {
                m_nearestCells = std::make_unique<KvNearestCells>(*m_dstPalette);
            }
            // Treats the palette as a colour cube with k levels a side and dithers over one step
            // between levels. 216 entries give k = 6 and a spread of 51; 16 entries give k = 3 and
            // 127. The minimum of 2 prevents a division by zero for tiny palettes.
            const long k = std::max(2L, std::lround(std::cbrt(double(m_dstPalette->count))));
            m_orderedSpread = int(255 / (k - 1));
        }
        // Alpha values below this cut become transparent: 50 percent gives 127.5, rounded up to
        // 128. The minimum of 1 keeps alpha 0 transparent even at a threshold of 0. The small
        // subtraction stops a product that rounding left just above a whole number from going one
        // too high.
        m_alphaCut = std::max<UINT>(1, UINT(std::ceil(spec.alphaThresholdPercent * 255.0 / 100.0 - 1e-9)));

        if (spec.target == L::Gray8 && IsGray24Or32(spec.source)) {
            m_path = (spec.source == L::BGR24 || spec.source == L::RGB24) ? Path::Gray24 : Path::Gray32;
        } else if (spec.directRows && FindDirectShuffle()) {
            m_path = Path::Shuffle;
        } else if (!src.wide && src.bits <= 8 && !(dst.quantized && spec.dither != kDitherNone)) {
            // A table fits only when the result depends on the source value alone, hence at most 8
            // bits and no dithering, which also depends on position or on neighbours. The path is
            // set first because Prepare looks at it, and an earlier Initialize may have left a
            // path that gets no scratch.
            m_path = Path::General;  // the table is built through the general path
            BuildTable();
            m_path = Path::Table;
        } else {
            m_path = Path::General;
        }
        m_prev.clear();
        m_cur.clear();
        if (m_sequential) {
            const size_t channels = m_grayTarget ? 1 : 3;
            // The two error rows of a source that only claims an enormous width would be
            // committed page by page until the process is killed: refuse them as the
            // allocation failure they are.
            constexpr uint64_t kMaxErrorRowsBytes = uint64_t(1) << 30;
            // Computed in 64 bits so that the product cannot wrap. Both rows together take 8 bytes
            // a pixel for gray and 24 for colour, so a colour target is refused above 44739242
            // pixels of width.
            if (uint64_t(spec.imageWidth) * channels * sizeof(int32_t) * 2 > kMaxErrorRowsBytes) {
                return E_OUTOFMEMORY;
            }
            m_prev.assign(size_t(spec.imageWidth) * channels, 0);
            m_cur.assign(size_t(spec.imageWidth) * channels, 0);
        }
        m_nextRow = 0;
    } catch (const std::exception&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// A conversion that only moves bytes takes them straight across, once a probe row
// of varied pixels (every alpha among them) gives the general path's bytes; the
// filled fourth byte is the one the general path writes.
bool KvFormatConverterCore::FindDirectShuffle() {
    // Reports true only when the shuffle reproduces the general path. Whatever the answer, m_path
    // is left at General, and Initialize sets the final path afterwards.
    KvByteShuffle shuffle;
    if (!KvFindByteShuffle(m_spec.source, m_spec.target, 0, &shuffle)) {
        return false;
    }
    constexpr UINT kProbe = 1024;
    std::vector<BYTE> src(size_t(kProbe) * shuffle.srcBytes);
    // A fixed seed makes the probe row, and with it the choice of path, the same on each run. The
    // top byte is taken because the low bits of such a generator repeat after short periods.
    uint32_t seed = 0x9E3779B9u;
    for (BYTE& b : src) {
        seed = seed * 1664525u + 1013904223u;
        b = BYTE(seed >> 24);
    }
    for (UINT i = 0; i < 256 && i < kProbe && shuffle.srcBytes == 4; ++i) {
        src[size_t(i) * 4 + 3] = BYTE(i);  // every alpha value once
    }
    // Needed before Prepare, which allocates nothing for the direct paths, while GeneralRow writes
    // into the scratch.
    m_path = Path::General;
    KvRowScratch scratch;
    if (FAILED(Prepare(kProbe, &scratch))) {
        return false;
    }
    std::vector<BYTE> general(size_t(kProbe) * shuffle.dstBytes);
    std::vector<BYTE> direct(general.size());
    GeneralRow(src.data(), 0, 0, kProbe, general.data(), scratch);
    // The first search used 0 as a placeholder fill. Now the fourth byte of the first converted
    // pixel is known, and the shuffle is built again with it; the comparison below then shows
    // whether it holds for the whole row.
    if (!KvFindByteShuffle(m_spec.source, m_spec.target, shuffle.dstBytes == 4 ? general[3] : 0, &shuffle)) {
        return false;
    }
    // Both variants of the row function are checked against the same bytes, so the result does not
    // depend on which of them later runs.
    for (bool simd : {false, true}) {
        KvShuffleRow(shuffle, src.data(), kProbe, direct.data(), simd);
        if (direct != general) {
            return false;
        }
    }
    m_shuffle = shuffle;
    return true;
}

// Converts one artificial row that contains each possible source value once, in order, so pixel v
// of the output is the entry for value v. A 4-bit source gives 16 pixels packed into 8 bytes.
void KvFormatConverterCore::BuildTable() {
    const UINT n = 1u << m_src.bits;
    std::vector<BYTE> values(n);
    for (UINT v = 0; v < n; ++v) {
        values[v] = BYTE(v);
    }
    std::vector<BYTE> srcRow((size_t(n) * m_src.bits + 7) / 8);
    KvPackRow(values.data(), n, m_src.bits, srcRow.data());
    std::vector<BYTE> out((size_t(n) * m_dst.bits + 7) / 8);
    KvRowScratch scratch;
    Prepare(n, &scratch);
    GeneralRow(srcRow.data(), 0, 0, n, out.data(), scratch);
    if (m_dst.bits % 8 == 0) {
        m_tableEntryBytes = m_dst.bits / 8;
        m_table = std::move(out);
        m_table.push_back(0);  // lets the 3-byte path move 4 bytes from the last entry
    } else {
        // Targets with less than a byte per pixel keep one unpacked value per byte. Entry size 0
        // tells ConvertRow to pack the looked-up values again.
        m_tableEntryBytes = 0;
        m_table.resize(n);
        KvUnpackRow(out.data(), n, m_dst.bits, m_table.data());
    }
}

// Sizes the buffers for rows of up to width pixels. Each thread converting at the same time needs
// its own scratch, since the row methods overwrite it.
HRESULT KvFormatConverterCore::Prepare(UINT width, KvRowScratch* s) const {
    if (m_path == Path::Shuffle || m_path == Path::Gray24 || m_path == Path::Gray32) {
        return S_OK;  // rows straight from source to target, no scratch (a band need not clear one)
    }
    try {
        const size_t w = width;
        s->rgba8.resize(w * 4);
        if (m_src.wide || m_dst.wide) {
            s->rgba16.resize(w * 4);
        }
        s->values.resize(w);
        s->gray.resize(w);
        // The cache is cleared only when it does not have its size yet, so answers found in
        // earlier bands stay usable. They hold for one target palette, so a scratch must not move
        // on to another.
        if (m_dst.indexed && s->nearestCache.size() != kNearestCacheSize) {
            s->nearestCache.assign(kNearestCacheSize, 0);
        }
    } catch (const std::exception&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

BYTE KvFormatConverterCore::Nearest(uint32_t r, uint32_t g, uint32_t b, uint32_t a, KvRowScratch& s) const {
    // Decided before the cache is consulted, so cached answers come purely from the distance
    // search and do not depend on the alpha cut.
    if (m_transparentIndex >= 0 && a < m_alphaCut) {
        return BYTE(m_transparentIndex);
    }
    const uint32_t key = (r << 24) | (g << 16) | (b << 8) | a;
    // A slot holds the colour in bits 16 to 47 and the index plus one below. The added one keeps a
    // used slot from being zero, even for colour 0 with index 0, so zero can mean empty. Colours
    // that share a slot simply replace each other, at the cost of a new search.
    uint64_t& slot = s.nearestCache[(key * 2654435761u) >> 20];
    if (slot != 0 && uint32_t(slot >> 16) == key) {
        return BYTE((slot & 0xFFFF) - 1);
    }
    const uint32_t best = m_nearestCells ? m_nearestCells->Find(r, g, b, a)
                                         : NearestEntry(m_dstPalette->rgba, m_dstPalette->count, r, g, b, a);
    slot = (uint64_t(key) << 16) | (best + 1);
    return BYTE(best);
}

void KvFormatConverterCore::ToCanonical8(const BYTE* src, UINT count, KvRowScratch& s) const {
    if (!m_src.wide) {
        KvDecodeRow8(m_spec.source, src, count, m_srcPalette.get(), m_keepPremultiplied, s.rgba8.data());
    } else {
        // Wide sources are decoded at 16 bits and then reduced, which needs the rgba16 buffer that
        // Prepare provides for them.
        KvDecodeRow16(m_spec.source, src, count, m_srcPalette.get(), m_keepPremultiplied, s.rgba16.data());
        KvReduceRow(s.rgba16.data(), size_t(count) * 4, s.rgba8.data());
    }
}

void KvFormatConverterCore::Quantize(const BYTE* rgba8, UINT x, UINT y, UINT count, BYTE* values,
                                     KvRowScratch& s) const {
    const UINT n = m_orderedSize;
    // x and y are image positions, not positions within the band, so the pattern joins up however
    // the image is split into requests.
    const uint16_t* bayerRow = n ? m_bayer.data() + size_t(y % n) * n : nullptr;
    if (m_grayTarget) {
        BYTE* gray = s.gray.data();
        KvGrayRow8(rgba8, count, gray);
        if (n == 0) {
            for (UINT i = 0; i < count; ++i) {
                values[i] = GrayLevel(gray[i]);
            }
        } else {
            const uint32_t cells = n * n;
            for (UINT i = 0; i < count; ++i) {
                const uint32_t t = bayerRow[(x + i) % n];
                // Integer form of floor(gray x (levels - 1) / 255 + (2t + 1) / (2 x cells)). With
                // 2 levels, a 4x4 matrix and gray 128, t = 7 gives 7921 / 8160 = 0 and t = 8 gives
                // 8431 / 8160 = 1, so half of the 16 positions turn white.
                const uint32_t l = (gray[i] * (m_levels - 1) * 2 * cells + 255 * (2 * t + 1)) / (510 * cells);
                values[i] = BYTE(std::min(l, m_levels - 1));
            }
        }
        return;
    }
    if (n == 0) {
        for (UINT i = 0; i < count; ++i, rgba8 += 4) {
            values[i] = Nearest(rgba8[0], rgba8[1], rgba8[2], rgba8[3], s);
        }
        return;
    }
    const int32_t cells = int32_t(n * n);
    for (UINT i = 0; i < count; ++i, rgba8 += 4) {
        const int32_t t = bayerRow[(x + i) % n];
        // Centres the thresholds on zero so that average brightness is kept. With a spread of 51
        // and 16 cells, t = 0 gives -23 and t = 15 gives 23. The sums must be clamped, since
        // Nearest packs the channels as bytes; alpha is not shifted, so the pattern cannot alter
        // transparency.
        const int32_t offset = (2 * t + 1 - cells) * m_orderedSpread / (2 * cells);
        values[i] = Nearest(uint32_t(Clamp255(rgba8[0] + offset)), uint32_t(Clamp255(rgba8[1] + offset)),
                            uint32_t(Clamp255(rgba8[2] + offset)), rgba8[3], s);
    }
}

void KvFormatConverterCore::Diffuse(const BYTE* rgba8, UINT count, BYTE* values, KvRowScratch& s) {
    const bool above = m_nextRow > 0;
    // m_cur still holds the errors of the row produced last, which now becomes the row above. The
    // old values left in the new m_cur do no harm: only cur entries already written for this row
    // are read.
    if (above) {
        std::swap(m_prev, m_cur);
    }
    const int32_t* prev = m_prev.data();
    int32_t* cur = m_cur.data();
    if (m_grayTarget) {
        BYTE* gray = s.gray.data();
        KvGrayRow8(rgba8, count, gray);
        const int32_t step = int32_t(255 / (m_levels - 1));
        for (UINT x = 0; x < count; ++x) {
            // Works in sixteenths, with 8 added for rounding, and collects error from the left
            // (7), above (5), above right (3) and above left (1). Gray 100 with a left error of 20
            // gives 1600 + 8 + 140 = 1748, hence 109. Shares that would cross the image edge are
            // dropped.
            int32_t sum = 16 * gray[x] + 8;
            if (x > 0) {
                sum += 7 * cur[x - 1];
            }
            if (above) {
                sum += 5 * prev[x];
                if (x + 1 < count) {
                    sum += 3 * prev[x + 1];
                }
                if (x > 0) {
                    sum += prev[x - 1];
                }
            }
            const int32_t v = Clamp255(sum / 16);
            const BYTE l = GrayLevel(uint32_t(v));
            values[x] = l;
            // The error is taken from the clamped value, which keeps it within -255 to 255 and
            // stops it building up in very dark or bright areas. With 4 levels the step is 85, so
            // v = 100 shown as level 1 passes on 15.
            cur[x] = v - int32_t(l) * step;
        }
        return;
    }
    for (UINT x = 0; x < count; ++x, rgba8 += 4) {
        int32_t v[3];
        for (int c = 0; c < 3; ++c) {
            const size_t i = size_t(x) * 3 + c;
            int32_t sum = 16 * rgba8[c] + 8;
            if (x > 0) {
                sum += 7 * cur[i - 3];
            }
            if (above) {
                sum += 5 * prev[i];
                if (x + 1 < count) {
                    sum += 3 * prev[i + 3];
                }
                if (x > 0) {
                    sum += prev[i - 3];
                }
            }
            v[c] = Clamp255(sum / 16);
        }
        // The search uses the colour with its diffused error but the pixel's own alpha, so error
        // never spreads into transparency.
        const BYTE index = Nearest(uint32_t(v[0]), uint32_t(v[1]), uint32_t(v[2]), rgba8[3], s);
        values[x] = index;
        // A pixel made transparent shows no colour, so it passes on no error. The alpha test is
        // needed as well, because an opaque enough pixel can reach the same index by distance and
        // must then diffuse as usual.
        const bool transparent = int(index) == m_transparentIndex && rgba8[3] < m_alphaCut;
        for (int c = 0; c < 3; ++c) {
            cur[size_t(x) * 3 + c] = transparent ? 0 : v[c] - m_dstPalette->rgba[index][c];
        }
    }
}

// Only wide, unquantized targets are worked at 16 bits; the others pass through the 8-bit RGBA
// row, whatever the source depth. x and y matter solely to ordered dithering.
void KvFormatConverterCore::GeneralRow(const BYTE* src, UINT x, UINT y, UINT count, BYTE* dst,
                                       KvRowScratch& s) const {
    if (m_dst.quantized) {
        ToCanonical8(src, count, s);
        Quantize(s.rgba8.data(), x, y, count, s.values.data(), s);
        KvPackRow(s.values.data(), count, m_dst.bits, dst);
    } else if (!m_dst.wide) {
        ToCanonical8(src, count, s);
        KvEncodeRow8(m_spec.target, s.rgba8.data(), count, m_keepPremultiplied, dst);
    } else {
        KvDecodeRow16(m_spec.source, src, count, m_srcPalette.get(), m_keepPremultiplied, s.rgba16.data());
        KvEncodeRow16(m_spec.target, s.rgba16.data(), count, m_keepPremultiplied, dst);
    }
}

// Rows may come in any order, and src and dst both start at the first pixel to convert. Nothing
// here reads the error rows, so sequential conversions must use ConvertNextRow instead.
void KvFormatConverterCore::ConvertRow(const BYTE* src, UINT x, UINT y, UINT count, BYTE* dst,
                                       KvRowScratch& s) const {
    switch (m_path) {
        case Path::Gray24:
            KvGrayFrom24(src, count, m_spec.source == L::RGB24, dst);
            return;
        case Path::Gray32:
            KvGrayFrom32(src, count, m_spec.source == L::RGB32 || m_spec.source == L::RGBA32, dst);
            return;
        case Path::Shuffle:
            KvShuffleRow(m_shuffle, src, count, dst);
            return;
        case Path::Table: {
            const BYTE* v = src;
            if (m_src.bits != 8) {
                KvUnpackRow(src, count, m_src.bits, s.values.data());
                v = s.values.data();
            }
            const BYTE* table = m_table.data();
            switch (m_tableEntryBytes) {
                case 0: {
                    // The gray buffer is borrowed for the result, because the values buffer may
                    // hold the unpacked source that v still points to.
                    BYTE* mapped = s.gray.data();
                    for (UINT i = 0; i < count; ++i) {
                        mapped[i] = table[v[i]];
                    }
                    KvPackRow(mapped, count, m_dst.bits, dst);
                    break;
                }
                case 1:
                    for (UINT i = 0; i < count; ++i) {
                        dst[i] = table[v[i]];
                    }
                    break;
                case 3:
                    // Four-byte moves, each one's last byte overwritten by the next
                    // pixel (the table has a byte of padding); the last pixel takes three.
                    if (count != 0) {
                        for (UINT i = 0; i + 1 < count; ++i) {
                            uint32_t entry;
                            std::memcpy(&entry, table + size_t(v[i]) * 3, 4);
                            std::memcpy(dst + size_t(i) * 3, &entry, 4);
                        }
                        // Four bytes here would write past the end of the row and read beyond what
                        // this pixel needs.
                        std::memcpy(dst + size_t(count - 1) * 3, table + size_t(v[count - 1]) * 3, 3);
                    }
                    break;
                case 4:
                    for (UINT i = 0; i < count; ++i) {
                        std::memcpy(dst + size_t(i) * 4, table + size_t(v[i]) * 4, 4);
                    }
                    break;
                case 2:
                    for (UINT i = 0; i < count; ++i) {
                        std::memcpy(dst + size_t(i) * 2, table + size_t(v[i]) * 2, 2);
                    }
                    break;
                case 8:
                    for (UINT i = 0; i < count; ++i) {
                        std::memcpy(dst + size_t(i) * 8, table + size_t(v[i]) * 8, 8);
                    }
                    break;
                // Takes the remaining whole-byte sizes, such as 6 bytes for a 48-bit target.
                default: {
                    const size_t eb = m_tableEntryBytes;
                    for (UINT i = 0; i < count; ++i) {
                        std::memcpy(dst + i * eb, table + v[i] * eb, eb);
                    }
                    break;
                }
            }
            return;
        }
        case Path::General:
            GeneralRow(src, x, y, count, dst, s);
            return;
    }
}

// src must be a complete image row, even when only part of it is wanted, because error travels
// across the full width; the scratch must be prepared for that width too. A null dst advances the
// state without output: to start at row 10, rows 0 to 9 are passed this way first.
void KvFormatConverterCore::ConvertNextRow(const BYTE* src, BYTE* dst, UINT outX, UINT outCount,
                                           KvRowScratch& s) {
    const UINT width = m_spec.imageWidth;
    ToCanonical8(src, width, s);
    Diffuse(s.rgba8.data(), width, s.values.data(), s);
    // Counted only after Diffuse, which takes a zero counter to mean that there is no row above.
    ++m_nextRow;
    if (dst != nullptr && outCount > 0) {
        KvPackRow(s.values.data() + outX, outCount, m_dst.bits, dst);
    }
}

// Returns to the state after Initialize, so that the next row passed in must be row 0. Neither
// this nor ConvertNextRow takes a lock, so the caller has to keep such calls from overlapping.
void KvFormatConverterCore::Restart() {
    m_nextRow = 0;
    std::fill(m_prev.begin(), m_prev.end(), 0);
    std::fill(m_cur.begin(), m_cur.end(), 0);
}

}  // namespace kvwic
