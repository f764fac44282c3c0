/*
 * Checks CDibBitmap, a WIC bitmap that works on a packed DIB held in a global memory block, and
 * the KVWICKERNEL_UTILITY functions that validate such blocks. A test describes a DIB in a
 * DibSpec, MakeDib turns it into a block, Wrap hands the block to the bitmap, and Pixels and
 * ColorsOf read the result back through WIC. Ownership runs through all of it: a block accepted by
 * creation or by an attach belongs to the bitmap and is not freed here, while a refused or
 * detached block is the test's to free. The KvTestHook calls make the next global allocation or
 * lock fail, so each is armed directly before the call it is meant for.
 */
#include "bitmap/DibBitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "platform/com/comptr.h"
#include "rects_test_support.h"

namespace {

using KVWICKERNEL_UTILITY::KvDibLayout;

// A packed DIB built by hand: header, `table` (colours or masks), then `rows`
// exactly as given (bottom-up unless height is negative), plus `slack` bytes.
struct DibSpec {
    LONG width = 3;
    LONG height = 2;
    WORD bits = 24;
    DWORD compression = BI_RGB;
    // Goes into the header as given and is not tied to table.size(), so a test can store a count
    // that disagrees with the entries present. With 0, an indexed DIB has a full table for its
    // depth, such as two entries at 1 bit.
    DWORD clrUsed = 0;
    // 3780 pixels per metre is about 96 dpi (3780 / 39.37 = 96.01).
    LONG pelsPerMeter = 3780;
    std::vector<DWORD> table;
    std::vector<BYTE> rows;
};

// The block size comes from the vectors, not from width and height, so a spec can claim a huge or
// impossible image without allocating it. `slack` adds bytes after the rows and `shortBy` cuts
// bytes off the end. Bgr3x2 gives 40 + 24 = 64 bytes, or 63 with shortBy 1.
HGLOBAL MakeDib(const DibSpec& spec, SIZE_T slack = 0, int shortBy = 0) {
    const SIZE_T size = 40 + spec.table.size() * 4 + spec.rows.size() + slack - shortBy;
    // GHND gives a zeroed, movable block: slack bytes read as 0, and the handle must be locked
    // before its memory can be used.
    HGLOBAL h = GlobalAlloc(GHND, size);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = spec.width;
    header.biHeight = spec.height;
    header.biPlanes = 1;
    header.biBitCount = spec.bits;
    header.biCompression = spec.compression;
    header.biXPelsPerMeter = spec.pelsPerMeter;
    header.biYPelsPerMeter = spec.pelsPerMeter;
    header.biClrUsed = spec.clrUsed;
    // Each copy is limited to what the block holds, because shortBy can leave fewer than 40 bytes
    // and a full copy would write past the end.
    std::memcpy(p, &header, std::min<SIZE_T>(40, size));
    if (size > 40 && !spec.table.empty()) {
        std::memcpy(p + 40, spec.table.data(), std::min<SIZE_T>(spec.table.size() * 4, size - 40));
    }
    if (size > 40 + spec.table.size() * 4 && !spec.rows.empty()) {
        std::memcpy(p + 40 + spec.table.size() * 4, spec.rows.data(),
                    std::min<SIZE_T>(spec.rows.size(), size - 40 - spec.table.size() * 4));
    }
    GlobalUnlock(h);
    return h;
}

// 24-bit 3 x 2, rows in memory: bottom (bytes 100...) then top (bytes 200...).
DibSpec Bgr3x2() {
    DibSpec s;
    for (int r = 0; r < 2; ++r) {
        // Three 24-bit pixels take 9 bytes, and DIB rows are padded to a multiple of 4, hence 12
        // bytes with three zeros at the end. The differing starts, 100 and 200, let one byte tell
        // which row was read.
        for (int i = 0; i < 12; ++i) {
            s.rows.push_back(i < 9 ? BYTE((r == 0 ? 100 : 200) + i) : 0);
        }
    }
    return s;
}

// Creates the bitmap and checks the result code. On S_OK the bitmap takes the block over; with an
// expected failure the returned pointer is of no use and the caller still has to free `dib`.
KvComPtr<IWICBitmap> Wrap(HGLOBAL dib, HRESULT expected = S_OK) {
    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(CDibBitmap::CreateDibBitmap(dib, bitmap.put()), expected);
    return bitmap;
}

// Copies the whole image, or just `rect`, into a buffer with exactly `stride` bytes per row.
// `stride` must cover the bytes of one row, but needs none of the DIB's padding: 9 is enough for
// three 24-bit pixels.
std::vector<BYTE> Pixels(IWICBitmapSource* source, UINT stride, const WICRect* rect = nullptr) {
    UINT w = 0, h = 0;
    source->GetSize(&w, &h);
    const UINT rows = rect ? UINT(rect->Height) : h;
    // The 0xEE filling makes bytes that CopyPixels did not write stand out from real zeros.
    std::vector<BYTE> out(size_t(stride) * rows, 0xEE);
    EXPECT_EQ(source->CopyPixels(rect, stride, UINT(out.size()), out.data()), S_OK);
    return out;
}

// Leaves the block locked: each call needs its own GlobalUnlock once the pointer is no longer
// used, or later lock count checks would be off.
BITMAPINFOHEADER* HeaderOf(HGLOBAL dib) { return static_cast<BITMAPINFOHEADER*>(GlobalLock(dib)); }

KvComPtr<IWICPalette> MakePalette(const std::vector<WICColor>& colors) { return rectstest::MakeWicPalette(colors); }

std::vector<WICColor> ColorsOf(IWICBitmapSource* source) {
    KvComPtr<IWICImagingFactory> factory;
    GetImagingFactory(factory.put());
    KvComPtr<IWICPalette> palette;
    factory->CreatePalette(palette.put());
    EXPECT_EQ(source->CopyPalette(palette), S_OK);
    UINT n = 0;
    palette->GetColorCount(&n);
    // The palette is asked for its count first, so the vector's size shows how many entries the
    // bitmap really reported.
    std::vector<WICColor> colors(n);
    UINT actual = 0;
    palette->GetColors(n, colors.data(), &actual);
    return colors;
}

TEST(DibBitmap, ReadsBottomUpRowsAndReportsTheDib) {
    HGLOBAL dib = MakeDib(Bgr3x2());
    auto bitmap = Wrap(dib);
    ASSERT_TRUE(bitmap);

    UINT w = 0, h = 0;
    bitmap->GetSize(&w, &h);
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    GUID format{};
    bitmap->GetPixelFormat(&format);
    EXPECT_EQ(format, GUID_WICPixelFormat24bppBGR);
    double dx = 0, dy = 0;
    bitmap->GetResolution(&dx, &dy);
    EXPECT_DOUBLE_EQ(dx, 3780 / 39.37);

    const auto px = Pixels(bitmap, 9);
    EXPECT_EQ(px[0], 200) << "image row 0 is the second row in memory";
    EXPECT_EQ(px[9], 100);

    KvComPtr<IWICBitmapLock> lock;
    ASSERT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, lock.put()), S_OK);
    UINT stride = 0, size = 0;
    BYTE* data = nullptr;
    lock->GetStride(&stride);
    lock->GetDataPointer(&size, &data);
    // A lock exposes rows padded to 4 bytes, 12 here, whereas the CopyPixels call above packed
    // them at 9. Its data also starts with the image's top row, although that row is second in the
    // DIB's memory.
    EXPECT_EQ(stride, 12u);
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(data[0], 200);
    EXPECT_EQ(data[12], 100);
    lock = nullptr;

    KviImageInfo info;
    ASSERT_EQ(KVWICKERNEL_UTILITY::GetImageInfo(bitmap, &info), S_OK);
    EXPECT_EQ(info.fileFormat, -2);
    EXPECT_EQ(info.bitsPerPixel, 24u);
}

// A negative biHeight puts the top row first in memory. The reported height must still be
// positive, and reads and writes must both follow the stored order.
TEST(DibBitmap, TopDownDibsReadAndWriteTheRightWayUp) {
    DibSpec spec = Bgr3x2();
    spec.height = -2;  // now the first row in memory (100...) is the top
    HGLOBAL dib = MakeDib(spec);
    auto bitmap = Wrap(dib);
    ASSERT_TRUE(bitmap);
    UINT w = 0, h = 0;
    bitmap->GetSize(&w, &h);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(Pixels(bitmap, 9)[0], 100);

    KvComPtr<ISetPixels> setter;
    ASSERT_EQ(KvQueryInterface(bitmap.get(), setter.put()), S_OK);
    BYTE top[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const WICRect row0{0, 0, 3, 1};
    ASSERT_EQ(setter->SetPixels(&row0, 9, 9, top), S_OK);
    const BYTE* memory = reinterpret_cast<const BYTE*>(HeaderOf(dib)) + 40;
    EXPECT_EQ(memory[0], 1) << "row 0 of a top-down DIB is first in memory";
    // Byte 12 starts the second row, which a one-row rectangle must leave alone.
    EXPECT_EQ(memory[12], 200);
    GlobalUnlock(dib);

    // The orientation follows each attached DIB.
    KvComPtr<IDetachableBitmap> detachable;
    ASSERT_EQ(KvQueryInterface(bitmap.get(), detachable.put()), S_OK);
    // The new blocks are not kept in a variable because a successful attach hands them to the
    // bitmap.
    ASSERT_EQ(detachable->AttachBitmapFrom(MakeDib(Bgr3x2())), S_OK);
    EXPECT_EQ(Pixels(bitmap, 9)[0], 200);
    spec.height = -2;
    ASSERT_EQ(detachable->AttachBitmapFrom(MakeDib(spec)), S_OK);
    EXPECT_EQ(Pixels(bitmap, 9)[0], 100);
    // A new DIB made after a detach is bottom-up, and its rows are read that way.
    HGLOBAL out = nullptr;
    ASSERT_EQ(detachable->DetachBitmapTo(&out), S_OK);
    GlobalFree(out);
    // With no DIB attached, this write makes the bitmap allocate one of its own, which the next
    // detach hands out.
    ASSERT_EQ(setter->SetPixels(&row0, 9, 9, top), S_OK);
    ASSERT_EQ(detachable->DetachBitmapTo(&out), S_OK);
    auto* header = HeaderOf(out);
    EXPECT_EQ(header->biHeight, 2);
    // A 24-bit DIB has no colour table, so rows start at byte 40, and the second one, the top row
    // here, at 40 + 12.
    EXPECT_EQ(reinterpret_cast<BYTE*>(header)[40 + 12], 1) << "top row last in memory";
    GlobalUnlock(out);
    GlobalFree(out);
}

TEST(DibBitmap, PalettesComeFromTheTableAndRowsStartAfterBiClrUsedEntries) {
    DibSpec one;
    one.width = 8;
    one.height = 1;
    one.bits = 1;
    // biClrUsed stays 0, which at 1 bit means two entries, so the rows start at 40 + 8 = 48.
    one.table = {0x00000000, 0x00FFFFFF};
    one.rows = {0xA5, 0, 0, 0};
    auto bw = Wrap(MakeDib(one));
    ASSERT_TRUE(bw);
    // Reserved bytes all 0, as other writers leave them: opaque.
    EXPECT_EQ(ColorsOf(bw), (std::vector<WICColor>{0xFF000000, 0xFFFFFFFF}));

    DibSpec four;
    four.width = 2;
    four.height = 1;
    four.bits = 4;
    // Five entries put the rows at 40 + 5 x 4 = 60. Assuming the full 16 entries of a 4-bit table
    // would give 104, beyond the end of this 64-byte block.
    four.clrUsed = 5;
    four.table = {0x10, 0x20, 0x30, 0x40, 0xFF000050};
    // The two pixels are the indices 3 and 4, both inside the five-entry table.
    four.rows = {0x34, 0, 0, 0};  // 60 bytes after the header's start
    auto indexed = Wrap(MakeDib(four));
    ASSERT_TRUE(indexed);
    // One reserved byte set: the table carries alpha, every entry as it stands.
    EXPECT_EQ(ColorsOf(indexed), (std::vector<WICColor>{0x10, 0x20, 0x30, 0x40, 0xFF000050}));
    EXPECT_EQ(Pixels(indexed, 1)[0], 0x34);
}

// Each case pairs a depth, compression and mask set with the WIC format expected for it. Three
// bit-field masks shift the rows by 12 bytes whether biClrUsed is 0 or 3, and 40 bits is accepted
// although no WIC format matches it, so it reports DontCare.
TEST(DibBitmap, AcceptedLayoutsAndTheirFormats) {
    struct Case {
        WORD bits;
        DWORD compression;
        DWORD clrUsed;
        std::vector<DWORD> masks;
        GUID format;
    };
    const Case cases[] = {
        {2, BI_RGB, 0, {0, 0, 0, 0}, GUID_WICPixelFormat2bppIndexed},
        {8, BI_RGB, 1, {0}, GUID_WICPixelFormat8bppIndexed},
        {16, BI_RGB, 0, {}, GUID_WICPixelFormat16bppBGR555},
        {16, BI_BITFIELDS, 0, {0xF800, 0x07E0, 0x001F}, GUID_WICPixelFormat16bppBGR565},
        {16, BI_BITFIELDS, 3, {0xF800, 0x07E0, 0x001F}, GUID_WICPixelFormat16bppBGR565},
        {16, BI_BITFIELDS, 0, {0x7C00, 0x03E0, 0x001F}, GUID_WICPixelFormat16bppBGR555},
        {32, BI_BITFIELDS, 0, {0xFF0000, 0xFF00, 0xFF}, GUID_WICPixelFormat32bppBGR},
        {32, BI_RGB, 0, {}, GUID_WICPixelFormat32bppBGR},
        {48, BI_RGB, 0, {}, GUID_WICPixelFormat48bppRGB},
        {64, BI_RGB, 0, {}, GUID_WICPixelFormat64bppRGBA},
        {40, BI_RGB, 0, {}, GUID_WICPixelFormatDontCare},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, compression " << c.compression);
        DibSpec s;
        s.width = 4;  // whole bytes at every depth
        s.height = 2;
        s.bits = c.bits;
        s.compression = c.compression;
        s.clrUsed = c.clrUsed;
        s.table = c.masks;
        // Rounds the row's bits up to whole 32-bit words: 4 pixels at 2 bits give (8 + 31) / 32 x
        // 4 = 4 bytes, and at 40 bits (160 + 31) / 32 x 4 = 20.
        const UINT rowSize = (4 * c.bits + 31) / 32 * 4;
        // Numbering the bytes from 1 makes a wrong row offset visible. The largest case has 2 x 32
        // = 64 bytes, so no value repeats. At 16 bits a row has 8 bytes and the top one starts
        // with 9.
        for (UINT i = 0; i < 2 * rowSize; ++i) {
            s.rows.push_back(BYTE(i + 1));
        }
        auto bitmap = Wrap(MakeDib(s));
        ASSERT_TRUE(bitmap);
        GUID format{};
        bitmap->GetPixelFormat(&format);
        EXPECT_EQ(format, c.format);
        // The rows start right after the table or the masks: the top row is the
        // second in memory.
        const auto px = Pixels(bitmap, rowSize);
        EXPECT_EQ(px[0], BYTE(rowSize + 1));
    }
}

// Each case changes one valid 3 x 2 DIB just enough to break a rule, and must give
// WINCODEC_ERR_BADIMAGE. INT_MIN matters because its negation does not fit a LONG, and INT_MAX
// pixels at 32 bits because the row size in bytes overflows 32-bit arithmetic.
TEST(DibBitmap, RefusesLayoutsItCannotRead) {
    struct Case {
        const char* what;
        std::function<void(DibSpec&)> change;
        // Bytes cut from the end of the block. The first case drops the rows as well, which leaves
        // 40 - 1 = 39 bytes, less than the header itself.
        int shortBy = 0;
    };
    const Case cases[] = {
        {"block shorter than a header", [](DibSpec& s) { s.rows.clear(); }, 1},
        {"zero width", [](DibSpec& s) { s.width = 0; }},
        {"INT_MIN height", [](DibSpec& s) { s.height = INT_MIN; }},
        {"INT_MIN width", [](DibSpec& s) { s.width = INT_MIN; }},
        {"colour table on 24 bits", [](DibSpec& s) { s.clrUsed = 1; s.table = {0}; }},
        {"one byte short", [](DibSpec&) {}, 1},
        {"RLE8", [](DibSpec& s) { s.bits = 8; s.compression = BI_RLE8; }},
        {"RLE4", [](DibSpec& s) { s.bits = 4; s.compression = BI_RLE4; }},
        {"JPEG", [](DibSpec& s) { s.bits = 0; s.compression = BI_JPEG; }},
        {"PNG", [](DibSpec& s) { s.compression = BI_PNG; }},
        {"alpha bit fields", [](DibSpec& s) { s.bits = 32; s.compression = BI_ALPHABITFIELDS; }},
        {"0 bits", [](DibSpec& s) { s.bits = 0; }},
        {"3 bits", [](DibSpec& s) { s.bits = 3; }},
        {"12 bits", [](DibSpec& s) { s.bits = 12; }},
        {"bit fields on 24 bits", [](DibSpec& s) { s.compression = BI_BITFIELDS; s.table = {0xFF0000, 0xFF00, 0xFF}; }},
        {"odd masks", [](DibSpec& s) { s.bits = 16; s.compression = BI_BITFIELDS; s.table = {0xF000, 0x0F00, 0xFF}; }},
        {"bit fields with 2 colours", [](DibSpec& s) {
             s.bits = 16; s.compression = BI_BITFIELDS; s.clrUsed = 2; s.table = {0xF800, 0x07E0, 0x001F}; }},
        {"row above INT_MAX bytes", [](DibSpec& s) { s.width = INT_MAX; s.height = 1; s.bits = 32; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh spec per case, so that one change does not carry over to the next.
        DibSpec s = Bgr3x2();
        c.change(s);
        HGLOBAL dib = MakeDib(s, 0, c.shortBy);
        Wrap(dib, WINCODEC_ERR_BADIMAGE);
        EXPECT_EQ(GlobalFlags(dib) & GMEM_LOCKCOUNT, 0u) << "the caller keeps the block, unlocked";
        // GlobalFree returns null on success, which shows that the refused creation did not free
        // the block itself.
        EXPECT_EQ(GlobalFree(dib), nullptr);
    }

    // biSize other than 40.
    HGLOBAL dib = MakeDib(Bgr3x2());
    // MakeDib stores 40 in every header, so the field is changed afterwards. The rest of the block
    // stays valid, and biSize alone causes the refusal.
    HeaderOf(dib)->biSize = 108;
    GlobalUnlock(dib);
    Wrap(dib, WINCODEC_ERR_BADIMAGE);
    GlobalFree(dib);

    IWICBitmap* out = nullptr;
    EXPECT_EQ(CDibBitmap::CreateDibBitmap(nullptr, &out), E_INVALIDARG);
}

TEST(DibBitmap, ValidateReportsSizesAndRefusesBadBlocks) {
    DibSpec s = Bgr3x2();
    s.height = -2;
    HGLOBAL dib = MakeDib(s, 5);
    // `colors` starts at 9 so that the 0 expected below must have been written by the call.
    UINT size = 0, w = 0, h = 0, bits = 0, colors = 9;
    BITMAPINFOHEADER* header = nullptr;
    ASSERT_EQ(KVWICKERNEL_UTILITY::ValidateHDIB(dib, &size, &header, &w, &h, &bits, &colors), S_OK);
    // The size is that of the whole block, slack included: 40 + 24 + 5 = 69.
    EXPECT_EQ(size, 69u);
    // This GlobalLock adds a second lock to the one ValidateHDIB left, which is why the count
    // below is 2 and two unlocks follow.
    EXPECT_EQ(header, GlobalLock(dib));
    EXPECT_EQ(GlobalFlags(dib) & GMEM_LOCKCOUNT, 2u) << "left locked for the caller";
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(bits, 24u);
    EXPECT_EQ(colors, 0u);
    GlobalUnlock(dib);
    GlobalUnlock(dib);

    KvDibLayout layout;
    EXPECT_EQ(KVWICKERNEL_UTILITY::ValidateDIB(nullptr, 100, &layout), E_INVALIDARG);

    // A 0-byte block reports no error from GlobalSize: refused as too short.
    HGLOBAL empty = GlobalAlloc(GHND, 0);
    EXPECT_EQ(KVWICKERNEL_UTILITY::ValidateHDIB(empty, &size, &header, &layout), WINCODEC_ERR_BADIMAGE);
    EXPECT_EQ(header, nullptr);
    GlobalFree(empty);
    // A stale handle gives the system's error; a lock that fails without one, E_FAIL.
    EXPECT_EQ(KVWICKERNEL_UTILITY::ValidateHDIB(empty, &size, &header, &layout),
              HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    KvTestHook_FailNextGlobalLock(ERROR_SUCCESS);
    EXPECT_EQ(KVWICKERNEL_UTILITY::ValidateHDIB(dib, &size, &header, &layout), E_FAIL);
    EXPECT_EQ(GlobalFlags(dib) & GMEM_LOCKCOUNT, 0u);
    GlobalFree(dib);
}

// Read locks can coexist, a write lock excludes other locks and CopyPixels, and either kind blocks
// attach and detach. The inner scopes matter: a lock ends when its KvComPtr is destroyed, and the
// later calls succeed only after that.
TEST(DibBitmap, LocksKeepOutWritersAndAttachOrDetach) {
    auto bitmap = Wrap(MakeDib(Bgr3x2()));
    KvComPtr<IDetachableBitmap> detachable;
    ASSERT_EQ(KvQueryInterface(bitmap.get(), detachable.put()), S_OK);
    // Stays the test's own block through the refused attaches, and passes to the bitmap with the
    // first one that succeeds.
    HGLOBAL other = MakeDib(Bgr3x2());
    HGLOBAL out = nullptr;

    {
        KvComPtr<IWICBitmapLock> read;
        ASSERT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, read.put()), S_OK);
        EXPECT_EQ(detachable->AttachBitmapFrom(other), WINCODEC_ERR_ALREADYLOCKED);
        EXPECT_EQ(detachable->DetachBitmapTo(&out), WINCODEC_ERR_ALREADYLOCKED);
        KvComPtr<IWICBitmapLock> second;
        EXPECT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, second.put()), S_OK) << "readers share";
    }
    {
        // Covers the last two pixels of the top row, which are bytes 3 to 8 of that row.
        const WICRect rect{1, 0, 2, 1};
        KvComPtr<IWICBitmapLock> write;
        ASSERT_EQ(bitmap->Lock(&rect, WICBitmapLockWrite, write.put()), S_OK);
        KvComPtr<IWICBitmapLock> second;
        EXPECT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, second.put()), E_ACCESSDENIED);
        BYTE buffer[18];
        EXPECT_EQ(bitmap->CopyPixels(nullptr, 9, 18, buffer), E_ACCESSDENIED);
        EXPECT_EQ(detachable->AttachBitmapFrom(other), WINCODEC_ERR_ALREADYLOCKED);
        EXPECT_EQ(detachable->DetachBitmapTo(&out), WINCODEC_ERR_ALREADYLOCKED);
        UINT size = 0;
        BYTE* data = nullptr;
        write->GetDataPointer(&size, &data);
        // Two pixels take 6 bytes, padded to 8. The memset below fills only those 6.
        EXPECT_EQ(size, 8u);
        std::memset(data, 7, 6);
    }
    const auto px = Pixels(bitmap, 9);
    // Byte 2 ends pixel 0, just left of the locked rectangle, and byte 9 starts the row below it.
    // Both must keep their old values.
    EXPECT_EQ(px[2], 202);
    EXPECT_EQ(px[3], 7) << "written back at the lock's end";
    EXPECT_EQ(px[8], 7);
    EXPECT_EQ(px[9], 100);

    EXPECT_EQ(detachable->AttachBitmapFrom(other), S_OK);
    // The bitmap already owns this block, so the second call must neither free it nor lose it.
    EXPECT_EQ(detachable->AttachBitmapFrom(other), S_OK) << "the same DIB again changes nothing";

    KvComPtr<IWICBitmapLock> lock;
    // 4 is neither the read flag (1) nor the write flag (2).
    EXPECT_EQ(bitmap->Lock(nullptr, 4, lock.put()), E_INVALIDARG);
    // Columns 2 and 3 are asked for, but a width of 3 ends at column 2.
    const WICRect outside{2, 0, 2, 1};
    EXPECT_EQ(bitmap->Lock(&outside, WICBitmapLockRead, lock.put()), E_INVALIDARG);
    EXPECT_EQ(bitmap->CopyPixels(&outside, 9, 18, nullptr), E_INVALIDARG);
}

TEST(DibBitmap, AttachRefusesOtherShapesAndTakesResolution) {
    auto bitmap = Wrap(MakeDib(Bgr3x2()));
    KvComPtr<IDetachableBitmap> detachable;
    ASSERT_EQ(KvQueryInterface(bitmap.get(), detachable.put()), S_OK);

    DibSpec wider = Bgr3x2();
    // Two pixels against the bitmap's three. The 24 bytes of rows are more than the 16 this shape
    // needs, so the DIB itself is valid and the size mismatch is what refuses it.
    wider.width = 2;
    HGLOBAL dib = MakeDib(wider);
    EXPECT_EQ(detachable->AttachBitmapFrom(dib), WINCODEC_ERR_UNEXPECTEDSIZE);
    EXPECT_EQ(GlobalFlags(dib) & GMEM_LOCKCOUNT, 0u);
    GlobalFree(dib);

    DibSpec dpi = Bgr3x2();
    // 11811 / 39.37 = 300 dpi: the attached DIB's resolution replaces the previous one.
    dpi.pelsPerMeter = 11811;
    ASSERT_EQ(detachable->AttachBitmapFrom(MakeDib(dpi)), S_OK);
    double dx = 0, dy = 0;
    bitmap->GetResolution(&dx, &dy);
    EXPECT_NEAR(dx, 300.0, 0.01);

    // Same depth, other masks.
    DibSpec s555;
    s555.width = 2;
    s555.height = 1;
    // 16 bits with BI_RGB means 5-5-5 pixels. The DIB attached below has the same size and depth
    // but 5-6-5 masks, so comparing depths alone would let it through and misread its colours.
    s555.bits = 16;
    s555.rows = {1, 2, 3, 4};
    auto b555 = Wrap(MakeDib(s555));
    KvComPtr<IDetachableBitmap> d555;
    ASSERT_EQ(KvQueryInterface(b555.get(), d555.put()), S_OK);
    DibSpec s565 = s555;
    s565.compression = BI_BITFIELDS;
    s565.table = {0xF800, 0x07E0, 0x001F};
    dib = MakeDib(s565);
    EXPECT_EQ(d555->AttachBitmapFrom(dib), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    GlobalFree(dib);

    // Attaching null leaves the bitmap without DIB: it reads zeros.
    ASSERT_EQ(detachable->AttachBitmapFrom(nullptr), S_OK);
    const auto px = Pixels(bitmap, 9);
    // Pixels fills its buffer with 0xEE, so these zeros were written by CopyPixels.
    EXPECT_EQ(px, std::vector<BYTE>(18, 0));
}

// Follows a bitmap through the state without a DIB: reads give zeros, failed write locks report
// their error, and the first successful one creates a DIB of the same shape for the next detach.
// Ten 1-bit pixels leave six unused bits in each row's second byte, which exercises the bit
// handling at row ends.
TEST(DibBitmap, WithoutDibReadsZerosAndWritesMakeANewOne) {
    DibSpec s;
    s.width = 10;
    s.height = 2;
    s.bits = 1;
    s.table = {0, 0x00FFFFFF};
    s.rows = {0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0, 0};
    auto bitmap = Wrap(MakeDib(s));
    KvComPtr<IDetachableBitmap> detachable;
    ASSERT_EQ(KvQueryInterface(bitmap.get(), detachable.put()), S_OK);
    HGLOBAL out = nullptr;
    ASSERT_EQ(detachable->DetachBitmapTo(&out), S_OK);
    EXPECT_EQ(GlobalFlags(out) & GMEM_LOCKCOUNT, 0u) << "handed out unlocked";
    GlobalFree(out);

    // Reads: zero pixels, the bits after the row's last pixel untouched.
    std::vector<BYTE> buffer(4, 0xFF);
    ASSERT_EQ(bitmap->CopyPixels(nullptr, 2, 4, buffer.data()), S_OK);
    EXPECT_EQ(buffer, (std::vector<BYTE>{0x00, 0x3F, 0x00, 0x3F}));

    // A writing lock that cannot get a DIB fails at once with the allocation's error.
    KvComPtr<IWICBitmapLock> lock;
    KvTestHook_FailNextGlobalAlloc(ERROR_SUCCESS);
    EXPECT_EQ(bitmap->Lock(nullptr, WICBitmapLockWrite, lock.put()), E_OUTOFMEMORY);
    KvTestHook_FailNextGlobalAlloc(ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead | WICBitmapLockWrite, lock.put()),
              HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    // Here the allocation works and the lock on the new block fails. ERROR_SUCCESS means no system
    // error is available to pass on, hence E_FAIL.
    KvTestHook_FailNextGlobalLock(ERROR_SUCCESS);
    EXPECT_EQ(bitmap->Lock(nullptr, WICBitmapLockWrite, lock.put()), E_FAIL);
    // A reading one still reads (zeros).
    KvTestHook_FailNextGlobalAlloc(ERROR_SUCCESS);
    ASSERT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, lock.put()), S_OK);
    UINT size = 0;
    BYTE* data = nullptr;
    lock->GetDataPointer(&size, &data);
    // Two rows of ten bits, each padded to 4 bytes.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(data[0], 0);
    lock = nullptr;

    // Columns 2 to 4 of the lower row. The lock's data starts at the rectangle's own first pixel,
    // so the three pixels are the top bits of data[0], 0xE0, and return to the DIB shifted right
    // by two: 0xE0 >> 2 = 0x38.
    const WICRect rect{2, 1, 3, 1};
    ASSERT_EQ(bitmap->Lock(&rect, WICBitmapLockWrite, lock.put()), S_OK);
    lock->GetDataPointer(&size, &data);
    data[0] = 0xE0;  // three white pixels
    // Releasing the lock writes the pixels back and must come before the detach, which is refused
    // while a lock is held.
    lock = nullptr;

    ASSERT_EQ(detachable->DetachBitmapTo(&out), S_OK);
    auto* header = HeaderOf(out);
    EXPECT_EQ(header->biWidth, 10);
    EXPECT_EQ(header->biHeight, 2);
    EXPECT_EQ(header->biBitCount, 1);
    EXPECT_EQ(header->biClrUsed, 0u);
    // Header, a full table of two colours (biClrUsed is 0), and two rows of 4 bytes: 56 in total,
    // with the rows starting at 48.
    EXPECT_EQ(GlobalSize(out), 40u + 8 + 8);
    const BYTE* rows = reinterpret_cast<BYTE*>(header) + 48;
    EXPECT_EQ(rows[0], 0x38) << "image row 1 is the first row of a bottom-up DIB";
    EXPECT_EQ(rows[4], 0x00);
    GlobalUnlock(out);
    GlobalFree(out);
}

TEST(DibBitmap, PixelAccessChecksSizesIn64Bits) {
    auto bitmap = Wrap(MakeDib(Bgr3x2()));
    KvComPtr<ISetPixels> setter;
    ASSERT_EQ(KvQueryInterface(bitmap.get(), setter.put()), S_OK);
    std::vector<BYTE> buffer(64, 0);
    // (2 - 1) x 9 + 9 = 18 bytes needed.
    EXPECT_EQ(bitmap->CopyPixels(nullptr, 9, 17, buffer.data()), WINCODEC_ERR_INSUFFICIENTBUFFER);
    // The buffer is large enough, but a stride of 8 cannot hold the 9 bytes of a row.
    EXPECT_EQ(bitmap->CopyPixels(nullptr, 8, 64, buffer.data()), WINCODEC_ERR_INSUFFICIENTBUFFER);
    EXPECT_EQ(setter->SetPixels(nullptr, 9, 17, buffer.data()), WINCODEC_ERR_INSUFFICIENTBUFFER);
    // 0x80000000 x (2 - 1) + 9 wraps to 9 in 32 bits.
    EXPECT_EQ(setter->SetPixels(nullptr, 0x80000000u, 64, buffer.data()), WINCODEC_ERR_INSUFFICIENTBUFFER);
    // One row needs no whole stride, however large.
    const WICRect row{0, 1, 3, 1};
    EXPECT_EQ(bitmap->CopyPixels(&row, 0xFFFFFFF0u, 9, buffer.data()), S_OK);
    // Image row 1 is the bottom row, whose bytes start at 100.
    EXPECT_EQ(buffer[0], 100);
    EXPECT_EQ(bitmap->CopyPixels(nullptr, 9, 18, nullptr), E_INVALIDARG);
    // Refused accesses leave no flag behind: a writer can still lock.
    KvComPtr<IWICBitmapLock> lock;
    EXPECT_EQ(bitmap->Lock(nullptr, WICBitmapLockWrite, lock.put()), S_OK);
}

// SetPalette may change the entries but not their number, because the pixel rows directly follow
// the table. A table grown from 5 to 16 entries would overwrite them.
TEST(DibBitmap, SetPaletteKeepsTheTableSize) {
    DibSpec four;
    four.width = 2;
    four.height = 1;
    four.bits = 4;
    four.clrUsed = 5;
    four.table = {1, 2, 3, 4, 5};
    four.rows = {0x12, 0, 0, 0};
    HGLOBAL dib = MakeDib(four);
    auto bitmap = Wrap(dib);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(HeaderOf(dib));
    GlobalUnlock(dib);
    const DWORD* table = reinterpret_cast<const DWORD*>(header + 1);

    std::vector<WICColor> sixteen;
    for (UINT i = 0; i < 16; ++i) {
        // Sixteen opaque greys, all different: entry 4, the last that fits, is 0xFF444444.
        sixteen.push_back(0xFF000000u | (i * 0x111111u));
    }
    ASSERT_EQ(bitmap->SetPalette(MakePalette(sixteen)), S_OK);
    // biClrImportant records how many colours were stored, here 16 cut to 5, while biClrUsed keeps
    // the size of the table.
    EXPECT_EQ(header->biClrImportant, 5u);
    EXPECT_EQ(header->biClrUsed, 5u);
    EXPECT_EQ(table[4], sixteen[4]);
    EXPECT_EQ(Pixels(bitmap, 1)[0], 0x12) << "rows did not move";

    ASSERT_EQ(bitmap->SetPalette(MakePalette({0xFFFF0000, 0xFF00FF00, 0xFF0000FF})), S_OK);
    EXPECT_EQ(header->biClrImportant, 3u);
    EXPECT_EQ(table[2], 0xFF0000FFu);
    // Entries beyond the new palette are cleared, so no colours of the previous one remain.
    EXPECT_EQ(table[3], 0u);
    EXPECT_EQ(table[4], 0u);
    EXPECT_EQ(ColorsOf(bitmap).size(), 5u);

    auto rgb = Wrap(MakeDib(Bgr3x2()));
    // A 24-bit DIB has no colour table, so setting and copying a palette both fail.
    EXPECT_EQ(rgb->SetPalette(MakePalette({1, 2})), WINCODEC_ERR_PALETTEUNAVAILABLE);
    KvComPtr<IWICImagingFactory> factory;
    GetImagingFactory(factory.put());
    KvComPtr<IWICPalette> palette;
    factory->CreatePalette(palette.put());
    EXPECT_EQ(rgb->CopyPalette(palette), WINCODEC_ERR_PALETTEUNAVAILABLE);
}

TEST(DibBitmap, SetResolutionWritesPixelsPerMetre) {
    HGLOBAL dib = MakeDib(Bgr3x2());
    auto bitmap = Wrap(dib);
    // 96 x 39.37 = 3779.52 is rounded to 3780, and 300 x 39.37 = 11811.
    ASSERT_EQ(bitmap->SetResolution(96, 300), S_OK);
    auto* header = HeaderOf(dib);
    EXPECT_EQ(header->biXPelsPerMeter, 3780);
    EXPECT_EQ(header->biYPelsPerMeter, 11811);
    // Converting a double outside the integer's range, or NaN, is undefined in C++, so such values
    // must be handled before the cast: too large becomes INT_MAX, NaN becomes 0.
    ASSERT_EQ(bitmap->SetResolution(1e300, std::nan("")), S_OK);
    EXPECT_EQ(header->biXPelsPerMeter, INT_MAX) << "clamped, not undefined";
    EXPECT_EQ(header->biYPelsPerMeter, 0);
    GlobalUnlock(dib);
}

TEST(DibBitmap, InterfacesShareOneObject) {
    auto bitmap = Wrap(MakeDib(Bgr3x2()));
    KvComPtr<ISetPixels> setter;
    ASSERT_EQ(KvQueryInterface(bitmap.get(), setter.put()), S_OK);
    KvComPtr<IUnknown> a, b;
    ASSERT_EQ(KvQueryInterface(bitmap.get(), a.put()), S_OK);
    ASSERT_EQ(KvQueryInterface(static_cast<IUnknown*>(setter.get()), b.put()), S_OK);
    // COM requires that asking any interface of an object for IUnknown gives the same pointer,
    // since that is how callers tell whether two pointers mean one object.
    EXPECT_EQ(a.get(), b.get());
    KvComPtr<IWICBitmapSource> source;
    EXPECT_EQ(KvQueryInterface(static_cast<IUnknown*>(setter.get()), source.put()), S_OK);
    KvComPtr<IWICPalette> nothing;
    EXPECT_EQ(KvQueryInterface(bitmap.get(), nothing.put()), E_NOINTERFACE);

    KvComPtr<IWICBitmapLock> lock;
    ASSERT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, lock.put()), S_OK);
    KvComPtr<IUnknown> lockUnknown;
    EXPECT_EQ(KvQueryInterface(lock.get(), lockUnknown.put()), S_OK);
    KvComPtr<IWICBitmap> notBitmap;
    EXPECT_EQ(KvQueryInterface(lock.get(), notBitmap.put()), E_NOINTERFACE);
    GUID format{};
    lock->GetPixelFormat(&format);
    EXPECT_EQ(format, GUID_WICPixelFormat24bppBGR);
    // Drops every reference this test holds on the bitmap, so only the lock can still keep it
    // alive for the GetSize call.
    bitmap = nullptr;
    setter = nullptr;
    source = nullptr;
    a = nullptr;
    b = nullptr;
    UINT w = 0, h = 0;
    EXPECT_EQ(lock->GetSize(&w, &h), S_OK) << "the lock keeps its bitmap alive";
    EXPECT_EQ(w, 3u);
}

}  // namespace
