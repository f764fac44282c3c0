// The scale-down stage serves a large request a band of output rows at a time: the
// result must not depend on how a request is cut, the reads must tile exactly the
// block the request needs, and a source failing part-way fails the call as a single
// read would.
#include <gtest/gtest.h>

#include "imageutil/IntegerScaleDown.h"
#include "tests/imageutil/imageop_test_support.h"
#include "tests/imageutil/log_capture.h"
#include "tests/imageutil/resize_test_support.h"

using namespace optest;
using namespace resizetest;

namespace {

// Compares the scale-down stage's output for a large request with the same area read in small
// strips and with a stored hash of the whole output. Random pixels go into a bitmap, a recording
// source passes them on while noting each rectangle asked for, and the stage built by Stage
// averages them. The noted rectangles then show how the stage cut the request. A second test uses
// a source that fails at a chosen read, to see that the error comes through and that the stage
// works again afterwards.
uint64_t Fnv1a(const std::vector<BYTE>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (BYTE b : bytes) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// The format is held by reference, so it must refer to an object that outlives the case, as the
// global WIC format GUIDs do. The channel count has to agree with it, because all strides and
// buffer sizes are computed from channels.
struct BandCase {
    UINT factor;
    const GUID& format;
    UINT channels;
    // A source block of a few MiB, with rows the vector steps do not cover whole.
    UINT sourceWidth;
    UINT sourceHeight;
    // FNV-1a of the whole output as the stage gave it when it read in one piece.
    uint64_t previousHash;
};

// The sources hold 3.7 to 4.8 million bytes, enough to be read in several bands. Each hash belongs
// to one size, one random seed and one rounding rule, so changing any of these makes it stale.
const BandCase kCases[] = {
    {2, GUID_WICPixelFormat24bppBGR, 3, 1030, 1200, 0x2013077abe97366dull},
    {3, GUID_WICPixelFormat8bppGray, 1, 3000, 1500, 0xbf8896efbcf6009cull},
    {4, GUID_WICPixelFormat24bppBGR, 3, 1000, 1600, 0xbf5959f4e2b2ad8dull},
};

// Uses EXPECT because ASSERT cannot return from a function with a result; after a failure the
// caller gets whatever pointer Create left. The sizes in kCases divide without remainder, for
// example 1030 / 2 = 515.
KvComPtr<IWICBitmapSource> Stage(IWICBitmapSource* source, const BandCase& c) {
    KvComPtr<IWICBitmapSource> stage;
    EXPECT_EQ(CIntegerScaleDown::Create(source, c.factor, c.sourceWidth / c.factor, c.sourceHeight / c.factor,
                                        stage.put()),
              S_OK);
    return stage;
}

// The buffer starts as 0xEE, so bytes the stage fails to write stay visible in the comparison or
// the hash.
std::vector<BYTE> Read(IWICBitmapSource* stage, const WICRect& rect, UINT channels) {
    const UINT stride = rect.Width * channels;
    std::vector<BYTE> out(static_cast<size_t>(stride) * rect.Height, 0xEE);
    EXPECT_EQ(stage->CopyPixels(&rect, stride, static_cast<UINT>(out.size()), out.data()), S_OK);
    return out;
}

std::vector<BYTE> ReadInStrips(IWICBitmapSource* stage, const WICRect& rect, UINT channels, INT strip) {
    const UINT stride = rect.Width * channels;
    std::vector<BYTE> out(static_cast<size_t>(stride) * rect.Height, 0xEE);
    for (INT y = 0; y < rect.Height; y += strip) {
        // The last strip may be shorter: 500 rows in strips of 3 make 166 full strips and one of 2
        // rows. Each call is told only its own piece's size, though the buffer goes on behind it.
        const INT rows = std::min(strip, rect.Height - y);
        const WICRect piece{rect.X, rect.Y + y, rect.Width, rows};
        EXPECT_EQ(stage->CopyPixels(&piece, stride, stride * rows, out.data() + static_cast<size_t>(y) * stride),
                  S_OK);
    }
    return out;
}

TEST(CIntegerScaleDownBands, WholeRequestEqualsStripsAndThePreviousResult) {
    for (const BandCase& c : kCases) {
        SCOPED_TRACE(testing::Message() << "factor " << c.factor << ", channels " << c.channels);
        const std::vector<BYTE> pixels =
            RandomBytes(static_cast<size_t>(c.sourceWidth) * c.sourceHeight * c.channels, c.factor);
        KvComPtr<IWICBitmap> bitmap = MakeBitmap(c.sourceWidth, c.sourceHeight, c.format, pixels);
        KvComPtr<RecordingSource> recorder(new RecordingSource(bitmap), true);
        KvComPtr<IWICBitmapSource> stage = Stage(recorder.get(), c);
        const INT w = static_cast<INT>(c.sourceWidth / c.factor);
        const INT h = static_cast<INT>(c.sourceHeight / c.factor);

        // This must be the first read of the stage. The strip reads further down add their own
        // rectangles to the recorder, which would break the tiling check.
        const std::vector<BYTE> whole = Read(stage.get(), WICRect{0, 0, w, h}, c.channels);
        EXPECT_EQ(Fnv1a(whole), c.previousHash) << std::hex << Fnv1a(whole);
        // Several reads of whole block rows, one after the other, covering the block.
        EXPECT_GT(recorder->requests.size(), 2u);
        // Holds the source row where the next read must start. Equality at each step rules out
        // gaps and overlaps, and heights that are multiples of the factor mean no averaging block
        // is split between two bands.
        INT next = 0;
        for (const WICRect& r : recorder->requests) {
            EXPECT_EQ(r.X, 0);
            EXPECT_EQ(r.Width, w * static_cast<INT>(c.factor));
            EXPECT_EQ(r.Y, next);
            EXPECT_EQ(r.Height % static_cast<INT>(c.factor), 0);
            next = r.Y + r.Height;
        }
        EXPECT_EQ(next, h * static_cast<INT>(c.factor));
        EXPECT_EQ(ReadInStrips(stage.get(), WICRect{0, 0, w, h}, c.channels, 3), whole);

        // A rectangle off the origin: the same pixels as the whole output's.
        const WICRect inner{1, 3, w - 2, h - 5};
        const std::vector<BYTE> part = Read(stage.get(), inner, c.channels);
        EXPECT_EQ(ReadInStrips(stage.get(), inner, c.channels, 2), part);
        bool same = true;
        for (INT y = 0; y < inner.Height && same; ++y) {
            const size_t rowBytes = static_cast<size_t>(inner.Width) * c.channels;
            // Row y of the part is row y + 3 of the whole, starting at column 1. The rows are
            // compared in place because the two buffers have different strides.
            same = std::equal(part.begin() + static_cast<ptrdiff_t>(y * rowBytes),
                              part.begin() + static_cast<ptrdiff_t>((y + 1) * rowBytes),
                              whole.begin() + static_cast<ptrdiff_t>(
                                                  (static_cast<size_t>(y + inner.Y) * w + inner.X) * c.channels));
        }
        EXPECT_TRUE(same);
    }
}

TEST(CIntegerScaleDownBands, ASourceFailingInTheSecondBandFailsTheCall) {
    const BandCase& c = kCases[0];
    // The rows are computed on demand from y and i, so the repeated call after the failure reads
    // the same data without a bitmap behind it.
    KvComPtr<SyntheticSource> source(new SyntheticSource(c.sourceWidth, c.sourceHeight, c.format,
                                                         [](UINT y, BYTE* row, UINT bytes) {
                                                             for (UINT i = 0; i < bytes; ++i) {
                                                                 row[i] = static_cast<BYTE>(y * 31 + i);
                                                             }
                                                         }),
                                     true);
    KvComPtr<IWICBitmapSource> stage = Stage(source.get(), c);
    const WICRect all{0, 0, static_cast<INT>(c.sourceWidth / 2), static_cast<INT>(c.sourceHeight / 2)};
    std::vector<BYTE> out(static_cast<size_t>(all.Width) * all.Height * 3);
    // Makes the second read fail, when the first band has already been delivered. The whole call
    // must then return the source's own code, E_ABORT, which is the 0x80004004 in the log line.
    source->failAt = 2;
    {
        LogCapture log;
        EXPECT_EQ(stage->CopyPixels(nullptr, all.Width * 3, static_cast<UINT>(out.size()), out.data()), E_ABORT);
        EXPECT_TRUE(log.Has({"Error: HRESULT 0x80004004. Function: CIntegerScaleDown::CopyPixels (File: "
                             "IntegerScaleDown;"}));
    }
    // Exactly two reads show that the stage stops at the failing band and neither retries it nor
    // goes on to the next.
    EXPECT_EQ(source->requests.size(), 2u);
    // The stage stays usable.
    source->failAt = 0;
    EXPECT_EQ(stage->CopyPixels(nullptr, all.Width * 3, static_cast<UINT>(out.size()), out.data()), S_OK);
}

}  // namespace
