// Seeded randomized sweep over the public pixel operations: random formats, sizes,
// palettes, contents and arguments (rectangles outside the image, extreme integers,
// NaN angles, odd option records). Each call must return in bounded time; a success
// must give a bitmap of a sane size whose pixels can all be read; a failure must
// leave the output null and, for the in-place operations that refuse before they
// touch anything, the destination unchanged. Memory errors abort the sanitizer build.
//
// KV_SWEEP_ITERATIONS sets the number of iterations (800 by default),
// KV_SWEEP_SEED the seed, KV_SWEEP_ONLY runs a single iteration (each iteration has
// its own generator, so a failing one can be rerun alone), KV_SWEEP_VERBOSE prints
// every case before it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bitmap/DibBitmap.h"
#include "bitmap/FastCopyPixels.h"
#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "bitmap/KvWicKernelUtil_CopyRect.h"
#include "bitmap/KvWicKernelUtil_FillRect.h"
#include "imageutil/KvWicImageUtil_AlphaBlend.h"
#include "imageutil/KvWicImageUtil_ChangeColor.h"
#include "imageutil/KvWicImageUtil_CopyImage.h"
#include "imageutil/KvWicImageUtil_CreateImage.h"
#include "imageutil/KvWicImageUtil_CropRect.h"
#include "imageutil/KvWicImageUtil_DIBFunc.h"
#include "imageutil/KvWicImageUtil_Highlight.h"
#include "imageutil/KvWicImageUtil_InvertPixelValue.h"
#include "imageutil/KvWicImageUtil_Operation.h"
#include "imageutil/KvWicImageUtil_Resize.h"
#include "imageutil/KvWicImageUtil_Rotate.h"
#include "imageutil/KvWicImageUtil_Thumbnail.h"
#include "platform/com/comptr.h"
#include "platform/win32/globalmem.h"
#include "platform/wic/wicguids.h"
#include "tests/bitmap/rects_test_support.h"
#include "tests/platform/test_threads.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

using namespace KVWICIMAGE_UTILITY;

// ---------------------------------------------------------------------------
// The case being run, printed when the sanitizer or the watchdog stops the process.

char g_case[4096];
// Cleared when an iteration starts and filled in once the image and its source exist, so a stop
// while they are still being made prints empty brackets. SweepTiled writes its own text here after
// its bitmap has been created.
std::string g_image;  // the iteration's image: format, size and source kind
// Atomic because the test thread stores it in Begin and End while the detached watchdog thread
// polls it.
std::atomic<long long> g_deadline{0};  // steady-clock milliseconds; 0 while idle

// The steady clock does not jump when the wall clock is set, so a deadline can neither pass early
// nor be pushed back by a time change.
long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Has the plain void() shape the sanitizer wants for a death callback, and the watchdog calls it
// as well. It prints whatever g_case holds at that moment, so the text must be in place before the
// call under test starts.
void PrintCase() { std::fprintf(stderr, "\n[sweep] case: %s [%s]\n", g_case, g_image.c_str()); }

// False when its thread cannot be created.
bool StartWatchdog() {
    // One watchdog serves the whole process. The flag is raised after the thread exists, so a
    // failed attempt leaves it false and a later call tries again.
    static bool started = false;
    if (started) {
        return true;
    }
#if defined(__SANITIZE_ADDRESS__)
    // Without the callback a sanitizer report would show the faulting address and stack but not
    // the random arguments that led there.
    __sanitizer_set_death_callback(PrintCase);
#endif
    try {
        // Detached: the loop has no exit, so the thread lives until the process ends. It captures
        // nothing and touches globals alone, which is why no one has to join it.
        std::thread([] {
            for (;;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // Loaded once into a local so that both tests below see the same value. With two
                // loads, End could store 0 in between, and NowMs() > 0 would then abort a run
                // whose call had just returned in time.
                const long long deadline = g_deadline.load();
                if (deadline != 0 && NowMs() > deadline) {
                    std::fprintf(stderr, "\n[sweep] call did not return in time\n");
                    PrintCase();
                    // A call stuck on the test thread cannot be interrupted from this one, so the
                    // process is ended after the case has been printed.
                    std::abort();
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        // The std::thread constructor throws system_error when the system cannot start a thread.
        // The caller then skips the sweep, since a hanging call would have nothing to stop it.
        return false;
    }
    started = true;
    return true;
}

bool Verbose() { return std::getenv("KV_SWEEP_VERBOSE") != nullptr; }

// Names the case and arms the watchdog for the call that follows.
template <class... A>
void Begin(const char* fmt, A... args) {
    // snprintf cuts text that does not fit and still terminates it, so a long case loses its tail.
    // The arguments go through a C variadic call: pass numbers and const char*, not std::string.
    std::snprintf(g_case, sizeof(g_case), fmt, args...);
    if (Verbose()) {
        // Written ahead of the call, so the last line printed belongs to the case that stopped the
        // process. The leading milliseconds show, by the gap to the next line, how long a case
        // took.
        std::fprintf(stderr, "[sweep] %lld %s\n", NowMs(), g_case);
    }
    // Gives the call one minute: started at 1,000,000 ms it may run until 1,060,000 ms, and the
    // next 100 ms poll after that aborts. A second Begin without an End in between restarts the
    // minute with the new text.
    g_deadline = NowMs() + 60000;
}
// Disarms the watchdog but leaves g_case alone, so checks made afterwards can still name the call
// they are about.
void End() { g_deadline = 0; }

// ---------------------------------------------------------------------------
// Random choices.

struct Rng {
    // The C++ standard fixes this engine's output for a given seed. Range reduces it with a plain
    // modulo, not with a std distribution, whose algorithm the standard leaves to the library.
    std::mt19937_64 engine;
    explicit Rng(uint64_t seed) : engine(seed) {}
    // Each call moves the engine on. Adding, dropping or reordering a draw anywhere shifts the
    // later choices of that iteration, so a seed and iteration noted earlier then stand for a
    // different case.
    uint64_t Bits() { return engine(); }
    // Uniform in [lo, hi].
    int64_t Range(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(Bits() % uint64_t(hi - lo + 1)); }
    // True for the draws 0 to percent - 1: Chance(3) holds for 0, 1 and 2. One draw is used up
    // whatever the outcome.
    bool Chance(int percent) { return Range(0, 99) < percent; }
    template <class T, size_t N>
    const T& Pick(const T (&values)[N]) {
        // The result refers into the caller's array, so a local array has to outlive the
        // reference. Range includes both ends, hence N - 1; it also needs hi >= lo, because hi -
        // lo + 1 is its divisor.
        return values[Range(0, N - 1)];
    }
    // An int that is mostly near the image, sometimes far off or extreme.
    int Coord(int extent) {
        // One draw in ten gives an extreme, one in ten a value up to three extents away on either
        // side, the rest lie within two of the image. For extent 70 the ranges are -215 to 215 and
        // -2 to 72.
        switch (Range(0, 9)) {
            case 0: {
                // INT_MIN cannot be negated in an int, and a small step past INT_MAX or below
                // INT_MIN overflows, so arithmetic on unchecked coordinates shows up here.
                const int v[] = {INT_MIN, INT_MIN + 1, -1, 0, INT_MAX, INT_MAX - 1, 0x40000000, -0x40000000,
                                 0xFFFFFF, 0x1000000};
                return Pick(v);
            }
            case 1:
                return static_cast<int>(Range(-3 * extent - 5, 3 * extent + 5));
            default:
                return static_cast<int>(Range(-2, extent + 2));
        }
    }
    // The unsigned counterpart of Coord: one draw in ten is extreme, the others run from 0 to two
    // past the extent, so empty sizes and slight overruns are common.
    UINT UCoord(UINT extent) {
        switch (Range(0, 9)) {
            case 0: {
                const UINT v[] = {0, 1, UINT_MAX, UINT_MAX - 1, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFu, 0x1000000u};
                return Pick(v);
            }
            default:
                return static_cast<UINT>(Range(0, extent + 2));
        }
    }
    // {x, y, width, height}: mostly inside a w x h image, otherwise anything.
    void Rect(UINT w, UINT h, int* x, int* y, int* cw, int* ch) {
        // The corner is drawn first and the size from what is left: with w = 70 and x = 60 the
        // width is 1 to 10. Both w and h must be at least 1, because w - 1 is computed in UINT and
        // would wrap at 0.
        if (Chance(65)) {
            *x = static_cast<int>(Range(0, w - 1));
            *y = static_cast<int>(Range(0, h - 1));
            *cw = static_cast<int>(Range(1, w - *x));
            *ch = static_cast<int>(Range(1, h - *y));
            // The other 35 percent draw all four values independently, so sizes may be zero or
            // negative and sums may overflow an int. Callers test the result, in 64 bits, before
            // they allocate from it.
            return;
        }
        *x = Coord(w);
        *y = Coord(h);
        *cw = Coord(w);
        *ch = Coord(h);
    }
    // Two draws in five come from the list; the others are spread in steps from -720 up to just
    // below 720. A fraction of 0.5 gives 0.5 * 1440 - 720 = 0.
    double Angle() {
        // Besides right angles the list holds values that change when narrowed to float: 1e300
        // becomes infinite, and 3.6e9 + 0.5 loses its half, which turns it into an exact multiple
        // of 90. SweepRotate narrows the same way before it predicts the size.
        const double special[] = {0.0,
                                  90.0,
                                  180.0,
                                  270.0,
                                  -90.0,
                                  360.0,
                                  45.0,
                                  1e-9,
                                  -720.0,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  1e300,
                                  -1e300,
                                  std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::denorm_min(),
                                  3.6e9 + 0.5};
        if (Chance(40)) {
            return Pick(special);
        }
        return (static_cast<double>(Bits() % 1000000) / 1000000.0) * 1440.0 - 720.0;
    }
    // Fifteen percent of the draws ignore lo and hi altogether, so the result may be NaN, infinite
    // or huge whatever range is asked for. Otherwise hi itself is not reached: Real(-100, 1200)
    // with a fraction of 0.25 gives 225.
    double Real(double lo, double hi) {
        const double special[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(), 1e300, -1e300, 0.0, -0.0};
        if (Chance(15)) {
            return Pick(special);
        }
        return lo + (static_cast<double>(Bits() % 1000000) / 1000000.0) * (hi - lo);
    }
};

// The depth is kept beside the GUID so that buffers can be sized without asking the engine. A
// depth of 0 marks an entry with no known row size, which has to be ruled out before a stride is
// computed. The indexed flag decides whether MakeImage builds a palette.
struct Format {
    const GUID* guid;
    UINT bits;
    bool indexed;
    const char* name;
};

// SweepTiled picks entries by position (3, 4, 7, 11, 13 and 18), so a new format belongs at the
// end. Any change in length also alters what PickFormat returns for a given seed.
const Format kFormats[] = {
    {&GUID_WICPixelFormat1bppIndexed, 1, true, "1bppIndexed"},
    {&GUID_WICPixelFormat2bppIndexed, 2, true, "2bppIndexed"},
    {&GUID_WICPixelFormat4bppIndexed, 4, true, "4bppIndexed"},
    {&GUID_WICPixelFormat8bppIndexed, 8, true, "8bppIndexed"},
    {&GUID_WICPixelFormatBlackWhite, 1, false, "BlackWhite"},
    {&GUID_WICPixelFormat2bppGray, 2, false, "2bppGray"},
    {&GUID_WICPixelFormat4bppGray, 4, false, "4bppGray"},
    {&GUID_WICPixelFormat8bppGray, 8, false, "8bppGray"},
    {&GUID_WICPixelFormat16bppGray, 16, false, "16bppGray"},
    {&GUID_WICPixelFormat16bppBGR555, 16, false, "16bppBGR555"},
    {&GUID_WICPixelFormat16bppBGR565, 16, false, "16bppBGR565"},
    {&GUID_WICPixelFormat24bppBGR, 24, false, "24bppBGR"},
    {&GUID_WICPixelFormat24bppRGB, 24, false, "24bppRGB"},
    {&GUID_WICPixelFormat32bppBGR, 32, false, "32bppBGR"},
    {&GUID_WICPixelFormat32bppBGRA, 32, false, "32bppBGRA"},
    {&GUID_WICPixelFormat32bppPBGRA, 32, false, "32bppPBGRA"},
    {&GUID_WICPixelFormat32bppRGBA, 32, false, "32bppRGBA"},
    {&GUID_WICPixelFormat48bppRGB, 48, false, "48bppRGB"},
    {&GUID_WICPixelFormat64bppRGBA, 64, false, "64bppRGBA"},
    {&GUID_WICPixelFormat32bppCMYK, 32, false, "32bppCMYK"},
    {&GUID_WICPixelFormat8bppAlpha, 8, false, "8bppAlpha"},
};

// Formats offered as conversion targets and creation formats: the supported ones
// plus a few the engine may well refuse.
const Format kOddFormats[] = {
    {&GUID_WICPixelFormat16bppBGRA5551, 16, false, "16bppBGRA5551"},
    {&GUID_WICPixelFormat48bppBGR, 48, false, "48bppBGR"},
    {&GUID_WICPixelFormat64bppBGRA, 64, false, "64bppBGRA"},
    {&GUID_WICPixelFormat96bppRGBFloat, 96, false, "96bppRGBFloat"},
    {&GUID_WICPixelFormatDontCare, 0, false, "DontCare"},
    {&GUID_NULL, 0, false, "GUID_NULL"},
};

// The odd formats are left out by default because MakeImage reports a test failure when its format
// cannot be created. Callers that accept a refusal pass true and get one of them about one time in
// ten.
const Format& PickFormat(Rng& rng, bool allowOdd = false) {
    if (allowOdd && rng.Chance(10)) {
        return rng.Pick(kOddFormats);
    }
    return rng.Pick(kFormats);
}

using rectstest::Factory;

// Bytes of a row without padding, rounded up: 13 pixels of 1 bit take (13 + 7) / 8 = 2, and 5
// pixels of 24 bits take 15. The product is formed in 64 bits because widths up to UINT_MAX are
// passed in.
UINT64 Stride(UINT width, UINT bits) { return (UINT64(width) * bits + 7) / 8; }

// A sane, small image size; now and then a long thin one.
void PickSize(Rng& rng, UINT* w, UINT* h) {
    // Neither branch gives a zero side, and Rng::Rect, the fitting rectangles and the divisions by
    // the height rely on that. Zero sizes are tried through the creation sweeps and OddSizeSource.
    if (rng.Chance(4)) {
        const UINT thin[][2] = {{1, 3000}, {3000, 1}, {1, 1}, {2, 1500}, {1500, 2}};
        const auto& s = rng.Pick(thin);
        *w = s[0];
        *h = s[1];
        return;
    }
    *w = static_cast<UINT>(rng.Range(1, 70));
    *h = static_cast<UINT>(rng.Range(1, 70));
}

// Every pixel of source read at the tight stride; fails the test when it cannot be.
std::vector<BYTE> ReadAll(IWICBitmapSource* source, const char* what, UINT maxSide = 0xFFFFFF) {
    // Stays empty when a side or the depth is 0 or when a single row exceeds 16 MB, so a caller
    // that indexes the result has to test for that first.
    std::vector<BYTE> pixels;
    UINT w = 0, h = 0;
    GUID format{};
    // EXPECT is used throughout because the ASSERT macros need a function returning void. The code
    // therefore goes on after a failure, and the early returns below must cover the bad values.
    EXPECT_EQ(source->GetSize(&w, &h), S_OK) << what << " " << g_case;
    EXPECT_EQ(source->GetPixelFormat(&format), S_OK) << what << " " << g_case;
    UINT bits = 0;
    EXPECT_EQ(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits), S_OK) << what << " " << g_case;
    EXPECT_GE(w, 1u) << what << " " << g_case;
    EXPECT_GE(h, 1u) << what << " " << g_case;
    EXPECT_LE(w, maxSide) << what << " " << g_case;
    EXPECT_LE(h, maxSide) << what << " " << g_case;
    if (w == 0 || h == 0 || bits == 0) {
        return pixels;
    }
    // A 20000 x 1000 image of 32 bits has a stride of 80,000 and 80,000,000 bytes in all, more
    // than 16,777,216, so just its first 4 rows are read. The minimum with h covers images that
    // have fewer rows than that.
    const UINT64 stride = Stride(w, bits);
    // Huge results are read in part only: the sweep checks access, not content.
    const UINT rows = stride * h > (UINT64(16) << 20) ? static_cast<UINT>(std::min<UINT64>(h, 4)) : h;
    if (stride > (UINT64(16) << 20)) {
        return pixels;
    }
    // Sized to exactly what is asked for, so that a CopyPixels writing past the last row runs off
    // the heap block, where the sanitizer sees it.
    pixels.assign(static_cast<size_t>(stride * rows), 0);
    const WICRect rect{0, 0, static_cast<INT>(w), static_cast<INT>(rows)};
    EXPECT_EQ(source->CopyPixels(&rect, static_cast<UINT>(stride), static_cast<UINT>(pixels.size()), pixels.data()),
              S_OK)
        << what << " " << g_case;
    return pixels;
}

// A source that passes everything to a bitmap but fails one of its CopyPixels calls:
// an operation that still reports success has built its result on unread pixels.
class FailingSource : public KvComObject<IWICBitmapSource> {
public:
    // failAt counts from zero, so 0 refuses the first read. An operation that makes fewer reads
    // than that meets no failure at all; injected then stays false and its success is legitimate.
    FailingSource(IWICBitmap* inner, int failAt, HRESULT failure) : m_inner(inner), m_failAt(failAt), m_failure(failure) {}
    HRESULT GetSize(UINT* w, UINT* h) override { return m_inner->GetSize(w, h); }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override { return m_inner->GetPixelFormat(f); }
    HRESULT GetResolution(double* x, double* y) override { return m_inner->GetResolution(x, y); }
    HRESULT CopyPalette(IWICPalette* palette) override { return m_inner->CopyPalette(palette); }
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
        // The counter is compared first and then raised, so exactly one call is refused. With
        // failAt = 2 the first two reads pass, the third fails and the fourth passes again, which
        // lets an operation that ignores the error run to its end.
        if (m_calls++ == m_failAt) {
            injected = true;
            return m_failure;
        }
        return m_inner->CopyPixels(rect, stride, size, buffer);
    }
    // Read through g_failing by CheckNoSuccessOverFailedRead. It tells a refusal that took place
    // from one that was merely planned.
    bool injected = false;

private:
    KvComPtr<IWICBitmap> m_inner;
    int m_calls = 0;
    int m_failAt;
    HRESULT m_failure;
};

// A source whose size is degenerate or far beyond memory (zero sides, more than the
// bitmap limit, a gigantic square); its pixels are a pattern made on demand.
class OddSizeSource : public KvComObject<IWICBitmapSource> {
public:
    // The size is taken as it comes, including zero and values past INT_MAX, and no memory is
    // reserved for it. An operation has to judge the claim from GetSize before it allocates or
    // loops.
    OddSizeSource(UINT w, UINT h, const GUID& format, UINT bits) : m_w(w), m_h(h), m_format(format), m_bits(bits) {}
    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = m_w;
        *h = m_h;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override {
        *f = m_format;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override {
        *x = *y = 96.0;
        return S_OK;
    }
    // There is no palette to give, so AsSource hands out this source for non-indexed formats
    // alone.
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
        // A null rectangle means the whole image. A side above INT_MAX turns negative in the cast,
        // UINT_MAX into -1 for example, and the next test then refuses the request.
        const WICRect r = rect ? *rect : WICRect{0, 0, static_cast<INT>(m_w), static_cast<INT>(m_h)};
        // The sign tests come first on purpose: once the values are known not to be negative, the
        // unsigned 64-bit sums can neither wrap nor overflow.
        if (buffer == nullptr || r.X < 0 || r.Y < 0 || r.Width <= 0 || r.Height <= 0 ||
            UINT64(r.X) + r.Width > m_w || UINT64(r.Y) + r.Height > m_h) {
            return E_INVALIDARG;
        }
        // The last row needs its pixels but not the padding after them. With a row of 8 bytes, a
        // stride of 10 and 3 rows, 28 bytes are enough and 30 are not demanded.
        const UINT64 row = Stride(r.Width, m_bits);
        if (stride < row || UINT64(stride) * (r.Height - 1) + row > size) {
            return E_INVALIDARG;
        }
        // The byte depends on the absolute row, r.Y + y, so a reader gets the same image however
        // it splits it into strips. Row 300 is filled with 300 & 0xFF = 44.
        for (INT y = 0; y < r.Height; ++y) {
            std::memset(buffer + size_t(y) * stride, (r.Y + y) & 0xFF, static_cast<size_t>(row));
        }
        return S_OK;
    }

private:
    UINT m_w, m_h;
    GUID m_format;
    UINT m_bits;
};

// A plain pointer that owns nothing: the object lives as long as the source pointer in
// RunIteration. It is reset there at the start and at the end of an iteration, so it does not
// outlast its target.
FailingSource* g_failing = nullptr;  // the iteration's failing source, if any
// Gates both the failing and the odd-size sources in AsSource, so it has to be set before AsSource
// runs. A lazy operation can report success before the refused read takes place, which would look
// like a success over garbage.
bool g_allowFailing = false;  // whether this iteration's operation reads its source eagerly
// While this is set, the w and h handed to the sweeps describe the bitmap underneath and not what
// the source claims, so exact size and pixel comparisons are left out.
bool g_oddSize = false;       // the iteration's source has a degenerate or gigantic size
std::string g_oddSizeText;

// A success after the source refused a read is a success over garbage.
void CheckNoSuccessOverFailedRead(HRESULT hr, const char* what) {
    // The operation may have stopped before the planned read, so the flag is tested as well as the
    // pointer.
    if (g_failing != nullptr && g_failing->injected) {
        EXPECT_TRUE(FAILED(hr)) << what << " succeeded although a read of its source failed: " << g_case;
    }
}

// Outcomes per operation, printed with KV_SWEEP_STATS to see what the sweep reaches.
std::map<std::string, std::map<HRESULT, int>> g_stats;

// Returns hr unchanged so that it can be wrapped around the call being counted.
HRESULT Note(const std::string& what, HRESULT hr) {
    ++g_stats[what][hr];
    // With KV_SWEEP_FAILS set, failures are listed with their case. For odd-size sources successes
    // are listed too, because taking on such a size is worth a look in itself.
    if ((FAILED(hr) || g_oddSize) && std::getenv("KV_SWEEP_FAILS") != nullptr) {
        std::fprintf(stderr, "[sweep] %s -> 0x%08X: %s [%s]\n", what.c_str(), unsigned(hr), g_case, g_image.c_str());
    }
    return hr;
}

// A success must hand out a readable bitmap, a failure none.
void CheckResult(HRESULT hr, IWICBitmapSource* out, const char* what, UINT maxSide = 0xFFFFFF) {
    // The outcome is counted before it is judged, so the statistics also hold the cases that fail
    // a check.
    Note(what, hr);
    CheckNoSuccessOverFailedRead(hr, what);
    if (SUCCEEDED(hr)) {
        EXPECT_NE(out, nullptr) << what << " succeeded without a result: " << g_case;
        // EXPECT_NE records a missing result but does not leave the function, so the pointer is
        // tested again before it is read.
        if (out != nullptr) {
            ReadAll(out, what, maxSide);
        }
    } else {
        // The callers pass a pointer that starts out null, so anything found here was written by
        // the failed operation.
        EXPECT_EQ(out, nullptr) << what << " failed (0x" << std::hex << hr << ") but gave a result: " << g_case;
    }
}

// Stays quiet on a failure or a missing result, which CheckResult reports, and on odd-size
// sources, where the expected w and h do not apply.
void CheckSize(HRESULT hr, IWICBitmapSource* out, UINT w, UINT h, const char* what) {
    if (SUCCEEDED(hr) && out != nullptr && !g_oddSize) {
        UINT ow = 0, oh = 0;
        out->GetSize(&ow, &oh);
        EXPECT_EQ(ow, w) << what << " " << g_case;
        EXPECT_EQ(oh, h) << what << " " << g_case;
    }
}

GUID FormatOf(IWICBitmapSource* source) {
    GUID format{};
    source->GetPixelFormat(&format);
    return format;
}

// Pixel (x, y) of tightly packed rows as an opaque bit string.
std::vector<BYTE> PixelAt(const std::vector<BYTE>& rows, UINT w, UINT bits, UINT x, UINT y) {
    // Bits count from the top of each byte. For w = 10, 1 bit, x = 9 and y = 2 the stride is 2,
    // the bit index is 9, the byte is 2 * 2 + 1 = 5 and the shift is 7 - 1 = 6.
    const UINT64 stride = Stride(w, bits);
    std::vector<BYTE> pixel((bits + 7) / 8, 0);
    for (UINT i = 0; i < bits; ++i) {
        const UINT64 bit = UINT64(x) * bits + i;
        if ((rows[size_t(y * stride + bit / 8)] >> (7 - bit % 8)) & 1) {
            // The pixel is stored from the top bit down and the rest stays zero. A 4-bit pixel
            // thus sits in the high half of its byte whether its column was even or odd, and two
            // pixels can be compared as whole vectors.
            pixel[i / 8] |= static_cast<BYTE>(0x80 >> (i % 8));
        }
    }
    return pixel;
}

// The result must hold the source's pixels moved as the transform says (pure
// rotations and single flips only).
void CheckFlipRotatePixels(IWICBitmapSource* source, IWICBitmapSource* out, DWORD option, UINT w, UINT h) {
    const GUID format = FormatOf(source);
    // When the operation chose another format the same colour has other bits, so there is nothing
    // to compare bit by bit.
    if (FormatOf(out) != format) {
        return;
    }
    UINT bits = 0;
    KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits);
    const std::vector<BYTE> src = ReadAll(source, "FlipRotate source");
    const std::vector<BYTE> dst = ReadAll(out, "FlipRotate result");
    // PixelAt allocates and walks single bits, so the check is kept to modest images. The limit
    // also rules out images that ReadAll cuts to their first rows, which PixelAt would index
    // beyond the end.
    if (src.empty() || dst.empty() || UINT64(w) * h > 20000) {
        return;
    }
    // Options 1 and 3 are quarter turns, which swap the sides: a 4 x 3 source gives a result 3
    // wide and 4 high.
    const UINT ow = (option == 1 || option == 3) ? h : w;
    const UINT oh = (option == 1 || option == 3) ? w : h;
    for (UINT y = 0; y < oh; ++y) {
        for (UINT x = 0; x < ow; ++x) {
            UINT sx = x, sy = y;
            switch (option) {
                // The mapping runs backwards, from a result pixel to the source pixel it came
                // from. For w = 4 and h = 3, result (0,0) comes from source (0,2): the bottom left
                // corner moves to the top left, a clockwise turn.
                case 1: sx = y; sy = h - 1 - x; break;
                case 2: sx = w - 1 - x; sy = h - 1 - y; break;
                // The opposite quarter turn: for w = 4 and h = 3, result (0,0) comes from source
                // (3,0), the top right corner.
                case 3: sx = w - 1 - y; sy = x; break;
                case 8: sx = w - 1 - x; break;
                case 16: sy = h - 1 - y; break;
                // Option 0, combined options and unknown values leave here at the first pixel, so
                // nothing is compared for them.
                default: return;
            }
            if (PixelAt(dst, ow, bits, x, y) != PixelAt(src, w, bits, sx, sy)) {
                ADD_FAILURE() << "FlipRotate pixel (" << x << "," << y << ") is not source (" << sx << "," << sy
                              << "): " << g_case;
                // One wrong transform misplaces nearly all pixels, so the first mismatch is
                // reported and the rest are not.
                return;
            }
        }
    }
}

std::vector<WICColor> RandomColors(Rng& rng, UINT count) {
    std::vector<WICColor> colors(count);
    for (auto& c : colors) {
        c = static_cast<WICColor>(rng.Bits());
        // Most colours are made opaque; the remaining 30 percent keep a random alpha, which
        // operations that honour palette transparency have to handle.
        if (rng.Chance(70)) {
            c |= 0xFF000000u;
        }
    }
    return colors;
}

// A bitmap of the chosen format and size with random content and, when indexed, a
// random palette of random size (pixel values may lie past its end).
KvComPtr<IWICBitmap> MakeImage(Rng& rng, const Format& format, UINT w, UINT h) {
    KvComPtr<IWICImagingFactory> factory = Factory();
    KvComPtr<IWICBitmap> bitmap;
    // The formats and sizes handed in here are ones the engine is expected to support, so a
    // refusal counts as a test failure. The callers merely have to stop on null.
    if (factory->CreateBitmap(w, h, *format.guid, WICBitmapCacheOnLoad, bitmap.put()) != S_OK) {
        ADD_FAILURE() << "CreateBitmap " << format.name << " " << w << "x" << h;
        return nullptr;
    }
    if (format.indexed) {
        const UINT max = 1u << format.bits;
        // The branches nest: 30 percent take the full palette, a tenth of the rest any count up to
        // 256, and 3 percent of what then remains an empty one. For 2 bits the full count is 4,
        // and 200 would be too many.
        UINT count = static_cast<UINT>(rng.Range(1, max));
        if (rng.Chance(30)) {
            count = max;
        } else if (rng.Chance(10)) {
            count = static_cast<UINT>(rng.Range(1, 256));  // may exceed what the depth can index
        } else if (rng.Chance(3)) {
            count = 0;  // an empty palette, if the bitmap takes one
        }
        // At least one colour is allocated so that data() is not null even when the count passed
        // on is 0.
        std::vector<WICColor> colors = RandomColors(rng, std::max<UINT>(count, 1));
        if (rng.Chance(20)) {  // a gray ramp, which several operations treat specially
            for (UINT i = 0; i < count; ++i) {
                // A count of 4 gives the levels 0, 85, 170 and 255. A single entry is set to 0,
                // since count - 1 would otherwise be a division by zero.
                const UINT g = count > 1 ? i * 255 / (count - 1) : 0;
                colors[i] = 0xFF000000u | (g << 16) | (g << 8) | g;
            }
        }
        KvComPtr<IWICPalette> palette;
        EXPECT_EQ(factory->CreatePalette(palette.put()), S_OK);
        const HRESULT init = palette->InitializeCustom(colors.data(), count);
        const HRESULT set = bitmap->SetPalette(palette);
        // Success is required just for counts the depth can index. With 0 or too many colours the
        // palette or the bitmap may refuse, and the image is then used with whatever palette it
        // has.
        if (count >= 1 && count <= max) {
            EXPECT_EQ(init, S_OK);
            EXPECT_EQ(set, S_OK) << format.name << " palette of " << count;
        }
    }
    // Style 1 gives random bytes, 2 repeats one byte and 3 a diagonal ramp of i + y. The even
    // images reach shortcuts for uniform content that noise would miss.
    const int style = static_cast<int>(rng.Range(0, 3));
    if (style != 0) {  // style 0 keeps the zeroed storage
        // The lock is confined to this block because a write lock shuts out other access. It must
        // be gone before the bitmap is changed or read again.
        KvComPtr<IWICBitmapLock> lock;
        if (bitmap->Lock(nullptr, WICBitmapLockWrite, lock.put()) == S_OK) {
            UINT size = 0, stride = 0;
            BYTE* data = nullptr;
            lock->GetDataPointer(&size, &data);
            lock->GetStride(&stride);
            const BYTE fill = static_cast<BYTE>(rng.Bits());
            for (UINT y = 0; y < h; ++y) {
                BYTE* row = data + static_cast<size_t>(y) * stride;
                // The tight row is filled but not the padding up to the lock's stride. Unused bits
                // of the last byte are filled too: a 1-bit row of 13 pixels has 3 of them, so they
                // cannot be counted on to be zero.
                for (UINT64 i = 0; i < Stride(w, format.bits); ++i) {
                    row[i] = style == 1 ? static_cast<BYTE>(rng.Bits()) : style == 2 ? fill : static_cast<BYTE>(i + y);
                }
            }
        }
    }
    if (rng.Chance(20)) {
        // The values may be negative, NaN or infinite and the result is ignored: the bitmap may
        // take or refuse them, and later operations have to cope with what it kept.
        bitmap->SetResolution(rng.Real(-100, 1200), rng.Real(-100, 1200));
    }
    return bitmap;
}

// Sources of three kinds: the engine's bitmap, the same pixels as a DIB-backed
// bitmap, or a format converter over the bitmap (a source that is not a bitmap).
KvComPtr<IWICBitmapSource> AsSource(Rng& rng, IWICBitmap* bitmap) {
    KvComPtr<IWICBitmapSource> source(bitmap);
    // Kinds 4 to 9 and any special kind that cannot be built end at the plain bitmap below, so it
    // remains the most common source.
    const int kind = static_cast<int>(rng.Range(0, 9));
    if (kind == 0) {
        HGLOBAL dib = nullptr;
        if (DIB_CONVERT::CreateHDIBFromImage(bitmap, &dib) == S_OK) {
            KvComPtr<IWICBitmap> dibBitmap;
            if (CDibBitmap::CreateDibBitmap(dib, dibBitmap.put()) == S_OK) {
                return KvComPtr<IWICBitmapSource>(dibBitmap.get());
            }
            // The block is still owned here when no bitmap could be made over it. After a success
            // the DIB bitmap owns it, so the return above must not free it.
            GlobalFree(dib);
        }
    } else if (kind == 3 && g_allowFailing && rng.Chance(50)) {
        const UINT sizes[][2] = {{0, 5}, {5, 0}, {0, 0}, {UINT_MAX, 1}, {1, UINT_MAX}, {0x1000000, 1},
                                 {0xFFFFFF, 0xFFFFFF}, {0x80000000u, 2}};
        const auto& size = rng.Pick(sizes);
        GUID format{};
        bitmap->GetPixelFormat(&format);
        UINT bits = 0;
        KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits);
        // OddSizeSource has no palette and needs a depth to compute its rows, so indexed formats
        // and unknown depths fall back to the plain bitmap.
        if (!KVWICKERNEL_UTILITY::IsIndexedFormat(format) && bits > 0) {
            // Set where the source is really created. Raised earlier it would switch off the size
            // and pixel checks for an iteration that ended up with an ordinary source.
            g_oddSize = true;
            g_oddSizeText = std::to_string(size[0]) + "x" + std::to_string(size[1]);
            return KvComPtr<IWICBitmapSource>(new OddSizeSource(size[0], size[1], format, bits));
        }
    } else if (kind == 2 && g_allowFailing) {
        const HRESULT failures[] = {E_FAIL, E_OUTOFMEMORY, WINCODEC_ERR_BADIMAGE, HRESULT_FROM_WIN32(ERROR_READ_FAULT)};
        // The refused read is one of the first four. Operations that read in strips are thus
        // stopped at the start as well as part way through.
        auto* failing = new FailingSource(bitmap, static_cast<int>(rng.Range(0, 3)), rng.Pick(failures));
        KvComPtr<IWICBitmapSource> wrapped(failing);
        g_failing = failing;
        return wrapped;
    } else if (kind == 1) {
        // The converter's target is the bitmap's own format, so the pixels are meant to stay the
        // same and comparisons against the source still hold.
        GUID format{};
        bitmap->GetPixelFormat(&format);
        KvComPtr<IWICFormatConverter> converter;
        if (Factory()->CreateFormatConverter(converter.put()) == S_OK &&
            converter->Initialize(bitmap, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                                  WICBitmapPaletteTypeCustom) == S_OK) {
            return KvComPtr<IWICBitmapSource>(converter.get());
        }
    }
    return source;
}

// A snapshot of a bitmap's pixels for the unchanged checks.
std::vector<BYTE> Snapshot(IWICBitmap* bitmap) {
    // Rows are packed tightly, so the length divided by the height is the stride; SweepFillRect
    // relies on that to find single rows.
    UINT w = 0, h = 0;
    GUID format{};
    bitmap->GetSize(&w, &h);
    bitmap->GetPixelFormat(&format);
    UINT bits = 0;
    KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits);
    const UINT stride = static_cast<UINT>(Stride(w, bits));
    std::vector<BYTE> pixels(static_cast<size_t>(stride) * h);
    EXPECT_EQ(bitmap->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data()), S_OK) << g_case;
    return pixels;
}

// ---------------------------------------------------------------------------
// FastCopyPixels against a bit-by-bit reference.

UINT GetBit(const BYTE* p, UINT64 bit) { return (p[bit / 8] >> (7 - bit % 8)) & 1; }
// Uses the same numbering as GetBit: bit 10 is byte 1 with mask 0x20. The other seven bits of the
// byte are preserved, which the reference needs where neighbouring pixels share a byte.
void SetBit(BYTE* p, UINT64 bit, UINT v) {
    const BYTE mask = static_cast<BYTE>(0x80 >> (bit % 8));
    p[bit / 8] = static_cast<BYTE>(v ? (p[bit / 8] | mask) : (p[bit / 8] & ~mask));
}

void SweepFastCopy(Rng& rng) {
    const int validBpp[] = {1, 2, 4, 8, 16, 24, 32, 48, 64, 96, 128};
    const int bpp = rng.Pick(validBpp);
    // Source and destination columns are drawn separately, so for depths below 8 bits the two
    // sides usually start at different bit offsets within a byte.
    WICRect rect{static_cast<INT>(rng.Range(0, 40)), static_cast<INT>(rng.Range(0, 4)),
                 static_cast<INT>(rng.Range(1, 90)), static_cast<INT>(rng.Range(1, 5))};
    int dstX = static_cast<int>(rng.Range(0, 40));
    int dstY = static_cast<int>(rng.Range(0, 4));
    // Bytes from the start of a row to the right edge of the rectangle. X = 3 and width 10 at 1
    // bit make 13 bits, so 2 bytes. The strides add 0 to 5 bytes of padding to this.
    const UINT64 srcNeed = (UINT64(rect.X + rect.Width) * bpp + 7) / 8;
    const UINT64 dstNeed = (UINT64(dstX + rect.Width) * bpp + 7) / 8;
    int srcStride = static_cast<int>(srcNeed + rng.Range(0, 5));
    int dstStride = static_cast<int>(dstNeed + rng.Range(0, 5));
    // Buffers end right after the last byte the rectangle touches.
    std::vector<BYTE> src(static_cast<size_t>(UINT64(srcStride) * (rect.Y + rect.Height - 1) + srcNeed));
    std::vector<BYTE> dst(static_cast<size_t>(UINT64(dstStride) * (dstY + rect.Height - 1) + dstNeed));
    for (auto& b : src) b = static_cast<BYTE>(rng.Bits());
    for (auto& b : dst) b = static_cast<BYTE>(rng.Bits());
    // Starts as a copy of the destination. Whatever the reference loop does not write, that is
    // neighbouring bits, padding and other rows, must come back as it was, and for a refused call
    // that means the whole buffer.
    std::vector<BYTE> expected = dst;

    // Now and then one argument the checks must refuse.
    int badBpp = bpp;
    const int mutation = rng.Chance(35) ? static_cast<int>(rng.Range(1, 9)) : 0;
    // The arguments are altered after the buffers have been sized for the valid ones, so a copy
    // that accepts a bad value reaches outside them or changes bytes the comparison looks at.
    switch (mutation) {
        case 1: rect.X = rng.Chance(50) ? -1 : INT_MIN; break;
        case 2: rect.Y = rng.Chance(50) ? -1 : INT_MIN; break;
        case 3: dstX = rng.Chance(50) ? -1 : INT_MIN; break;
        case 4: dstY = rng.Chance(50) ? -1 : INT_MIN; break;
        case 5: (rng.Chance(50) ? rect.Width : rect.Height) = rng.Chance(50) ? 0 : INT_MIN; break;
        case 6:  // one stride short of its own rectangle's right edge, or negative
            if (rng.Chance(50)) {
                // Either the sign is turned or the stride falls one byte short of the right edge:
                // with srcNeed = 2 it becomes 1.
                srcStride = rng.Chance(50) ? -srcStride : static_cast<int>(srcNeed) - 1;
            } else {
                dstStride = rng.Chance(50) ? -dstStride : static_cast<int>(dstNeed) - 1;
            }
            break;
        case 7: {
            const int odd[] = {0, 3, 5, 7, 12, -8, INT_MIN, 9};
            // None of these is among the depths in validBpp; they include zero, negative values
            // and counts between two valid depths.
            badBpp = rng.Pick(odd);
            break;
        }
        case 8:  // a rectangle whose right edge only fits in 64 bits
            // The right edge is 2147483646 + 2147483647 = 4294967293. Kept in 32 bits that would
            // read as -3 and slip under a comparison with the stride.
            rect.X = INT_MAX - 1;
            rect.Width = INT_MAX;
            break;
        case 9:  // the largest stride, still short of a right edge beyond INT_MAX bytes
            // From 8 bits up a pixel takes at least a byte, so X = INT_MAX - 3 with a width of 4
            // ends one byte past the largest stride. Below 8 bits the same edge would be far fewer
            // bytes, so the rectangle of the previous case is used there.
            if (bpp >= 8) {
                srcStride = INT_MAX;
                rect.X = INT_MAX - 3;
                rect.Width = std::max(rect.Width, 4);
            } else {
                rect.X = INT_MAX - 1;
                rect.Width = INT_MAX;
            }
            break;
    }
    // Built for valid arguments alone; the altered ones would make this loop itself leave the
    // buffers.
    if (mutation == 0) {
        for (INT r = 0; r < rect.Height; ++r) {
            for (UINT64 i = 0; i < UINT64(rect.Width) * bpp; ++i) {
                const UINT v = GetBit(src.data() + size_t(rect.Y + r) * srcStride, UINT64(rect.X) * bpp + i);
                SetBit(expected.data() + size_t(dstY + r) * dstStride, UINT64(dstX) * bpp + i, v);
            }
        }
    }
    // A second copy of the same starting bytes, so that the general entry point and the scalar
    // version are both held to one reference.
    std::vector<BYTE> scalar = dst;
    Begin("FastCopyPixels bpp=%d rect={%d,%d,%d,%d} dst=(%d,%d) strides=%d,%d mutation=%d", badBpp, rect.X, rect.Y,
          rect.Width, rect.Height, dstX, dstY, srcStride, dstStride, mutation);
    FastCopyPixels(dst.data(), src.data(), rect, dstX, dstY, srcStride, dstStride, badBpp);
    KvFastCopyDetail::FastCopyPixelsScalar(scalar.data(), src.data(), rect, dstX, dstY, srcStride, dstStride, badBpp);
    End();
    // The whole buffers are compared, not just the rectangle, so a stray write elsewhere in the
    // destination shows too.
    EXPECT_EQ(dst, expected) << g_case;
    EXPECT_EQ(scalar, expected) << g_case;
}

// ---------------------------------------------------------------------------
// The operations. Each gets a fresh random image.

void SweepCreateBitmap(Rng& rng) {
    // 46341 squared is 2,147,488,281, just over INT_MAX, and 65536 squared is 2^32, which is 0 in
    // 32 bits. Size arithmetic done in less than 64 bits goes wrong on these.
    const UINT sizes[] = {0, 1, 2, 7, 64, 0xFFFFFF, 0x1000000, UINT_MAX, 65536, 46341};
    UINT w = rng.Chance(30) ? rng.Pick(sizes) : static_cast<UINT>(rng.Range(1, 70));
    UINT h = rng.Chance(30) ? rng.Pick(sizes) : static_cast<UINT>(rng.Range(1, 70));
    const Format& format = PickFormat(rng, true);
    KvComPtr<IWICBitmap> out;
    Begin("CreateBitmap %ux%u %s", w, h, format.name);
    const HRESULT hr =
        Factory()->CreateBitmap(w, h, *format.guid, static_cast<WICBitmapCreateCacheOption>(rng.Range(0, 3)), out.put());
    End();
    // Restarts the minute for the read-back and adds the result code to the text, so a stop while
    // the pixels are read can be told from a stop during creation.
    Begin("CreateBitmap %ux%u %s -> 0x%08X read", w, h, format.name, unsigned(hr));
    CheckResult(hr, out, "CreateBitmap");
    CheckSize(hr, out, w, h, "CreateBitmap");
    End();
}

void SweepCreateImage(Rng& rng) {
    const UINT sizes[] = {0, 1, 3, 70, 0xFFFFFF, 0x1000000, UINT_MAX};
    UINT w = rng.Chance(20) ? rng.Pick(sizes) : static_cast<UINT>(rng.Range(1, 70));
    UINT h = rng.Chance(20) ? rng.Pick(sizes) : static_cast<UINT>(rng.Range(1, 70));
    // 0xFFFFFF x 70 is 1,174,405,050 and over the limit, so it becomes 0xFFFFFF x 1, while
    // UINT_MAX x 1 passes as it is. The product is taken in 64 bits because both sides may be
    // UINT_MAX.
    if (UINT64(w) * h > 0x10000000u) {  // keep the huge ones to one huge side
        h = 1;
    }
    const double dpiX = rng.Real(-10, 1000), dpiY = rng.Real(-10, 1000);
    KvComPtr<IWICBitmap> out;
    HRESULT hr = S_OK;
    const int variant = static_cast<int>(rng.Range(0, 3));
    if (variant == 0) {
        const UINT bpps[] = {0, 1, 2, 3, 4, 8, 15, 16, 24, 32, 48, 64, 128, UINT_MAX};
        const UINT bpp = rng.Pick(bpps);
        Begin("CreateImage %ux%u bpp=%u dpi=%g,%g", w, h, bpp, dpiX, dpiY);
        hr = IMAGE_CREATE::CreateImage(w, h, bpp, out.put(), dpiX, dpiY);
    } else if (variant == 1) {
        const Format& format = PickFormat(rng, true);
        Begin("CreateImage %ux%u %s", w, h, format.name);
        hr = IMAGE_CREATE::CreateImage(w, h, *format.guid, out.put(), dpiX, dpiY);
    } else if (variant == 2) {
        const Format& format = PickFormat(rng, true);
        // The counts lie on both sides of 256, the most colours a WIC palette holds.
        const UINT counts[] = {0, 1, 2, 3, 4, 16, 17, 255, 256, 257, 1000};
        const UINT count = rng.Pick(counts);
        // Holds exactly count entries, so reading one colour too many leaves the allocation.
        // Below, one call in ten passes null with the count unchanged.
        std::vector<WICColor> colors = RandomColors(rng, count);
        Begin("CreateImage %ux%u %s colours=%u", w, h, format.name, count);
        hr = IMAGE_CREATE::CreateImage(w, h, *format.guid, rng.Chance(10) ? nullptr : colors.data(), count, out.put(),
                                       dpiX, dpiY);
    } else {
        KviImageInfo info;
        const Format& format = PickFormat(rng, true);
        info.width = w;
        info.height = h;
        info.pixelFormat = *format.guid;
        // One time in five the stated depth has nothing to do with the format, so the function
        // cannot take the two fields to agree.
        info.bitsPerPixel = rng.Chance(80) ? format.bits : static_cast<UINT>(rng.Range(0, 70));
        info.dpiX = dpiX;
        info.dpiY = dpiY;
        info.fileFormat = static_cast<KvWicFileFormat>(rng.Range(-3, 20));
        KviPaletteInfo palette;
        // A fifth of the counts are arbitrary 32-bit values, far more than the colours array can
        // hold, so the count has to be bounded before it drives a loop or a copy.
        palette.count = static_cast<UINT>(rng.Chance(80) ? rng.Range(0, 256) : rng.Bits());
        for (auto& c : palette.colors) c = static_cast<WICColor>(rng.Bits());
        palette.pixelFormat = rng.Chance(70) ? *format.guid : *PickFormat(rng, true).guid;
        palette.paletteType = static_cast<INT>(rng.Range(-1, 14));
        palette.isBlackWhite = rng.Chance(10);
        palette.isGrayRamp = rng.Chance(10);
        Begin("CreateImage(info) %ux%u %s bpp=%u palette count=%u type=%d", w, h, format.name, info.bitsPerPixel,
              palette.count, palette.paletteType);
        // The palette is described in the case text either way, although half of the calls use the
        // overload that does not take it.
        hr = rng.Chance(50) ? IMAGE_CREATE::CreateImage(&info, out.put())
                            : IMAGE_CREATE::CreateImage(&info, &palette, out.put());
    }
    End();
    CheckResult(hr, out, "CreateImage");
    CheckSize(hr, out, w, h, "CreateImage");
}

void SweepFillRect(Rng& rng, IWICBitmap* bitmap, UINT w, UINT h) {
    // The four edges are drawn independently, so left may lie right of right and top below bottom.
    RECT rect{rng.Coord(w), rng.Coord(h), rng.Coord(w), rng.Coord(h)};
    if (rng.Chance(60)) {
        int x, y, cw, ch;
        rng.Rect(w, h, &x, &y, &cw, &ch);
        // The sum is formed in 64 bits because x and cw may both be near INT_MAX; the cast then
        // folds it back. INT_MAX + INT_MAX is 4294967294 and becomes -2, an inverted rectangle and
        // not an undefined addition.
        rect = RECT{x, y, static_cast<LONG>(INT64(x) + cw), static_cast<LONG>(INT64(y) + ch)};
    }
    const UINT colour = static_cast<UINT>(rng.Bits());
    // A null pointer asks for the whole bitmap. The printed rectangle is then not the one used,
    // and the check of untouched rows does not apply.
    const bool whole = rng.Chance(10);
    const std::vector<BYTE> before = Snapshot(bitmap);
    Begin("FillRect %ux%u rect={%d,%d,%d,%d} colour=%08X", w, h, rect.left, rect.top, rect.right, rect.bottom, colour);
    const HRESULT hr = KVWICKERNEL_UTILITY::FillRect(bitmap, whole ? nullptr : &rect, colour);
    End();
    Note("FillRect", hr);
    const std::vector<BYTE> after = Snapshot(bitmap);
    if (FAILED(hr)) {
        EXPECT_EQ(after, before) << "FillRect failed but changed pixels: " << g_case;
    } else if (!whole) {
        // Rows outside the clipped rectangle keep their bytes.
        const LONG top = std::max<LONG>(0, std::min(rect.top, rect.bottom));
        // Taking the smaller and larger edge treats an inverted rectangle like the upright one.
        // With top = 50, bottom = 10 and h = 40, rows 10 to 39 may change and rows 0 to 9 must
        // not. A rectangle wholly outside leaves no row exempt.
        const LONG bottom = std::min<LONG>(static_cast<LONG>(h), std::max(rect.top, rect.bottom));
        const size_t stride = before.size() / h;
        for (UINT y = 0; y < h; ++y) {
            if (static_cast<LONG>(y) >= top && static_cast<LONG>(y) < bottom) {
                continue;
            }
            EXPECT_EQ(0, std::memcmp(before.data() + y * stride, after.data() + y * stride, stride))
                << "FillRect changed row " << y << ": " << g_case;
        }
    }
}

void SweepCopyRect(Rng& rng, IWICBitmapSource* source, UINT w, UINT h) {
    UINT dw = 0, dh = 0;
    PickSize(rng, &dw, &dh);
    const Format& dstFormat = PickFormat(rng);
    KvComPtr<IWICBitmap> dst = MakeImage(rng, dstFormat, dw, dh);
    if (!dst) {
        return;
    }
    UINT x = rng.UCoord(w), y = rng.UCoord(h);
    UINT cw = rng.UCoord(w), ch = rng.UCoord(h);
    UINT dx = rng.UCoord(dw), dy = rng.UCoord(dh);
    // The size is drawn first, bounded by the smaller image, and then both positions from the room
    // left. With w = 50, dw = 20 and cw = 15, x runs from 0 to 35 and dx from 0 to 5, so neither
    // side can overrun.
    if (rng.Chance(70)) {  // a rectangle that fits both images
        const UINT mw = std::min(w, dw), mh = std::min(h, dh);
        cw = static_cast<UINT>(rng.Range(1, mw));
        ch = static_cast<UINT>(rng.Range(1, mh));
        x = static_cast<UINT>(rng.Range(0, w - cw));
        y = static_cast<UINT>(rng.Range(0, h - ch));
        dx = static_cast<UINT>(rng.Range(0, dw - cw));
        dy = static_cast<UINT>(rng.Range(0, dh - ch));
    }
    const int modes[] = {0, 1, 2, 3, -1, 4, 1000};
    const int mode = rng.Pick(modes);
    const std::vector<BYTE> before = Snapshot(dst);
    Begin("CopyRect src %ux%u {%u,%u,%u,%u} -> %s %ux%u at (%u,%u) mode=%d", w, h, x, y, cw, ch, dstFormat.name, dw,
          dh, dx, dy, mode);
    const HRESULT hr = KVWICKERNEL_UTILITY::CopyRect(source, x, y, cw, ch, dst, dx, dy, KviPaletteCopyMode(mode));
    End();
    Note("CopyRect", hr);
    CheckNoSuccessOverFailedRead(hr, "CopyRect");
    const std::vector<BYTE> after = Snapshot(dst);
    // The destination is held to its old pixels for E_INVALIDARG alone. Other failures, such as a
    // source read refused half way, may come after some rows have been written.
    if (hr == E_INVALIDARG) {
        EXPECT_EQ(after, before) << "CopyRect refused but changed pixels: " << g_case;
    }
}

void SweepConverter(Rng& rng, IWICBitmapSource* source, UINT w, UINT h) {
    const Format& target = PickFormat(rng, true);
    const int dithers[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 100};
    const bool plain = rng.Chance(60);  // arguments an ordinary caller passes
    // 0 to 8 are the values WICBitmapDitherType defines; the wider list adds 9 and 100, which it
    // does not.
    const int dither = plain ? static_cast<int>(rng.Range(0, 8)) : rng.Pick(dithers);
    const double threshold = plain ? static_cast<double>(rng.Range(0, 100)) : rng.Real(-10, 110);
    const int translate = plain ? 0 : static_cast<int>(rng.Range(-1, 14));
    KvComPtr<IWICPalette> palette;
    // Given or left out without regard to the target, so indexed targets also meet a missing
    // palette and direct-colour targets one they have no use for.
    if (rng.Chance(40)) {
        Factory()->CreatePalette(palette.put());
        const UINT count = static_cast<UINT>(rng.Range(1, 256));
        std::vector<WICColor> colors = RandomColors(rng, count);
        palette->InitializeCustom(colors.data(), count);
    }
    KvComPtr<IWICFormatConverter> converter;
    ASSERT_EQ(Factory()->CreateFormatConverter(converter.put()), S_OK);
    Begin("Converter %ux%u -> %s dither=%d threshold=%g translate=%d palette=%d", w, h, target.name, dither, threshold,
          translate, palette ? 1 : 0);
    HRESULT hr = converter->Initialize(source, *target.guid, static_cast<WICBitmapDitherType>(dither), palette,
                                       threshold, static_cast<WICBitmapPaletteType>(translate));
    Note("Converter", hr);
    // Initialize just sets the conversion up; pixels are converted when they are read. The
    // watchdog therefore stays armed until the reads below are done.
    if (SUCCEEDED(hr)) {
        ReadAll(converter, "Converter");
        CheckSize(hr, converter, w, h, "Converter");
        // A random rectangle, possibly outside, into a buffer of exactly its size.
        WICRect rect{};
        rng.Rect(w, h, &rect.X, &rect.Y, &rect.Width, &rect.Height);
        // Random sizes can be negative or near INT_MAX, so they are bounded before a buffer is
        // allocated from them. A target depth of 0 gives no row size to allocate by.
        if (rect.Width > 0 && rect.Height > 0 && rect.Width <= 200 && rect.Height <= 200 && target.bits > 0) {
            const UINT stride = static_cast<UINT>(Stride(rect.Width, target.bits));
            std::vector<BYTE> buffer(static_cast<size_t>(stride) * rect.Height);
            const HRESULT read = converter->CopyPixels(&rect, stride, static_cast<UINT>(buffer.size()), buffer.data());
            // The read has to succeed exactly when the rectangle lies in the image: a refusal
            // inside it is as wrong as a success outside.
            const bool inside = rect.X >= 0 && rect.Y >= 0 && INT64(rect.X) + rect.Width <= INT64(w) &&
                                INT64(rect.Y) + rect.Height <= INT64(h);
            EXPECT_EQ(SUCCEEDED(read), inside) << "sub-rectangle read 0x" << std::hex << read << " " << g_case;
        }
    }
    End();
}

void SweepLockAndRead(Rng& rng, IWICBitmap* bitmap, UINT w, UINT h, UINT bits) {
    WICRect rect{};
    rng.Rect(w, h, &rect.X, &rect.Y, &rect.Width, &rect.Height);
    // Computed in 64 bits, since X + Width may pass INT_MAX. It is the sole criterion for the lock
    // below: success inside, refusal anywhere else.
    const bool inside = rect.X >= 0 && rect.Y >= 0 && rect.Width > 0 && rect.Height > 0 &&
                        INT64(rect.X) + rect.Width <= INT64(w) && INT64(rect.Y) + rect.Height <= INT64(h);
    Begin("Lock/CopyPixels %ux%u bits=%u rect={%d,%d,%d,%d}", w, h, bits, rect.X, rect.Y, rect.Width, rect.Height);
    {
        // The inner block releases the lock before the CopyPixels further down, which an open
        // write lock would shut out.
        KvComPtr<IWICBitmapLock> lock;
        const HRESULT hr = bitmap->Lock(&rect, rng.Chance(50) ? WICBitmapLockRead : WICBitmapLockWrite, lock.put());
        EXPECT_EQ(SUCCEEDED(hr), inside) << "Lock 0x" << std::hex << hr << " " << g_case;
        if (SUCCEEDED(hr)) {
            UINT size = 0, stride = 0, lw = 0, lh = 0;
            BYTE* data = nullptr;
            EXPECT_EQ(lock->GetDataPointer(&size, &data), S_OK);
            EXPECT_EQ(lock->GetStride(&stride), S_OK);
            EXPECT_EQ(lock->GetSize(&lw, &lh), S_OK);
            EXPECT_EQ(lw, UINT(rect.Width));
            EXPECT_EQ(lh, UINT(rect.Height));
            // The size must reach the end of the last row, whose padding need not exist. Three
            // rows of 10 bytes at a stride of 12 need 34 bytes; more is accepted.
            EXPECT_GE(UINT64(size), UINT64(stride) * (lh - 1) + Stride(lw, bits)) << g_case;
            // Volatile, so the compiler cannot drop the reads because their result goes unused.
            volatile BYTE sink = 0;
            for (UINT y = 0; y < lh; ++y) {  // every byte the lock claims must be there
                for (UINT64 i = 0; i < Stride(lw, bits); ++i) {
                    sink = sink + data[size_t(y) * stride + i];
                }
            }
        }
    }
    if (rect.Width > 0 && rect.Height > 0 && rect.Width <= 300 && rect.Height <= 300) {
        UINT stride = static_cast<UINT>(Stride(rect.Width, bits));
        if (rng.Chance(20)) {
            stride = stride > 0 ? stride - 1 : 0;  // too short: must be refused
        }
        // Half of the buffers get a spare byte, so that the shortened size further down sometimes
        // still fits and sometimes does not.
        std::vector<BYTE> buffer(static_cast<size_t>(stride) * rect.Height + (rng.Chance(50) ? 0 : 1));
        UINT size = static_cast<UINT>(buffer.size());
        if (rng.Chance(10) && size > 0) {
            --size;
        }
        const HRESULT hr = bitmap->CopyPixels(&rect, stride, size, buffer.data());
        // With a row and stride of 3 and 4 rows the request needs 12 bytes. A buffer of 12
        // reported as 11 must be refused; one of 13 reported as 12 must be accepted.
        const bool fits = inside && stride >= Stride(rect.Width, bits) &&
                          UINT64(stride) * (rect.Height - 1) + Stride(rect.Width, bits) <= size;
        // The two branches together demand success exactly when the request fits, with a separate
        // message for each direction.
        if (SUCCEEDED(hr)) {
            EXPECT_TRUE(fits) << "CopyPixels accepted a request that does not fit: " << g_case;
        } else if (fits) {
            EXPECT_TRUE(false) << "CopyPixels refused 0x" << std::hex << hr << ": " << g_case;
        }
    }
    End();
}

void SweepDib(Rng& rng, IWICBitmapSource* source, UINT w, UINT h) {
    HGLOBAL dib = nullptr;
    Begin("CreateHDIBFromImage %ux%u", w, h);
    HRESULT hr = DIB_CONVERT::CreateHDIBFromImage(source, &dib);
    End();
    if (FAILED(hr)) {
        EXPECT_EQ(dib, nullptr) << g_case;
        return;
    }
    // Taken before the block may be cut, because the new length is drawn from it.
    const SIZE_T total = GlobalSize(dib);
    // Damage a field of the header now and then; the bitmap must refuse or cope.
    int field = -1;
    long long value = 0;
    if (rng.Chance(50)) {
        auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
        // Also serves as a marker: -1 means untouched, 0 to 7 the header field that was written,
        // 100 a shortened block. Just the untouched DIBs are held to the original size.
        field = static_cast<int>(rng.Range(0, 7));
        const long long values[] = {0, 1, -1, 2, 3, 4, 8, 16, 24, 32, 40, 256, 257, INT_MAX, INT_MIN, 0x10000};
        value = rng.Chance(70) ? rng.Pick(values) : static_cast<int>(rng.Bits());
        switch (field) {
            case 0: header->biSize = static_cast<DWORD>(value); break;
            case 1: header->biWidth = static_cast<LONG>(value); break;
            case 2: header->biHeight = static_cast<LONG>(value); break;
            case 3: header->biBitCount = static_cast<WORD>(value); break;
            // The mask keeps the field within 0 to 7, so -1 becomes 7 and 40 becomes 0. Unmasked,
            // most of the listed values would be far outside the small compression codes.
            case 4: header->biCompression = static_cast<DWORD>(value & 7); break;
            case 5: header->biClrUsed = static_cast<DWORD>(value); break;
            case 6: header->biSizeImage = static_cast<DWORD>(value); break;
            case 7: header->biPlanes = static_cast<WORD>(value); break;
        }
        GlobalUnlock(dib);
    }
    if (rng.Chance(15) && total > 41) {  // cut the block short
        // The new length may be as little as one byte, less than the header itself. When
        // GlobalReAlloc fails the old block stays valid, so dib is replaced on success alone.
        HGLOBAL smaller = GlobalReAlloc(dib, static_cast<SIZE_T>(rng.Range(1, static_cast<int64_t>(total) - 1)), 0);
        if (smaller != nullptr) {
            dib = smaller;
        }
        field = 100;
    }
    KvComPtr<IWICBitmap> out;
    Begin("CreateDibBitmap %ux%u field=%d value=%lld size=%zu", w, h, field, value, size_t(GlobalSize(dib)));
    hr = CDibBitmap::CreateDibBitmap(dib, out.put());
    End();
    Note(field == -1 ? "CreateDibBitmap" : "CreateDibBitmap damaged", hr);
    // A refused block still belongs to the test and is freed here. After a success the bitmap owns
    // it, which is why the later returns free nothing.
    if (FAILED(hr)) {
        EXPECT_EQ(out, nullptr) << g_case;
        GlobalFree(dib);
        return;
    }
    GUID format{};
    out->GetPixelFormat(&format);
    if (format == GUID_WICPixelFormatDontCare) {
        return;  // a raw bit count: the bitmap gives no pixel layout to read with
    }
    CheckResult(hr, out, "CreateDibBitmap", INT_MAX);  // a DIB's sides may reach INT_MAX
    if (field == -1) {
        CheckSize(hr, out, w, h, "CreateDibBitmap");
    }
    UINT ow = 0, oh = 0;
    out->GetSize(&ow, &oh);
    UINT bits = 0;
    KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits);
    // The steps below read or lock the image again and again, so large ones stop here. A depth of
    // 0 would make rows of no bytes.
    if (bits == 0 || Stride(ow, bits) * oh >= (16u << 20)) {
        return;
    }
    SweepLockAndRead(rng, out, ow, oh, bits);
    // Writes through ISetPixels, and the DIB taken out and put back (or another one in).
    KvComPtr<ISetPixels> setter;
    ASSERT_EQ(out->QueryInterface(KV_IID_OF(ISetPixels), reinterpret_cast<void**>(setter.put())), S_OK);
    KvComPtr<IDetachableBitmap> detachable;
    ASSERT_EQ(out->QueryInterface(KV_IID_OF(IDetachableBitmap), reinterpret_cast<void**>(detachable.put())), S_OK);
    // The four steps act on one bitmap in sequence, so a later one meets what an earlier one left:
    // pixels just written, no attached block, or another image's DIB.
    for (int step = 0; step < 4; ++step) {
        const int action = static_cast<int>(rng.Range(0, 3));
        if (action == 0) {
            WICRect rect{};
            rng.Rect(ow, oh, &rect.X, &rect.Y, &rect.Width, &rect.Height);
            if (rect.Width <= 0 || rect.Height <= 0 || rect.Width > 300 || rect.Height > 300) {
                continue;
            }
            const UINT tight = static_cast<UINT>(Stride(rect.Width, bits));
            // One time in five the stride is anything from 0 to three bytes over the tight row, so
            // too short and padded layouts both occur.
            const UINT stride = rng.Chance(80) ? tight : static_cast<UINT>(rng.Range(0, tight + 3));
            UINT size = static_cast<UINT>(UINT64(stride) * rect.Height);
            if (rng.Chance(20) && size > 0) {
                size -= static_cast<UINT>(rng.Range(1, size));
            }
            // The extra byte keeps data() from being null when size is 0, so such a call is
            // refused for its size and not for a missing buffer.
            std::vector<BYTE> buffer(size + 1);
            for (auto& b : buffer) b = static_cast<BYTE>(rng.Bits());
            Begin("SetPixels %ux%u bits=%u rect={%d,%d,%d,%d} stride=%u size=%u", ow, oh, bits, rect.X, rect.Y,
                  rect.Width, rect.Height, stride, size);
            const HRESULT set = setter->SetPixels(&rect, stride, size, buffer.data());
            End();
            const bool inside = rect.X >= 0 && rect.Y >= 0 && INT64(rect.X) + rect.Width <= INT64(ow) &&
                                INT64(rect.Y) + rect.Height <= INT64(oh);
            // Success is required exactly when the rectangle is inside, the stride holds a row and
            // the size reaches the end of the last row, whose padding is not needed.
            const bool fits = inside && stride >= tight && UINT64(stride) * (rect.Height - 1) + tight <= size;
            EXPECT_EQ(SUCCEEDED(set), fits) << "SetPixels 0x" << std::hex << set << " " << g_case;
        } else if (action == 1) {
            HGLOBAL taken = nullptr;
            Begin("DetachBitmapTo %ux%u bits=%u", ow, oh, bits);
            // The detached block now belongs to the test: each branch below either gives it back
            // or frees it.
            EXPECT_EQ(detachable->DetachBitmapTo(&taken), S_OK) << g_case;
            End();
            // The bitmap must stay readable without the block it was built on.
            ReadAll(out, "DIB bitmap after detach", INT_MAX);
            const int back = static_cast<int>(rng.Range(0, 2));
            Begin("AttachBitmapFrom %ux%u bits=%u kind=%d", ow, oh, bits, back);
            if (back == 0) {
                // Handing back the same block must succeed and returns ownership to the bitmap, so
                // it is not freed here.
                EXPECT_EQ(detachable->AttachBitmapFrom(taken), S_OK) << g_case;
            } else if (back == 1) {
                // Attaching nothing must be accepted as well. The block taken out stays with the
                // test and is freed next.
                EXPECT_EQ(detachable->AttachBitmapFrom(nullptr), S_OK) << g_case;
                GlobalFree(taken);
            } else {  // another image's DIB: taken only when it matches
                HGLOBAL other = nullptr;
                const Format& otherFormat = PickFormat(rng);
                // Half of the time the height is one row too many and cannot match. Even at the
                // same size the format may differ, so either outcome of the attach is allowed. The
                // sum is kept in 64 bits so that it cannot wrap.
                const UINT64 otherHeight = rng.Chance(50) ? UINT64(oh) : UINT64(oh) + 1;
                // A DIB's sides may pass what MakeImage makes (0xFFFFFF): no other image then.
                KvComPtr<IWICBitmap> image = ow <= 0xFFFFFF && otherHeight <= 0xFFFFFF
                                                 ? MakeImage(rng, otherFormat, ow, UINT(otherHeight))
                                                 : nullptr;
                if (image && DIB_CONVERT::CreateHDIBFromImage(image, &other) == S_OK) {
                    // Ownership follows the result: a refused block is freed here, an accepted one
                    // is left to the bitmap.
                    if (FAILED(detachable->AttachBitmapFrom(other))) {
                        GlobalFree(other);
                    }
                }
                GlobalFree(taken);
            }
            End();
            ReadAll(out, "DIB bitmap after attach", INT_MAX);
        } else {
            SweepLockAndRead(rng, out, ow, oh, bits);
        }
    }
}

void SweepCopyToDib(Rng& rng, IWICBitmapSource* source, UINT w, UINT h) {
    // A BITMAPINFOHEADER is 40 bytes, so 39, 40 and 41 lie on both sides of a buffer that holds
    // the header and nothing else.
    const UINT sizes[] = {0, 1, 39, 40, 41, 100, 1000};
    UINT size = rng.Chance(30) ? rng.Pick(sizes) : static_cast<UINT>(rng.Range(0, 60000));
    std::vector<BYTE> buffer(size);
    UINT written = 0;
    Begin("CopyToDIB %ux%u buffer=%u", w, h, size);
    // A size of 0 goes with a null buffer. A success there is not held to written <= size, since
    // nothing was there to be written to.
    const HRESULT hr = DIB_CONVERT::CopyToDIB(source, buffer.empty() ? nullptr : buffer.data(), size, &written);
    End();
    Note("CopyToDIB", hr);
    CheckNoSuccessOverFailedRead(hr, "CopyToDIB");
    if (SUCCEEDED(hr) && !buffer.empty()) {
        EXPECT_LE(written, size) << g_case;
    }
}

void SweepCopyImage(Rng& rng, IWICBitmapSource* source, UINT w, UINT h) {
    if (rng.Chance(50)) {
        KvComPtr<IWICBitmap> out;
        Begin("CopyImage %ux%u", w, h);
        const HRESULT hr = IMAGE_COPY::CopyImage(source, out.put());
        End();
        CheckResult(hr, out, "CopyImage");
        CheckSize(hr, out, w, h, "CopyImage");
        // Comparing means reading the source again, and a failing source might refuse that very
        // read. An odd-size source does not have the bitmap's pixels.
        if (SUCCEEDED(hr) && out && g_failing == nullptr && !g_oddSize) {
            EXPECT_EQ(FormatOf(out), FormatOf(source)) << g_case;
            if (FormatOf(out) == FormatOf(source)) {
                EXPECT_EQ(ReadAll(out, "CopyImage"), ReadAll(source, "CopyImage source")) << g_case;
            }
        }
        return;
    }
    UINT tw = w, th = h;
    // The target usually matches the source in size, but its format is drawn independently, so the
    // copy often has to convert or refuse.
    if (rng.Chance(30)) {
        PickSize(rng, &tw, &th);
    }
    const Format& format = PickFormat(rng);
    KvComPtr<IWICBitmap> target = MakeImage(rng, format, tw, th);
    if (!target) {
        return;
    }
    const int modes[] = {1, 2, 3, 0, -1, 4};
    const int mode = rng.Pick(modes);
    Begin("CopyImage %ux%u into %s %ux%u mode=%d", w, h, format.name, tw, th, mode);
    // Both success and refusal are accepted. What is checked is that a success did not follow a
    // refused read and that the target can still be read.
    const HRESULT hr = Note("CopyImage into", IMAGE_COPY::CopyImage(source, target, mode));
    CheckNoSuccessOverFailedRead(hr, "CopyImage into");
    End();
    ReadAll(target, "CopyImage target");
}

void SweepChangeColor(Rng& rng, IWICBitmapSource* source, UINT w, UINT h) {
    const UINT bpps[] = {0, 1, 2, 4, 8, 16, 24, 32, 48, 64, 3, 100};
    const UINT bpp = rng.Pick(bpps);
    // The optimized palette scans every pixel of its source first: a source that only
    // claims a gigantic size would keep it busy for hours.
    const int which = static_cast<int>(rng.Range(0, g_oddSize ? 4 : 5));
    // The count matters to the optimized palette alone, and the depth to all variants but
    // ChangeToGray_8, although the case text shows both.
    const UINT counts[] = {0, 1, 2, 3, 16, 255, 256, 257, UINT_MAX};
    const UINT count = rng.Chance(50) ? rng.Pick(counts) : static_cast<UINT>(rng.Range(1, 256));
    KvComPtr<IWICBitmap> out;
    Begin("ChangeColor#%d %ux%u bpp=%u count=%u", which, w, h, bpp, count);
    HRESULT hr = E_FAIL;
    switch (which) {
        case 0: hr = COLOR_CHANGE::ChangeToGray(source, bpp, out.put()); break;
        case 1: hr = COLOR_CHANGE::ChangeToGray_8(source, out.put()); break;
        case 2: hr = COLOR_CHANGE::ChangeToColor(source, bpp, out.put()); break;
        case 3: hr = COLOR_CHANGE::ChangeBitDepth(source, bpp, out.put()); break;
        case 4: hr = COLOR_CHANGE::ChangeToBlackWhite(source, bpp, out.put()); break;
        case 5: hr = COLOR_CHANGE::ChangeToOptimizedPalette(source, bpp, count, out.put()); break;
    }
    End();
    CheckResult(hr, out, "ChangeColor");
    CheckSize(hr, out, w, h, "ChangeColor");
}

void SweepInvert(Rng& rng, IWICBitmap* bitmap, IWICBitmapSource* source, UINT w, UINT h) {
    if (rng.Chance(50)) {
        // This overload writes a new bitmap and takes any source; the other half of the calls work
        // on the image in place.
        KvComPtr<IWICBitmap> out;
        Begin("InvertPixelValues(source) %ux%u", w, h);
        const HRESULT hr = IMAGE_MISC::InvertPixelValues(source, out.put());
        End();
        CheckResult(hr, out, "Invert");
        CheckSize(hr, out, w, h, "Invert");
        return;
    }
    const std::vector<BYTE> before = Snapshot(bitmap);
    Begin("InvertPixelValues(bitmap) %ux%u", w, h);
    const HRESULT hr = Note("Invert in place", IMAGE_MISC::InvertPixelValues(bitmap));
    End();
    // Any failure in place, not just an invalid argument, must leave the pixels as they were.
    if (FAILED(hr)) {
        EXPECT_EQ(Snapshot(bitmap), before) << "Invert refused but changed pixels: " << g_case;
    }
    ReadAll(bitmap, "Invert in place");
}

void SweepFlipRotate(Rng& rng, IWICBitmapSource* source, UINT w, UINT h) {
    // The values combine the turns 0 to 3 with the flips 8 and 16; 4, 7, 0x100 and all bits set
    // are not valid combinations.
    const DWORD options[] = {0, 1, 2, 3, 8, 16, 9, 10, 11, 17, 18, 19, 24, 25, 4, 7, 0xFFFFFFFF, 0x100};
    const DWORD option = rng.Pick(options);
    KvComPtr<IWICBitmap> out;
    Begin("FlipRotate %ux%u options=0x%X", w, h, option);
    const HRESULT hr = IMAGE_ROTATE::FlipRotate(source, static_cast<WICBitmapTransformOptions>(option), out.put());
    End();
    CheckResult(hr, out, "FlipRotate");
    // These options keep the sides, the next group swaps them. The remaining values, such as 10,
    // 25 or the invalid ones, have no size check.
    if (option == 0 || option == 2 || option == 8 || option == 16 || option == 24) {
        CheckSize(hr, out, w, h, "FlipRotate");
    } else if (option == 1 || option == 3 || option == 9 || option == 17) {
        CheckSize(hr, out, h, w, "FlipRotate");
    }
    if (SUCCEEDED(hr) && out && g_failing == nullptr && !g_oddSize) {
        CheckFlipRotatePixels(source, out, option, w, h);
    }
}

void SweepRotate(Rng& rng, IWICBitmapSource* source, UINT w, UINT h) {
    const double angle = rng.Angle();
    KviRotateOption option{};
    option.cbSize = rng.Chance(80) ? 12 : static_cast<UINT>(rng.Bits());
    // A flag that is on may hold any byte value, not just 1, so code comparing with 1 behaves
    // differently from code testing for non-zero.
    option.allowResize = static_cast<BYTE>(rng.Chance(50) ? rng.Bits() : 0);
    option.allowInterpolation = static_cast<BYTE>(rng.Chance(50) ? rng.Bits() : 0);
    option.reserved1 = static_cast<BYTE>(rng.Bits());
    option.fillColor = static_cast<UINT>(rng.Bits());
    const bool useOption = rng.Chance(85);
    KvComPtr<IWICBitmap> out;
    Begin("Rotate %ux%u angle=%.17g option=%d resize=%d interp=%d fill=%08X", w, h, angle, useOption,
          option.allowResize, option.allowInterpolation, option.fillColor);
    const HRESULT hr = IMAGE_ROTATE::Rotate(source, angle, useOption ? &option : nullptr, out.put());
    End();
    CheckResult(hr, out, "Rotate");
    // Angles near a right angle turn the image a quarter at a time, whatever the option.
    const float a = static_cast<float>(angle);
    // The number of quarter turns nearest to the angle. -90 gives floor(-45 / 90) = -1, a right
    // angle; 100 gives floor(145 / 90) = 1, which is 10 degrees off and so not one.
    const double q = std::floor((double(a) + 45.0) / 90.0);
    // NaN and infinities are ruled out first. The tolerance lets 1e-9 count as no turn at all, and
    // 3.6e9 + 0.5, as a float, as 40,000,000 quarter turns.
    const bool right = std::isfinite(a) && std::fabs(double(a) - 90.0 * q) <= 0.001;
    if (right) {
        // fabs comes first because fmod keeps the sign: fmod(-1, 2) is -1, and a turn by -90 would
        // pass for one that keeps the sides.
        const bool quarter = std::fmod(std::fabs(q), 2.0) == 1.0;
        CheckSize(hr, out, quarter ? h : w, quarter ? w : h, "Rotate");
    } else if (!useOption || option.allowResize == 0) {
        // Without permission to resize the turned image stays on a canvas of the original size.
        // With it, the size at oblique angles is left unchecked.
        CheckSize(hr, out, w, h, "Rotate");
    }
}

void SweepResize(Rng& rng, IWICBitmapSource* source, UINT w, UINT h) {
    auto pick = [&](UINT extent) -> UINT {
        // The fractions of a small extent can be 0, as extent / 3 is for 1 and 2, so zero sides
        // come up more often than the list suggests.
        const UINT special[] = {0, 1, 2, extent, extent * 2, extent / 2, extent / 3, extent + 1, 0xFFFFFF, UINT_MAX,
                                0x10000};
        return rng.Chance(30) ? rng.Pick(special) : static_cast<UINT>(rng.Range(1, 150));
    };
    // For nw = 0xFFFFFF and nh = 100 the product exceeds 2^22 while nh is below 0x10000, so nh is
    // redrawn as 0 to 2 and nw is usually cut to 1,048,576. With both sides at 0xFFFFFF or more
    // nothing is changed.
    UINT nw = pick(w), nh = pick(h);
    // A big result is either far beyond memory (both sides huge: it must be refused) or
    // one long side of a few pixels; a real half-gigapixel resize is merely slow.
    if (UINT64(nw) * nh > (UINT64(1) << 22) && (nw < 0x10000 || nh < 0x10000)) {
        (nw < nh ? nw : nh) = static_cast<UINT>(rng.Range(0, 2));
        if (rng.Chance(90)) {  // the full bitmap limit now and then only: it takes seconds
            nw = std::min<UINT>(nw, 1u << 20);
            nh = std::min<UINT>(nh, 1u << 20);
        }
    }
    KviResizeOption option{8, static_cast<BYTE>(rng.Chance(50) ? rng.Bits() : 0), {}};
    const KviResizeOption* opt = rng.Chance(85) ? &option : nullptr;
    const int which = static_cast<int>(rng.Range(0, 4));
    KvComPtr<IWICBitmap> out;
    HRESULT hr = E_FAIL;
    Begin("Resize#%d %ux%u -> %ux%u interp=%d", which, w, h, nw, nh, opt ? opt->allowInterpolation : -1);
    switch (which) {
        case 0:
        case 1: hr = IMAGE_RESIZE::Resize(source, nw, nh, opt, out.put()); break;
        case 2: hr = IMAGE_RESIZE::OpenCVResize(source, nw, nh, opt, out.put()); break;
        case 3: hr = IMAGE_RESIZE::StreamingResize(source, nw, nh, opt, out.put()); break;
        case 4: {
            const UINT factors[] = {0, 1, 2, 3, 4, 7, 16, 100, UINT_MAX, 0x80000000u};
            const UINT factor = rng.Pick(factors);
            // Replaces the text but not the deadline, so the minute armed by Begin above goes on
            // running. In verbose mode the line already printed names Resize#4 and not this call.
            std::snprintf(g_case, sizeof(g_case), "IntegerReduce %ux%u factor=%u", w, h, factor);
            if (rng.Chance(50)) {
                hr = IMAGE_RESIZE::IntegerReduceAsBitmap(source, factor, out.put());
            } else {
                // This variant may hand out a lazy source, so the reduction can take place as late
                // as the read in CheckResult. It has its own output pointer, hence the return
                // here.
                KvComPtr<IWICBitmapSource> reduced;
                hr = IMAGE_RESIZE::IntegerReduceAsBitmapSource(source, factor, reduced.put());
                End();
                CheckResult(hr, reduced, "IntegerReduceAsBitmapSource");
                return;
            }
            End();
            CheckResult(hr, out, "IntegerReduce");
            return;
        }
    }
    End();
    CheckResult(hr, out, "Resize");
    // A success must have exactly the size asked for. As ReadAll rejects empty bitmaps, a zero
    // side can pass just by being refused.
    CheckSize(hr, out, nw, nh, "Resize");
}

void SweepThumbnail(IWICBitmapSource* source, UINT w, UINT h) {
    KvComPtr<IWICBitmap> out;
    Begin("GetThumbnail %ux%u", w, h);
    const HRESULT hr = IMAGE_MISC::GetThumbnail(source, out.put());
    // The function chooses the thumbnail's size itself, so readability is checked and no
    // particular size.
    End();
    CheckResult(hr, out, "Thumbnail");
}

void SweepOperation(Rng& rng, IWICBitmapSource* source, UINT w, UINT h) {
    KvComPtr<IWICBitmap> out;
    HRESULT hr = E_FAIL;
    const int which = static_cast<int>(rng.Range(0, 2));
    if (which == 0) {
        // Half of the values stay near -1.5 to 1.5 and half spread over -300 to 300, so fractional
        // and percent-like scales are both met, along with the NaN and infinite draws of Real.
        const double brightness = rng.Chance(50) ? rng.Real(-1.5, 1.5) : rng.Real(-300, 300);
        const double contrast = rng.Chance(50) ? rng.Real(-1.5, 1.5) : rng.Real(-300, 300);
        Begin("AdjustBrightnessContrast %ux%u b=%g c=%g", w, h, brightness, contrast);
        hr = IMAGE_MISC::AdjustBrightnessContrast(source, brightness, contrast, out.put());
        End();
        CheckResult(hr, out, "BrightnessContrast");
        CheckSize(hr, out, w, h, "BrightnessContrast");
    } else if (which == 1) {
        const int specials[] = {INT_MIN, -1, 0, 1, 127, 128, 255, 256, 65535, 65536, INT_MAX};
        const int threshold = rng.Chance(40) ? rng.Pick(specials) : static_cast<int>(rng.Range(0, 255));
        Begin("Threshold %ux%u t=%d", w, h, threshold);
        hr = IMAGE_MISC::Threshold(source, threshold, out.put());
        End();
        CheckResult(hr, out, "Threshold");
        CheckSize(hr, out, w, h, "Threshold");
    } else {
        auto side = [&](int extent) {
            // -extent and its neighbours make a side that just vanishes or just survives: for w =
            // 10, l = -10 and r = 0 leave a width of 0.
            const int specials[] = {INT_MIN, INT_MAX, -extent, -extent - 1, -extent + 1, 0x1000000, 0xFFFFFF, -1, 0};
            return rng.Chance(20) ? rng.Pick(specials) : static_cast<int>(rng.Range(-10, 40));
        };
        int l = side(w), t = side(h), r = side(w), b = side(h);
        // A result that fits the bitmap limits but holds gigabytes is only slow: keep the
        // long side of such a result short.
        const INT64 rw = INT64(w) + l + r, rh = INT64(h) + t + b;
        // Both sides are bounded before the product, which could pass INT64.
        if (rw > 0 && rh > 0 && rw <= 0xFFFFFF && rh <= 0xFFFFFF && rw * rh > (INT64(1) << 22)) {
            // With w = 5, l = 0xFFFFFF and r = -10 the width is 16777210; at 50 rows that is
            // 838,860,500 pixels, over 2^22, so l and r are dropped and the width is 5 again.
            // Sizes past 0xFFFFFF are passed on unchanged.
            if (rw > rh) {
                l = r = 0;
            } else {
                t = b = 0;
            }
        }
        const UINT colour = static_cast<UINT>(rng.Bits());
        Begin("ImageBorder %ux%u l=%d t=%d r=%d b=%d colour=%08X", w, h, l, t, r, b, colour);
        hr = IMAGE_MISC::ImageBorder(source, l, t, r, b, colour, out.put());
        End();
        CheckResult(hr, out, "ImageBorder");
        // The size is predicted for small borders that do not shrink the image, where w + l + r
        // cannot wrap or clip.
        if (l >= 0 && t >= 0 && r >= 0 && b >= 0 && l < 1000 && r < 1000 && t < 1000 && b < 1000) {
            CheckSize(hr, out, w + l + r, h + t + b, "ImageBorder");
        }
    }
}

void SweepHighlight(Rng& rng, IWICBitmap* bitmap, UINT w, UINT h) {
    auto randomRect = [&] {
        WICRect rect{};
        rng.Rect(w, h, &rect.X, &rect.Y, &rect.Width, &rect.Height);
        return rect;
    };
    const std::vector<BYTE> before = Snapshot(bitmap);
    HRESULT hr = S_OK;
    // Arms the watchdog with a preliminary text; the branches then write the rectangles into
    // g_case before their call. Verbose output therefore shows the image size alone.
    Begin("Highlight %ux%u", w, h);
    if (rng.Chance(50)) {
        WICRect rect = randomRect();
        std::snprintf(g_case, sizeof(g_case), "Highlight %ux%u rect={%d,%d,%d,%d}", w, h, rect.X, rect.Y, rect.Width,
                      rect.Height);
        hr = Note("Highlight", HIGHLIGHT::Highlight(bitmap, rng.Chance(5) ? nullptr : &rect, static_cast<BYTE>(rng.Bits()),
                             static_cast<BYTE>(rng.Bits()), static_cast<BYTE>(rng.Bits())));
    } else {
        const UINT count = static_cast<UINT>(rng.Range(0, 5));
        // At least one entry even for a count of 0, so the five-element call still passes valid
        // pointers. All four arrays get the same length, since they are indexed together.
        std::vector<WICRect> rects(std::max<UINT>(count, 1));
        std::vector<BYTE> red(rects.size()), green(rects.size()), blue(rects.size());
        std::string text;
        for (size_t i = 0; i < rects.size(); ++i) {
            rects[i] = randomRect();
            red[i] = static_cast<BYTE>(rng.Bits());
            green[i] = static_cast<BYTE>(rng.Bits());
            blue[i] = static_cast<BYTE>(rng.Bits());
            text += " {" + std::to_string(rects[i].X) + "," + std::to_string(rects[i].Y) + "," +
                    std::to_string(rects[i].Width) + "," + std::to_string(rects[i].Height) + "}";
        }
        std::snprintf(g_case, sizeof(g_case), "Highlight %ux%u count=%u%s", w, h, count, text.c_str());
        hr = Note("Highlight many", HIGHLIGHT::Highlight(bitmap, count, rects.data(), red.data(), green.data(), blue.data()));
    }
    End();
    ReadAll(bitmap, "Highlight");
    // As with CopyRect, just the refusal of the arguments promises unchanged pixels.
    if (hr == E_INVALIDARG) {
        EXPECT_EQ(Snapshot(bitmap), before) << "Highlight refused but changed pixels: " << g_case;
    }
}

void SweepCrop(Rng& rng, IWICBitmapSource* source, UINT w, UINT h) {
    // Edges are drawn independently, so inverted rectangles occur; cropping has to order them as
    // the comparison below does.
    RECT rect{rng.Coord(w), rng.Coord(h), rng.Coord(w), rng.Coord(h)};
    if (rng.Chance(60)) {
        int x, y, cw, ch;
        rng.Rect(w, h, &x, &y, &cw, &ch);
        rect = RECT{x, y, static_cast<LONG>(INT64(x) + cw), static_cast<LONG>(INT64(y) + ch)};
    }
    KvComPtr<IWICBitmap> out;
    Begin("CropRect %ux%u rect={%d,%d,%d,%d}", w, h, rect.left, rect.top, rect.right, rect.bottom);
    const HRESULT hr = IMAGE_CROP::CropRect(source, rng.Chance(5) ? nullptr : &rect, out.put());
    End();
    CheckResult(hr, out, "CropRect");
    if (SUCCEEDED(hr) && out) {
        UINT ow = 0, oh = 0;
        out->GetSize(&ow, &oh);
        // Within what the source claims to be, which may be more than its bitmap.
        UINT sw = 0, sh = 0;
        source->GetSize(&sw, &sh);
        EXPECT_LE(ow, sw) << g_case;
        EXPECT_LE(oh, sh) << g_case;
        // The rectangle's pixels, as the source gives them.
        const GUID format = FormatOf(source);
        UINT bits = 0;
        if (g_failing == nullptr && !g_oddSize && FormatOf(out) == format &&
            KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits) == S_OK) {
            // The crop's origin is the smaller edge on each axis, its size that of the result. If
            // the source refuses this rectangle, for instance because the origin is negative, no
            // comparison is made.
            const WICRect r{std::min(rect.left, rect.right), std::min(rect.top, rect.bottom), INT(ow), INT(oh)};
            const UINT stride = static_cast<UINT>(Stride(ow, bits));
            std::vector<BYTE> expected(size_t(stride) * oh);
            if (source->CopyPixels(&r, stride, static_cast<UINT>(expected.size()), expected.data()) == S_OK) {
                EXPECT_EQ(ReadAll(out, "CropRect"), expected) << g_case;
            }
        }
    }
}

KviAlphaMaskOption RandomMaskOption(Rng& rng) {
    KviAlphaMaskOption option{};
    option.cbSize = 20;
    // Mode 0 comes up in 40 percent of the cases, 1 in 42 percent (70 percent of the rest), and
    // the remaining 18 percent are arbitrary integers.
    option.mode = static_cast<INT>(rng.Chance(40) ? 0 : rng.Chance(70) ? 1 : static_cast<int>(rng.Bits()));
    option.transparentColor = static_cast<UINT>(rng.Bits());
    const int distances[] = {0, 1, 2, 255, 256, 1000, INT_MAX, INT_MIN, -1};
    option.distance = rng.Chance(30) ? rng.Pick(distances) : static_cast<INT>(rng.Range(0, 300));
    option.negative = static_cast<BYTE>(rng.Chance(30) ? rng.Bits() : 0);
    return option;
}

void SweepAlpha(Rng& rng, IWICBitmap* bitmap, IWICBitmapSource* source, UINT w, UINT h) {
    // 0 makes a mask, 1 makes an image from source and mask, 2 blends whole images and 3 blends a
    // chosen part of them.
    const int which = static_cast<int>(rng.Range(0, 3));
    KviAlphaMaskOption option = RandomMaskOption(rng);
    const bool useOption = rng.Chance(90);
    if (which == 0) {
        KvComPtr<IWICBitmap> mask;
        Begin("CreateAlphaMask %ux%u mode=%d distance=%d negative=%d colour=%08X", w, h, option.mode, option.distance,
              option.negative, option.transparentColor);
        const HRESULT hr = ALPHA_BLENDING::CreateAlphaMask(source, mask.put(), useOption ? &option : nullptr);
        End();
        CheckResult(hr, mask, "CreateAlphaMask");
        CheckSize(hr, mask, w, h, "CreateAlphaMask");
        return;
    }
    // A mask: mostly of the image's size, in a random format.
    UINT mw = w, mh = h;
    // For a fitting blend the mask is no larger than the bitmap, the source takes the mask's size
    // and the position leaves room for both. With w = 50 and mw = 20, dstX is 0 to 30, so the
    // geometry gives no reason to refuse and the blending itself is reached.
    const bool fitting = which == 2 && rng.Chance(75);  // a region that fits the destination
    if (fitting) {
        mw = static_cast<UINT>(rng.Range(1, w));
        mh = static_cast<UINT>(rng.Range(1, h));
    } else if (rng.Chance(25)) {
        PickSize(rng, &mw, &mh);
    }
    const Format& maskFormat = PickFormat(rng);
    KvComPtr<IWICBitmap> mask = MakeImage(rng, maskFormat, mw, mh);
    if (!mask) {
        return;
    }
    if (which == 1) {
        KvComPtr<IWICBitmap> out;
        Begin("CreateAlphaImage %ux%u mask %s %ux%u mode=%d", w, h, maskFormat.name, mw, mh, option.mode);
        const HRESULT hr = ALPHA_BLENDING::CreateAlphaImage(source, mask, out.put(), useOption ? &option : nullptr);
        End();
        CheckResult(hr, out, "CreateAlphaImage");
        return;
    }
    // Blend a random source through the mask into the bitmap.
    UINT sw = w, sh = h;
    if (fitting) {
        sw = mw;
        sh = mh;
    } else if (rng.Chance(40)) {
        PickSize(rng, &sw, &sh);
    }
    const Format& srcFormat = PickFormat(rng);
    KvComPtr<IWICBitmap> blendSource = MakeImage(rng, srcFormat, sw, sh);
    if (!blendSource) {
        return;
    }
    KviBlendOption blend{8, static_cast<BYTE>(rng.Chance(50) ? rng.Bits() : 0), static_cast<BYTE>(rng.Bits()), {}};
    const KviBlendOption* blendOption = rng.Chance(85) ? &blend : nullptr;
    int dstX = rng.Coord(w), dstY = rng.Coord(h);
    if (fitting) {
        dstX = static_cast<int>(rng.Range(0, w - mw));
        dstY = static_cast<int>(rng.Range(0, h - mh));
    } else if (rng.Chance(60)) {
        // The corner lies inside the bitmap, but the region may still hang over its right or
        // bottom edge.
        dstX = static_cast<int>(rng.Range(0, w - 1));
        dstY = static_cast<int>(rng.Range(0, h - 1));
    }
    const std::vector<BYTE> before = Snapshot(bitmap);
    HRESULT hr = E_FAIL;
    if (which == 2) {
        Begin("AlphaBlendRect(whole) dst %ux%u at (%d,%d) src %s %ux%u mask %s %ux%u", w, h, dstX, dstY,
              srcFormat.name, sw, sh, maskFormat.name, mw, mh);
        // Takes no size: the region has to follow from the images themselves, whose sides may
        // differ when the case is not a fitting one.
        hr = ALPHA_BLENDING::AlphaBlendRect(bitmap, dstX, dstY, blendSource, mask, blendOption);
    } else {
        // Size and all three origins are independent here, so a region may start or end outside
        // the destination, the source or the mask, each on its own.
        const UINT bw = rng.UCoord(w), bh = rng.UCoord(h);
        const int sx = rng.Coord(sw), sy = rng.Coord(sh), mx = rng.Coord(mw), my = rng.Coord(mh);
        Begin("AlphaBlendRect dst %ux%u at (%d,%d) size %ux%u src %s %ux%u at (%d,%d) mask %s %ux%u at (%d,%d)", w, h,
              dstX, dstY, bw, bh, srcFormat.name, sw, sh, sx, sy, maskFormat.name, mw, mh, mx, my);
        hr = ALPHA_BLENDING::AlphaBlendRect(bitmap, dstX, dstY, bw, bh, blendSource, sx, sy, mask, mx, my,
                                            blendOption);
    }
    End();
    Note(which == 2 ? "AlphaBlendRect whole" : "AlphaBlendRect", hr);
    CheckNoSuccessOverFailedRead(hr, "AlphaBlendRect");
    ReadAll(bitmap, "AlphaBlendRect");
    // A refusal of the arguments must come before any pixel is blended; later failures may leave
    // part of the region done.
    if (hr == E_INVALIDARG) {
        EXPECT_EQ(Snapshot(bitmap), before) << "AlphaBlendRect refused but changed pixels: " << g_case;
    }
}

// A bitmap just past the size that moves its pixels into tiles, touched only in small
// rectangles (tile seams included) so that the sweep stays quick.
void SweepTiled(Rng& rng) {
    const struct {
        // Points into kFormats, so the depth that sizes the buffers comes with it. 16384 x 8193 at
        // one byte a pixel is 134,234,112 bytes, a single row more than 2^27.
        const Format* format;
        UINT w, h;
    } shapes[] = {{&kFormats[7], 16384, 8193}, {&kFormats[11], 8193, 5462}, {&kFormats[13], 0xFFFFFF, 3},
                  {&kFormats[4], 0xFFFFFF, 65}, {&kFormats[3], 11586, 11587}, {&kFormats[18], 4096, 4097}};
    const auto& shape = rng.Pick(shapes);
    const UINT w = shape.w, h = shape.h;
    Begin("Tiled create %s %ux%u", shape.format->name, w, h);
    KvComPtr<IWICBitmap> bitmap;
    const HRESULT made = Factory()->CreateBitmap(w, h, *shape.format->guid, WICBitmapCacheOnLoad, bitmap.put());
    End();
    if (FAILED(made)) {
        return;  // the machine may not give this much memory
    }
    g_image = std::string("tiled ") + shape.format->name + " " + std::to_string(w) + "x" + std::to_string(h);
    auto smallRect = [&] {
        // Near a power-of-two seam or an edge, a few pixels across.
        auto near = [&](UINT extent) {
            const UINT seams[] = {0, 256, 512, 1024, 2048, 4096, 8192, extent / 2, extent - 1};
            // The seam is pulled back to the last pixel in small dimensions: for a height of 3 and
            // a seam of 8192 the base is 2. The shift of up to 5 is then clamped to the image too.
            const INT64 base = std::min<INT64>(rng.Pick(seams), extent - 1);
            return static_cast<int>(std::clamp<INT64>(base + rng.Range(-5, 5), 0, extent - 1));
        };
        WICRect rect{near(w), near(h), static_cast<int>(rng.Range(1, 40)), static_cast<int>(rng.Range(1, 40))};
        // Cut at the image's edge: X = 4090 in a width of 4096 leaves 6 pixels. As X is at most w
        // - 1, the rectangle keeps at least one.
        rect.Width = std::min<int>(rect.Width, static_cast<int>(w - rect.X));
        rect.Height = std::min<int>(rect.Height, static_cast<int>(h - rect.Y));
        return rect;
    };
    const UINT bits = shape.format->bits;
    // Six steps share one bitmap, because creating it costs far more than touching small parts of
    // it.
    for (int step = 0; step < 6; ++step) {
        const WICRect rect = smallRect();
        const int action = static_cast<int>(rng.Range(0, 4));
        Begin("Tiled %s %ux%u action=%d rect={%d,%d,%d,%d}", shape.format->name, w, h, action, rect.X, rect.Y,
              rect.Width, rect.Height);
        const UINT stride = static_cast<UINT>(Stride(rect.Width, bits));
        std::vector<BYTE> pixels(static_cast<size_t>(stride) * rect.Height);
        if (action == 0) {  // a fill, read back
            const RECT r{rect.X, rect.Y, rect.X + rect.Width, rect.Y + rect.Height};
            // The fill and the read after it must both succeed; the colour that comes back is not
            // compared.
            EXPECT_EQ(KVWICKERNEL_UTILITY::FillRect(bitmap, &r, 0xFFFFFFFFu), S_OK) << g_case;
            EXPECT_EQ(bitmap->CopyPixels(&rect, stride, static_cast<UINT>(pixels.size()), pixels.data()), S_OK);
        } else if (action == 1) {  // a pasted small image, read back
            // Made in the big bitmap's own format, so that the bytes read back can be compared
            // directly with the small image's tightly packed snapshot.
            KvComPtr<IWICBitmap> small = MakeImage(rng, *shape.format, rect.Width, rect.Height);
            if (small) {
                EXPECT_EQ(KVWICKERNEL_UTILITY::CopyRect(small, 0, 0, rect.Width, rect.Height, bitmap, rect.X, rect.Y,
                                                        KviPaletteCopyMode(0)),
                          S_OK)
                    << g_case;
                EXPECT_EQ(bitmap->CopyPixels(&rect, stride, static_cast<UINT>(pixels.size()), pixels.data()), S_OK);
                EXPECT_EQ(pixels, Snapshot(small)) << g_case;
            }
        } else if (action == 2) {  // a lock over the rectangle, every byte touched
            KvComPtr<IWICBitmapLock> lock;
            EXPECT_EQ(bitmap->Lock(&rect, WICBitmapLockWrite, lock.put()), S_OK) << g_case;
            if (lock) {
                UINT size = 0, lockStride = 0;
                BYTE* data = nullptr;
                lock->GetDataPointer(&size, &data);
                lock->GetStride(&lockStride);
                for (INT y = 0; y < rect.Height; ++y) {
                    // Writes the tight width of a row and then moves on by the lock's stride,
                    // which may be much larger, so what lies between two rows of the rectangle is
                    // not written.
                    std::memset(data + size_t(y) * lockStride, 0x5A, stride);
                }
            }
        } else {  // a crop of the rectangle
            // Actions 3 and 4 both end up here. The rectangle is known to be inside the image, so
            // a refusal is a failure.
            KvComPtr<IWICBitmap> out;
            const RECT r{rect.X, rect.Y, rect.X + rect.Width, rect.Y + rect.Height};
            const HRESULT hr = IMAGE_CROP::CropRect(bitmap, &r, out.put());
            EXPECT_EQ(hr, S_OK) << g_case;
            CheckResult(hr, out, "Tiled crop");
            CheckSize(hr, out, rect.Width, rect.Height, "Tiled crop");
        }
        End();
    }
}

// atoi gives 0 for text that is not a number: KV_SWEEP_ITERATIONS=abc runs no iteration, and
// KV_SWEEP_ONLY=abc runs iteration 0.
int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::atoi(value) : fallback;
}

void RunIteration(uint64_t seed, int iteration) {
    // Depends on the seed and the iteration alone, in wrapping 64-bit arithmetic. The iteration's
    // multiplier is odd, so two iterations under one seed do not share an engine seed.
    Rng rng(seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(iteration) * 0xBF58476D1CE4E5B9ull + 1);
    // Ops 0 to 2 make their own data and return early, 3 to 21 go through the switch at the end.
    // Rotation and alpha have two numbers each and so twice the weight.
    const int op = static_cast<int>(rng.Range(0, 21));
    g_image.clear();
    g_failing = nullptr;  // the last iteration's source is gone
    g_oddSize = false;
    // Tried about once in a hundred iterations because the bitmap is large. The op already drawn
    // is dropped in that case.
    if (rng.Chance(1)) {
        SweepTiled(rng);
        return;
    }
    SCOPED_TRACE("iteration " + std::to_string(iteration) + " op " + std::to_string(op));
    if (op == 0) {
        SweepFastCopy(rng);
        return;
    }
    if (op == 1) {
        SweepCreateBitmap(rng);
        return;
    }
    if (op == 2) {
        SweepCreateImage(rng);
        return;
    }
    UINT w = 0, h = 0;
    PickSize(rng, &w, &h);
    const Format& format = PickFormat(rng);
    // The guard stays up until the source has been built, so the DIB conversion and the converter
    // set-up are covered as well.
    Begin("MakeImage %s %ux%u", format.name, w, h);
    // Lazy results (converters, the integer reduction) read their source only when read.
    g_allowFailing = op != 5 && op != 15 && op != 6;
    KvComPtr<IWICBitmap> bitmap = MakeImage(rng, format, w, h);
    bool dibTarget = false;
    if (bitmap && rng.Chance(15)) {  // in-place operations on a DIB-backed bitmap
        HGLOBAL dib = nullptr;
        KvComPtr<IWICBitmap> dibBitmap;
        if (DIB_CONVERT::CreateHDIBFromImage(bitmap, &dib) == S_OK) {
            if (CDibBitmap::CreateDibBitmap(dib, dibBitmap.put()) == S_OK) {
                // The original bitmap is let go, and the source built below wraps the DIB-backed
                // one, so in-place sweeps and source sweeps see the same image.
                bitmap = dibBitmap;
                dibTarget = true;
            } else {
                GlobalFree(dib);
            }
        }
    }
    UINT bits = 0;
    if (bitmap) {
        // Asked of the bitmap and not taken from format.bits, because the DIB may hold the image
        // in another format than the one first drawn.
        KVWICKERNEL_UTILITY::GetEquivalentBitDepth(FormatOf(bitmap), &bits);
    }
    KvComPtr<IWICBitmapSource> source = bitmap ? AsSource(rng, bitmap) : nullptr;
    End();
    if (!bitmap || !source) {
        return;
    }
    // The source counts as the bitmap itself when both pointers are equal. The format named is the
    // one drawn at first, even for a DIB.
    g_image = std::string(dibTarget ? "DIB of " : "") + format.name + " " + std::to_string(w) + "x" + std::to_string(h) + " source " +
              (source.get() == static_cast<IWICBitmapSource*>(bitmap.get()) ? "bitmap"
               : g_failing != nullptr                                          ? "failing"
               : g_oddSize                                                     ? "odd size " + g_oddSizeText
                                                                               : "other");
    SCOPED_TRACE("image " + g_image);
    switch (op) {
        case 3: SweepFillRect(rng, bitmap, w, h); break;
        case 4: SweepCopyRect(rng, source, w, h); break;
        case 5: SweepConverter(rng, source, w, h); break;
        case 6: SweepLockAndRead(rng, bitmap, w, h, bits); break;
        case 7: SweepDib(rng, source, w, h); break;
        case 8: SweepCopyToDib(rng, source, w, h); break;
        case 9: SweepCopyImage(rng, source, w, h); break;
        case 10: SweepChangeColor(rng, source, w, h); break;
        case 11: SweepInvert(rng, bitmap, source, w, h); break;
        case 12: SweepFlipRotate(rng, source, w, h); break;
        case 13:
        case 14: SweepRotate(rng, source, w, h); break;
        case 15: SweepResize(rng, source, w, h); break;
        case 16: SweepThumbnail(source, w, h); break;
        case 17: SweepOperation(rng, source, w, h); break;
        case 18: SweepHighlight(rng, bitmap, w, h); break;
        case 19: SweepCrop(rng, source, w, h); break;
        case 20:
        case 21: SweepAlpha(rng, bitmap, source, w, h); break;
    }
    // Cleared before source is released at the end of the function, so the pointer does not dangle
    // between iterations.
    g_failing = nullptr;
}

TEST(RandomSweep, PublicOperationsSurviveRandomInputs) {
    if (!StartWatchdog()) {
        GTEST_SKIP() << KV_NO_THREAD_MESSAGE;
    }
    const uint64_t seed = static_cast<uint64_t>(EnvInt("KV_SWEEP_SEED", 20261231));
    const int only = EnvInt("KV_SWEEP_ONLY", -1);
    // The generator depends on nothing but seed and iteration, so the single run repeats the case
    // exactly when KV_SWEEP_SEED is the same too. The default of -1 means the full sweep.
    if (only >= 0) {
        RunIteration(seed, only);
        return;
    }
    const int iterations = EnvInt("KV_SWEEP_ITERATIONS", 800);
    for (int i = 0; i < iterations; ++i) {
        RunIteration(seed, i);
        // The sweep stops after the first iteration with a failure, unless KV_SWEEP_KEEP_GOING is
        // set, so the output ends with the case to rerun.
        if (::testing::Test::HasFailure() && std::getenv("KV_SWEEP_KEEP_GOING") == nullptr) {
            break;
        }
    }
    // Also reached after an early stop, but not after a KV_SWEEP_ONLY run, which has returned by
    // then. Each entry prints a result code and how often it occurred.
    if (std::getenv("KV_SWEEP_STATS") != nullptr) {
        for (const auto& [what, outcomes] : g_stats) {
            std::fprintf(stderr, "%-28s", what.c_str());
            for (const auto& [hr, count] : outcomes) {
                std::fprintf(stderr, " %08X:%d", unsigned(hr), count);
            }
            std::fprintf(stderr, "\n");
        }
    }
}

}  // namespace

// Found by the sweep: an error-diffusion conversion of a source that claims a row of
// four billion pixels committed its error rows until the process was killed.
TEST(RandomSweep, ErrorDiffusionOfAnEnormousRowIsRefused) {
    // Both widths are past INT_MAX, so no WICRect can describe a full row: the claim has to be
    // judged from the size before any row buffer is made.
    const UINT sizes[][2] = {{UINT_MAX, 1}, {0x80000000u, 2}};
    for (const auto& size : sizes) {
        KvComPtr<IWICBitmapSource> source(new OddSizeSource(size[0], size[1], GUID_WICPixelFormat16bppGray, 16));
        KvComPtr<IWICBitmap> out;
        // Any failure code will do; what matters is that the call comes back without a result and
        // without having reserved memory for such a row.
        EXPECT_TRUE(FAILED(COLOR_CHANGE::ChangeToBlackWhite(source, 8, out.put()))) << size[0];
        EXPECT_EQ(out, nullptr);
    }
}
