/*
 * Supplies the non-abstract part of the bitmap base class: event subscription and typed cloning.
 * Each event has its own list, and the add and remove methods simply forward to it. Cloning is
 * left to Freezable, whose result is then checked and cast back to a bitmap.
 */
#include "platform/dotnet/BitmapSource.h"

#include <utility>

#include "platform/dotnet/Exception.h"

namespace System::Windows::Media::Imaging {

BitmapSource::BitmapSource() = default;
BitmapSource::~BitmapSource() = default;

// Each list numbers its tokens from 1 by itself, so a token means something only to the event that
// issued it: the first subscriber of two different events gets 1 from both.
EventToken BitmapSource::AddDownloadCompleted(EventHandler<EventArgs> handler) {
    return m_downloadCompleted.Add(std::move(handler));
}
// The list's bool result is dropped, so removing token 0 or an already removed one is silently
// ignored.
void BitmapSource::RemoveDownloadCompleted(EventToken token) { m_downloadCompleted.Remove(token); }

EventToken BitmapSource::AddDownloadFailed(EventHandler<ExceptionEventArgs> handler) {
    return m_downloadFailed.Add(std::move(handler));
}
void BitmapSource::RemoveDownloadFailed(EventToken token) { m_downloadFailed.Remove(token); }

EventToken BitmapSource::AddDownloadProgress(EventHandler<DownloadProgressEventArgs> handler) {
    return m_downloadProgress.Add(std::move(handler));
}
void BitmapSource::RemoveDownloadProgress(EventToken token) { m_downloadProgress.Remove(token); }

EventToken BitmapSource::AddDecodeFailed(EventHandler<ExceptionEventArgs> handler) {
    return m_decodeFailed.Add(std::move(handler));
}
void BitmapSource::RemoveDecodeFailed(EventToken token) { m_decodeFailed.Remove(token); }

namespace {

std::shared_ptr<BitmapSource> AsBitmapSource(std::shared_ptr<Freezable> clone) {
    auto typed = std::dynamic_pointer_cast<BitmapSource>(std::move(clone));
    // A null clone ends here as well, because casting a null pointer yields null.
    if (!typed) {
        throw InvalidOperationException("CreateInstanceCore of a BitmapSource made another type.");
    }
    return typed;
}

}  // namespace

// The Freezable:: qualifier is essential: this method hides the base one, so an unqualified call
// would recurse into itself.
std::shared_ptr<BitmapSource> BitmapSource::Clone() const { return AsBitmapSource(Freezable::Clone()); }
std::shared_ptr<BitmapSource> BitmapSource::CloneCurrentValue() const {
    return AsBitmapSource(Freezable::CloneCurrentValue());
}

}  // namespace System::Windows::Media::Imaging
