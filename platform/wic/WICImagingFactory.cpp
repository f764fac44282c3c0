// The imaging factory: one object answering IWICImagingFactory and
// IWICComponentFactory. It makes palettes, system bitmaps, flip-rotators, clippers,
// format converters, pixel-format component information, encoder property bags,
// decoders from streams, encoders and IFD metadata readers; every other slot (decoders
// by file name, handle or container, WIC streams, the scaler, other metadata, colour
// management) gives E_NOTIMPL. It holds no state, so any number of threads may use it
// at once.
#include "platform/wic/WICImagingFactory.h"

#include "platform/com/object.h"
#include "platform/wic/WICCodecs.h"

namespace {

// IWICComponentFactory derives from IWICImagingFactory, so this single base gives the class the
// slots of both interfaces. The overrides up to CreateQueryWriterFromReader belong to the imaging
// factory, those from CreateMetadataReader on to the component factory. A slot either forwards to
// a KvWicCreate function or ends in NotImplemented.
class KvWicImagingFactory final : public KvComObject<IWICComponentFactory> {
public:
    HRESULT CreateDecoderFromFilename(LPCSTR, const GUID*, DWORD, WICDecodeOptions, IWICBitmapDecoder** out) override {
        return NotImplemented(out);
    }
    // The unnamed GUID is the caller's preferred vendor. It is dropped here, so a preference
    // neither changes the decoder chosen nor causes a failure.
    HRESULT CreateDecoderFromStream(IStream* stream, const GUID*, WICDecodeOptions options,
                                    IWICBitmapDecoder** out) override {
        return KvWicCreateDecoderFromStream(stream, options, out);
    }
    HRESULT CreateDecoderFromFileHandle(ULONG_PTR, const GUID*, WICDecodeOptions, IWICBitmapDecoder** out) override {
        return NotImplemented(out);
    }
    HRESULT CreateComponentInfo(REFCLSID clsid, IWICComponentInfo** out) override {
        return KvWicCreateComponentInfo(clsid, out);
    }
    // Asks for a decoder by container with no stream to read yet. Callers that get E_NOTIMPL here
    // have CreateDecoderFromStream as the working way to a decoder.
    HRESULT CreateDecoder(REFGUID, const GUID*, IWICBitmapDecoder** out) override { return NotImplemented(out); }
    // Only the container format reaches the creator; the preferred vendor is ignored, as for
    // decoders.
    HRESULT CreateEncoder(REFGUID container, const GUID*, IWICBitmapEncoder** out) override {
        return KvWicCreateEncoder(container, out);
    }
    HRESULT CreatePalette(IWICPalette** out) override { return KvWicCreatePalette(out); }
    HRESULT CreateFormatConverter(IWICFormatConverter** out) override {
        // Must come before the write to *out below: this slot touches the pointer itself instead
        // of leaving that to the creator.
        if (out == nullptr) {
            return E_INVALIDARG;
        }
        *out = nullptr;
        return KvWicCreateFormatConverter(out);
    }
    HRESULT CreateBitmapScaler(IWICBitmapScaler** out) override { return NotImplemented(out); }
    HRESULT CreateBitmapClipper(IWICBitmapClipper** out) override { return KvWicCreateClipper(out); }
    HRESULT CreateBitmapFlipRotator(IWICBitmapFlipRotator** out) override { return KvWicCreateFlipRotator(out); }
    HRESULT CreateStream(IWICStream** out) override { return NotImplemented(out); }
    HRESULT CreateColorContext(IWICColorContext** out) override { return NotImplemented(out); }
    HRESULT CreateColorTransformer(IWICColorTransform** out) override { return NotImplemented(out); }
    HRESULT CreateBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, WICBitmapCreateCacheOption option,
                         IWICBitmap** out) override {
        return KvWicCreateBitmap(width, height, format, option, out);
    }
    HRESULT CreateBitmapFromSource(IWICBitmapSource* source, WICBitmapCreateCacheOption option,
                                   IWICBitmap** out) override {
        return KvWicCreateBitmapFromSource(source, option, out);
    }
    // The interface has no cache option for this call, unlike its two neighbours above, so none
    // can be passed on.
    HRESULT CreateBitmapFromSourceRect(IWICBitmapSource* source, UINT x, UINT y, UINT width, UINT height,
                                       IWICBitmap** out) override {
        return KvWicCreateBitmapFromSourceRect(source, x, y, width, height, out);
    }
    // The interface hands over a writable buffer, but the creator takes it as const BYTE*, so the
    // caller's pixels are input only.
    HRESULT CreateBitmapFromMemory(UINT width, UINT height, REFWICPixelFormatGUID format, UINT stride,
                                   UINT bufferSize, BYTE* buffer, IWICBitmap** out) override {
        return KvWicCreateBitmapFromMemory(width, height, format, stride, bufferSize, buffer, out);
    }
    HRESULT CreateBitmapFromHBITMAP(HBITMAP, HPALETTE, WICBitmapAlphaChannelOption, IWICBitmap** out) override {
        return NotImplemented(out);
    }
    HRESULT CreateBitmapFromHICON(HICON, IWICBitmap** out) override { return NotImplemented(out); }
    // Components cannot be listed. A caller that already knows a CLSID can still ask
    // CreateComponentInfo about it.
    HRESULT CreateComponentEnumerator(DWORD, DWORD, IEnumUnknown** out) override { return NotImplemented(out); }
    HRESULT CreateFastMetadataEncoderFromDecoder(IWICBitmapDecoder*, IWICFastMetadataEncoder** out) override {
        return NotImplemented(out);
    }
    HRESULT CreateFastMetadataEncoderFromFrameDecode(IWICBitmapFrameDecode*, IWICFastMetadataEncoder** out) override {
        return NotImplemented(out);
    }
    HRESULT CreateQueryWriter(REFGUID, const GUID*, IWICMetadataQueryWriter** out) override {
        return NotImplemented(out);
    }
    HRESULT CreateQueryWriterFromReader(IWICMetadataQueryReader*, const GUID*, IWICMetadataQueryWriter** out) override {
        return NotImplemented(out);
    }

    // The vendor is dropped, and the remaining arguments keep their order with out last.
    HRESULT CreateMetadataReader(REFGUID format, const GUID*, DWORD options, IStream* stream,
                                 IWICMetadataReader** out) override {
        return KvWicCreateMetadataReader(format, options, stream, out);
    }
    HRESULT CreateMetadataReaderFromContainer(REFGUID, const GUID*, DWORD, IStream*,
                                              IWICMetadataReader** out) override {
        return NotImplemented(out);
    }
    HRESULT CreateMetadataWriter(REFGUID, const GUID*, DWORD, IWICMetadataWriter** out) override {
        return NotImplemented(out);
    }
    HRESULT CreateMetadataWriterFromReader(IWICMetadataReader*, const GUID*, IWICMetadataWriter** out) override {
        return NotImplemented(out);
    }
    HRESULT CreateQueryReaderFromBlockReader(IWICMetadataBlockReader*, IWICMetadataQueryReader** out) override {
        return NotImplemented(out);
    }
    HRESULT CreateQueryWriterFromBlockWriter(IWICMetadataBlockWriter*, IWICMetadataQueryWriter** out) override {
        return NotImplemented(out);
    }
    HRESULT CreateEncoderPropertyBag(PROPBAG2* options, UINT count, IPropertyBag2** out) override {
        return KvWicCreateEncoderPropertyBag(options, count, out);
    }

private:
    // Shared ending of the unsupported slots. T is deduced from the out parameter, so one template
    // serves every interface type.
    template <class T>
    static HRESULT NotImplemented(T** out) {
        // Clearing the result means a caller that looks at the pointer and not at the HRESULT
        // finds null, not a stale value. A null out is tolerated and still gives E_NOTIMPL.
        if (out != nullptr) {
            *out = nullptr;
        }
        return E_NOTIMPL;
    }
};

}  // namespace

// Each call makes a new factory; there is no shared instance. The initialiser has nothing to do
// because the class has no fields to set up.
HRESULT KvWicCreateImagingFactory(REFIID riid, void** ppv) {
    return KvCreateComObject<KvWicImagingFactory>(riid, ppv, [](KvWicImagingFactory*) { return S_OK; });
}

// Defines COM's creation entry point for this layer: no registry is searched, and the class
// context is ignored. The order of the checks decides the error: an unknown class combined with an
// outer object gives REGDB_E_CLASSNOTREG, not CLASS_E_NOAGGREGATION.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // Both CLSIDs lead to the same class; which interface the caller gets depends on riid alone.
    if (rclsid != CLSID_WICImagingFactory && rclsid != CLSID_WICImagingFactory2) {
        return REGDB_E_CLASSNOTREG;
    }
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    return KvWicCreateImagingFactory(riid, ppv);
}
