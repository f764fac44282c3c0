/*
 * Converts bands of subsampled YCbCr blocks to 24-bit pixels in blue, green, red order. A block
 * holds h x v luma bytes followed by one Cb and one Cr byte that all its pixels share. Initialize
 * derives the band's Layout, builds libtiff's lookup tables when the page supplies usable
 * coefficients, and then lets SelectRoutine fix one routine, which Process runs for each band. The
 * routines use fixed-point, double, single-precision or table arithmetic, so their results can
 * differ by a level. The vector kernels leave the blocks at the end of a row to scalar code with
 * the same arithmetic, so one band does not mix formulas.
 */
#include "tiff/Converter/YCbCrToRGBConverter.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/CpuFeatures.h"
#include "kernel/Result.h"
#include "platform/win32/globalmem.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Converter\\YCbCrToRGBConverter"

namespace {

// The fixed-point constants, floor(c x 256 + 0.5), set when the module loads.
int Fixed(double c) { return static_cast<int>(std::floor(c * 256.0 + 0.5)); }
// For example 0.3441 x 256 + 0.5 is 88.59, which floors to 88.
const int kCbToGreen = Fixed(0.3441);     // 88
const int kCrToGreen = Fixed(0.7141);     // 183
const int kCrToRed = Fixed(1.402);        // 359
const int kCbToBlue = Fixed(1.772);       // 454
// The three offsets fold in the chroma bias of 128, as 1.402 x 128 is about 179.456. Neutral
// chroma then adds nothing: for red (359 x 128 - 45941 + 128) / 256 is 139 / 256, which is 0, and
// blue and green also come to 0.
const int kGreenOffset = Fixed(135.4588);  // 34677
const int kRedOffset = Fixed(179.4558);    // 45941
const int kBlueOffset = Fixed(226.8161);   // 58065

// The single-precision coefficients of the SSSE3 kernels.
constexpr float kSingleCbOffset = 128.0f;
constexpr float kSingleCrOffset = 128.0f;
constexpr float kSingleCbToBlue = 1.772f;
// The green factors carry their minus sign, so the kernels only ever add the chroma terms.
constexpr float kSingleCbToGreen = -0.34414f;
constexpr float kSingleCrToGreen = -0.71414f;
constexpr float kSingleCrToRed = 1.402f;

// Shared by the whole process and read by SelectRoutine, so a change affects converters
// initialised later and not those that have already chosen. None means no override.
std::atomic<int> g_forcedRoutine{static_cast<int>(YCbCrToRGBConverter::Routine::None)};

// Takes 64 bits so that the sum of two table entries arrives here without wrapping.
BYTE Clamp255(int64_t v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The callers add 0.5 beforehand, so floor rounds to the nearest level. The range test follows the
// floor, and a value such as -0.3 becomes -1 and then 0.
BYTE ClampDouble(double v) {
    const double f = std::floor(v);
    return static_cast<BYTE>(f < 0.0 ? 0 : f > 255.0 ? 255 : static_cast<int>(f));
}

// Clamps before truncating, in the same order as ClampToByte in the SSSE3 kernel. After the clamp
// the value is not negative, so truncation equals floor.
BYTE ClampSingle(float v) {
    v = std::max(v, 0.0f);
    v = std::min(v, 255.0f);
    return static_cast<BYTE>(static_cast<int>(v));
}

// Walks the blocks of blocks [firstBlock, blocksAcross) of block row b; every pixel
// inside the band gets pixel(Y, Cb, Cr, out).
template <class Pixel>
void WalkBlocks(const YCbCrToRGBConverter::Layout& L, const BYTE* input, BYTE* output, UINT b, UINT firstBlock,
                Pixel pixel) {
    const BYTE* row = input + b * L.inputRowBytes;
    // Chroma sits right after the lumas: a 2 x 2 block is four lumas at 0 to 3, Cb at 4 and Cr at
    // 5.
    const UINT lumas = L.h * L.v;
    for (UINT k = firstBlock; k < L.blocksAcross; ++k) {
        const BYTE* block = row + static_cast<UINT64>(k) * L.blockBytes;
        const int cb = block[lumas];
        const int cr = block[lumas + 1];
        for (UINT j = 0; j < L.v; ++j) {
            const UINT64 y = static_cast<UINT64>(b) * L.v + j;
            // The last block row may reach below the band. With 5 rows and v = 2 there are three
            // block rows, and the third has data for rows 4 and 5, of which row 5 must not be
            // written.
            if (y >= L.rows) {
                break;
            }
            BYTE* outRow = output + y * L.outputRowBytes;
            for (UINT i = 0; i < L.h; ++i) {
                const UINT64 x = static_cast<UINT64>(k) * L.h + i;
                // The same cut at the right edge: a width of 5 with h = 2 takes three blocks, and
                // the third block's second column is dropped.
                if (x >= L.width) {
                    break;
                }
                pixel(block[j * L.h + i], cb, cr, outRow + x * 3);
            }
        }
    }
}

// Scalar path for any subsampling; the vector kernels call WalkBlocks directly to finish a row
// they have started.
template <class Pixel>
void WalkBand(const YCbCrToRGBConverter::Layout& L, const BYTE* input, BYTE* output, Pixel pixel) {
    for (UINT b = 0; b < L.blockRows; ++b) {
        WalkBlocks(L, input, output, b, 0, pixel);
    }
}

// Pages whose coefficients or reference values libtiff's table cannot take (its own
// RGBA path refuses them too): NaN or infinite coefficients, a zero green
// coefficient, reference values outside the range its table arithmetic allows.
bool TableCanTake(const std::vector<float>& luma, const std::vector<float>& reference) {
    if (luma.size() != 3 || reference.size() != 6) {
        return false;
    }
    for (float c : luma) {
        if (!std::isfinite(c)) {
            return false;
        }
    }
    // libtiff divides by the green coefficient when it builds the tables.
    if (luma[1] == 0.0f) {
        return false;
    }
    for (float r : reference) {
        // Written as a negated range test so that NaN, which fails every comparison, is refused
        // too. The upper bound rounds to 2^31 as a float and is itself excluded, so an accepted
        // value fits a 32-bit integer.
        if (!(r > static_cast<float>(-0x7FFFFFFF + 128) && r < static_cast<float>(0x7FFFFFFF))) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace KVWICKERNEL_SIMD {

// Each value is repeated four times to fill one XMM register. Adding half before truncation rounds
// to the nearest level, and the two bounds keep the result within a byte.
XmmClampAndRound::XmmClampAndRound() {
    for (int i = 0; i < 4; ++i) {
        half[i] = 0.5f;
        lower[i] = 0.0f;
        upper[i] = 255.0f;
    }
}

}  // namespace KVWICKERNEL_SIMD

namespace KVWICKERNEL_UTILITY {

XmmYCbCrCoefficients::XmmYCbCrCoefficients() {
    // Turns four blocks stored as Y0 Y1 Cb Cr into four Y0, four Y1, four Cb and four Cr, by
    // taking every fourth byte.
    static constexpr BYTE kTranspose[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    // Drops the empty top byte of each 32-bit pixel, leaving 12 packed bytes. An index of 0x80
    // makes the shuffle write zero, so the tail can be merged with OR.
    static constexpr BYTE kPack[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};
    // Eight packed pixels fill 24 bytes, and the first four bytes of the second group already
    // close the first 16. This order therefore starts at the group's fifth colour byte, source
    // index 5, so that its low 8 bytes are the remaining ones.
    static constexpr BYTE kPackRotated[16] = {5, 6, 8, 9, 10, 12, 13, 14, 0, 1, 2, 4, 0x80, 0x80, 0x80, 0x80};
    memcpy(transpose, kTranspose, 16);
    memcpy(pack, kPack, 16);
    memcpy(packRotated, kPackRotated, 16);
    for (int i = 0; i < 4; ++i) {
        cbOffset[i] = kSingleCbOffset;
        crOffset[i] = kSingleCrOffset;
        cbToBlue[i] = kSingleCbToBlue;
        cbToGreen[i] = kSingleCbToGreen;
        crToGreen[i] = kSingleCrToGreen;
        crToRed[i] = kSingleCrToRed;
    }
}

// Keeps one scalar copy of each coefficient in the order listed here; the repeated register-wide
// copies are filled by XmmYCbCrCoefficients.
YYUV_Helper::YYUV_Helper()
    : coefficients{kSingleCbOffset, kSingleCrOffset, kSingleCbToBlue, kSingleCbToGreen, kSingleCrToGreen,
                   kSingleCrToRed} {}

}  // namespace KVWICKERNEL_UTILITY

void YCbCrToRGBConverter::KvTestHook_ForceRoutine(Routine routine) {
    // Relaxed order is enough because the value guards no other data.
    g_forcedRoutine.store(static_cast<int>(routine), std::memory_order_relaxed);
}

// Without SSSE3 the helper stays empty, and SelectRoutine tests for that before it picks a vector
// routine. The 16-byte alignment is required by the aligned loads in Ssse3Band.
YCbCrToRGBConverter::YCbCrToRGBConverter() {
    if (KVWICKERNEL_SIMD::HasSSSE3()) {
        // Throws the aligned holder's bad-allocation exception when it cannot be made.
        m_helper = KVWICKERNEL_UTILITY::MakeAligned<KVWICKERNEL_UTILITY::YYUV_Helper, 16>::Create();
    }
}

// The table came from GlobalAlloc, so it has to go back through GlobalFree and not through delete.
YCbCrToRGBConverter::~YCbCrToRGBConverter() {
    if (m_table != nullptr) {
        GlobalFree(m_table);
    }
}

// Requires h and v above zero, as both are divisors. A 5 x 3 band with 2 x 2 blocks gives 3 blocks
// across, 2 block rows, 6 bytes per block, 18 input bytes per block row and 15 output bytes per
// row, with no padding.
YCbCrToRGBConverter::Layout YCbCrToRGBConverter::MakeLayout(UINT width, UINT rows, UINT h, UINT v) {
    Layout L;
    L.width = width;
    L.rows = rows;
    L.h = h;
    L.v = v;
    L.blocksAcross = TiffCeilDiv(width, h);
    L.blockRows = TiffCeilDiv(rows, v);
    // Fits 32 bits because Initialize limits h and v to 0xFFFF: 65535 x 65535 + 2 is 4294836227,
    // just below 2^32.
    L.blockBytes = h * v + 2;
    L.inputRowBytes = static_cast<UINT64>(L.blockBytes) * L.blocksAcross;
    L.outputRowBytes = static_cast<UINT64>(width) * 3;
    return L;
}

// The steps depend on each other: the source supplies the header, the checked subsampling gives
// the layout, and the table must be settled before SelectRoutine looks at it. Missing, unusable or
// failed tables do not fail the page, which is then converted with the built-in coefficients.
HRESULT YCbCrToRGBConverter::Initialize(ITiffSource* source) {
    KV_FUNCTION_NAME("YCbCrToRGBConverter::Initialize");
    KV_RETURN_IF_FAILED(SetSource(source));
    const TiffHeader& in = m_inputHeader;
    const UINT h = in.subsamplingHorizontal;
    const UINT v = in.subsamplingVertical;
    // The upsampling loaders refuse such pages; one that reaches here anyway is refused.
    KV_RETURN_HR_IF_MSG(E_UNEXPECTED, h == 0 || v == 0 || h > 0xFFFF || v > 0xFFFF,
                        "Invalid value in YCbCr subsampling tag (TIFFTAG_YCBCRSUBSAMPLING)");
    m_layout = MakeLayout(BandWidth(), BandRows(), h, v);

    TiffHeader& out = m_outputHeader;
    // The format fields change before BufferSize is asked, so the size is worked out from the RGB
    // output's header and not from the subsampled input's.
    out.subsamplingHorizontal = 0;
    out.subsamplingVertical = 0;
    out.photometric = PHOTOMETRIC_RGB;
    if (out.tiled) {
        out.tileBytes = out.BufferSize();
    } else {
        out.stripBytes = out.BufferSize();
    }
    // Tells later elements that blue comes first, as every routine here writes it.
    out.bgrOrder = 1;

    // Both tags are needed together. The flag records that the page has them, even if no table can
    // be built, and later only marks the timer's name.
    m_hasCoefficients = in.yCbCrCoefficients.size() == 3 && in.referenceBlackWhite.size() == 6;
    if (m_hasCoefficients && m_table == nullptr) {
        if (!TableCanTake(in.yCbCrCoefficients, in.referenceBlackWhite)) {
            KV_LOG_WARNING("YCbCrCoefficients or ReferenceBlackWhite out of range; converting without them");
        } else {
            // One block holds the record and its lookup tables, since libtiff places the tables
            // behind the record in the memory it is given. That is why kTableBytes is asked for
            // and not the size of the record.
            m_table = static_cast<TIFFYCbCrToRGB*>(GlobalAlloc(GMEM_FIXED, kTableBytes));
            if (m_table != nullptr) {
                // libtiff's function takes non-const float pointers, so it gets copies and the
                // header stays untouched.
                std::vector<float> luma = in.yCbCrCoefficients;
                std::vector<float> reference = in.referenceBlackWhite;
                // A nonzero result means failure. Nulling the pointer both steers SelectRoutine to
                // a built-in formula and keeps the destructor from freeing the block again.
                if (TIFFYCbCrToRGBInit(m_table, luma.data(), reference.data()) != 0) {
                    GlobalFree(m_table);
                    m_table = nullptr;
                } else {
                    // Checked once here because it scans all five tables; Process only passes the
                    // answer on.
                    m_tableVectors = TableFitsVectors(*m_table);
                }
            }
        }
    }
    KV_RETURN_IF_FAILED(SelectRoutine());

    CreateTimer("YCbCrToRGBConverter::SelfTime");
    m_timer->AppendNameFormat(", subsamp(%d,%d)", static_cast<int>(h), static_cast<int>(v));
    if (m_hasCoefficients) {
        m_timer->AppendName(", hasYCbCrCoefs");
    }
    return S_OK;
}

// The table wins whenever it exists, since only it applies the page's own coefficients. Otherwise
// the layout and the CPU decide: 1 x 1 takes fixed point, 2 x 1 and 1 x 2 take the widest vector
// routine available, and layouts such as 4 x 1 or 4 x 2 take double precision.
HRESULT YCbCrToRGBConverter::SelectRoutine() {
    const UINT h = m_layout.h;
    const UINT v = m_layout.v;
    const bool ssse3 = m_helper && KVWICKERNEL_SIMD::HasSSSE3();
    const bool avx2 = ssse3 && KVWICKERNEL_SIMD::HasAVX2();
    // These two layouts have blocks of exactly four bytes, two lumas and two chroma values, which
    // is what the single-precision kernels' shuffles and 32-bit lanes assume.
    const bool vectorLayout = (h == 2 && v == 1) || (h == 1 && v == 2);
    if (m_table != nullptr) {
        m_routine = Routine::Table;
    } else if (h == 1 && v == 1) {
        m_routine = Routine::FixedPoint;
    } else if (vectorLayout) {
        m_routine = avx2 ? Routine::Avx2 : ssse3 ? Routine::Ssse3 : Routine::FixedPoint;
    } else if (h == 2 && v == 2) {
        // The CPU also decides the arithmetic here, although neither of the two routines uses
        // vectors.
        m_routine = ssse3 ? Routine::DoublePrecision : Routine::FixedPoint;
    } else {
        m_routine = Routine::DoublePrecision;
    }
    // A forced routine is ignored for pages with a table.
    if (m_table != nullptr) {
        return S_OK;
    }
    // A forced vector routine applies only where the CPU and the layout allow it; otherwise the
    // choice made above stands. The two scalar formulas can be forced for any layout.
    switch (static_cast<Routine>(g_forcedRoutine.load(std::memory_order_relaxed))) {
        case Routine::FixedPoint: m_routine = Routine::FixedPoint; break;
        case Routine::DoublePrecision: m_routine = Routine::DoublePrecision; break;
        case Routine::Ssse3:
            if (ssse3 && vectorLayout) {
                m_routine = Routine::Ssse3;
            }
            break;
        case Routine::Avx2:
            if (avx2 && vectorLayout) {
                m_routine = Routine::Avx2;
            }
            break;
        case Routine::Table:
        case Routine::None: break;
    }
    return S_OK;
}

std::string YCbCrToRGBConverter::GetName() const {
    char name[96];
    // Two ints of the greatest printed length give 63 characters, so the buffer cannot cut the
    // name.
    snprintf(name, sizeof name, "YCbCrToRGBConverter(sampHorz=%d, sampVert=%d)", static_cast<int>(m_layout.h),
             static_cast<int>(m_layout.v));
    return name;
}

// Runs the routine chosen by SelectRoutine without testing the CPU or the layout again. None falls
// out of the switch and is reported as not initialised.
HRESULT YCbCrToRGBConverter::Process(const BYTE* input, BYTE* output) {
    KV_FUNCTION_NAME("YCbCrToRGBConverter::Process");
    TiffTimerScope timing(m_timer.get());
    switch (m_routine) {
        case Routine::FixedPoint: ProcessFixedPoint(m_layout, input, output); return S_OK;
        case Routine::DoublePrecision: ProcessDouble(m_layout, input, output); return S_OK;
        case Routine::Table: ProcessTable(m_layout, m_table, input, output, m_tableVectors); return S_OK;
        case Routine::Ssse3: ProcessRowsSSSE3(m_layout, *m_helper, input, output); return S_OK;
        case Routine::Avx2: ProcessRowsAVX2(m_layout, *m_helper, input, output); return S_OK;
        case Routine::None: break;
    }
    KV_RETURN_HR(WINCODEC_ERR_NOTINITIALIZED);
}

// ---------------------------------------------------------------------------------
// Per-pixel formulas

void YCbCrToRGBConverter::PixelFixed(int y, int cb, int cr, BYTE* bgr) {
    // The division drops the fraction toward zero, unlike a right shift. For y = 100 and cb = 90,
    // (40860 - 58065 + 128) / 256 is -17077 / 256, giving -66 and a blue of 34, where a shift
    // would give -67 and 33.
    bgr[0] = Clamp255(y + (kCbToBlue * cb - kBlueOffset + 128) / 256);
    bgr[1] = Clamp255(y + (kGreenOffset - kCrToGreen * cr - kCbToGreen * cb + 128) / 256);
    bgr[2] = Clamp255(y + (kCrToRed * cr - kRedOffset + 128) / 256);
}

// Rounds the whole sum once, luma included. With y = 100, cb = 90 and cr = 200 it gives 33, 62,
// 201, while PixelFixed gives 34, 63, 201.
void YCbCrToRGBConverter::PixelDouble(int y, int cb, int cr, BYTE* bgr) {
    bgr[0] = ClampDouble(cb * 1.772 + y - 226.8161 + 0.5);
    bgr[1] = ClampDouble(y - cb * 0.3441 - cr * 0.7141 + 135.4588 + 0.5);
    bgr[2] = ClampDouble(cr * 1.402 + y - 179.4558 + 0.5);
}

// The scalar twin of the vector kernels. The grouping of the additions matches FourPixels and
// Channel, and the green products are added in the same order as in LoadFourBlocks. Regrouping
// them could change the last bit of a float sum, and leftover pixels might then differ from their
// neighbours.
void YCbCrToRGBConverter::PixelSingle(int y, int cb, int cr, BYTE* bgr) {
    const float fy = static_cast<float>(y);
    const float fcb = static_cast<float>(cb) - kSingleCbOffset;
    const float fcr = static_cast<float>(cr) - kSingleCrOffset;
    bgr[0] = ClampSingle((fy + kSingleCbToBlue * fcb) + 0.5f);
    bgr[1] = ClampSingle((fy + ((kSingleCrToGreen * fcr) + (kSingleCbToGreen * fcb))) + 0.5f);
    bgr[2] = ClampSingle((fy + kSingleCrToRed * fcr) + 0.5f);
}

// ---------------------------------------------------------------------------------
// Band routines

void YCbCrToRGBConverter::ProcessFixedPoint(const Layout& L, const BYTE* input, BYTE* output) {
    // The chroma terms depend only on the block.
    for (UINT b = 0; b < L.blockRows; ++b) {
        const BYTE* row = input + b * L.inputRowBytes;
        const UINT lumas = L.h * L.v;
        for (UINT k = 0; k < L.blocksAcross; ++k) {
            const BYTE* block = row + static_cast<UINT64>(k) * L.blockBytes;
            const int cb = block[lumas];
            const int cr = block[lumas + 1];
            // The same expressions as in PixelFixed, which also adds luma outside the division.
            // That is what lets the three terms be computed once per block without changing any
            // pixel; a change to one place must be made in the other.
            const int blue = (kCbToBlue * cb - kBlueOffset + 128) / 256;
            const int green = (kGreenOffset - kCrToGreen * cr - kCbToGreen * cb + 128) / 256;
            const int red = (kCrToRed * cr - kRedOffset + 128) / 256;
            for (UINT j = 0; j < L.v; ++j) {
                const UINT64 y = static_cast<UINT64>(b) * L.v + j;
                // Rows below the band and, further down, columns beyond its right edge exist in
                // the block but have no place in the output.
                if (y >= L.rows) {
                    break;
                }
                BYTE* outRow = output + y * L.outputRowBytes;
                for (UINT i = 0; i < L.h; ++i) {
                    const UINT64 x = static_cast<UINT64>(k) * L.h + i;
                    if (x >= L.width) {
                        break;
                    }
                    const int luma = block[j * L.h + i];
                    BYTE* px = outRow + x * 3;
                    px[0] = Clamp255(luma + blue);
                    px[1] = Clamp255(luma + green);
                    px[2] = Clamp255(luma + red);
                }
            }
        }
    }
}

// Works for any h x v, because WalkBand takes its block positions from the layout.
void YCbCrToRGBConverter::ProcessDouble(const Layout& L, const BYTE* input, BYTE* output) {
    WalkBand(L, input, output, [](int y, int cb, int cr, BYTE* px) { PixelDouble(y, cb, cr, px); });
}

namespace {

// libtiff's tables held in locals: the byte stores could alias the record's
// pointers, which would be loaded again after every store.
struct TableView {
    // The red and blue entries are whole levels ready to add to luma. The two green entries are
    // 16.16 fixed point and have to be summed before they are shifted down.
    const int* crRed;
    const int* cbBlue;
    const int32_t* crGreen;
    const int32_t* cbGreen;
    const int32_t* luma;
};

// One block's pixels through libtiff's tables: the chroma terms once per block, as
// every pixel of a block shares them. h x v known at compile time for the common
// subsamplings (0 for one known at run time); across and down cut the blocks at the
// band's right and bottom edges.
template <UINT H, UINT V>
inline void TableBlock(const TableView t, const BYTE* block, UINT h, UINT v, UINT across, UINT down, BYTE* out,
                       UINT64 outputRowBytes) {
    // Overwriting h and v with the template constants lets the compiler fix the loop bounds and
    // block offsets.
    if constexpr (H != 0) {
        h = H;
        v = V;
    }
    const int cb = block[h * v];
    const int cr = block[h * v + 1];
    const int64_t blue = t.cbBlue[cb];
    // Added in 64 bits since two 32-bit entries might overflow, and shifted only after the sum, so
    // both fractions count. libtiff has already put the rounding half into the Cb table.
    const int64_t green = (int64_t{t.cbGreen[cb]} + t.crGreen[cr]) >> 16;
    const int64_t red = t.crRed[cr];
    // The lumas are copied before the first pixel is written, so the byte stores to out cannot
    // force them to be read again. Blocks of more than 16 lumas copy the first 16, but the lookup
    // below then reads straight from the block.
    BYTE lumas[16];
    for (UINT k = 0; k < h * v && k < 16; ++k) {
        lumas[k] = block[k];
    }
    // across and down limit only what is written; h and v keep the full block size, as they locate
    // the rows and the chroma bytes.
    for (UINT j = 0; j < down; ++j, out += outputRowBytes) {
        BYTE* px = out;
        for (UINT i = 0; i < across; ++i, px += 3) {
            const int64_t y = t.luma[h * v <= 16 ? lumas[j * h + i] : block[j * h + i]];
            px[0] = Clamp255(y + blue);
            px[1] = Clamp255(y + green);
            px[2] = Clamp255(y + red);
        }
    }
}

// Four 2 x V blocks (8 pixels of each of their rows) through the tables, SSSE3: the
// lookups one by one, then the sums in 32-bit lanes (the tables were checked to keep
// them in range), clamped by the saturating packs, and the 8 pixels' bytes interleaved.
template <UINT V>
[[gnu::target("ssse3")]] void TableBlocks4x2(const TableView t, const BYTE* blocks, BYTE* out, UINT64 outputRowBytes) {
    // Two lumas per row and two chroma bytes: 4 bytes for V = 1 and 6 for V = 2.
    constexpr UINT kBlockBytes = 2 * V + 2;
    alignas(16) int32_t blue[4], green[4], red[4];
    for (UINT k = 0; k < 4; ++k) {
        const BYTE* block = blocks + k * kBlockBytes;
        const int cb = block[2 * V];
        const int cr = block[2 * V + 1];
        blue[k] = t.cbBlue[cb];
        // The sum is widened first; after the shift by 16 it fits 32 bits again.
        green[k] = static_cast<int32_t>((int64_t{t.cbGreen[cb]} + t.crGreen[cr]) >> 16);
        red[k] = t.crRed[cr];
    }
    const __m128i b4 = _mm_load_si128(reinterpret_cast<const __m128i*>(blue));
    const __m128i g4 = _mm_load_si128(reinterpret_cast<const __m128i*>(green));
    const __m128i r4 = _mm_load_si128(reinterpret_cast<const __m128i*>(red));
    // Pixel 2k and 2k + 1 share block k's terms.
    const __m128i bLo = _mm_unpacklo_epi32(b4, b4), bHi = _mm_unpackhi_epi32(b4, b4);
    const __m128i gLo = _mm_unpacklo_epi32(g4, g4), gHi = _mm_unpackhi_epi32(g4, g4);
    const __m128i rLo = _mm_unpacklo_epi32(r4, r4), rHi = _mm_unpackhi_epi32(r4, r4);
    // B G interleaved pairs and R to 24 bytes of B G R.
    const __m128i bgToFirst = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
    // The masks split the 24 bytes at 16, which falls inside pixel 5: its blue, index 10 of the
    // pairs, ends the first part, and its green, index 11, opens the last. An index of -1 writes
    // zero, leaving room for the other source in the OR.
    const __m128i rToFirst = _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i bgToLast = _mm_setr_epi8(11, -1, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i rToLast = _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    for (UINT j = 0; j < V; ++j, out += outputRowBytes) {
        // Points at row j of the first block's lumas, and the same row of the next blocks lies
        // kBlockBytes further on. For V = 2 and j = 1, pixels 0 and 1 come from offsets 2 and 3,
        // and pixels 2 and 3 from offsets 8 and 9.
        const BYTE* b0 = blocks + 2 * j;
        const __m128i yLo = _mm_setr_epi32(t.luma[b0[0]], t.luma[b0[1]], t.luma[b0[kBlockBytes]],
                                           t.luma[b0[kBlockBytes + 1]]);
        const __m128i yHi = _mm_setr_epi32(t.luma[b0[2 * kBlockBytes]], t.luma[b0[2 * kBlockBytes + 1]],
                                           t.luma[b0[3 * kBlockBytes]], t.luma[b0[3 * kBlockBytes + 1]]);
        const __m128i zero = _mm_setzero_si128();
        // The first pack saturates to signed 16 bits and the second to unsigned 8, which together
        // clamp: -20 ends as 0, 300 as 255, and 70000 becomes 32767 and then 255.
        const __m128i bb = _mm_packus_epi16(
            _mm_packs_epi32(_mm_add_epi32(yLo, bLo), _mm_add_epi32(yHi, bHi)), zero);
        const __m128i gg = _mm_packus_epi16(
            _mm_packs_epi32(_mm_add_epi32(yLo, gLo), _mm_add_epi32(yHi, gHi)), zero);
        const __m128i rr = _mm_packus_epi16(
            _mm_packs_epi32(_mm_add_epi32(yLo, rLo), _mm_add_epi32(yHi, rHi)), zero);
        const __m128i bg = _mm_unpacklo_epi8(bb, gg);
        const __m128i first = _mm_or_si128(_mm_shuffle_epi8(bg, bgToFirst), _mm_shuffle_epi8(rr, rToFirst));
        const __m128i last = _mm_or_si128(_mm_shuffle_epi8(bg, bgToLast), _mm_shuffle_epi8(rr, rToLast));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
        // 16 + 8 bytes are exactly the eight pixels, so nothing is written past them even at the
        // end of a row.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), last);
    }
}

template <UINT H, UINT V>
void TableBand(const YCbCrToRGBConverter::Layout& L, const TableView t, const BYTE* input, BYTE* output,
               bool simd) {
    for (UINT b = 0; b < L.blockRows; ++b) {
        const BYTE* row = input + b * L.inputRowBytes;
        const UINT64 y0 = static_cast<UINT64>(b) * L.v;
        // Less than L.v only in the last block row; a band of 5 rows with v = 2 has one row left
        // there.
        const UINT down = static_cast<UINT>(std::min<UINT64>(L.v, L.rows - y0));
        BYTE* outRow = output + y0 * L.outputRowBytes;
        // Blocks wholly inside the band take the fixed-size loop.
        const UINT whole = (down == L.v) ? L.width / L.h : 0;
        UINT k = 0;
        // The vector step assumes two lumas across, so for other layouts the simd flag has no
        // effect.
        if constexpr (H == 2 && V != 0) {
            if (simd) {
                for (; k + 4 <= whole; k += 4) {
                    TableBlocks4x2<V>(t, row + static_cast<UINT64>(k) * L.blockBytes,
                                      outRow + static_cast<UINT64>(k) * 6, L.outputRowBytes);
                }
            }
        }
        for (; k < whole; ++k) {
            TableBlock<H, V>(t, row + static_cast<UINT64>(k) * L.blockBytes, L.h, L.v, H != 0 ? H : L.h,
                             H != 0 ? V : L.v, outRow + static_cast<UINT64>(k) * L.h * 3, L.outputRowBytes);
        }
        // Takes the block cut by the right edge, or the whole block row when the bottom edge cuts
        // it and whole is 0. For a width of 7 with h = 2, blocks 0 to 2 are whole and block 3
        // writes a single column.
        for (UINT k = whole; k < L.blocksAcross; ++k) {
            const UINT64 x0 = static_cast<UINT64>(k) * L.h;
            const UINT across = static_cast<UINT>(std::min<UINT64>(L.h, L.width - x0));
            TableBlock<0, 0>(t, row + static_cast<UINT64>(k) * L.blockBytes, L.h, L.v, across, down,
                             outRow + x0 * 3, L.outputRowBytes);
        }
    }
}

}  // namespace

// Tests the extremes of each table separately, so it may refuse a table whose worst entries would
// not meet, but it does not accept one that could wrap a lane. On false ProcessTable keeps to the
// scalar loop, which adds in 64 bits.
bool YCbCrToRGBConverter::TableFitsVectors(const TIFFYCbCrToRGB& table) {
    // Every sum of a luma entry and a chroma term within the 32-bit lanes.
    auto range = [](auto term) {
        int64_t low = INT64_MAX, high = INT64_MIN;
        for (int i = 0; i < 256; ++i) {
            low = std::min<int64_t>(low, term(i));
            high = std::max<int64_t>(high, term(i));
        }
        return std::pair<int64_t, int64_t>{low, high};
    };
    const auto luma = range([&](int i) { return int64_t{table.Y_tab[i]}; });
    const auto blue = range([&](int i) { return int64_t{table.Cb_b_tab[i]}; });
    const auto red = range([&](int i) { return int64_t{table.Cr_r_tab[i]}; });
    const auto cbGreen = range([&](int i) { return int64_t{table.Cb_g_tab[i]}; });
    const auto crGreen = range([&](int i) { return int64_t{table.Cr_g_tab[i]}; });
    // Shifted after the sum, just as the conversion does it, so the bounds apply to the term that
    // is really added to luma.
    const int64_t greenLow = (cbGreen.first + crGreen.first) >> 16;
    const int64_t greenHigh = (cbGreen.second + crGreen.second) >> 16;
    const int64_t low = luma.first + std::min({blue.first, red.first, greenLow});
    const int64_t high = luma.second + std::max({blue.second, red.second, greenHigh});
    return low >= INT32_MIN && high <= INT32_MAX;
}

void YCbCrToRGBConverter::ProcessTable(const Layout& L, TIFFYCbCrToRGB* table, const BYTE* input, BYTE* output,
                                       bool vectors) {
    const TableView t{table->Cr_r_tab, table->Cb_b_tab, table->Cr_g_tab, table->Cb_g_tab, table->Y_tab};
    // The table's range and the CPU are separate conditions: the caller's flag answers for the
    // first, and the second is tested here.
    vectors = vectors && KVWICKERNEL_SIMD::HasSSSE3();
    // The common layouts get their block size at compile time. The last branch takes any other one
    // from the layout at run time.
    if (L.h == 2 && L.v == 2) {
        TableBand<2, 2>(L, t, input, output, vectors);
    } else if (L.h == 2 && L.v == 1) {
        TableBand<2, 1>(L, t, input, output, vectors);
    } else if (L.h == 1 && L.v == 1) {
        TableBand<1, 1>(L, t, input, output, vectors);
    } else if (L.h == 1 && L.v == 2) {
        TableBand<1, 2>(L, t, input, output, vectors);
    } else {
        TableBand<0, 0>(L, t, input, output, vectors);
    }
}

void YCbCrToRGBConverter::PixelTable(const TIFFYCbCrToRGB& table, int y, int cb, int cr, BYTE* bgr) {
    // TIFFYCbCrtoRGB's own lookups, inline: a library call per pixel cost more than
    // the lookups. Its tables are built small enough that the sums fit 32 bits.
    y = std::clamp(y, 0, 255);
    cb = std::clamp(cb, 0, 255);
    cr = std::clamp(cr, 0, 255);
    const int64_t luma = table.Y_tab[y];
    bgr[0] = Clamp255(luma + table.Cb_b_tab[cb]);
    bgr[1] = Clamp255(luma + ((int64_t{table.Cb_g_tab[cb]} + table.Cr_g_tab[cr]) >> 16));
    bgr[2] = Clamp255(luma + table.Cr_r_tab[cr]);
}

// Scalar counterpart of the SSSE3 kernel with the same single-precision formula, usable for every
// layout and without the helper.
void YCbCrToRGBConverter::ProcessRowsSSSE3Twin(const Layout& L, const BYTE* input, BYTE* output) {
    WalkBand(L, input, output, [](int y, int cb, int cr, BYTE* px) { PixelSingle(y, cb, cr, px); });
}

namespace {

// Filled once per band from the helper's arrays, then passed by reference to the inline steps
// below.
struct Ssse3Constants {
    __m128i transpose;
    __m128i pack;
    __m128i packRotated;
    __m128 cbOffset;
    __m128 crOffset;
    __m128 cbToBlue;
    __m128 cbToGreen;
    __m128 crToGreen;
    __m128 crToRed;
    __m128 half;
    __m128 lower;
    __m128 upper;
};

// Four blocks of four bytes (Y0, Y1, Cb, Cr) into lanes, and their chroma terms.
__attribute__((target("ssse3"))) inline void LoadFourBlocks(const Ssse3Constants& c, const BYTE* p, __m128& y0,
                                                            __m128& y1, __m128& blueTerm, __m128& greenTerm,
                                                            __m128& redTerm) {
    const __m128i zero = _mm_setzero_si128();
    // After the shuffle the low half holds the lumas and the high half the chroma. Interleaving
    // with zero twice widens each byte to a 32-bit integer, which can then become a float.
    const __m128i t = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), c.transpose);
    const __m128i low = _mm_unpacklo_epi8(t, zero);
    const __m128i high = _mm_unpackhi_epi8(t, zero);
    y0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero));
    y1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero));
    const __m128 cb = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)), c.cbOffset);
    const __m128 cr = _mm_sub_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)), c.crOffset);
    blueTerm = _mm_mul_ps(c.cbToBlue, cb);
    // Both factors are negative, so this is an addition. The Cr product stands first, as in
    // PixelSingle.
    greenTerm = _mm_add_ps(_mm_mul_ps(c.crToGreen, cr), _mm_mul_ps(c.cbToGreen, cb));
    redTerm = _mm_mul_ps(c.crToRed, cr);
}

__attribute__((target("ssse3"))) inline __m128i ClampToByte(const Ssse3Constants& c, __m128 v) {
    // Clamping before the conversion leaves each lane between 0 and 255. FourPixels relies on it:
    // a wider or negative value would spill into the other colours when it is shifted and merged.
    return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(v, c.lower), c.upper));
}

// Four pixels as 32-bit lanes of blue | green << 8 | red << 16.
__attribute__((target("ssse3"))) inline __m128i FourPixels(const Ssse3Constants& c, __m128 y, __m128 blueTerm,
                                                           __m128 greenTerm, __m128 redTerm) {
    const __m128i b = ClampToByte(c, _mm_add_ps(_mm_add_ps(y, blueTerm), c.half));
    const __m128i g = ClampToByte(c, _mm_add_ps(_mm_add_ps(y, greenTerm), c.half));
    const __m128i r = ClampToByte(c, _mm_add_ps(_mm_add_ps(y, redTerm), c.half));
    return _mm_or_si128(b, _mm_or_si128(_mm_slli_epi32(g, 8), _mm_slli_epi32(r, 16)));
}

// Eight pixels, first four then next four, as 24 bytes.
__attribute__((target("ssse3"))) inline void StoreEightPixels(const Ssse3Constants& c, __m128i first,
                                                              __m128i second, BYTE* out) {
    const __m128i a = _mm_shuffle_epi8(first, c.pack);
    const __m128i b = _mm_shuffle_epi8(second, c.pack);
    // The first group fills bytes 0 to 11, and the second, moved up by 12, adds its first four
    // bytes.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    // Stores the second group's other eight bytes, so exactly 24 are written.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(second, c.packRotated));
}

__attribute__((target("ssse3"))) void Ssse3Band(const YCbCrToRGBConverter::Layout& L,
                                                const KVWICKERNEL_UTILITY::YYUV_Helper& helper, const BYTE* input,
                                                BYTE* output) {
    const auto& x = helper.vectors;
    const auto& k = helper.clamp;
    Ssse3Constants c;
    // These loads fault on addresses that are not 16-byte aligned, so the helper has to come from
    // the aligned holder.
    c.transpose = _mm_load_si128(reinterpret_cast<const __m128i*>(x.transpose));
    c.pack = _mm_load_si128(reinterpret_cast<const __m128i*>(x.pack));
    c.packRotated = _mm_load_si128(reinterpret_cast<const __m128i*>(x.packRotated));
    c.cbOffset = _mm_load_ps(x.cbOffset);
    c.crOffset = _mm_load_ps(x.crOffset);
    c.cbToBlue = _mm_load_ps(x.cbToBlue);
    c.cbToGreen = _mm_load_ps(x.cbToGreen);
    c.crToGreen = _mm_load_ps(x.crToGreen);
    c.crToRed = _mm_load_ps(x.crToRed);
    c.half = _mm_load_ps(k.half);
    c.lower = _mm_load_ps(k.lower);
    c.upper = _mm_load_ps(k.upper);
    // Finishes each row with the kernel's own formula, so a pixel's value does not depend on where
    // the vector loop stopped.
    const auto twin = [](int y, int cb, int cr, BYTE* px) { YCbCrToRGBConverter::PixelSingle(y, cb, cr, px); };

    if (L.h == 2) {
        // Each block row is one output row; a step is four blocks, eight pixels.
        for (UINT b = 0; b < L.blockRows; ++b) {
            const BYTE* in = input + b * L.inputRowBytes;
            BYTE* out = output + static_cast<UINT64>(b) * L.outputRowBytes;
            UINT64 inLeft = L.inputRowBytes;
            UINT64 outLeft = L.outputRowBytes;
            UINT block = 0;
            // Both limits are needed. A row 7 pixels wide has four blocks, 16 input bytes, but
            // only 21 output bytes; testing the input alone would write 3 bytes past the row.
            while (inLeft >= 16 && outLeft >= 24) {
                __m128 y0, y1, bt, gt, rt;
                LoadFourBlocks(c, in, y0, y1, bt, gt, rt);
                const __m128i left = FourPixels(c, y0, bt, gt, rt);
                const __m128i right = FourPixels(c, y1, bt, gt, rt);
                // The first vector holds the left pixels of four blocks and the second their right
                // ones; interleaving restores the order left 0, right 0, left 1, right 1.
                StoreEightPixels(c, _mm_unpacklo_epi32(left, right), _mm_unpackhi_epi32(left, right), out);
                in += 16;
                out += 24;
                inLeft -= 16;
                outLeft -= 24;
                // Counts the blocks already converted, which is where WalkBlocks takes over.
                block += 4;
            }
            // For a width of 13 the loop makes one step of eight pixels, and this call converts
            // blocks 4 to 6, leaving out the column beyond the edge.
            WalkBlocks(L, input, output, b, block, twin);
        }
        return;
    }
    // 1 x 2: each block row gives two output rows; a step is eight blocks.
    for (UINT b = 0; b < L.blockRows; ++b) {
        const BYTE* in = input + b * L.inputRowBytes;
        const UINT64 top = static_cast<UINT64>(b) * 2;
        BYTE* out0 = output + top * L.outputRowBytes;
        // With an odd row count the last block row has no second output row. For 3 rows, b = 1
        // gives top = 2, and row 3 lies outside the band, so its lumas are ignored.
        BYTE* out1 = top + 1 < L.rows ? out0 + L.outputRowBytes : nullptr;
        UINT64 inLeft = L.inputRowBytes;
        UINT64 outLeft = L.outputRowBytes;
        UINT block = 0;
        // A block is one pixel wide here, so eight pixels need eight blocks, or 32 input bytes.
        while (inLeft >= 32 && outLeft >= 24) {
            __m128 ta, ba, bta, gta, rta;
            __m128 tb, bb, btb, gtb, rtb;
            // The two luma outputs are the upper and lower pixel of each block in this layout, not
            // left and right; both rows share the chroma terms.
            LoadFourBlocks(c, in, ta, ba, bta, gta, rta);
            LoadFourBlocks(c, in + 16, tb, bb, btb, gtb, rtb);
            StoreEightPixels(c, FourPixels(c, ta, bta, gta, rta), FourPixels(c, tb, btb, gtb, rtb), out0);
            if (out1 != nullptr) {
                StoreEightPixels(c, FourPixels(c, ba, bta, gta, rta), FourPixels(c, bb, btb, gtb, rtb), out1);
                out1 += 24;
            }
            in += 32;
            out0 += 24;
            inLeft -= 32;
            outLeft -= 24;
            block += 8;
        }
        WalkBlocks(L, input, output, b, block, twin);
    }
}

// The AVX2 kernels: the SSSE3 kernels' single-precision operations, eight lanes at a
// time. Each 32-bit lane of a load is one block (Y0, Y1, Cb, Cr), taken apart with
// masks and shifts. The clamp is the saturation of the packs after the truncation: a
// sum below 0 truncates to 0 or less and packs to 0, one above 255 to 255 or more and
// packs to 255, as clamping first then truncating gives (the sums lie within -227 to
// 481, far inside 16 bits).
struct Avx2Constants {
    // Keeps the lowest byte of each lane, after a shift has brought the wanted one down.
    __m256i byteMask;
    __m256 cbOffset;
    __m256 crOffset;
    __m256 cbToBlue;
    __m256 cbToGreen;
    __m256 crToGreen;
    __m256 crToRed;
    __m256 half;
};

// Eight blocks, one in each 32-bit lane, into lanes of Y0, Y1 and the chroma terms.
__attribute__((target("avx2"))) inline void LoadEightBlocks(const Avx2Constants& c, __m256i blocks, __m256& y0,
                                                            __m256& y1, __m256& blueTerm, __m256& greenTerm,
                                                            __m256& redTerm) {
    y0 = _mm256_cvtepi32_ps(_mm256_and_si256(blocks, c.byteMask));
    // On this little-endian platform Y0 is the lowest byte of a lane, followed by Y1, Cb and Cr.
    y1 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(blocks, 8), c.byteMask));
    const __m256 cb =
        _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(blocks, 16), c.byteMask)), c.cbOffset);
    // Cr is the top byte, and the logical shift fills with zeros, so no mask is needed.
    const __m256 cr = _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(blocks, 24)), c.crOffset);
    blueTerm = _mm256_mul_ps(c.cbToBlue, cb);
    greenTerm = _mm256_add_ps(_mm256_mul_ps(c.crToGreen, cr), _mm256_mul_ps(c.cbToGreen, cb));
    redTerm = _mm256_mul_ps(c.crToRed, cr);
}

// One channel of eight pixels, truncated, not yet clamped.
__attribute__((target("avx2"))) inline __m256i Channel(const Avx2Constants& c, __m256 y, __m256 term) {
    // Added in the same order as in PixelSingle. The result may still be negative or above 255, so
    // it must go through the saturating packs before it is used as a byte.
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_add_ps(y, term), c.half));
}

// The 24 bytes of each 128-bit half of lo (its first 16) and hi (its first 8): the
// first half's at out, the second half's at out + 24.
__attribute__((target("avx2"))) inline void StoreHalves(__m256i lo, __m256i hi, BYTE* out) {
    // The four stores cover bytes 0 to 15, 16 to 23, 24 to 39 and 40 to 47: exactly 48 bytes, with
    // no overlap.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(lo));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(lo, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(hi, 1));
}

// The shuffles from two packed sources into 24 bytes of blue, green, red pixels per
// 128-bit half: the first source holds eight blue bytes then eight green ones, the
// second eight red ones; lane(p) is the place of pixel p among each eight.
struct alignas(32) Avx2Masks {
    BYTE lo[2][32];  // bytes 0 to 15 of a half's 24, from the first and the second source
    BYTE hi[2][32];  // bytes 16 to 23
};

template <class Lane>
Avx2Masks MakeMasks(Lane lane) {
    Avx2Masks m;
    // An entry with its top bit set makes the shuffle write zero. Each output byte is then filled
    // by one source only, and the two results can be joined with OR.
    memset(&m, 0x80, sizeof m);
    for (int half = 0; half < 2; ++half) {
        for (int k = 0; k < 24; ++k) {
            const int pixel = k / 3;
            const int channel = k % 3;
            const int source = channel == 2 ? 1 : 0;
            // With the 2 x 1 order, byte 10 is the green of pixel 3: its lane is 1 x 4 + 1 = 5, so
            // it comes from byte 8 + 5 = 13 of the first source.
            const BYTE from = static_cast<BYTE>((channel == 1 ? 8 : 0) + lane(pixel));
            if (k < 16) {
                // The shuffle works inside each 128-bit half, so both halves get the same indices,
                // counted from the start of their own half.
                m.lo[source][half * 16 + k] = from;
            } else {
                m.hi[source][half * 16 + k - 16] = from;
            }
        }
    }
    return m;
}

// 2 x 1: the packs put the left pixels of four blocks before their right pixels.
const Avx2Masks& WideMasks() {
    // Four left pixels stand at 0 to 3 and their right neighbours at 4 to 7. Pixel 5, the right
    // one of block 2, is thus at 4 + 2 = 6. The masks are built on first use, and C++ makes that
    // initialisation thread-safe.
    static const Avx2Masks masks = MakeMasks([](int pixel) { return (pixel % 2) * 4 + pixel / 2; });
    return masks;
}

// 1 x 2: the packs hold a row's eight pixels in order.
const Avx2Masks& TallMasks() {
    static const Avx2Masks masks = MakeMasks([](int pixel) { return pixel; });
    return masks;
}

struct Avx2Shuffles {
    __m256i lo[2];
    __m256i hi[2];
};

__attribute__((target("avx2"))) inline Avx2Shuffles LoadShuffles(const Avx2Masks& m) {
    Avx2Shuffles s;
    for (int i = 0; i < 2; ++i) {
        // An aligned 32-byte load, which the alignas on Avx2Masks makes valid.
        s.lo[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(m.lo[i]));
        s.hi[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(m.hi[i]));
    }
    return s;
}

// Sixteen pixels from their truncated channels: eight in each half of blue0/blue1,
// green0/green1, red0/red1 (the packs' order), as 48 bytes.
__attribute__((target("avx2"))) inline void StoreSixteenPixels(const Avx2Shuffles& s, __m256i blue0, __m256i blue1,
                                                               __m256i green0, __m256i green1, __m256i red0,
                                                               __m256i red1, BYTE* out) {
    // AVX2 packs work within each 128-bit half, so a half combines four lanes of red0 with four of
    // red1. The masks are made for that order.
    const __m256i red = _mm256_packs_epi32(red0, red1);
    // Gives eight blue bytes and then eight green ones in each half, and applies the clamp that
    // Channel left out.
    const __m256i first = _mm256_packus_epi16(_mm256_packs_epi32(blue0, blue1), _mm256_packs_epi32(green0, green1));
    // Red is packed with itself merely to fill the register; the masks read the first eight bytes
    // of each half.
    const __m256i second = _mm256_packus_epi16(red, red);
    const __m256i lo = _mm256_or_si256(_mm256_shuffle_epi8(first, s.lo[0]), _mm256_shuffle_epi8(second, s.lo[1]));
    const __m256i hi = _mm256_or_si256(_mm256_shuffle_epi8(first, s.hi[0]), _mm256_shuffle_epi8(second, s.hi[1]));
    StoreHalves(lo, hi, out);
}

__attribute__((target("avx2"))) void Avx2Band(const YCbCrToRGBConverter::Layout& L,
                                              const KVWICKERNEL_UTILITY::YYUV_Helper& helper, const BYTE* input,
                                              BYTE* output) {
    const auto& x = helper.vectors;
    Avx2Constants c;
    c.byteMask = _mm256_set1_epi32(0xFF);
    // The four entries of each helper array are equal, so the first one serves for all eight
    // lanes.
    c.cbOffset = _mm256_set1_ps(x.cbOffset[0]);
    c.crOffset = _mm256_set1_ps(x.crOffset[0]);
    c.cbToBlue = _mm256_set1_ps(x.cbToBlue[0]);
    c.cbToGreen = _mm256_set1_ps(x.cbToGreen[0]);
    c.crToGreen = _mm256_set1_ps(x.crToGreen[0]);
    c.crToRed = _mm256_set1_ps(x.crToRed[0]);
    c.half = _mm256_set1_ps(helper.clamp.half[0]);
    const auto twin = [](int y, int cb, int cr, BYTE* px) { YCbCrToRGBConverter::PixelSingle(y, cb, cr, px); };

    if (L.h == 2) {
        // A step is eight blocks, sixteen pixels of one output row.
        const Avx2Shuffles s = LoadShuffles(WideMasks());
        for (UINT b = 0; b < L.blockRows; ++b) {
            const BYTE* in = input + b * L.inputRowBytes;
            BYTE* out = output + static_cast<UINT64>(b) * L.outputRowBytes;
            UINT64 inLeft = L.inputRowBytes;
            UINT64 outLeft = L.outputRowBytes;
            UINT block = 0;
            // Eight blocks of input and sixteen pixels of output must both remain. A row 30 pixels
            // wide has 60 and 90 bytes: one step leaves 28 and 42, and the last seven blocks go to
            // WalkBlocks.
            while (inLeft >= 32 && outLeft >= 48) {
                const __m256i blocks = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
                __m256 y0, y1, bt, gt, rt;
                LoadEightBlocks(c, blocks, y0, y1, bt, gt, rt);
                // Left pixels are passed first and right pixels second for each colour, as
                // WideMasks expects.
                StoreSixteenPixels(s, Channel(c, y0, bt), Channel(c, y1, bt), Channel(c, y0, gt), Channel(c, y1, gt),
                                   Channel(c, y0, rt), Channel(c, y1, rt), out);
                in += 32;
                out += 48;
                inLeft -= 32;
                outLeft -= 48;
                block += 8;
            }
            WalkBlocks(L, input, output, b, block, twin);
        }
        return;
    }
    // 1 x 2: a step is sixteen blocks, sixteen pixels of each of two output rows. The
    // halves of the first load hold blocks 0 to 3 and 8 to 11, of the second 4 to 7 and
    // 12 to 15, so that each half of the packs is eight pixels in order.
    const Avx2Shuffles s = LoadShuffles(TallMasks());
    for (UINT b = 0; b < L.blockRows; ++b) {
        const BYTE* in = input + b * L.inputRowBytes;
        const UINT64 top = static_cast<UINT64>(b) * 2;
        BYTE* out0 = output + top * L.outputRowBytes;
        // Null when the band ends on the upper row of this block row; the lower pixels are then
        // not written.
        BYTE* out1 = top + 1 < L.rows ? out0 + L.outputRowBytes : nullptr;
        UINT64 inLeft = L.inputRowBytes;
        UINT64 outLeft = L.outputRowBytes;
        UINT block = 0;
        // Sixteen blocks of four bytes, each one pixel wide, for 48 output bytes per row.
        while (inLeft >= 64 && outLeft >= 48) {
            const auto* p = reinterpret_cast<const __m128i*>(in);
            __m256 t0, d0, bt0, gt0, rt0;
            __m256 t1, d1, bt1, gt1, rt1;
            // The intrinsic takes the upper half's address first, so p, with blocks 0 to 3, lands
            // in the lower half.
            LoadEightBlocks(c, _mm256_loadu2_m128i(p + 2, p), t0, d0, bt0, gt0, rt0);
            LoadEightBlocks(c, _mm256_loadu2_m128i(p + 3, p + 1), t1, d1, bt1, gt1, rt1);
            StoreSixteenPixels(s, Channel(c, t0, bt0), Channel(c, t1, bt1), Channel(c, t0, gt0), Channel(c, t1, gt1),
                               Channel(c, t0, rt0), Channel(c, t1, rt1), out0);
            if (out1 != nullptr) {
                // The lower row reuses the chroma terms of the upper one; only the lumas differ.
                StoreSixteenPixels(s, Channel(c, d0, bt0), Channel(c, d1, bt1), Channel(c, d0, gt0),
                                   Channel(c, d1, gt1), Channel(c, d0, rt0), Channel(c, d1, rt1), out1);
                out1 += 48;
            }
            in += 64;
            out0 += 48;
            inLeft -= 64;
            outLeft -= 48;
            block += 16;
        }
        // Up to 15 whole pixels can be left over here, and they are converted one by one with the
        // matching scalar formula.
        WalkBlocks(L, input, output, b, block, twin);
    }
}

}  // namespace

void YCbCrToRGBConverter::ProcessRowsAVX2(const Layout& layout, const KVWICKERNEL_UTILITY::YYUV_Helper& helper,
                                          const BYTE* input, BYTE* output) {
    // The kernel treats anything but h = 2 as 1 x 2, so other layouts must be kept out of it and
    // take the scalar twin. The CPU is not tested here: the caller must know that AVX2 is present,
    // as SelectRoutine does.
    if ((layout.h == 2 && layout.v == 1) || (layout.h == 1 && layout.v == 2)) {
        Avx2Band(layout, helper, input, output);
    } else {
        ProcessRowsSSSE3Twin(layout, input, output);
    }
}

void YCbCrToRGBConverter::ProcessRowsSSSE3(const Layout& layout, const KVWICKERNEL_UTILITY::YYUV_Helper& helper,
                                           const BYTE* input, BYTE* output) {
    // The same layout rule holds for the SSSE3 kernel, which also leaves the CPU test to the
    // caller. The fallback needs neither vectors nor the helper.
    if ((layout.h == 2 && layout.v == 1) || (layout.h == 1 && layout.v == 2)) {
        Ssse3Band(layout, helper, input, output);
    } else {
        ProcessRowsSSSE3Twin(layout, input, output);
    }
}
