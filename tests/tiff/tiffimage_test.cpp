// The TIFF image class: detection, binding, records, pages, the frame decoder, the
// save-option check.
#include <gtest/gtest.h>

#include "tests/tiff/tiff_save_support.h"

using namespace tiffsave;

namespace {

// A page of width x height 8-bit gray from Pattern(seed), compressed as given.
void WriteGrayPage(TIFF* tif, UINT width, UINT height, int compression, UINT seed) {
    // Strips hold 7 rows, so 16 rows make strips of 7, 7 and 2 and a 20-row page ends with one of
    // 6. A short last strip is thus part of the pages built here.
    SetStripPage(tif, width, height, 8, 1, PHOTOMETRIC_MINISBLACK, 7, PLANARCONFIG_CONTIG, compression);
    WriteStrips(tif, Pattern(size_t(width) * height, seed), width, height, 7);
}

// Page p is 20 + p wide and 16 high, uses seed p + 1 and has a compression of its own. Width,
// format or pixels alone therefore tell which page was bound: page 2 is 22 wide, LZW, seed 3.
std::vector<BYTE> ThreePages() {
    return MakeTiff([](TIFF* tif) {
        const int compressions[3] = {COMPRESSION_NONE, COMPRESSION_PACKBITS, COMPRESSION_LZW};
        for (UINT page = 0; page < 3; ++page) {
            WriteGrayPage(tif, 20 + page, 16, compressions[page], page + 1);
            // Ends the current page; without it the tags of the next round would land in the same
            // directory.
            TIFFWriteDirectory(tif);
        }
    });
}

}  // namespace

TEST(KVTiffImageImpl, DetectsOnlyClassicTiffSignatures) {
    // Empty and three-byte inputs are shorter than the four-byte signature. In the MM row the
    // bytes 2A 00 read big-endian as 0x2A00, which is 10752 and not 42. The last row starts like a
    // JPEG file.
    const std::vector<std::vector<BYTE>> refused = {
        {},
        {0x49, 0x49, 0x2A},
        {0x49, 0x49, 0x2B, 0x00, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // BigTIFF
        {0x4D, 0x4D, 0x2A, 0x00, 0, 0, 0, 8},                          // wrong byte order of 42
        {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0},
    };
    for (const auto& bytes : refused) {
        KvComPtr<IStream> stream = StreamOf(bytes);
        HRESULT hr = S_OK;
        // OpenImage hands back the object even when binding fails and puts the result in hr, so
        // the refused object can be examined further.
        KvComPtr<IKVWicImage> image = OpenImage(stream, 0, &hr);
        EXPECT_EQ(hr, KV_E_UNSUPPORTED_TYPE) << bytes.size();
        KviImageInfo info;
        // A refused stream must leave no half-bound state, so the getter answers as on a fresh
        // object.
        EXPECT_EQ(image->GetImageInfo(&info), WINCODEC_ERR_NOTINITIALIZED);
        // Unbound: it can still be bound afterwards.
        EXPECT_EQ(image->Initialize(StreamOf(ThreePages()), 0, true), S_OK);
    }
}

TEST(KVTiffImageImpl, BindsPagesAndReportsTheFileByTheBoundPage) {
    KvComPtr<IStream> stream = StreamOf(ThreePages());
    // Page 2 is bound because its compression differs from page 0's. A file format taken from the
    // first page would come out as uncompressed and fail the checks below.
    KvComPtr<IKVWicImage> image = OpenImage(stream, 2);
    KviFileInfo file;
    ASSERT_EQ(image->GetFileInfo(&file), S_OK);
    // The count covers the whole chain even though a later page is bound.
    EXPECT_EQ(file.frameCount, 3u);
    EXPECT_EQ(file.fileFormat, KvWicFileFormat_TIFF_LZW);
    EXPECT_EQ(file.sourceSize, BytesOf(stream).size());
    KviImageInfo info;
    ASSERT_EQ(image->GetImageInfo(&info), S_OK);
    EXPECT_EQ(info.width, 22u);
    EXPECT_EQ(info.fileFormat, KvWicFileFormat_TIFF_LZW);
    EXPECT_EQ(info.pixelFormat, GUID_WICPixelFormat8bppGray);
    bool multi = false;
    EXPECT_EQ(image->IsMultiPage(&multi), S_OK);
    EXPECT_TRUE(multi);
    KvWicFileFormat format = 0;
    EXPECT_EQ(image->GetFileFormat(&format), S_OK);
    EXPECT_EQ(format, KvWicFileFormat_TIFF_LZW);
    // An object binds once. A second attempt is refused in either direction, even with the stream
    // it already holds.
    EXPECT_EQ(image->Initialize(stream, 0, true), KV_E_ALREADY_INITIALIZED);
    EXPECT_EQ(image->InitializeForSave(stream, KvWicFileFormat_TIFF), KV_E_ALREADY_INITIALIZED);
    IWICBitmap* thumbnail = nullptr;
    EXPECT_EQ(image->GetThumbnail(&thumbnail, &info), E_NOTIMPL);

    // The pixels of page 2, through the post-load step.
    KvComPtr<IWICBitmap> bitmap = LoadPage(image);
    // 22 x 16 gray pixels are 352 bytes, so the vectors match only if the rows come back without
    // padding. Seed 3 belongs to page 2.
    EXPECT_EQ(PixelsOf(bitmap), Pattern(22 * 16, 3));
}

TEST(KVTiffImageImpl, RefusesFramesOutOfRange) {
    KvComPtr<IStream> stream = StreamOf(ThreePages());
    const struct {
        UINT frame;
        HRESULT expected;
    } cases[] = {{65536, E_INVALIDARG}, {0xFFFFFFFF, E_INVALIDARG}, {3, E_FAIL}, {65535, E_FAIL}};
    // Two refusals are told apart. Indexes above 65535 fail as arguments, while smaller ones fail
    // because the chain has no such page. 3 is the first page missing from a file of three, and
    // 65535 is the largest index that gets as far as the chain.
    for (const auto& c : cases) {
        HRESULT hr = S_OK;
        KvComPtr<IKVWicImage> image = OpenImage(stream, c.frame, &hr);
        EXPECT_EQ(hr, c.expected) << c.frame;
        KvComPtr<IStream> bound;
        // The stream must not stay attached after a failed bind.
        EXPECT_EQ(image->GetStream(bound.put()), WINCODEC_ERR_NOTINITIALIZED);
    }
    KvComPtr<IKVWicImage> image = NewImage();
    EXPECT_EQ(image->Initialize(nullptr, 0, true), E_INVALIDARG);
}

TEST(KVTiffImageImpl, ReadsBigEndianFilesLikeLittleEndianOnes) {
    // The libtiff modes "wl" and "wb" force the byte order of the file. Samples are single bytes,
    // so both files must give the same pixels while their tags and offsets are stored in opposite
    // orders.
    for (const char* mode : {"wl", "wb"}) {
        KvComPtr<IStream> stream = StreamOf(MakeTiff([](TIFF* tif) { WriteGrayPage(tif, 33, 20, COMPRESSION_LZW, 9); }, mode));
        KvComPtr<IKVWicImage> image = OpenImage(stream);
        KvComPtr<IWICBitmapSource> source;
        ASSERT_EQ(image->GetBitmapSource(source.put()), S_OK) << mode;
        EXPECT_EQ(PixelsOf(source), Pattern(33 * 20, 9)) << mode;
    }
}

TEST(KVTiffImageImpl, UnboundAndWriteObjectsRefuseReading) {
    // Created but never bound, so each getter below has to check the state before it touches a
    // reader.
    KvComPtr<IKVWicImage> image = NewImage();
    KviFileInfo file;
    KviImageInfo info;
    KviPaletteInfo palette;
    bool multi = false;
    KvComPtr<IWICBitmapSource> source;
    KvComPtr<IWICBitmapFrameDecode> frame;
    KvComPtr<IWICMetadataBlockReader> metadata;
    std::vector<WICRect> segments;
    EXPECT_EQ(image->GetFileInfo(&file), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(image->GetImageInfo(&info), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(image->GetImagePalette(&palette), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(image->IsMultiPage(&multi), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(image->GetBitmapSource(source.put()), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(image->GetSegments(&segments, 1, 1), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(image->LoadMetadata(metadata.put()), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(image->GetBitmapFrameDecode(frame.put()), WINCODEC_ERR_NOTINITIALIZED);
    // Null arguments still yield the not-initialized code, as the missing binding is reported
    // first. A bound image answers E_NOTIMPL instead.
    EXPECT_EQ(image->GetThumbnail(nullptr, nullptr), WINCODEC_ERR_NOTINITIALIZED);

    // Bound for writing: no reader, so no frame decoder.
    KvComPtr<IStream> target = StreamOf({});
    // The calls refused above must not have spoiled the object: it can still be bound, here for
    // writing.
    EXPECT_EQ(image->InitializeForSave(target, KvWicFileFormat_TIFF_CCITT4), S_OK);
    EXPECT_EQ(image->GetBitmapFrameDecode(frame.put()), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(image->InitializeForSave(target, KvWicFileFormat_TIFF), KV_E_ALREADY_INITIALIZED);
}

TEST(KVTiffImageImpl, WritesOnlyTheSixTiffCompressions) {
    KvComPtr<IStream> target = StreamOf({});
    // The refused formats include TIFF kinds that cannot be written as well as formats that are
    // not TIFF at all. The rounds share one target because they only bind and never save a bitmap.
    for (KvWicFileFormat format : {KvWicFileFormat_TIFF_CCITT3, KvWicFileFormat_TIFF_OJPEG, KvWicFileFormat_BMP,
                                   KvWicFileFormat_PCX, KvWicFileFormat_TIFF_Other}) {
        KvComPtr<IKVWicImage> image = NewImage();
        EXPECT_EQ(image->InitializeForSave(target, format), KV_E_UNSUPPORTED_TYPE) << format;
        // Reset: a later bind works.
        EXPECT_EQ(image->InitializeForSave(target, KvWicFileFormat_TIFF), S_OK);
    }
    KvComPtr<IKVWicImage> image = NewImage();
    EXPECT_EQ(image->InitializeForSave(nullptr, KvWicFileFormat_TIFF), E_INVALIDARG);
}

TEST(KVTiffImageImpl, SegmentsAndArgumentChecks) {
    // No frame is given, which binds page 0, the one of 20 x 16.
    KvComPtr<IKVWicImage> image = OpenImage(StreamOf(ThreePages()));
    std::vector<WICRect> segments;
    EXPECT_EQ(image->GetSegments(nullptr, 1, 1), E_INVALIDARG);
    EXPECT_EQ(image->GetSegments(&segments, 0, 1), E_INVALIDARG);
    // This call leaves one rectangle in the vector, and the refusal of a filled vector below
    // depends on it. Clearing the vector in between would turn that call into a valid one.
    ASSERT_EQ(image->GetSegments(&segments, 1, 1), S_OK);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].Width, 20);
    EXPECT_EQ(segments[0].Height, 16);
    EXPECT_EQ(image->GetSegments(&segments, 1, 1), E_INVALIDARG);  // not empty
    EXPECT_EQ(image->GetImageInfo(nullptr), E_INVALIDARG);
    KviLoadOption option;
    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(image->LoadImage(nullptr, nullptr, bitmap.put()), E_INVALIDARG);
    EXPECT_EQ(image->LoadImage(&option, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(image->LoadImage(&option, nullptr, bitmap.put()), S_OK);  // operations may be null
}

TEST(KVTiffImageImpl, FrameDecodersReadBandsOnDemandAndMatchTheFullLoad) {
    const UINT width = 40;
    const UINT height = 30;
    // Rows are 40 * 3 = 120 bytes and strips hold 4 rows, so the page has seven full strips and a
    // last one of 2 rows.
    KvComPtr<IStream> stream = StreamOf(MakeTiff([&](TIFF* tif) {
        SetStripPage(tif, width, height, 8, 3, PHOTOMETRIC_RGB, 4, PLANARCONFIG_CONTIG, COMPRESSION_LZW);
        WriteStrips(tif, Pattern(size_t(width) * 3 * height, 5), width * 3, height, 4);
    }));
    KvComPtr<IKVWicImage> image = OpenImage(stream);
    KvComPtr<IWICBitmapSource> full;
    ASSERT_EQ(image->GetBitmapSource(full.put()), S_OK);
    UINT stride = 0;
    const std::vector<BYTE> all = PixelsOf(full, &stride);

    KvComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(image->GetBitmapFrameDecode(frame.put()), S_OK);
    // The bands are chosen to cut across the 4-row strips. The second starts at row 5, inside the
    // strip of rows 4 to 7, and goes back over rows already delivered. The third skips rows 15 to
    // 19 and ends in the short last strip.
    for (const WICRect rect : {WICRect{0, 0, INT(width), 10}, WICRect{0, 5, INT(width), 10}, WICRect{0, 20, INT(width), 10}}) {
        const std::vector<BYTE> part = PixelsOf(frame, nullptr, &rect);
        const UINT partStride = UINT(rect.Width) * 3;
        for (INT y = 0; y < rect.Height; ++y) {
            // Compared row by row because the band and the full image each have their own stride.
            // Row 0 of the second band is row 5 of the page, which starts at byte 5 * stride of
            // the full load.
            ASSERT_EQ(0, std::memcmp(part.data() + y * partStride, all.data() + (rect.Y + y) * stride + rect.X * 3,
                                     partStride))
                << "row " << rect.Y + y;
        }
    }
    // Each call gives a new decoder over a chain of its own.
    KvComPtr<IWICBitmapFrameDecode> second;
    ASSERT_EQ(image->GetBitmapFrameDecode(second.put()), S_OK);
    EXPECT_NE(frame.get(), second.get());
    // The first decoder has already read to the last row. The second must still deliver the page
    // from its top, which fails if the two share a reading position.
    EXPECT_EQ(PixelsOf(second), all);
}

TEST(KVTiffImageImpl, SaveOptionCheck) {
    KvComPtr<IKVWicImage> source = OpenImage(StreamOf(ThreePages()));
    KvComPtr<IWICBitmapSource> bitmap;
    ASSERT_EQ(source->GetBitmapSource(bitmap.put()), S_OK);

    // Both flags: refused whatever the target holds.
    KvComPtr<IKVWicImage> image = NewImage();
    // This one stream carries its content through the whole test: empty, then one page, then two,
    // then one again. The steps cannot be reordered.
    KvComPtr<IStream> empty = StreamOf({});
    ASSERT_EQ(image->InitializeForSave(empty, KvWicFileFormat_TIFF), S_OK);
    KviSaveOption both = SaveOption(true, true);
    // A refused save leaves the object bound, and the same object performs the accepted saves
    // below.
    EXPECT_EQ(image->SaveBitmap(bitmap, &both), E_INVALIDARG);
    EXPECT_EQ(image->SaveBitmap(bitmap, nullptr), E_INVALIDARG);

    // Append to an empty stream acts as overwrite, and the accepted copy says so.
    KviSaveOption append = SaveOption(true, false);
    ASSERT_EQ(image->SaveBitmap(bitmap, &append), S_OK);
    // The accepted options are read through the concrete class, hence the cast from the interface.
    auto* tiff = dynamic_cast<KVTiffImageImpl*>(image.get());
    ASSERT_NE(tiff, nullptr);
    EXPECT_EQ(tiff->AcceptedSaveOption().append, 0);
    EXPECT_EQ(tiff->AcceptedSaveOption().overwrite, 1);
    {
        TiffReadBack back(BytesOf(empty));
        ASSERT_NE(back.get(), nullptr);
        EXPECT_EQ(TIFFNumberOfDirectories(back.get()), 1u);
    }

    // A non-empty target with neither flag: refused, untouched.
    const std::vector<BYTE> before = BytesOf(empty);
    KviSaveOption neither = SaveOption(false, false);
    // Without either flag existing content counts as a file in the way, so the caller gets the
    // file-exists error.
    EXPECT_EQ(image->SaveBitmap(bitmap, &neither), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    EXPECT_EQ(BytesOf(empty), before);

    // Append to a readable TIFF adds one page; overwrite starts again.
    ASSERT_EQ(image->SaveBitmap(bitmap, &append), S_OK);
    {
        TiffReadBack back(BytesOf(empty));
        // The same option struct turned into an overwrite on the empty stream. It adds a page here
        // only because that change went into the accepted copy and not into the caller's struct.
        EXPECT_EQ(TIFFNumberOfDirectories(back.get()), 2u);
    }
    KviSaveOption overwrite = SaveOption(false, true);
    ASSERT_EQ(image->SaveBitmap(bitmap, &overwrite), S_OK);
    {
        TiffReadBack back(BytesOf(empty));
        // Down from two pages to one: the old chain is gone.
        EXPECT_EQ(TIFFNumberOfDirectories(back.get()), 1u);
    }
}

TEST(KVTiffImageImpl, AppendRefusesTargetsThatCannotTakeAPage) {
    KvComPtr<IKVWicImage> source = OpenImage(StreamOf(ThreePages()));
    KvComPtr<IWICBitmapSource> bitmap;
    ASSERT_EQ(source->GetBitmapSource(bitmap.put()), S_OK);
    // A first page no loader accepts (RGB of one sample).
    const std::vector<BYTE> odd = MakeTiff([](TIFF* tif) {
        // RGB needs at least three samples per pixel, so these tags contradict each other. libtiff
        // still writes the page, which gives a well-formed file whose first page cannot be loaded.
        SetStripPage(tif, 8, 8, 8, 1, PHOTOMETRIC_RGB, 8, PLANARCONFIG_CONTIG, COMPRESSION_NONE);
        WriteStrips(tif, Pattern(8 * 8), 8, 8, 8);
    });
    struct Case {
        std::string name;
        std::vector<BYTE> bytes;
        HRESULT expected;
    };
    // The codes separate two causes. A classic TIFF whose pages cannot be used gives
    // WINCODEC_ERR_BADIMAGE, and a target that is no classic TIFF gives E_FAIL.
    std::vector<Case> cases = {{"unloadable first page", odd, WINCODEC_ERR_BADIMAGE},
                               {"not TIFF", std::vector<BYTE>(100, 7), E_FAIL}};
    const std::string images = CorpusDir() + "/libtiff-test/images/";
    for (const char* name : {"test_ifd_loop_to_first.tif", "test_ifd_loop_to_self.tif"}) {
        const std::vector<BYTE> bytes = ReadFileBytes(images + name);
        // An empty result drops the case. An empty target would not be refused at all, since
        // append then acts as overwrite.
        if (!bytes.empty()) {
            cases.push_back({name, bytes, WINCODEC_ERR_BADIMAGE});
        }
    }
    // A BigTIFF target (libtiff's "w8").
    cases.push_back({"BigTIFF", MakeTiff([](TIFF* tif) { WriteGrayPage(tif, 8, 8, COMPRESSION_NONE, 1); }, "w8"),
                     E_FAIL});
    for (const Case& c : cases) {
        KvComPtr<IStream> target = StreamOf(c.bytes);
        KvComPtr<IKVWicImage> image = NewImage();
        // Binding for save succeeds whatever the target holds; the content is judged only when a
        // bitmap is saved.
        ASSERT_EQ(image->InitializeForSave(target, KvWicFileFormat_TIFF), S_OK);
        const KviSaveOption append = SaveOption(true, false);
        EXPECT_EQ(image->SaveBitmap(bitmap, &append), c.expected) << c.name;
        // The check has to come before the first write, so a refused target keeps each of its
        // bytes.
        EXPECT_EQ(BytesOf(target), c.bytes) << c.name;
    }
}
