/*
 * Chooses the loader for the reader's current page by building candidates in a fixed order and
 * keeping the first that accepts.
 */
#include <memory>

#include "kernel/Result.h"
#include "tiff/CTiffStreamReader.h"
#include "tiff/Loader/TiffLoaders.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "Loader\\TiffLoaderFactory"

namespace {

template <class Loader>
std::unique_ptr<TiffLoader> Make(const TiffHeader& header, BYTE stopOnError, const TiffHandlePtr& handle) {
    return std::make_unique<Loader>(header, stopOnError, handle);
}

using LoaderMaker = std::unique_ptr<TiffLoader> (*)(const TiffHeader&, BYTE, const TiffHandlePtr&);

// The order decides between loaders that accept the same page. The YCbCr loaders come first, row
// loaders precede the strip loaders for the same layout, and the RGBA loader is the last resort.
constexpr LoaderMaker kLoaders[] = {
    &Make<ScanlineUpsampleLoader>, &Make<TileUpsampleLoader>, &Make<StripUpsampleLoader>,
    &Make<ScanlineContigLoader>,   &Make<ScanlineSeparateLoader>, &Make<TileContigLoader>,
    &Make<TileSeparateLoader>,     &Make<StripContigLoader>,   &Make<StripSeparateLoader>,
    &Make<RgbaLoader>,
};

}  // namespace

TiffLoader* TiffLoaderFactory::Create(CTiffStreamReader& reader, BYTE stopOnError) {
    KV_TRACE_SCOPE("TiffLoaderFactory::Create", 0xFF);
    TiffHandlePtr handle = BorrowTiffHandle(reader.Handle());
    if (!handle) {
        return nullptr;
    }
    TiffHeader header;
    if (FAILED(header.InitializeCore(handle.get()))) {
        return nullptr;
    }
    header.empty = 0;
    // Marked valid so that each candidate copies this header in Initialize instead of reading the
    // fields from the handle again.
    header.valid = 1;
    // Most pages are taken by one of the candidates, so the refusals are written out
    // only when every candidate refuses: the candidates are tried again for the log.
    for (LoaderMaker make : kLoaders) {
        std::unique_ptr<TiffLoader> loader = make(header, stopOnError, handle);
        if (loader->CanLoad(nullptr)) {
            // The caller receives ownership of the loader; the other candidates are already
            // destroyed.
            return loader.release();
        }
    }
    std::ostringstream refusals;
    for (LoaderMaker make : kLoaders) {
        // Fresh loaders are needed, since a TiffLoaderBase loader writes its reason only on the
        // first CanLoad call.
        make(header, stopOnError, handle)->CanLoad(&refusals);
    }
    KV_LOG_WARNING("%s", refusals.str().c_str());
    return nullptr;
}
