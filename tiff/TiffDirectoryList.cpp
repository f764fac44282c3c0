/*
 * Walks the linked directories of a little-endian TIFF stream on demand and can write one
 * directory back, patching the offset that leads to it. Initialize checks the header and notes the
 * stream size and first offset; SeekIFD then pulls directories in through LoadNextIFD until the
 * wanted index is loaded, and GetCurrentDirectory hands out a clone of the selected one.
 * WriteDirectory uses the same list to find where the old directory and the link to it lie. Clear
 * returns the object to its state before Initialize.
 */
#include "tiff/TiffDirectoryList.h"

#include <algorithm>
#include <cstring>

#include "image/IKVWicImage.h"
#include "kernel/Result.h"

namespace {

HRESULT SeekTo(IStream* stream, UINT64 position) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(position);
    return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

// A stream may report success and still take fewer bytes than asked, so a short count becomes
// STG_E_MEDIUMFULL and callers need to test just the HRESULT.
HRESULT WriteAll(IStream* stream, const void* data, ULONG bytes) {
    ULONG written = 0;
    const HRESULT hr = stream->Write(data, bytes, &written);
    if (FAILED(hr)) {
        return hr;
    }
    return written == bytes ? S_OK : STG_E_MEDIUMFULL;
}

// Stores the low 32 bits, least significant byte first, whatever the machine's byte order:
// 0x0001E240 becomes 40 E2 01 00.
void Put32(BYTE* at, UINT64 value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = BYTE(value >> (8 * i));
    }
}

}  // namespace

HRESULT TiffDirectoryList::Initialize(IStream* stream) {
    if (m_initialized) {
        return KV_E_ALREADY_INITIALIZED;
    }
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    m_stream = stream;
    const HRESULT hr = InitializeCore();
    if (FAILED(hr)) {
        // InitializeCore may fail after setting the size and header bytes; clearing also drops the
        // stream, so a later Initialize starts afresh.
        Clear();
    }
    return hr;
}

HRESULT TiffDirectoryList::InitializeCore() {
    KV_FUNCTION_NAME("TiffDirectoryList::InitializeCore");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, m_stream == nullptr);
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    KV_RETURN_IF_FAILED(m_stream->Seek(zero, STREAM_SEEK_END, &end));
    m_streamSize = end.QuadPart;
    KV_RETURN_IF_FAILED(m_stream->Seek(zero, STREAM_SEEK_SET, nullptr));
    BYTE header[8] = {};
    ULONG got = 0;
    KV_RETURN_IF_FAILED(m_stream->Read(header, 4, &got));
    std::memcpy(m_header, header, 4);
    // A stream shorter than four bytes ends here too, as an unsupported type; one that ends within
    // the next four is a read error.
    if (got != 4 || std::memcmp(header, "II*\0", 4) != 0) {
        return KV_E_UNSUPPORTED_TYPE;  // big-endian files are read by libtiff itself
    }
    KV_RETURN_IF_FAILED(m_stream->Read(header + 4, 4, &got));
    KV_RETURN_HR_IF(WINCODEC_ERR_STREAMREAD, got != 4);
    m_firstOffset = UINT64(header[4]) | UINT64(header[5]) << 8 | UINT64(header[6]) << 16 | UINT64(header[7]) << 24;
    m_initialized = true;
    return S_OK;
}

HRESULT TiffDirectoryList::LoadNextIFD() {
    KV_FUNCTION_NAME("TiffDirectoryList::LoadNextIFD");
    KV_RETURN_HR_IF(WINCODEC_ERR_STREAMNOTAVAILABLE, m_stream == nullptr);
    const UINT64 next = m_directories.empty() ? m_firstOffset : m_directories.back()->NextOffset();
    // Offset 0 ends the chain; so does an offset seen before, which would loop.
    if (next == 0 || !m_seenOffsets.insert(next).second) {
        m_endOfChain = true;
        return S_OK;
    }
    KV_RETURN_IF_FAILED(SeekTo(m_stream, next));
    auto directory = std::make_unique<TiffDirectory>();
    KV_RETURN_IF_FAILED(directory->Initialize(m_stream, m_streamSize));
    m_totalEntries += directory->StoredEntryCount();
    KV_RETURN_HR_IF_MSG(WINCODEC_ERR_BADIMAGE, m_totalEntries > kMaxEntries,
                        "IFD chain of more than %llu entries", (unsigned long long)kMaxEntries);
    m_directories.push_back(std::move(directory));
    return S_OK;
}

HRESULT TiffDirectoryList::SeekIFD(UINT index) {
    KV_FUNCTION_NAME("TiffDirectoryList::SeekIFD");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, !m_initialized);
    // Widening before adding 1 keeps index 0xFFFFFFFF from wrapping to 0 and passing as loaded.
    while (!m_endOfChain && m_directories.size() < UINT64(index) + 1) {
        KV_RETURN_IF_FAILED(LoadNextIFD());
    }
    if (m_directories.size() < UINT64(index) + 1) {
        return WINCODEC_ERR_FRAMEMISSING;
    }
    m_current = index;
    return S_OK;
}

// Null until a directory is loaded: after Initialize alone m_current is 0 but the list is still
// empty.
std::shared_ptr<TiffDirectory> TiffDirectoryList::GetCurrentDirectory() const {
    if (!m_initialized || m_current >= m_directories.size()) {
        return nullptr;
    }
    return m_directories[m_current]->Clone();
}

HRESULT TiffDirectoryList::WriteDirectory(UINT index, const TiffDirectory* directory) {
    KV_FUNCTION_NAME("TiffDirectoryList::WriteDirectory");
    KV_RETURN_HR_IF(WINCODEC_ERR_NOTINITIALIZED, !m_initialized);
    KV_RETURN_HR_IF(WINCODEC_ERR_STREAMNOTAVAILABLE, m_stream == nullptr);
    KV_RETURN_HR_IF(E_INVALIDARG, directory == nullptr);
    if (!m_endOfChain && index >= m_directories.size()) {
        const HRESULT hr = SeekIFD(index);
        // A missing frame is accepted just at the end of the chain: with three directories, index
        // 3 appends and index 4 fails.
        if (FAILED(hr) && !(hr == WINCODEC_ERR_FRAMEMISSING && index == m_directories.size())) {
            KV_RETURN_HR(hr);
        }
    }
    // A directory is added only right behind the last one.
    KV_RETURN_HR_IF(WINCODEC_ERR_FRAMEMISSING, index > m_directories.size());
    const UINT n = static_cast<UINT>(directory->EntryCount());
    // Position of the offset to patch. For index 0 it is the header field at byte 4; otherwise it
    // follows the previous directory's entries, so one at 8 with 10 entries has its link at 8 + 2
    // + 120 = 130.
    UINT64 link = 4;
    if (index > 0) {
        const TiffDirectory& previous = *m_directories[index - 1];
        // The count as stored: repeated tags took room in the stream too.
        link = previous.Offset() + 2 + 12ull * previous.StoredEntryCount();
    }
    UINT64 next = 0;
    UINT64 position = m_streamSize;
    if (index < m_directories.size()) {
        const TiffDirectory& old = *m_directories[index];
        next = old.NextOffset();
        // The old place is reused if the new entries fit there; otherwise the directory goes to
        // the end of the stream.
        if (old.StoredEntryCount() >= n) {
            position = old.Offset();
        }
    }
    KV_RETURN_HR_IF(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, position + 12ull * n + 6 > 0xFFFFFFFFull);
    m_streamSize = std::max<UINT64>(m_streamSize, position + 12ull * n + 6);

    std::vector<BYTE> bytes(2 + size_t(n) * 12 + 4);
    bytes[0] = BYTE(n);
    bytes[1] = BYTE(n >> 8);
    size_t at = 2;
    for (const auto& item : directory->Entries()) {
        std::memcpy(&bytes[at], item.second.bytes.data(), 12);
        at += 12;
    }
    Put32(&bytes[at], next);
    // The directory is written before the link, so if an append fails here the chain still leads
    // to the old data.
    KV_RETURN_IF_FAILED(SeekTo(m_stream, position));
    KV_RETURN_IF_FAILED(WriteAll(m_stream, bytes.data(), ULONG(bytes.size())));
    BYTE linkBytes[4];
    Put32(linkBytes, position);
    KV_RETURN_IF_FAILED(SeekTo(m_stream, link));
    KV_RETURN_IF_FAILED(WriteAll(m_stream, linkBytes, 4));
    return S_OK;
}

// Leaves m_initialized set: loaded directories can still be selected and cloned, while loading or
// writing reports that the stream is not available.
HRESULT TiffDirectoryList::ReleaseStream() {
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    m_stream = nullptr;
    return S_OK;
}

void TiffDirectoryList::Clear() {
    while (!m_directories.empty()) {
        m_directories.pop_back();
    }
    m_seenOffsets.clear();
    m_totalEntries = 0;
    m_initialized = false;
    m_endOfChain = false;
    m_current = 0;
    m_streamSize = 0;
    m_firstOffset = 0;
    std::memset(m_header, 0, sizeof m_header);
    m_stream = nullptr;
}
