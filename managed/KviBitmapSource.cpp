#include "managed/KviBitmapSource.h"

#include <utility>

#include "managed/Internal/KvBitmapSourceAccess.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging {

using Core::KvBitmapPalette;
using Core::KvBitmapPaletteType;
using Internal::KvBitmapSourceAccess;
using System::Windows::Freezable;
using System::Windows::Int32Rect;
using System::Windows::Media::Imaging::BitmapPalette;
using System::Windows::Media::Imaging::BitmapPalettes;

namespace {

using PaletteGetter = std::shared_ptr<BitmapPalette> (*)();

struct PredefinedPalette {
    KvBitmapPaletteType type;
    PaletteGetter palette;
};

// The fixed kinds, value 2 to 12, and their platform singletons.
constexpr PredefinedPalette kPredefined[] = {
    {KvBitmapPaletteType::FixedBW, &BitmapPalettes::BlackAndWhite},
    {KvBitmapPaletteType::FixedHalftone8, &BitmapPalettes::Halftone8},
    {KvBitmapPaletteType::FixedHalftone27, &BitmapPalettes::Halftone27},
    {KvBitmapPaletteType::FixedHalftone64, &BitmapPalettes::Halftone64},
    {KvBitmapPaletteType::FixedHalftone125, &BitmapPalettes::Halftone125},
    {KvBitmapPaletteType::FixedHalftone216, &BitmapPalettes::Halftone216},
    {KvBitmapPaletteType::FixedHalftone252, &BitmapPalettes::Halftone252},
    {KvBitmapPaletteType::FixedHalftone256, &BitmapPalettes::Halftone256},
    {KvBitmapPaletteType::FixedGray4, &BitmapPalettes::Gray4},
    {KvBitmapPaletteType::FixedGray16, &BitmapPalettes::Gray16},
    {KvBitmapPaletteType::FixedGray256, &BitmapPalettes::Gray256},
};

constexpr const char* kDisposed = "The KviBitmapSource instance has been disposed.";
constexpr const char* kPaletteSize = "Palettes must have between 1 and 256 entries, inclusive.";

}  // namespace

KviBitmapSource::KviBitmapSource() = default;

KviBitmapSource::KviBitmapSource(std::shared_ptr<Core::KvBitmapSource> bitmap) {
    if (!bitmap) {
        throw System::ArgumentNullException("bitmap");
    }
    m_bitmap = std::move(bitmap);
}

KviBitmapSource::~KviBitmapSource() { KviBitmapSource::Dispose(true); }

void KviBitmapSource::Dispose() { Dispose(true); }

void KviBitmapSource::Dispose(bool disposing) {
    if (disposing && m_bitmap) {
        // A frame holding the same core loses it too, as the wrapper owns it.
        m_bitmap->Dispose();
        m_bitmap.reset();
    }
}

void KviBitmapSource::ThrowDisposed() { throw System::ObjectDisposedException("KviBitmapSource", kDisposed); }

void KviBitmapSource::ThrowWrongClone() {
    throw System::InvalidOperationException("CreateInstanceCore of a KviBitmapSource made another type.");
}

Core::KvBitmapSource& KviBitmapSource::RequireCore() const {
    if (!m_bitmap) {
        ThrowDisposed();
    }
    return *m_bitmap;
}

std::shared_ptr<Core::KvBitmapSource> KviBitmapSource::CoreOf(const std::shared_ptr<const KviBitmapSource>& source,
                                                              const char* paramName) {
    if (!source) {
        throw System::ArgumentNullException(paramName);
    }
    if (!source->m_bitmap) {
        ThrowDisposed();
    }
    return source->m_bitmap;
}

System::Windows::Media::PixelFormat KviBitmapSource::Format() const { return RequireCore().Format(); }
int KviBitmapSource::PixelWidth() const { return RequireCore().PixelWidth(); }
int KviBitmapSource::PixelHeight() const { return RequireCore().PixelHeight(); }
double KviBitmapSource::DpiX() const { return RequireCore().DpiX(); }
double KviBitmapSource::DpiY() const { return RequireCore().DpiY(); }

std::shared_ptr<BitmapPalette> KviBitmapSource::Palette() const {
    const std::shared_ptr<KvBitmapPalette> palette = RequireCore().Palette();
    return palette ? ToBitmapPalette(palette) : nullptr;
}

void KviBitmapSource::CopyPixels(std::span<uint8_t> pixels, int stride, int offset) {
    RequireCore().CopyPixels(pixels, stride, offset);
}

void KviBitmapSource::CopyPixels(const Int32Rect& sourceRect, std::span<uint8_t> pixels, int stride, int offset) {
    RequireCore().CopyPixels(sourceRect, pixels, stride, offset);
}

void KviBitmapSource::CopyPixels(const Int32Rect& sourceRect, void* buffer, int bufferSize, int stride) {
    RequireCore().CopyPixels(sourceRect, buffer, bufferSize, stride);
}

System::EventToken KviBitmapSource::AddDownloadProgress(
    System::EventHandler<System::Windows::Media::Imaging::DownloadProgressEventArgs>) {
    return 0;
}

void KviBitmapSource::RemoveDownloadProgress(System::EventToken) {}

System::EventToken KviBitmapSource::AddDecodeFailed(System::EventHandler<System::Windows::ExceptionEventArgs> handler) {
    return RequireCore().AddDecodeFailed(std::move(handler));
}

void KviBitmapSource::RemoveDecodeFailed(System::EventToken token) { RequireCore().RemoveDecodeFailed(token); }

IUnknown* KviBitmapSource::GetUnknown() const { return RequireCore().GetUnknown(); }

void KviBitmapSource::StatImage() { KvBitmapSourceAccess::StatImage(RequireCore()); }

std::shared_ptr<KviBitmapSource> KviBitmapSource::Clone() const {
    return ClonedAs<KviBitmapSource>(Freezable::Clone());
}

std::shared_ptr<KviBitmapSource> KviBitmapSource::CloneCurrentValue() const {
    return ClonedAs<KviBitmapSource>(Freezable::CloneCurrentValue());
}

std::shared_ptr<Freezable> KviBitmapSource::CreateInstanceCore() const {
    return std::shared_ptr<KviBitmapSource>(new KviBitmapSource());
}

// Each hook runs the platform's own step (empty: there are no dependency properties),
// then copies the core.
void KviBitmapSource::CloneCore(const Freezable& source) {
    BitmapSource::CloneCore(source);
    CloneFromFreezable(source);
}

void KviBitmapSource::CloneCurrentValueCore(const Freezable& source) {
    BitmapSource::CloneCurrentValueCore(source);
    CloneFromFreezable(source);
}

void KviBitmapSource::GetAsFrozenCore(const Freezable& source) {
    BitmapSource::GetAsFrozenCore(source);
    CloneFromFreezable(source);
}

void KviBitmapSource::GetCurrentValueAsFrozenCore(const Freezable& source) {
    BitmapSource::GetCurrentValueAsFrozenCore(source);
    CloneFromFreezable(source);
}

void KviBitmapSource::CloneFromFreezable(const Freezable& source) {
    const auto* bitmapSource = dynamic_cast<const KviBitmapSource*>(&source);
    if (bitmapSource == nullptr) {
        ThrowWrongClone();
    }
    CloneFrom(*bitmapSource);
}

void KviBitmapSource::CloneFrom(const KviBitmapSource& source) {
    const Core::KvBitmapSource& sourceCore = source.RequireCore();
    std::shared_ptr<Core::KvBitmapSource> copy = KvBitmapSourceAccess::Empty();
    KvBitmapSourceAccess::CloneFrom(*copy, sourceCore);
    m_bitmap = std::move(copy);
}

std::shared_ptr<BitmapPalette> KviBitmapSource::ToBitmapPalette(
    const std::shared_ptr<const KvBitmapPalette>& corePalette) {
    if (!corePalette) {
        throw System::ArgumentNullException("corePalette");
    }
    for (const PredefinedPalette& entry : kPredefined) {
        if (entry.type == corePalette->PaletteType()) {
            return entry.palette();
        }
    }
    // A kind outside the table without colours would make a palette from nothing.
    const std::vector<System::Windows::Media::Color>* colors = corePalette->Colors();
    if (colors == nullptr) {
        throw System::ArgumentException(kPaletteSize, "corePalette");
    }
    return std::make_shared<BitmapPalette>(*colors);
}

std::shared_ptr<KvBitmapPalette> KviBitmapSource::ToCorePalette(const std::shared_ptr<const BitmapPalette>& palette) {
    if (!palette) {
        throw System::ArgumentNullException("palette");
    }
    for (const PredefinedPalette& entry : kPredefined) {
        if (entry.palette() == palette) {
            return std::make_shared<KvBitmapPalette>(entry.type);
        }
    }
    return std::make_shared<KvBitmapPalette>(palette->Colors());
}

}  // namespace Kestrava::Imaging
