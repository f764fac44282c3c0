// Component information for pixel formats and codecs.
#include <cstring>

#include "tests/platform/wic/wic_test_util.h"

namespace {

// Padding is not a channel but alpha is: 32bppBGR gives 3, 32bppPRGBA gives 4, and
// 144bpp8ChannelsAlpha gives 8 + 1 channels of 16 bits.
TEST(WicComponentInfo, PixelFormatsGiveBitsAndChannels) {
    struct Case {
        GUID format;
        UINT bits, channels;
    } cases[] = {
        {GUID_WICPixelFormatBlackWhite, 1, 1},       {GUID_WICPixelFormat2bppIndexed, 2, 1},
        {GUID_WICPixelFormat16bppBGRA5551, 16, 4},   {GUID_WICPixelFormat24bppRGB, 24, 3},
        {GUID_WICPixelFormat32bppBGR, 32, 3},        {GUID_WICPixelFormat32bppPRGBA, 32, 4},
        {GUID_WICPixelFormat32bppBGR101010, 32, 3},  {GUID_WICPixelFormat48bppBGR, 48, 3},
        {GUID_WICPixelFormat64bppCMYK, 64, 4},       {GUID_WICPixelFormat80bppCMYKAlpha, 80, 5},
        {GUID_WICPixelFormat128bppRGBFloat, 128, 3}, {GUID_WICPixelFormat144bpp8ChannelsAlpha, 144, 9},
        {GUID_WICPixelFormat8bppAlpha, 8, 1},        {GUID_WICPixelFormat32bppGrayFloat, 32, 1},
    };
    for (const Case& c : cases) {
        KvComPtr<IWICComponentInfo> info;
        ASSERT_EQ(KvWicCreateComponentInfo(c.format, info.put()), S_OK);
        KvComPtr<IWICPixelFormatInfo> pf;
        ASSERT_EQ(info->QueryInterface(IID_IWICPixelFormatInfo, pf.put_void()), S_OK);
        UINT bits = 0, channels = 0;
        GUID g{};
        WICComponentType type{};
        ASSERT_EQ(pf->GetBitsPerPixel(&bits), S_OK);
        ASSERT_EQ(pf->GetChannelCount(&channels), S_OK);
        ASSERT_EQ(pf->GetFormatGUID(&g), S_OK);
        ASSERT_EQ(pf->GetComponentType(&type), S_OK);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(channels, c.channels);
        EXPECT_EQ(g, c.format);
        EXPECT_EQ(type, WICPixelFormat);
    }
    // Every listed format answers, with the table's facts.
    for (const KvWicPixelFormatDesc& d : KvWicPixelFormats()) {
        // Asks for IWICPixelFormatInfo2 where the loop above asks for IWICPixelFormatInfo, so both
        // interfaces are covered.
        KvComPtr<IWICComponentInfo> info;
        ASSERT_EQ(KvWicCreateComponentInfo(d.guid, info.put()), S_OK) << d.name;
        KvComPtr<IWICPixelFormatInfo2> pf;
        ASSERT_EQ(info->QueryInterface(IID_IWICPixelFormatInfo2, pf.put_void()), S_OK);
        UINT bits = 0;
        ASSERT_EQ(pf->GetBitsPerPixel(&bits), S_OK);
        EXPECT_EQ(bits, d.bitsPerPixel) << d.name;
    }
}

TEST(WicComponentInfo, ChannelMasksAndNames) {
    KvComPtr<IWICComponentInfo> info;
    ASSERT_EQ(KvWicCreateComponentInfo(GUID_WICPixelFormat16bppBGR565, info.put()), S_OK);
    KvComPtr<IWICPixelFormatInfo> pf;
    ASSERT_EQ(info->QueryInterface(IID_IWICPixelFormatInfo, pf.put_void()), S_OK);
    BYTE mask[2] = {};
    UINT actual = 0;
    // Channels count from the lowest bits, blue first, so index 1 is green. Its mask 0x07E0 is
    // stored low byte first: 0xE0, then 0x07.
    ASSERT_EQ(pf->GetChannelMask(1, 2, mask, &actual), S_OK);  // green: bits 5 to 10
    EXPECT_EQ(actual, 2u);
    EXPECT_EQ(mask[0], 0xE0);
    EXPECT_EQ(mask[1], 0x07);
    // BGR565 has channels 0 to 2 and a two-byte mask, so index 3 is out of range and a one-byte
    // buffer is too small.
    EXPECT_EQ(pf->GetChannelMask(3, 2, mask, &actual), E_INVALIDARG);
    EXPECT_EQ(pf->GetChannelMask(0, 1, mask, &actual), WINCODEC_ERR_INSUFFICIENTBUFFER);

    // A size query: no buffer and length 0 still succeed and report the length with its
    // terminator, 11 characters + 1 = 12. A real buffer that is too short, like the 5 bytes below,
    // is an error instead.
    ASSERT_EQ(pf->GetFriendlyName(0, nullptr, &actual), S_OK);
    EXPECT_EQ(actual, sizeof("16bppBGR565"));
    char name[32];
    EXPECT_EQ(pf->GetFriendlyName(5, name, &actual), WINCODEC_ERR_INSUFFICIENTBUFFER);
    ASSERT_EQ(pf->GetFriendlyName(sizeof name, name, &actual), S_OK);
    EXPECT_STREQ(name, "16bppBGR565");
}

TEST(WicComponentInfo, CodecsAreComponentsButNotPixelFormats) {
    const GUID codecs[] = {CLSID_WICTiffDecoder, CLSID_WICPngEncoder, CLSID_WICWmpDecoder};
    for (const GUID& id : codecs) {
        KvComPtr<IWICComponentInfo> info;
        ASSERT_EQ(KvWicCreateComponentInfo(id, info.put()), S_OK);
        CLSID clsid{};
        ASSERT_EQ(info->GetCLSID(&clsid), S_OK);
        EXPECT_EQ(clsid, id);
        // Starts as a non-null value, so the check below proves that the failed query cleared it.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(info->QueryInterface(IID_IWICPixelFormatInfo, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    KvComPtr<IWICComponentInfo> info;
    // Neither GUID names a component: the don't-care format has no layout to describe, and a
    // container format GUID stands for a file type, not for a codec class.
    EXPECT_EQ(KvWicCreateComponentInfo(GUID_WICPixelFormatDontCare, info.put()), WINCODEC_ERR_COMPONENTNOTFOUND);
    EXPECT_EQ(KvWicCreateComponentInfo(GUID_ContainerFormatTiff, info.put()), WINCODEC_ERR_COMPONENTNOTFOUND);
}

}  // namespace
