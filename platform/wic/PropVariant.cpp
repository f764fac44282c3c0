// VARIANT and PROPVARIANT lifetime: what a value owns is CoTaskMemAlloc'ed (strings,
// blobs, vector elements), a BSTR, or an interface reference.
#include <cstring>

#include "platform/com/com.h"
#include "platform/wic/propvariant.h"

namespace {

// Bytes of one element of a VT_VECTOR of the given base type, 0 when unsupported.
size_t VectorElementSize(VARTYPE base) {
    // PropVariantClear and PropVariantCopy both treat 0 as a refusal, so a type added here must
    // also be handled in both of them if its elements own memory.
    switch (base) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_ERROR:
    case VT_INT:
    case VT_UINT:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
    case VT_FILETIME:
    case VT_CY:
        return 8;
    case VT_CLSID:
        return sizeof(CLSID);
    case VT_LPSTR:
    case VT_LPWSTR:
    case VT_BSTR:
        // Strings are held as pointers, so only the pointer counts here; the text is allocated
        // separately per element.
        return sizeof(char*);
    case VT_VARIANT:
        return sizeof(PROPVARIANT);
    default:
        return 0;
    }
}

// A null source gives null, so callers recognise a failed allocation by a null result from a
// non-null source. VT_LPSTR and VT_LPWSTR both come here, as char text.
char* CopyString(const char* s) {
    if (s == nullptr) {
        return nullptr;
    }
    const size_t n = std::strlen(s) + 1;
    char* d = static_cast<char*>(CoTaskMemAlloc(n));
    if (d != nullptr) {
        std::memcpy(d, s, n);
    }
    return d;
}

}  // namespace

// All zeros is VT_EMPTY. Whatever the value held before is not released, so this is for fresh
// storage, not for reuse.
void VariantInit(VARIANT* pvarg) {
    if (pvarg != nullptr) {
        std::memset(pvarg, 0, sizeof(*pvarg));
    }
}

// Frees a BSTR or drops an interface reference, then zeroes the value, so that a second call finds
// nothing to free. Null is an error here, whereas PropVariantClear accepts it.
HRESULT VariantClear(VARIANT* pvarg) {
    if (pvarg == nullptr) {
        return E_INVALIDARG;
    }
    // A by-reference value only borrows what it points to, so it is zeroed without freeing.
    if ((pvarg->vt & VT_BYREF) == 0) {
        switch (pvarg->vt) {
        case VT_BSTR:
            SysFreeString(pvarg->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            if (pvarg->punkVal != nullptr) {
                pvarg->punkVal->Release();
            }
            break;
        default:
            break;
        }
    }
    std::memset(pvarg, 0, sizeof(*pvarg));
    return S_OK;
}

// Makes the duplicate in a local first and clears the destination only once that has succeeded; on
// E_OUTOFMEMORY the destination is unchanged. The destination must already be initialised, since
// VariantClear reads its type.
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
    if (pvargDest == nullptr || pvargSrc == nullptr) {
        return E_INVALIDARG;
    }
    if (pvargDest == pvargSrc) {
        return S_OK;
    }
    VARIANT copy = *pvargSrc;
    if ((copy.vt & VT_BYREF) == 0) {
        if (copy.vt == VT_BSTR && copy.bstrVal != nullptr) {
            // A BSTR carries its length, so copying by SysStringLen keeps embedded NULs that a
            // strlen-based copy would drop.
            copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
            if (copy.bstrVal == nullptr) {
                return E_OUTOFMEMORY;
            }
        } else if ((copy.vt == VT_UNKNOWN || copy.vt == VT_DISPATCH) && copy.punkVal != nullptr) {
            copy.punkVal->AddRef();
        }
    }
    VariantClear(pvargDest);
    *pvargDest = copy;
    return S_OK;
}

void PropVariantInit(PROPVARIANT* pvar) {
    if (pvar != nullptr) {
        std::memset(pvar, 0, sizeof(*pvar));
    }
}

// An unsupported type returns DISP_E_BADVARTYPE before anything is freed or zeroed, leaving the
// value as it was. Success leaves VT_EMPTY, so clearing again frees nothing.
HRESULT PropVariantClear(PROPVARIANT* pvar) {
    if (pvar == nullptr) {
        return S_OK;
    }
    const VARTYPE vt = pvar->vt;
    if (vt & VT_BYREF) {
        // Referenced values belong to someone else.
    } else if (vt & VT_VECTOR) {
        const VARTYPE base = vt & VT_TYPEMASK;
        if (VectorElementSize(base) == 0) {
            return DISP_E_BADVARTYPE;
        }
        // cal stands in for the other vector members: they share the layout of a count followed by
        // an element pointer.
        const ULONG n = pvar->cal.cElems;
        switch (base) {
        case VT_LPSTR:
        case VT_LPWSTR:
            for (ULONG i = 0; i < n; ++i) {
                CoTaskMemFree(pvar->calpstr.pElems[i]);
            }
            break;
        case VT_BSTR:
            for (ULONG i = 0; i < n; ++i) {
                SysFreeString(pvar->cabstr.pElems[i]);
            }
            break;
        case VT_VARIANT:
            for (ULONG i = 0; i < n; ++i) {
                PropVariantClear(&pvar->capropvar.pElems[i]);
            }
            break;
        default:
            break;
        }
        // Last, because the loops above read the elements from this array.
        CoTaskMemFree(pvar->cal.pElems);
    } else {
        switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
        case VT_I4:
        case VT_UI4:
        case VT_R4:
        case VT_ERROR:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_FILETIME:
        case VT_HRESULT:
            break;
        case VT_BSTR:
            SysFreeString(pvar->bstrVal);
            break;
        case VT_LPSTR:
        case VT_LPWSTR:
            CoTaskMemFree(pvar->pszVal);
            break;
        case VT_CLSID:
            CoTaskMemFree(pvar->puuid);
            break;
        case VT_BLOB:
        case VT_BLOB_OBJECT:
            CoTaskMemFree(pvar->blob.pBlobData);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
        case VT_STREAM:
        case VT_STREAMED_OBJECT:
            if (pvar->punkVal != nullptr) {
                pvar->punkVal->Release();
            }
            break;
        default:
            return DISP_E_BADVARTYPE;
        }
    }
    std::memset(pvar, 0, sizeof(*pvar));
    return S_OK;
}

// Starts from a bitwise copy and replaces each owned pointer with its own duplicate or counted
// reference. The destination is written only on success and is overwritten without being cleared,
// so it must not own anything beforehand. VariantCopy, by contrast, clears it.
HRESULT PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
    if (pvarDest == nullptr || pvarSrc == nullptr) {
        return E_INVALIDARG;
    }
    PROPVARIANT copy = *pvarSrc;
    const VARTYPE vt = pvarSrc->vt;
    if (vt & VT_BYREF) {
        *pvarDest = copy;
        return S_OK;
    }
    if (vt & VT_VECTOR) {
        const VARTYPE base = vt & VT_TYPEMASK;
        const size_t elem = VectorElementSize(base);
        if (elem == 0) {
            return DISP_E_BADVARTYPE;
        }
        const ULONG n = pvarSrc->cal.cElems;
        // Formed in 64 bits so the size test works where size_t has 32: 2^29 elements of 8 bytes
        // need 2^32 bytes, which would wrap to 0.
        const uint64_t bytes = uint64_t(n) * elem;
        void* elems = nullptr;
        if (n != 0) {
            if (bytes > SIZE_MAX || (elems = CoTaskMemAlloc(static_cast<size_t>(bytes))) == nullptr) {
                return E_OUTOFMEMORY;
            }
            std::memset(elems, 0, static_cast<size_t>(bytes));
        }
        // Until this line copy points at the source's array. It must be replaced before any
        // cleanup, or PropVariantClear(&copy) would free the source's elements.
        copy.cal.pElems = static_cast<LONG*>(elems);
        HRESULT hr = S_OK;
        for (ULONG i = 0; i < n && SUCCEEDED(hr); ++i) {
            switch (base) {
            case VT_LPSTR:
            case VT_LPWSTR:
                copy.calpstr.pElems[i] = CopyString(pvarSrc->calpstr.pElems[i]);
                if (pvarSrc->calpstr.pElems[i] != nullptr && copy.calpstr.pElems[i] == nullptr) {
                    hr = E_OUTOFMEMORY;
                }
                break;
            case VT_BSTR: {
                BSTR s = pvarSrc->cabstr.pElems[i];
                copy.cabstr.pElems[i] = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
                if (s != nullptr && copy.cabstr.pElems[i] == nullptr) {
                    hr = E_OUTOFMEMORY;
                }
                break;
            }
            case VT_VARIANT:
                // The target element is zeroed and so owns nothing, as the copy requires; if the
                // call fails it stays VT_EMPTY.
                hr = PropVariantCopy(&copy.capropvar.pElems[i], &pvarSrc->capropvar.pElems[i]);
                break;
            default:
                // These elements lie in the array itself, so copying bytes is enough. With 8-byte
                // elements, index 3 starts at byte 24.
                std::memcpy(static_cast<BYTE*>(elems) + i * elem,
                            reinterpret_cast<const BYTE*>(pvarSrc->cal.pElems) + i * elem, elem);
                break;
            }
        }
        if (FAILED(hr)) {
            copy.cal.cElems = n;  // the unfilled elements are zero, which Clear accepts
            PropVariantClear(&copy);
            return hr;
        }
        *pvarDest = copy;
        return S_OK;
    }
    switch (vt) {
    case VT_BSTR:
        if (pvarSrc->bstrVal != nullptr) {
            copy.bstrVal = SysAllocStringLen(pvarSrc->bstrVal, SysStringLen(pvarSrc->bstrVal));
            if (copy.bstrVal == nullptr) {
                return E_OUTOFMEMORY;
            }
        }
        break;
    case VT_LPSTR:
    case VT_LPWSTR:
        copy.pszVal = CopyString(pvarSrc->pszVal);
        if (pvarSrc->pszVal != nullptr && copy.pszVal == nullptr) {
            return E_OUTOFMEMORY;
        }
        break;
    case VT_CLSID:
        if (pvarSrc->puuid != nullptr) {
            copy.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
            if (copy.puuid == nullptr) {
                return E_OUTOFMEMORY;
            }
            *copy.puuid = *pvarSrc->puuid;
        }
        break;
    case VT_BLOB:
    case VT_BLOB_OBJECT:
        if (pvarSrc->blob.cbSize != 0) {
            copy.blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(pvarSrc->blob.cbSize));
            if (copy.blob.pBlobData == nullptr) {
                return E_OUTOFMEMORY;
            }
            std::memcpy(copy.blob.pBlobData, pvarSrc->blob.pBlobData, pvarSrc->blob.cbSize);
        } else {
            // Drops the pointer taken over from the source; otherwise both values would free the
            // same block.
            copy.blob.pBlobData = nullptr;
        }
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
    case VT_STREAM:
    case VT_STREAMED_OBJECT:
        // The object is shared, not cloned; the extra reference balances the Release when the copy
        // is cleared.
        if (copy.punkVal != nullptr) {
            copy.punkVal->AddRef();
        }
        break;
    // Numbers, dates and other inline values came across with the struct copy.
    default:
        break;
    }
    *pvarDest = copy;
    return S_OK;
}
