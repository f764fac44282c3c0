/*
 * Builds one imaging factory per process and hands out references to it. The first
 * GetImagingFactory runs InitializeImagingFactory, which starts ImagingFactoryApartmentThread and
 * waits; that thread creates the system factory, publishes it in g_systemFactory, signals and then
 * blocks. The waiting thread wraps that factory's component interface in a KestravaImagingFactory
 * and publishes it in g_wrapper, which is what callers read from then on. Set-up errors aren't
 * returned: they show as a g_wrapper that is still null. The wrapper forwards to the inner
 * factory, apart from the two creations that it sends through its vendor operations.
 */
#include "bitmap/KestravaImagingFactory.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "bitmap/KvImagingFactoryCreations.h"
#include "kernel/Result.h"
#include "platform/com/com.h"
#include "platform/win32/process.h"
#include "platform/win32/sync.h"

namespace {

// Wraps the system factory: every operation goes to the inner factory except the
// empty bitmap and the format converter, which are the engine's own.
class KestravaImagingFactory final : public IWICVendorImagingFactory {
public:
    // Takes over one reference to inner, which must not be null.
    explicit KestravaImagingFactory(IWICComponentFactory* inner) : m_inner(inner) {}

    // The four interfaces form one line of inheritance, so a single pointer serves them all.
    // Anything else is refused here without asking the inner factory, whose own pointer would lead
    // callers past the wrapper.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == KV_IID_OF(IUnknown) || riid == KV_IID_OF(IWICImagingFactory) ||
            riid == KV_IID_OF(IWICComponentFactory) || riid == KV_IID_OF(IWICVendorImagingFactory)) {
            *ppv = static_cast<IWICVendorImagingFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        // acq_rel makes what other threads did with the object before their own Release visible
        // here before the delete. The count is returned from a local copy, because after the
        // delete m_refCount may not be read.
        const ULONG left = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // This and the other plain forwards pass their arguments and the result through unchanged and
    // check nothing themselves. They take no lock, because m_inner is set in the constructor and
    // never changes.
    HRESULT CreateDecoderFromFilename(LPCSTR name, const GUID* vendor, DWORD access, WICDecodeOptions options,
                                      IWICBitmapDecoder** out) override {
        return m_inner->CreateDecoderFromFilename(name, vendor, access, options, out);
    }
    HRESULT CreateDecoderFromStream(IStream* stream, const GUID* vendor, WICDecodeOptions options,
                                    IWICBitmapDecoder** out) override {
        return m_inner->CreateDecoderFromStream(stream, vendor, options, out);
    }
    HRESULT CreateDecoderFromFileHandle(ULONG_PTR file, const GUID* vendor, WICDecodeOptions options,
                                        IWICBitmapDecoder** out) override {
        return m_inner->CreateDecoderFromFileHandle(file, vendor, options, out);
    }
    HRESULT CreateComponentInfo(REFCLSID clsid, IWICComponentInfo** out) override {
        return m_inner->CreateComponentInfo(clsid, out);
    }
    HRESULT CreateDecoder(REFGUID container, const GUID* vendor, IWICBitmapDecoder** out) override {
        return m_inner->CreateDecoder(container, vendor, out);
    }
    HRESULT CreateEncoder(REFGUID container, const GUID* vendor, IWICBitmapEncoder** out) override {
        return m_inner->CreateEncoder(container, vendor, out);
    }
    HRESULT CreatePalette(IWICPalette** out) override { return m_inner->CreatePalette(out); }
    // Passes the engine's own vendor, so CreateVendorFormatConverter always takes its engine
    // branch and the inner factory isn't asked.
    HRESULT CreateFormatConverter(IWICFormatConverter** out) override {
        return CreateVendorFormatConverter(&KV_GUID_VendorKestrava, out);
    }
    HRESULT CreateBitmapScaler(IWICBitmapScaler** out) override { return m_inner->CreateBitmapScaler(out); }
    HRESULT CreateBitmapClipper(IWICBitmapClipper** out) override { return m_inner->CreateBitmapClipper(out); }
    HRESULT CreateBitmapFlipRotator(IWICBitmapFlipRotator** out) override {
        return m_inner->CreateBitmapFlipRotator(out);
    }
    HRESULT CreateStream(IWICStream** out) override { return m_inner->CreateStream(out); }
    HRESULT CreateColorContext(IWICColorContext** out) override { return m_inner->CreateColorContext(out); }
    HRESULT CreateColorTransformer(IWICColorTransform** out) override {
        return m_inner->CreateColorTransformer(out);
    }
    // Takes the engine branch in the same way; option gets no further than CreateVendorBitmap,
    // which doesn't hand it to the engine's creation.
    HRESULT CreateBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, WICBitmapCreateCacheOption option,
                         IWICBitmap** out) override {
        return CreateVendorBitmap(&KV_GUID_VendorKestrava, width, height, format, option, out);
    }
    // Goes to the inner factory, as do the other CreateBitmapFrom operations, so their bitmaps
    // aren't the engine's own even though CreateBitmap's is.
    HRESULT CreateBitmapFromSource(IWICBitmapSource* source, WICBitmapCreateCacheOption option,
                                   IWICBitmap** out) override {
        return m_inner->CreateBitmapFromSource(source, option, out);
    }
    HRESULT CreateBitmapFromSourceRect(IWICBitmapSource* source, UINT x, UINT y, UINT width, UINT height,
                                       IWICBitmap** out) override {
        return m_inner->CreateBitmapFromSourceRect(source, x, y, width, height, out);
    }
    HRESULT CreateBitmapFromMemory(UINT width, UINT height, REFWICPixelFormatGUID format, UINT stride,
                                   UINT bufferSize, BYTE* buffer, IWICBitmap** out) override {
        return m_inner->CreateBitmapFromMemory(width, height, format, stride, bufferSize, buffer, out);
    }
    HRESULT CreateBitmapFromHBITMAP(HBITMAP bitmap, HPALETTE palette, WICBitmapAlphaChannelOption options,
                                    IWICBitmap** out) override {
        return m_inner->CreateBitmapFromHBITMAP(bitmap, palette, options, out);
    }
    HRESULT CreateBitmapFromHICON(HICON icon, IWICBitmap** out) override {
        return m_inner->CreateBitmapFromHICON(icon, out);
    }
    HRESULT CreateComponentEnumerator(DWORD types, DWORD options, IEnumUnknown** out) override {
        return m_inner->CreateComponentEnumerator(types, options, out);
    }
    HRESULT CreateFastMetadataEncoderFromDecoder(IWICBitmapDecoder* decoder, IWICFastMetadataEncoder** out) override {
        return m_inner->CreateFastMetadataEncoderFromDecoder(decoder, out);
    }
    HRESULT CreateFastMetadataEncoderFromFrameDecode(IWICBitmapFrameDecode* frame,
                                                     IWICFastMetadataEncoder** out) override {
        return m_inner->CreateFastMetadataEncoderFromFrameDecode(frame, out);
    }
    HRESULT CreateQueryWriter(REFGUID format, const GUID* vendor, IWICMetadataQueryWriter** out) override {
        return m_inner->CreateQueryWriter(format, vendor, out);
    }
    HRESULT CreateQueryWriterFromReader(IWICMetadataQueryReader* reader, const GUID* vendor,
                                        IWICMetadataQueryWriter** out) override {
        return m_inner->CreateQueryWriterFromReader(reader, vendor, out);
    }

    HRESULT CreateMetadataReader(REFGUID format, const GUID* vendor, DWORD options, IStream* stream,
                                 IWICMetadataReader** out) override {
        return m_inner->CreateMetadataReader(format, vendor, options, stream, out);
    }
    HRESULT CreateMetadataReaderFromContainer(REFGUID container, const GUID* vendor, DWORD options, IStream* stream,
                                              IWICMetadataReader** out) override {
        return m_inner->CreateMetadataReaderFromContainer(container, vendor, options, stream, out);
    }
    HRESULT CreateMetadataWriter(REFGUID format, const GUID* vendor, DWORD options,
                                 IWICMetadataWriter** out) override {
        return m_inner->CreateMetadataWriter(format, vendor, options, out);
    }
    HRESULT CreateMetadataWriterFromReader(IWICMetadataReader* reader, const GUID* vendor,
                                           IWICMetadataWriter** out) override {
        return m_inner->CreateMetadataWriterFromReader(reader, vendor, out);
    }
    HRESULT CreateQueryReaderFromBlockReader(IWICMetadataBlockReader* reader,
                                             IWICMetadataQueryReader** out) override {
        return m_inner->CreateQueryReaderFromBlockReader(reader, out);
    }
    HRESULT CreateQueryWriterFromBlockWriter(IWICMetadataBlockWriter* writer,
                                             IWICMetadataQueryWriter** out) override {
        return m_inner->CreateQueryWriterFromBlockWriter(writer, out);
    }
    HRESULT CreateEncoderPropertyBag(PROPBAG2* options, UINT count, IPropertyBag2** out) override {
        return m_inner->CreateEncoderPropertyBag(options, count, out);
    }

    // The vendor only chooses between the two sides and isn't passed on: any GUID but the
    // engine's, known or not, gives the inner factory's converter.
    HRESULT CreateVendorFormatConverter(const GUID* vendor, IWICFormatConverter** out) override {
        if (IsEngineVendor(vendor)) {
            return KvCreateEngineFormatConverter(out);
        }
        return m_inner->CreateFormatConverter(out);
    }
    HRESULT CreateVendorBitmap(const GUID* vendor, UINT width, UINT height, REFWICPixelFormatGUID format,
                               WICBitmapCreateCacheOption option, IWICBitmap** out) override {
        if (out == nullptr) {
            return E_INVALIDARG;
        }
        if (IsEngineVendor(vendor)) {
            return KvCreateEngineBitmap(width, height, format, out);
        }
        return m_inner->CreateBitmap(width, height, format, option, out);
    }

private:
    ~KestravaImagingFactory() {
        if (m_inner != nullptr) {
            m_inner->Release();
        }
    }
    // The null test has to come first, since the second one reads through the pointer.
    static bool IsEngineVendor(const GUID* vendor) { return vendor == nullptr || *vendor == KV_GUID_VendorKestrava; }

    // Starts at 0: whoever makes the object must AddRef before handing it to code that may Release
    // it.
    std::atomic<ULONG> m_refCount{0};
    IWICComponentFactory* m_inner;
};

// Process-wide, set once and never cleared or released.
std::atomic<IWICImagingFactory*> g_systemFactory{nullptr};
// Owns one reference, taken in InitializeImagingFactory, so callers that release only what they
// were given never bring the count to 0.
std::atomic<KestravaImagingFactory*> g_wrapper{nullptr};
std::atomic<DWORD> g_firstCallerThread{0};
std::atomic<DWORD> g_apartmentThread{0};
// Both events are made before the apartment thread starts, which is why that thread can read these
// plain handles without a lock.
HANDLE g_readyEvent = nullptr;
HANDLE g_quitEvent = nullptr;
INIT_ONCE g_once{};
std::atomic<bool> g_failCreationForTest{false};
std::atomic<KVWICKERNEL_UTILITY::KvSystemFactoryCreator> g_creatorForTest{nullptr};

void RecordThreadOnce(std::atomic<DWORD>& slot) {
    DWORD none = 0;
    // Swaps only if the slot still holds 0, so the first thread id stays: 0 becomes 4120, and a
    // later 5000 changes nothing.
    slot.compare_exchange_strong(none, GetCurrentThreadId());
}

}  // namespace

namespace KVWICKERNEL_UTILITY {

void ImagingFactoryApartmentThread() {
    RecordThreadOnce(g_apartmentThread);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IWICImagingFactory* factory = nullptr;
    HRESULT hr = E_FAIL;
    if (g_failCreationForTest.load()) {
        hr = E_FAIL;
    } else if (KvSystemFactoryCreator creator = g_creatorForTest.load()) {
        hr = creator(&factory);
    } else {
        hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, KV_IID_OF(IWICImagingFactory),
                              reinterpret_cast<void**>(&factory));
    }
    // A creator that reports success but gives no object counts as a failure, and g_systemFactory
    // stays null.
    if (SUCCEEDED(hr) && factory != nullptr) {
        IWICImagingFactory* none = nullptr;
        // On success the slot takes over the reference; if it was filled already, the extra
        // factory is released and the first one stays.
        if (!g_systemFactory.compare_exchange_strong(none, factory)) {
            factory->Release();
        }
    }
    // Also after a failure, so that the waiting caller goes on.
    SetEvent(g_readyEvent);
    // The apartment and its factory live as long as the process: nothing signals this.
    WaitForSingleObject(g_quitEvent, INFINITE);
    CoUninitialize();
}

void InitializeImagingFactory() {
    RecordThreadOnce(g_firstCallerThread);
    // Manual-reset and unsignalled at first: if the thread signals before this function waits, the
    // signal stays and the wait returns at once.
    g_readyEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    g_quitEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (g_readyEvent == nullptr || g_quitEvent == nullptr) {
        return;
    }
    try {
        // Detached because the thread isn't meant to end: there is nothing to join, and destroying
        // a std::thread that is still joinable calls std::terminate.
        std::thread(&ImagingFactoryApartmentThread).detach();
    } catch (...) {
        return;  // no thread, no factory: reported by the caller
    }
    // The thread stores the factory before it signals, so the load below sees the final outcome,
    // null meaning that creation failed.
    WaitForSingleObject(g_readyEvent, INFINITE);

    IWICImagingFactory* system = g_systemFactory.load();
    if (system == nullptr) {
        return;
    }
    // Without the component factory's interface nothing could be forwarded: publish
    // no wrapper, so callers take the failure path.
    IWICComponentFactory* inner = nullptr;
    // A successful query gives inner a reference of its own, apart from the one g_systemFactory
    // keeps; the wrapper takes over this one.
    if (FAILED(system->QueryInterface(KV_IID_OF(IWICComponentFactory), reinterpret_cast<void**>(&inner))) ||
        inner == nullptr) {
        return;
    }
    auto* wrapper = new (std::nothrow) KestravaImagingFactory(inner);
    if (wrapper == nullptr) {
        inner->Release();
        return;
    }
    // Raises the count from 0 to 1. That reference passes to g_wrapper; if the slot is taken,
    // Release brings the count back to 0 and the deleted wrapper releases inner.
    wrapper->AddRef();
    KestravaImagingFactory* none = nullptr;
    if (!g_wrapper.compare_exchange_strong(none, wrapper)) {
        wrapper->Release();
    }
}

// An apartment thread id of 0 means that the thread never ran, as when the events or the thread
// itself could not be made. The caller's id is that of the thread that ran the set-up, even when a
// later caller fails.
void ReportImagingFactoryFailure() {
    char text[256];
    std::snprintf(text, sizeof(text),
                  "KvWicUtil.DLL factory object initialization failed. Caller thread: %d. Apartment thread: %d.\n",
                  int(g_firstCallerThread.load()), int(g_apartmentThread.load()));
    OutputDebugString(text);
    std::printf("%s", text);
    std::fflush(stdout);
}

HRESULT GetImagingFactory(IWICImagingFactory** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    KvRunOnce(g_once, [] { InitializeImagingFactory(); });
    KestravaImagingFactory* wrapper = g_wrapper.load();
    // Null after any failed step of the set-up: events, thread, system factory, component
    // interface or memory.
    if (wrapper == nullptr) {
        ReportImagingFactoryFailure();
        *out = nullptr;
        return E_FAIL;
    }
    // Adds the caller's reference to the one g_wrapper owns: 1 becomes 2, and the caller's Release
    // brings it back to 1.
    return wrapper->QueryInterface(KV_IID_OF(IWICImagingFactory), reinterpret_cast<void**>(out));
}

void KvTestHook_FailImagingFactoryCreation() { g_failCreationForTest.store(true); }

// Null is a valid argument and selects CoCreateInstance, as the apartment thread tests the pointer
// before calling it.
void KvTestHook_SetSystemFactoryCreator(KvSystemFactoryCreator creator) { g_creatorForTest.store(creator); }

}  // namespace KVWICKERNEL_UTILITY
