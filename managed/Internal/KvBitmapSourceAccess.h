// The layer's road into a core bitmap source from outside its subclasses: wrapping a
// native bitmap it already holds (the steps of every subclass constructor: construct
// empty, attach, StatImage), and the empty object, deep copy and re-read that the
// platform-facing wrappers' cloning needs; and the native bitmap of one, for the engine
// calls of the frames and the encoder. Internal: no installed header.
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"
#include "managed/Core/KvWriteableBitmap.h"

namespace Kestrava::Imaging::Internal {

struct KvBitmapSourceAccess {
    // Takes over the caller's reference to bitmap; raises as StatImage does.
    static std::shared_ptr<Core::KvBitmapSource> Wrap(IWICBitmapSource* bitmap) {
        KvComPtr<IWICBitmapSource> owned(bitmap, false);
        std::shared_ptr<Core::KvBitmapSource> source(new Core::KvBitmapSource());
        source->Attach(owned.Detach());
        source->StatImage();
        return source;
    }

    // No native bitmap, the default format, size 0 and 96 dpi.
    static std::shared_ptr<Core::KvBitmapSource> Empty() {
        return std::shared_ptr<Core::KvBitmapSource>(new Core::KvBitmapSource());
    }

    // The same for a writeable bitmap, the native bitmap held as both of its references.
    static std::shared_ptr<Core::KvWriteableBitmap> WrapWriteable(IWICBitmap* bitmap) {
        KvComPtr<IWICBitmap> owned(bitmap, false);
        std::shared_ptr<Core::KvWriteableBitmap> result(new Core::KvWriteableBitmap());
        result->AttachBitmap(owned.Detach());
        return result;
    }

    // An empty writeable bitmap, unlocked, to clone into.
    static std::shared_ptr<Core::KvWriteableBitmap> EmptyWriteable() {
        return std::shared_ptr<Core::KvWriteableBitmap>(new Core::KvWriteableBitmap());
    }

    // Fills the empty target with a deep copy of source (the target class's own copy).
    static void CloneFrom(Core::KvBitmapSource& target, const Core::KvBitmapSource& source) {
        target.InternalCloneFrom(source);
    }

    static void StatImage(Core::KvBitmapSource& bitmap) { bitmap.StatImage(); }

    static void RaiseDecodeFailed(Core::KvBitmapSource& bitmap, const System::Windows::ExceptionEventArgs& e) {
        bitmap.RaiseDecodeFailed(e);
    }

    // A palette record as a core palette; null where the core bitmap gives none.
    static std::shared_ptr<Core::KvBitmapPalette> TranslatePalette(const KviPaletteInfo& palette) {
        return Core::KvBitmapSource::TranslatePalette(palette);
    }

    // A reference of the caller's own to the native bitmap; empty once disposed.
    static KvComPtr<IWICBitmapSource> Native(const Core::KvBitmapSource& source) { return source.NativeBitmap(); }
};

}  // namespace Kestrava::Imaging::Internal
