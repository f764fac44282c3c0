// The conformance runner's own parts, without the corpus: the normaliser on a
// hand-made pixel of each format, the expectation parser, netpbm reading, the
// bmpsuite pairing, the results table and the child's time limit.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/wic/wicguids.h"
#include "tests/conformance/ChildProcess.h"
#include "tests/conformance/Conformance.h"
#include "tests/conformance/Expectations.h"
#include "tests/conformance/Normalize.h"
#include "tests/conformance/RefImage.h"
#include "tests/conformance/References.h"

using namespace kvconformance;

namespace {

// One row of raw bytes in a given format and what its last pixel must normalise to. Checking the
// last pixel rather than the first makes the two-pixel rows of the packed and indexed formats
// prove that the offset within the row is right.
struct PixelCase {
    // Both the trace label and the exact text PixelFormatName must return for the format.
    const char* name;
    const GUID* format;
    std::vector<BYTE> bytes;       // one row
    UINT width;
    // An 8-bit channel v is expected as v x 257, which maps 0 to 0 and 255 to 65535; 0x80 becomes
    // 0x8080.
    std::vector<uint16_t> rgba;    // the last pixel of the row, 16-bit
    bool premultiplied = false;
};

// In the rows two pixels wide, the high bits hold the first pixel: 0x40 is 01000000, so the second
// 1-bit pixel is 1, and 0x10 is 00 01 00 00, so the second 2-bit gray is 1 of 3, or 65535 / 3 =
// 21845. Words of 16 bits are little-endian: 0x34, 0x12 reads as 0x1234. The 32bppPBGRA colours
// are expected as stored, not divided by alpha, with the flag set instead.
const std::vector<PixelCase>& PixelCases() {
    static const std::vector<PixelCase> cases = {
        {"BlackWhite", &GUID_WICPixelFormatBlackWhite, {0x40}, 2, {65535, 65535, 65535, 65535}},
        {"1bppIndexed", &GUID_WICPixelFormat1bppIndexed, {0x40}, 2, {0x1111, 0x2222, 0x3333, 0xFFFF}},
        {"4bppIndexed", &GUID_WICPixelFormat4bppIndexed, {0x01}, 2, {0x1111, 0x2222, 0x3333, 0xFFFF}},
        {"8bppIndexed", &GUID_WICPixelFormat8bppIndexed, {0x00, 0x01}, 2, {0x1111, 0x2222, 0x3333, 0xFFFF}},
        {"2bppGray", &GUID_WICPixelFormat2bppGray, {0x10}, 2, {21845, 21845, 21845, 65535}},
        {"4bppGray", &GUID_WICPixelFormat4bppGray, {0x0F}, 2, {65535, 65535, 65535, 65535}},
        {"8bppGray", &GUID_WICPixelFormat8bppGray, {0x80}, 1, {0x8080, 0x8080, 0x8080, 65535}},
        {"16bppGray", &GUID_WICPixelFormat16bppGray, {0x34, 0x12}, 1, {0x1234, 0x1234, 0x1234, 65535}},
        // 0x7C1F: red 31, green 0, blue 31.
        {"16bppBGR555", &GUID_WICPixelFormat16bppBGR555, {0x1F, 0x7C}, 1, {65535, 0, 65535, 65535}},
        {"16bppBGR565", &GUID_WICPixelFormat16bppBGR565, {0xE0, 0x07}, 1, {0, 65535, 0, 65535}},
        {"24bppBGR", &GUID_WICPixelFormat24bppBGR, {0x01, 0x02, 0x03}, 1, {0x0303, 0x0202, 0x0101, 65535}},
        {"24bppRGB", &GUID_WICPixelFormat24bppRGB, {0x01, 0x02, 0x03}, 1, {0x0101, 0x0202, 0x0303, 65535}},
        {"32bppBGR", &GUID_WICPixelFormat32bppBGR, {0x01, 0x02, 0x03, 0x00}, 1, {0x0303, 0x0202, 0x0101, 65535}},
        {"32bppBGRA", &GUID_WICPixelFormat32bppBGRA, {0x01, 0x02, 0x03, 0x80}, 1, {0x0303, 0x0202, 0x0101, 0x8080}},
        {"32bppRGBA", &GUID_WICPixelFormat32bppRGBA, {0x01, 0x02, 0x03, 0x80}, 1, {0x0101, 0x0202, 0x0303, 0x8080}},
        {"32bppPBGRA", &GUID_WICPixelFormat32bppPBGRA, {0x40, 0x20, 0x10, 0x80}, 1, {0x1010, 0x2020, 0x4040, 0x8080},
         true},
        // CMYK: R = (255 - C)(255 - K) / 255 = 255 x 127 / 255 for C = 0, K = 128.
        {"32bppCMYK", &GUID_WICPixelFormat32bppCMYK, {0x00, 0xFF, 0x00, 0x80}, 1, {0x7F7F, 0, 0x7F7F, 65535}},
        {"40bppCMYKAlpha", &GUID_WICPixelFormat40bppCMYKAlpha, {0xFF, 0x00, 0x00, 0x00, 0x40}, 1,
         {0, 65535, 65535, 0x4040}},
        {"48bppRGB", &GUID_WICPixelFormat48bppRGB, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 1, {0x0201, 0x0403, 0x0605, 65535}},
        {"64bppRGBA", &GUID_WICPixelFormat64bppRGBA, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 1,
         {0x0201, 0x0403, 0x0605, 0x0807}},
    };
    return cases;
}

}  // namespace

TEST(ConformanceNormalize, EachFormatByHand) {
    // Entries are 0xAARRGGBB. The indexed cases all end on index 1, so 0xFF112233 gives 0x1111,
    // 0x2222, 0x3333 and opaque alpha. The other formats receive the palette too and must not be
    // affected by it.
    const uint32_t palette[2] = {0xFF000000u, 0xFF112233u};
    for (const PixelCase& c : PixelCases()) {
        // Names the format in a failure message, which the shared assertions below could not do by
        // themselves.
        SCOPED_TRACE(c.name);
        PixelData in;
        in.format = *c.format;
        in.width = c.width;
        in.height = 1;
        // The row has no padding, so the stride is as small as the format allows: 3 for one 24-bit
        // pixel. Normalize must not insist on rows aligned to four bytes.
        in.stride = static_cast<UINT>(c.bytes.size());
        in.data = c.bytes.data();
        in.palette = palette;
        in.paletteCount = 2;
        NormImage out;
        std::string error;
        ASSERT_TRUE(Normalize(in, &out, &error)) << error;
        EXPECT_EQ(PixelFormatName(*c.format), c.name);
        EXPECT_EQ(out.premultiplied, c.premultiplied);
        const uint16_t* p = out.Pixel(c.width - 1, 0);
        EXPECT_EQ(std::vector<uint16_t>(p, p + 4), c.rgba);
    }
}

TEST(ConformanceNormalize, RefusesWhatItCannotRead) {
    const BYTE row[4] = {};
    PixelData in;
    in.width = 4;
    in.height = 1;
    in.stride = 4;
    in.data = row;
    std::string error;
    NormImage out;
    // Four one-byte indices fit the stride of 4, so the missing palette is the reason left for
    // refusing.
    in.format = GUID_WICPixelFormat8bppIndexed;  // no palette
    EXPECT_FALSE(Normalize(in, &out, &error));
    in.format = GUID_WICPixelFormat24bppBGR;  // 12 bytes a row in a stride of 4
    EXPECT_FALSE(Normalize(in, &out, &error));
    EXPECT_NE(error.find("stride"), std::string::npos);
    in.format = GUID_WICPixelFormat128bppRGBAFloat;
    EXPECT_FALSE(Normalize(in, &out, &error));
}

// An index outside the palette does not make Normalize fail; it is only counted. Of the indices 0,
// 1 and 7, just 7 lies past the two entries.
TEST(ConformanceNormalize, IndicesPastThePaletteAreCounted) {
    const uint32_t palette[2] = {0xFF000000u, 0xFFFFFFFFu};
    const BYTE row[3] = {0, 1, 7};
    // Positional initialisation: format, width, height, stride, data, palette, palette count.
    // Reordering the members of PixelData would change what this means.
    PixelData in{GUID_WICPixelFormat8bppIndexed, 3, 1, 3, row, palette, 2};
    NormImage out;
    std::string error;
    ASSERT_TRUE(Normalize(in, &out, &error));
    EXPECT_EQ(out.indicesPastPalette, 1u);
}

// Ours is straight 16-bit and the reference premultiplied 8-bit, so they agree only after
// conversion. 32896 is 128 x 257, half alpha; full red times that alpha is 32896, which is 128 at
// 8 bits, as the reference has it. Tolerance 0 shows that the conversion adds no error here.
TEST(ConformanceCompare, PremultipliedReferenceAndFirstDifference) {
    NormImage ours;
    ours.width = 2;
    ours.height = 1;
    ours.rgba = {65535, 0, 0, 32896, 0, 0, 0, 65535};  // straight red at half alpha; black
    ours.hasAlpha = true;
    RefImage ref;
    ref.width = 2;
    ref.height = 1;
    ref.hasAlpha = true;
    ref.premultiplied = true;
    ref.rgba = {128, 0, 0, 128, 0, 0, 0, 255};
    Comparison c = Compare(ours, ref, 0);
    EXPECT_TRUE(c.withinTolerance);
    EXPECT_FALSE(c.differs);
    // Ours has 0 there, so the difference is 3, one more than the tolerance of 2 passed next.
    ref.rgba[4] = 3;  // second pixel's red
    c = Compare(ours, ref, 2);
    EXPECT_FALSE(c.withinTolerance);
    EXPECT_EQ(c.x, 1u);
    EXPECT_EQ(c.y, 0u);
    EXPECT_EQ(c.theirs[0], 3u);
    EXPECT_NE(Describe(c, ours, ref).find("pixel (1,0)"), std::string::npos);
    // The reference still holds the values of two pixels, so the size has to be settled before any
    // pixel is read. Even a tolerance of 255 does not excuse a wrong size.
    ref.width = 3;
    EXPECT_FALSE(Compare(ours, ref, 255).sizeMatches);
}

// Parses one rule for each kind of directive, then looks files up by path and page. The order
// matters: Unused reports rules no lookup has matched, so the For calls must come before it.
TEST(ConformanceExpectations, DirectivesPagesAndOverrides) {
    Expectations e;
    std::string error;
    ASSERT_TRUE(e.Parse("# comment\n"
                        "pngsuite/png/x*.png refuse  # corrupt by design\n"
                        "libtiffpic/depth/*-10.tif reference im # tiff2rgba refuses\n"
                        "libtiffpic/jello.tif tolerance 2 # YCbCr without coefficients\n"
                        "giflib/pic/fire.gif pages 33 # all frames\n"
                        "giflib/pic/fire.gif:3 refuse 0x88982F50 # one page\n"
                        "bmpsuite/b/* no-pixels # no reference\n",
                        "expected.txt", &error))
        << error;
    EXPECT_TRUE(e.For("pngsuite/png/xs1n0g01.png", 0).refuse);
    EXPECT_FALSE(e.For("pngsuite/png/basn0g01.png", 0).refuse);
    EXPECT_EQ(e.For("libtiffpic/depth/flower-rgb-10.tif", 0).reference, "im");
    EXPECT_EQ(e.For("libtiffpic/jello.tif", 0).tolerance, 2u);
    // Page -1 stands for the file as a whole, which is where its page count is asked for.
    EXPECT_EQ(e.For("giflib/pic/fire.gif", -1).pages, 33u);
    // The ":3" rule holds for page 3 alone; page 2 of the same file keeps the default.
    EXPECT_FALSE(e.For("giflib/pic/fire.gif", 2).refuse);
    const Expectation page3 = e.For("giflib/pic/fire.gif", 3);
    EXPECT_TRUE(page3.refuse);
    // HRESULT is signed and this code has its top bit set, so the literal needs the cast to
    // compare equal.
    EXPECT_EQ(page3.refuseCode, static_cast<HRESULT>(0x88982F50u));
    EXPECT_TRUE(e.For("bmpsuite/b/badrle.bmp", 0).noPixels);
    EXPECT_FALSE(e.For("bmpsuite/b/sub/badrle.bmp", 0).noPixels);  // '*' stays in its folder
    // Both libtiffpic rules were matched above, and so were both fire.gif rules, the second by the
    // lookup of page 3.
    EXPECT_TRUE(e.Unused("libtiffpic").empty());
    EXPECT_TRUE(e.Unused("giflib").empty());
    // No lookup follows this rule, so it must be listed as unused.
    EXPECT_TRUE(e.Parse("libpng-contrib/a.png tolerance 1 # x\n", "expected.txt", &error));
    ASSERT_EQ(e.Unused("libpng-contrib").size(), 1u);
}

TEST(ConformanceExpectations, MalformedLinesNamed) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"a.png\n", "expected.txt:1: no directive"},
        {"\na.png tolerance x # y\n", "expected.txt:2: tolerance takes a number"},
        {"a.png refuse 123 # y\n", "expected.txt:1: refuse takes an HRESULT"},
        {"a.png frobnicate # y\n", "expected.txt:1: unknown directive"},
        {"a.png reference gimp # y\n", "expected.txt:1: unknown reference"},
        {"a.png refuse\n", "expected.txt:1: no reason"},
        {"/abs.png refuse # y\n", "expected.txt:1: the pattern must be"},
        {"a.png:x refuse # y\n", "expected.txt:1: bad page"},
        {"a.png pages 0 # y\n", "expected.txt:1: pages takes a number"},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, so the check that Rules() is empty shows that a failed
        // Parse left nothing behind.
        Expectations e;
        std::string error;
        EXPECT_FALSE(e.Parse(c.text, "expected.txt", &error)) << c.text;
        EXPECT_TRUE(error.starts_with(c.message)) << error;
        EXPECT_TRUE(e.Rules().empty());
    }
}

// The same r takes every result, so each parse has to replace what the one before left, such as
// the 16 bits of the P5 image. Pixels are always four values: rgba[4] is the second pixel's red
// and rgba[7] its alpha, filled in as opaque when the file has none.
TEST(ConformanceNetpbm, BinaryPlainAndPam) {
    auto bytes = [](const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); };
    RefImage r;
    std::string error;
    ASSERT_TRUE(ParseNetpbm(bytes(std::string("P6\n# c\n2 1\n255\n") + "\x01\x02\x03\xFF\xFE\xFD"), &r, &error));
    EXPECT_EQ(r.width, 2u);
    EXPECT_TRUE(r.hasColor);
    EXPECT_FALSE(r.hasAlpha);
    EXPECT_EQ(r.rgba[4], 0xFFu);
    EXPECT_EQ(r.rgba[7], 255u);
    // Samples above 8 bits are big-endian in netpbm, so 0x12, 0x34 is 0x1234, and the gray value
    // is repeated in red, green and blue.
    ASSERT_TRUE(ParseNetpbm(bytes(std::string("P5 1 1 65535\n") + "\x12\x34"), &r, &error));
    EXPECT_EQ(r.bits, 16u);
    EXPECT_EQ(r.rgba[0], 0x1234u);
    EXPECT_EQ(r.rgba[2], 0x1234u);
    ASSERT_TRUE(ParseNetpbm(bytes("P1\n3 1\n1 0 1\n"), &r, &error));
    EXPECT_EQ(r.rgba[0], 0u);  // 1 is black
    EXPECT_EQ(r.rgba[4], 255u);
    // 0xA0 is 10100000: the top three bits give black, white, black, and the other five pad the
    // row to a byte.
    ASSERT_TRUE(ParseNetpbm(bytes(std::string("P4\n3 1\n") + "\xA0"), &r, &error));
    EXPECT_EQ(r.rgba[0], 0u);
    EXPECT_EQ(r.rgba[4], 255u);
    EXPECT_EQ(r.rgba[8], 0u);
    ASSERT_TRUE(ParseNetpbm(bytes("P2 2 1 15\n15 5\n"), &r, &error));
    // 5 x 255 / 15 = 85.
    EXPECT_EQ(r.rgba[4], 85u);  // maxval 15 rescaled to 8 bits
    RefImage pam;
    pam.width = 1;
    pam.height = 1;
    pam.hasAlpha = true;
    pam.rgba = {1, 2, 3, 4};
    // WritePam's output must read back unchanged, alpha included.
    ASSERT_TRUE(ParseNetpbm(WritePam(pam), &r, &error)) << error;
    EXPECT_TRUE(r.hasAlpha);
    EXPECT_EQ(r.rgba, (std::vector<uint16_t>{1, 2, 3, 4}));
    // Refused in turn: one byte where two RGB pixels need six, no pixel data at all, a width of
    // zero, and a signature that is not netpbm.
    EXPECT_FALSE(ParseNetpbm(bytes("P6\n2 1\n255\n\x01"), &r, &error));
    EXPECT_FALSE(ParseNetpbm(bytes("P5 1 1 255\n"), &r, &error));
    EXPECT_FALSE(ParseNetpbm(bytes("P6 0 1 255\n"), &r, &error));
    EXPECT_FALSE(ParseNetpbm(bytes("GIF89a"), &r, &error));
}

// A cut-down page in which pictures stand before the file they belong to. Pictures are collected
// afresh after each .bmp, so pal1.png, shown twice, serves both pal1.bmp and pal1wb.bmp.
TEST(ConformanceReferences, BmpsuitePairsEachFileWithItsRendering) {
    const std::string html =
        "<img src=\"pal1.png\"> <img src=\"../g/pal1.bmp\"> <img src=\"pal1.png\"> <img src=\"../g/pal1wb.bmp\">"
        "<img src=\"pal4rletrns.png\"><img src=\"pal4rletrns-0.png\"><img src=\"../q/pal4rletrns.bmp\">"
        "<img src=\"pal8nonsquare-v.png\"><img src=\"pal8nonsquare-e.png\"><img src=\"../g/pal8nonsquare.bmp\">"
        "<img src=\"../b/badrle.bmp\"><img src=\"rgb16-880.png\"><img src=\"../b/rgb16-880.bmp\">";
    EXPECT_EQ(BmpsuiteReferenceName(html, "g/pal1wb.bmp"), "pal1.png");
    EXPECT_EQ(BmpsuiteReferenceName(html, "q/pal4rletrns.bmp"), "pal4rletrns.png");
    // The exception to taking the first picture: "-v" comes first, yet "-e" is the expected
    // answer.
    EXPECT_EQ(BmpsuiteReferenceName(html, "g/pal8nonsquare.bmp"), "pal8nonsquare-e.png");
    // No picture stands between the previous file and this one, so the earlier ones must not carry
    // over to it.
    EXPECT_EQ(BmpsuiteReferenceName(html, "b/badrle.bmp"), "");
    EXPECT_EQ(BmpsuiteReferenceName(html, "b/rgb16-880.bmp"), "rgb16-880.png");
    EXPECT_EQ(BmpsuiteReferenceName(html, "g/none.bmp"), "");
}

// Two formats whose totals are easily added: 3 + 1 files, 2 exact, 1 refused, 1 failed. The total
// row is matched with its spacing, so a change of column width must be made here too.
TEST(ConformanceTable, RowsTotalsFailuresAndRoundTrip) {
    RunResult r;
    r.rows["PNG"].files = 3;
    r.rows["PNG"].counts[static_cast<int>(Outcome::Exact)] = 2;
    r.rows["PNG"].counts[static_cast<int>(Outcome::Failed)] = 1;
    r.rows["TIFF"].files = 1;
    r.rows["TIFF"].counts[static_cast<int>(Outcome::Refused)] = 1;
    r.failures.push_back({"pngsuite/png/a.png", 0, "pixel (1,2): ours 1,2,3 reference 4,5,6"});
    const std::string table = FormatTable(r);
    // By name PNG would sort before TIFF, so this fails if the rows are simply printed in
    // alphabetical order.
    EXPECT_LT(table.find("TIFF"), table.find("PNG"));  // the fixed order of formats
    EXPECT_NE(table.find("total         4      2          0        1          0      1"), std::string::npos)
        << table;
    EXPECT_NE(table.find("FAILED pngsuite/png/a.png page 0: pixel (1,2)"), std::string::npos);
    RunResult back;
    // The round trip is what lets --summary rebuild a table from a saved run; the two are compared
    // by their formatted text.
    ASSERT_TRUE(ParseResult(SerializeResult(r), &back));
    EXPECT_EQ(FormatTable(back), table);
    EXPECT_FALSE(ParseResult("nonsense\n", &back));
}

// The extension decides, whatever its case. In "a.b/c" the dot belongs to the folder, so the file
// has no extension and falls under "other".
TEST(ConformanceFormats, FromTheName) {
    EXPECT_EQ(FormatOf("a/b.TIF"), "TIFF");
    EXPECT_EQ(FormatOf("a/b.tiff"), "TIFF");
    EXPECT_EQ(FormatOf("a/b.jpg"), "JPEG");
    EXPECT_EQ(FormatOf("a/b.jxr"), "JPEG XR");
    EXPECT_EQ(FormatOf("a.b/c"), "other");
}

// The two streams must arrive separately and the exit code unchanged. The timed case would last 30
// seconds if only the shell were killed, since the background sleep keeps the pipes open.
TEST(ConformanceChild, OutputExitCodeAndTimeLimit) {
    ChildResult r = RunChild({"sh", "-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(r.exitCode, 3);
    ChildOptions limited;
    limited.timeLimitSeconds = 0.3;
    // The grandchild holds the pipes open: the whole group goes at the limit.
    r = RunChild({"sh", "-c", "sleep 30 & sleep 30"}, limited);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    // Well above the 0.3 second limit, to allow for a slow machine, yet far below the 30 seconds
    // of the sleeps.
    EXPECT_LT(r.seconds, 5.0);
    // Either answer is accepted for a missing program: the start is reported as failed, or the
    // child exits with 127, the shell's status for a command not found.
    r = RunChild({"/nonexistent/program"});
    EXPECT_TRUE(!r.started || r.exitCode == 127);
    EXPECT_FALSE(OnPath("no-such-program-kv"));
    EXPECT_TRUE(OnPath("sh"));
}
