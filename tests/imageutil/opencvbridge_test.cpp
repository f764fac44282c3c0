// The OpenCV bridge: working bitmaps, resize and rotation against OpenCV on the same
// pixels, both routes of the tiled warp, and failures that must not escape.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitmap/KvWicBitmapInterfaces.h"
#include "imageutil/OpenCVImageWrapper.h"
#include "imageutil/TiledAffineWarp.h"
#include "platform/com/object.h"
#include "platform/win32/error.h"
#include "tests/imageutil/imageop_test_support.h"
#include "tests/imageutil/log_capture.h"
#include "tests/imageutil/rotate_test_support.h"
#include "tests/platform/deny_threads.h"
#include "tests/platform/test_threads.h"

using namespace optest;
using namespace rotatetest;

namespace {

// Initialize takes effect once per wrapper, yet a refused call does not use it up: after the
// E_INVALIDARG for null, the first real bitmap is still accepted. The second call is refused even
// though it passes the same bitmap.
TEST(OpenCVImageWrapper, InitializeOnceAndGetBitmapAfter) {
    OpenCVImageWrapper wrapper;
    KvComPtr<IWICBitmap> out;
    EXPECT_EQ(wrapper.GetBitmap(out.put()), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(wrapper.Initialize(nullptr), E_INVALIDARG);
    KvComPtr<IWICBitmap> source = MakeBitmap(5, 4, GUID_WICPixelFormat8bppGray);
    ASSERT_EQ(wrapper.Initialize(source), S_OK);
    EXPECT_EQ(wrapper.Initialize(source), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    EXPECT_EQ(wrapper.GetBitmap(nullptr), E_INVALIDARG);
    ASSERT_EQ(wrapper.GetBitmap(out.put()), S_OK);
    // A byte-channel bitmap is worked on in place, not copied.
    EXPECT_EQ(out.get(), source.get());
}

TEST(OpenCVImageWrapper, WorkingFormatsOfOtherSources) {
    struct Case {
        GUID source;
        std::vector<WICColor> palette;
        GUID working;
        UINT channels;
        UINT kind;
    };
    // The two indexed cases differ in the alpha of their palettes. Three colours with alpha 0xFF
    // need no fourth channel and give 24bppBGR, while the single entry 0x80102030, with alpha
    // 0x80, is enough to give 32bppBGRA.
    const Case cases[] = {
        {GUID_WICPixelFormatBlackWhite, {}, GUID_WICPixelFormat8bppGray, 1, 2},
        {GUID_WICPixelFormat16bppGray, {}, GUID_WICPixelFormat8bppGray, 1, 3},
        {GUID_WICPixelFormat4bppIndexed, {0xFF102030, 0xFF405060, 0xFFA0B0C0}, GUID_WICPixelFormat24bppBGR, 3, 2},
        {GUID_WICPixelFormat8bppIndexed, {0x80102030, 0xFF405060}, GUID_WICPixelFormat32bppBGRA, 4, 2},
        {GUID_WICPixelFormat32bppPBGRA, {}, GUID_WICPixelFormat32bppPBGRA, 4, 0},
    };
    for (const Case& c : cases) {
        KvComPtr<IWICBitmap> source = MakeBitmap(6, 3, c.source);
        // The palette is set before Initialize, so the wrapper finds the colours whichever moment
        // it converts the indices.
        if (!c.palette.empty()) {
            ASSERT_EQ(source->SetPalette(MakePalette(c.palette)), S_OK);
        }
        OpenCVImageWrapper wrapper;
        ASSERT_EQ(wrapper.Initialize(source), S_OK);
        KvComPtr<IWICBitmap> working;
        ASSERT_EQ(wrapper.GetBitmap(working.put()), S_OK);
        EXPECT_EQ(FormatOf(working), c.working);
        EXPECT_EQ(wrapper.GetChannels(), c.channels);
        EXPECT_EQ(wrapper.GetKind(), c.kind);
    }
}

TEST(OpenCVImageWrapper, RefusesDestinationsOfAnotherFormatOrSize) {
    KvComPtr<IWICBitmap> source = MakeBitmap(8, 8, GUID_WICPixelFormat24bppBGR, PhotoBGR(8, 8));
    OpenCVImageWrapper wrapper;
    // Before Initialize, even a destination in a good format gets WINCODEC_ERR_NOTINITIALIZED.
    EXPECT_EQ(wrapper.Resize(MakeBitmap(4, 4, GUID_WICPixelFormat24bppBGR), true), WINCODEC_ERR_NOTINITIALIZED);
    ASSERT_EQ(wrapper.Initialize(source), S_OK);
    EXPECT_EQ(wrapper.Resize(nullptr, true), E_INVALIDARG);
    {
        // The capture lives in this block alone, so the log check concerns this one Resize and not
        // the refusals further down.
        LogCapture log;
        EXPECT_EQ(wrapper.Resize(MakeBitmap(4, 4, GUID_WICPixelFormat16bppGray), true),
                  WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
        EXPECT_TRUE(log.Has({"Internal critical logic error: current pixel format is not byte-blittable.",
                             "OpenCVImageWrapper::CheckIsByteBlittable"}));
    }
    // Another byte-channel format would make OpenCV write into a matrix of its own.
    EXPECT_EQ(wrapper.Resize(MakeBitmap(4, 4, GUID_WICPixelFormat8bppGray), true), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    // These parameters describe an 8 x 8 source turned into a 9 x 9 destination. The bitmaps below
    // then break one condition at a time: the 32bppBGRA one has the right size, and the 9 x 8 one
    // has the right format.
    const RotateParams p = ParamsFor(8, 8, 9, 9, 30.0f, cv::INTER_LINEAR);
    EXPECT_EQ(wrapper.Rotate(MakeBitmap(9, 9, GUID_WICPixelFormat32bppBGRA), &p), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(wrapper.Rotate(MakeBitmap(9, 8, GUID_WICPixelFormat24bppBGR), &p), E_INVALIDARG);
    EXPECT_EQ(wrapper.Rotate(MakeBitmap(9, 9, GUID_WICPixelFormat24bppBGR), nullptr), E_INVALIDARG);
    // A copy that differs in its angle alone, so the NaN must be what gets it refused.
    RotateParams bad = p;
    bad.angle = std::nanf("");
    EXPECT_EQ(wrapper.Rotate(MakeBitmap(9, 9, GUID_WICPixelFormat24bppBGR), &bad), E_INVALIDARG);
}

TEST(OpenCVImageWrapper, ResizeMatchesOpenCVOnTheSamePixels) {
    const UINT w = 97, h = 61;
    KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, PhotoBGR(w, h));
    const cv::Mat reference = ToMat(source, 3);
    OpenCVImageWrapper wrapper;
    ASSERT_EQ(wrapper.Initialize(source), S_OK);
    for (bool interpolate : {true, false}) {
        // 40 x 30 shrinks both sides of the 97 x 61 source, while 150 x 7 widens it and flattens
        // it in the same call, so the two axes have scale factors on opposite sides of 1.
        for (cv::Size size : {cv::Size(40, 30), cv::Size(150, 7)}) {
            KvComPtr<IWICBitmap> destination = MakeBitmap(size.width, size.height, GUID_WICPixelFormat24bppBGR);
            ASSERT_EQ(wrapper.Resize(destination, interpolate), S_OK);
            cv::Mat expected;
            // With both factors 0, cv::resize derives the scale from the size. The wrapper's flag
            // thus stands for INTER_AREA when true and INTER_NEAREST when false, and the bytes
            // must match exactly.
            cv::resize(reference, expected, size, 0, 0, interpolate ? cv::INTER_AREA : cv::INTER_NEAREST);
            EXPECT_EQ(ReadPixels(destination), FromMat(expected)) << size << " interpolate " << interpolate;
        }
    }
}

TEST(OpenCVImageWrapper, RotateMatchesWarpAffineOnTheSamePixels) {
    struct Case {
        GUID format;
        int channels;
        int interpolation;
        float angle;
    };
    const Case cases[] = {
        {GUID_WICPixelFormat24bppBGR, 3, cv::INTER_LINEAR, 30.0f},
        {GUID_WICPixelFormat24bppBGR, 3, cv::INTER_NEAREST, -12.5f},
        {GUID_WICPixelFormat8bppGray, 1, cv::INTER_LINEAR, 200.0f},
        {GUID_WICPixelFormat32bppBGRA, 4, cv::INTER_LINEAR, 45.0f},
    };
    const int w = 53, h = 31, dw = 60, dh = 50;
    for (const Case& c : cases) {
        std::vector<BYTE> rows = SmoothRows(w, h, c.channels);
        // Every seventh byte is changed. As 7 shares no factor with 3 or 4, the changes fall on
        // each channel in turn: bytes 0, 7 and 14 are channels 0, 1 and 2 of a three-channel
        // image.
        for (size_t i = 0; i < rows.size(); i += 7) {
            rows[i] ^= 0x55;  // some sharp detail too
        }
        KvComPtr<IWICBitmap> source = MakeBitmap(w, h, c.format, rows);
        OpenCVImageWrapper wrapper;
        ASSERT_EQ(wrapper.Initialize(source), S_OK);
        const RotateParams p = ParamsFor(w, h, dw, dh, c.angle, c.interpolation, 0x70);
        KvComPtr<IWICBitmap> destination = MakeBitmap(dw, dh, c.format);
        ASSERT_EQ(wrapper.Rotate(destination, &p), S_OK);

        cv::Mat expected;
        // MatrixFor gives the matrix from source to destination, and cv::warpAffine inverts it
        // itself. The scalar spells out the fill that ParamsFor makes from 0x70: one more per
        // channel, and 0 in the fourth.
        cv::warpAffine(ToMat(source, c.channels), expected, MatrixFor(p), cv::Size(dw, dh), c.interpolation,
                       cv::BORDER_CONSTANT, cv::Scalar(0x70, 0x71, 0x72, 0));
        const std::vector<BYTE> got = ReadPixels(destination);
        EXPECT_EQ(got, FromMat(expected)) << "angle " << c.angle;
        // The corner is uncovered: the fill in channels 0 to 2, and 0 (transparent) in a fourth.
        const BYTE corner[4] = {0x70, 0x71, 0x72, 0};
        // The first bytes of the result are the top left pixel. The bound keeps a gray image to
        // its one channel, since the next byte already belongs to the neighbouring pixel.
        for (int ch = 0; ch < c.channels; ++ch) {
            EXPECT_EQ(got[ch], corner[ch]) << "channel " << ch;
        }
    }
}

TEST(OpenCVImageWrapper, OpenCVFailuresBecomeHResults) {
    KvComPtr<IWICBitmap> source = MakeBitmap(20, 20, GUID_WICPixelFormat8bppGray, SmoothRows(20, 20, 1));
    OpenCVImageWrapper wrapper;
    ASSERT_EQ(wrapper.Initialize(source), S_OK);
    RotateParams p = ParamsFor(20, 20, 20, 20, 10.0f, 77);  // no such interpolation
    KvComPtr<IWICBitmap> destination = MakeBitmap(20, 20, GUID_WICPixelFormat8bppGray);
    {
        LogCapture log;
        EXPECT_EQ(wrapper.Rotate(destination, &p), E_FAIL);
        // OpenCV's text, cut to at most 127 characters.
        bool found = false;
        // Other lines may be logged as well; one that has both the expected start and the expected
        // end is enough.
        for (const std::string& line : log.Lines()) {
            // 0x80004005 is the value of E_FAIL, so the logged code and the returned one must
            // agree.
            const size_t end = line.find(" (HRESULT 0x80004005). Function: OpenCVImageWrapper::Rotate (File: OpenCVImageWrapper;");
            // rfind with position 0 can match at the start of the line alone, which makes it a
            // prefix test. The npos check also guards the subtraction below.
            if (line.rfind("Error: OpenCV(", 0) == 0 && end != std::string::npos) {
                found = true;
                // The 7 is the length of "Error: ", so end - 7 is the length of OpenCV's text by
                // itself.
                EXPECT_LE(end - 7, 127u) << line;
            }
        }
        EXPECT_TRUE(found);
    }
    // The destination's lock was given back: it can be used again.
    p.interpolation = cv::INTER_LINEAR;
    EXPECT_EQ(wrapper.Rotate(destination, &p), S_OK);
}

// A bitmap in memory whose locks can fail, and whose locks tell whether they were
// asked to discard their changes.
class FakeBitmap : public KvComObject<IWICBitmap> {
public:
    // One byte per pixel and no padding, so the stride equals the width. The 0x3C in each byte
    // lets a test see whether anything was written.
    FakeBitmap(UINT w, UINT h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0x3C) {}

    UINT width, height;
    std::vector<BYTE> pixels;
    // Can be changed at any time and applies from the next Lock on. A failure code makes Lock
    // return it without creating a lock or touching the out pointer.
    HRESULT lockResult = S_OK;
    // Set by DiscardChanges and never cleared by this class, so a test that makes several calls
    // has to reset it in between.
    bool discarded = false;
    int locks = 0;

    // A view straight onto the owner's pixels: writes through the data pointer land there at once,
    // with nothing to commit on release.
    class FakeLock : public KvComObject<IKVWicBitmapLock> {
    public:
        explicit FakeLock(FakeBitmap* owner) : m_owner(owner) {}
        HRESULT GetSize(UINT* w, UINT* h) override {
            *w = m_owner->width;
            *h = m_owner->height;
            return S_OK;
        }
        HRESULT GetStride(UINT* stride) override {
            *stride = m_owner->width;
            return S_OK;
        }
        HRESULT GetDataPointer(UINT* size, WICInProcPointer* data) override {
            *size = static_cast<UINT>(m_owner->pixels.size());
            *data = m_owner->pixels.data();
            return S_OK;
        }
        HRESULT GetPixelFormat(WICPixelFormatGUID* f) override {
            *f = GUID_WICPixelFormat8bppGray;
            return S_OK;
        }
        // The constructor already ties a lock to its bitmap, so neither way of initializing it
        // through a host is needed.
        HRESULT Initialize(IKVWicBitmapLockHost*, const WICRect*, DWORD) override { return E_NOTIMPL; }
        HRESULT InitializeEx(IKVWicBitmapLockHost*, const WICRect*, DWORD, const UINT*, const UINT*) override {
            return E_NOTIMPL;
        }
        // Records the request but restores nothing. A test that wants to know the pixels are
        // untouched must compare them.
        HRESULT DiscardChanges() override {
            m_owner->discarded = true;
            return S_OK;
        }

    private:
        // A plain pointer that holds no reference, so the bitmap has to outlive its locks.
        FakeBitmap* m_owner;
    };

    HRESULT GetSize(UINT* w, UINT* h) override {
        *w = width;
        *h = height;
        return S_OK;
    }
    // 8bppGray is a byte-channel format, which the wrapper works on in place. Its later locks
    // therefore reach this object, and lockResult can make them fail.
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override {
        *f = GUID_WICPixelFormat8bppGray;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override {
        *x = *y = 96.0;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
    // Pixels can be had through Lock alone; a caller that tried to copy them out would get an
    // error here.
    HRESULT CopyPixels(const WICRect*, UINT, UINT, BYTE*) override { return E_NOTIMPL; }
    // The rectangle and the flags are ignored: a lock covers the whole bitmap, whatever was asked
    // for.
    HRESULT Lock(const WICRect*, DWORD, IWICBitmapLock** out) override {
        ++locks;
        if (FAILED(lockResult)) {
            return lockResult;
        }
        // Detach hands the reference over to the caller, so the local pointer does not release the
        // lock on return.
        KvComPtr<IWICBitmapLock> lock(new FakeLock(this));
        *out = lock.Detach();
        return S_OK;
    }
    HRESULT SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT SetResolution(double, double) override { return E_NOTIMPL; }
};

TEST(OpenCVImageWrapper, FailedSourceLockDiscardsTheDestinationsChanges) {
    KvComPtr<FakeBitmap> source(new FakeBitmap(10, 10));
    KvComPtr<FakeBitmap> destination(new FakeBitmap(5, 5));
    OpenCVImageWrapper wrapper;
    ASSERT_EQ(wrapper.Initialize(source), S_OK);
    // Set after Initialize, so that the failure strikes the lock taken inside Resize and Rotate
    // and not the setup.
    source->lockResult = E_ACCESSDENIED;
    EXPECT_EQ(wrapper.Resize(destination, true), E_ACCESSDENIED);
    // Only a lock on the destination can set this flag, so the destination had been locked when
    // the source refused, and the wrapper backed out of it explicitly.
    EXPECT_TRUE(destination->discarded);
    // Without this reset the check after Rotate would pass on the flag left by Resize.
    destination->discarded = false;
    const RotateParams p = ParamsFor(10, 10, 5, 5, 30.0f, cv::INTER_LINEAR);
    EXPECT_EQ(wrapper.Rotate(destination, &p), E_ACCESSDENIED);
    EXPECT_TRUE(destination->discarded);
    // 5 x 5 gives 25 bytes, all still at their starting value after both failed calls.
    EXPECT_EQ(destination->pixels, std::vector<BYTE>(25, 0x3C));
    // With the source readable the same calls write the destination.
    source->lockResult = S_OK;
    destination->discarded = false;
    EXPECT_EQ(wrapper.Resize(destination, true), S_OK);
    EXPECT_FALSE(destination->discarded);
}

TEST(OpenCVImageWrapper, RowsOver32767BytesTakeTheTiledWarpAndKeepUncoveredPixels) {
    // 11000 x 3 bytes per row: too long for cv::warpAffine. Bilinear always; the
    // fill is not used, uncovered pixels keep what the destination held.
    const int w = 11000, h = 6;
    // A row here is 11000 x 3 = 33000 bytes, which is over 32767.
    const std::vector<BYTE> rows = SmoothRows(w, h, 3);
    KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat24bppBGR, rows);
    OpenCVImageWrapper wrapper;
    ASSERT_EQ(wrapper.Initialize(source), S_OK);
    // At 30 degrees the thin strip climbs 5500 rows over its length and leaves most of the 46-row
    // destination uncovered. At 0.01 degrees it drifts by about 1.9 rows, so most of it stays in
    // view.
    for (float angle : {30.0f, 0.01f}) {
        SCOPED_TRACE(angle);
        // INTER_NEAREST and the fill 0x10 are given on purpose although this route uses neither:
        // the check expects bilinear values, and 0x5A where nothing is covered.
        const RotateParams p = ParamsFor(w, h, w, h + 40, angle, cv::INTER_NEAREST, 0x10);
        KvComPtr<IWICBitmap> destination =
            MakeBitmap(w, h + 40, GUID_WICPixelFormat24bppBGR, std::vector<BYTE>(size_t(w) * (h + 40) * 3, 0x5A));
        ASSERT_EQ(wrapper.Rotate(destination, &p), S_OK);
        CheckTiledRotation(rows, w, h, 3, p, ReadPixels(destination), Uncovered::Kept, 0x5A);
    }
}

TEST(OpenCVImageWrapper, SidesOf32767PixelsTakeTheTiledWarpWithFillAndInterpolation) {
    // An 8bppGray image 32767 pixels wide has rows of 32767 bytes, short enough for
    // cv::warpAffine, which refuses it for its width: the tiled warp runs with the
    // caller's fill and interpolation.
    const int w = 32767, h = 5;
    const std::vector<BYTE> rows = SmoothRows(w, h, 1);
    KvComPtr<IWICBitmap> source = MakeBitmap(w, h, GUID_WICPixelFormat8bppGray, rows);
    {
        // The lock is confined to this block, so it is released before the wrapper needs the
        // bitmap.
        KvComPtr<IWICBitmapLock> lock;
        const WICRect all{0, 0, w, h};
        ASSERT_EQ(source->Lock(&all, WICBitmapLockRead, lock.put()), S_OK);
        UINT stride = 0;
        ASSERT_EQ(lock->GetStride(&stride), S_OK);
        // The test depends on this: a stride padded to 32768 would exceed the byte limit and lead
        // to the other route, which ignores fill and interpolation.
        ASSERT_EQ(stride, 32767u);
    }
    OpenCVImageWrapper wrapper;
    ASSERT_EQ(wrapper.Initialize(source), S_OK);
    for (float angle : {30.0f, -0.01f}) {
        const RotateParams p = ParamsFor(w, h, w, h + 30, angle, cv::INTER_LINEAR, 0xC8);
        // Filled with 0x5A beforehand, so an uncovered pixel that was skipped cannot pass for one
        // that received the fill.
        KvComPtr<IWICBitmap> destination =
            MakeBitmap(w, h + 30, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(size_t(w) * (h + 30), 0x5A));
        ASSERT_EQ(wrapper.Rotate(destination, &p), S_OK);
        CheckTiledRotation(rows, w, h, 1, p, ReadPixels(destination), Uncovered::Fill, 0);
    }
    // Nearest neighbour picks one of the four pixels around each source point.
    const RotateParams p = ParamsFor(w, h, w, h, 0.004f, cv::INTER_NEAREST, 0xC8);
    KvComPtr<IWICBitmap> destination = MakeBitmap(w, h, GUID_WICPixelFormat8bppGray);
    ASSERT_EQ(wrapper.Rotate(destination, &p), S_OK);
    const std::vector<BYTE> got = ReadPixels(destination);
    cv::Mat inverse;
    // The check goes from destination to source, so the matrix is inverted to find where each
    // destination pixel came from.
    cv::invertAffineTransform(MatrixFor(p), inverse);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; x += 7) {
            const double sx = inverse.at<double>(0, 0) * x + inverse.at<double>(0, 1) * y + inverse.at<double>(0, 2);
            const double sy = inverse.at<double>(1, 0) * x + inverse.at<double>(1, 1) * y + inverse.at<double>(1, 2);
            // Keeps x0 + 1 and y0 + 1 inside the image: with sx at most w - 2, the right neighbour
            // is at most column w - 1.
            if (sx < 0 || sy < 0 || sx > w - 2 || sy > h - 2) {
                continue;
            }
            // The cast truncates, which equals rounding down because negative points were skipped
            // above.
            const int x0 = int(sx), y0 = int(sy);
            const BYTE v = got[size_t(y) * w + x];
            // Any of the four is accepted, so a different rounding of the coordinates does not
            // matter. For sx = 10.4 and sy = 2.6 the candidates are columns 10 and 11 in rows 2
            // and 3.
            const bool neighbour = v == rows[size_t(y0) * w + x0] || v == rows[size_t(y0) * w + x0 + 1] ||
                                   v == rows[size_t(y0 + 1) * w + x0] || v == rows[size_t(y0 + 1) * w + x0 + 1];
            ASSERT_TRUE(neighbour) << "(" << x << ", " << y << ")";
        }
    }
}

TEST(TiledAffineWarp, AgreesWithWarpAffineAcrossTiles) {
    // Several tiles in each direction, some of them wholly outside the turned image.
    const int w = 900, h = 500, dw = 2100, dh = 1100;
    // The matrix below wraps this memory without copying it, so the vector must stay alive and
    // unresized while the matrix is used.
    std::vector<BYTE> rows = SmoothRows(w, h, 3);
    const cv::Mat source(h, w, CV_8UC3, rows.data());
    RotateParams p = ParamsFor(w, h, dw, dh, 33.0f, cv::INTER_LINEAR, 0x30);
    const cv::Mat matrix = MatrixFor(p);
    cv::Mat inverse;
    cv::invertAffineTransform(matrix, inverse);
    const cv::Scalar fill(0x30, 0x31, 0x32, 0);

    for (int border : {cv::BORDER_CONSTANT, cv::BORDER_TRANSPARENT}) {
        // Three different values, so that swapped channels would show where BORDER_TRANSPARENT
        // leaves the destination alone.
        cv::Mat tiled(dh, dw, CV_8UC3, cv::Scalar(9, 8, 7));
        // A deep copy: both warps start from the same pixels but write to separate memory.
        cv::Mat whole = tiled.clone();
        // This class takes the matrix from destination to source, whereas cv::warpAffine below
        // gets the forward one and inverts it.
        TiledAffineWarp warp(source, tiled, inverse, cv::INTER_LINEAR, border, fill);
        // The tile counts make sure the destination really is divided, so the comparison below
        // crosses seams in both directions.
        ASSERT_EQ(warp.GetTilesX(), 3);
        ASSERT_EQ(warp.GetTilesY(), 2);
        warp.Run();
        try {
            cv::warpAffine(source, whole, matrix, whole.size(), cv::INTER_LINEAR, border, fill);
        } catch (const std::runtime_error& e) {
            // OpenCV's own pool (oneTBB) throws this where it cannot start its threads.
            if (std::strstr(e.what(), "pthread_create") == nullptr) {
                // Any other runtime error still fails the test. cv::Exception derives from
                // std::exception directly, so OpenCV's own errors never enter this handler.
                throw;
            }
            GTEST_SKIP() << KV_NO_THREAD_MESSAGE;
        }
        // Pixels whose source point lies on the one-pixel fringe of the source may
        // land on either side of it with the two warps' different coordinate
        // rounding; everywhere else they agree within one level.
        const double* a = inverse.ptr<double>(0);
        const double* b = inverse.ptr<double>(1);
        long judged = 0;
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < dw; ++x) {
                const double sx = a[0] * x + a[1] * y + a[2];
                const double sy = b[0] * x + b[1] * y + b[2];
                // Inside means all four bilinear neighbours are source pixels; outside means none
                // is, which begins a full pixel beyond the edge. The 0.05 leaves room for
                // rounding. With w = 900, sx = 898.9 is inside, 900.1 is outside, and 899.4 blends
                // source and border and is skipped.
                const bool inside = sx >= 0.05 && sx <= w - 1.05 && sy >= 0.05 && sy <= h - 1.05;
                const bool outside = sx < -1.05 || sx > w + 0.05 || sy < -1.05 || sy > h + 0.05;
                if (!inside && !outside) {
                    continue;
                }
                ++judged;
                const cv::Vec3b t = tiled.at<cv::Vec3b>(y, x);
                const cv::Vec3b o = whole.at<cv::Vec3b>(y, x);
                for (int c = 0; c < 3; ++c) {
                    ASSERT_LE(std::abs(int(t[c]) - int(o[c])), 1)
                        << "(" << x << ", " << y << ") channel " << c << " border " << border;
                }
            }
        }
        // At least nine tenths of the 2,310,000 pixels must have been compared, so the skipped
        // fringe cannot quietly empty the test.
        EXPECT_GT(judged, long(dw) * dh * 9 / 10);
        // The corner tile sees none of the source.
        EXPECT_EQ(tiled.at<cv::Vec3b>(dh - 1, dw - 1),
                  border == cv::BORDER_CONSTANT ? cv::Vec3b(0x30, 0x31, 0x32) : cv::Vec3b(9, 8, 7));
    }
}

// In a process that can create no thread (address space exhausted, say) the tiles run
// on the caller, and OpenCV inside them never asks its own pool for threads: oneTBB
// would end the process. A whole-pixel shift, so every pixel is known.
void WarpWithoutThreads() {
    const int w = 2100, h = 1100, dx = 5, dy = 7;
    std::vector<BYTE> rows(size_t(w) * h);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Takes bits 24 to 31 of the product, which scatters neighbouring values: index 1 gives
        // 158 and index 2 gives 60. A shift by the wrong distance therefore shows up.
        rows[i] = BYTE(i * 2654435761u >> 24);
    }
    const cv::Mat source(h, w, CV_8UC1, rows.data());
    cv::Mat out(h, w, CV_8UC1, cv::Scalar(0));
    // Maps destination to source: pixel (0, 0) reads source (5, 7). Whole-number offsets leave
    // bilinear weighting nothing to blend.
    const cv::Mat inverse = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
    if (!kvtest::DenyThreadCreation()) {
        std::_Exit(3);
    }
    TiledAffineWarp(source, out, inverse, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(9)).Run();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Columns from 2095 and rows from 1093 on would read past the source, so they must
            // hold the border value 9.
            const BYTE want = x + dx < w && y + dy < h ? rows[size_t(y + dy) * w + x + dx] : 9;
            if (out.at<BYTE>(y, x) != want) {
                std::fprintf(stderr, "(%d, %d) is %d, not %d\n", x, y, out.at<BYTE>(y, x), want);
                std::exit(1);
            }
        }
    }
    std::exit(0);
}

TEST(TiledAffineWarp, RunsWhereNoThreadCanBeCreated) {
    if (!kvtest::CanDenyThreadCreation()) {
        GTEST_SKIP() << "thread creation cannot be denied here (no seccomp)";
    }
    // In this style the child runs the test binary afresh instead of continuing from a bare fork,
    // so it does not inherit the state of threads the parent has started. The denial stays in the
    // child, and later tests can still create threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(WarpWithoutThreads(), ::testing::ExitedWithCode(0), "");
}

TEST(TiledAffineWarp, RefusesWhatItCannotDo) {
    const cv::Mat gray(10, 10, CV_8UC1), color(10, 10, CV_8UC3);
    const cv::Mat inverse = (cv::Mat_<double>(2, 3) << 1, 0, 0, 0, 1, 0);
    // Three refusals at construction: source and destination of different types, a 3 x 3 matrix
    // instead of 2 x 3, and a border mode other than the constant and transparent ones used above.
    EXPECT_THROW(TiledAffineWarp(gray, color, inverse), std::exception);
    EXPECT_THROW(TiledAffineWarp(gray, gray, cv::Mat::eye(3, 3, CV_64F)), std::exception);
    EXPECT_THROW(TiledAffineWarp(gray, gray, inverse, cv::INTER_LINEAR, cv::BORDER_REPLICATE, cv::Scalar()),
                 std::invalid_argument);
    // Indices outside the grid do nothing.
    cv::Mat out(10, 10, CV_8UC1, cv::Scalar(4));
    // A 10 x 10 destination is a single tile with index 0, so -1 and 1 are the nearest indices on
    // either side of the grid.
    TiledAffineWarp warp(gray, out, inverse);
    warp.ProcessTile(-1);
    warp.ProcessTile(1);
    // The comparison yields a mask that is nonzero where a pixel differs from 4, so a count of 0
    // means nothing was written.
    EXPECT_EQ(cv::countNonZero(out != 4), 0);
}

}  // namespace
