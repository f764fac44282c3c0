/*
 * Checks the shared imaging factory: one object for all threads, failures reported to the caller,
 * the interfaces it answers, and whose bitmap a vendor request gets. Three scenarios depend on the
 * first GetImagingFactory call of a process, so each is a plain function run in a death-test child
 * that sets its hook, if it has one, before that call. Exit code 0 means its checks held; another
 * number tells which step failed. The remaining tests run in the test process with the normal
 * factory.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "bitmap/KvWicBitmapInterfaces.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/win32/process.h"

namespace {

using KVWICKERNEL_UTILITY::GetImagingFactory;

// Each entry of /proc/self/task is one thread; the leading-dot test drops "." and "..". If the
// directory cannot be opened the result is 0, and ConcurrentFirstCalls then ends with code 4,
// since 0 is not 0 + 1.
int CountThreads() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            n += e->d_name[0] != '.';
        }
        closedir(d);
    }
    return n;
}

// Runs in a fresh child process: the first calls of several threads at once give one
// object, and one apartment thread is left running afterwards.
void ConcurrentFirstCalls() {
    const int before = CountThreads();
    constexpr int kThreads = 8;
    std::vector<IWICImagingFactory*> got(kThreads, nullptr);
    std::vector<HRESULT> results(kThreads, E_UNEXPECTED);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop changes it; the rest is shared by reference and
        // outlives the threads, which are joined below. Each thread writes its own elements, so no
        // lock is needed.
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            // Spins until all eight have arrived. Without this an early thread could finish the
            // creation alone and the calls would not compete.
            while (ready.load() < kThreads) {
            }
            results[i] = GetImagingFactory(&got[i]);
        });
    }
    for (auto& t : threads) t.join();
    int code = 0;
    for (int i = 0; i < kThreads; ++i) {
        // 2 marks a failed call or a null pointer, 3 a pointer that differs from the first; a
        // later thread's finding replaces an earlier one.
        if (results[i] != S_OK || got[i] == nullptr) code = 2;
        else if (got[i] != got[0]) code = 3;
    }
    // With 1 thread before, 2 are expected now: the eight workers are joined and the apartment
    // thread remains.
    if (code == 0 && CountThreads() != before + 1) code = 4;
    // Each call handed out its own reference, though the pointers are equal, so each is released.
    for (auto* f : got) {
        if (f) f->Release();
    }
    // Ends the child at once, without static destructors or exit handlers running beside the
    // apartment thread.
    _exit(code);
}

// Runs in a fresh child process: with creation made to fail, every call gives E_FAIL
// and prints the message once, naming both threads.
void FailingCreation() {
    char path[] = "/tmp/kvfactoryXXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) _exit(10);
    // The open descriptor keeps the file alive without its name, so the exits below leave nothing
    // in /tmp.
    unlink(path);
    // Text already buffered goes to the old stdout; after dup2 it would land in the file and break
    // the check that the message starts at position 0.
    fflush(stdout);
    dup2(fd, STDOUT_FILENO);

    KVWICKERNEL_UTILITY::KvTestHook_FailImagingFactoryCreation();
    for (int call = 0; call < 2; ++call) {
        // A non-null start value shows that the failing call itself clears the output.
        IWICImagingFactory* f = reinterpret_cast<IWICImagingFactory*>(0x1);
        if (GetImagingFactory(&f) != E_FAIL) _exit(11);
        if (f != nullptr) _exit(12);
    }
    fflush(stdout);
    std::string text(4096, '\0');
    // Reads from offset 0 whatever the current position is; the descriptor shares its position
    // with stdout, which stands after the written text.
    const ssize_t n = pread(fd, text.data(), text.size(), 0);
    if (n <= 0) _exit(13);
    text.resize(size_t(n));
    const std::string line = "KvWicUtil.DLL factory object initialization failed. Caller thread: " +
                             std::to_string(GetCurrentThreadId()) + ". Apartment thread: ";
    const size_t first = text.find(line);
    const size_t second = first == std::string::npos ? first : text.find(line, first + 1);
    // Exactly two copies must be present, one per call, with nothing before the first. Each search
    // starts one past the previous hit, or it would find the same copy again.
    if (first != 0 || second == std::string::npos || text.find(line, second + 1) != std::string::npos) _exit(14);
    // atoi stops at the full stop and gives 0 when no digit follows the prefix, which the next
    // line refuses.
    const int apartment = std::atoi(text.c_str() + first + line.size());
    if (apartment == 0 || DWORD(apartment) == GetCurrentThreadId()) _exit(15);
    // For apartment id 4321 this skips four characters after the prefix and wants a full stop and
    // a line end there.
    if (text.substr(first + line.size() + std::to_string(apartment).size(), 2) != ".\n") _exit(16);
    _exit(0);
}

// A system factory that answers IWICImagingFactory but not IWICComponentFactory.
class ImagingOnlyFactory : public KvComObject<IWICImagingFactory> {
public:
    HRESULT CreateDecoderFromFilename(LPCSTR, const GUID*, DWORD, WICDecodeOptions, IWICBitmapDecoder**) override {
        return E_NOTIMPL;
    }
    HRESULT CreateDecoderFromStream(IStream*, const GUID*, WICDecodeOptions, IWICBitmapDecoder**) override {
        return E_NOTIMPL;
    }
    HRESULT CreateDecoderFromFileHandle(ULONG_PTR, const GUID*, WICDecodeOptions, IWICBitmapDecoder**) override {
        return E_NOTIMPL;
    }
    HRESULT CreateComponentInfo(REFCLSID, IWICComponentInfo**) override { return E_NOTIMPL; }
    HRESULT CreateDecoder(REFGUID, const GUID*, IWICBitmapDecoder**) override { return E_NOTIMPL; }
    HRESULT CreateEncoder(REFGUID, const GUID*, IWICBitmapEncoder**) override { return E_NOTIMPL; }
    HRESULT CreatePalette(IWICPalette**) override { return E_NOTIMPL; }
    HRESULT CreateFormatConverter(IWICFormatConverter**) override { return E_NOTIMPL; }
    HRESULT CreateBitmapScaler(IWICBitmapScaler**) override { return E_NOTIMPL; }
    HRESULT CreateBitmapClipper(IWICBitmapClipper**) override { return E_NOTIMPL; }
    HRESULT CreateBitmapFlipRotator(IWICBitmapFlipRotator**) override { return E_NOTIMPL; }
    HRESULT CreateStream(IWICStream**) override { return E_NOTIMPL; }
    HRESULT CreateColorContext(IWICColorContext**) override { return E_NOTIMPL; }
    HRESULT CreateColorTransformer(IWICColorTransform**) override { return E_NOTIMPL; }
    HRESULT CreateBitmap(UINT, UINT, REFWICPixelFormatGUID, WICBitmapCreateCacheOption, IWICBitmap**) override {
        return E_NOTIMPL;
    }
    HRESULT CreateBitmapFromSource(IWICBitmapSource*, WICBitmapCreateCacheOption, IWICBitmap**) override {
        return E_NOTIMPL;
    }
    HRESULT CreateBitmapFromSourceRect(IWICBitmapSource*, UINT, UINT, UINT, UINT, IWICBitmap**) override {
        return E_NOTIMPL;
    }
    HRESULT CreateBitmapFromMemory(UINT, UINT, REFWICPixelFormatGUID, UINT, UINT, BYTE*, IWICBitmap**) override {
        return E_NOTIMPL;
    }
    HRESULT CreateBitmapFromHBITMAP(HBITMAP, HPALETTE, WICBitmapAlphaChannelOption, IWICBitmap**) override {
        return E_NOTIMPL;
    }
    HRESULT CreateBitmapFromHICON(HICON, IWICBitmap**) override { return E_NOTIMPL; }
    HRESULT CreateComponentEnumerator(DWORD, DWORD, IEnumUnknown**) override { return E_NOTIMPL; }
    HRESULT CreateFastMetadataEncoderFromDecoder(IWICBitmapDecoder*, IWICFastMetadataEncoder**) override {
        return E_NOTIMPL;
    }
    HRESULT CreateFastMetadataEncoderFromFrameDecode(IWICBitmapFrameDecode*, IWICFastMetadataEncoder**) override {
        return E_NOTIMPL;
    }
    HRESULT CreateQueryWriter(REFGUID, const GUID*, IWICMetadataQueryWriter**) override { return E_NOTIMPL; }
    HRESULT CreateQueryWriterFromReader(IWICMetadataQueryReader*, const GUID*, IWICMetadataQueryWriter**) override {
        return E_NOTIMPL;
    }
};

// Runs in a fresh child process: a system factory without the component-factory
// interface gives no wrapper, so callers fail cleanly instead of calling through null.
void SystemFactoryWithoutComponentInterface() {
    KVWICKERNEL_UTILITY::KvTestHook_SetSystemFactoryCreator([](IWICImagingFactory** out) -> HRESULT {
        auto* fake = new ImagingOnlyFactory();
        // The query's result is also the creator's result, so the system factory itself counts as
        // created; the failure has to come later, from the component interface.
        return fake->QueryInterface(KV_IID_OF(IWICImagingFactory), reinterpret_cast<void**>(out));
    });
    IWICImagingFactory* f = nullptr;
    if (GetImagingFactory(&f) != E_FAIL || f != nullptr) _exit(20);
    UINT bits = 0;
    if (KVWICKERNEL_UTILITY::GetEquivalentBitDepth(GUID_WICPixelFormat48bppRGB, &bits) != E_FAIL) _exit(21);
    _exit(0);
}

TEST(ImagingFactoryDeathTest, ConcurrentFirstCallsShareOneFactory) {
    // In this style the child runs the test binary afresh instead of continuing from a fork, so a
    // factory made by another test is not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ConcurrentFirstCalls(), ::testing::ExitedWithCode(0), "");
}

TEST(ImagingFactoryDeathTest, FailedCreationIsReportedOnEveryCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FailingCreation(), ::testing::ExitedWithCode(0), "");
}

TEST(ImagingFactoryDeathTest, NoComponentFactoryMeansNoWrapper) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(SystemFactoryWithoutComponentInterface(), ::testing::ExitedWithCode(0), "");
}

TEST(ImagingFactory, OneObjectForEveryInterface) {
    EXPECT_EQ(GetImagingFactory(nullptr), E_POINTER);
    KvComPtr<IWICImagingFactory> a, b;
    ASSERT_EQ(GetImagingFactory(a.put()), S_OK);
    ASSERT_EQ(GetImagingFactory(b.put()), S_OK);
    EXPECT_EQ(a.get(), b.get());

    KvComPtr<IWICComponentFactory> component;
    KvComPtr<IWICVendorImagingFactory> vendor;
    KvComPtr<IUnknown> unknown;
    ASSERT_EQ(a.QueryInterface(component.put()), S_OK);
    ASSERT_EQ(a.QueryInterface(vendor.put()), S_OK);
    ASSERT_EQ(a.QueryInterface(unknown.put()), S_OK);
    // Casting up to the common base makes the pointers comparable; equal addresses mean the
    // queries led back to the same object.
    EXPECT_EQ(static_cast<IWICImagingFactory*>(component.get()), a.get());
    EXPECT_EQ(static_cast<IWICImagingFactory*>(vendor.get()), a.get());
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(a.get()));

    KvComPtr<IWICBitmap> notAFactory;
    EXPECT_EQ(a.QueryInterface(notAFactory.put()), E_NOINTERFACE);
    EXPECT_EQ(notAFactory.get(), nullptr);
    EXPECT_EQ(a->QueryInterface(KV_IID_OF(IUnknown), nullptr), E_POINTER);
}

TEST(ImagingFactory, VendorSelectsWhoCreates) {
    KvComPtr<IWICImagingFactory> factory;
    ASSERT_EQ(GetImagingFactory(factory.put()), S_OK);
    KvComPtr<IWICVendorImagingFactory> vendor;
    ASSERT_EQ(factory.QueryInterface(vendor.put()), S_OK);

    // The system's own bitmap and converter.
    KvComPtr<IWICBitmap> system;
    ASSERT_EQ(vendor->CreateVendorBitmap(&GUID_VendorMicrosoftBuiltIn, 3, 2, GUID_WICPixelFormat8bppGray,
                                         WICBitmapCacheOnLoad, system.put()),
              S_OK);
    KvComPtr<IKVWicBitmap> probe;
    // IKVWicBitmap is answered by the engine's bitmaps and refused by the system's, so this query
    // tells the two apart.
    EXPECT_EQ(system.QueryInterface(probe.put()), E_NOINTERFACE);
    UINT w = 0, h = 0;
    ASSERT_EQ(system->GetSize(&w, &h), S_OK);
    // 3 * 10 + 2 = 32 checks both sizes at once; swapped sizes would give 23.
    EXPECT_EQ(w * 10 + h, 32u);
    KvComPtr<IWICFormatConverter> converter;
    EXPECT_EQ(vendor->CreateVendorFormatConverter(&GUID_VendorMicrosoftBuiltIn, converter.put()), S_OK);
    EXPECT_NE(converter.get(), nullptr);

    // The engine's bitmap for the plain creation, a null vendor and the engine's vendor.
    for (int form = 0; form < 3; ++form) {
        KvComPtr<IWICBitmap> engine;
        const HRESULT hr =
            form == 0 ? factory->CreateBitmap(3, 2, GUID_WICPixelFormat8bppGray, WICBitmapNoCache, engine.put())
            : form == 1
                ? vendor->CreateVendorBitmap(nullptr, 3, 2, GUID_WICPixelFormat8bppGray, WICBitmapNoCache, engine.put())
                : vendor->CreateVendorBitmap(&KV_GUID_VendorKestrava, 3, 2, GUID_WICPixelFormat8bppGray,
                                             WICBitmapNoCache, engine.put());
        ASSERT_EQ(hr, S_OK) << form;
        KvComPtr<IKVWicBitmap> own;
        EXPECT_EQ(engine.QueryInterface(own.put()), S_OK) << form;
    }
    EXPECT_EQ(vendor->CreateVendorBitmap(&GUID_VendorMicrosoftBuiltIn, 3, 2, GUID_WICPixelFormat8bppGray,
                                         WICBitmapCacheOnLoad, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(vendor->CreateVendorBitmap(nullptr, 3, 2, GUID_WICPixelFormat8bppGray, WICBitmapCacheOnLoad, nullptr),
              E_INVALIDARG);
}

}  // namespace
