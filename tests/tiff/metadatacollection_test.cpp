/*
 * Checks that a CMetadataReaderCollection takes its container format from Initialize and its
 * readers from AddReader, then serves both through IWICMetadataBlockReader. The test fills the
 * collection through the concrete class and reads it back through the queried interface, so both
 * must share one state. A stub reader stands in for real metadata, as only its identity matters.
 */
#include <gtest/gtest.h>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/wicguids.h"
#include "tiff/CMetadataReaderCollection.h"

namespace {

class FakeReader : public KvComObject<IWICMetadataReader> {
public:
    HRESULT GetMetadataFormat(GUID* f) override {
        *f = GUID_MetadataFormatIfd;
        return S_OK;
    }
    HRESULT GetMetadataHandlerInfo(IWICMetadataHandlerInfo**) override { return E_NOTIMPL; }
    HRESULT GetCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetValueByIndex(UINT, PROPVARIANT*, PROPVARIANT*, PROPVARIANT*) override { return E_NOTIMPL; }
    HRESULT GetValue(const PROPVARIANT*, const PROPVARIANT*, PROPVARIANT*) override { return E_NOTIMPL; }
    HRESULT GetEnumerator(IWICEnumMetadataItem**) override { return E_NOTIMPL; }
};

}  // namespace

TEST(MetadataReaderCollection, HoldsItsReadersUnderTheContainerFormat) {
    KvComPtr<CMetadataReaderCollection> collection(new CMetadataReaderCollection());
    GUID container{};
    ASSERT_EQ(collection->GetContainerFormat(&container), S_OK);
    // Before Initialize the call succeeds and gives the null GUID.
    EXPECT_EQ(container, GUID_NULL);
    ASSERT_EQ(collection->Initialize(GUID_ContainerFormatTiff), S_OK);
    EXPECT_EQ(collection->AddReader(nullptr), E_INVALIDARG);
    KvComPtr<IWICMetadataReader> reader(new FakeReader());
    ASSERT_EQ(collection->AddReader(reader), S_OK);

    KvComPtr<IWICMetadataBlockReader> block;
    ASSERT_EQ(collection->QueryInterface(KV_IID_OF(IWICMetadataBlockReader), block.put_void()), S_OK);
    ASSERT_EQ(block->GetContainerFormat(&container), S_OK);
    EXPECT_EQ(container, GUID_ContainerFormatTiff);
    UINT count = 0;
    ASSERT_EQ(block->GetCount(&count), S_OK);
    // The rejected null reader has left no entry behind.
    EXPECT_EQ(count, 1u);
    KvComPtr<IWICMetadataReader> got;
    ASSERT_EQ(block->GetReaderByIndex(0, got.put()), S_OK);
    EXPECT_EQ(got.get(), reader.get());
    // Starts as a non-null value so that the check below proves the failed call cleared it.
    IWICMetadataReader* none = reinterpret_cast<IWICMetadataReader*>(1);
    EXPECT_EQ(block->GetReaderByIndex(1, &none), WINCODEC_ERR_VALUEOUTOFRANGE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(block->GetReaderByIndex(0, nullptr), E_POINTER);
    EXPECT_EQ(block->GetCount(nullptr), E_POINTER);
    // The enumerator is unsupported, and that answer comes even for a null argument.
    EXPECT_EQ(block->GetEnumerator(nullptr), E_NOTIMPL);
}
