/*
 * Makes blank in-memory bitmaps. The public creators all pass through Create, which builds the
 * object, initializes it and hands out its IWICBitmap interface. Initialize checks the sizes,
 * derives the load block's stride and byte count from the pixel format, then sets up the layout,
 * the palette of an indexed format and the storage, in that order.
 */
#include "bitmap/StandaloneBitmap.h"

#include <algorithm>
#include <climits>
#include <new>

#include "bitmap/KvImagingFactoryCreations.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"

namespace {
// At this width a row of 128-bit pixels takes 16777215 * 16 = 268435440 bytes, which still fits
// the 32-bit stride.
constexpr UINT kMaxSide = 0xFFFFFF;
}  // namespace

HRESULT StandaloneBitmap::CreateObject(IWICBitmap** out, UINT width, UINT height, REFWICPixelFormatGUID format) {
    return CreateObject(out, width, height, width, height, format);
}

HRESULT StandaloneBitmap::CreateForOverwrite(IWICBitmap** out, UINT width, UINT height,
                                             REFWICPixelFormatGUID format) {
    return Create(out, width, height, width, height, format, true);
}

HRESULT StandaloneBitmap::CreateObject(IWICBitmap** out, UINT width, UINT height, UINT loadBlockWidth,
                                       UINT loadBlockHeight, REFWICPixelFormatGUID format) {
    return Create(out, width, height, loadBlockWidth, loadBlockHeight, format, false);
}

HRESULT StandaloneBitmap::Create(IWICBitmap** out, UINT width, UINT height, UINT loadBlockWidth,
                                 UINT loadBlockHeight, REFWICPixelFormatGUID format, bool overwrite) {
    KV_FUNCTION_NAME("StandaloneBitmap::CreateObject");
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    StandaloneBitmap* bitmap = new (std::nothrow) StandaloneBitmap();
    // The nothrow form reports a failed allocation as null, so it leaves here as an HRESULT and
    // not as an exception.
    if (bitmap == nullptr) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    bitmap->AddRef();  // keeps it alive through Initialize; the last Release destroys it
    // Has to come before Initialize, which sets up the storage.
    bitmap->m_overwriteStorage = overwrite;
    HRESULT hr = bitmap->Initialize(width, height, loadBlockWidth, loadBlockHeight, format);
    // The interface goes into a local first, so a failed call leaves the caller's pointer as it
    // was.
    IWICBitmap* result = nullptr;
    if (SUCCEEDED(hr)) {
        hr = bitmap->QueryInterface(IID_IWICBitmap, reinterpret_cast<void**>(&result));
    }
    // Gives up the reference taken above. After success the one from QueryInterface keeps the
    // bitmap alive; after a failure this call destroys it.
    bitmap->Release();
    if (FAILED(hr)) {
        KV_RETURN_HR(hr);
    }
    *out = result;
    return S_OK;
}

HRESULT StandaloneBitmap::Initialize(UINT width, UINT height, UINT loadBlockWidth, UINT loadBlockHeight,
                                     REFWICPixelFormatGUID format) {
    KV_FUNCTION_NAME("StandaloneBitmap::Initialize");
    if (width == 0 || height == 0) {
        return E_INVALIDARG;
    }
    if (width > kMaxSide || height > kMaxSide) {
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    }
    if (loadBlockWidth == 0 || loadBlockHeight == 0) {
        return E_INVALIDARG;
    }
    UINT bits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits));
    // Bits are rounded up to whole bytes, with no wider alignment: 10 pixels of 1 bit take (10 +
    // 7) / 8 = 2 bytes.
    const UINT64 stride = (static_cast<UINT64>(bits) * loadBlockWidth + 7) / 8;
    // The whole-image block of a large bitmap may pass 32 bits; it is never filled
    // (LoadBlockData delivers nothing), so it is only held at its cap.
    const UINT64 blockBytes = std::min<UINT64>(stride * loadBlockHeight, UINT_MAX);
    m_width = width;
    m_height = height;
    m_bitsPerPixel = bits;
    m_pixelFormat = format;
    m_loadBlockWidth = loadBlockWidth;
    m_loadBlockHeight = loadBlockHeight;
    m_stride = static_cast<UINT>(stride);
    m_loadBlockBytes = static_cast<UINT>(blockBytes);
    // InitLayout and LoadData take no arguments and work on the object's own state, so the fields
    // above are filled first.
    KV_RETURN_IF_FAILED(InitLayout());
    // Pixel values of an indexed format mean nothing without colours, so a gray palette is
    // attached; FALSE asks for no added transparent entry.
    if (KVWICKERNEL_UTILITY::IsIndexedFormat(format)) {
        KvComPtr<IWICImagingFactory> factory;
        KV_RETURN_IF_FAILED(GetImagingFactory(&factory));
        KV_RETURN_IF_FAILED(factory->CreatePalette(&m_palette));
        KV_RETURN_IF_FAILED(
            m_palette->InitializePredefined(KVWICKERNEL_UTILITY::IndexedFormat2FixedGrayPalette(format), FALSE));
    }
    KV_RETURN_IF_FAILED(LoadData());
    return S_OK;
}

HRESULT StandaloneBitmap::LoadBlockData(BYTE* /*buffer*/) { return S_OK; }

// The imaging factory's own bitmap creation.
HRESULT KvCreateEngineBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, IWICBitmap** out) {
    return StandaloneBitmap::CreateObject(out, width, height, format);
}
