/*
 * Builds an in-memory bitmap from a conversion chain and fills it when it is loaded.
 * CreateTiffBitmap makes the object, and Initialize takes size, resolution, pixel format, palette
 * and block layout from the chain's header. LoadData then restarts the chain and leaves the work
 * to the base class, with LoadBlockData supplying one band per call. The chain is needed until a
 * load succeeds; after that the bitmap stands on its own storage.
 */
#include "tiff/TiffBitmap.h"

#include <new>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"

namespace KVWICIMAGE_TIFF {

bool ColorMapPalette(const TiffHeader& header, KviPaletteInfo* palette) {
    if (header.bitsPerSample > 8) {
        return false;
    }
    // A depth of 4 gives 16 entries and a depth of 8 gives 256, the most that can get past the
    // check above.
    const size_t entries = size_t{1} << header.bitsPerSample;
    // All three maps are checked before the first write, so a false result leaves the palette
    // untouched.
    if (header.colorMapRed.size() != entries || header.colorMapGreen.size() != entries ||
        header.colorMapBlue.size() != entries) {
        return false;
    }
    for (size_t i = 0; i < entries; ++i) {
        // Map values are 16 bits wide and the shift keeps the high byte: red 0xFFFF, green 0x8000
        // and blue 0 become 0xFFFF8000.
        palette->colors[i] = 0xFF000000u | (static_cast<WICColor>(header.colorMapRed[i] >> 8) << 16) |
                             (static_cast<WICColor>(header.colorMapGreen[i] >> 8) << 8) |
                             static_cast<WICColor>(header.colorMapBlue[i] >> 8);
    }
    palette->count = static_cast<UINT>(entries);
    return true;
}

}  // namespace KVWICIMAGE_TIFF

HRESULT TiffBitmap::CreateTiffBitmap(std::shared_ptr<TiffToWicConverter> chain, IKVWicBitmap** out) {
    KV_FUNCTION_NAME("TiffBitmap::CreateTiffBitmap");
    KV_RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    *out = nullptr;
    TiffBitmap* bitmap = new (std::nothrow) TiffBitmap();
    KV_RETURN_HR_IF(E_OUTOFMEMORY, bitmap == nullptr);
    bitmap->AddRef();  // keeps it alive through Initialize; the last Release destroys it
    HRESULT hr = bitmap->Initialize(std::move(chain));
    if (FAILED(hr)) {
        bitmap->Uninitialize();
        bitmap->Release();
        KV_RETURN_HR(hr);
    }
    hr = bitmap->QueryInterface(IID_IKVWicBitmap, reinterpret_cast<void**>(out));
    // Gives up the reference taken above. After a successful query the caller's reference keeps
    // the bitmap alive; after a failed one the bitmap is destroyed here.
    bitmap->Release();
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

TiffBitmap::~TiffBitmap() { m_chain.reset(); }

HRESULT TiffBitmap::Initialize(std::shared_ptr<TiffToWicConverter> chain) {
    KV_FUNCTION_NAME("TiffBitmap::Initialize");
    KV_RETURN_HR_IF(E_INVALIDARG, chain == nullptr);
    m_chain = std::move(chain);
    const TiffHeader header = *m_chain->GetHeader();
    GUID format = GUID_NULL;
    KV_RETURN_IF_FAILED(header.WicPixelFormat(&format));
    UINT bits = 0;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits));

    // Only formats of up to 8 bits can get a palette: an indexed one takes its colours from the
    // header's map, a fixed gray one uses a predefined ramp.
    if (bits <= 8) {
        KviPaletteInfo record;
        if (KVWICKERNEL_UTILITY::IsIndexedFormat(format)) {
            KV_RETURN_HR_IF_MSG(E_UNEXPECTED, !KVWICIMAGE_TIFF::ColorMapPalette(header, &record),
                                "Wrong size of color map (red, green, or blue)");
            KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::DetectPaletteType(&record));
        } else if (KVWICKERNEL_UTILITY::IsFixedGrayFormat(format)) {
            // The predefined gray palette of the depth (its ramp is made there).
            record.count = 1u << bits;
            record.paletteType = bits == 1   ? WICBitmapPaletteTypeFixedBW
                                 : bits == 2 ? WICBitmapPaletteTypeFixedGray4
                                 : bits == 4 ? WICBitmapPaletteTypeFixedGray16
                                             : WICBitmapPaletteTypeFixedGray256;
        }
        if (record.count > 0) {
            KvComPtr<IWICImagingFactory> factory;
            KV_RETURN_IF_FAILED(GetImagingFactory(factory.put()));
            // CreatePalette overwrites the pointer, so a palette left from an earlier Initialize
            // has to be released first or it would leak.
            if (m_palette != nullptr) {
                m_palette->Release();
                m_palette = nullptr;
            }
            KV_RETURN_IF_FAILED(factory->CreatePalette(&m_palette));
            // A predefined palette is made from its type alone. Type 0 means custom, and that
            // case, like a record with alpha, needs the record's own colours.
            if (record.paletteType != 0 && !record.hasAlpha) {
                KV_RETURN_IF_FAILED(
                    m_palette->InitializePredefined(static_cast<WICBitmapPaletteType>(record.paletteType), FALSE));
            } else {
                KV_RETURN_IF_FAILED(m_palette->InitializeCustom(record.colors, record.count));
            }
        }
    }

    m_pixelFormat = format;
    m_bitsPerPixel = bits;
    m_width = header.imageWidth;
    m_height = header.imageLength;
    m_dpiX = header.xResolution;
    m_dpiY = header.yResolution;
    m_loadBlockWidth = header.imageWidth;
    m_loadBlockHeight = header.rowsPerStrip;
    const UINT64 blockBytes = header.BufferSize();
    // Rows are rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2. The 64-bit
    // product cannot wrap before the range check below sees it.
    const UINT64 stride = (static_cast<UINT64>(bits) * m_loadBlockWidth + 7) / 8;
    // The chain keeps its bands within the buffer cap, so both fit 32 bits.
    KV_RETURN_HR_IF(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, blockBytes > UINT32_MAX || stride > UINT32_MAX);
    m_loadBlockBytes = static_cast<UINT>(blockBytes);
    m_stride = static_cast<UINT>(stride);
    // Bands are stored back to back with rows of exactly this stride, so a chain that
    // writes every byte of its bands writes every byte of the storage: it need not be
    // cleared first (a failed load frees it).
    m_overwriteStorage = m_chain->WritesWholeBands();
    KV_RETURN_IF_FAILED(InitLayout());
    return S_OK;
}

HRESULT TiffBitmap::LoadData() {
    KV_FUNCTION_NAME("TiffBitmap::LoadData");
    // Has to come before the null check: a loaded bitmap has already let its chain go, so in the
    // other order a second call would fail.
    if (m_loadState == LoadStateLoaded) {
        return S_OK;
    }
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_chain == nullptr);
    // The chain is shared and may already have delivered bands, so the load starts it over from
    // the first one.
    KV_RETURN_IF_FAILED(m_chain->Restart());
    // A failure returns from here with the chain still held.
    KV_RETURN_IF_FAILED(KVWicBitmapBase::LoadData());
    // The pixels are in storage: the chain (and, when nothing else holds them, the
    // reader, its loader and the libtiff handle) can go.
    m_chain.reset();
    return S_OK;
}

// The call carries no block number: it takes whatever band the chain delivers next. Blocks must
// therefore be asked for in order, from the top, after a Restart.
HRESULT TiffBitmap::LoadBlockData(BYTE* block) {
    KV_FUNCTION_NAME("TiffBitmap::LoadBlockData");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_chain == nullptr);
    return m_chain->GetData(block);
}

void TiffBitmap::Uninitialize() {
    m_chain.reset();
    KVWicBitmapBase::Uninitialize();
}
