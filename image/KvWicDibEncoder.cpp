/*
 * Holds the output stream and makes frames that write to it directly. Initialize must come before
 * CreateNewFrame; nothing is buffered here, which is why Commit has no work left to do.
 */
#include "image/KvWicDibEncoder.h"

#include <new>

#include "image/KvWicDibFrameEncode.h"
#include "kernel/Result.h"

HRESULT KvWicDibEncoder::CreateDibEncoder(IWICBitmapEncoder** out) {
    KV_FUNCTION_NAME("KvWicDibEncoder::CreateDibEncoder");
    KV_RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    KV_RETURN_IF_FAILED(KvCreateComObject<KvWicDibEncoder>(KV_IID_OF(IWICBitmapEncoder),
                                                           reinterpret_cast<void**>(out),
                                                           [](KvWicDibEncoder*) { return S_OK; }));
    return S_OK;
}

// Takes a reference to the stream and writes nothing yet. The cache option is ignored.
HRESULT KvWicDibEncoder::Initialize(IStream* stream, WICBitmapEncoderCacheOption) {
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    m_stream = stream;
    return S_OK;
}

HRESULT KvWicDibEncoder::CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) {
    KV_FUNCTION_NAME("KvWicDibEncoder::CreateNewFrame");
    KV_RETURN_HR_IF(E_INVALIDARG, frame == nullptr);
    *frame = nullptr;
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    KvComPtr<KvWicDibFrameEncode> made(new (std::nothrow) KvWicDibFrameEncode(m_stream.get()));
    KV_RETURN_HR_IF(E_OUTOFMEMORY, made == nullptr);
    // The bag is optional. A caller that asks for one gets it with the file header switched off
    // and can change that before the frame's Initialize.
    if (options != nullptr) {
        KV_RETURN_IF_FAILED(made->CreateEncoderPropertyBag(options));
    }
    // The caller receives its own reference; made gives up the local one on return, and on a
    // failure above it.
    KV_RETURN_IF_FAILED(made->QueryInterface(KV_IID_OF(IWICBitmapFrameEncode), reinterpret_cast<void**>(frame)));
    return S_OK;
}
