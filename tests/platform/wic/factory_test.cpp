// CoCreateInstance, the factory's identities and slots, and the encoder property bag.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/object.h"
#include "tests/platform/wic/wic_test_util.h"

namespace {

// A read-only stream over a copy of some bytes (the kernel's streams are a layer up).
class BytesStream : public KvComObject<IStream> {
public:
    // Takes the bytes by value and moves them in, so the stream never depends on the caller's
    // buffer staying alive.
    explicit BytesStream(std::vector<BYTE> b) : m_bytes(std::move(b)) {}
    HRESULT Read(void* pv, ULONG cb, ULONG* got) override {
        // Clamps the request to what is left, and to 0 at the end. With 26 bytes, a position of 20
        // and cb of 10, n is 6.
        const ULONG n = ULONG(std::min<UINT64>(cb, m_pos < m_bytes.size() ? m_bytes.size() - m_pos : 0));
        memcpy(pv, m_bytes.data() + m_pos, n);
        m_pos += n;
        // The count is optional for callers, so a null pointer is skipped.
        if (got != nullptr) {
            *got = n;
        }
        // A short read is still a success code: callers that need all cb bytes must compare
        // against S_OK or check the count, because SUCCEEDED() accepts S_FALSE too.
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
        // Any origin other than SET or CUR is measured from the end of the data.
        const LONGLONG base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? LONGLONG(m_pos)
                                                                                         : LONGLONG(m_bytes.size());
        const LONGLONG to = base + move.QuadPart;
        // Checked before m_pos changes, so a refused seek leaves the position alone. Landing
        // exactly on the end is allowed, which keeps m_pos <= size and the subtraction in Read
        // from wrapping.
        if (to < 0 || UINT64(to) > m_bytes.size()) {
            return STG_E_INVALIDFUNCTION;
        }
        m_pos = UINT64(to);
        if (at != nullptr) {
            at->QuadPart = m_pos;
        }
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    HRESULT Revert() override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT Stat(STATSTG* st, DWORD) override {
        // Zeroing first leaves the name pointer null, so a caller has no string to free whichever
        // flag it passes.
        memset(st, 0, sizeof *st);
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = m_bytes.size();
        return S_OK;
    }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::vector<BYTE> m_bytes;
    UINT64 m_pos = 0;
};

// EXPECT is used because the ASSERT macros return without a value and so cannot appear in a
// function that returns one. If the query failed, the test would go on with whatever s then holds.
KvComPtr<IStream> StreamOf(std::vector<BYTE> bytes) {
    KvComPtr<IStream> s;
    EXPECT_EQ((new BytesStream(std::move(bytes)))->QueryInterface(IID_IStream, s.put_void()), S_OK);
    return s;
}

TEST(WicFactory, CreatesOnlyTheImagingFactory) {
    KvComPtr<IWICImagingFactory> f;
    ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                               f.put_void()),
              S_OK);
    KvComPtr<IWICComponentFactory> cf;
    ASSERT_EQ(f->QueryInterface(IID_IWICComponentFactory, cf.put_void()), S_OK);
    // Both interfaces must lead to one COM identity, not to two factories that merely behave
    // alike.
    EXPECT_TRUE(KvIsSameObject(f.get(), cf.get()));

    // Starts as a non-null junk value, so the null check below passes only if the failing call
    // itself cleared the output.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_WICPngDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    // A non-null outer object asks for aggregation, which is refused even though the class and the
    // interface are both valid.
    EXPECT_EQ(CoCreateInstance(CLSID_WICImagingFactory, f.get(), CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CLASS_E_NOAGGREGATION);
    // The class exists here but its object has no IWICBitmap, so the error is about the interface
    // and not about the registration.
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
    // The 2 x 2 rectangle at (1, 1) lies wholly inside the 4 x 4 bitmap, so no clipping or range
    // error comes into play.
    ASSERT_EQ(f->CreateBitmapFromSourceRect(bmp, 1, 1, 2, 2, copy.put()), S_OK);

    KvComPtr<IWICBitmapDecoder> dec;
    EXPECT_EQ(f->CreateDecoderFromStream(nullptr, nullptr, WICDecodeMetadataCacheOnDemand, dec.put()), E_INVALIDARG);
    EXPECT_EQ(dec.get(), nullptr);
    KvComPtr<IWICBitmapEncoder> enc;
    // Two kinds of refusal are told apart: a working slot that has no codec for the format gives
    // COMPONENTNOTFOUND, while the file name and scaler slots below give E_NOTIMPL.
    EXPECT_EQ(f->CreateEncoder(GUID_ContainerFormatTiff, nullptr, enc.put()), WINCODEC_ERR_COMPONENTNOTFOUND);
    EXPECT_EQ(enc.get(), nullptr);
    KvComPtr<IWICBitmapDecoder> byName;
    EXPECT_EQ(f->CreateDecoderFromFilename("x.png", nullptr, 0, WICDecodeMetadataCacheOnDemand, byName.put()),
              E_NOTIMPL);
    KvComPtr<IWICBitmapScaler> scaler;
    EXPECT_EQ(f->CreateBitmapScaler(scaler.put()), E_NOTIMPL);
}

TEST(WicFactory, CodecSlotsReachTheCodecs) {
    KvComPtr<IWICComponentFactory> f;
    ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICComponentFactory,
                               f.put_void()),
              S_OK);
    // A 1 x 1 24-bit BMP file.
    std::vector<BYTE> bmp(58, 0);
    // The size is 58: 14 bytes of file header, 40 of info header, and one row of 3 pixel bytes
    // padded to 4. The list stops at the low byte of the bit count (offset 28); the zeros already
    // in the vector supply the rest, including compression 0, meaning uncompressed.
    const BYTE head[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24};
    memcpy(bmp.data(), head, sizeof head);
    // Pixel data starts at offset 54, as the header says, in blue, green, red order; byte 57 stays
    // zero as row padding.
    bmp[54] = 1;
    bmp[55] = 2;
    bmp[56] = 3;
    KvComPtr<IWICBitmapDecoder> dec;
    ASSERT_EQ(f->CreateDecoderFromStream(StreamOf(bmp), nullptr, WICDecodeMetadataCacheOnDemand, dec.put()), S_OK);
    GUID container{};
    ASSERT_EQ(dec->GetContainerFormat(&container), S_OK);
    EXPECT_EQ(container, GUID_ContainerFormatBmp);
    // A hundred zero bytes carry no known signature. dec still holds the BMP decoder from above,
    // so the null check after this shows that a failed call does not leave the old object in
    // place.
    EXPECT_EQ(f->CreateDecoderFromStream(StreamOf(std::vector<BYTE>(100, 0)), nullptr,
                                         WICDecodeMetadataCacheOnDemand, dec.put()),
              WINCODEC_ERR_COMPONENTNOTFOUND);
    EXPECT_EQ(dec.get(), nullptr);

    // An IFD of one SHORT entry, big-endian as the options say, at the stream's position.
    const std::vector<BYTE> ifd = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 0, 0, 3, 0, 0, 0, 1, 2, 128, 0, 0, 0, 0, 0, 0};
    // After the 8-byte header the bytes read: entry count 1, tag 0x0100, type 3 (SHORT), count 1,
    // value 2, 128 with two bytes of fill, then a next-IFD offset of 0.
    KvComPtr<IStream> s = StreamOf(ifd);
    LARGE_INTEGER eight{};
    eight.QuadPart = 8;
    // The reader starts where the stream stands, so the header must be skipped first; from offset
    // 0 the letters 'MM' would be taken for the entry count.
    ASSERT_EQ(s->Seek(eight, STREAM_SEEK_SET, nullptr), S_OK);
    KvComPtr<IWICMetadataReader> reader;
    ASSERT_EQ(f->CreateMetadataReader(GUID_MetadataFormatIfd, nullptr, WICPersistOptionBigEndian, s, reader.put()),
              S_OK);
    PROPVARIANT id, value;
    PropVariantInit(&id);
    id.vt = VT_UI2;
    // 256 is the entry's tag, 0x0100. The id is a VT_UI2, the same width as a tag in the IFD.
    id.uiVal = 256;
    ASSERT_EQ(reader->GetValue(nullptr, &id, &value), S_OK);
    EXPECT_EQ(value.vt, VT_UI2);
    // Big-endian 2, 128 is 2 * 256 + 128 = 640. Read little-endian it would be 32770, so this also
    // proves that the option was honoured.
    EXPECT_EQ(value.uiVal, 640);
    EXPECT_EQ(f->CreateMetadataReader(GUID_MetadataFormatXMP, nullptr, 0, s, reader.put()),
              WINCODEC_ERR_COMPONENTNOTFOUND);
    EXPECT_EQ(reader.get(), nullptr);
    EXPECT_EQ(f->CreateMetadataReaderFromContainer(GUID_ContainerFormatTiff, nullptr, 0, s, reader.put()),
              E_NOTIMPL);

    // Encoders for PNG, GIF and JPEG only.
    for (const GUID* c : {&GUID_ContainerFormatPng, &GUID_ContainerFormatGif, &GUID_ContainerFormatJpeg}) {
        KvComPtr<IWICBitmapEncoder> enc;
        ASSERT_EQ(f->CreateEncoder(*c, nullptr, enc.put()), S_OK);
        // Asking the encoder for its own format catches a factory that returns some encoder, but
        // the wrong one.
        ASSERT_EQ(enc->GetContainerFormat(&container), S_OK);
        EXPECT_EQ(container, *c);
    }
    for (const GUID* c : {&GUID_ContainerFormatBmp, &GUID_ContainerFormatIco, &GUID_ContainerFormatWmp}) {
        KvComPtr<IWICBitmapEncoder> enc;
        EXPECT_EQ(f->CreateEncoder(*c, nullptr, enc.put()), WINCODEC_ERR_COMPONENTNOTFOUND);
        EXPECT_EQ(enc.get(), nullptr);
    }
}

TEST(WicFactory, EncoderPropertyBagReadsAndWritesDeclaredProperties) {
    KvComPtr<IWICComponentFactory> f;
    ASSERT_EQ(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICComponentFactory,
                               f.put_void()),
              S_OK);
    // Writable arrays, because pstrName is a non-const pointer and cannot take a string literal.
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
    // The bag does not convert: a VT_UI1 offered to a property declared VT_R4 is refused.
    v.vt = VT_UI1;
    v.bVal = 3;
    EXPECT_EQ(bag->Write(1, &props[1], &v), WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE);
    VARIANT got[2];
    HRESULT errs[2];
    // One call reads both properties. The second must still come back as VT_R4, its declared type,
    // so the refused write above left no trace.
    ASSERT_EQ(bag->Read(2, props, nullptr, got, errs), S_OK);
    EXPECT_EQ(got[0].boolVal, VARIANT_TRUE);
    EXPECT_EQ(got[1].vt, VT_R4);

    // Only the name differs from a declared property, so the lookup goes by name. v still holds a
    // VT_UI1, which would not fit VT_BOOL either; the expected error shows that the name is
    // checked before the type.
    PROPBAG2 unknown = props[0];
    unknown.pstrName = other;
    EXPECT_EQ(bag->Write(1, &unknown, &v), WINCODEC_ERR_PROPERTYNOTFOUND);
    // Read returns a general E_FAIL and puts the precise reason in the error slot of the property
    // concerned.
    EXPECT_EQ(bag->Read(1, &unknown, nullptr, got, errs), E_FAIL);
    EXPECT_EQ(errs[0], WINCODEC_ERR_PROPERTYNOTFOUND);

    PROPBAG2 info[2];
    ULONG n = 0;
    // Starts at index 1 and asks for two, but only one property is left, so n is 1 and info[1]
    // must not be used.
    ASSERT_EQ(bag->GetPropertyInfo(1, 2, info, &n), S_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_STREQ(info[0].pstrName, "ImageQuality");
    // The returned name is the caller's own allocation and has to be freed with the COM task
    // allocator.
    CoTaskMemFree(info[0].pstrName);
}

TEST(WicFactory, PropVariantCopyAndClearOwnTheirData) {
    // b is deliberately not initialised: PropVariantCopy treats its destination as raw memory and
    // does not clear it first.
    PROPVARIANT a, b;
    PropVariantInit(&a);
    a.vt = VT_VECTOR | VT_LPSTR;
    a.calpstr.cElems = 2;
    // The array and each string are separate CoTaskMemAlloc blocks, because PropVariantClear frees
    // the strings one by one and then the array.
    a.calpstr.pElems = static_cast<LPSTR*>(CoTaskMemAlloc(2 * sizeof(LPSTR)));
    for (int i = 0; i < 2; ++i) {
        a.calpstr.pElems[i] = static_cast<char*>(CoTaskMemAlloc(4));
        // Four bytes take in the terminating zero of "one" and "two".
        std::memcpy(a.calpstr.pElems[i], i ? "two" : "one", 4);
    }
    ASSERT_EQ(PropVariantCopy(&b, &a), S_OK);
    EXPECT_NE(b.calpstr.pElems, a.calpstr.pElems);
    EXPECT_STREQ(b.calpstr.pElems[1], "two");
    // Clearing a first makes the later read of b a real test: had the copy shared a's strings,
    // they would be freed by now.
    EXPECT_EQ(PropVariantClear(&a), S_OK);
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_STREQ(b.calpstr.pElems[0], "one");
    EXPECT_EQ(PropVariantClear(&b), S_OK);
    PROPVARIANT bad;
    PropVariantInit(&bad);
    // A type value that PropVariantClear does not know must be reported, since it cannot tell what
    // there would be to free.
    bad.vt = 0x7F;
    EXPECT_EQ(PropVariantClear(&bad), DISP_E_BADVARTYPE);
}

}  // namespace
