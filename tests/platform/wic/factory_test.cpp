// CoCreateInstance, the factory's identities and slots, and the encoder property bag.
#include <cstring>

#include "platform/com/com.h"
#include "tests/platform/wic/wic_test_util.h"

namespace {

TEST(WicFactory, CreatesOnlyTheImagingFactory) {
    KvComPtr<IWICImagingFactory> f;
    ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                               f.put_void()),
              S_OK);
    KvComPtr<IWICComponentFactory> cf;
    ASSERT_EQ(f->QueryInterface(IID_IWICComponentFactory, cf.put_void()), S_OK);
    EXPECT_TRUE(KvIsSameObject(f.get(), cf.get()));

    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_WICPngDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, f.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmap, &p),
              E_NOINTERFACE);
}

TEST(WicFactory, SlotsReachTheirObjects) {
    KvComPtr<IWICComponentFactory> f;
    ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICComponentFactory,
                               f.put_void()),
              S_OK);
    KvComPtr<IWICBitmap> bmp;
    ASSERT_EQ(f->CreateBitmap(4, 4, GUID_WICPixelFormat8bppGray, WICBitmapCacheOnLoad, bmp.put()), S_OK);
    KvComPtr<IWICBitmapFlipRotator> fr;
    ASSERT_EQ(f->CreateBitmapFlipRotator(fr.put()), S_OK);
    KvComPtr<IWICBitmapClipper> clip;
    ASSERT_EQ(f->CreateBitmapClipper(clip.put()), S_OK);
    KvComPtr<IWICPalette> pal;
    ASSERT_EQ(f->CreatePalette(pal.put()), S_OK);
    KvComPtr<IWICComponentInfo> info;
    ASSERT_EQ(f->CreateComponentInfo(GUID_WICPixelFormat48bppRGB, info.put()), S_OK);
    KvComPtr<IWICBitmap> copy;
    ASSERT_EQ(f->CreateBitmapFromSourceRect(bmp, 1, 1, 2, 2, copy.put()), S_OK);

    KvComPtr<IWICBitmapDecoder> dec;
    EXPECT_EQ(f->CreateDecoderFromStream(nullptr, nullptr, WICDecodeMetadataCacheOnDemand, dec.put()), E_INVALIDARG);
    EXPECT_EQ(dec.get(), nullptr);
    KvComPtr<IWICBitmapEncoder> enc;
    EXPECT_EQ(f->CreateEncoder(GUID_ContainerFormatTiff, nullptr, enc.put()), WINCODEC_ERR_COMPONENTNOTFOUND);
    EXPECT_EQ(enc.get(), nullptr);
    KvComPtr<IWICBitmapDecoder> byName;
    EXPECT_EQ(f->CreateDecoderFromFilename("x.png", nullptr, 0, WICDecodeMetadataCacheOnDemand, byName.put()),
              E_NOTIMPL);
    KvComPtr<IWICBitmapScaler> scaler;
    EXPECT_EQ(f->CreateBitmapScaler(scaler.put()), E_NOTIMPL);
}

TEST(WicFactory, EncoderPropertyBagReadsAndWritesDeclaredProperties) {
    KvComPtr<IWICComponentFactory> f;
    ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICComponentFactory,
                               f.put_void()),
              S_OK);
    char header[] = "WriteBmpFileHeader", quality[] = "ImageQuality", other[] = "Other";
    PROPBAG2 props[2] = {};
    props[0].dwType = PROPBAG2_TYPE_DATA;
    props[0].vt = VT_BOOL;
    props[0].pstrName = header;
    props[1].dwType = PROPBAG2_TYPE_DATA;
    props[1].vt = VT_R4;
    props[1].pstrName = quality;
    KvComPtr<IPropertyBag2> bag;
    ASSERT_EQ(f->CreateEncoderPropertyBag(props, 2, bag.put()), S_OK);
    ULONG count = 0;
    ASSERT_EQ(bag->CountProperties(&count), S_OK);
    EXPECT_EQ(count, 2u);

    VARIANT v;
    VariantInit(&v);
    HRESULT err = S_OK;
    ASSERT_EQ(bag->Read(1, &props[0], nullptr, &v, &err), S_OK);  // unwritten: false
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_FALSE);

    v.vt = VT_BOOL;
    v.boolVal = VARIANT_TRUE;
    ASSERT_EQ(bag->Write(1, &props[0], &v), S_OK);
    v.vt = VT_UI1;
    v.bVal = 3;
    EXPECT_EQ(bag->Write(1, &props[1], &v), WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE);
    VARIANT got[2];
    HRESULT errs[2];
    ASSERT_EQ(bag->Read(2, props, nullptr, got, errs), S_OK);
    EXPECT_EQ(got[0].boolVal, VARIANT_TRUE);
    EXPECT_EQ(got[1].vt, VT_R4);

    PROPBAG2 unknown = props[0];
    unknown.pstrName = other;
    EXPECT_EQ(bag->Write(1, &unknown, &v), WINCODEC_ERR_PROPERTYNOTFOUND);
    EXPECT_EQ(bag->Read(1, &unknown, nullptr, got, errs), E_FAIL);
    EXPECT_EQ(errs[0], WINCODEC_ERR_PROPERTYNOTFOUND);

    PROPBAG2 info[2];
    ULONG n = 0;
    ASSERT_EQ(bag->GetPropertyInfo(1, 2, info, &n), S_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(info[0].pstrName, "ImageQuality");
    CoTaskMemFree(info[0].pstrName);
}

TEST(WicFactory, PropVariantCopyAndClearOwnTheirData) {
    PROPVARIANT a, b;
    PropVariantInit(&a);
    a.vt = VT_VECTOR | VT_LPSTR;
    a.calpstr.cElems = 2;
    a.calpstr.pElems = static_cast<LPSTR*>(CoTaskMemAlloc(2 * sizeof(LPSTR)));
    for (int i = 0; i < 2; ++i) {
        a.calpstr.pElems[i] = static_cast<char*>(CoTaskMemAlloc(4));
        std::memcpy(a.calpstr.pElems[i], i ? "two" : "one", 4);
    }
    ASSERT_EQ(PropVariantCopy(&b, &a), S_OK);
    EXPECT_NE(b.calpstr.pElems, a.calpstr.pElems);
    EXPECT_STREQ(b.calpstr.pElems[1], "two");
    EXPECT_EQ(PropVariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_STREQ(b.calpstr.pElems[0], "one");
    EXPECT_EQ(PropVariantClear(&b), S_OK);
    PROPVARIANT bad;
    PropVariantInit(&bad);
    bad.vt = 0x7F;
    EXPECT_EQ(PropVariantClear(&bad), DISP_E_BADVARTYPE);
}

}  // namespace
