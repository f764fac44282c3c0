// Palettes: predefined and custom colours, copies, the queries, and the optimised
// palette of InitializeFromBitmap.
#include <algorithm>
#include <set>

#include "tests/platform/wic/wic_test_util.h"

namespace {

using wictest::NewPalette;

// Asks for the maximum of 256 entries and trims to the number written, so the vector's size is the
// palette's colour count.
std::vector<WICColor> Colors(IWICPalette* p) {
    std::vector<WICColor> c(256);
    UINT n = 0;
    EXPECT_EQ(p->GetColors(256, c.data(), &n), S_OK);
    c.resize(n);
    return c;
}

TEST(WicPalette, PredefinedGrayPalettesAreOpaqueRamps) {
    // step is the gap between neighbouring grays, 255 / (count - 1). For 16 entries that is 17
    // (0x11), which makes the last entry 15 * 17 = 255, full white.
    struct Case {
        WICBitmapPaletteType type;
        UINT count, step;
    } cases[] = {
        {WICBitmapPaletteTypeFixedBW, 2, 0xFF},
        {WICBitmapPaletteTypeFixedGray4, 4, 0x55},
        {WICBitmapPaletteTypeFixedGray16, 16, 0x11},
        {WICBitmapPaletteTypeFixedGray256, 256, 0x01},
    };
    for (const Case& c : cases) {
        KvComPtr<IWICPalette> p = NewPalette();
        ASSERT_EQ(p->InitializePredefined(c.type, FALSE), S_OK);
        WICBitmapPaletteType type{};
        ASSERT_EQ(p->GetType(&type), S_OK);
        EXPECT_EQ(type, c.type);
        const std::vector<WICColor> colors = Colors(p);
        ASSERT_EQ(colors.size(), c.count);
        for (UINT i = 0; i < c.count; ++i) {
            const UINT v = i * c.step;
            ASSERT_EQ(colors[i], 0xFF000000u | (v << 16) | (v << 8) | v) << "type " << c.type << " entry " << i;
        }
        // gray and alpha start at the opposite of the expected answer, so a query that returns
        // S_OK without writing its result fails.
        BOOL bw = FALSE, gray = FALSE, alpha = TRUE;
        ASSERT_EQ(p->IsBlackWhite(&bw), S_OK);
        ASSERT_EQ(p->IsGrayscale(&gray), S_OK);
        ASSERT_EQ(p->HasAlpha(&alpha), S_OK);
        EXPECT_EQ(bool(bw), c.count == 2);
        EXPECT_TRUE(gray);
        EXPECT_FALSE(alpha);
    }
    KvComPtr<IWICPalette> p = NewPalette();
    // The transparent entry is added to the four grays and replaces none of them, hence five
    // colours.
    ASSERT_EQ(p->InitializePredefined(WICBitmapPaletteTypeFixedGray4, TRUE), S_OK);
    EXPECT_EQ(Colors(p).back(), 0u);  // the transparent entry comes last
    EXPECT_EQ(Colors(p).size(), 5u);
    ASSERT_EQ(p->InitializePredefined(WICBitmapPaletteTypeFixedHalftone216, FALSE), S_OK);
    EXPECT_EQ(Colors(p).size(), 216u);
    // These two types describe palettes made from a caller's colours or from a bitmap, so there is
    // no fixed table to fill in.
    EXPECT_EQ(p->InitializePredefined(WICBitmapPaletteTypeCustom, FALSE), E_INVALIDARG);
    EXPECT_EQ(p->InitializePredefined(WICBitmapPaletteTypeMedianCut, FALSE), E_INVALIDARG);
}

TEST(WicPalette, CustomCopiesAndQueries) {
    WICColor colors[3] = {0x80FF0000u, 0xFF00FF00u, 0xFF0000FFu};
    KvComPtr<IWICPalette> p = NewPalette();
    // Valid counts run from 1 to 256; the values just outside on both sides are refused, as is a
    // null array.
    EXPECT_EQ(p->InitializeCustom(colors, 0), E_INVALIDARG);
    EXPECT_EQ(p->InitializeCustom(colors, 257), E_INVALIDARG);
    EXPECT_EQ(p->InitializeCustom(nullptr, 3), E_INVALIDARG);
    ASSERT_EQ(p->InitializeCustom(colors, 3), S_OK);

    WICColor two[2] = {};
    UINT actual = 0;
    // A buffer smaller than the palette is no error: it receives the first entries, and actual
    // reports the 2 written, not the 3 held. With room for 8, actual is 3.
    ASSERT_EQ(p->GetColors(2, two, &actual), S_OK);
    EXPECT_EQ(actual, 2u);
    EXPECT_EQ(two[0], 0x80FF0000u);  // alpha kept as given
    WICColor many[8] = {};
    ASSERT_EQ(p->GetColors(8, many, &actual), S_OK);
    EXPECT_EQ(actual, 3u);
    EXPECT_EQ(p->GetColors(8, many, nullptr), E_INVALIDARG);
    BOOL b = FALSE;
    ASSERT_EQ(p->HasAlpha(&b), S_OK);
    EXPECT_TRUE(b);
    // b is still TRUE from HasAlpha, so the FALSE expected next has to be written by this call.
    ASSERT_EQ(p->IsGrayscale(&b), S_OK);
    EXPECT_FALSE(b);
    WICBitmapPaletteType type{};
    ASSERT_EQ(p->GetType(&type), S_OK);
    EXPECT_EQ(type, WICBitmapPaletteTypeCustom);

    KvComPtr<IWICPalette> q = NewPalette();
    EXPECT_EQ(q->InitializeFromPalette(NewPalette()), WINCODEC_ERR_PALETTEUNAVAILABLE);  // empty
    ASSERT_EQ(q->InitializeFromPalette(p), S_OK);
    EXPECT_EQ(Colors(q), Colors(p));
    ASSERT_EQ(q->InitializePredefined(WICBitmapPaletteTypeFixedBW, FALSE), S_OK);
    // p was a custom palette until now; the copy must replace its type along with its colours.
    ASSERT_EQ(p->InitializeFromPalette(q), S_OK);
    ASSERT_EQ(p->GetType(&type), S_OK);
    EXPECT_EQ(type, WICBitmapPaletteTypeFixedBW);
    // Source and destination are one object here, so the copy must neither empty the palette
    // before reading it nor block on itself.
    ASSERT_EQ(p->InitializeFromPalette(p), S_OK);  // from itself
    EXPECT_EQ(Colors(p).size(), 2u);

    // White then black is black and white too; a near-black is not.
    WICColor wb[2] = {0xFFFFFFFFu, 0xFF000000u}, nb[2] = {0xFF010101u, 0xFFFFFFFFu};
    // The order of the two entries does not matter, but the values must be exact: 0xFF010101 is
    // not taken as black.
    ASSERT_EQ(p->InitializeCustom(wb, 2), S_OK);
    ASSERT_EQ(p->IsBlackWhite(&b), S_OK);
    EXPECT_TRUE(b);
    ASSERT_EQ(p->InitializeCustom(nb, 2), S_OK);
    ASSERT_EQ(p->IsBlackWhite(&b), S_OK);
    EXPECT_FALSE(b);
}

// A 24bppBGR image whose pixels are `colors` repeated.
KvComPtr<IWICBitmap> ImageOf(const std::vector<WICColor>& colors, UINT w, UINT h) {
    // Rows are packed tightly at w * 3 bytes, matching the stride passed below.
    std::vector<BYTE> px(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const WICColor c = colors[i % colors.size()];
        // A WICColor holds blue in its low byte, then green, red and alpha, so taking the bytes
        // from the bottom up gives BGR order. Alpha is dropped.
        px[i * 3] = BYTE(c);
        px[i * 3 + 1] = BYTE(c >> 8);
        px[i * 3 + 2] = BYTE(c >> 16);
    }
    KvComPtr<IWICBitmap> bmp;
    EXPECT_EQ(KvWicCreateBitmapFromMemory(w, h, GUID_WICPixelFormat24bppBGR, w * 3, UINT(px.size()), px.data(),
                                          bmp.put()),
              S_OK);
    return bmp;
}

TEST(WicPalette, FromBitmapKeepsExactColoursWhenTheyFit) {
    const std::vector<WICColor> five = {0xFF102030u, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u, 0xFF0000FFu};
    // 13 x 7 is 91 pixels, so each of the five colours turns up many times.
    KvComPtr<IWICBitmap> bmp = ImageOf(five, 13, 7);
    KvComPtr<IWICPalette> p = NewPalette();
    EXPECT_EQ(p->InitializeFromBitmap(bmp, 0, FALSE), E_INVALIDARG);
    EXPECT_EQ(p->InitializeFromBitmap(bmp, 257, FALSE), E_INVALIDARG);
    EXPECT_EQ(p->InitializeFromBitmap(nullptr, 16, FALSE), E_INVALIDARG);
    // A limit of exactly five is enough for five colours, so none may be merged or averaged.
    ASSERT_EQ(p->InitializeFromBitmap(bmp, 5, FALSE), S_OK);
    std::vector<WICColor> sorted = five;
    // The palette is expected in ascending numeric order and not in order of appearance. With
    // alpha at 0xFF throughout, that means by red, then green, then blue.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Colors(p), sorted);
    WICBitmapPaletteType type{};
    ASSERT_EQ(p->GetType(&type), S_OK);
    // The type is MedianCut even when the colours fit and nothing had to be cut.
    EXPECT_EQ(type, WICBitmapPaletteTypeMedianCut);

    // The transparent entry counts towards the limit: five colours plus one make six. It comes
    // last, outside the sorted order.
    ASSERT_EQ(p->InitializeFromBitmap(bmp, 6, TRUE), S_OK);
    std::vector<WICColor> withClear = sorted;
    withClear.push_back(0);
    EXPECT_EQ(Colors(p), withClear);

    // An indexed source is read through its palette.
    BYTE idx[4] = {0x01, 0x10, 0x11, 0x00};
    KvComPtr<IWICBitmap> indexed;
    ASSERT_EQ(KvWicCreateBitmapFromMemory(8, 4, GUID_WICPixelFormat1bppIndexed, 1, 4, idx, indexed.put()), S_OK);
    // Indices mean nothing without colours, so an indexed bitmap with no palette set is refused.
    EXPECT_EQ(p->InitializeFromBitmap(indexed, 2, FALSE), WINCODEC_ERR_PALETTEUNAVAILABLE);
    WICColor rb[2] = {0xFFFF0000u, 0xFF0000FFu};
    KvComPtr<IWICPalette> src = NewPalette();
    ASSERT_EQ(src->InitializeCustom(rb, 2), S_OK);
    ASSERT_EQ(indexed->SetPalette(src), S_OK);
    ASSERT_EQ(p->InitializeFromBitmap(indexed, 256, FALSE), S_OK);
    // Blue comes before red, the reverse of the source palette: the result is sorted by value,
    // whatever the index order was.
    EXPECT_EQ(Colors(p), (std::vector<WICColor>{0xFF0000FFu, 0xFFFF0000u}));

    // Other formats are read through the format converter.
    const uint16_t rgb565[4] = {0xF800, 0x07E0, 0x001F, 0x0000};
    KvComPtr<IWICBitmap> wide;
    ASSERT_EQ(KvWicCreateBitmapFromMemory(4, 1, GUID_WICPixelFormat16bppBGR565, 8, 8,
                                          reinterpret_cast<const BYTE*>(rgb565), wide.put()),
              S_OK);
    ASSERT_EQ(p->InitializeFromBitmap(wide, 16, FALSE), S_OK);
    // Full 5-bit and 6-bit channels must widen to 0xFF, not to 0xF8 or 0xFC, for these pure
    // colours to come out exact.
    EXPECT_EQ(Colors(p), (std::vector<WICColor>{0xFF000000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u}));
}

TEST(WicPalette, MedianCutFindsClustersAndNeverExceedsTheCount) {
    // Four tight clusters of 9 shades each: four entries must land one in each cluster.
    const WICColor centres[4] = {0xFF202020u, 0xFFE0E0E0u, 0xFFE02020u, 0xFF2020E0u};
    std::vector<WICColor> colors;
    for (WICColor c : centres) {
        // Multiplying by 0x010101 moves the three channels by the same d. The centres use 0x20 and
        // 0xE0, so the channels stay within 0x1C to 0xE4 and none borrows from or carries into its
        // neighbour.
        for (int d = -4; d <= 4; ++d) {
            colors.push_back(c + WICColor(d) * 0x010101u);
        }
    }
    // 360 pixels hold each of the 36 shades ten times, so the clusters weigh the same.
    KvComPtr<IWICBitmap> bmp = ImageOf(colors, 36, 10);
    KvComPtr<IWICPalette> p = NewPalette();
    ASSERT_EQ(p->InitializeFromBitmap(bmp, 4, FALSE), S_OK);
    const std::vector<WICColor> got = Colors(p);
    ASSERT_EQ(got.size(), 4u);
    for (WICColor c : centres) {
        // A match allows a difference of 3 in each colour channel, while any two centres are 0xC0
        // apart in at least one. One entry therefore cannot serve two clusters, and four entries
        // must cover all four.
        const bool near = std::any_of(got.begin(), got.end(), [&](WICColor g) {
            for (int s = 0; s < 24; s += 8) {
                if (std::abs(int((g >> s) & 0xFF) - int((c >> s) & 0xFF)) > 3) {
                    return false;
                }
            }
            return true;
        });
        EXPECT_TRUE(near) << std::hex << c;
    }

    // Over 2^16 distinct colours (the histogram coarsens), and the same answer twice.
    std::vector<WICColor> all;
    for (UINT i = 0; i < 1024 * 100; ++i) {
        // The multiplication wraps at 32 bits and scatters i; the shift keeps the top 24 bits, so
        // the colour never spills into alpha.
        all.push_back(0xFF000000u | (i * 0x9E3779B1u >> 8));
    }
    KvComPtr<IWICBitmap> big = ImageOf(all, 1024, 100);
    KvComPtr<IWICPalette> a = NewPalette(), b = NewPalette();
    ASSERT_EQ(a->InitializeFromBitmap(big, 256, FALSE), S_OK);
    ASSERT_EQ(b->InitializeFromBitmap(big, 256, FALSE), S_OK);
    const std::vector<WICColor> ca = Colors(a);
    EXPECT_LE(ca.size(), 256u);
    // The lower bound catches a result that stays within the limit but wastes much of it.
    EXPECT_GT(ca.size(), 200u);
    EXPECT_EQ(ca, Colors(b));
    // A set drops repeats, so equal sizes mean that no palette entry is spent twice on one colour.
    EXPECT_EQ(std::set<WICColor>(ca.begin(), ca.end()).size(), ca.size());
}

}  // namespace
