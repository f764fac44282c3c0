// The read-only list behind a decoder's Frames: a frame is made on first access to its
// index and kept. Only the frames made are stored, so a file claiming millions of
// pages costs nothing until they are read; Count stays the file's page count.
// Contains and IndexOf look among the frames made, by identity. Every mutator raises
// NotSupportedException "FrameCollection is read-only.".
//
// The collection holds the decoder weakly (frames get that link) and its source
// strongly, so it goes on making frames after the caller dropped the decoder. Made
// by std::make_shared only: its enumerators keep it alive.
#pragma once

#include <map>
#include <memory>
#include <span>

#include "managed/KviBitmapFrame.h"
#include "platform/dotnet/IList.h"

namespace Kestrava::Imaging {
class KviBitmapDecoder;
}  // namespace Kestrava::Imaging

namespace Kestrava::Imaging::Internal {

class DecoderSource;

class FrameCollection final : public System::Collections::Generic::IList<std::shared_ptr<KviBitmapFrame>>,
                              public std::enable_shared_from_this<FrameCollection> {
public:
    using FramePtr = std::shared_ptr<KviBitmapFrame>;

    FrameCollection(std::shared_ptr<const DecoderSource> source, int frameCount);

    // The decoder the frames made from now on refer to.
    void BindDecoder(std::weak_ptr<const KviBitmapDecoder> decoder) { m_decoder = std::move(decoder); }

    int Count() const override { return m_count; }
    bool IsReadOnly() const override { return true; }
    // Outside 0..Count-1: IndexOutOfRangeException.
    FramePtr Item(int index) const override;
    void Item(int index, const FramePtr& value) override;
    using IList::operator[];

    bool Contains(const FramePtr& item) const override { return IndexOf(item) >= 0; }
    int IndexOf(const FramePtr& item) const override;
    // Makes every frame not made yet, in index order. A negative arrIndex raises
    // ArgumentOutOfRangeException "arrIndex cannot be negative." for "arrIndex", too
    // little room ArgumentException.
    void CopyTo(std::span<FramePtr> arr, int arrIndex) const override;

    void Add(const FramePtr& item) override;
    void Clear() override;
    void Insert(int index, const FramePtr& item) override;
    bool Remove(const FramePtr& item) override;
    void RemoveAt(int index) override;

    // Starts before the first frame; Current is the indexer at the position, so
    // frames are made as the enumeration reaches them.
    std::shared_ptr<System::Collections::Generic::IEnumerator<FramePtr>> GetEnumerator() const override;

private:
    class Enumerator;

    std::shared_ptr<const DecoderSource> m_source;
    std::weak_ptr<const KviBitmapDecoder> m_decoder;
    mutable std::map<int, FramePtr> m_frames;
    int m_count;
};

}  // namespace Kestrava::Imaging::Internal
