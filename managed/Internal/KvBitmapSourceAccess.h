// The layer's road to a core bitmap source for a native bitmap it already holds,
// without a subclass of its own: the steps of every subclass constructor (construct
// empty, attach, StatImage). Internal: no installed header.
#pragma once

#include <memory>

#include "managed/Core/KvBitmapSource.h"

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
};

}  // namespace Kestrava::Imaging::Internal
