#include "image/driver/KvWicImageFactory.h"

#include "image/KVPCXImageImpl.h"
#include "image/KVWicImageImpl.h"
#include "platform/com/comptr.h"
#include "tiff/KVTiffImageImpl.h"

namespace {

using Creator = HRESULT (*)(IKVWicImage**);

// The order matters: the TIFF and PCX tests rewind the stream after their signature
// reads, and the WIC-backed class, asked last, reads at the position they leave.
constexpr Creator kClasses[] = {
    &KVTiffImageImpl::CreateKVTiffImageImpl,
    &KVPCXImageImpl::CreateKVPCXImageImpl,
    &KVWicImageImpl::CreateKVWicImageImpl,
};

template <class Bind>
HRESULT Choose(IKVWicImage** out, Bind&& bind) {
    for (Creator create : kClasses) {
        KvComPtr<IKVWicImage> image;
        if (FAILED(create(image.put()))) {
            continue;  // a class that cannot be made is skipped
        }
        const HRESULT hr = bind(image.get());
        if (SUCCEEDED(hr)) {
            *out = image.Detach();
            return S_OK;
        }
        if (hr != KV_E_UNSUPPORTED_TYPE) {
            return hr;
        }
    }
    return KV_E_UNSUPPORTED_TYPE;
}

}  // namespace

HRESULT CreateImageForLoad(IKVWicImage** out, IStream* source, UINT frame, bool stopOnError) {
    if (out == nullptr || source == nullptr) {
        return E_INVALIDARG;
    }
    return Choose(out, [&](IKVWicImage* image) { return image->Initialize(source, frame, stopOnError); });
}

HRESULT CreateImageForSave(IKVWicImage** out, IStream* target, KvWicFileFormat format) {
    if (out == nullptr || target == nullptr) {
        return E_INVALIDARG;
    }
    return Choose(out, [&](IKVWicImage* image) { return image->InitializeForSave(target, format); });
}
