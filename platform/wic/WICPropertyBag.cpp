// The encoder-options property bag of IWICComponentFactory::CreateEncoderPropertyBag:
// a fixed set of named properties, each of the type its PROPBAG2 declares. Unwritten
// properties read as a zero value of their type. Names match exactly. The bag guards
// its values with its own lock.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/object.h"
#include "platform/wic/WICImagingFactory.h"

namespace {

// After Init, value.vt equals info.vt, and a successful Write keeps it so. name is the bag's own
// copy of the text.
struct Property {
    PROPBAG2 info{};
    std::string name;
    VARIANT value{};
};

class KvWicPropertyBag final : public KvComObject<IPropertyBag2> {
public:
    // Fills the bag once, before Read or Write can use it. A null name stops with E_INVALIDARG;
    // the entries not reached are still VT_EMPTY, so the destructor can clear each one.
    HRESULT Init(const PROPBAG2* options, UINT count) {
        if (count != 0 && options == nullptr) {
            return E_INVALIDARG;
        }
        m_props.resize(count);
        for (UINT i = 0; i < count; ++i) {
            if (options[i].pstrName == nullptr) {
                return E_INVALIDARG;
            }
            m_props[i].info = options[i];
            m_props[i].name = options[i].pstrName;
            // The caller's pointer is not kept. GetPropertyInfo copies info and then puts a fresh
            // allocation in this slot.
            m_props[i].info.pstrName = nullptr;
            VariantInit(&m_props[i].value);
            // value{} has zeroed the payload, so setting the type is enough for the default: a
            // VT_R4 option reads as 0.0, a VT_BSTR one as a null string.
            m_props[i].value.vt = options[i].vt;
        }
        return S_OK;
    }

    // Goes on after a failed entry. With three names of which the second is unknown, errors gets
    // S_OK, WINCODEC_ERR_PROPERTYNOTFOUND, S_OK and the call returns E_FAIL.
    HRESULT Read(ULONG count, PROPBAG2* bag, IErrorLog*, VARIANT* values, HRESULT* errors) override {
        if (count != 0 && (bag == nullptr || values == nullptr)) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> g(m_lock);
        HRESULT result = S_OK;
        for (ULONG i = 0; i < count; ++i) {
            // values is pure output: what it held is overwritten without being freed, and an
            // unknown name leaves VT_EMPTY.
            VariantInit(&values[i]);
            Property* p = Find(bag[i].pstrName);
            HRESULT hr = p == nullptr ? WINCODEC_ERR_PROPERTYNOTFOUND : VariantCopy(&values[i], &p->value);
            if (errors != nullptr) {
                errors[i] = hr;
            }
            if (FAILED(hr)) {
                result = E_FAIL;
            }
        }
        return result;
    }

    // Unlike Read, stops at the first failure; the entries before it stay written.
    HRESULT Write(ULONG count, PROPBAG2* bag, VARIANT* values) override {
        if (count != 0 && (bag == nullptr || values == nullptr)) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> g(m_lock);
        for (ULONG i = 0; i < count; ++i) {
            Property* p = Find(bag[i].pstrName);
            if (p == nullptr) {
                return WINCODEC_ERR_PROPERTYNOTFOUND;
            }
            // The types must be equal, with no conversion: a VT_I4 value for a VT_UI4 property is
            // refused.
            if (values[i].vt != p->info.vt) {
                return WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE;
            }
            const HRESULT hr = VariantCopy(&p->value, &values[i]);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }

    HRESULT CountProperties(ULONG* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = ULONG(m_props.size());
        return S_OK;
    }

    // Names are CoTaskMemAlloc'ed copies; the caller frees them.
    HRESULT GetPropertyInfo(ULONG first, ULONG count, PROPBAG2* bag, ULONG* copied) override {
        if (bag == nullptr || copied == nullptr) {
            return E_INVALIDARG;
        }
        *copied = 0;
        // An index equal to the size is out of range too, so an empty bag gives this error even
        // for a count of 0.
        if (first >= m_props.size()) {
            return WINCODEC_ERR_VALUEOUTOFRANGE;
        }
        // Stops at the end of the bag: of 5 properties, first 3 and count 10 give 2 entries.
        for (ULONG i = 0; i < count && first + i < m_props.size(); ++i) {
            const Property& p = m_props[first + i];
            bag[i] = p.info;
            bag[i].pstrName = static_cast<char*>(CoTaskMemAlloc(p.name.size() + 1));
            // *copied then covers just the finished entries, whose names the caller still has to
            // free.
            if (bag[i].pstrName == nullptr) {
                return E_OUTOFMEMORY;
            }
            std::memcpy(bag[i].pstrName, p.name.c_str(), p.name.size() + 1);
            ++*copied;
        }
        return S_OK;
    }

    HRESULT LoadObject(LPCOLESTR, DWORD, IUnknown*, IErrorLog*) override { return E_NOTIMPL; }

protected:
    ~KvWicPropertyBag() override {
        for (Property& p : m_props) {
            VariantClear(&p.value);
        }
    }

private:
    // Returns the first match, so a later duplicate name is never reached. The pointer stays valid
    // because m_props is not resized after Init.
    Property* Find(const char* name) {
        if (name == nullptr) {
            return nullptr;
        }
        for (Property& p : m_props) {
            if (p.name == name) {
                return &p;
            }
        }
        return nullptr;
    }

    std::mutex m_lock;
    std::vector<Property> m_props;
};

}  // namespace

HRESULT KvWicCreateEncoderPropertyBag(const PROPBAG2* options, UINT count, IPropertyBag2** ppBag) {
    if (ppBag == nullptr) {
        return E_INVALIDARG;
    }
    return KvCreateComObject<KvWicPropertyBag>(KV_IID_OF(IPropertyBag2), reinterpret_cast<void**>(ppBag),
                                               [&](KvWicPropertyBag* b) { return b->Init(options, count); });
}
