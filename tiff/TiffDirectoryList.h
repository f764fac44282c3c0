// The IFD chain of a little-endian TIFF stream, read lazily, and the writing of one
// directory back into a stream. A repeated IFD offset ends the chain, and the entries
// of all loaded directories are capped, so a hostile chain can neither loop nor make
// a small file demand gigabytes.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include "platform/com/comptr.h"
#include "tiff/TiffDirectory.h"

class TiffDirectoryList {
public:
    // Entries of all loaded directories together.
    static constexpr UINT64 kMaxEntries = 1048576;

    TiffDirectoryList() = default;
    virtual ~TiffDirectoryList() { Clear(); }
    TiffDirectoryList(const TiffDirectoryList&) = delete;
    TiffDirectoryList& operator=(const TiffDirectoryList&) = delete;

    HRESULT Initialize(IStream* stream);
    HRESULT SeekIFD(UINT index);
    std::shared_ptr<TiffDirectory> GetCurrentDirectory() const;
    HRESULT WriteDirectory(UINT index, const TiffDirectory* directory);
    HRESULT ReleaseStream();
    void Clear();

    size_t LoadedCount() const { return m_directories.size(); }

private:
    HRESULT InitializeCore();
    HRESULT LoadNextIFD();

    KvComPtr<IStream> m_stream;
    UINT64 m_streamSize = 0;
    UINT64 m_firstOffset = 0;
    BYTE m_header[4] = {};
    std::vector<std::unique_ptr<TiffDirectory>> m_directories;
    std::set<UINT64> m_seenOffsets;
    UINT64 m_totalEntries = 0;
    bool m_initialized = false;
    bool m_endOfChain = false;
    UINT m_current = 0;
};
