// The metadata reader of one TIFF image file directory (GUID_MetadataFormatIfd).
//
// The directory starts at the stream's position; value and directory offsets count
// from stream offset 0, as in a TIFF file or an Exif block. Numbers are little-endian
// unless the options carry WICPersistOptionBigEndian. Everything is read when the
// reader is made, and the stream's position is put back; the reader is then
// read-only and free-threaded.
//
// Entries keep the directory's order. Id VT_UI2 (the tag); schema VT_EMPTY; value by
// the field type, a VT_VECTOR of it for counts above 1, VT_EMPTY for a count of 0:
//   BYTE VT_UI1, ASCII VT_LPSTR (up to its first NUL), SHORT VT_UI2, LONG and IFD
//   VT_UI4, RATIONAL VT_UI8 (numerator in the low 32 bits), SBYTE VT_I1, UNDEFINED
//   VT_BLOB (whatever the count), SSHORT VT_I2, SLONG VT_I4, SRATIONAL VT_I8, FLOAT
//   VT_R4, DOUBLE VT_R8. Entries of other field types are not listed.
// The Exif (34665), GPS (34853) and Interoperability (40965) pointers give VT_UNKNOWN
// values holding nested readers (GUID_MetadataFormatExif, Gps, Interop) of the same
// byte order, at most four readers deep with the first; a pointer deeper than that,
// or to a directory already on its path, stays a plain VT_UI4.
//
// Limits: a directory or value outside the stream gives WINCODEC_ERR_BADMETADATAHEADER;
// more than 16 MiB in all (directories and values read, and a fixed allowance for each
// nested reader) WINCODEC_ERR_TOOMUCHMETADATA.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICDecoderBase.h"

namespace {

using kvwic::KvWicStreamReader;

constexpr UINT64 kMaxMetadataBytes = UINT64(16) << 20;
constexpr UINT64 kReaderAllowance = 256;
constexpr size_t kMaxReadersDeep = 4;

constexpr USHORT kExifPointer = 34665;
constexpr USHORT kGpsPointer = 34853;
constexpr USHORT kInteropPointer = 40965;

UINT TypeSize(UINT type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

class IfdReader : public KvComObject<IWICMetadataReader> {
public:
    struct Entry {
        USHORT tag;
        PROPVARIANT value;
    };

    explicit IfdReader(REFGUID format) : m_format(format) {}
    ~IfdReader() override {
        for (Entry& e : m_entries) {
            PropVariantClear(&e.value);
        }
    }

    // Takes the value (cleared by this reader).
    void Add(USHORT tag, const PROPVARIANT& value) { m_entries.push_back({tag, value}); }
    void Reserve(size_t n) { m_entries.reserve(n); }

    HRESULT GetMetadataFormat(GUID* format) override {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        *format = m_format;
        return S_OK;
    }
    HRESULT GetMetadataHandlerInfo(IWICMetadataHandlerInfo** info) override {
        if (info == nullptr) {
            return E_INVALIDARG;
        }
        *info = nullptr;
        return WINCODEC_ERR_COMPONENTNOTFOUND;  // no component information is registered
    }
    HRESULT GetCount(UINT* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = UINT(m_entries.size());
        return S_OK;
    }
    HRESULT GetValueByIndex(UINT index, PROPVARIANT* schema, PROPVARIANT* id, PROPVARIANT* value) override {
        if (index >= m_entries.size()) {
            return E_INVALIDARG;
        }
        return Answer(m_entries[index], schema, id, value);
    }
    HRESULT GetValue(const PROPVARIANT* schema, const PROPVARIANT* id, PROPVARIANT* value) override {
        if (id == nullptr) {
            return E_INVALIDARG;
        }
        if (id->vt == VT_UI2) {
            for (const Entry& e : m_entries) {
                if (e.tag == id->uiVal) {
                    return Answer(e, nullptr, nullptr, value);
                }
            }
        }
        (void)schema;
        return WINCODEC_ERR_PROPERTYNOTFOUND;
    }
    HRESULT GetEnumerator(IWICEnumMetadataItem** out) override {
        if (out != nullptr) {
            *out = nullptr;
        }
        return E_NOTIMPL;
    }

private:
    static HRESULT Answer(const Entry& e, PROPVARIANT* schema, PROPVARIANT* id, PROPVARIANT* value) {
        if (value != nullptr) {
            const HRESULT hr = PropVariantCopy(value, &e.value);
            if (FAILED(hr)) {
                return hr;
            }
        }
        if (schema != nullptr) {
            PropVariantInit(schema);
        }
        if (id != nullptr) {
            PropVariantInit(id);
            id->vt = VT_UI2;
            id->uiVal = e.tag;
        }
        return S_OK;
    }

    const GUID m_format;
    std::vector<Entry> m_entries;
};

class IfdParser {
public:
    IfdParser(const KvWicStreamReader& reader, bool bigEndian) : m_reader(reader), m_big(bigEndian) {}

    // *out: a new reader holding one reference.
    HRESULT Parse(UINT64 offset, REFGUID format, IfdReader** out) {
        HRESULT hr = Charge(kReaderAllowance);
        if (FAILED(hr)) {
            return hr;
        }
        std::vector<BYTE> countBytes;
        hr = Read(offset, &countBytes, 2);
        if (FAILED(hr)) {
            return hr;
        }
        const UINT count = U16(countBytes.data());
        std::vector<BYTE> table;
        hr = Read(offset + 2, &table, UINT64(count) * 12);
        if (FAILED(hr)) {
            return hr;
        }
        KvComPtr<IfdReader> reader(new IfdReader(format));
        reader->Reserve(count);
        m_path.push_back(offset);
        for (UINT i = 0; i < count && SUCCEEDED(hr); ++i) {
            hr = ParseEntry(table.data() + size_t(i) * 12, reader.get());
        }
        m_path.pop_back();
        if (FAILED(hr)) {
            return hr;
        }
        *out = reader.Detach();
        return S_OK;
    }

private:
    UINT U16(const BYTE* p) const { return m_big ? UINT(p[0]) << 8 | p[1] : UINT(p[1]) << 8 | p[0]; }
    UINT U32(const BYTE* p) const {
        return m_big ? UINT(p[0]) << 24 | UINT(p[1]) << 16 | UINT(p[2]) << 8 | p[3]
                     : UINT(p[3]) << 24 | UINT(p[2]) << 16 | UINT(p[1]) << 8 | p[0];
    }
    UINT64 U64(const BYTE* p) const { return m_big ? UINT64(U32(p)) << 32 | U32(p + 4) : UINT64(U32(p + 4)) << 32 | U32(p); }

    HRESULT Charge(UINT64 bytes) {
        if (bytes > kMaxMetadataBytes - m_total) {
            return WINCODEC_ERR_TOOMUCHMETADATA;
        }
        m_total += bytes;
        return S_OK;
    }

    // Bytes at an offset from the stream's start must lie inside the stream and within
    // the budget; checked before anything is allocated for them.
    HRESULT Claim(UINT64 offset, UINT64 bytes) {
        if (offset > m_reader.Size() || bytes > m_reader.Size() - offset) {
            return WINCODEC_ERR_BADMETADATAHEADER;
        }
        return Charge(bytes);
    }

    HRESULT Read(UINT64 offset, std::vector<BYTE>* out, UINT64 bytes) {
        const HRESULT hr = Claim(offset, bytes);
        if (FAILED(hr)) {
            return hr;
        }
        out->resize(size_t(bytes));
        return m_reader.ReadExact(offset, out->data(), ULONG(bytes), WINCODEC_ERR_BADMETADATAHEADER);
    }

    HRESULT ParseEntry(const BYTE* e, IfdReader* reader) {
        const USHORT tag = USHORT(U16(e));
        const UINT type = U16(e + 2);
        const UINT count = U32(e + 4);
        const UINT size = TypeSize(type);
        if (size == 0) {
            return S_OK;  // a field type this reader does not know
        }
        const UINT64 bytes = UINT64(count) * size;
        std::vector<BYTE> data;
        const BYTE* p = e + 8;  // up to four bytes are stored in the entry itself
        if (bytes > 4) {
            const HRESULT hr = Read(U32(e + 8), &data, bytes);
            if (FAILED(hr)) {
                return hr;
            }
            p = data.data();
        }
        PROPVARIANT v;
        PropVariantInit(&v);
        const bool pointer = (tag == kExifPointer || tag == kGpsPointer || tag == kInteropPointer) &&
                             (type == 4 || type == 13) && count == 1;
        HRESULT hr = S_OK;
        if (pointer && m_path.size() < kMaxReadersDeep &&
            std::find(m_path.begin(), m_path.end(), UINT64(U32(p))) == m_path.end()) {
            const GUID& format = tag == kExifPointer  ? GUID_MetadataFormatExif
                                 : tag == kGpsPointer ? GUID_MetadataFormatGps
                                                      : GUID_MetadataFormatInterop;
            KvComPtr<IfdReader> nested;
            hr = Parse(U32(p), format, nested.put());
            if (SUCCEEDED(hr)) {
                v.vt = VT_UNKNOWN;
                v.punkVal = nested->GetUnknown();
                v.punkVal->AddRef();
            }
        } else {
            hr = MakeValue(type, count, p, &v);
        }
        if (FAILED(hr)) {
            return hr;
        }
        reader->Add(tag, v);
        return S_OK;
    }

    // An element array of count x elementSize bytes in task memory, or E_OUTOFMEMORY.
    template <class T>
    static HRESULT Elements(ULONG count, T** out) {
        *out = static_cast<T*>(CoTaskMemAlloc(size_t(count) * sizeof(T)));
        return *out == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    template <class T, class Get>
    HRESULT Numbers(VARTYPE vt, UINT count, UINT size, const BYTE* p, T* scalar, ULONG* cElems, T** elems,
                    PROPVARIANT* v, Get get) const {
        if (count == 1) {
            *scalar = get(p);
            v->vt = vt;
            return S_OK;
        }
        T* a = nullptr;
        const HRESULT hr = Elements(count, &a);
        if (FAILED(hr)) {
            return hr;
        }
        for (UINT i = 0; i < count; ++i) {
            a[i] = get(p + size_t(i) * size);
        }
        *cElems = count;
        *elems = a;
        v->vt = VARTYPE(VT_VECTOR | vt);
        return S_OK;
    }

    HRESULT MakeValue(UINT type, UINT count, const BYTE* p, PROPVARIANT* v) const {
        if (count == 0) {
            return S_OK;  // VT_EMPTY
        }
        switch (type) {
            case 1:
                return Numbers<UCHAR>(VT_UI1, count, 1, p, &v->bVal, &v->caub.cElems, &v->caub.pElems, v,
                                      [](const BYTE* q) { return UCHAR(*q); });
            case 6:
                return Numbers<CHAR>(VT_I1, count, 1, p, &v->cVal, &v->cac.cElems, &v->cac.pElems, v,
                                     [](const BYTE* q) { return CHAR(*q); });
            case 2: {
                const size_t n = std::find(p, p + count, BYTE(0)) - p;
                char* s = nullptr;
                const HRESULT hr = Elements(ULONG(n + 1), &s);
                if (FAILED(hr)) {
                    return hr;
                }
                memcpy(s, p, n);
                s[n] = 0;
                v->vt = VT_LPSTR;
                v->pszVal = s;
                return S_OK;
            }
            case 7: {
                BYTE* b = nullptr;
                const HRESULT hr = Elements(count, &b);
                if (FAILED(hr)) {
                    return hr;
                }
                memcpy(b, p, count);
                v->vt = VT_BLOB;
                v->blob.cbSize = count;
                v->blob.pBlobData = b;
                return S_OK;
            }
            case 3:
                return Numbers<USHORT>(VT_UI2, count, 2, p, &v->uiVal, &v->caui.cElems, &v->caui.pElems, v,
                                       [this](const BYTE* q) { return USHORT(U16(q)); });
            case 8:
                return Numbers<SHORT>(VT_I2, count, 2, p, &v->iVal, &v->cai.cElems, &v->cai.pElems, v,
                                      [this](const BYTE* q) { return SHORT(U16(q)); });
            case 4:
            case 13:
                return Numbers<ULONG>(VT_UI4, count, 4, p, &v->ulVal, &v->caul.cElems, &v->caul.pElems, v,
                                      [this](const BYTE* q) { return ULONG(U32(q)); });
            case 9:
                return Numbers<LONG>(VT_I4, count, 4, p, &v->lVal, &v->cal.cElems, &v->cal.pElems, v,
                                     [this](const BYTE* q) { return LONG(U32(q)); });
            case 11:
                return Numbers<FLOAT>(VT_R4, count, 4, p, &v->fltVal, &v->caflt.cElems, &v->caflt.pElems, v,
                                      [this](const BYTE* q) {
                                          const UINT bits = U32(q);
                                          FLOAT f;
                                          memcpy(&f, &bits, 4);
                                          return f;
                                      });
            case 12:
                return Numbers<DOUBLE>(VT_R8, count, 8, p, &v->dblVal, &v->cadbl.cElems, &v->cadbl.pElems, v,
                                       [this](const BYTE* q) {
                                           const UINT64 bits = U64(q);
                                           DOUBLE d;
                                           memcpy(&d, &bits, 8);
                                           return d;
                                       });
            case 5:
                // Numerator in the low half, denominator in the high half.
                return Numbers<ULARGE_INTEGER>(VT_UI8, count, 8, p, &v->uhVal, &v->cauh.cElems, &v->cauh.pElems, v,
                                               [this](const BYTE* q) {
                                                   ULARGE_INTEGER u;
                                                   u.QuadPart = UINT64(U32(q + 4)) << 32 | U32(q);
                                                   return u;
                                               });
            case 10:
                return Numbers<LARGE_INTEGER>(VT_I8, count, 8, p, &v->hVal, &v->cah.cElems, &v->cah.pElems, v,
                                              [this](const BYTE* q) {
                                                  LARGE_INTEGER s;
                                                  s.QuadPart = LONGLONG(UINT64(U32(q + 4)) << 32 | U32(q));
                                                  return s;
                                              });
            default:
                return S_OK;
        }
    }

    const KvWicStreamReader& m_reader;
    const bool m_big;
    UINT64 m_total = 0;
    std::vector<UINT64> m_path;  // directory offsets from the first reader to this one
};

HRESULT SeekTo(IStream* stream, UINT64 pos) {
    LARGE_INTEGER to{};
    to.QuadPart = LONGLONG(pos);
    return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

}  // namespace

HRESULT KvWicCreateMetadataReader(REFGUID format, DWORD options, IStream* stream, IWICMetadataReader** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = nullptr;
    if (format != GUID_MetadataFormatIfd) {
        return WINCODEC_ERR_COMPONENTNOTFOUND;
    }
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    LARGE_INTEGER zero{};
    ULARGE_INTEGER start{};
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &start);
    if (FAILED(hr)) {
        return hr;
    }
    // Offsets count from the stream's first byte, so the reader's file starts there.
    KvWicStreamReader reader;
    hr = SeekTo(stream, 0);
    if (SUCCEEDED(hr)) {
        hr = reader.Init(stream);
    }
    KvComPtr<IfdReader> root;
    if (SUCCEEDED(hr)) {
        IfdParser parser(reader, (options & WICPersistOptionBigEndian) != 0);
        hr = parser.Parse(start.QuadPart, GUID_MetadataFormatIfd, root.put());
    }
    const HRESULT back = SeekTo(stream, start.QuadPart);
    if (SUCCEEDED(hr)) {
        hr = back;
    }
    if (FAILED(hr)) {
        return hr;
    }
    return root->QueryInterface(IID_IWICMetadataReader, reinterpret_cast<void**>(out));
}
