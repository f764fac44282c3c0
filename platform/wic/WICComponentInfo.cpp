// Component information: every published pixel format answers IWICPixelFormatInfo2
// (bits, channels, channel masks, numeric representation, transparency); the codec
// and converter class ids answer IWICComponentInfo only; anything else is
// WINCODEC_ERR_COMPONENTNOTFOUND. Objects are immutable, so free-threaded.
//
// String getters follow the published protocol: (0, null, &actual) gives the length
// with its terminator; a shorter buffer gives WINCODEC_ERR_INSUFFICIENTBUFFER.
#include <cstring>
#include <string>

#include "platform/com/object.h"
#include "platform/wic/WICImagingFactory.h"

namespace {

struct CodecEntry {
    const GUID* clsid;
    WICComponentType type;
    const char* name;
};

// KvWicCreateComponentInfo searches this table from the top and stops at the first equal class id,
// so a second row with the same id would not be reached. Names need not be unique: both PNG
// decoder ids report the same one.
const CodecEntry kCodecs[] = {
    {&CLSID_WICBmpDecoder, WICDecoder, "BMP Decoder"},
    {&CLSID_WICPngDecoder, WICDecoder, "PNG Decoder"},
    {&CLSID_WICPngDecoder2, WICDecoder, "PNG Decoder"},
    {&CLSID_WICIcoDecoder, WICDecoder, "ICO Decoder"},
    {&CLSID_WICJpegDecoder, WICDecoder, "JPEG Decoder"},
    {&CLSID_WICGifDecoder, WICDecoder, "GIF Decoder"},
    {&CLSID_WICTiffDecoder, WICDecoder, "TIFF Decoder"},
    {&CLSID_WICWmpDecoder, WICDecoder, "WMPhoto Decoder"},
    {&CLSID_WICDdsDecoder, WICDecoder, "DDS Decoder"},
    {&CLSID_WICBmpEncoder, WICEncoder, "BMP Encoder"},
    {&CLSID_WICPngEncoder, WICEncoder, "PNG Encoder"},
    {&CLSID_WICJpegEncoder, WICEncoder, "JPEG Encoder"},
    {&CLSID_WICGifEncoder, WICEncoder, "GIF Encoder"},
    {&CLSID_WICTiffEncoder, WICEncoder, "TIFF Encoder"},
    {&CLSID_WICWmpEncoder, WICEncoder, "WMPhoto Encoder"},
    {&CLSID_WICDdsEncoder, WICEncoder, "DDS Encoder"},
    {&CLSID_WICDefaultFormatConverter, WICPixelFormatConverter, "Default Format Converter"},
    {&CLSID_WICFormatConverterHighColor, WICPixelFormatConverter, "High Color Format Converter"},
    {&CLSID_WICFormatConverterNChannel, WICPixelFormatConverter, "N-Channel Format Converter"},
    {&CLSID_WICFormatConverterWMPhoto, WICPixelFormatConverter, "WMPhoto Format Converter"},
};

HRESULT CopyText(const std::string& text, UINT cch, char* buffer, UINT* actual) {
    // A null buffer is accepted only as a length query with cch 0; paired with a non-zero cch it
    // contradicts itself. The length pointer is required even when the caller passes a buffer.
    if (actual == nullptr || (buffer == nullptr && cch != 0)) {
        return E_INVALIDARG;
    }
    // The length is stored before the buffer is looked at, so a call that ends in
    // WINCODEC_ERR_INSUFFICIENTBUFFER still tells the caller what to allocate. "BMP Decoder" has
    // 11 characters, so need is 12: a buffer of 11 fails and one of 12 succeeds.
    const UINT need = UINT(text.size() + 1);
    *actual = need;
    if (buffer == nullptr) {
        return S_OK;
    }
    if (cch < need) {
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    // need counts the terminator that c_str() guarantees, so the copy ends the string without a
    // separate step. A failing call leaves the buffer as it was, with no truncated text.
    std::memcpy(buffer, text.c_str(), need);
    return S_OK;
}

// A getter's answer: E_INVALIDARG for a null out-argument, else the value.
template <class T, class V>
HRESULT Answer(T* out, const V& value) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    *out = value;
    return S_OK;
}

// The IWICComponentInfo slots shared by both kinds of component.
template <class Base>
class ComponentInfoBase : public KvComObject<Base> {
public:
    HRESULT GetComponentType(WICComponentType* type) override { return Answer(type, m_type); }
    HRESULT GetCLSID(CLSID* clsid) override { return Answer(clsid, m_clsid); }
    HRESULT GetSigningStatus(DWORD* status) override { return Answer(status, WICComponentSigned); }
    HRESULT GetAuthor(UINT cch, char* text, UINT* actual) override { return CopyText("Kestrava", cch, text, actual); }
    // This layer stands in for the built-in components.
    HRESULT GetVendorGUID(GUID* vendor) override { return Answer(vendor, GUID_VendorMicrosoftBuiltIn); }
    HRESULT GetVersion(UINT cch, char* text, UINT* actual) override { return CopyText("1.0.0.0", cch, text, actual); }
    HRESULT GetSpecVersion(UINT cch, char* text, UINT* actual) override {
        return CopyText("1.0.0.0", cch, text, actual);
    }
    HRESULT GetFriendlyName(UINT cch, char* text, UINT* actual) override {
        return CopyText(m_name, cch, text, actual);
    }

    // Fills in what the shared getters return. They read these fields without a lock, so this has
    // to run before the object reaches a caller and not again afterwards.
    void Set(const GUID& clsid, WICComponentType type, std::string name) {
        m_clsid = clsid;
        m_type = type;
        m_name = std::move(name);
    }

private:
    GUID m_clsid{};
    WICComponentType m_type = WICDecoder;
    std::string m_name;
};

class CodecInfo final : public ComponentInfoBase<IWICComponentInfo> {};

// Answers from a row of the pixel format table instead of copying its facts. The getters
// dereference m_desc unchecked, so SetFormat must come before any of them.
class PixelFormatInfo final : public ComponentInfoBase<IWICPixelFormatInfo2> {
public:
    // Keeps the pointer, so the descriptor must outlive this object. The format's GUID also serves
    // as the component's class id, which makes GetCLSID and GetFormatGUID give the same value.
    void SetFormat(const KvWicPixelFormatDesc* d) {
        m_desc = d;
        Set(d->guid, WICPixelFormat, d->name);
    }

    HRESULT GetFormatGUID(GUID* format) override { return Answer(format, m_desc->guid); }
    HRESULT GetColorContext(IWICColorContext** context) override {
        if (context == nullptr) {
            return E_INVALIDARG;
        }
        *context = nullptr;
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT GetBitsPerPixel(UINT* bits) override { return Answer(bits, m_desc->bitsPerPixel); }
    HRESULT GetChannelCount(UINT* count) override { return Answer(count, m_desc->channelCount); }
    // Channel i's bits in the little-endian pixel value; mask bytes = whole bytes of a pixel.
    HRESULT GetChannelMask(UINT index, UINT cb, BYTE* mask, UINT* actual) override {
        // An index equal to the channel count is already out of range. This also turns away every
        // index for a format with no channels, so ChannelBits cannot divide by zero.
        if (actual == nullptr || index >= m_desc->channelCount || (mask == nullptr && cb != 0)) {
            return E_INVALIDARG;
        }
        // Rounds up to whole bytes: 1 bit per pixel gives 1 byte, 16 give 2 and 24 give 3.
        const UINT bytes = (m_desc->bitsPerPixel + 7) / 8;
        *actual = bytes;
        if (mask == nullptr) {
            return S_OK;
        }
        if (cb < bytes) {
            return WINCODEC_ERR_INSUFFICIENTBUFFER;
        }
        UINT first = 0, width = 0;
        ChannelBits(index, &first, &width);
        // The loop below only sets bits, so the mask has to start at zero. Just the mask's own
        // bytes are cleared; the rest of a longer buffer is left alone.
        std::memset(mask, 0, bytes);
        // Bit b of the pixel lies in byte b / 8, lowest bit first. Channel 1 of 16bppBGR565 starts
        // at bit 5 and is 6 wide, so bits 5 to 10 are set and the mask bytes are E0 07.
        for (UINT b = first; b < first + width; ++b) {
            mask[b / 8] |= BYTE(1u << (b % 8));
        }
        return S_OK;
    }
    HRESULT SupportsTransparency(BOOL* result) override { return Answer(result, m_desc->hasAlpha); }
    HRESULT GetNumericRepresentation(WICPixelFormatNumericRepresentation* numeric) override {
        return Answer(numeric, WICPixelFormatNumericRepresentation(m_desc->numeric));
    }

private:
    // Finds a channel's lowest bit and its width, counting channels from the low end of the pixel.
    // Packed formats with unequal fields are matched by GUID first, because the division at the
    // end would get them wrong. That division gives 24 / 3 = 8 bits for three channels in 24 bits;
    // 32 bits do not divide by 3, so a fourth, unused channel is assumed and 32 / 4 = 8. The index
    // is not checked here: GetChannelMask has done it.
    void ChannelBits(UINT index, UINT* first, UINT* width) const {
        const GUID& g = m_desc->guid;
        const UINT bpp = m_desc->bitsPerPixel, ch = m_desc->channelCount;
        // An index into a palette is one value whatever channel count the table gives, so the mask
        // covers the whole pixel, as it does for a single channel.
        if (m_desc->IsIndexed() || ch == 1) {
            *first = 0;
            *width = bpp;
        } else if (g == GUID_WICPixelFormat16bppBGR565) {
            static const UINT f[] = {0, 5, 11}, w[] = {5, 6, 5};
            *first = f[index];
            *width = w[index];
        } else if (g == GUID_WICPixelFormat16bppBGR555 || g == GUID_WICPixelFormat16bppBGRA5551) {
            // The two formats share their first three fields. The fourth, bit 15, is reached only
            // if the descriptor counts four channels, because the index has been checked against
            // that count.
            static const UINT f[] = {0, 5, 10, 15}, w[] = {5, 5, 5, 1};
            *first = f[index];
            *width = w[index];
        } else if (g == GUID_WICPixelFormat32bppBGR101010 || g == GUID_WICPixelFormat32bppR10G10B10A2 ||
                   g == GUID_WICPixelFormat32bppR10G10B10A2HDR10) {
            static const UINT f[] = {0, 10, 20, 30}, w[] = {10, 10, 10, 2};
            *first = f[index];
            *width = w[index];
        } else {
            // Equal channels, or equal channels plus an unused one (32bppBGR, 64bppRGB...).
            const UINT each = bpp % ch == 0 ? bpp / ch : bpp / (ch + 1);
            *first = index * each;
            *width = each;
        }
    }

    const KvWicPixelFormatDesc* m_desc = nullptr;
};

}  // namespace

HRESULT KvWicCreateComponentInfo(REFCLSID clsid, IWICComponentInfo** ppInfo) {
    if (ppInfo == nullptr) {
        return E_INVALIDARG;
    }
    *ppInfo = nullptr;
    // Pixel formats are tried first, with the format GUID taken as a class id. A GUID found here
    // does not reach the codec table.
    if (const KvWicPixelFormatDesc* d = KvWicFindPixelFormat(clsid)) {
        return KvCreateComObject<PixelFormatInfo>(KV_IID_OF(IWICComponentInfo), reinterpret_cast<void**>(ppInfo),
                                                  [&](PixelFormatInfo* p) {
                                                      p->SetFormat(d);
                                                      return S_OK;
                                                  });
    }
    for (const CodecEntry& c : kCodecs) {
        if (*c.clsid == clsid) {
            return KvCreateComObject<CodecInfo>(KV_IID_OF(IWICComponentInfo), reinterpret_cast<void**>(ppInfo),
                                                [&](CodecInfo* p) {
                                                    // The literal from the table becomes the object's
                                                    // own std::string, while the class id is copied by
                                                    // value, so nothing in the object refers to the
                                                    // caller's clsid.
                                                    p->Set(clsid, c.type, c.name);
                                                    return S_OK;
                                                });
        }
    }
    return WINCODEC_ERR_COMPONENTNOTFOUND;
}
