// One IFD of a little-endian TIFF stream as a map from tag to its raw 12-byte entry.
// Entries are kept byte for byte: types are not interpreted and offsets not followed.
// Used by the JPEG-in-TIFF repair only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/com/stream.h"

struct TiffDirectoryEntry {
    std::array<BYTE, 12> bytes{};

    uint16_t Tag() const { return uint16_t(bytes[0] | bytes[1] << 8); }
    uint16_t Type() const { return uint16_t(bytes[2] | bytes[3] << 8); }
    UINT Count() const { return Read32(4); }
    UINT Value32() const { return Read32(8); }
    uint16_t Value16() const { return uint16_t(bytes[8] | bytes[9] << 8); }
    void SetTag(uint16_t tag) {
        bytes[0] = BYTE(tag);
        bytes[1] = BYTE(tag >> 8);
    }
    // The value field of a single number: 16 bits for a SHORT (3), the pad cleared,
    // else 32 bits.
    void SetValue(UINT value) {
        const bool isShort = Type() == 3;
        for (size_t i = 0; i < 4; ++i) {
            bytes[8 + i] = (isShort && i >= 2) ? BYTE(0) : BYTE(value >> (8 * i));
        }
    }
    static TiffDirectoryEntry Make(uint16_t tag, uint16_t type, UINT count, UINT value) {
        TiffDirectoryEntry entry;
        entry.SetTag(tag);
        entry.bytes[2] = BYTE(type);
        entry.bytes[3] = BYTE(type >> 8);
        for (size_t i = 0; i < 4; ++i) {
            entry.bytes[4 + i] = BYTE(count >> (8 * i));
        }
        entry.SetValue(value);
        return entry;
    }

private:
    UINT Read32(size_t at) const {
        return UINT(bytes[at]) | UINT(bytes[at + 1]) << 8 | UINT(bytes[at + 2]) << 16 | UINT(bytes[at + 3]) << 24;
    }
};

class TiffDirectory {
public:
    TiffDirectory() = default;
    virtual ~TiffDirectory() = default;

    // Empties the directory and reads the IFD at the stream's position; empty again on
    // failure. streamSize bounds the read: an IFD that does not fit in the stream is
    // refused before its entries are allocated.
    HRESULT Initialize(IStream* stream, UINT64 streamSize = UINT64_MAX);

    bool GetTag(uint16_t tag, TiffDirectoryEntry& out) const;
    void SetTag(uint16_t tag, const TiffDirectoryEntry& entry);
    void RemoveTag(uint16_t tag);
    void GetTagList(std::vector<uint16_t>& out) const;
    std::shared_ptr<TiffDirectory> Clone() const;

    UINT64 Offset() const { return m_offset; }
    UINT64 NextOffset() const { return m_nextOffset; }
    // The entry count as stored in the stream (repeated tags counted each time).
    UINT StoredEntryCount() const { return m_storedCount; }
    size_t EntryCount() const { return m_entries.size(); }
    const std::map<uint16_t, TiffDirectoryEntry>& Entries() const { return m_entries; }

private:
    HRESULT InitializeCore(IStream* stream, UINT64 streamSize);
    void Empty();

    UINT64 m_offset = 0;
    UINT64 m_nextOffset = 0;
    UINT m_storedCount = 0;
    std::map<uint16_t, TiffDirectoryEntry> m_entries;
};
