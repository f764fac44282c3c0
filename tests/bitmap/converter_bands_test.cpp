// The converters that read their source through a working buffer serve a large request
// a band of rows at a time: the result must not depend on how a request is cut, and a
// source failing part-way fails the call as a single read would.
#include <gtest/gtest.h>

#include <vector>

#include "bitmap/AlphaExtractor32bpp.h"
#include "bitmap/AlphaToAlphaGray32Converter.h"
#include "bitmap/BGRGrayConverter.h"
#include "bitmap/Promote1bppToNonIndexed.h"
#include "tests/bitmap/converter_test_support.h"
#include "tests/imageutil/log_capture.h"

using convtest::MemorySource;

namespace {

using CreateFn = HRESULT (*)(IWICFormatConverter**);

// Fails the read with the given 1-based number, serves the others.
class FailingSource : public MemorySource {
public:
    using MemorySource::MemorySource;
    HRESULT CopyPixels(const WICRect* rect, UINT outStride, UINT bufferSize, BYTE* buffer) override {
        if (failAt != 0 && reads.size() + 1 == failAt) {
            reads.push_back(rect ? *rect : WICRect{});
            return E_ABORT;
        }
        return MemorySource::CopyPixels(rect, outStride, bufferSize, buffer);
    }
    size_t failAt = 0;
};

uint64_t Fnv1a(const std::vector<BYTE>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (BYTE b : bytes) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

struct BandCase {
    const char* name;  // also the class's log name
    CreateFn create;
    const GUID& source;
    const GUID& target;
    UINT targetBits;
    // Sizes whose working rows or caller's rows come to a few MiB, with row tails
    // that the vector steps do not cover.
    UINT width;
    UINT height;
    // FNV-1a of the whole image as the converter gave it when it read in one piece.
    uint64_t previousHash;
};

const BandCase kCases[] = {
    {"BGRGrayConverter", BGRGrayConverter::CreateObject, GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat8bppGray,
     8, 1001, 1200, 0x797b09cbc5a045c8ull},
    {"AlphaExtractor32bpp", AlphaExtractor32bpp::CreateObject, GUID_WICPixelFormat32bppPBGRA,
     GUID_WICPixelFormat8bppAlpha, 8, 801, 1200, 0x376af2315a8234c8ull},
    {"AlphaToAlphaGray32Converter", AlphaToAlphaGray32Converter::CreateObject, GUID_WICPixelFormat8bppAlpha,
     GUID_WICPixelFormat32bppPBGRA, 32, 601, 1600, 0xc5c703dafd98c9fbull},
    {"Promote1bppToNonIndexed", Promote1bppToNonIndexed::CreateObject, GUID_WICPixelFormatBlackWhite,
     GUID_WICPixelFormat24bppBGR, 24, 1001, 1300, 0x3c683624ad7378b9ull},
};

KvComPtr<FailingSource> RandomSource(const BandCase& c) {
    KvComPtr<FailingSource> source(new FailingSource(c.width, c.height, c.source));
    UINT seed = c.width * 7919u + c.height;
    for (BYTE& b : source->pixels) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<BYTE>(seed >> 24);
    }
    return source;
}

KvComPtr<IWICFormatConverter> Converter(const BandCase& c, IWICBitmapSource* source) {
    KvComPtr<IWICFormatConverter> converter;
    EXPECT_EQ(c.create(converter.put()), S_OK);
    EXPECT_EQ(converter->Initialize(source, c.target, WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom),
              S_OK);
    return converter;
}

UINT RowBytes(UINT bits, UINT width) { return static_cast<UINT>((static_cast<uint64_t>(bits) * width + 7) / 8); }

// The rectangle read as strips of `strip` rows, each a request of its own.
std::vector<BYTE> ReadInStrips(IWICBitmapSource* converter, const WICRect& rect, UINT bits, UINT strip) {
    const UINT stride = RowBytes(bits, rect.Width);
    std::vector<BYTE> out(static_cast<size_t>(stride) * rect.Height);
    for (INT y = 0; y < rect.Height; y += strip) {
        const INT rows = std::min<INT>(strip, rect.Height - y);
        const WICRect piece{rect.X, rect.Y + y, rect.Width, rows};
        EXPECT_EQ(converter->CopyPixels(&piece, stride, stride * rows, out.data() + static_cast<size_t>(y) * stride),
                  S_OK);
    }
    return out;
}

std::vector<BYTE> ReadWhole(IWICBitmapSource* converter, const WICRect* rect, UINT width, UINT height, UINT bits) {
    const UINT stride = RowBytes(bits, width);
    std::vector<BYTE> out(static_cast<size_t>(stride) * height);
    EXPECT_EQ(converter->CopyPixels(rect, stride, static_cast<UINT>(out.size()), out.data()), S_OK);
    return out;
}

TEST(ConverterBands, WholeRequestEqualsStripsAndThePreviousResult) {
    for (const BandCase& c : kCases) {
        SCOPED_TRACE(c.name);
        KvComPtr<FailingSource> source = RandomSource(c);
        KvComPtr<IWICFormatConverter> converter = Converter(c, source.get());

        const WICRect all{0, 0, static_cast<INT>(c.width), static_cast<INT>(c.height)};
        const std::vector<BYTE> whole = ReadWhole(converter.get(), nullptr, c.width, c.height, c.targetBits);
        EXPECT_EQ(Fnv1a(whole), c.previousHash) << std::hex << Fnv1a(whole);
        // Several reads, of whole rows of the rectangle, one after the other.
        EXPECT_GT(source->reads.size(), 2u);
        INT next = 0;
        for (const WICRect& r : source->reads) {
            EXPECT_EQ(r.X, 0);
            EXPECT_EQ(r.Width, all.Width);
            EXPECT_EQ(r.Y, next);
            next = r.Y + r.Height;
        }
        EXPECT_EQ(next, all.Height);
        EXPECT_EQ(ReadInStrips(converter.get(), all, c.targetBits, 7), whole);

        // A rectangle off the origin: the same pixels as the whole image's.
        const WICRect inner{3, 5, static_cast<INT>(c.width) - 6, static_cast<INT>(c.height) - 9};
        const std::vector<BYTE> part =
            ReadWhole(converter.get(), &inner, inner.Width, inner.Height, c.targetBits);
        EXPECT_EQ(ReadInStrips(converter.get(), inner, c.targetBits, 5), part);
        const UINT wholeStride = RowBytes(c.targetBits, c.width);
        const UINT partStride = RowBytes(c.targetBits, inner.Width);
        const size_t pixelBytes = c.targetBits / 8;
        bool same = true;
        for (INT y = 0; y < inner.Height && same; ++y) {
            same = std::equal(part.begin() + static_cast<ptrdiff_t>(y) * partStride,
                              part.begin() + static_cast<ptrdiff_t>(y) * partStride + partStride,
                              whole.begin() + static_cast<ptrdiff_t>(y + inner.Y) * wholeStride +
                                  static_cast<ptrdiff_t>(inner.X * pixelBytes));
        }
        EXPECT_TRUE(same);
    }
}

TEST(ConverterBands, ASourceFailingInTheSecondBandFailsTheCall) {
    for (const BandCase& c : kCases) {
        SCOPED_TRACE(c.name);
        KvComPtr<FailingSource> source = RandomSource(c);
        KvComPtr<IWICFormatConverter> converter = Converter(c, source.get());
        const UINT stride = RowBytes(c.targetBits, c.width);
        std::vector<BYTE> out(static_cast<size_t>(stride) * c.height);
        source->failAt = 2;
        {
            optest::LogCapture log;
            EXPECT_EQ(converter->CopyPixels(nullptr, stride, static_cast<UINT>(out.size()), out.data()), E_ABORT);
            EXPECT_TRUE(log.Has({"Error: HRESULT 0x80004004. Function: " + std::string(c.name) +
                                     "::CopyPixels (File: " + c.name + ";"}));
        }
        EXPECT_EQ(source->reads.size(), 2u);
        // The converter stays usable.
        source->failAt = 0;
        EXPECT_EQ(Fnv1a(ReadWhole(converter.get(), nullptr, c.width, c.height, c.targetBits)), c.previousHash);
    }
}

}  // namespace
