/*
 * Prepares what every loader starts from: a borrowed libtiff handle and a pair of matching
 * headers.
 */
#include "tiff/Loader/TiffLoader.h"

#include "kernel/Result.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\TiffLoader"

TiffHandlePtr BorrowTiffHandle(TIFF* handle) {
    if (handle == nullptr) {
        return nullptr;
    }
    // The empty deleter means that dropping the last copy does not close the TIFF, so its owner
    // must keep it open while loaders use it.
    return TiffHandlePtr(handle, [](TIFF*) {});
}

HRESULT TiffLoader::Initialize(const TiffHeader& header, TiffHandlePtr handle) {
    KV_FUNCTION_NAME("TiffLoader::Initialize");
    if (m_handle) {
        m_handle.reset();
        m_inputHeader.Reset();
        m_outputHeader.Reset();
    }
    if (header.valid) {
        m_inputHeader = header;
    } else {
        // A handle is required only here, where the header must be read from it.
        KV_RETURN_HR_IF(E_INVALIDARG, handle == nullptr);
        m_inputHeader.Reset();
        const HRESULT hr = m_inputHeader.InitializeCore(handle.get());
        if (FAILED(hr)) {
            m_inputHeader.Reset();
            KV_RETURN_HR(hr);
        }
        m_inputHeader.valid = 1;
        m_inputHeader.empty = 0;
    }
    // Stored last, so a failed header read leaves the loader without a handle.
    m_handle = std::move(handle);
    m_outputHeader = m_inputHeader;
    return S_OK;
}
