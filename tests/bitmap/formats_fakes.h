// Small scripted COM objects for the pixel-format, record and factory tests.
#pragma once

#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/com/stream.h"
#include "platform/wic/wincodec.h"

namespace kvformats_test {

// A bitmap source whose answers (and failures) the test sets.
class FakeSource : public KvComObject<IWICBitmapSource> {
public:
    // Width and height differ, and so do the two resolutions, so a caller that swaps a pair gets a
    // visibly wrong answer instead of a matching one.
    UINT width = 7;
    UINT height = 5;
    GUID format = GUID_WICPixelFormat24bppBGR;
    double dpiX = 96.0;
    double dpiY = 72.0;
    std::vector<WICColor> palette;  // CopyPalette gives PALETTEUNAVAILABLE when empty
    // These three act as switches for failure only. A success code such as S_FALSE set here is not
    // passed on, because the getters test FAILED and otherwise return S_OK.
    HRESULT sizeResult = S_OK;
    HRESULT formatResult = S_OK;
    HRESULT resolutionResult = S_OK;
    bool detachable = false;  // answers the DIB-backed bitmap's interface

    HRESULT GetSize(UINT* w, UINT* h) override {
        // Returns before either output is written, so on failure the caller's variables keep the
        // values they held before the call.
        if (FAILED(sizeResult)) return sizeResult;
        *w = width;
        *h = height;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override {
        if (FAILED(formatResult)) return formatResult;
        *f = format;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override {
        if (FAILED(resolutionResult)) return resolutionResult;
        *x = dpiX;
        *y = dpiY;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette* target) override {
        if (palette.empty()) return WINCODEC_ERR_PALETTEUNAVAILABLE;
        // The target's own result is passed through. With a FakePalette as target this gives
        // E_NOTIMPL, since its InitializeCustom is not scripted.
        return target->InitializeCustom(palette.data(), UINT(palette.size()));
    }
    HRESULT CopyPixels(const WICRect*, UINT, UINT, BYTE*) override { return E_NOTIMPL; }

protected:
    // The pointer leads to the IUnknown part of this object, not to a real implementation of the
    // requested interface, so calling anything beyond the IUnknown methods through it would run
    // the wrong function.
    void* QueryExtraInterface(REFIID riid) override {
        static constexpr IID kDetachable = KvMakeGuid("afade17c-84df-4ec0-aa5c-e4623000401c");
        // Any interface pointer will do: the caller only releases it.
        return (detachable && riid == kDetachable) ? static_cast<IUnknown*>(this) : nullptr;
    }
};

// A palette that reports any count and hands out up to `colors.size()` entries.
class FakePalette : public KvComObject<IWICPalette> {
public:
    // Independent of colors.size(), so a test can make the count and the entries disagree, for
    // example 300 reported with two stored.
    UINT reportedCount = 0;
    std::vector<WICColor> colors;

    HRESULT InitializePredefined(WICBitmapPaletteType, BOOL) override { return E_NOTIMPL; }
    HRESULT InitializeCustom(WICColor*, UINT) override { return E_NOTIMPL; }
    HRESULT InitializeFromBitmap(IWICBitmapSource*, UINT, BOOL) override { return E_NOTIMPL; }
    HRESULT InitializeFromPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT GetType(WICBitmapPaletteType* t) override {
        *t = WICBitmapPaletteTypeCustom;
        return S_OK;
    }
    HRESULT GetColorCount(UINT* c) override {
        *c = reportedCount;
        return S_OK;
    }
    HRESULT GetColors(UINT count, WICColor* out, UINT* actual) override {
        // Copies the smaller of count and colors.size(). With count 4 and two stored colors,
        // out[0] and out[1] are written, the rest of out is left alone, actual becomes 2 and the
        // call still succeeds.
        UINT n = 0;
        for (; n < count && n < colors.size(); ++n) out[n] = colors[n];
        *actual = n;
        return S_OK;
    }
    HRESULT IsBlackWhite(BOOL*) override { return E_NOTIMPL; }
    HRESULT IsGrayscale(BOOL*) override { return E_NOTIMPL; }
    HRESULT HasAlpha(BOOL*) override { return E_NOTIMPL; }
};

// A stream whose Seek gives a set result and records where it was asked to go.
class FakeStream : public KvComObject<IStream> {
public:
    HRESULT seekResult = S_OK;
    int seeks = 0;
    LONGLONG lastMove = -1;
    // 99 is not a STREAM_SEEK origin (those are 0, 1 and 2), so it shows that no Seek has come in
    // yet.
    DWORD lastOrigin = 99;

    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    // The call is recorded before the result is returned, so a Seek set to fail is counted too.
    // The new-position output is ignored and never written.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER*) override {
        ++seeks;
        lastMove = move.QuadPart;
        lastOrigin = origin;
        return seekResult;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

template <class T>
KvComPtr<T> Make() {
    // T needs a default constructor; tests script the object afterwards through its public fields.
    return KvComPtr<T>(new T());
}

}  // namespace kvformats_test
