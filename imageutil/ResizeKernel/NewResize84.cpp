// The streaming driver: three ring buffers (source rows, intermediate rows, output
// rows) and a loop that fills and prunes them until every output row is written.
// Memory is bounded by the capacities, whatever the image height.
#include "imageutil/ResizeKernel/NewResize84.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "bitmap/KvWicBitmapInterfaces.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "kernel/Trace.h"
#include "platform/wic/WICConcurrentReads.h"
#include "platform/win32/error.h"
#include "platform/win32/parallel.h"

#undef KV_SOURCE_FILE
#define KV_SOURCE_FILE "ResizeKernel\\NewResize84"

namespace ResizeKernel {

namespace {

constexpr UINT kResetSourceCapacity = 512;
constexpr UINT kResetTempCapacity = 256;
constexpr UINT kResetDestCapacity = 512;
constexpr UINT kResetWindow = 256;

// The step-by-step notes are for the most detailed tracing only.
bool NotesOn() { return KVWICKERNEL_TRACE::TraceLevel.load(std::memory_order_relaxed) >= 255; }

UINT MinU(UINT a, UINT b) { return a < b ? a : b; }

UINT64 RoundUp16(UINT64 value) { return (value + 15) & ~static_cast<UINT64>(15); }

// The segment height of a bitmap that answers the segment interface, or 0.
HRESULT QuerySegmentHeight(IUnknown* bitmap, UINT* height) {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::InitializeBufferSize");
    *height = 0;
    ISegmentedBitmapSource* segmented = nullptr;
    if (FAILED(bitmap->QueryInterface(KV_IID_OF(ISegmentedBitmapSource), reinterpret_cast<void**>(&segmented))) ||
        segmented == nullptr) {
        return S_OK;
    }
    UINT width = 0;
    const HRESULT hr = segmented->GetSegmentSize(&width, height);
    segmented->Release();
    KV_RETURN_IF_FAILED(hr);
    return S_OK;
}

// The ring slot of `row` in a buffer of `capacity` rows; false when the buffer is
// missing or `rowCount` consecutive rows from that slot would run past its end.
bool RingSlot(const BYTE* data, UINT capacity, UINT row, UINT rowCount, UINT* slot) {
    *slot = capacity == 0 ? 0 : row % capacity;
    return data != nullptr && rowCount <= capacity - *slot;
}

bool SameRange(const RowRange& a, const RowRange& b) { return a.first == b.first && a.count == b.count; }

}  // namespace

NewResize84::NewResize84() { ResetRanges(); }

NewResize84::~NewResize84() = default;

void NewResize84::ResetRanges() {
    m_sourceRange = RowRange{0, 0, RowSpaceBuffer};
    m_tempRange = RowRange{0, 0, RowSpaceBuffer};
    m_destRange = RowRange{0, 0, RowSpaceBuffer};
}

void NewResize84::Reset() {
    m_source = nullptr;
    m_destination = nullptr;
    m_kernel.reset();
    m_sourceBuffer.Free();
    m_tempBuffer.Free();
    m_destBuffer.Free();
    m_sourceWidth = m_sourceHeight = m_destWidth = m_destHeight = m_bytesPerPixel = 0;
    m_sourceStride = m_tempStride = m_destStride = 0;
    m_sourceCapacity = kResetSourceCapacity;
    m_tempCapacity = kResetTempCapacity;
    m_destCapacity = kResetDestCapacity;
    m_sourceWindow = m_destWindow = kResetWindow;
    m_tileMode = false;
    m_sourceRowTable.clear();
    m_tempRowTable.clear();
    m_vertRowTable.clear();
    ResetRanges();
}

HRESULT NewResize84::Initialize(IWICBitmapSource* source, IWICBitmap* destination) {
    if (source == nullptr || destination == nullptr) {
        return E_INVALIDARG;
    }
    if (m_source != nullptr || m_destination != nullptr) {
        return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    }
    m_source = source;
    m_destination = destination;
    const HRESULT hr = InitializeCore();
    if (FAILED(hr)) {
        Reset();
    }
    return hr;
}

HRESULT NewResize84::InitializeCore() {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::InitializeCore");
    if (m_source == nullptr || m_destination == nullptr) {
        return E_INVALIDARG;
    }
    KviImageInfo sourceInfo;
    KviImageInfo destInfo;
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(m_source, &sourceInfo));
    KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetImageInfo(m_destination, &destInfo));
    if (sourceInfo.pixelFormat != destInfo.pixelFormat || sourceInfo.bitsPerPixel % 8 != 0 ||
        sourceInfo.bitsPerPixel == 0) {
        return E_INVALIDARG;
    }
    m_sourceWidth = sourceInfo.width;
    m_sourceHeight = sourceInfo.height;
    m_destWidth = destInfo.width;
    m_destHeight = destInfo.height;
    m_bytesPerPixel = sourceInfo.bitsPerPixel / 8;
    KV_RETURN_IF_FAILED(InitializeBufferSize());

    m_kernel.reset(new (std::nothrow) NewResizeKernel84());
    KV_RETURN_HR_IF(E_OUTOFMEMORY, m_kernel == nullptr);
    KV_RETURN_IF_FAILED(
        m_kernel->Initialize(m_sourceWidth, m_sourceHeight, m_destWidth, m_destHeight, m_bytesPerPixel));

    KV_RETURN_IF_FAILED(AllocateBuffers());
    ResetRanges();
    return S_OK;
}

HRESULT NewResize84::InitializeBufferSize() {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::InitializeBufferSize");
    m_tileMode = false;
    m_tempCapacity = MinU(m_sourceHeight > m_destHeight ? m_sourceHeight : m_destHeight, 256);
    m_sourceWindow = MinU(m_sourceHeight, 256);
    m_sourceCapacity = static_cast<UINT>(std::min<UINT64>(m_sourceHeight, 2ull * m_sourceWindow));
    m_destWindow = MinU(m_destHeight, 256);
    m_destCapacity = static_cast<UINT>(std::min<UINT64>(m_destHeight, 2ull * m_destWindow));

    UINT segment = 0;
    KV_RETURN_IF_FAILED(QuerySegmentHeight(m_source, &segment));
    if (segment > 1 && segment < m_sourceHeight) {
        m_sourceWindow = segment;
        m_sourceCapacity = static_cast<UINT>(std::min<UINT64>(m_sourceHeight, 2ull * segment));
        m_tileMode = true;
    }
    KV_RETURN_IF_FAILED(QuerySegmentHeight(m_destination, &segment));
    if (segment > 1 && segment < m_destHeight) {
        m_destWindow = segment;
        m_destCapacity = static_cast<UINT>(std::min<UINT64>(m_destHeight, 2ull * segment));
        m_tileMode = true;
    }

    KV_LOG_MESSAGE(
        "NewResize84 inputSize(%d, %d) outputSize(%d, %d) tileMode(%s) sourceBuffer(%d) tempBuffer(%d) destBuffer(%d)",
        static_cast<int>(m_sourceWidth), static_cast<int>(m_sourceHeight), static_cast<int>(m_destWidth),
        static_cast<int>(m_destHeight), m_tileMode ? "true" : "false", static_cast<int>(m_sourceCapacity),
        static_cast<int>(m_tempCapacity), static_cast<int>(m_destCapacity));
    return S_OK;
}

HRESULT NewResize84::AllocateBuffers() {
    const UINT64 sourceStride = RoundUp16(static_cast<UINT64>(m_sourceWidth) * m_bytesPerPixel);
    const UINT64 destStride = RoundUp16(static_cast<UINT64>(m_destWidth) * m_bytesPerPixel);
    const UINT64 tempStride = 2 * destStride;
    const UINT64 sourceBytes = sourceStride * m_sourceCapacity;
    const UINT64 tempBytes = tempStride * m_tempCapacity;
    const UINT64 destBytes = destStride * m_destCapacity;
    // A segment height of the caller's choosing must not make the rings unbounded.
    if (sourceBytes > INT_MAX || tempBytes > INT_MAX || destBytes > INT_MAX) {
        return E_OUTOFMEMORY;
    }
    m_sourceStride = static_cast<UINT>(sourceStride);
    m_destStride = static_cast<UINT>(destStride);
    m_tempStride = static_cast<UINT>(tempStride);
    m_sourceBuffer.Reset(static_cast<UINT>(sourceBytes));
    m_tempBuffer.Reset(static_cast<UINT>(tempBytes));
    m_destBuffer.Reset(static_cast<UINT>(destBytes));
    if ((sourceBytes != 0 && m_sourceBuffer.data == nullptr) || (tempBytes != 0 && m_tempBuffer.data == nullptr) ||
        (destBytes != 0 && m_destBuffer.data == nullptr)) {
        return E_OUTOFMEMORY;
    }
    try {
        m_sourceRowTable.assign(m_tempCapacity, nullptr);
        m_tempRowTable.assign(m_tempCapacity, nullptr);
        m_vertRowTable.assign(m_tempCapacity, nullptr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

BYTE* NewResize84::GetSourceBufferRow(UINT row, UINT rowCount) {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::GetSourceBufferRow");
    UINT slot = 0;
    if (!RingSlot(m_sourceBuffer.data, m_sourceCapacity, row, rowCount, &slot)) {
        KV_LOG_WARNING("GetSourceBufferRow unable to return consecutive rows. sourceRow: %d, numRowsNeeded: %d, "
                       "sourceCapacity: %d",
                       static_cast<int>(row), static_cast<int>(rowCount), static_cast<int>(m_sourceCapacity));
        return nullptr;
    }
    return m_sourceBuffer.data + static_cast<size_t>(m_sourceStride) * slot;
}

UINT16* NewResize84::GetTempBufferRow(UINT row, UINT rowCount) {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::GetTempBufferRow");
    UINT slot = 0;
    if (!RingSlot(m_tempBuffer.data, m_tempCapacity, row, rowCount, &slot)) {
        KV_LOG_WARNING("GetTempBufferRow unable to return consecutive rows. tempRow: %d, numRowsNeeded: %d, "
                       "tempCapacity: %d",
                       static_cast<int>(row), static_cast<int>(rowCount), static_cast<int>(m_tempCapacity));
        return nullptr;
    }
    return reinterpret_cast<UINT16*>(m_tempBuffer.data + static_cast<size_t>(m_tempStride) * slot);
}

BYTE* NewResize84::GetDestBufferRow(UINT row, UINT rowCount) {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::GetDestBufferRow");
    UINT slot = 0;
    if (!RingSlot(m_destBuffer.data, m_destCapacity, row, rowCount, &slot)) {
        KV_LOG_WARNING("GetDestBufferRow unable to return consecutive rows. destRow: %d, numRowsNeeded: %d, "
                       "destCapacity: %d",
                       static_cast<int>(row), static_cast<int>(rowCount), static_cast<int>(m_destCapacity));
        return nullptr;
    }
    return m_destBuffer.data + static_cast<size_t>(m_destStride) * slot;
}

HRESULT NewResize84::Run() {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::Run");
    if (m_kernel == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    const HRESULT banded = RunBands();
    if (banded != S_FALSE) {
        return banded;
    }
    ResetRanges();
    for (;;) {
        const RowRange source = m_sourceRange;
        const RowRange temp = m_tempRange;
        const RowRange dest = m_destRange;
        KV_RETURN_IF_FAILED(FillSourceBuffer());
        KV_RETURN_IF_FAILED(FillTempBuffer());
        KV_RETURN_IF_FAILED(FillDestBuffer());
        KV_RETURN_IF_FAILED(PruneSourceBuffer());
        KV_RETURN_IF_FAILED(PruneTempBuffer());
        KV_RETURN_IF_FAILED(PruneDestBuffer());
        if (SameRange(source, m_sourceRange) && SameRange(temp, m_tempRange) && SameRange(dest, m_destRange)) {
            KV_RETURN_HR(E_UNEXPECTED);
        }
        if (static_cast<UINT>(m_destRange.first) >= m_destHeight) {
            return S_OK;
        }
    }
}

HRESULT NewResize84::RunBands() {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::RunBands");
    const size_t rowBytes = static_cast<size_t>(m_destWidth) * m_bytesPerPixel;
    if (m_tileMode || KvParallel::ThreadCount() < 2 ||
        static_cast<UINT64>(rowBytes) * m_destHeight < 2 * KvParallel::kMinBandBytes ||
        (m_bytesPerPixel != 1 && m_bytesPerPixel != 3 && m_bytesPerPixel != 4)) {
        return S_FALSE;
    }
    // Source rows are read where they lie, or copied by bands side by side from a
    // source that allows it; any other source is read in order by the rings' loop.
    KvComPtr<IWICBitmapLock> sourceLock;
    const BYTE* sourcePixels = nullptr;
    UINT sourcePixelsStride = 0;
    const WICRect wholeSource{0, 0, static_cast<INT>(m_sourceWidth), static_cast<INT>(m_sourceHeight)};
    if (FAILED(KVWICKERNEL_UTILITY::LockInPlaceForRead(m_source, wholeSource, sourceLock.put(), &sourcePixels,
                                                       &sourcePixelsStride))) {
        sourcePixels = nullptr;
        if (!KvAllowsConcurrentReads(m_source)) {
            return S_FALSE;
        }
    }
    const WICRect wholeDest{0, 0, static_cast<INT>(m_destWidth), static_cast<INT>(m_destHeight)};
    KvComPtr<IWICBitmapLock> destLock;
    UINT destStride = 0;
    UINT destSize = 0;
    BYTE* destPixels = nullptr;
    if (FAILED(m_destination->Lock(&wholeDest, WICBitmapLockWrite, destLock.put())) ||
        FAILED(destLock->GetStride(&destStride)) || FAILED(destLock->GetDataPointer(&destSize, &destPixels)) ||
        destPixels == nullptr ||
        static_cast<UINT64>(destSize) < static_cast<UINT64>(m_destHeight - 1) * destStride + rowBytes) {
        return S_FALSE;
    }
    // The most source rows under one output row: the size of each band's ring.
    UINT ring = 1;
    for (UINT d = 0; d < m_destHeight; ++d) {
        INT32 lo = 0;
        INT32 n = 0;
        KV_RETURN_IF_FAILED(m_kernel->GetVertRange(static_cast<INT32>(d), &lo, &n));
        ring = std::max(ring, static_cast<UINT>(n));
    }
    // A ring for a reduction of very many rows into one is left to the rings' loop,
    // which holds a bounded number of intermediate rows.
    constexpr UINT64 kMaxBandRingBytes = UINT64{8} << 20;
    if (static_cast<UINT64>(m_tempStride) * ring > kMaxBandRingBytes) {
        return S_FALSE;
    }
    const UINT sourceStride = m_sourceStride;
    const UINT tempStride = m_tempStride;
    const HRESULT hr = KvParallel::TryBands(m_destHeight, rowBytes, [&](UINT begin, UINT end) -> HRESULT {
        KVWICKERNEL::AlignedBuffer temp(tempStride * ring);
        KVWICKERNEL::AlignedBuffer row(sourcePixels == nullptr ? sourceStride : 0);
        std::vector<const UINT16*> rows;
        try {
            rows.resize(ring);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (temp.data == nullptr || (sourcePixels == nullptr && row.data == nullptr)) {
            return E_OUTOFMEMORY;
        }
        auto tempRow = [&](UINT r) {
            return reinterpret_cast<UINT16*>(temp.data + static_cast<size_t>(tempStride) * (r % ring));
        };
        INT32 computedEnd = -1;
        for (UINT d = begin; d < end; ++d) {
            INT32 lo = 0;
            INT32 n = 0;
            KV_RETURN_IF_FAILED(m_kernel->GetVertRange(static_cast<INT32>(d), &lo, &n));
            for (INT32 r = std::max(lo, computedEnd); r < lo + n; ++r) {
                const BYTE* source = nullptr;
                if (sourcePixels != nullptr) {
                    source = sourcePixels + static_cast<size_t>(r) * sourcePixelsStride;
                } else {
                    const WICRect rect{0, r, static_cast<INT>(m_sourceWidth), 1};
                    KV_RETURN_IF_FAILED(m_source->CopyPixels(&rect, sourceStride, sourceStride, row.data));
                    source = row.data;
                }
                UINT16* out = tempRow(static_cast<UINT>(r));
                switch (m_bytesPerPixel) {
                case 1:
                    m_kernel->ResizeHorz1(1, &source, &out);
                    break;
                case 3:
                    m_kernel->ResizeHorz3(1, &source, &out);
                    break;
                default:
                    m_kernel->ResizeHorz4(1, &source, &out);
                    break;
                }
            }
            computedEnd = std::max(computedEnd, lo + n);
            for (INT32 k = 0; k < n; ++k) {
                rows[static_cast<size_t>(k)] = tempRow(static_cast<UINT>(lo + k));
            }
            KV_RETURN_IF_FAILED(m_kernel->ResizeVert(lo, n, static_cast<INT32>(d), rows.data(),
                                                     destPixels + static_cast<size_t>(d) * destStride));
        }
        return S_OK;
    });
    KV_RETURN_IF_FAILED(hr);
    return S_OK;  // releasing the lock commits the rows
}

HRESULT NewResize84::FillSourceBuffer() { return m_tileMode ? FillSourceBuffer_Tiled() : FillSourceBuffer_Normal(); }

HRESULT NewResize84::PruneDestBuffer() { return m_tileMode ? PruneDestBuffer_Tiled() : PruneDestBuffer_Normal(); }

HRESULT NewResize84::FillSourceBuffer_Normal() {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::FillSourceBuffer_Normal");
    const UINT next = static_cast<UINT>(m_sourceRange.first + m_sourceRange.count);
    const UINT end = MinU(m_sourceHeight, next + m_sourceCapacity - static_cast<UINT>(m_sourceRange.count));
    const bool notes = NotesOn();
    for (UINT r = next; r < end; ++r) {
        if (notes) {
            KV_LOG_MESSAGE("Fill Source row %d", static_cast<int>(r));
        }
        BYTE* row = GetSourceBufferRow(r, 1);
        KV_RETURN_HR_IF(E_UNEXPECTED, row == nullptr);
        const WICRect rect{0, static_cast<INT>(r), static_cast<INT>(m_sourceWidth), 1};
        KV_RETURN_IF_FAILED(m_source->CopyPixels(&rect, m_sourceStride, m_sourceStride, row));
    }
    if (end > next) {
        m_sourceRange.count += static_cast<INT32>(end - next);
    }
    return S_OK;
}

HRESULT NewResize84::FillSourceBuffer_Tiled() {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::FillSourceBuffer_Tiled");
    if (!m_tileMode) {
        return E_INVALIDARG;
    }
    if (m_sourceCapacity != static_cast<UINT>(std::min<UINT64>(2ull * m_sourceWindow, m_sourceHeight))) {
        return E_UNEXPECTED;
    }
    const UINT next = static_cast<UINT>(m_sourceRange.first + m_sourceRange.count);
    const UINT end = MinU(m_sourceHeight, next + m_sourceCapacity - static_cast<UINT>(m_sourceRange.count));
    if (end <= next) {
        return S_FALSE;
    }
    if (end - next < m_sourceWindow && end != m_sourceHeight) {
        return S_FALSE;  // wait until a whole window fits
    }
    const UINT n = MinU(end - next, m_sourceWindow);
    if (NotesOn()) {
        KV_LOG_MESSAGE("Fill Source rows %d - %d", static_cast<int>(next), static_cast<int>(next + n - 1));
    }
    BYTE* rows = GetSourceBufferRow(next, n);
    KV_RETURN_HR_IF(E_UNEXPECTED, rows == nullptr);
    const WICRect rect{0, static_cast<INT>(next), static_cast<INT>(m_sourceWidth), static_cast<INT>(n)};
    KV_RETURN_IF_FAILED(m_source->CopyPixels(&rect, m_sourceStride, m_sourceStride * n, rows));
    m_sourceRange.count += static_cast<INT32>(n);
    return S_OK;
}

HRESULT NewResize84::FillTempBuffer() {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::FillTempBuffer");
    const INT32 sourceEnd = m_sourceRange.first + m_sourceRange.count;
    const INT32 firstRow = m_tempRange.first + m_tempRange.count;
    UINT collected = 0;
    while (static_cast<UINT>(m_tempRange.count) + collected < m_tempCapacity) {
        const INT32 r = firstRow + static_cast<INT32>(collected);
        if (static_cast<UINT>(r) >= m_sourceHeight || r < m_sourceRange.first || r >= sourceEnd) {
            break;
        }
        ++collected;
    }
    if (collected == 0) {
        return S_OK;
    }
    if (m_bytesPerPixel != 1 && m_bytesPerPixel != 3 && m_bytesPerPixel != 4) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    if (NotesOn()) {
        KV_LOG_MESSAGE("Compute Temp rows %d - %d", static_cast<int>(firstRow),
                       static_cast<int>(firstRow + static_cast<INT32>(collected) - 1));
    }
    for (UINT k = 0; k < collected; ++k) {
        const UINT r = static_cast<UINT>(firstRow) + k;
        m_sourceRowTable[k] = GetSourceBufferRow(r, 1);
        m_tempRowTable[k] = GetTempBufferRow(r, 1);
        KV_RETURN_HR_IF(E_UNEXPECTED, m_sourceRowTable[k] == nullptr || m_tempRowTable[k] == nullptr);
    }
    switch (m_bytesPerPixel) {
    case 1:
        m_kernel->ResizeHorz1(collected, m_sourceRowTable.data(), m_tempRowTable.data());
        break;
    case 3:
        m_kernel->ResizeHorz3(collected, m_sourceRowTable.data(), m_tempRowTable.data());
        break;
    default:
        m_kernel->ResizeHorz4(collected, m_sourceRowTable.data(), m_tempRowTable.data());
        break;
    }
    m_tempRange.count += static_cast<INT32>(collected);
    return S_OK;
}

HRESULT NewResize84::FillDestBuffer() {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::FillDestBuffer");
    const INT32 firstRow = m_destRange.first + m_destRange.count;
    INT32 computed = 0;
    while (static_cast<UINT>(m_destRange.count) < m_destCapacity) {
        const INT32 d = m_destRange.first + m_destRange.count;
        if (static_cast<UINT>(d) >= m_destHeight) {
            break;
        }
        INT32 lo = 0;
        INT32 n = 0;
        KV_RETURN_IF_FAILED(m_kernel->GetVertRange(d, &lo, &n));
        if (lo < m_tempRange.first || static_cast<int64_t>(lo) + n > static_cast<int64_t>(m_tempRange.first) +
                                                                          m_tempRange.count) {
            break;
        }
        for (INT32 k = 0; k < n; ++k) {
            m_vertRowTable[static_cast<size_t>(k)] = GetTempBufferRow(static_cast<UINT>(lo + k), 1);
            KV_RETURN_HR_IF(E_UNEXPECTED, m_vertRowTable[static_cast<size_t>(k)] == nullptr);
        }
        BYTE* out = GetDestBufferRow(static_cast<UINT>(d), 1);
        KV_RETURN_HR_IF(E_UNEXPECTED, out == nullptr);
        KV_RETURN_IF_FAILED(m_kernel->ResizeVert(lo, n, d, m_vertRowTable.data(), out));
        ++m_destRange.count;
        ++computed;
    }
    if (computed > 0 && NotesOn()) {
        KV_LOG_MESSAGE("Compute Dest rows %d - %d", static_cast<int>(firstRow),
                       static_cast<int>(firstRow + computed - 1));
    }
    return S_OK;
}

HRESULT NewResize84::PruneSourceBuffer() {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::PruneSourceBuffer");
    const INT32 p = m_tempRange.first + m_tempRange.count;
    if (static_cast<UINT>(p) >= m_sourceHeight) {
        return S_OK;
    }
    const INT32 k = m_sourceRange.first + m_sourceRange.count > p ? p - m_sourceRange.first : m_sourceRange.count;
    if (k >= 1) {
        if (NotesOn()) {
            KV_LOG_MESSAGE("Prune Source rows %d - %d", static_cast<int>(m_sourceRange.first),
                           static_cast<int>(m_sourceRange.first + k - 1));
        }
        m_sourceRange.first += k;
        m_sourceRange.count -= k;
    }
    return S_OK;
}

HRESULT NewResize84::PruneTempBuffer() {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::PruneTempBuffer");
    const INT32 q = m_destRange.first + m_destRange.count;
    if (static_cast<UINT>(q) >= m_destHeight) {
        // No more intermediate rows will be made.
        m_tempRange.first = static_cast<INT32>(m_sourceHeight);
        m_tempRange.count = 0;
        return S_OK;
    }
    INT32 lo = 0;
    INT32 n = 0;
    KV_RETURN_IF_FAILED(m_kernel->GetVertRange(q, &lo, &n));
    const INT32 first = m_tempRange.first;
    while (m_tempRange.first < lo && m_tempRange.count >= 1) {
        ++m_tempRange.first;
        --m_tempRange.count;
    }
    if (m_tempRange.first > first && NotesOn()) {
        KV_LOG_MESSAGE("Prune Temp rows %d - %d", static_cast<int>(first), static_cast<int>(m_tempRange.first - 1));
    }
    return S_OK;
}

HRESULT NewResize84::PruneDestBuffer_Normal() {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::PruneDestBuffer_Normal");
    const size_t rowBytes = static_cast<size_t>(m_destWidth) * m_bytesPerPixel;
    const bool notes = NotesOn();
    while (m_destRange.count >= 1) {
        const UINT first = static_cast<UINT>(m_destRange.first);
        if (notes) {
            KV_LOG_MESSAGE("Prune Dest row %d", static_cast<int>(first));
        }
        const WICRect rect{0, static_cast<INT>(first), static_cast<INT>(m_destWidth), 1};
        KvComPtr<IWICBitmapLock> lock;
        KV_RETURN_IF_FAILED(m_destination->Lock(&rect, WICBitmapLockWrite, lock.put()));
        UINT stride = 0;
        UINT size = 0;
        BYTE* data = nullptr;
        KV_RETURN_IF_FAILED(lock->GetStride(&stride));
        KV_RETURN_IF_FAILED(lock->GetDataPointer(&size, &data));
        if (data == nullptr || size < rowBytes) {
            return E_UNEXPECTED;
        }
        const BYTE* row = GetDestBufferRow(first, 1);
        KV_RETURN_HR_IF(E_UNEXPECTED, row == nullptr);
        std::memcpy(data, row, rowBytes);
        lock = nullptr;  // commits the row
        ++m_destRange.first;
        --m_destRange.count;
    }
    return S_OK;
}

HRESULT NewResize84::PruneDestBuffer_Tiled() {
    KV_FUNCTION_NAME("ResizeKernel::NewResize84::PruneDestBuffer_Tiled");
    if (!m_tileMode) {
        return E_INVALIDARG;
    }
    if (m_destCapacity != static_cast<UINT>(std::min<UINT64>(2ull * m_destWindow, m_destHeight))) {
        return E_UNEXPECTED;
    }
    const UINT first = static_cast<UINT>(m_destRange.first);
    const UINT count = static_cast<UINT>(m_destRange.count);
    if (count == 0 || (count < m_destWindow && first + count != m_destHeight)) {
        return S_FALSE;  // wait for a whole window
    }
    const UINT n = MinU(count, m_destWindow);
    if (NotesOn()) {
        KV_LOG_MESSAGE("Prune Dest rows %d - %d", static_cast<int>(first), static_cast<int>(first + n - 1));
    }
    const WICRect rect{0, static_cast<INT>(first), static_cast<INT>(m_destWidth), static_cast<INT>(n)};
    KvComPtr<IWICBitmapLock> lock;
    KV_RETURN_IF_FAILED(m_destination->Lock(&rect, WICBitmapLockWrite, lock.put()));
    UINT stride = 0;
    UINT size = 0;
    BYTE* data = nullptr;
    KV_RETURN_IF_FAILED(lock->GetStride(&stride));
    KV_RETURN_IF_FAILED(lock->GetDataPointer(&size, &data));
    const size_t rowBytes = static_cast<size_t>(m_destWidth) * m_bytesPerPixel;
    if (data == nullptr || static_cast<UINT64>(size) < static_cast<UINT64>(n - 1) * stride + rowBytes) {
        return E_UNEXPECTED;
    }
    for (UINT i = 0; i < n; ++i) {
        const BYTE* row = GetDestBufferRow(first + i, 1);
        KV_RETURN_HR_IF(E_UNEXPECTED, row == nullptr);
        std::memcpy(data + static_cast<size_t>(i) * stride, row, rowBytes);
    }
    lock = nullptr;  // commits the rows
    m_destRange.first += static_cast<INT32>(n);
    m_destRange.count -= static_cast<INT32>(n);
    return S_OK;
}

}  // namespace ResizeKernel
