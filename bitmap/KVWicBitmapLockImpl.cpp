/*
 * Gives a caller access to a rectangle of a bitmap's pixels, in the bitmap's own storage or in a
 * buffer. InitializeEx stores host, rectangle and mode; InitializeCore then looks up the pixel
 * depth, takes the write flag for a writing lock and tries InitializeDirectPointer before
 * InitializeOwnBuffer. Either way m_data ends up with the pixels and a deleter that knows how to
 * give them back. The destructor runs Commit, which writes a buffer back, and then Clear, which
 * drops everything held; a failed set-up runs Clear alone. A non-null m_host marks the lock as
 * initialized.
 */
#include "bitmap/KVWicBitmapLockImpl.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "kernel/Trace.h"
#include "platform/com/comptr.h"
#include "platform/win32/error.h"

namespace {

// Stands for "not given" in both alignment and stride. It is no power of two, so InitializeEx
// refuses it as a caller's alignment, while a caller's stride of this value counts as no stride.
constexpr UINT kNone = 0xFFFFFFFF;

void AccountRelease(UINT64 size) {
    KVWICKERNEL_TRACE::UpdateMemoryUsage(KVWICKERNEL::BlockStorageType::HeapMemory, KVWICKERNEL::MemoryAction::Release,
                                         size);
}

// Gives a direct pointer back to the bitmap when its last owner lets go.
struct LockHostReleaseDataPointerFn {
    // Host and rectangle are held by value, so the deleter needs nothing from the lock, whose own
    // m_host and m_rect Clear resets.
    KvComPtr<IKVWicBitmapLockHost> host;
    WICRect rect;

    void operator()(BYTE* data) {
        KV_FUNCTION_NAME("`anonymous-namespace'::LockHostReleaseDataPointerFn::operator ()");
        if (host) {
            KV_LOG_IF_FAILED(host->ReleaseDataPointer(&rect, data));
            host = nullptr;
        }
    }
};

// v - 1 turns off the lowest set bit: 16 & 15 is 0, but 12 & 11 is 8. Zero needs its own test,
// since 0 & 0xFFFFFFFF is 0 too.
bool IsPowerOfTwo(UINT v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

namespace CustomMallocDeleters {
struct CustomFree {
    UINT64 size;
    void operator()(BYTE* p) const {
        std::free(p);
        AccountRelease(size);
    }
};
// posix_memalign's blocks are freed with free as well; the two deleters stay apart
// so that each says how its block was made.
struct CustomAlignedFree {
    UINT64 size;
    void operator()(BYTE* p) const {
        std::free(p);
        AccountRelease(size);
    }
};
}  // namespace CustomMallocDeleters

std::shared_ptr<BYTE> CustomMalloc(UINT64 size, UINT alignment) {
    // malloc(0) may give null or a unique pointer, so 0 is refused outright; the SIZE_MAX test
    // matters where size_t is narrower than 64 bits and the casts below would cut the size.
    if (size == 0 || size > SIZE_MAX) {
        return {};
    }
    BYTE* p = nullptr;
    bool aligned = false;
    if (alignment == kNone) {
        p = static_cast<BYTE*>(std::malloc(static_cast<size_t>(size)));
    } else {
        if (!IsPowerOfTwo(alignment)) {
            return {};
        }
        // posix_memalign wants a power of two that is a multiple of the pointer size: with 8-byte
        // pointers, 4 becomes 8 and 64 stays 64.
        const size_t a = alignment < sizeof(void*) ? sizeof(void*) : alignment;
        void* block = nullptr;
        if (posix_memalign(&block, a, static_cast<size_t>(size)) == 0) {
            p = static_cast<BYTE*>(block);
        }
        aligned = true;
    }
    if (p == nullptr) {
        return {};
    }
    // Counted before the pointer is made: if making it fails, the deleter has
    // already freed the block and counted the release.
    KVWICKERNEL_TRACE::UpdateMemoryUsage(KVWICKERNEL::BlockStorageType::HeapMemory,
                                         KVWICKERNEL::MemoryAction::Allocate, size);
    try {
        if (aligned) {
            return std::shared_ptr<BYTE>(p, CustomMallocDeleters::CustomAlignedFree{size});
        }
        return std::shared_ptr<BYTE>(p, CustomMallocDeleters::CustomFree{size});
    } catch (const std::bad_alloc&) {
        return {};
    }
}

HRESULT KVWicBitmapLockImpl::CreateObject(IKVWicBitmapLock** out) {
    KV_FUNCTION_NAME("KVWicBitmapLockImpl::CreateObject");
    if (out == nullptr) {
        return E_POINTER;
    }
    KVWicBitmapLockImpl* lock = new (std::nothrow) KVWicBitmapLockImpl();
    if (lock == nullptr) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    lock->AddRef();
    const HRESULT hr = lock->QueryInterface(IID_IKVWicBitmapLock, reinterpret_cast<void**>(out));
    lock->Release();
    if (FAILED(hr)) {
        KV_RETURN_HR(hr);
    }
    return S_OK;
}

KVWicBitmapLockImpl::~KVWicBitmapLockImpl() {
    // Commit needs the host, the rectangle and the data that Clear drops, so it has to run first.
    Commit();
    Clear();
}

HRESULT KVWicBitmapLockImpl::GetSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    if (m_host == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    *width = static_cast<UINT>(m_rect.Width);
    *height = static_cast<UINT>(m_rect.Height);
    return S_OK;
}

HRESULT KVWicBitmapLockImpl::GetStride(UINT* stride) {
    if (stride == nullptr) {
        return E_INVALIDARG;
    }
    if (m_host == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    *stride = m_stride;
    return S_OK;
}

HRESULT KVWicBitmapLockImpl::GetDataPointer(UINT* size, WICInProcPointer* data) {
    if (size == nullptr || data == nullptr) {
        return E_INVALIDARG;
    }
    if (m_host == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    *size = m_size;
    *data = m_data.get();
    return S_OK;
}

HRESULT KVWicBitmapLockImpl::GetPixelFormat(WICPixelFormatGUID* format) {
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    if (m_host == nullptr) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    *format = m_pixelFormat;
    return S_OK;
}

HRESULT KVWicBitmapLockImpl::DiscardChanges() {
    // Only marks the lock, so that Commit skips the write-back. On a direct lock the changes are
    // in the storage already and stay there. Set before InitializeEx, the mark is lost, because
    // m_mode is assigned anew.
    m_mode |= ModeDiscard;
    return S_OK;
}

HRESULT KVWicBitmapLockImpl::Initialize(IKVWicBitmapLockHost* host, const WICRect* rect, DWORD mode) {
    return InitializeEx(host, rect, mode, nullptr, nullptr);
}

HRESULT KVWicBitmapLockImpl::InitializeEx(IKVWicBitmapLockHost* host, const WICRect* rect, DWORD mode,
                                          const UINT* alignment, const UINT* stride) {
    KV_FUNCTION_NAME("KVWicBitmapLockImpl::InitializeEx");
    if (m_host != nullptr) {
        KV_RETURN_HR(HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
    }
    // Modes 1 to 3 leave bits 4 and 8 clear, so a caller can't pass in ModeDirect or ModeDiscard.
    if (host == nullptr || rect == nullptr || (mode != 1 && mode != 2 && mode != 3)) {
        return E_INVALIDARG;
    }
    // An alignment divides addresses and strides: 0 and non-powers of two mean nothing.
    if (alignment != nullptr && !IsPowerOfTwo(*alignment)) {
        return E_INVALIDARG;
    }
    const UINT a = alignment != nullptr ? *alignment : kNone;
    const UINT s = stride != nullptr ? *stride : kNone;
    // Host and mode are set before InitializeCore, which works through them; on failure Clear
    // releases this reference, gives back a write flag already taken and leaves the object ready
    // for another attempt.
    host->AddRef();
    m_host = host;
    m_rect = *rect;
    m_mode = mode;
    const HRESULT hr = InitializeCore(a, s);
    if (FAILED(hr)) {
        Clear();
        return hr;
    }
    return S_OK;
}

HRESULT KVWicBitmapLockImpl::InitializeCore(UINT a, UINT s) {
    KV_FUNCTION_NAME("KVWicBitmapLockImpl::InitializeCore");
    {
        KvComPtr<IWICBitmap> bitmap;
        KV_RETURN_IF_FAILED(m_host->QueryInterface(IID_IWICBitmap, reinterpret_cast<void**>(&bitmap)));
        KV_RETURN_IF_FAILED(bitmap->GetPixelFormat(&m_pixelFormat));
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(m_pixelFormat, &m_bitsPerPixel));
    }
    if (s != kNone) {
        // Bits rounded up to whole bytes: 10 pixels of 24 bits take (240 + 7) / 8 = 30 bytes, so a
        // stride of 28 is refused, and so is 36 with an alignment of 16.
        const UINT64 rowBytes = (static_cast<UINT64>(m_rect.Width) * m_bitsPerPixel + 7) / 8;
        if (s < rowBytes || (a != kNone && s % a != 0)) {
            return E_INVALIDARG;
        }
    }
    const UINT writeBit = m_mode & WICBitmapLockWrite;
    UINT flags = 0;
    KV_RETURN_IF_FAILED(m_host->ChangeLockFlags(&m_rect, 0, writeBit, writeBit, 0, &flags));
    // Recorded only after the call succeeded: if the flag was refused, Clear must not give back
    // one that belongs to another writer. A read lock asks for no bits and records false.
    m_setWriteFlag = writeBit != 0;
    if (SUCCEEDED(InitializeDirectPointer(a, s))) {
        return S_OK;
    }
    KV_RETURN_IF_FAILED(InitializeOwnBuffer(a, s));
    return S_OK;
}

HRESULT KVWicBitmapLockImpl::InitializeDirectPointer(UINT a, UINT s) {
    KV_FUNCTION_NAME("KVWicBitmapLockImpl::InitializeDirectPointer");
    BOOL direct = FALSE;
    KV_RETURN_IF_FAILED(m_host->CanAccessDirectly(&m_rect, &direct));
    if (!direct) {
        return E_FAIL;
    }
    UINT stride = 0;
    UINT size = 0;
    BYTE* p = nullptr;
    KV_RETURN_IF_FAILED_EXPECTED(m_host->GetDataPointer(&m_rect, &stride, &size, &p));
    // Both the start and the step between rows must fit: from an aligned start, a stride of 100
    // puts the second row 4 bytes past a multiple of 16. The pointer is then returned by hand, as
    // no deleter holds it yet.
    const bool misaligned = a != kNone && (reinterpret_cast<uintptr_t>(p) % a != 0 || stride % a != 0);
    if (misaligned || (s != kNone && stride != s)) {
        m_host->ReleaseDataPointer(&m_rect, p);
        return E_FAIL;
    }
    try {
        m_data = std::shared_ptr<BYTE>(p, LockHostReleaseDataPointerFn{KvComPtr<IKVWicBitmapLockHost>(m_host), m_rect});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;  // the deleter has given the pointer back
    }
    m_mode |= ModeDirect;
    m_stride = stride;
    m_size = size;
    return S_OK;
}

HRESULT KVWicBitmapLockImpl::InitializeOwnBuffer(UINT a, UINT s) {
    KV_FUNCTION_NAME("KVWicBitmapLockImpl::InitializeOwnBuffer");
    const UINT64 width = static_cast<UINT64>(m_rect.Width);
    UINT64 stride = 0;
    if (s != kNone) {
        stride = s;
    } else if (a != kNone) {
        // Row bytes rounded up to a multiple of a: 10 pixels of 24 bits take 30 bytes, and (30 +
        // 15) / 16 * 16 = 32 for an alignment of 16.
        stride = ((width * m_bitsPerPixel + 7) / 8 + a - 1) / a * a;
    } else {
        stride = (width * m_bitsPerPixel + 31) / 32 * 4;  // rows padded to 4 bytes
    }
    const UINT64 size = static_cast<UINT64>(m_rect.Height) * stride;
    // The stride is tested as well as the size: once it fits 32 bits, its product with a
    // non-negative height can't wrap 64 bits and make the size look small.
    if (stride > UINT_MAX || size > UINT_MAX) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    std::shared_ptr<BYTE> data = CustomMalloc(size, a);
    if (!data) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    m_stride = static_cast<UINT>(stride);
    m_size = static_cast<UINT>(size);
    // Zeroed first: a copy leaves the bits after each row's last pixel alone, and no
    // heap bytes may reach the caller or, through a write-back, the image.
    std::memset(data.get(), 0, static_cast<size_t>(size));
    if (m_mode & WICBitmapLockRead) {
        KV_RETURN_IF_FAILED(m_host->CopyPixels(&m_rect, m_stride, m_size, data.get()));
    }
    // Handed over only when filled: if CopyPixels fails, the local pointer frees the block and
    // m_data stays empty.
    m_data = std::move(data);
    return S_OK;
}

HRESULT KVWicBitmapLockImpl::GiveBackWriteFlag() {
    if (!m_setWriteFlag || m_host == nullptr) {
        return S_OK;
    }
    m_setWriteFlag = false;  // once: a second clear could take another writer's flag
    UINT flags = 0;
    return m_host->ChangeLockFlags(&m_rect, 0, 0, 0, KV_LOCKFLAG_WRITE, &flags);
}

void KVWicBitmapLockImpl::Commit() {
    KV_FUNCTION_NAME("KVWicBitmapLockImpl::Commit");
    if ((m_mode & WICBitmapLockWrite) == 0 || m_host == nullptr || !m_data) {
        return;
    }
    // A direct writer wrote into the storage itself.
    if ((m_mode & (ModeDirect | ModeDiscard)) == 0) {
        KV_LOG_IF_FAILED(m_host->WritePixels(&m_rect, m_stride, m_size, m_data.get()));
    }
    // Comes after the write-back, so that the flag is still held while the pixels are being
    // copied.
    KV_LOG_IF_FAILED(GiveBackWriteFlag());
    m_mode = 0;
}

// Puts every field back to its initial value. Returning the flag needs m_host and m_rect, so both
// are reset after it.
void KVWicBitmapLockImpl::Clear() {
    KV_FUNCTION_NAME("KVWicBitmapLockImpl::Clear");
    KV_LOG_IF_FAILED(GiveBackWriteFlag());  // only when Commit has not given it back already
    m_data.reset();       // frees the own buffer or gives the direct pointer back
    if (m_host != nullptr) {
        m_host->Release();
        m_host = nullptr;
    }
    m_mode = 0;
    m_pixelFormat = GUID_NULL;
    m_bitsPerPixel = 0;
    m_rect = WICRect{};
    m_stride = 0;
    m_size = 0;
}
