// The TIFF image class's metadata: the bound page's IFD through the platform's IFD
// reader, in a block reader of the TIFF container.
#include <gtest/gtest.h>

#include "tests/tiff/tiff_save_support.h"

using namespace tiffsave;

namespace {

// The pages are 30 and 31 wide, so ImageWidth alone shows whose directory was read. The mode goes
// on to libtiff, where "wb" writes big-endian.
std::vector<BYTE> TwoPages(const char* mode = "w") {
    return MakeTiff(
        [](TIFF* tif) {
            for (UINT page = 0; page < 2; ++page) {
                SetStripPage(tif, 30 + page, 20, 8, 1, PHOTOMETRIC_MINISBLACK, 20, PLANARCONFIG_CONTIG,
                             COMPRESSION_NONE);
                WriteStrips(tif, Pattern(size_t(30 + page) * 20, page), 30 + page, 20, 20);
                TIFFWriteDirectory(tif);
            }
        },
        mode);
}

// ImageWidth from the page's metadata.
UINT ImageWidthOf(IKVWicImage* image) {
    KvComPtr<IWICMetadataBlockReader> block;
    EXPECT_EQ(image->LoadMetadata(block.put()), S_OK);
    // Each failure returns 0, which matches neither page width, so the caller's comparison fails
    // as well.
    if (block == nullptr) return 0;
    KvComPtr<IWICMetadataReader> reader;
    EXPECT_EQ(block->GetReaderByIndex(0, reader.put()), S_OK);
    if (reader == nullptr) return 0;
    PROPVARIANT id;
    PropVariantInit(&id);
    // The IFD reader finds its entries by numeric tag, passed as VT_UI2; 256 is ImageWidth.
    id.vt = VT_UI2;
    id.uiVal = 256;
    PROPVARIANT value;
    PropVariantInit(&value);
    EXPECT_EQ(reader->GetValue(nullptr, &id, &value), S_OK);
    // TIFF allows ImageWidth as SHORT or LONG, so both value types are taken. Another type gives
    // 0.
    const UINT width = value.vt == VT_UI2 ? value.uiVal : value.vt == VT_UI4 ? value.ulVal : 0;
    PropVariantClear(&value);
    return width;
}

}  // namespace

TEST(TiffImageMetadata, TheBoundPagesDirectoryInATiffBlockReader) {
    const std::vector<BYTE> file = TwoPages();
    KvComPtr<IKVWicImage> image = OpenImage(StreamOf(file), 1);
    KvComPtr<IWICMetadataBlockReader> block;
    ASSERT_EQ(image->LoadMetadata(block.put()), S_OK);
    GUID container{};
    ASSERT_EQ(block->GetContainerFormat(&container), S_OK);
    EXPECT_EQ(container, GUID_ContainerFormatTiff);
    UINT count = 0;
    ASSERT_EQ(block->GetCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    // Starts as a non-null value so that the check below proves the call clears it on failure. It
    // is a raw pointer because a smart pointer would try to release the fake address.
    IWICMetadataReader* none = reinterpret_cast<IWICMetadataReader*>(1);
    EXPECT_EQ(block->GetReaderByIndex(1, &none), WINCODEC_ERR_VALUEOUTOFRANGE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(block->GetEnumerator(nullptr), E_NOTIMPL);
    KvComPtr<IWICMetadataReader> reader;
    ASSERT_EQ(block->GetReaderByIndex(0, reader.put()), S_OK);
    GUID format{};
    ASSERT_EQ(reader->GetMetadataFormat(&format), S_OK);
    EXPECT_EQ(format, GUID_MetadataFormatIfd);

    // Page 1's directory, not page 0's; and the collection outlives the image.
    EXPECT_EQ(ImageWidthOf(image), 31u);
    image = nullptr;
    UINT n = 0;
    EXPECT_EQ(reader->GetCount(&n), S_OK);
    // Size, bit depth, compression, photometric and strip tags together exceed five entries, so
    // the directory is still readable with its image gone.
    EXPECT_GT(n, 5u);
    EXPECT_EQ(ImageWidthOf(OpenImage(StreamOf(file), 0)), 30u);

    EXPECT_EQ(NewImage()->LoadMetadata(block.put()), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(OpenImage(StreamOf(file))->LoadMetadata(nullptr), E_INVALIDARG);
}

TEST(TiffImageMetadata, BigEndianDirectoriesReadRight) {
    // Written big-endian by libtiff, and by tiffcp -B from a little-endian file.
    std::vector<std::vector<BYTE>> files = {TwoPages("wb")};
    // tiffcp is optional; without it only the file written by libtiff is checked.
    if (Shell("command -v tiffcp >/dev/null 2>&1") == 0) {
        TempDir dir;
        WriteFileBytes(dir.File("le.tif"), TwoPages());
        ASSERT_EQ(Shell("tiffcp -B " + dir.File("le.tif") + " " + dir.File("be.tif")), 0);
        files.push_back(ReadFileBytes(dir.File("be.tif")));
    }
    for (const auto& file : files) {
        // Guards the test itself: little-endian files would pass the width checks without any byte
        // swapping.
        ASSERT_EQ(file[0], 'M');
        EXPECT_EQ(ImageWidthOf(OpenImage(StreamOf(file), 0)), 30u);
        EXPECT_EQ(ImageWidthOf(OpenImage(StreamOf(file), 1)), 31u);
    }
}
