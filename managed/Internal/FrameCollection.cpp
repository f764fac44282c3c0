/*
 * Lists a decoder's pages and describes each one on demand. Item looks in a map keyed by page
 * index and asks the shared source on a miss; CopyTo and the enumerator go through Item, so they
 * fill the same map, while IndexOf only reads it.
 */
#include "managed/Internal/FrameCollection.h"

#include <cstdint>

#include "managed/Internal/DecoderSource.h"
#include "platform/dotnet/Exception.h"

namespace Kestrava::Imaging::Internal {

namespace {

[[noreturn]] void ThrowReadOnly() { throw System::NotSupportedException("FrameCollection is read-only."); }

}  // namespace

class FrameCollection::Enumerator final : public System::Collections::Generic::IEnumerator<FramePtr> {
public:
    explicit Enumerator(std::shared_ptr<const FrameCollection> fc) : m_fc(std::move(fc)) {}

    // Before the first MoveNext the position is -1 and past the end it is Count; Item raises
    // IndexOutOfRangeException for both.
    FramePtr Current() const override { return m_fc->Item(m_position); }
    bool MoveNext() override {
        // The position stops at Count, so further calls after the end keep giving false.
        if (m_position < m_fc->Count()) {
            ++m_position;
        }
        return m_position < m_fc->Count();
    }
    void Reset() override { m_position = -1; }

private:
    std::shared_ptr<const FrameCollection> m_fc;
    int m_position = -1;
};

FrameCollection::FrameCollection(std::shared_ptr<const DecoderSource> source, int frameCount)
    : m_source(std::move(source)), m_count(frameCount < 0 ? 0 : frameCount) {}

FrameCollection::FramePtr FrameCollection::Item(int index) const {
    if (index < 0 || index >= m_count) {
        throw System::IndexOutOfRangeException();
    }
    // The lookup inserts an empty slot for a new index. If GetFrame throws, the slot is erased
    // again, so the map holds only made frames and the next access tries anew.
    FramePtr& frame = m_frames[index];
    if (!frame) {
        try {
            frame = m_source->GetFrame(index, m_decoder);
        } catch (...) {
            m_frames.erase(index);
            throw;
        }
    }
    return frame;
}

void FrameCollection::Item(int, const FramePtr&) { ThrowReadOnly(); }

int FrameCollection::IndexOf(const FramePtr& item) const {
    if (!item) {
        return -1;
    }
    for (const auto& [index, frame] : m_frames) {
        if (frame == item) {
            return index;
        }
    }
    return -1;
}

void FrameCollection::CopyTo(std::span<FramePtr> arr, int arrIndex) const {
    if (arrIndex < 0) {
        throw System::ArgumentOutOfRangeException("arrIndex", "arrIndex cannot be negative.");
    }
    // In 64 bits: Count + arrIndex may pass INT32_MAX.
    if (int64_t(m_count) + arrIndex > int64_t(arr.size())) {
        throw System::ArgumentException();
    }
    // The room was checked before the first write: 3 frames at arrIndex 2 need a span of 5. If
    // making a frame throws here, the elements before it are already written.
    for (int i = 0; i < m_count; ++i) {
        arr[size_t(arrIndex) + size_t(i)] = Item(i);
    }
}

void FrameCollection::Add(const FramePtr&) { ThrowReadOnly(); }
void FrameCollection::Clear() { ThrowReadOnly(); }
void FrameCollection::Insert(int, const FramePtr&) { ThrowReadOnly(); }
bool FrameCollection::Remove(const FramePtr&) { ThrowReadOnly(); }
void FrameCollection::RemoveAt(int) { ThrowReadOnly(); }

std::shared_ptr<System::Collections::Generic::IEnumerator<FrameCollection::FramePtr>> FrameCollection::GetEnumerator()
    const {
    return std::make_shared<Enumerator>(shared_from_this());
}

}  // namespace Kestrava::Imaging::Internal
