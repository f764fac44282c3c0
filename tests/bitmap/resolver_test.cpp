// The format-converter resolver: which strategy and chain each conversion gets, the
// hand-over to the system converter, and the resolver's own protocol.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bitmap/FormatConverterResolver.h"
#include "tests/bitmap/converter_test_support.h"

using convtest::BlackWhite;
using convtest::GrayRamp;
using convtest::MakePalette;
using convtest::MakeSource;
using convtest::MemorySource;
using convtest::ReadAll;
using convtest::WhiteBlack;

namespace {

// A resolver accepts one successful Initialize, so tests that convert several times need a new one
// for each conversion.
KvComPtr<IWICFormatConverter> NewResolver() {
    KvComPtr<IWICFormatConverter> resolver;
    EXPECT_EQ(FormatConverterResolver::CreateObject(resolver.put()), S_OK);
    return resolver;
}

// The text names the strategy, then a colon, then the converters in the order the pixels pass
// through them, joined by " > ".
std::string Chain(IWICFormatConverter* resolver) {
    std::string description;
    EXPECT_EQ(FormatConverterResolver::DescribeChain(resolver, &description), S_OK);
    return description;
}

// Gives repeatable colours that are not gray. The multipliers are odd, so the red byte alone
// differs between any two of up to 256 entries; entry 1 is 0xFF356CD5. A shorter result is a
// prefix of a longer one: Colours(200) matches the first 200 entries of Colours(256). With
// varyingAlpha, alpha starts at 0 and grows by 37 per entry, modulo 256.
std::vector<WICColor> Colours(UINT count, bool varyingAlpha = false) {
    std::vector<WICColor> colors(count);
    for (UINT i = 0; i < count; ++i) {
        const WICColor alpha = varyingAlpha ? (i * 37u) & 0xFF : 0xFF;
        colors[i] = (alpha << 24) | ((i * 53u) & 0xFF) << 16 | ((i * 101u + 7) & 0xFF) << 8 | ((i * 13u + 200) & 0xFF);
    }
    return colors;
}

// One conversion and the chain expected for it. The formats are held by reference, so a row must
// name GUID constants that outlive the table. An empty target palette means that Initialize is
// given a null one.
struct ChainCase {
    const char* name;
    const GUID& source;
    std::vector<WICColor> sourcePalette;
    const GUID& target;
    std::vector<WICColor> targetPalette;
    WICBitmapDitherType dither;
    const char* chain;
};

// Pins the choice of strategy and converters, so a change in the order or the conditions of the
// resolver's selection shows up as a different string. The choice depends on palette contents as
// well as formats: an 8-bit index with a 256-entry gray ramp takes gray routes, while the same
// format with colours does not.
TEST(FormatConverterResolver, ChoosesTheChainForEachConversion) {
    const WICBitmapDitherType none = WICBitmapDitherTypeNone;
    const WICBitmapDitherType diffuse = WICBitmapDitherTypeErrorDiffusion;
    // Neighbouring rows often differ in one property to mark a boundary. A 1-bit index with a
    // black-white palette passes to BlackWhite unmodified, while white-black needs a real
    // conversion. Likewise PBGRA reaches the alpha extractor directly, while BGRA goes through a
    // Native step first.
    const ChainCase cases[] = {
        {"same colour layout", GUID_WICPixelFormat24bppBGR, {}, GUID_WICPixelFormat24bppBGR, {}, none,
         "SameFormat: UnmodifiedSameBppConverter"},
        {"gray ramp index as gray", GUID_WICPixelFormat8bppIndexed, GrayRamp(256), GUID_WICPixelFormat8bppGray, {},
         none, "SameFormat: UnmodifiedSameBppConverter"},
        {"black-white index as BlackWhite", GUID_WICPixelFormat1bppIndexed, BlackWhite(),
         GUID_WICPixelFormatBlackWhite, {}, none, "SameFormat: UnmodifiedSameBppConverter"},
        {"white-black index is not black and white", GUID_WICPixelFormat1bppIndexed, WhiteBlack(),
         GUID_WICPixelFormatBlackWhite, {}, none, "Convert_Native: Native"},
        {"same palette", GUID_WICPixelFormat8bppIndexed, Colours(256), GUID_WICPixelFormat8bppIndexed, Colours(256),
         none, "SameFormat: UnmodifiedSameBppConverter"},
        {"colour palette to another", GUID_WICPixelFormat8bppIndexed, Colours(256), GUID_WICPixelFormat8bppIndexed,
         Colours(200), diffuse, "Indexed_to_Indexed: Native > Native"},
        {"gray palette to alpha palette", GUID_WICPixelFormat8bppIndexed, GrayRamp(16),
         GUID_WICPixelFormat8bppIndexed, Colours(16, true), none, "Indexed_to_Indexed: Native > Native > Native"},
        {"ascending ramp to descending ramp", GUID_WICPixelFormat8bppIndexed, GrayRamp(256),
         GUID_WICPixelFormat8bppIndexed, GrayRamp(256, true), none,
         "Indexed_to_Indexed: UnmodifiedSameBppConverter > UnmodifiedGrayConverter"},
        {"gray to descending ramp", GUID_WICPixelFormat8bppGray, {}, GUID_WICPixelFormat8bppIndexed,
         GrayRamp(256, true), none, "Gray_to_Indexed: UnmodifiedGrayConverter"},
        {"gray to 16-entry ramp", GUID_WICPixelFormat8bppGray, {}, GUID_WICPixelFormat8bppIndexed, GrayRamp(16), none,
         "Convert_Native: Native"},
        {"gray to 4-entry ramp", GUID_WICPixelFormat8bppGray, {}, GUID_WICPixelFormat8bppIndexed, GrayRamp(4), none,
         "Convert_Native: Native"},
        {"alpha plane to BGRA", GUID_WICPixelFormat8bppAlpha, {}, GUID_WICPixelFormat32bppBGRA, {}, none,
         "PureAlpha: AlphaToAlphaGray32Converter"},
        {"alpha plane to BGR", GUID_WICPixelFormat8bppAlpha, {}, GUID_WICPixelFormat24bppBGR, {}, none,
         "PureAlpha: AlphaToAlphaGray32Converter > Native"},
        {"BGRA to alpha plane", GUID_WICPixelFormat32bppBGRA, {}, GUID_WICPixelFormat8bppAlpha, {}, none,
         "PureAlpha: Native > AlphaExtractor32bpp"},
        {"PBGRA to alpha plane", GUID_WICPixelFormat32bppPBGRA, {}, GUID_WICPixelFormat8bppAlpha, {}, none,
         "PureAlpha: AlphaExtractor32bpp"},
        {"BlackWhite to BGRX", GUID_WICPixelFormatBlackWhite, {}, GUID_WICPixelFormat32bppBGR, {}, none,
         "Convert_Native: Native"},
        {"BlackWhite to RGB", GUID_WICPixelFormatBlackWhite, {}, GUID_WICPixelFormat24bppRGB, {}, none,
         "BW_to_BGR: Promote1bppToNonIndexed"},
        {"RGBA to BGRA", GUID_WICPixelFormat32bppRGBA, {}, GUID_WICPixelFormat32bppBGRA, {}, none,
         "Convert_RGBA: Alpha32bppConverter"},
        {"BGR to PRGBA", GUID_WICPixelFormat24bppBGR, {}, GUID_WICPixelFormat32bppPRGBA, {}, none,
         "Convert_RGBA: Native > Alpha32bppConverter"},
        {"BGR to gray", GUID_WICPixelFormat24bppBGR, {}, GUID_WICPixelFormat8bppGray, {}, none,
         "Color_to_Gray: BGRGrayConverter"},
        {"RGB to gray ramp index", GUID_WICPixelFormat24bppRGB, {}, GUID_WICPixelFormat8bppIndexed, GrayRamp(256),
         none, "Color_to_Gray: BGRGrayConverter"},
        {"BGR to colour index", GUID_WICPixelFormat24bppBGR, {}, GUID_WICPixelFormat8bppIndexed, Colours(256), none,
         "Convert_Native: Native"},
        {"BlackWhite to gray", GUID_WICPixelFormatBlackWhite, {}, GUID_WICPixelFormat8bppGray, {}, none,
         "BW_to_Gray: BlackWhiteToGrayConverter"},
        {"black-white index to gray ramp index", GUID_WICPixelFormat1bppIndexed, BlackWhite(),
         GUID_WICPixelFormat8bppIndexed, GrayRamp(256), none, "BW_to_Gray: BlackWhiteToGrayConverter"},
        {"gray to BlackWhite", GUID_WICPixelFormat8bppGray, {}, GUID_WICPixelFormatBlackWhite, {}, diffuse,
         "Gray_to_BW: GrayToBlackWhiteConverter"},
        {"gray ramp index to black-white index", GUID_WICPixelFormat8bppIndexed, GrayRamp(256),
         GUID_WICPixelFormat1bppIndexed, BlackWhite(), none, "Gray_to_BW: GrayToBlackWhiteConverter"},
        {"RGB to BlackWhite", GUID_WICPixelFormat24bppRGB, {}, GUID_WICPixelFormatBlackWhite, {}, diffuse,
         "Gray_to_BW: BGRGrayConverter > GrayToBlackWhiteConverter"},
        {"gray to white-black index", GUID_WICPixelFormat8bppGray, {}, GUID_WICPixelFormat1bppIndexed, WhiteBlack(),
         none, "Convert_Native: Native"},
        {"BGRA to BGR", GUID_WICPixelFormat32bppBGRA, {}, GUID_WICPixelFormat24bppBGR, {}, none,
         "Convert_Native: Native"},
    };
    // The fixed seed gives the same bytes on each run. The generator is shared by the rows, so
    // inserting or reordering rows changes the pixels of those that follow.
    std::mt19937 random(17);
    for (const ChainCase& c : cases) {
        // Adds the row's name to failure messages, which would otherwise point at the same few
        // lines for each conversion.
        SCOPED_TRACE(c.name);
        KvComPtr<MemorySource> source(new MemorySource(7, 3, c.source, c.sourcePalette));
        for (BYTE& b : source->pixels) {
            b = static_cast<BYTE>(random());
        }
        // A random byte may exceed the last index of a 16-entry palette, so the upper half is
        // masked off: 0xA7 becomes 0x07. In the two-entry sources each pixel is one bit and any
        // bit is a valid index, so the 0xFF mask leaves those bytes as they are. The 256-entry
        // palettes accept any byte.
        if (c.sourcePalette.size() == 16 || c.sourcePalette.size() == 2) {
            // Keep indices inside a small palette.
            for (BYTE& b : source->pixels) {
                b &= c.sourcePalette.size() == 16 ? 0x0F : 0xFF;
            }
        }
        KvComPtr<IWICPalette> palette = c.targetPalette.empty() ? nullptr : MakePalette(c.targetPalette);
        KvComPtr<IWICFormatConverter> resolver = NewResolver();
        // ASSERT leaves the whole test, so a conversion that cannot be set up also stops the rows
        // after it. A wrong chain is reported with EXPECT and the loop goes on.
        ASSERT_EQ(resolver->Initialize(source.get(), c.target, c.dither, palette.get(), 0.0,
                                       WICBitmapPaletteTypeCustom),
                  S_OK);
        EXPECT_EQ(Chain(resolver.get()), c.chain);
        WICPixelFormatGUID format{};
        ASSERT_EQ(resolver->GetPixelFormat(&format), S_OK);
        // Whatever intermediate formats the chain uses, the resolver must report the requested
        // target.
        EXPECT_EQ(format, c.target);
        UINT bits = 0;
        ASSERT_EQ(KVWICKERNEL_UTILITY::GetEquivalentBitDepth(c.target, &bits), S_OK);
        // The pixels are pulled through the full chain, but their values are not compared here.
        // This catches a chain that is described correctly yet cannot deliver; the next test
        // checks values.
        ReadAll(resolver.get(), bits);
    }
}

// Compares actual output for two chains of two converters each, where a wrong intermediate format
// or a skipped step would change the pixels.
TEST(FormatConverterResolver, ChainsDeliverTheirConvertersPixels) {
    // Ascending ramp to descending ramp through the gray intermediate: indices invert.
    KvComPtr<MemorySource> indexed = MakeSource(3, 1, GUID_WICPixelFormat8bppIndexed, {0, 10, 255}, GrayRamp(256));
    KvComPtr<IWICPalette> descending = MakePalette(GrayRamp(256, true));
    KvComPtr<IWICFormatConverter> inverted = NewResolver();
    ASSERT_EQ(inverted->Initialize(indexed.get(), GUID_WICPixelFormat8bppIndexed, WICBitmapDitherTypeNone,
                                   descending.get(), 0.0, WICBitmapPaletteTypeCustom),
              S_OK);
    // In the ascending palette index 10 means gray 10, and in the descending one that gray sits at
    // 255 - 10 = 245. The ends swap in the same way.
    EXPECT_EQ(ReadAll(inverted.get(), 8), (std::vector<BYTE>{255, 245, 0}));

    // 24-bit colour to black and white: the gray weights, then diffusion over the image.
    const UINT width = 29;
    // At one bit per pixel a 29-pixel row fills three bytes and five bits of a fourth, so the
    // result also depends on how partly used bytes are handled.
    const UINT height = 9;
    KvComPtr<MemorySource> colour(new MemorySource(width, height, GUID_WICPixelFormat24bppRGB));
    std::mt19937 random(23);
    for (BYTE& b : colour->pixels) {
        b = static_cast<BYTE>(random());
    }
    std::vector<BYTE> gray(width * height);
    for (UINT i = 0; i < width * height; ++i) {
        // Pixel i starts at byte 3 * i across the whole image, which relies on the source's rows
        // being packed: 87 bytes each, with no padding.
        const BYTE* p = colour->pixels.data() + 3 * i;
        // The source stores red first, so the bytes are passed in reverse to hand the helper blue,
        // green, red. Using the order of a BGR source would swap the weights of red and blue.
        gray[i] = static_cast<BYTE>(convtest::Gray(p[2], p[1], p[0]));
    }
    KvComPtr<IWICFormatConverter> bw = NewResolver();
    ASSERT_EQ(bw->Initialize(colour.get(), GUID_WICPixelFormatBlackWhite, WICBitmapDitherTypeErrorDiffusion, nullptr,
                             0.0, WICBitmapPaletteTypeCustom),
              S_OK);
    // The reference diffuses the complete gray image, as error carries from pixel to pixel.
    // Converting parts of the image separately could give different bits even with correct gray
    // values.
    EXPECT_EQ(ReadAll(bw.get(), 1), convtest::ReferenceDiffusion(gray, width, height));
}

TEST(FormatConverterResolver, StrategyThatFailsIsNotHandedToTheSystemConverter) {
    // The black-and-white converter reads the source during Initialize; its failure is
    // the resolver's, though the system converter would have taken the pair.
    KvComPtr<MemorySource> source = MakeSource(4, 4, GUID_WICPixelFormat8bppGray, std::vector<BYTE>(16, 9));
    // The failure code is one the resolver has little reason to produce itself, so finding it in
    // the result shows that the source's error was passed on.
    source->failPixels = E_ABORT;
    KvComPtr<IWICFormatConverter> resolver = NewResolver();
    EXPECT_EQ(resolver->Initialize(source.get(), GUID_WICPixelFormatBlackWhite, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom),
              E_ABORT);
    UINT w = 0;
    UINT h = 0;
    // A failed Initialize must leave no half-built chain behind: the resolver answers as if it had
    // never been initialised.
    EXPECT_EQ(resolver->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED);
    // After a failed Initialize the resolver may be initialised again.
    source->failPixels = S_OK;
    // Same object and same arguments as before, with only the source repaired, so nothing kept
    // from the failed attempt may block the second one.
    EXPECT_EQ(resolver->Initialize(source.get(), GUID_WICPixelFormatBlackWhite, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom),
              S_OK);
}

// The order of calls matters, because one resolver is used throughout: first the queries before
// initialisation, then the refused calls, then the success, and last the attempt to initialise
// again.
TEST(FormatConverterResolver, InitializeProtocol) {
    KvComPtr<MemorySource> source = MakeSource(2, 2, GUID_WICPixelFormat24bppBGR, std::vector<BYTE>(12, 1));
    KvComPtr<IWICFormatConverter> resolver = NewResolver();
    UINT w = 0;
    UINT h = 0;
    BYTE buffer[16];
    WICPixelFormatGUID format{};
    EXPECT_EQ(resolver->GetSize(&w, &h), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(resolver->GetPixelFormat(&format), WINCODEC_ERR_NOTINITIALIZED);
    EXPECT_EQ(resolver->CopyPixels(nullptr, 8, 16, buffer), WINCODEC_ERR_NOTINITIALIZED);

    BOOL can = FALSE;
    // CanConvert depends on the two formats alone, so it must work before Initialize. A format
    // that is not supported gives an error code, not S_OK with FALSE.
    EXPECT_EQ(resolver->CanConvert(GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat48bppRGB, &can), S_OK);
    EXPECT_TRUE(can);
    EXPECT_EQ(resolver->CanConvert(GUID_WICPixelFormat32bppBGR101010, GUID_WICPixelFormat8bppGray, &can),
              WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(resolver->CanConvert(GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat8bppGray, nullptr), E_INVALIDARG);

    // The lambda captures the resolver by reference, so these calls all act on the same object and
    // a success in one affects those after it.
    auto init = [&](IWICBitmapSource* s, const GUID& target, IWICPalette* palette) {
        return resolver->Initialize(s, target, WICBitmapDitherTypeNone, palette, 0.0, WICBitmapPaletteTypeCustom);
    };
    EXPECT_EQ(init(nullptr, GUID_WICPixelFormat8bppGray, nullptr), E_INVALIDARG);
    // An indexed target has no meaning without its palette, so a null palette is refused here,
    // while the gray target below accepts one.
    EXPECT_EQ(init(source.get(), GUID_WICPixelFormat8bppIndexed, nullptr), E_INVALIDARG);
    EXPECT_EQ(init(source.get(), GUID_WICPixelFormatDontCare, nullptr), E_INVALIDARG);
    // This also proves that the three refused calls above left the resolver free to be
    // initialised.
    ASSERT_EQ(init(source.get(), GUID_WICPixelFormat8bppGray, nullptr), S_OK);
    // The arguments just succeeded, so the refusal is due to the resolver's state. The cast is
    // needed because the literal is unsigned and HRESULT is signed.
    EXPECT_EQ(init(source.get(), GUID_WICPixelFormat8bppGray, nullptr), static_cast<HRESULT>(0x800704DF));
    // The refused second call must not disturb the first: the size is still that of the 2 x 2
    // source.
    EXPECT_EQ(resolver->GetSize(&w, &h), S_OK);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 2u);
}

// Shows that the engine's factory hands out resolvers from the standard CreateFormatConverter
// call, so code that knows only the imaging interfaces gets the same chains.
TEST(FormatConverterResolver, FactoryCreatesResolvers) {
    KvComPtr<IWICImagingFactory> factory;
    ASSERT_EQ(KVWICKERNEL_UTILITY::GetImagingFactory(factory.put()), S_OK);
    // In blue, green, red order these are one pure green and one pure red pixel. They come out as
    // gray 149 and 77, so swapped channels would change the second value.
    KvComPtr<MemorySource> source = MakeSource(2, 1, GUID_WICPixelFormat24bppBGR, {0, 255, 0, 0, 0, 255});
    KvComPtr<IWICFormatConverter> converter;
    ASSERT_EQ(factory->CreateFormatConverter(converter.put()), S_OK);
    ASSERT_EQ(converter->Initialize(source.get(), GUID_WICPixelFormat8bppGray, WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom),
              S_OK);
    EXPECT_EQ(Chain(converter.get()), "Color_to_Gray: BGRGrayConverter");
    EXPECT_EQ(ReadAll(converter.get(), 8), (std::vector<BYTE>{149, 77}));

    KvComPtr<IWICVendorImagingFactory> vendor;
    ASSERT_EQ(factory.QueryInterface(vendor.put()), S_OK);
    KvComPtr<IWICFormatConverter> system;
    ASSERT_EQ(vendor->CreateVendorFormatConverter(&GUID_VendorMicrosoftBuiltIn, system.put()), S_OK);
    std::string description;
    // A converter requested from the built-in vendor is not a resolver, so DescribeChain must
    // refuse it with an error instead of treating it as one. This also confirms that the vendor
    // call bypasses the resolver.
    EXPECT_EQ(FormatConverterResolver::DescribeChain(system.get(), &description), E_NOINTERFACE);
}

}  // namespace
