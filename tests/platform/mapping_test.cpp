/*
 * Checks memory sections and the views mapped from them, backed either by memory or by a file. A
 * section is created first, views are mapped from it by offset and length, and its memory lives
 * until both the handle and the last view are gone. Creation also passes a commit check, driven by
 * a limit or by a probe for available memory; both are global, so tests that change them hold a
 * guard that resets them. Views and sections are released at the end of a test because live ones
 * count against that check in later tests.
 */
#include "platform/win32/mapping.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/file.h"

namespace {

// View offsets must be multiples of this value; it is larger than the usual 4096-byte page, so
// page alignment alone is not enough.
constexpr UINT64 kGranularity = 65536;
constexpr UINT64 kMiB = 1 << 20;

// Creates a section backed by memory, which is what INVALID_HANDLE_VALUE asks for in place of a
// file. The size is passed in two 32-bit halves: 5 GiB becomes 1 and 0x40000000. Failure gives
// null, not INVALID_HANDLE_VALUE.
HANDLE MemorySection(UINT64 size) {
    return CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE | SEC_COMMIT,
                             static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
}

// Splits the offset the same way. A length of 0 maps from the offset to the end of the section.
BYTE* Map(HANDLE section, UINT64 offset, SIZE_T bytes, DWORD access = FILE_MAP_WRITE) {
    return static_cast<BYTE*>(
        MapViewOfFile(section, access, static_cast<DWORD>(offset >> 32), static_cast<DWORD>(offset), bytes));
}

// Restores the commit policy a test changed.
struct CommitPolicyGuard {
    // Runs on every way out of the test, including the early return of a failed ASSERT, so a tiny
    // limit cannot leak into later tests.
    ~CommitPolicyGuard() {
        KvSetSectionCommitLimit(0);
        KvSetAvailableMemoryProbe(nullptr);
    }
};

// The probe is a plain function pointer and can carry no state, so the figure it reports is kept
// in a global.
UINT64 g_fakeAvailable = 0;
UINT64 FakeAvailable() { return g_fakeAvailable; }

TEST(Mapping, SystemInfoGivesTheGranularity) {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_EQ(info.dwAllocationGranularity, 65536u);
    EXPECT_GT(info.dwPageSize, 0u);
    // A power of two has a single bit set, so it shares no bit with the number below it: 4096 &
    // 4095 is 0.
    EXPECT_EQ(info.dwPageSize & (info.dwPageSize - 1), 0u);
    EXPECT_EQ(info.dwAllocationGranularity % info.dwPageSize, 0u);
    EXPECT_GE(info.dwNumberOfProcessors, 1u);
}

TEST(Mapping, MemorySectionIsZeroAndSharedBetweenViewsAndOutlivesItsHandle) {
    HANDLE section = MemorySection(4 * kGranularity);
    ASSERT_NE(section, nullptr);
    BYTE* whole = Map(section, 0, 0);
    BYTE* third = Map(section, 2 * kGranularity, kGranularity);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(third, nullptr);
    // The step is just under 4096, so each 4096-byte page is touched at least once, at shifting
    // offsets.
    for (UINT64 i = 0; i < 4 * kGranularity; i += 4093) {
        ASSERT_EQ(whole[i], 0) << i;
    }
    // third starts 131072 bytes into the section, so its byte 5 is byte 131077 of whole. The
    // writes go both ways to show that the views share memory.
    third[5] = 0xA5;
    whole[2 * kGranularity + 6] = 0x5A;
    EXPECT_EQ(whole[2 * kGranularity + 5], 0xA5);
    EXPECT_EQ(third[6], 0x5A);

    // Views keep the memory after the section handle is closed.
    ASSERT_TRUE(CloseHandle(section));
    third[7] = 0x11;
    EXPECT_EQ(whole[2 * kGranularity + 7], 0x11);
    EXPECT_TRUE(UnmapViewOfFile(third));
    EXPECT_TRUE(UnmapViewOfFile(whole));
}

TEST(Mapping, ViewsAboveFourGiBUseTheFullOffset) {
    CommitPolicyGuard guard;
    KvSetSectionCommitLimit(KV_SECTION_COMMIT_UNCHECKED);  // sparse: only touched pages exist
    const UINT64 size = 5 * 1024 * kMiB;
    HANDLE section = MemorySection(size);
    ASSERT_NE(section, nullptr);
    const UINT64 high = 4 * 1024 * kMiB + 3 * kGranularity;  // reduced to 32 bits it would be 196608
    BYTE* view = Map(section, high, kGranularity);
    // Lies exactly where high would land if its upper half were lost. In that case both views
    // would share memory and low[0] would read 42 instead of 0.
    BYTE* low = Map(section, 3 * kGranularity, kGranularity);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(low, nullptr);
    view[0] = 42;
    EXPECT_EQ(low[0], 0);
    BYTE* whole = Map(section, 0, 0);
    if (whole == nullptr) {
        // Given back first: a live section counts against the commit limit of the
        // tests that follow.
        EXPECT_TRUE(UnmapViewOfFile(low));
        EXPECT_TRUE(UnmapViewOfFile(view));
        EXPECT_TRUE(CloseHandle(section));
        GTEST_SKIP() << "5 GiB cannot be mapped at once here (address space limited)";
    }
    EXPECT_EQ(whole[high], 42);
    EXPECT_EQ(whole[size - 1], 0);
    EXPECT_TRUE(UnmapViewOfFile(whole));
    EXPECT_TRUE(UnmapViewOfFile(low));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(section));
}

TEST(Mapping, RefusedArguments) {
    HANDLE section = MemorySection(2 * kGranularity);
    ASSERT_NE(section, nullptr);
    struct Case {
        const char* what;
        UINT64 offset;
        SIZE_T bytes;
        DWORD access;
        DWORD error;
    };
    // The section is 131072 bytes long. The second row ends at 65536 + 65537 = 131073, one byte
    // too far; the third leaves nothing to map; the offset of the fourth would become a valid 0 if
    // cut to 32 bits.
    const Case cases[] = {
        {"offset not on the granularity", 4096, 4096, FILE_MAP_WRITE, ERROR_MAPPED_ALIGNMENT},
        {"range past the end", kGranularity, kGranularity + 1, FILE_MAP_WRITE, ERROR_INVALID_PARAMETER},
        {"offset at the end", 2 * kGranularity, 0, FILE_MAP_WRITE, ERROR_INVALID_PARAMETER},
        {"offset above 4 GiB past the end", (UINT64(1) << 32), 1, FILE_MAP_READ, ERROR_INVALID_PARAMETER},
        {"no access", 0, 1, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(Map(section, c.offset, c.bytes, c.access), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }

    SetLastError(0);
    EXPECT_EQ(MemorySection(0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "name"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 1), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    BYTE* view = Map(section, 0, kGranularity);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(UnmapViewOfFile(view + 4096));  // not a view's base: nothing unmapped
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Would crash if the refused call had unmapped the page, so it proves the view is still whole.
    view[4096] = 1;
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(section));
}

TEST(Mapping, MapViewAtAChosenAddress) {
    HANDLE section = MemorySection(2 * kGranularity);
    ASSERT_NE(section, nullptr);
    BYTE* first = Map(section, 0, 0);
    ASSERT_NE(first, nullptr);
    // Gives the address back, so that the next call can ask for a place known to have been free a
    // moment ago.
    ASSERT_TRUE(UnmapViewOfFile(first));
    BYTE* again = static_cast<BYTE*>(MapViewOfFileEx(section, FILE_MAP_WRITE, 0, 0, 0, first));
    EXPECT_EQ(again, first);
    // An occupied address is refused.
    EXPECT_EQ(MapViewOfFileEx(section, FILE_MAP_WRITE, 0, 0, 0, first), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(UnmapViewOfFile(again));
    EXPECT_TRUE(CloseHandle(section));
}

TEST(Mapping, FileSectionGrowsTheFileAndWritesThrough) {
    char dir[MAX_PATH];
    ASSERT_GT(GetTempPath(MAX_PATH, dir), 0u);
    char name[MAX_PATH];
    ASSERT_NE(GetTempFileName(dir, "TMP", 0, name), 0u);
    HANDLE file = CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The file is empty at this point, and creating the section must extend it to 131072 bytes.
    HANDLE section = CreateFileMapping(file, nullptr, PAGE_READWRITE | SEC_COMMIT, 0, 2 * kGranularity, nullptr);
    ASSERT_NE(section, nullptr);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, static_cast<LONGLONG>(2 * kGranularity));

    BYTE* view = Map(section, kGranularity, kGranularity);
    ASSERT_NE(view, nullptr);
    std::memcpy(view + 10, "mapped", 6);
    // A length of 0 flushes from the given address to the end of the view.
    EXPECT_TRUE(FlushViewOfFile(view, 0));
    LARGE_INTEGER at{};
    // Byte 10 of a view that starts at 65536 is byte 65546 of the file, where ReadFile must find
    // the text.
    at.QuadPart = static_cast<LONGLONG>(kGranularity + 10);
    ASSERT_TRUE(SetFilePointerEx(file, at, nullptr, FILE_BEGIN));
    char back[6] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file, back, 6, &got, nullptr));
    EXPECT_EQ(std::string(back, got), "mapped");
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(section));

    // A read-only section refuses write views.
    HANDLE readOnly = CreateFileMapping(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(Map(readOnly, 0, 0, FILE_MAP_WRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    BYTE* read = Map(readOnly, kGranularity, 0, FILE_MAP_READ);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(std::memcmp(read + 10, "mapped", 6), 0);
    EXPECT_TRUE(UnmapViewOfFile(read));
    EXPECT_TRUE(CloseHandle(readOnly));
    EXPECT_TRUE(CloseHandle(file));
}

TEST(Mapping, CommitFailsEarlyWhenMemoryIsShort) {
    CommitPolicyGuard guard;
    // The fake figure stays at 3 MiB while the first section promises 2, which leaves 1 and is too
    // little for another 2.
    g_fakeAvailable = 3 * kMiB;
    KvSetAvailableMemoryProbe(&FakeAvailable);

    HANDLE first = MemorySection(2 * kMiB);
    ASSERT_NE(first, nullptr);
    // The untouched 2 MiB of the first section are still promised.
    SetLastError(0);
    EXPECT_EQ(MemorySection(2 * kMiB), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    // Once its pages exist they are no longer owed (the system's figure already shows them).
    BYTE* view = Map(first, 0, 0);
    ASSERT_NE(view, nullptr);
    // Writing to each page makes it real, so the section owes nothing more. The fake figure is
    // unchanged, so 2 MiB now fit into 3.
    std::memset(view, 1, 2 * kMiB);
    HANDLE second = MemorySection(2 * kMiB);
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(first));

    g_fakeAvailable = kMiB;
    EXPECT_EQ(MemorySection(2 * kMiB), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST(Mapping, CommitCapCountsLiveSectionsUntilTheirLastView) {
    CommitPolicyGuard guard;
    KvSetSectionCommitLimit(3 * kMiB);
    HANDLE first = MemorySection(2 * kMiB);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(MemorySection(2 * kMiB), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    // 2 + 1 MiB reaches the cap of 3 exactly and is allowed, while 2 + 2 was not.
    HANDLE small = MemorySection(kMiB);
    ASSERT_NE(small, nullptr);
    EXPECT_TRUE(CloseHandle(small));

    BYTE* view = Map(first, 0, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_EQ(MemorySection(2 * kMiB), nullptr);  // the view still holds the memory
    EXPECT_TRUE(UnmapViewOfFile(view));
    // With the last view gone the first section no longer counts, and the request refused just
    // before now fits.
    HANDLE second = MemorySection(2 * kMiB);
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(CloseHandle(second));
}

TEST(Mapping, EnvironmentSetsTheCap) {
    // The test starts its own binary again with the limit in the environment. This variable
    // selects the child's branch and keeps the child from starting another process.
    if (getenv("KV_MAPPING_ENV_CHILD") != nullptr) {
        // Run with KVWICUTIL_SECTION_COMMIT_LIMIT=1M.
        HANDLE fits = MemorySection(kMiB);
        if (fits == nullptr) std::exit(3);
        // Released first, so that the next request is refused for its own size, 64 KiB over the
        // limit, and not for the sum of two sections.
        CloseHandle(fits);
        // The exit code tells the parent what went wrong: 3 if the exact fit was refused, 4 if the
        // larger request was not refused as expected.
        std::exit(MemorySection(kMiB + kGranularity) == nullptr && GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? 0 : 4);
    }
    const std::string command = std::string("KV_MAPPING_ENV_CHILD=1 KVWICUTIL_SECTION_COMMIT_LIMIT=1M '") +
                                KV_TEST_BINARY + "' --gtest_filter=Mapping.EnvironmentSetsTheCap >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Mapping, InjectedMapFailure) {
    HANDLE section = MemorySection(kGranularity);
    ASSERT_NE(section, nullptr);
    // Makes one mapping fail. The second attempt on the same section must succeed, so a failed map
    // leaves the section usable.
    KvInjectMapViewFailures(1);
    EXPECT_EQ(Map(section, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    BYTE* view = Map(section, 0, 0);
    EXPECT_NE(view, nullptr);
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_TRUE(CloseHandle(section));
}

}  // namespace
