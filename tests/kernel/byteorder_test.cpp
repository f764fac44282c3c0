#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernel/AlignedBuffer.h"
#include "kernel/ByteOrderSwap3.h"
#include "kernel/CpuFeatures.h"
#include "kernel/MakeAligned.h"

using namespace KVWICKERNEL_SIMD;
using KVWICKERNEL_UTILITY::AlignedPtr;
using KVWICKERNEL_UTILITY::MakeAligned;

namespace {

constexpr BYTE kUntouched = 0xEE;

// What a swap of n bytes must give: every whole pixel with bytes 0 and 2 traded,
// the bytes of an incomplete last pixel left as the destination held them. In the
// copying form the last 16-byte vector store (at 15 (k - 1), k = (n - 1) / 15 steps)
// carries its sixteenth byte over unchanged; when that byte is the first of the
// incomplete pixel (n = 16, 17, 31, 32, ...), it holds the source's byte.
std::vector<BYTE> Reference(const std::vector<BYTE>& src, size_t n, bool inPlace) {
    std::vector<BYTE> out = inPlace ? src : std::vector<BYTE>(src.size(), kUntouched);
    const size_t whole = n / 3 * 3;
    for (size_t i = 0; i < whole; i += 3) {
        out[i] = src[i + 2];
        out[i + 1] = src[i + 1];
        out[i + 2] = src[i];
    }
    if (!inPlace && n >= 16) {
        const size_t lastStored = 15 * ((n - 1) / 15);
        if (lastStored >= whole) {
            out[lastStored] = src[lastStored];
        }
    }
    return out;
}

struct Path {
    const char* name;
    std::function<void(UINT, BYTE*)> inPlace;
    std::function<void(UINT, const BYTE*, BYTE*)> copy;
};

std::vector<Path> Paths() {
    static ByteOrderSwap3_SSE2_Helper sse2;
    static ByteOrderSwap3_SSSE3_Helper ssse3;
    std::vector<Path> paths;
    paths.push_back({"SSE2", [](UINT n, BYTE* d) { sse2.SwapInPlace(n, d); },
                     [](UINT n, const BYTE* s, BYTE* d) { sse2.SwapCopy(n, s, d); }});
    if (HasSSSE3()) {
        paths.push_back({"SSSE3", [](UINT n, BYTE* d) { ssse3.SwapInPlace(n, d); },
                         [](UINT n, const BYTE* s, BYTE* d) { ssse3.SwapCopy(n, s, d); }});
    }
    return paths;
}

TEST(ByteOrderSwap3, EveryLengthUpTo64MatchesTheReferenceOnBothPaths) {
    for (const Path& path : Paths()) {
        for (size_t n = 0; n <= 64; ++n) {
            SCOPED_TRACE(testing::Message() << path.name << " n=" << n);
            // Odd offsets: the vector steps need no alignment. Guard bytes after n
            // catch any store past the end.
            std::vector<BYTE> storage(n + 32);
            BYTE* src = storage.data() + 1;
            for (size_t i = 0; i < n + 16; ++i) {
                src[i] = static_cast<BYTE>(i * 37 + 11);
            }
            const std::vector<BYTE> original(src, src + n + 16);

            std::vector<BYTE> dstStorage(n + 32, kUntouched);
            BYTE* dst = dstStorage.data() + 3;
            path.copy(static_cast<UINT>(n), src, dst);
            EXPECT_EQ(std::vector<BYTE>(dst, dst + n + 16), Reference(original, n, false));
            EXPECT_EQ(std::vector<BYTE>(src, src + n + 16), original) << "the source is not changed";

            path.inPlace(static_cast<UINT>(n), src);
            EXPECT_EQ(std::vector<BYTE>(src, src + n + 16), Reference(original, n, true));
        }
    }
}

TEST(ByteOrderSwap3, CopyOf16BytesCarriesTheSixteenthByteAndNotTheSeventeenth) {
    std::vector<BYTE> src(17);
    for (int i = 0; i < 17; ++i) src[i] = static_cast<BYTE>(i);
    for (const Path& path : Paths()) {
        SCOPED_TRACE(path.name);
        for (UINT n : {16u, 17u}) {
            std::vector<BYTE> dst(17, kUntouched);
            path.copy(n, src.data(), dst.data());
            EXPECT_EQ(dst[12], 14);
            EXPECT_EQ(dst[14], 12);
            EXPECT_EQ(dst[15], 15) << "written by the vector store";
            EXPECT_EQ(dst[16], kUntouched);
        }
    }
}

TEST(ByteOrderSwap3, SwapPicksAPathAndWorksInPlaceOrCopying) {
    const ByteOrderSwap3 swap;
    EXPECT_EQ(swap.UseSSSE3(), HasSSSE3());
    std::vector<BYTE> src(3 * 1000 + 2);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>(i * 7);
    std::vector<BYTE> copy(src.size(), kUntouched);
    swap.Swap(static_cast<UINT>(src.size()), src.data(), copy.data());
    std::vector<BYTE> inPlace = src;
    swap.Swap(static_cast<UINT>(src.size()), inPlace.data(), inPlace.data());
    EXPECT_EQ(inPlace, Reference(src, src.size(), true));
    EXPECT_EQ(copy, Reference(src, src.size(), false));
}

TEST(CpuFeatures, DetectionAgreesWithCpuid) {
    InitializeCpuFeatures();
    const CpuidLeaf leaf1 = GetCpuidLeaf(1);
    EXPECT_EQ(HasSSSE3(), (leaf1.ecx & (1u << 9)) != 0);
    EXPECT_EQ((GetCpuFeatures() & CpuFeatureSSSE3) != 0, HasSSSE3());
    // The compiler's own test also asks whether the system saves the YMM registers.
    EXPECT_EQ(HasAVX2(), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ((GetCpuFeatures() & CpuFeatureAVX2) != 0, HasAVX2());
    EXPECT_NE(leaf1.edx & (1u << 26), 0u) << "SSE2 is assumed on every processor";
    const CpuidLeaf leaf0 = GetCpuidLeaf(0);
    EXPECT_GE(leaf0.eax, 1u);
    const CpuidLeaf again = GetCpuidLeaf(0);
    EXPECT_EQ(again.ebx, leaf0.ebx);
}

struct Tracked {
    explicit Tracked(int v) : value(v) { ++live; }
    ~Tracked() { --live; }
    alignas(16) int value;
    static inline int live = 0;
};

struct Throwing {
    Throwing() { throw std::runtime_error("no"); }
};

// Blocks for libtiff's JPEG output start 16 bytes past a 32-byte boundary (so that
// libjpeg-turbo keeps its stores in the caches), zeroed and whole; moves carry the
// allocation with them, and the sanitizer build checks every byte is the block's.
TEST(AlignedBuffer, OffCacheLineBlocksStartPastA32ByteBoundary) {
    for (UINT size : {1u, 100u, 49152u, 3u << 20}) {
        SCOPED_TRACE(size);
        KVWICKERNEL::AlignedBuffer block;
        block.ResetOffCacheLine(size);
        ASSERT_NE(block.data, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block.data) % 32, 16u);
        EXPECT_EQ(block.size, size);
        EXPECT_EQ(std::count(block.data, block.data + size, 0), static_cast<std::ptrdiff_t>(size));
        std::memset(block.data, 0x5A, size);
        KVWICKERNEL::AlignedBuffer moved(std::move(block));
        EXPECT_EQ(block.data, nullptr);
        ASSERT_NE(moved.data, nullptr);
        EXPECT_EQ(moved.data[size - 1], 0x5A);
        KVWICKERNEL::AlignedBuffer assigned;
        assigned = std::move(moved);
        EXPECT_EQ(assigned.data[0], 0x5A);
        assigned.Reset(size);  // the usual block again, freed and zeroed anew
        EXPECT_EQ(reinterpret_cast<uintptr_t>(assigned.data) % 16, 0u);
        EXPECT_EQ(assigned.data[size - 1], 0);
    }
}

TEST(MakeAligned, HoldsAlignedObjectsAndFreesThemOnce) {
    {
        AlignedPtr<Tracked> p = MakeAligned<Tracked, 16>::Create(5);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.get()) % 16, 0u);
        EXPECT_EQ(p->value, 5);
        AlignedPtr<Tracked> moved = std::move(p);
        EXPECT_FALSE(p);
        EXPECT_EQ(moved->value, 5);
        EXPECT_EQ(Tracked::live, 1);
        AlignedPtr<Tracked> big = MakeAligned<Tracked, 64>::Create(6);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(big.get()) % 64, 0u);
    }
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_THROW((MakeAligned<Throwing, 16>::Create()), std::runtime_error);  // the block is freed (ASan checks)
}

TEST(MakeAligned, BadAllocExceptionNamesItsOwnClass) {
    using Exception = MakeAligned<ByteOrderSwap3_SSE2_Helper, 16>::BadAllocException;
    const Exception e;
    EXPECT_STREQ(e.what(),
                 "KVWICKERNEL_UTILITY::MakeAligned<KVWICKERNEL_SIMD::ByteOrderSwap3_SSE2_Helper, 16ul>::"
                 "BadAllocException");
    EXPECT_STREQ(e.Text(), "bad allocation");
    EXPECT_EQ(e.what(), Exception().what()) << "demangled once";
    try {
        throw Exception();
    } catch (const std::bad_alloc& caught) {
        EXPECT_STREQ(caught.what(), e.what());
    }
}

#if !defined(__SANITIZE_ADDRESS__)
struct Huge {
    BYTE bytes[size_t(1) << 62];
};
TEST(MakeAligned, AnAllocationFailureThrowsBadAllocException) {
    using Holder = MakeAligned<Huge, 16>;
    EXPECT_THROW(Holder::Create(), Holder::BadAllocException);
}
#endif

}  // namespace
