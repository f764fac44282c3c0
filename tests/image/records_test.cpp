// The records shared by every image class, the two conversion-slot tests and the
// shared IUnknown of the image classes.
#include <gtest/gtest.h>

#include <cstring>

#include "image/IKVWicImage.h"
#include "platform/com/comptr.h"

namespace {

// A default-constructed record already carries its own size in cbSize: 24 bytes for three of them,
// 36 for KviPostLoadOperation. The two Has... checks must answer false for untouched records, so a
// filled-in cbSize does not count as a request.
TEST(ImageRecords, DefaultsAreTheClassesCopies) {
    const KviSaveOption save;
    EXPECT_EQ(save.cbSize, 24u);
    EXPECT_EQ(save.append, 0);
    EXPECT_EQ(save.overwrite, 0);
    EXPECT_EQ(save.quality, 90);
    EXPECT_EQ(save.compression, 90);
    const KviFileInfo file;
    EXPECT_EQ(file.cbSize, 24u);
    // The reserved bytes are OR-ed together, so one non-zero byte among the four is enough to fail
    // the check.
    EXPECT_EQ(file.reserved[0] | file.reserved[1] | file.reserved[2] | file.reserved[3], 0);
    const KviLoadOption load;
    EXPECT_EQ(load.cbSize, 24u);
    EXPECT_FALSE(HasLoadOptionFlags(load));
    const KviPostLoadOperation ops;
    EXPECT_EQ(ops.cbSize, 36u);
    EXPECT_FALSE(HasPostLoadOperations(ops));
}

TEST(ImageRecords, AssignmentCopiesEveryByte) {
    KviSaveOption source;
    // The fill covers cbSize and any padding as well, so an assignment that skipped a field or
    // reset cbSize to 24 would differ in the memcmp below. The cast to void* marks the raw write
    // over a class with constructors as intended.
    std::memset(static_cast<void*>(&source), 0xA5, sizeof(source));
    KviSaveOption target;
    target = source;
    EXPECT_EQ(std::memcmp(&target, &source, sizeof(source)), 0);
    // Self-assignment leaves the record as it is.
    KviSaveOption& alias = target;
    target = alias;
    EXPECT_EQ(std::memcmp(&target, &source, sizeof(source)), 0);

    KviLoadOption load;
    std::memset(static_cast<void*>(&load), 0x5A, sizeof(load));
    KviLoadOption loadCopy;
    loadCopy = load;
    EXPECT_EQ(std::memcmp(&loadCopy, &load, sizeof(load)), 0);
}

TEST(ImageRecords, EachFlagByteCountsAndNothingElse) {
    for (size_t offset = 0; offset < sizeof(KviLoadOption); ++offset) {
        KviLoadOption option;
        // Each pass starts from a fresh record and sets a single byte. Offsets 0 to 3 hit cbSize,
        // turning its 24 into another value, and must not count; the nine bytes at 4 to 12 must;
        // 13 to 23 must not.
        reinterpret_cast<BYTE*>(&option)[offset] = 1;
        const bool flag = offset >= 4 && offset <= 12;
        EXPECT_EQ(HasLoadOptionFlags(option), flag) << "offset " << offset;
    }
}

// operations holds three two-bit fields at bits 0, 2 and 4, where 1 is a resize, 2 a crop and 3 a
// flip. A flip counts only with a non-zero transform: {3 << 4, 2} has a flip in the third field
// and a transform, so it is true, while two flips with transform 0 stay false.
TEST(ImageRecords, PostLoadOperationsTable) {
    struct Case {
        UINT operations;
        INT transform;
        bool expected;
    };
    const Case cases[] = {
        {0, 0, false},
        {0, 3, false},             // a transform without a flip field
        {3, 0, false},             // a lone flip with transform 0
        {3 << 2, 0, false},
        {3 << 4, 0, false},
        {3 | (3 << 4), 0, false},
        {3, 1, true},
        {3 << 4, 2, true},
        {1, 0, true},              // resize
        {2 << 2, 0, true},         // crop in the second field
        {1 << 4, 0, true},         // resize in the third field
        {0xC0, 5, false},          // bits above bit 5 are no field
    };
    for (const Case& c : cases) {
        KviPostLoadOperation ops;
        ops.operations = c.operations;
        ops.transform = c.transform;
        EXPECT_EQ(HasPostLoadOperations(ops), c.expected) << std::hex << c.operations << " " << c.transform;
    }
}

// The smallest image class: every slot but IUnknown's unbound.
class StubImage final : public KVWicImageUnknown {
public:
    // Static, so the count can still be read once the last Release has destroyed the object.
    static inline int destroyed = 0;
    HRESULT InitializeForSave(IStream*, KvWicFileFormat) override { return KV_E_UNSUPPORTED_TYPE; }
    HRESULT Initialize(IStream*, UINT, bool) override { return KV_E_UNSUPPORTED_TYPE; }
    HRESULT GetFileInfo(KviFileInfo*) override { return WINCODEC_ERR_NOTINITIALIZED; }
    HRESULT GetFileFormat(KvWicFileFormat*) override { return WINCODEC_ERR_NOTINITIALIZED; }
    HRESULT GetImageInfo(KviImageInfo*) override { return WINCODEC_ERR_NOTINITIALIZED; }
    HRESULT GetImagePalette(KviPaletteInfo*) override { return WINCODEC_ERR_NOTINITIALIZED; }
    HRESULT GetThumbnail(IWICBitmap**, KviImageInfo*) override { return E_NOTIMPL; }
    HRESULT GetBitmapSource(IWICBitmapSource**) override { return WINCODEC_ERR_NOTINITIALIZED; }
    HRESULT GetSegments(std::vector<WICRect>*, UINT, UINT) override { return WINCODEC_ERR_NOTINITIALIZED; }
    HRESULT GetStream(IStream**) override { return WINCODEC_ERR_NOTINITIALIZED; }
    HRESULT IsMultiPage(bool*) override { return WINCODEC_ERR_NOTINITIALIZED; }
    HRESULT LoadImage(const KviLoadOption*, const KviPostLoadOperation*, IWICBitmap**) override {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    HRESULT LoadMetadata(IWICMetadataBlockReader**) override { return WINCODEC_ERR_NOTINITIALIZED; }
    HRESULT SaveImage(IKVWicImage*, const KviLoadOption*, const KviPostLoadOperation*,
                      const KviSaveOption*) override {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    HRESULT SaveBitmap(IWICBitmapSource*, const KviSaveOption*) override { return WINCODEC_ERR_NOTINITIALIZED; }
    HRESULT GetBitmapFrameDecode(IWICBitmapFrameDecode**) override { return WINCODEC_ERR_NOTINITIALIZED; }

protected:
    // Being protected, the destructor cannot be reached by a delete in the test, so the object has
    // to end through Release.
    ~StubImage() override { ++destroyed; }
};

TEST(ImageInterface, SharedUnknown) {
    // The counter outlives a test run, so a repeated run in the same process would otherwise start
    // at 1.
    StubImage::destroyed = 0;
    IKVWicImage* image = nullptr;
    {
        auto* stub = new StubImage();
        // The expected counts below imply that a new object starts at 0 and this query takes the
        // first reference: image makes 1, the IUnknown query makes 2, and releasing that one
        // returns 1. The two refused queries in between must therefore add nothing.
        ASSERT_EQ(stub->QueryInterface(KV_IID_OF(IKVWicImage), reinterpret_cast<void**>(&image)), S_OK);
    }
    EXPECT_EQ(image->QueryInterface(KV_IID_OF(IKVWicImage), nullptr), E_POINTER);
    // Starts non-null so the check can tell that a refused query clears the pointer, as COM
    // requires.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(image->QueryInterface(KV_IID_OF(IStream), &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(image->QueryInterface(KV_IID_OF(IUnknown), reinterpret_cast<void**>(&unknown)), S_OK);
    // Both interfaces come back as the same address, so either pointer can be used to release the
    // object.
    EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(image));
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(image->AddRef(), 2u);
    EXPECT_EQ(image->Release(), 1u);
    EXPECT_EQ(StubImage::destroyed, 0);
    // This drops the last reference; image dangles from here on, and only the static counter may
    // be read.
    EXPECT_EQ(image->Release(), 0u);
    EXPECT_EQ(StubImage::destroyed, 1);
}

}  // namespace
