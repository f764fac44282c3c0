/*
 * Reads one TIFF directory from a stream into a map keyed by tag, and lets callers look up,
 * replace, remove and copy entries in memory. Parsing is a single forward pass: the count, the
 * entries, then the offset of the next directory. Later edits touch the map only, so the stored
 * count and both offsets keep describing what was read.
 */
#include "tiff/TiffDirectory.h"

#include <cstring>
#include <new>

#include "kernel/Result.h"

void TiffDirectory::Empty() {
    m_offset = 0;
    m_nextOffset = 0;
    m_storedCount = 0;
    m_entries.clear();
}

HRESULT TiffDirectory::Initialize(IStream* stream, UINT64 streamSize) {
    Empty();
    const HRESULT hr = InitializeCore(stream, streamSize);
    if (FAILED(hr)) {
        Empty();
    }
    return hr;
}

HRESULT TiffDirectory::InitializeCore(IStream* stream, UINT64 streamSize) {
    KV_FUNCTION_NAME("TiffDirectory::InitializeCore");
    KV_RETURN_HR_IF(E_INVALIDARG, stream == nullptr);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    KV_RETURN_IF_FAILED(stream->Seek(zero, STREAM_SEEK_CUR, &position));
    m_offset = position.QuadPart;
    BYTE countBytes[2] = {};
    ULONG got = 0;
    KV_RETURN_IF_FAILED(stream->Read(countBytes, 2, &got));
    KV_RETURN_HR_IF(WINCODEC_ERR_STREAMREAD, got != 2);
    const UINT count = UINT(countBytes[0]) | UINT(countBytes[1]) << 8;
    // Each entry takes 12 bytes and the next offset 4, so 10 entries need 124. The count has 16
    // bits, so the product cannot overflow.
    const UINT bytes = count * 12 + 4;
    // Checked against the stream before anything is allocated for it.
    KV_RETURN_HR_IF(WINCODEC_ERR_STREAMREAD, streamSize < m_offset || streamSize - m_offset < 2u + bytes);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[bytes]);
    KV_RETURN_HR_IF(E_OUTOFMEMORY, buffer == nullptr);
    KV_RETURN_IF_FAILED(stream->Read(buffer.get(), bytes, &got));
    KV_RETURN_HR_IF(WINCODEC_ERR_STREAMREAD, got != bytes);
    for (UINT i = 0; i < count; ++i) {
        TiffDirectoryEntry entry;
        std::memcpy(entry.bytes.data(), buffer.get() + size_t(i) * 12, 12);
        m_entries[entry.Tag()] = entry;  // a repeated tag keeps the last
    }
    const BYTE* next = buffer.get() + size_t(count) * 12;
    m_nextOffset = UINT64(next[0]) | UINT64(next[1]) << 8 | UINT64(next[2]) << 16 | UINT64(next[3]) << 24;
    m_storedCount = count;
    return S_OK;
}

bool TiffDirectory::GetTag(uint16_t tag, TiffDirectoryEntry& out) const {
    const auto found = m_entries.find(tag);
    if (found == m_entries.end()) {
        // A miss clears the output to zero bytes, so nothing from an earlier lookup remains in it.
        out = TiffDirectoryEntry();
        return false;
    }
    out = found->second;
    return true;
}

// The key comes from the argument and the entry's own tag bytes are stored as given; the caller
// has to keep the two equal.
void TiffDirectory::SetTag(uint16_t tag, const TiffDirectoryEntry& entry) { m_entries[tag] = entry; }

void TiffDirectory::RemoveTag(uint16_t tag) { m_entries.erase(tag); }

// Tags come out in ascending order, the order of the map.
void TiffDirectory::GetTagList(std::vector<uint16_t>& out) const {
    out.clear();
    for (const auto& item : m_entries) {
        out.push_back(item.first);
    }
}

std::shared_ptr<TiffDirectory> TiffDirectory::Clone() const {
    auto copy = std::make_shared<TiffDirectory>();
    copy->m_offset = m_offset;
    copy->m_nextOffset = m_nextOffset;
    copy->m_storedCount = m_storedCount;
    // Entries are held by value, so edits to the copy do not reach the original.
    copy->m_entries = m_entries;
    return copy;
}
