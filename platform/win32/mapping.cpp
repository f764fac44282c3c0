/*
 * Emulates Win32 sections and views with mmap, over a memfd for anonymous sections or a duplicated
 * descriptor for file-backed ones. Creating a section builds a SectionCore, which its handle and
 * its views hold by shared_ptr, so a view stays usable after the handle is closed. Memory sections
 * must first pass a commit check that weighs them against a limit, the available memory and what
 * live sections have still to touch. Views are found by address in a process-wide registry, which
 * unmapping and flushing consult. The commit state and the registry have separate mutexes, and
 * neither is taken while the other is held.
 */
#include "platform/win32/mapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/win32/file.h"
#include "platform/win32/pixelmemory.h"

namespace {

constexpr UINT64 kAllocationGranularity = 65536;

// Mapping offsets must be multiples of this. It is never below the page size, because mmap refuses
// offsets that are not page-aligned; with 4096-byte pages it stays 65536.
UINT64 Granularity() {
    static const UINT64 value = [] {
        const long page = sysconf(_SC_PAGESIZE);
        return page > 0 ? std::max<UINT64>(kAllocationGranularity, static_cast<UINT64>(page))
                        : kAllocationGranularity;
    }();
    return value;
}

// What a section handle and every view of it share; the memory file is closed
// (and its pages given back) when the last of them goes.
struct SectionCore {
    int fd = -1;
    UINT64 size = 0;
    // Set only once the section is in the live list, so the destructor takes the commit lock just
    // for sections that were counted.
    bool memory = false;    // a memory file, counted by the commit policy
    bool writable = false;  // PAGE_READWRITE: shared write views allowed
    ~SectionCore();
};

// ---- Commit policy of memory sections ----

struct CommitState {
    std::mutex lock;
    // Plain pointers, not references that keep a section alive: each core removes itself in its
    // destructor, under the lock.
    std::vector<const SectionCore*> live;  // memory sections alive in the process
};

CommitState& Commit() {
    static CommitState* state = new CommitState;  // never destroyed: sections may outlive statics
    return *state;
}

// An override of 0 means none is set, and EffectiveLimit then falls back to the environment.
std::atomic<UINT64> g_limitOverride{0};
std::atomic<KvAvailableMemoryProbe> g_probe{nullptr};
std::atomic<int> g_mapFailures{0};

}  // namespace

// Turns a limit such as "512m" into bytes: 512 << 20 = 536870912. A result of 0 means no usable
// limit, which covers null, empty, zero, malformed and overflowing text alike.
UINT64 KvParseByteCount(const char* text) {
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    if (strcasecmp(text, "unchecked") == 0 || strcasecmp(text, "off") == 0) {
        return KV_SECTION_COMMIT_UNCHECKED;
    }
    if (*text < '0' || *text > '9') {  // strtoull would take a sign or blanks
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = strtoull(text, &end, 10);
    if (errno != 0 || end == text || value == 0) {
        return 0;
    }
    unsigned shift = 0;
    switch (*end) {
    case '\0': break;
    case 'k': case 'K': shift = 10; ++end; break;
    case 'm': case 'M': shift = 20; ++end; break;
    case 'g': case 'G': shift = 30; ++end; break;
    default: return 0;
    }
    // The suffix is a single letter, so "12kb" is refused here. Comparing against the shifted-down
    // maximum catches overflow before the shift could lose high bits.
    if (*end != '\0' || value > (KV_SECTION_COMMIT_UNCHECKED >> shift)) {
        return 0;
    }
    return static_cast<UINT64>(value) << shift;
}

namespace {

UINT64 EffectiveLimit() {
    // The environment is read once, on the first call; changing the variable later has no effect,
    // while an override applies from the next check.
    static const UINT64 fromEnvironment = KvParseByteCount(getenv("KVWICUTIL_SECTION_COMMIT_LIMIT"));
    const UINT64 set = g_limitOverride.load();
    return set != 0 ? set : fromEnvironment;
}

// Finds a field of /proc/meminfo text and converts its KiB figure to bytes: "SwapFree: 2048 kB"
// gives 2097152. UINT64_MAX marks a field that is absent or has no number.
UINT64 ReadMeminfoField(const char* text, const char* field) {
    const char* at = strstr(text, field);
    if (at == nullptr) {
        return UINT64_MAX;
    }
    at += strlen(field);
    char* end = nullptr;
    const unsigned long long kib = strtoull(at, &end, 10);
    if (end == at) {
        return UINT64_MAX;
    }
    return static_cast<UINT64>(kib) * 1024;
}

// The part of a memory section whose pages do not exist yet: it is promised but
// not yet taken from MemAvailable.
UINT64 UntouchedBytes(const SectionCore* section) {
    struct stat st {};
    if (fstat(section->fd, &st) != 0) {
        // With no block count to go by, the whole section is taken as still promised, which errs
        // towards refusing.
        return section->size;
    }
    // st_blocks counts 512-byte units whatever the file system's block size. A 1 MiB section with
    // 8 blocks has 4096 bytes resident, leaving 1044480 promised.
    const UINT64 resident = static_cast<UINT64>(st.st_blocks) * 512;
    return resident >= section->size ? 0 : section->size - resident;
}

// Caller holds Commit().lock.
bool CanCommit(UINT64 size) {
    // Two tests must pass. The configured limit bounds the sum of full section sizes, while
    // available memory is compared only with untouched bytes, since touched pages have already
    // lowered the available figure. With 1000 available and 300 promised, a request of 700 passes
    // and 701 fails.
    const UINT64 limit = EffectiveLimit();
    if (limit == KV_SECTION_COMMIT_UNCHECKED) {
        return true;
    }
    UINT64 promised = 0;
    UINT64 committed = 0;
    for (const SectionCore* section : Commit().live) {
        promised += UntouchedBytes(section);
        committed += section->size;
    }
    // Testing committed first keeps the subtraction from wrapping when the limit was lowered below
    // what is already live.
    if (limit != 0 && (committed > limit || size > limit - committed)) {
        return false;
    }
    const UINT64 available = KvGetAvailableMemory();
    return promised <= available && size <= available - promised;
}

// The core leaves the live list before its descriptor is closed. CanCommit calls fstat on listed
// descriptors under the same lock, so the reverse order could let it measure a closed descriptor,
// or another file that had received the same number.
SectionCore::~SectionCore() {
    if (memory) {
        CommitState& state = Commit();
        std::lock_guard<std::mutex> guard(state.lock);
        state.live.erase(std::remove(state.live.begin(), state.live.end(), this), state.live.end());
    }
    if (fd >= 0) {
        close(fd);
    }
}

// ---- Views ----

struct View {
    size_t length;
    // Keeps the section, and with it its place in the commit count, alive until this view is
    // unmapped.
    std::shared_ptr<SectionCore> section;
};

struct ViewRegistry {
    std::mutex lock;
    // Keyed by the view's first address and ordered, so that FlushViewOfFile can find the view
    // around an inner address.
    std::map<uintptr_t, View> views;
};

ViewRegistry& Views() {
    static ViewRegistry* registry = new ViewRegistry;  // never destroyed, as Commit()
    return *registry;
}

struct KvFileMappingObject : KvHandleObject {
    std::shared_ptr<SectionCore> section;
};

HANDLE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

std::shared_ptr<SectionCore> MakeMemorySection(UINT64 size) {
    // off_t is signed, so a larger size would turn negative in ftruncate.
    if (size > static_cast<UINT64>(INT64_MAX)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto section = std::make_shared<SectionCore>();
    section->size = size;
    section->writable = true;
    section->fd = memfd_create("kvwicutil-section", MFD_CLOEXEC);
    if (section->fd < 0) {
        KvSetLastErrorFromErrno();
        return nullptr;
    }
    // A memory file grows sparse: its pages are zero until touched.
    if (ftruncate(section->fd, static_cast<off_t>(size)) != 0) {
        const DWORD error = errno == EFBIG || errno == EINVAL ? ERROR_NOT_ENOUGH_MEMORY : KvWin32ErrorFromErrno(errno);
        SetLastError(error);
        return nullptr;
    }
    CommitState& state = Commit();
    // Checking and listing happen under one lock, so two threads cannot both be granted the same
    // remaining memory. The guard is declared after `section` and is therefore released first on
    // every exit, including a throw from push_back; the core's destructor can then take the lock
    // itself.
    std::lock_guard<std::mutex> guard(state.lock);
    if (!CanCommit(size)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;  // the file closes with the core; it was never counted
    }
    section->memory = true;
    state.live.push_back(section.get());
    return section;
}

std::shared_ptr<SectionCore> MakeFileSection(HANDLE file, UINT64 size, bool writable) {
    const int source = KvFileDescriptor(file);
    if (source < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const int flags = fcntl(source, F_GETFL);
    if (flags < 0) {
        KvSetLastErrorFromErrno();
        return nullptr;
    }
    const int mode = flags & O_ACCMODE;
    // Even a read-only mapping needs a readable descriptor, and shared writing needs one open for
    // both reading and writing.
    if (mode == O_WRONLY || (writable && mode != O_RDWR)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    auto section = std::make_shared<SectionCore>();
    section->writable = writable;
    // The section owns a duplicate, so the caller may close the file handle while the section or
    // its views live on.
    section->fd = fcntl(source, F_DUPFD_CLOEXEC, 0);
    if (section->fd < 0) {
        KvSetLastErrorFromErrno();
        return nullptr;
    }
    struct stat st {};
    if (fstat(section->fd, &st) != 0) {
        KvSetLastErrorFromErrno();
        return nullptr;
    }
    const UINT64 fileSize = static_cast<UINT64>(st.st_size);
    // Size 0 asks for the whole file as it is now; an empty file leaves 0 and is refused just
    // below, as there would be nothing to map.
    if (size == 0) {
        size = fileSize;
    }
    if (size == 0 || size > static_cast<UINT64>(INT64_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (size > fileSize) {
        // The section extends the file, as Windows does; the blocks are reserved so that a
        // full disk fails here and not as a fault in a view.
        if (!writable || mode != O_RDWR) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // posix_fallocate returns its error code instead of setting errno, hence `rc`. Where the
        // file system does not support it, ftruncate sets the size without reserving blocks.
        int rc = posix_fallocate(section->fd, 0, static_cast<off_t>(size));
        if (rc == EOPNOTSUPP || rc == EINVAL) {
            rc = ftruncate(section->fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
        }
        if (rc != 0) {
            SetLastError(KvWin32ErrorFromErrno(rc));
            return nullptr;
        }
    }
    section->size = size;
    return section;
}

}  // namespace

void GetSystemInfo(SYSTEM_INFO* info) {
    if (info == nullptr) {
        return;
    }
    std::memset(info, 0, sizeof(*info));
    const long page = sysconf(_SC_PAGESIZE);
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7FFFFFFEFFFFull));
    info->dwNumberOfProcessors = processors > 0 ? static_cast<DWORD>(processors) : 1;
    // Eight processors give 0xFF. Sixty-four or more are handled apart because shifting a 64-bit
    // value by its full width is undefined.
    info->dwActiveProcessorMask =
        info->dwNumberOfProcessors >= 64 ? ~static_cast<ULONG_PTR>(0)
                                         : (static_cast<ULONG_PTR>(1) << info->dwNumberOfProcessors) - 1;
    info->dwProcessorType = PROCESSOR_AMD_X8664;
    info->dwAllocationGranularity = static_cast<DWORD>(Granularity());
    info->wProcessorLevel = 6;
}

HANDLE CreateFileMapping(HANDLE file, void* /*security*/, DWORD protect, DWORD sizeHigh, DWORD sizeLow,
                         const char* name) {
    if (name != nullptr) {
        return Fail(ERROR_NOT_SUPPORTED);
    }
    // The low byte of `protect` holds the page protection and the higher bits hold section flags,
    // so each part is checked on its own.
    const DWORD page = protect & 0xFF;
    const DWORD sectionFlags = protect & ~static_cast<DWORD>(0xFF);
    if ((sectionFlags & ~(SEC_COMMIT | SEC_RESERVE)) != 0 ||
        (page != PAGE_READONLY && page != PAGE_READWRITE && page != PAGE_WRITECOPY)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const UINT64 size = (static_cast<UINT64>(sizeHigh) << 32) | sizeLow;
    // PAGE_WRITECOPY does not count as writable: its views may be private copies or read-only, but
    // never shared writes, so a file opened for reading is enough.
    const bool writable = page == PAGE_READWRITE;
    std::shared_ptr<SectionCore> section;
    // The allocations below may throw, and the exception must not reach a Win32-style caller. A
    // section already made is released during unwinding, which also takes it out of the commit
    // count.
    try {
        if (file == INVALID_HANDLE_VALUE) {
            if (size == 0) {
                return Fail(ERROR_INVALID_PARAMETER);
            }
            section = MakeMemorySection(size);
        } else {
            section = MakeFileSection(file, size, writable);
        }
        if (!section) {
            return nullptr;  // last error set
        }
        auto* object = new KvFileMappingObject;
        object->section = std::move(section);
        SetLastError(ERROR_SUCCESS);
        return object;
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
}

LPVOID MapViewOfFileEx(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes,
                       LPVOID baseAddress) {
    KvFileMappingObject* object = KvHandleAs<KvFileMappingObject>(mapping);
    if (object == nullptr) {
        return nullptr;
    }
    const std::shared_ptr<SectionCore>& section = object->section;
    int injected = g_mapFailures.load();
    // Takes exactly one injected failure even when threads race: a failed exchange reloads
    // `injected`, and the loop ends once this call has claimed one or none is left.
    while (injected > 0 && !g_mapFailures.compare_exchange_weak(injected, injected - 1)) {
    }
    if (injected > 0) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    const UINT64 offset = (static_cast<UINT64>(offsetHigh) << 32) | offsetLow;
    if (offset % Granularity() != 0) {
        return Fail(ERROR_MAPPED_ALIGNMENT);
    }
    // Checked before the subtraction so that `room` cannot wrap. With a size of 100000 and an
    // offset of 65536, a request of 0 bytes maps the remaining 34464.
    if (offset >= section->size) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const UINT64 room = section->size - offset;
    if (bytes == 0) {
        if (room > SIZE_MAX) {
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        bytes = static_cast<SIZE_T>(room);
    } else if (bytes > room) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    int prot = 0;
    int flags = 0;
    // The access bits are tested from strongest to weakest, so write wins over copy and copy over
    // read when several are given.
    if ((access & FILE_MAP_WRITE) != 0) {
        if (!section->writable) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        prot = PROT_READ | PROT_WRITE;
        flags = MAP_SHARED;
    } else if ((access & FILE_MAP_COPY) != 0) {
        prot = PROT_READ | PROT_WRITE;
        // Private pages take the writes, so the file stays unchanged and a read-only descriptor
        // suffices.
        flags = MAP_PRIVATE;
    } else if ((access & FILE_MAP_READ) != 0) {
        prot = PROT_READ;
        flags = MAP_SHARED;
    } else {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (baseAddress != nullptr) {
        if (reinterpret_cast<uintptr_t>(baseAddress) % static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)) != 0) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        // Plain MAP_FIXED would silently replace whatever is mapped at that address; this flag
        // makes an occupied range fail with EEXIST instead.
        flags |= MAP_FIXED_NOREPLACE;
    }
    void* view = mmap(baseAddress, bytes, prot, flags, section->fd, static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        const int err = errno;
        return Fail(err == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY
                    : err == EEXIST ? ERROR_INVALID_PARAMETER
                                    : KvWin32ErrorFromErrno(err));
    }
    if (baseAddress != nullptr && view != baseAddress) {
        munmap(view, bytes);  // a kernel without MAP_FIXED_NOREPLACE placed it elsewhere
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Large views (the block storage of big bitmaps) fault in 2 MiB at a time where the
    // kernel gives shared memory huge pages.
    KvPixelMemory::AdviseHugePages(view, bytes);
    try {
        ViewRegistry& registry = Views();
        std::lock_guard<std::mutex> guard(registry.lock);
        registry.views[reinterpret_cast<uintptr_t>(view)] = View{bytes, section};
    } catch (const std::bad_alloc&) {
        // A view missing from the registry could never be unmapped through UnmapViewOfFile, so it
        // is undone here.
        munmap(view, bytes);
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    SetLastError(ERROR_SUCCESS);
    return view;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    return MapViewOfFileEx(mapping, access, offsetHigh, offsetLow, bytes, nullptr);
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
    View view{};
    {
        ViewRegistry& registry = Views();
        std::lock_guard<std::mutex> guard(registry.lock);
        // Only the exact address returned by mapping is accepted; an address inside a view fails.
        auto it = registry.views.find(reinterpret_cast<uintptr_t>(baseAddress));
        if (it == registry.views.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        view = std::move(it->second);
        // The entry goes before the munmap. Once unmapped, the address may be handed to another
        // thread's new view, and a later erase would remove that view's entry.
        registry.views.erase(it);
    }
    // The section's last reference may go with `view` after the unmap.
    if (munmap(const_cast<void*>(baseAddress), view.length) != 0) {
        KvSetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL FlushViewOfFile(LPCVOID baseAddress, SIZE_T bytes) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(baseAddress);
    uintptr_t viewBase = 0;
    size_t viewLength = 0;
    bool memory = false;
    {
        ViewRegistry& registry = Views();
        std::lock_guard<std::mutex> guard(registry.lock);
        // upper_bound gives the first view starting beyond the address, so the one before it is
        // the only candidate. For a view at 0x10000 of length 0x8000, 0x12345 falls inside and
        // 0x18000 does not.
        auto it = registry.views.upper_bound(address);
        if (it == registry.views.begin()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        --it;
        if (address >= it->first + it->second.length) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The values are copied out so that the registry lock is not held during a slow msync.
        viewBase = it->first;
        viewLength = it->second.length;
        memory = it->second.section->memory;
    }
    // A memory section has no file on disk to write back to.
    if (memory) {
        return TRUE;
    }
    const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // msync needs a page-aligned start, so it is rounded down: 0x12345 becomes 0x12000 with
    // 4096-byte pages.
    const uintptr_t start = address - (address % pageSize);
    const uintptr_t viewEnd = viewBase + viewLength;
    // Zero bytes means up to the view's end, and an overlong count is cut there. Comparing with
    // the remaining length also avoids overflow in address + bytes.
    const uintptr_t end = bytes == 0 || bytes > viewEnd - address ? viewEnd : address + bytes;
    if (msync(reinterpret_cast<void*>(start), end - start, MS_SYNC) != 0) {
        KvSetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}

// Returns the previous override so that a caller can restore it. Sections already made are not
// affected, though they count against the new limit.
UINT64 KvSetSectionCommitLimit(UINT64 limit) { return g_limitOverride.exchange(limit); }

// The probe runs with the commit lock held when a section is created, so it must not itself create
// or release a memory section. Null restores the system's own figures.
KvAvailableMemoryProbe KvSetAvailableMemoryProbe(KvAvailableMemoryProbe probe) { return g_probe.exchange(probe); }

namespace {

// A whole-number file such as a cgroup limit; UINT64_MAX when absent or "max".
UINT64 ReadNumberFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return UINT64_MAX;
    }
    char text[64];
    const ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (got <= 0) {
        return UINT64_MAX;
    }
    text[got] = '\0';
    char* end = nullptr;
    const unsigned long long value = strtoull(text, &end, 10);
    return end == text ? UINT64_MAX : static_cast<UINT64>(value);
}

// What the process's memory cgroup (v2) still allows; UINT64_MAX without a limit.
UINT64 CgroupRoom() {
    const UINT64 limit = ReadNumberFile("/sys/fs/cgroup/memory.max");
    if (limit == UINT64_MAX) {
        return UINT64_MAX;
    }
    const UINT64 current = ReadNumberFile("/sys/fs/cgroup/memory.current");
    // When a limit exists but usage cannot be read, the room is taken as 0. A limit of 1024 MiB
    // with 300 MiB used leaves 724 MiB.
    return current == UINT64_MAX || current >= limit ? 0 : limit - current;
}

UINT64 SystemAvailable() {
    char text[4096];
    const int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t got = read(fd, text, sizeof(text) - 1);
        close(fd);
        if (got > 0) {
            text[got] = '\0';
            const UINT64 available = ReadMeminfoField(text, "MemAvailable:");
            const UINT64 swapFree = ReadMeminfoField(text, "SwapFree:");
            if (available != UINT64_MAX) {
                // Free swap counts as available; if that field is missing, it adds nothing.
                return available + (swapFree == UINT64_MAX ? 0 : swapFree);
            }
        }
    }
    struct sysinfo si {};
    if (sysinfo(&si) != 0) {
        return UINT64_MAX;  // nothing to go by: do not refuse
    }
    // The fallback when meminfo gives no answer; sysinfo reports its amounts in units of mem_unit
    // bytes.
    return (static_cast<UINT64>(si.freeram) + si.bufferram + si.freeswap) * si.mem_unit;
}

}  // namespace

UINT64 KvGetAvailableMemory() {
    if (KvAvailableMemoryProbe probe = g_probe.load()) {
        return probe();
    }
    // UINT64_MAX stands for no known bound, so the minimum lets the other source decide. A probe
    // replaces both sources.
    return std::min(SystemAvailable(), CgroupRoom());
}

// Sets the number of coming failures instead of adding to it; zero or a negative count cancels
// those pending.
void KvInjectMapViewFailures(int count) { g_mapFailures.store(count > 0 ? count : 0); }
