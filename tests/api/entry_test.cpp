/*
 * Exercises the engine's C++ entry functions from argument checks through saving, loading,
 * palettes, conversion and error logging. Test images come from NewBitmap and Bars, from libtiff,
 * or from bytes laid out by hand in CutTiff, and Pixels turns a bitmap into packed rows that can
 * be compared across formats. The tests that need files make their own TempDir, so no test depends
 * on another having run. ASSERT is used where later steps need the result, EXPECT where the test
 * can go on. The central rules are that a failing call leaves its out pointer null and that a
 * succeeding one hands out exactly one reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "api/kvi.h"
#include "image/driver/KVWicImageTemplate.h"
#include "platform/com/object.h"
#include "tests/api/api_test_support.h"
#include "tests/imageutil/log_capture.h"

namespace {

using apitest::Pixels;
using apitest::RefCount;
using apitest::TempDir;

// A bitmap that records SetResolution and answers everything else E_NOTIMPL.
class ResolutionRecorder : public KvComObject<IWICBitmap> {
public:
    // The stubs fail and leave their out values unwritten, so an entry that leaned on any of them
    // would get no usable answer.
    HRESULT GetSize(UINT*, UINT*) override { return E_NOTIMPL; }
    HRESULT GetPixelFormat(WICPixelFormatGUID*) override { return E_NOTIMPL; }
    HRESULT GetResolution(double*, double*) override { return E_NOTIMPL; }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT CopyPixels(const WICRect*, UINT, UINT, BYTE*) override { return E_NOTIMPL; }
    HRESULT Lock(const WICRect*, DWORD, IWICBitmapLock**) override { return E_NOTIMPL; }
    HRESULT SetPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT SetResolution(double x, double y) override {
        ++calls;
        dpiX = x;
        dpiY = y;
        return S_OK;
    }
    int calls = 0;
    // Starts at 1.0, a value no case passes in, so an untouched field can be told from one set to
    // 0.0.
    double dpiX = 1.0;
    double dpiY = 1.0;
};

// Gives both axes the same resolution. A failed creation is recorded by EXPECT and the null bitmap
// is still returned, so the calling test runs on.
KvComPtr<IWICBitmap> NewBitmap(UINT width, UINT height, const GUID& format, double dpi = 96.0) {
    KviImageInfo info;
    info.width = width;
    info.height = height;
    info.pixelFormat = format;
    info.dpiX = dpi;
    info.dpiY = dpi;
    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(Kvi_CreateImage(&info, bitmap.put()), S_OK);
    return bitmap;
}

// A 24bppBGR image of four coloured bars.
KvComPtr<IWICBitmap> Bars(UINT width = 40, UINT height = 10) {
    KvComPtr<IWICBitmap> bitmap = NewBitmap(width, height, GUID_WICPixelFormat24bppBGR);
    const ULONG colours[4] = {0x0000FF, 0x00FF00, 0xFF0000, 0x808080};  // 0x00BBGGRR
    for (UINT i = 0; i < 4; ++i) {
        // Each bar ends where the next begins, because both edges use the same rounded-down
        // division. Width 40 gives edges 0, 10, 20, 30 and 40; width 10 would give 0, 2, 5, 7 and
        // 10, still without gaps.
        const RECT bar{LONG(i * width / 4), 0, LONG((i + 1) * width / 4), LONG(height)};
        EXPECT_EQ(Kvi_FillRect(bitmap, &bar, colours[i]), S_OK);
    }
    return bitmap;
}

// How many log lines an entry wrote under its own name and source file.
size_t EntryLines(const optest::LogCapture& log, const std::string& entry) {
    size_t count = 0;
    for (const std::string& line : log.Lines()) {
        // The space and bracket after the name matter: they keep Kvi_LoadImage from also matching
        // the lines of Kvi_LoadImageEx.
        if (line.find("Function: " + entry + " (File: KvWicUtil;") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

TEST(SetImageDPI, ChecksThenPassesTheValuesOn) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y;
        HRESULT expected;
        int calls;
    };
    const Case cases[] = {
        {-0.5, 96.0, E_INVALIDARG, 0},
        {96.0, -0.5, E_INVALIDARG, 0},
        {0.0, 0.0, S_OK, 1},
        {nan, 72.0, S_OK, 1},  // NaN is never below zero
        {300.0, nan, S_OK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        // A new recorder for each case, so calls and values left by an earlier case cannot count
        // for this one.
        KvComPtr<ResolutionRecorder> bitmap(new ResolutionRecorder);
        EXPECT_EQ(Kvi_SetImageDPI(bitmap, c.x, c.y), c.expected);
        EXPECT_EQ(bitmap->calls, c.calls);
        if (c.calls == 0) {
            EXPECT_EQ(bitmap->dpiX, 1.0);
        } else {
            // NaN is unequal even to itself, so a NaN case has to be tested with isnan rather than
            // by comparison.
            EXPECT_TRUE(std::isnan(c.x) ? std::isnan(bitmap->dpiX) : bitmap->dpiX == c.x);
            EXPECT_TRUE(std::isnan(c.y) ? std::isnan(bitmap->dpiY) : bitmap->dpiY == c.y);
        }
    }
    EXPECT_EQ(Kvi_SetImageDPI(nullptr, 96.0, 96.0), E_INVALIDARG);

    // On a real bitmap 0/0 sticks.
    KvComPtr<IWICBitmap> real = NewBitmap(4, 4, GUID_WICPixelFormat8bppGray);
    ASSERT_EQ(Kvi_SetImageDPI(real, 0.0, 0.0), S_OK);
    // Negative starting values show whether GetResolution wrote anything, since 0.0 is the
    // expected answer.
    double x = -1;
    double y = -1;
    ASSERT_EQ(real->GetResolution(&x, &y), S_OK);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
}

TEST(EntryFunctions, SaveAndLoadThroughPathStreamAndMemory) {
    TempDir dir;
    KvComPtr<IWICBitmap> bars = Bars();
    // 120 is the packed row length: 40 pixels of 3 bytes. The pixels are taken before any saving
    // and serve as the reference for every load below.
    const std::vector<BYTE> expected = Pixels(bars, 120);
    const std::string path = dir.File("bars.png");
    KviSaveOption save;
    ASSERT_EQ(Kvi_SaveImage(bars, path.c_str(), KvWicFileFormat_PNG, &save), S_OK);

    KviFileInfo file;
    ASSERT_EQ(Kvi_GetFileInfo(path.c_str(), &file), S_OK);
    EXPECT_EQ(file.cbSize, 24u);
    EXPECT_EQ(file.frameCount, 1u);
    EXPECT_EQ(file.fileFormat, KvWicFileFormat_PNG);
    const std::vector<BYTE> bytes = apitest::ReadFileBytes(path);
    // The reported source size must be the length of the file on disk, not that of the decoded
    // pixels.
    EXPECT_EQ(file.sourceSize, bytes.size());

    KviImageInfo info;
    ASSERT_EQ(Kvi_GetImageInfo(path.c_str(), 0u, &info), S_OK);
    EXPECT_EQ(info.width, 40u);
    EXPECT_EQ(info.height, 10u);
    EXPECT_EQ(info.pixelFormat, GUID_WICPixelFormat24bppBGR);

    // Path, memory and stream loads give the same pixels.
    KvComPtr<IWICBitmap> fromPath;
    ASSERT_EQ(Kvi_LoadImage(path.c_str(), 0, fromPath.put()), S_OK);
    EXPECT_EQ(Pixels(fromPath, 120), expected);
    KvComPtr<IWICBitmap> fromMemory;
    // The block overload is chosen by its arguments: a data pointer and a byte count in place of a
    // path.
    ASSERT_EQ(Kvi_LoadImage(bytes.data(), UINT(bytes.size()), 0, fromMemory.put()), S_OK);
    EXPECT_EQ(Pixels(fromMemory, 120), expected);

    KvComPtr<IStream> stream = apitest::NewWriteStream();
    ASSERT_EQ(Kvi_SaveImage(bars, stream, KvWicFileFormat_BMP, &save), S_OK);
    KvComPtr<IWICBitmap> fromStream;
    KviLoadOption option;
    KviImageInfo loaded;
    // The test does not seek between saving, loading and asking for the file record, so it relies
    // on the engine to find the start of the image in the stream.
    ASSERT_EQ(Kvi_LoadImage(stream, 0, &option, fromStream.put(), &loaded), S_OK);
    EXPECT_EQ(loaded.fileFormat, KvWicFileFormat_BMP);
    EXPECT_EQ(loaded.width, 40u);
    EXPECT_EQ(Pixels(fromStream, 120), expected);
    KviFileInfo streamFile;
    ASSERT_EQ(Kvi_GetFileInfo(stream.get(), &streamFile), S_OK);
    EXPECT_EQ(streamFile.fileFormat, KvWicFileFormat_BMP);
}

TEST(EntryFunctions, PaletteOfABitmapAFileAndABlock) {
    TempDir dir;
    KviImageInfo info;
    info.width = 8;
    info.height = 2;
    info.pixelFormat = GUID_WICPixelFormat8bppIndexed;
    KviPaletteInfo palette;
    // Three entries are enough here; the pixels below use indices 0 and 1.
    palette.count = 3;
    palette.colors[0] = 0xFF000000;
    palette.colors[1] = 0xFFFF0000;
    palette.colors[2] = 0xFF00FF00;
    KvComPtr<IWICBitmap> indexed;
    ASSERT_EQ(Kvi_CreateImage(&info, &palette, indexed.put()), S_OK);
    // Columns 4 to 7 of both rows, which gives each row four zeros and then four ones.
    const RECT right{4, 0, 8, 2};
    ASSERT_EQ(Kvi_FillRect(indexed, &right, 0x0000FF), S_OK);  // red: index 1

    KviPaletteInfo fromBitmap;
    ASSERT_EQ(Kvi_GetImagePalette(indexed.get(), &fromBitmap), S_OK);
    EXPECT_EQ(fromBitmap.count, 3u);
    EXPECT_EQ(fromBitmap.colors[1], 0xFFFF0000u);
    EXPECT_EQ(Pixels(indexed, 8), (std::vector<BYTE>{0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1}));

    const std::string path = dir.File("indexed.png");
    KviSaveOption save;
    ASSERT_EQ(Kvi_SaveImage(indexed, path.c_str(), KvWicFileFormat_PNG, &save), S_OK);
    KviPaletteInfo fromFile;
    ASSERT_EQ(Kvi_GetImagePalette(path.c_str(), 0u, &fromFile), S_OK);
    EXPECT_EQ(fromFile.colors[1], 0xFFFF0000u);
    const std::vector<BYTE> bytes = apitest::ReadFileBytes(path);
    KviPaletteInfo fromBlock;
    ASSERT_EQ(Kvi_GetImagePalette(bytes.data(), UINT(bytes.size()), 0u, &fromBlock), S_OK);
    // The records are compared byte for byte, so entries beyond the palette's count must match as
    // well as the colours in use.
    EXPECT_EQ(std::memcmp(&fromFile, &fromBlock, sizeof fromFile), 0);

    // Setting a palette record onto another bitmap.
    KvComPtr<IWICBitmap> other = NewBitmap(2, 2, GUID_WICPixelFormat8bppIndexed);
    // Uses the record read from the first bitmap unchanged, which shows that what
    // Kvi_GetImagePalette fills in is accepted as input.
    ASSERT_EQ(Kvi_SetImagePalette(other, &fromBitmap), S_OK);
    KviPaletteInfo copied;
    ASSERT_EQ(Kvi_GetImagePalette(other.get(), &copied), S_OK);
    EXPECT_EQ(copied.colors[2], 0xFF00FF00u);
}

TEST(EntryFunctions, AFailedOpenIsReturnedAndLoggedOnceAtTheFirstLine) {
    TempDir dir;
    const std::string path = dir.File("notes.txt");
    // 200 equal letters match no image format, so the open itself has to fail.
    apitest::WriteFileBytes(path, std::vector<BYTE>(200, 'x'));
    HRESULT opened = S_OK;
    {
        // The driver is asked directly for its failure code, which the entry must return
        // unchanged. The block ends its life before the log capture starts, so its own messages
        // are not among the lines counted.
        KVWICIMAGE::KVWicImageTemplate driver;
        opened = driver.Initialize(path.c_str(), 0u);
    }
    ASSERT_TRUE(FAILED(opened));

    optest::LogCapture log;
    KviImageInfo info;
    EXPECT_EQ(Kvi_GetImageInfo(path.c_str(), 0u, &info), opened);
    EXPECT_EQ(EntryLines(log, "Kvi_GetImageInfo"), 1u);
    char expected[64];
    // The text is built from the code the driver gave, so the check does not depend on which
    // failure that is.
    std::snprintf(expected, sizeof expected, "Error: HRESULT 0x%08X.", static_cast<unsigned>(opened));
    EXPECT_TRUE(log.Has({expected, "Function: Kvi_GetImageInfo (File: KvWicUtil; Line: 438)."}));

    // Engine failures after a good open pass unchanged and unlogged by the entry.
    const std::string png = dir.File("ok.png");
    KviSaveOption save;
    ASSERT_EQ(Kvi_SaveImage(Bars(), png.c_str(), KvWicFileFormat_PNG, &save), S_OK);
    KviImageInfo beyond;
    const size_t before = EntryLines(log, "Kvi_GetImageInfo");
    // The PNG holds one frame, so index 5 is past its end. Lines already logged were counted just
    // before, and this call may add exactly one.
    const HRESULT missing = Kvi_GetImageInfo(png.c_str(), 5u, &beyond);
    EXPECT_TRUE(FAILED(missing));
    EXPECT_EQ(EntryLines(log, "Kvi_GetImageInfo"), before + 1);  // the open, at its first line
}

TEST(EntryFunctions, FailingCallsLeaveNullAndReleaseNothing) {
    TempDir dir;
    const std::string missing = dir.File("missing.png");
    // Its width and height are zero, which makes it a request Kvi_CreateImage must refuse.
    KviImageInfo bad;  // zero size
    // The bytes after the first three are zero. The block is neither a known image file nor a DIB
    // with a valid header.
    const BYTE junk[16] = {1, 2, 3};
    KvComPtr<IWICBitmap> source = Bars();
    const KviAlphaMaskOption* noMaskOption = nullptr;
    struct Call {
        const char* name;
        std::function<HRESULT(IWICBitmap**)> run;
    };
    // Each row wraps one entry so that the loop can give them all the same out pointer. The
    // failures have different causes: a missing file, junk data, a null source, 3 bits for gray,
    // no mask option and a zero size.
    const Call calls[] = {
        {"LoadImage", [&](IWICBitmap** out) { return Kvi_LoadImage(missing.c_str(), 0, out); }},
        {"LoadImageMemory", [&](IWICBitmap** out) { return Kvi_LoadImage(junk, UINT(sizeof junk), 0, out); }},
        {"CreateImageFromDIB", [&](IWICBitmap** out) { return Kvi_CreateImageFromDIB(junk, UINT(sizeof junk), out); }},
        {"CreateImage", [&](IWICBitmap** out) { return Kvi_CreateImage(&bad, out); }},
        {"CopyImage", [&](IWICBitmap** out) { return Kvi_CopyImage(nullptr, out); }},
        {"ChangeToGray", [&](IWICBitmap** out) { return Kvi_ChangeToGray(source, 3, out); }},
        {"CreateAlphaMask", [&](IWICBitmap** out) { return Kvi_CreateAlphaMask(source, out, noMaskOption); }},
        {"Resize", [&](IWICBitmap** out) { return Kvi_Resize(source, 0, 0, nullptr, out); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        // A pointer that must never be released or read.
        IWICBitmap* out = reinterpret_cast<IWICBitmap*>(static_cast<uintptr_t>(0x10));
        // The pointer starts as an address that is not an object. An entry that released or read
        // the old value would crash, and one that returned early without clearing it would fail
        // the next check.
        EXPECT_TRUE(FAILED(call.run(&out)));
        EXPECT_EQ(out, nullptr);
    }
    // The same starting value on a succeeding call: it has to be overwritten, again without being
    // released first.
    IWICImagingFactory* factory = reinterpret_cast<IWICImagingFactory*>(static_cast<uintptr_t>(0x10));
    ASSERT_EQ(Kvi_GetWindowsImagingFactory(&factory), S_OK);
    ASSERT_NE(factory, nullptr);
    factory->Release();
    EXPECT_EQ(Kvi_GetWindowsImagingFactory(nullptr), E_POINTER);

    // A null out still reaches the engine, which refuses it.
    EXPECT_TRUE(FAILED(Kvi_CopyImage(source, nullptr)));
    EXPECT_TRUE(FAILED(Kvi_LoadImage(missing.c_str(), 0, nullptr)));
}

TEST(EntryFunctions, ACreatingCallHandsOutOneReference) {
    TempDir dir;
    KvComPtr<IWICBitmap> source = Bars();
    const std::string path = dir.File("one.png");
    KviSaveOption save;
    ASSERT_EQ(Kvi_SaveImage(source, path.c_str(), KvWicFileFormat_PNG, &save), S_OK);
    struct Call {
        const char* name;
        std::function<HRESULT(IWICBitmap**)> run;
    };
    // Columns and rows 1 to 4, well inside the 40 x 10 source, so the crop succeeds.
    const RECT crop{1, 1, 5, 5};
    const Call calls[] = {
        {"LoadImage", [&](IWICBitmap** out) { return Kvi_LoadImage(path.c_str(), 0, out); }},
        {"CopyImage", [&](IWICBitmap** out) { return Kvi_CopyImage(source, out); }},
        {"CropRect", [&](IWICBitmap** out) { return Kvi_CropRect(source, &crop, out); }},
        {"FlipRotate", [&](IWICBitmap** out) { return Kvi_FlipRotate(source, WICBitmapTransformRotate90, out); }},
        {"ChangeToGray", [&](IWICBitmap** out) { return Kvi_ChangeToGray(source, 8, out); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.name);
        IWICBitmap* out = nullptr;
        ASSERT_EQ(call.run(&out), S_OK);
        ASSERT_NE(out, nullptr);
        // A count of 1 means that the caller holds the only reference; a higher one would leak the
        // bitmap after the release below.
        EXPECT_EQ(RefCount(out), 1u);
        EXPECT_EQ(out->Release(), 0u);
    }
}

TEST(EntryFunctions, ANullLoadOptionKeepsStopOnErrorAndTheImageClassRefusesIt) {
    TempDir dir;
    const std::string path = dir.File("bars.png");
    KviSaveOption save;
    ASSERT_EQ(Kvi_SaveImage(Bars(), path.c_str(), KvWicFileFormat_PNG, &save), S_OK);
    KvComPtr<IWICBitmap> bitmap;
    KviImageInfo info;
    // With no option record the long form is refused before a bitmap is made, so the out pointer
    // is still null and can be used again for the short form.
    EXPECT_EQ(Kvi_LoadImageEx(path.c_str(), 0, nullptr, bitmap.put(), &info), E_INVALIDARG);
    EXPECT_EQ(bitmap, nullptr);
    // The short form's default record asks to continue, and its record stays inside.
    ASSERT_EQ(Kvi_LoadImage(path.c_str(), 0, bitmap.put()), S_OK);
}

TEST(EntryFunctions, CreateImageFromDIBTakesAPackedDibOrAnyImageFile) {
    // A 2 x 2 24-bit bottom-up packed DIB: header, then rows of 8 bytes (padded).
    std::vector<BYTE> dib(40 + 16, 0);
    // The first three header fields: its own size of 40 bytes, width 2 and height 2. A positive
    // height means that the bottom row is stored first. The fields not set here stay zero, which
    // for the compression field means plain RGB.
    const uint32_t header[] = {40, 2, 2};
    std::memcpy(dib.data(), header, sizeof header);
    dib[12] = 1;   // planes
    dib[14] = 24;  // bits per pixel
    // Each row has 6 bytes of pixels and 2 of padding to reach a multiple of 4. In blue, green,
    // red order the first stored row is red and green, the second blue and white.
    const BYTE rows[16] = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
    std::memcpy(dib.data() + 40, rows, sizeof rows);
    KvComPtr<IWICBitmap> bitmap;
    ASSERT_EQ(Kvi_CreateImageFromDIB(dib.data(), UINT(dib.size()), bitmap.put()), S_OK);
    KviImageInfo info;
    ASSERT_EQ(Kvi_GetImageInfo(bitmap.get(), &info), S_OK);
    EXPECT_EQ(info.width, 2u);
    EXPECT_EQ(info.height, 2u);
    // Top row first: the DIB's second row.
    const std::vector<BYTE> pixels = Pixels(bitmap, 6);
    // Blue and white, the row stored last, must come out on top, and without the two padding
    // bytes.
    EXPECT_EQ(std::vector<BYTE>(pixels.begin(), pixels.begin() + 6), (std::vector<BYTE>{255, 0, 0, 255, 255, 255}));

    KvComPtr<IStream> png = apitest::NewWriteStream();
    KviSaveOption save;
    ASSERT_EQ(Kvi_SaveImage(Bars(), png, KvWicFileFormat_PNG, &save), S_OK);
    // Reads the whole stream back into memory, because the DIB entry takes a block and not a
    // stream.
    const std::vector<BYTE> bytes = apitest::StreamBytes(png);
    KvComPtr<IWICBitmap> fromPng;
    ASSERT_EQ(Kvi_CreateImageFromDIB(bytes.data(), UINT(bytes.size()), fromPng.put()), S_OK);
}

TEST(EntryFunctions, ConvertFileByPathAndStream) {
    TempDir dir;
    KvComPtr<IWICBitmap> bars = Bars();
    const std::string png = dir.File("in.png");
    KviSaveOption save;
    ASSERT_EQ(Kvi_SaveImage(bars, png.c_str(), KvWicFileFormat_PNG, &save), S_OK);
    const std::string bmp = dir.File("out.bmp");
    KviLoadOption option;
    // The output format is given by the argument; the file record read next confirms what was
    // really written.
    ASSERT_EQ(Kvi_ConvertFile(png.c_str(), 0, &option, bmp.c_str(), KvWicFileFormat_BMP, &save), S_OK);
    KviFileInfo file;
    ASSERT_EQ(Kvi_GetFileInfo(bmp.c_str(), &file), S_OK);
    EXPECT_EQ(file.fileFormat, KvWicFileFormat_BMP);
    KvComPtr<IWICBitmap> back;
    ASSERT_EQ(Kvi_LoadImage(bmp.c_str(), 0, back.put()), S_OK);
    // Neither PNG nor BMP loses anything, so the converted image must equal the source exactly.
    EXPECT_EQ(Pixels(back, 120), Pixels(bars, 120));

    // Declared before the stream over it and so destroyed after it. It is also the reference copy
    // for the last check of this test.
    const std::vector<BYTE> bytes = apitest::ReadFileBytes(png);
    KvComPtr<IStream> source;
    ASSERT_EQ(KVWICKERNEL::StreamImplCreator::CreateFixedReadOnlyMemoryStream(bytes.data(), UINT(bytes.size()),
                                                                             source.put()),
              S_OK);
    KvComPtr<IStream> target = apitest::NewWriteStream();
    // JPEG is lossy, so just the format of the result is checked and not its pixels.
    ASSERT_EQ(Kvi_ConvertFile(source.get(), 0, &option, target.get(), KvWicFileFormat_JPEG, &save), S_OK);
    KviFileInfo jpeg;
    ASSERT_EQ(Kvi_GetFileInfo(target.get(), &jpeg), S_OK);
    EXPECT_EQ(jpeg.fileFormat, KvWicFileFormat_JPEG);
    // Refused onto its own source; a null load option is refused by the image class.
    EXPECT_TRUE(FAILED(Kvi_ConvertFile(png.c_str(), 0, &option, png.c_str(), KvWicFileFormat_PNG, &save)));
    EXPECT_EQ(Kvi_ConvertFile(png.c_str(), 0, nullptr, bmp.c_str(), KvWicFileFormat_BMP, &save), E_INVALIDARG);
    // The source file must be unchanged byte for byte, which shows that the refused conversion
    // onto itself did not truncate or rewrite it first.
    EXPECT_EQ(apitest::ReadFileBytes(png), bytes);
}

TEST(EntryFunctions, FileInfoOfAMultiPageTiffIsThatOfItsFirstPage) {
    TempDir dir;
    const std::string path = dir.File("three.tif");
    // The first page differs from the others in size, depth and compression, so a record taken
    // from the wrong page would show. The pages give no maker and get WriteTiff's own byte
    // pattern.
    ASSERT_TRUE(apitest::WriteTiff(path, {{64, 32, COMPRESSION_CCITTFAX4, 1},
                                          {16, 16, COMPRESSION_LZW, 8},
                                          {16, 16, COMPRESSION_LZW, 8}}));
    KviFileInfo info;
    ASSERT_EQ(Kvi_GetFileInfo(path.c_str(), &info), S_OK);
    EXPECT_EQ(info.frameCount, 3u);
    EXPECT_EQ(info.fileFormat, KvWicFileFormat_TIFF_CCITT4);
    KviImageInfo second;
    // Frame indices count from 0, so 1 is the second page, which has its own width and
    // compression.
    ASSERT_EQ(Kvi_GetImageInfo(path.c_str(), 1u, &second), S_OK);
    EXPECT_EQ(second.width, 16u);
    EXPECT_EQ(second.fileFormat, KvWicFileFormat_TIFF_LZW);
}

// An uncompressed 8-bit gray TIFF, directory first, whose one strip holds only
// `present` of its width * height bytes.
std::vector<BYTE> CutTiff(UINT width, UINT height, UINT present) {
    // The TIFF header: II for little-endian, the number 42, and the offset 8 at which the
    // directory begins, directly after these 8 bytes.
    std::vector<BYTE> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) {
        out.push_back(BYTE(v));
        out.push_back(BYTE(v >> 8));
    };
    // Low half first, to match the byte order the header announces.
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const uint32_t entries = 8;
    // Where the strip starts: 8 bytes of header, 2 for the entry count, 8 entries of 12 bytes and
    // 4 for the next-directory offset make 110. It has to be known before the entries are written,
    // as one of them holds it.
    const uint32_t data = 8 + 2 + entries * 12 + 4;
    // Tag, type and value, in the ascending tag order TIFF asks for; type 3 is a 16-bit and type 4
    // a 32-bit value. The last entry states the full strip length of width * height even when
    // fewer bytes follow, and that is what makes the file a cut one.
    const uint32_t tags[entries][3] = {
        {256, 4, width}, {257, 4, height}, {258, 3, 8}, {259, 3, 1},
        {262, 3, 1},     {273, 4, data},   {278, 4, height}, {279, 4, width * height},
    };
    put16(entries);
    for (const auto& tag : tags) {
        put16(tag[0]);
        put16(tag[1]);
        put32(1);
        // A 16-bit value fills the first half of the 4-byte value field, and the zero after it
        // keeps the entry at 12 bytes.
        if (tag[1] == 3) {
            put16(tag[2]);
            put16(0);
        } else {
            put32(tag[2]);
        }
    }
    // A next-directory offset of 0 marks this page as the last.
    put32(0);
    for (UINT i = 0; i < present; ++i) {
        // Keeps the low byte of a running multiple, so the data varies: i = 20 gives 260, stored
        // as 4.
        out.push_back(BYTE(i * 13));
    }
    return out;
}

TEST(EntryFunctions, ATiffCutInsideAStripLoadsOnlyWhenAskedToContinue) {
    TempDir dir;
    const std::string path = dir.File("cut.tif");
    // The strip claims 64 * 64 = 4096 bytes but holds 1000, which is 15 full rows and 40 bytes of
    // the next, so the data ends in the middle of a row.
    apitest::WriteFileBytes(path, CutTiff(64, 64, 1000));

    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(Kvi_LoadImage(path.c_str(), 0, bitmap.put()), S_OK);
    KvComPtr<IWICBitmap> strict;
    KviLoadOption zero;
    KviImageInfo info;
    // The same file that the short form has just loaded is refused with this option record, so the
    // difference lies in the options and not in the file.
    EXPECT_TRUE(FAILED(Kvi_LoadImageEx(path.c_str(), 0, &zero, strict.put(), &info)));
    EXPECT_EQ(strict, nullptr);
    // The whole file loads either way.
    apitest::WriteFileBytes(path, CutTiff(64, 64, 64 * 64));
    // With all 4096 bytes present the strict record succeeds too, which shows that the failure
    // above came from the missing data. strict is still null from that call and can be filled now.
    EXPECT_EQ(Kvi_LoadImageEx(path.c_str(), 0, &zero, strict.put(), &info), S_OK);
}

}  // namespace
