#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bitmap/FastCopyPixels.h"

namespace {

using CopyFn = void (*)(BYTE*, const BYTE*, const WICRect&, int, int, int, int, int);

bool GetBit(const BYTE* row, int64_t bit) { return (row[bit >> 3] >> (7 - (bit & 7))) & 1; }
void SetBit(BYTE* row, int64_t bit, bool on) {
    const BYTE mask = BYTE(0x80 >> (bit & 7));
    row[bit >> 3] = on ? BYTE(row[bit >> 3] | mask) : BYTE(row[bit >> 3] & ~mask);
}

// The definition of the copy, one bit at a time.
void ReferenceCopy(BYTE* dst, const BYTE* src, const WICRect& r, int dstX, int dstY, int srcStride, int dstStride,
                   int bpp) {
    for (int i = 0; i < r.Height; ++i) {
        const BYTE* s = src + int64_t(r.Y + i) * srcStride;
        BYTE* d = dst + int64_t(dstY + i) * dstStride;
        for (int64_t b = 0; b < int64_t(r.Width) * bpp; ++b) {
            SetBit(d, int64_t(dstX) * bpp + b, GetBit(s, int64_t(r.X) * bpp + b));
        }
    }
}

std::vector<BYTE> RandomBytes(std::mt19937& rng, size_t n) {
    std::vector<BYTE> v(n);
    for (auto& b : v) {
        b = BYTE(rng());
    }
    return v;
}

class FastCopyBothPaths : public ::testing::TestWithParam<CopyFn> {};

// Every depth, source and destination offset and a spread of widths against the
// bit-by-bit definition; the whole destination buffer must match, so any bit
// written outside the rectangle shows.
TEST_P(FastCopyBothPaths, MatchesBitByBitReference) {
    const CopyFn copy = GetParam();
    std::mt19937 rng(1234);
    const int depths[] = {1, 2, 4, 8, 16, 24, 32, 48, 64};
    for (int bpp : depths) {
        for (int iteration = 0; iteration < 400; ++iteration) {
            const int ppb = bpp < 8 ? 8 / bpp : 1;  // pixels per byte
            WICRect r{int(rng() % (3 * ppb + 3)), int(rng() % 3), 0, int(1 + rng() % 3)};
            // Short runs, runs around the 16-byte vector step, and long runs.
            const int maxWidth = (iteration % 4 == 0) ? 400 : 48;
            r.Width = int(1 + rng() % ((maxWidth * 8) / bpp + 1));
            const int dstX = int(rng() % (3 * ppb + 3));
            const int dstY = int(rng() % 3);
            const int srcStride = int((int64_t(r.X + r.Width) * bpp + 7) / 8 + rng() % 3);
            const int dstStride = int((int64_t(dstX + r.Width) * bpp + 7) / 8 + rng() % 3);
            const auto src = RandomBytes(rng, size_t(srcStride) * (r.Y + r.Height));
            auto dst = RandomBytes(rng, size_t(dstStride) * (dstY + r.Height));
            auto expected = dst;
            copy(dst.data(), src.data(), r, dstX, dstY, srcStride, dstStride, bpp);
            ReferenceCopy(expected.data(), src.data(), r, dstX, dstY, srcStride, dstStride, bpp);
            ASSERT_EQ(dst, expected) << "bpp " << bpp << " X " << r.X << " W " << r.Width << " dstX " << dstX;
        }
    }
}

// A run placed flush against inaccessible pages on both sides: any read or write
// of a byte outside the run's bytes faults.
TEST_P(FastCopyBothPaths, TouchesOnlyTheRunsBytes) {
    const CopyFn copy = GetParam();
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    auto guarded = [&]() {
        BYTE* base = static_cast<BYTE*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(base, MAP_FAILED);
        mprotect(base, page, PROT_NONE);
        mprotect(base + 2 * page, page, PROT_NONE);
        std::memset(base + page, 0x5A, page);
        return base;
    };
    BYTE* srcArea = guarded();
    BYTE* dstArea = guarded();
    struct Case {
        int bpp, x, width, dstX;
    };
    const Case cases[] = {{1, 3, 200, 0}, {1, 0, 200, 5}, {1, 5, 333, 2}, {1, 7, 129, 1},  {2, 1, 100, 3},
                          {4, 1, 77, 0},  {1, 1, 15, 6},  {8, 3, 64, 5},  {24, 2, 10, 1}, {1, 6, 1000, 6}};
    for (const Case& c : cases) {
        const int64_t srcFirst = int64_t(c.x) * c.bpp / 8;
        const int64_t srcLast = (int64_t(c.x + c.width) * c.bpp - 1) / 8;
        const int64_t dstFirst = int64_t(c.dstX) * c.bpp / 8;
        const int64_t dstLast = (int64_t(c.dstX + c.width) * c.bpp - 1) / 8;
        const int stride = int((int64_t(c.x + c.width) * c.bpp + 7) / 8);
        const int dstStride = int((int64_t(c.dstX + c.width) * c.bpp + 7) / 8);
        // Run ends at the upper guard, then starts at the lower guard.
        const BYTE* srcEnd = srcArea + 2 * page - 1 - srcLast;
        BYTE* dstEnd = dstArea + 2 * page - 1 - dstLast;
        copy(dstEnd, srcEnd, WICRect{c.x, 0, c.width, 1}, c.dstX, 0, stride, dstStride, c.bpp);
        const BYTE* srcStart = srcArea + page - srcFirst;
        BYTE* dstStart = dstArea + page - dstFirst;
        copy(dstStart, srcStart, WICRect{c.x, 0, c.width, 1}, c.dstX, 0, stride, dstStride, c.bpp);
    }
    munmap(srcArea, 3 * page);
    munmap(dstArea, 3 * page);
}

INSTANTIATE_TEST_SUITE_P(Paths, FastCopyBothPaths,
                         ::testing::Values(&FastCopyPixels, &KvFastCopyDetail::FastCopyPixelsScalar),
                         [](const auto& info) { return info.index == 0 ? "Vector" : "Scalar"; });

TEST(FastCopyPixels, HandComputedSubByteRows) {
    // 1 bpp, X = 3, Width 5, into X = 0: the top five bits take source bits 3..7.
    {
        const BYTE src[] = {0b10110101};
        BYTE dst[] = {0b00000111};
        FastCopyPixels(dst, src, WICRect{3, 0, 5, 1}, 0, 0, 1, 1, 1);
        EXPECT_EQ(dst[0], 0b10101111);
    }
    // 4 bpp, X = 1, Width 10, into X = 2: byte j of the destination (j = 1..5) is the
    // low nibble of source byte j - 1 and the high nibble of source byte j.
    {
        const BYTE src[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
        BYTE dst[] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        FastCopyPixels(dst, src, WICRect{1, 0, 10, 1}, 2, 0, 6, 7, 4);
        const BYTE expected[] = {0xEE, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xEE};
        EXPECT_EQ(0, std::memcmp(dst, expected, sizeof(dst)));
    }
    // 1 bpp, Width 20, X = 0, into X = 3: first byte keeps its top 3 bits, the third
    // byte keeps its lowest bit.
    {
        const BYTE src[] = {0xFF, 0x00, 0xF0};
        BYTE dst[] = {0b10100000, 0xFF, 0b00000001};
        FastCopyPixels(dst, src, WICRect{0, 0, 20, 1}, 3, 0, 3, 3, 1);
        const BYTE expected[] = {0b10111111, 0b11100000, 0b00011111};
        EXPECT_EQ(0, std::memcmp(dst, expected, sizeof(dst)));
    }
    // A shift of exactly 16 whole destination bytes reads the source up to byte 16.
    {
        BYTE src[17];
        for (int i = 0; i < 17; ++i) src[i] = BYTE(i * 37 + 1);
        BYTE dst[16];
        FastCopyPixels(dst, src, WICRect{3, 0, 128, 1}, 0, 0, 17, 16, 1);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(dst[i], BYTE((src[i] << 3) | (src[i + 1] >> 5))) << i;
        }
    }
}

TEST(FastCopyPixels, RefusedRequestsWriteNothing) {
    struct Case {
        const char* what;
        WICRect rect;
        int dstX, dstY, srcStride, dstStride, bpp;
        bool nullDst = false, nullSrc = false;
    };
    const Case cases[] = {
        {"bpp 0", {0, 0, 2, 2}, 0, 0, 16, 16, 0},
        {"bpp 3", {0, 0, 2, 2}, 0, 0, 16, 16, 3},
        {"bpp 12", {0, 0, 2, 2}, 0, 0, 16, 16, 12},
        {"bpp -8", {0, 0, 2, 2}, 0, 0, 16, 16, -8},
        {"negative X", {-1, 0, 2, 2}, 0, 0, 16, 16, 8},
        {"negative Y", {0, -1, 2, 2}, 0, 0, 16, 16, 8},
        {"negative dstX", {0, 0, 2, 2}, -1, 0, 16, 16, 8},
        {"negative dstY", {0, 0, 2, 2}, 0, -1, 16, 16, 8},
        {"zero width", {0, 0, 0, 2}, 0, 0, 16, 16, 8},
        {"zero height", {0, 0, 2, 0}, 0, 0, 16, 16, 8},
        {"null dst", {0, 0, 2, 2}, 0, 0, 16, 16, 8, true, false},
        {"null src", {0, 0, 2, 2}, 0, 0, 16, 16, 8, false, true},
        {"src stride one short", {3, 0, 10, 2}, 0, 0, 12, 16, 8},
        {"dst stride one short", {0, 0, 10, 2}, 3, 0, 16, 12, 8},
        {"1bpp src stride one short", {1, 0, 16, 1}, 0, 0, 2, 16, 1},
        {"negative stride", {0, 0, 2, 2}, 0, 0, -16, 16, 8},
        // Sums and products that wrap in 32 bits and would pass a 32-bit check.
        {"X + Width wraps", {INT_MAX, 0, 2, 1}, 0, 0, 16, 16, 8},
        {"(X + Width) * bpp wraps", {0x10000000, 0, 1, 1}, 0, 0, 4, 16, 32},
        {"(dstX + Width) * bpp wraps", {0, 0, 1, 1}, 0x10000000, 0, 16, 4, 32},
        {"1bpp bit count wraps", {0, 0, INT_MAX, 1}, INT_MAX, 0, 16, 16, 1},
    };
    std::vector<BYTE> src(64, 0xAB);
    for (const Case& c : cases) {
        std::vector<BYTE> dst(64, 0x11);
        FastCopyPixels(c.nullDst ? nullptr : dst.data(), c.nullSrc ? nullptr : src.data(), c.rect, c.dstX, c.dstY,
                       c.srcStride, c.dstStride, c.bpp);
        EXPECT_EQ(dst, std::vector<BYTE>(64, 0x11)) << c.what;
    }
}

// Rows beyond 2 GiB from the buffer start: (Y + i) * stride and X * bpp must not be
// computed in 32 bits. The mapping is reserved, not committed; only the touched
// pages cost memory.
TEST(FastCopyPixels, AddressesBeyondTwoGigabytes) {
    const int stride = 1 << 16;
    const int dstY = 40000;  // 40000 * 65536 > 2^31
    const size_t size = size_t(dstY + 2) * stride;
    BYTE* big = static_cast<BYTE*>(mmap(nullptr, size, PROT_READ | PROT_WRITE,
                                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    if (big == MAP_FAILED) {
        GTEST_SKIP() << "2.6 GiB of address space cannot be reserved here";
    }
    const BYTE src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    FastCopyPixels(big, src, WICRect{0, 0, 8, 1}, 100, dstY, 8, stride, 8);
    EXPECT_EQ(0, std::memcmp(big + int64_t(dstY) * stride + 100, src, 8));

    // And reading back a row there at a sub-byte offset.
    BYTE out[2] = {0, 0};
    FastCopyPixels(out, big, WICRect{800, dstY, 16, 1}, 0, 0, stride, 2, 1);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    munmap(big, size);
}

}  // namespace
