/*
 * Holds one constant table with a row of facts for each listed WIC pixel format, and answers
 * questions from it. KvWicPixelFormats hands out the whole table as a span, and
 * KvWicFindPixelFormat scans it by GUID and returns a pointer into it. KvWicRowBytes stands apart
 * from the table: it turns a depth, usually taken from a found entry, and a width into a checked
 * 32-bit row size. The table is constant and nothing here changes state, so calls can come in any
 * order and from any thread.
 */
#include "platform/wic/WICPixelFormatTable.h"

#include "platform/wic/wincodec.h"

namespace {

// KvWicPixelFormatDesc::IsIndexed compares numeric with the literal 1, so this value has to stay
// equal to 1 for the indexed rows to be recognised.
constexpr DWORD kIdx = WICPixelFormatNumericRepresentationIndexed;
constexpr DWORD kUInt = WICPixelFormatNumericRepresentationUnsignedInteger;
constexpr DWORD kFixed = WICPixelFormatNumericRepresentationFixed;
constexpr DWORD kFloat = WICPixelFormatNumericRepresentationFloat;

// One name gives both the GUID constant and the text, so the two cannot drift apart: 24bppBGR
// becomes GUID_WICPixelFormat24bppBGR and "24bppBGR". Names may start with a digit because they
// are pasted onto the prefix before they have to be identifiers.
#define KV_PF(name, bits, channels, numeric, alpha) \
    KvWicPixelFormatDesc { GUID_WICPixelFormat##name, #name, bits, channels, numeric, alpha }

// The bits are those of the stored pixel with its padding, so bits divided by channels is not
// always a channel's width: 32bppBGR has 32 bits but 3 channels. Channels include alpha, as in
// 40bppCMYKAlpha with 5. BlackWhite is one bit deep yet not indexed, since it needs no palette.
constexpr KvWicPixelFormatDesc kFormats[] = {
    KV_PF(1bppIndexed, 1, 1, kIdx, false),
    KV_PF(2bppIndexed, 2, 1, kIdx, false),
    KV_PF(4bppIndexed, 4, 1, kIdx, false),
    KV_PF(8bppIndexed, 8, 1, kIdx, false),
    KV_PF(BlackWhite, 1, 1, kUInt, false),
    KV_PF(2bppGray, 2, 1, kUInt, false),
    KV_PF(4bppGray, 4, 1, kUInt, false),
    KV_PF(8bppGray, 8, 1, kUInt, false),
    KV_PF(16bppBGR555, 16, 3, kUInt, false),
    KV_PF(16bppBGR565, 16, 3, kUInt, false),
    KV_PF(16bppGray, 16, 1, kUInt, false),
    KV_PF(24bppBGR, 24, 3, kUInt, false),
    KV_PF(24bppRGB, 24, 3, kUInt, false),
    KV_PF(32bppBGR, 32, 3, kUInt, false),
    KV_PF(32bppBGRA, 32, 4, kUInt, true),
    KV_PF(32bppPBGRA, 32, 4, kUInt, true),
    KV_PF(32bppGrayFloat, 32, 1, kFloat, false),
    KV_PF(48bppRGBFixedPoint, 48, 3, kFixed, false),
    KV_PF(16bppGrayFixedPoint, 16, 1, kFixed, false),
    KV_PF(32bppBGR101010, 32, 3, kUInt, false),
    KV_PF(48bppRGB, 48, 3, kUInt, false),
    KV_PF(64bppRGBA, 64, 4, kUInt, true),
    KV_PF(64bppPRGBA, 64, 4, kUInt, true),
    KV_PF(96bppRGBFixedPoint, 96, 3, kFixed, false),
    KV_PF(128bppRGBAFloat, 128, 4, kFloat, true),
    KV_PF(128bppPRGBAFloat, 128, 4, kFloat, true),
    KV_PF(128bppRGBFloat, 128, 3, kFloat, false),
    KV_PF(32bppCMYK, 32, 4, kUInt, false),
    KV_PF(64bppRGBAFixedPoint, 64, 4, kFixed, true),
    KV_PF(128bppRGBAFixedPoint, 128, 4, kFixed, true),
    KV_PF(64bppCMYK, 64, 4, kUInt, false),
    KV_PF(24bpp3Channels, 24, 3, kUInt, false),
    KV_PF(32bpp4Channels, 32, 4, kUInt, false),
    KV_PF(40bpp5Channels, 40, 5, kUInt, false),
    KV_PF(48bpp6Channels, 48, 6, kUInt, false),
    KV_PF(56bpp7Channels, 56, 7, kUInt, false),
    KV_PF(64bpp8Channels, 64, 8, kUInt, false),
    KV_PF(48bpp3Channels, 48, 3, kUInt, false),
    KV_PF(64bpp4Channels, 64, 4, kUInt, false),
    KV_PF(80bpp5Channels, 80, 5, kUInt, false),
    KV_PF(96bpp6Channels, 96, 6, kUInt, false),
    KV_PF(112bpp7Channels, 112, 7, kUInt, false),
    KV_PF(128bpp8Channels, 128, 8, kUInt, false),
    KV_PF(40bppCMYKAlpha, 40, 5, kUInt, true),
    KV_PF(80bppCMYKAlpha, 80, 5, kUInt, true),
    KV_PF(32bpp3ChannelsAlpha, 32, 4, kUInt, true),
    KV_PF(40bpp4ChannelsAlpha, 40, 5, kUInt, true),
    KV_PF(48bpp5ChannelsAlpha, 48, 6, kUInt, true),
    KV_PF(56bpp6ChannelsAlpha, 56, 7, kUInt, true),
    KV_PF(64bpp7ChannelsAlpha, 64, 8, kUInt, true),
    KV_PF(72bpp8ChannelsAlpha, 72, 9, kUInt, true),
    KV_PF(64bpp3ChannelsAlpha, 64, 4, kUInt, true),
    KV_PF(80bpp4ChannelsAlpha, 80, 5, kUInt, true),
    KV_PF(96bpp5ChannelsAlpha, 96, 6, kUInt, true),
    KV_PF(112bpp6ChannelsAlpha, 112, 7, kUInt, true),
    KV_PF(128bpp7ChannelsAlpha, 128, 8, kUInt, true),
    KV_PF(144bpp8ChannelsAlpha, 144, 9, kUInt, true),
    KV_PF(64bppRGBAHalf, 64, 4, kFloat, true),
    KV_PF(48bppRGBHalf, 48, 3, kFloat, false),
    KV_PF(32bppRGBE, 32, 4, kFloat, false),
    KV_PF(16bppGrayHalf, 16, 1, kFloat, false),
    KV_PF(32bppGrayFixedPoint, 32, 1, kFixed, false),
    KV_PF(64bppRGBFixedPoint, 64, 3, kFixed, false),
    KV_PF(128bppRGBFixedPoint, 128, 3, kFixed, false),
    KV_PF(64bppRGBHalf, 64, 3, kFloat, false),
    KV_PF(8bppAlpha, 8, 1, kUInt, true),
    KV_PF(16bppBGRA5551, 16, 4, kUInt, true),
    KV_PF(32bppRGB, 32, 3, kUInt, false),
    KV_PF(32bppRGBA, 32, 4, kUInt, true),
    KV_PF(32bppPRGBA, 32, 4, kUInt, true),
    KV_PF(32bppR10G10B10A2, 32, 4, kUInt, true),
    KV_PF(32bppR10G10B10A2HDR10, 32, 4, kUInt, true),
    KV_PF(48bppBGR, 48, 3, kUInt, false),
    KV_PF(48bppBGRFixedPoint, 48, 3, kFixed, false),
    KV_PF(64bppRGB, 64, 3, kUInt, false),
    KV_PF(64bppBGRA, 64, 4, kUInt, true),
    KV_PF(64bppPBGRA, 64, 4, kUInt, true),
    KV_PF(64bppBGRAFixedPoint, 64, 4, kFixed, true),
    KV_PF(64bppPRGBAHalf, 64, 4, kFloat, true),
    KV_PF(96bppRGBFloat, 96, 3, kFloat, false),
    KV_PF(8bppY, 8, 1, kUInt, false),
    KV_PF(8bppCb, 8, 1, kUInt, false),
    KV_PF(8bppCr, 8, 1, kUInt, false),
    KV_PF(16bppCbCr, 16, 2, kUInt, false),
    KV_PF(16bppYQuantizedDctCoefficients, 16, 1, WICPixelFormatNumericRepresentationSignedInteger, false),
    KV_PF(16bppCbQuantizedDctCoefficients, 16, 1, WICPixelFormatNumericRepresentationSignedInteger, false),
    KV_PF(16bppCrQuantizedDctCoefficients, 16, 1, WICPixelFormatNumericRepresentationSignedInteger, false),
};
#undef KV_PF

}  // namespace

// The span refers to static storage, so it and pointers into it stay valid for the life of the
// program.
std::span<const KvWicPixelFormatDesc> KvWicPixelFormats() { return kFormats; }

// Linear search by whole GUID. The result points into the static table, so the caller neither
// frees it nor needs to copy it.
const KvWicPixelFormatDesc* KvWicFindPixelFormat(REFGUID format) {
    for (const KvWicPixelFormatDesc& d : kFormats) {
        if (d.guid == format) {
            return &d;
        }
    }
    // Reached for an unlisted GUID, so callers have to test the result before reading a field.
    return nullptr;
}

// The product is formed in 64 bits, where two 32-bit factors plus 7 cannot overflow. Adding 7
// rounds up to a whole byte: 9 pixels of 1 bit give (9 + 7) / 8 = 2.
bool KvWicRowBytes(UINT bitsPerPixel, UINT width, UINT* rowBytes) {
    const uint64_t bytes = (uint64_t(bitsPerPixel) * width + 7) / 8;
    // 128 bits by 0x10000000 pixels is exactly 2^32 bytes, one more than fits, and is refused.
    // *rowBytes is then left unwritten, so it must not be read after false.
    if (bytes > 0xFFFFFFFFull) {
        return false;
    }
    *rowBytes = static_cast<UINT>(bytes);
    return true;
}
