#include "kernel/CpuFeatures.h"

#include <cpuid.h>

#include <atomic>
#include <map>
#include <mutex>

namespace KVWICKERNEL_SIMD {

namespace {

std::once_flag g_detectOnce;
std::atomic<DWORD> g_features{0};

std::mutex& LeafMutex() {
    static std::mutex mutex;
    return mutex;
}

std::map<UINT, CpuidLeaf>& LeafCache() {
    static std::map<UINT, CpuidLeaf>* cache = new std::map<UINT, CpuidLeaf>();
    return *cache;
}

// AVX registers are usable only when the system has enabled XSAVE and saves the XMM
// and YMM state (bits 1 and 2 of XCR0).
bool OsSavesYmm(const CpuidLeaf& leaf1) {
    if ((leaf1.ecx & bit_OSXSAVE) == 0 || (leaf1.ecx & bit_AVX) == 0) {
        return false;
    }
    UINT low = 0;
    UINT high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 0x6) == 0x6;
}

void Detect() {
    const CpuidLeaf basic = GetCpuidLeaf(0);
    const CpuidLeaf leaf1 = basic.eax >= 1 ? GetCpuidLeaf(1) : CpuidLeaf{};
    // The further standard and extended leaves are read for completeness (and cached);
    // of them the engine uses only leaf 7's AVX2 bit.
    const CpuidLeaf leaf7 = basic.eax >= 7 ? GetCpuidLeaf(7) : CpuidLeaf{};
    const CpuidLeaf extended = GetCpuidLeaf(0x80000000u);
    if (extended.eax >= 0x80000001u) {
        GetCpuidLeaf(0x80000001u);
    }
    DWORD features = 0;
    if (leaf1.ecx & bit_SSSE3) {
        features |= CpuFeatureSSSE3;
    }
    if ((leaf7.ebx & bit_AVX2) != 0 && OsSavesYmm(leaf1)) {
        features |= CpuFeatureAVX2;
    }
    g_features.store(features, std::memory_order_release);
}

}  // namespace

CpuidLeaf GetCpuidLeaf(UINT leaf) {
    std::lock_guard<std::mutex> lock(LeafMutex());
    auto& cache = LeafCache();
    auto found = cache.find(leaf);
    if (found != cache.end()) {
        return found->second;
    }
    CpuidLeaf result{};
    if (__get_cpuid_count(leaf, 0, &result.eax, &result.ebx, &result.ecx, &result.edx) == 0) {
        result = CpuidLeaf{};
    }
    cache.emplace(leaf, result);
    return result;
}

void InitializeCpuFeatures() { std::call_once(g_detectOnce, Detect); }

DWORD GetCpuFeatures() {
    InitializeCpuFeatures();
    return g_features.load(std::memory_order_acquire);
}

bool HasSSSE3() { return (GetCpuFeatures() & CpuFeatureSSSE3) != 0; }

bool HasAVX2() { return (GetCpuFeatures() & CpuFeatureAVX2) != 0; }

}  // namespace KVWICKERNEL_SIMD
