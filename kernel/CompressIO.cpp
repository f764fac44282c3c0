/*
 * Stores fixed-size blocks zlib-compressed in one stream, with a table giving the offset and
 * length of the slot that holds each written block. A write deflates the block into a temporary
 * stream first, then WriteVarLength picks a slot for the result and copies it into the store. A
 * read looks the slot up and inflates from it. Slots that blocks give up go into a second table,
 * ordered by length, from which later writes are served before the store grows. Initialize has to
 * succeed before blocks can be read or written.
 */
#include <zlib.h>

#include <cstring>
#include <limits>
#include <optional>

#include "kernel/AlignedBuffer.h"
#include "kernel/BlockIO.h"
#include "kernel/Result.h"
#include "kernel/StreamImplCreator.h"
#include "platform/win32/error.h"

namespace {

HRESULT SeekTo(IStream* stream, UINT64 offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    return stream->Seek(to, STREAM_SEEK_SET, nullptr);
}

}  // namespace

namespace KVWICKERNEL {

CompressIO::CompressIO(StreamCreator creator)
    : m_creator(creator != nullptr ? creator : &StreamImplCreator::CreateSpooledWriteStream) {}

CompressIO::~CompressIO() {
    m_slots.clear();
    m_freeSlots.clear();
    m_store = nullptr;  // deletes its temporary file, if any
}

// The initialized flag is set last, so a call that fails to get a store leaves the object
// uninitialized and may be repeated. After a success a second call is refused, which keeps the
// block size fixed for the blocks already stored.
HRESULT CompressIO::Initialize(UINT blockSize) {
    KV_FUNCTION_NAME("KVWICKERNEL::CompressIO::Initialize");
    if (m_initialized) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    if (blockSize == 0) {
        return E_INVALIDARG;
    }
    m_blockSize = blockSize;
    m_store = nullptr;
    KV_RETURN_IF_FAILED(m_creator(&m_store));
    KV_RETURN_HR_IF_NULL(E_UNEXPECTED, m_store.get());
    m_initialized = true;
    return S_OK;
}

// With a null slot pointer this only tells whether the block has been written.
bool CompressIO::GetSlot(UINT index, Slot* slot) const {
    auto it = m_slots.find(index);
    if (it == m_slots.end()) {
        return false;
    }
    if (slot != nullptr) {
        *slot = it->second;
    }
    return true;
}

// The caller's buffer must hold a full block of m_blockSize bytes, since success means that all of
// it was filled.
HRESULT CompressIO::ReadBlock(UINT index, BYTE* data) {
    KV_TRACE_SCOPE("KVWICKERNEL::CompressIO::ReadBlock", 0xFE);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (data == nullptr) {
        return E_INVALIDARG;
    }
    auto it = m_slots.find(index);
    if (it == m_slots.end()) {
        // A block without a slot was never stored; it reads as zeros and counts as a success.
        std::memset(data, 0, m_blockSize);
        return S_OK;
    }
    const Slot slot = it->second;
    if (slot.length == 0) {
        return E_OUTOFMEMORY;
    }
    AlignedBuffer buffer(slot.length);
    if (buffer.data == nullptr) {
        return E_OUTOFMEMORY;
    }
    KV_RETURN_IF_FAILED(SeekTo(m_store, slot.offset));
    // A slot may reach past the end of the store (one reserved by a write that failed,
    // then taken by a shorter stream): a short read is no failure, and the zeroed rest
    // of the buffer lies after the zlib stream, which inflate alone judges.
    ULONG read = 0;
    KV_RETURN_IF_FAILED(m_store->Read(buffer.data, slot.length, &read));

    z_stream z{};
    // 15 window bits select the zlib format with the largest window, matching what WriteBlock
    // passes to deflateInit2. The two calls have to change together.
    int rc = inflateInit2(&z, 15);
    if (rc != Z_OK) {
        KV_RETURN_HR_MSG(E_FAIL, "inflateInit returned: %d", rc);
    }
    z.next_in = buffer.data;
    z.avail_in = slot.length;
    z.next_out = data;
    z.avail_out = m_blockSize;
    // The whole input and the whole output are in memory, so one call with Z_FINISH has to reach
    // the end of the stream. A damaged stream, or one that inflates to more than a block, does not
    // give Z_STREAM_END.
    rc = inflate(&z, Z_FINISH);
    const uLong produced = z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        KV_RETURN_HR_MSG(E_FAIL, "inflate returned: %d", rc);
    }
    // A valid stream may still be too short: with 4096-byte blocks, one that inflates to 4000
    // bytes is refused, as the tail of the buffer would be left unset.
    if (produced != m_blockSize) {
        KV_RETURN_HR_MSG(E_FAIL, "inflate returned %lu of %u bytes", static_cast<unsigned long>(produced),
                         m_blockSize);
    }
    return S_OK;
}

HRESULT CompressIO::WriteBlock(UINT index, const BYTE* data) {
    KV_TRACE_SCOPE("KVWICKERNEL::CompressIO::WriteBlock", 0xFE);
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (data == nullptr) {
        return E_INVALIDARG;
    }
    // A slot can be chosen only once the compressed length is known, hence the detour through a
    // temporary stream. It also means that a failure while deflating leaves the store and the slot
    // tables untouched.
    KvComPtr<IStream> temporary;
    KV_RETURN_IF_FAILED(m_creator(&temporary));
    KV_RETURN_HR_IF_NULL(E_UNEXPECTED, temporary.get());

    z_stream z{};
    int rc = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) {
        KV_RETURN_HR_MSG(E_FAIL, "deflateInit returned: %d", rc);
    }
    // Ends the deflate state on each return below, including those inside the KV_RETURN macros.
    struct DeflateEnd {
        z_stream* z;
        ~DeflateEnd() { deflateEnd(z); }
    } end{&z};

    // One output buffer of the worst-case size, so a block normally compresses in one
    // step; its size must fit the slot table's 32-bit lengths.
    const uLong bound = deflateBound(&z, m_blockSize);
    if (bound > std::numeric_limits<UINT>::max()) {
        KV_RETURN_HR_MSG(E_OUTOFMEMORY, "Cannot allocate %llu bytes", static_cast<unsigned long long>(bound));
    }
    AlignedBuffer buffer(static_cast<UINT>(bound));
    if (buffer.data == nullptr) {
        KV_RETURN_HR_MSG(E_OUTOFMEMORY, "Cannot allocate %llu bytes", static_cast<unsigned long long>(bound));
    }

    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = m_blockSize;
    z.next_out = buffer.data;
    z.avail_out = static_cast<uInt>(bound);
    UINT64 total = 0;
    do {
        // Usually two passes: the first takes in all of the input without flushing, the second
        // sees avail_in at 0 and finishes the stream. Output stays in the buffer between them.
        rc = deflate(&z, z.avail_in > 0 ? Z_NO_FLUSH : Z_FINISH);
        if (rc < 0) {
            KV_RETURN_HR_MSG(E_FAIL, "deflate returned: %d", rc);
        }
        const UINT produced = static_cast<UINT>(bound) - z.avail_out;
        // The buffer is written out when it is full or when the stream has ended with bytes
        // pending; otherwise the next pass goes on filling it.
        if (z.avail_out == 0 || (rc == Z_STREAM_END && produced > 0)) {
            ULONG written = 0;
            HRESULT hr = temporary->Write(buffer.data, produced, &written);
            if (SUCCEEDED(hr) && written != produced) {
                hr = STG_E_MEDIUMFULL;
            }
            KV_RETURN_IF_FAILED(hr);
            total += produced;
            z.next_out = buffer.data;
            z.avail_out = static_cast<uInt>(bound);
        }
    } while (rc != Z_STREAM_END);
    if (total > std::numeric_limits<UINT>::max()) {
        KV_RETURN_HR_MSG(E_FAIL, "deflate returned: %d", rc);
    }

    // The writes left the position at the end of the temporary stream, and CopyTo reads from the
    // current position; without this seek nothing would be copied.
    KV_RETURN_IF_FAILED(SeekTo(temporary, 0));
    return WriteVarLength(index, temporary, static_cast<UINT>(total));
}

// Copies length bytes from the current position of source, so the caller positions it first. A
// slot's length is its capacity and may exceed the bytes stored in it. ReadBlock tolerates that
// because inflate stops at the end of the zlib stream, so a block meant for ReadBlock must be
// given here as such a stream.
HRESULT CompressIO::WriteVarLength(UINT index, IStream* source, UINT length) {
    KV_FUNCTION_NAME("KVWICKERNEL::CompressIO::WriteVarLength");
    if (!m_initialized) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    if (source == nullptr) {
        return E_INVALIDARG;
    }
    std::optional<Slot> old;
    auto own = m_slots.find(index);
    if (own != m_slots.end()) {
        old = own->second;
    }
    Slot slot{};
    enum class From { Own, Free, End } from;
    // A shorter stream overwrites the block's own slot, which keeps its full length: 400 bytes
    // written to a 500-byte slot leave it at 500, so a later 450 still fits.
    if (old && length < old->length) {
        slot = *old;
        from = From::Own;
    } else {
        // The old slot is freed before the search, so it is a candidate too: a stream of exactly
        // the old length finds a fit at least there.
        if (old) {
            m_freeSlots.emplace(old->length, old->offset);
            m_slots.erase(own);
        }
        // Takes the shortest free slot that is long enough, and takes it whole. With free slots of
        // 300 and 700 bytes, a 600-byte stream gets the 700 one, and the spare 100 bytes stay part
        // of it.
        auto fit = m_freeSlots.lower_bound(length);
        if (fit != m_freeSlots.end()) {
            slot = Slot{fit->second, fit->first};
            m_freeSlots.erase(fit);
            from = From::Free;
        } else {
            STATSTG stat{};
            const HRESULT hr = m_store->Stat(&stat, STATFLAG_NONAME);
            if (FAILED(hr)) {
                if (old) {  // the old slot still holds the block's earlier bytes
                    for (auto it = m_freeSlots.begin(); it != m_freeSlots.end(); ++it) {
                        if (it->second == old->offset) {
                            m_freeSlots.erase(it);
                            break;
                        }
                    }
                    m_slots[index] = *old;
                }
                KV_RETURN_HR(hr);
            }
            // Nothing free is long enough, so the store grows at its present end.
            slot = Slot{stat.cbSize.QuadPart, length};
            from = From::End;
        }
    }

    HRESULT hr = SeekTo(m_store, slot.offset);
    if (SUCCEEDED(hr)) {
        ULARGE_INTEGER count{};
        count.QuadPart = length;
        ULARGE_INTEGER written{};
        hr = source->CopyTo(m_store, count, nullptr, &written);
        if (SUCCEEDED(hr) && written.QuadPart != length) {
            hr = STG_E_MEDIUMFULL;
        }
    }
    if (FAILED(hr)) {
        // Keep the table consistent: a slot whose bytes may be damaged is free, and the
        // block keeps its earlier slot only when this write did not touch it.
        const bool oldIntact = old && slot.offset != old->offset;
        // An own slot never left the block table, so only a slot taken from the free table or the
        // end is handed over here.
        if (from != From::Own) {
            m_freeSlots.emplace(slot.length, slot.offset);
        }
        if (oldIntact) {
            for (auto it = m_freeSlots.begin(); it != m_freeSlots.end(); ++it) {
                if (it->second == old->offset) {
                    m_freeSlots.erase(it);
                    break;
                }
            }
            m_slots[index] = *old;
        } else {
            if (from == From::Own) {
                m_freeSlots.emplace(slot.length, slot.offset);
            }
            m_slots.erase(index);
        }
        KV_RETURN_HR(hr);
    }
    // A newly chosen slot enters the table only after all of its bytes were copied.
    m_slots[index] = slot;
    return S_OK;
}

}  // namespace KVWICKERNEL
