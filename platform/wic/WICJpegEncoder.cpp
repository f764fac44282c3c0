// The JPEG encoder over libjpeg-turbo (the compression itself is WICJpegCompressor).
//
// Formats written: 8bppGray (one component), 24bppBGR (YCbCr 4:2:0), 32bppCMYK (Adobe
// marker, values stored inverted). Any other format goes to 8bppGray when it is a
// single-channel format that is not indexed, else to 24bppBGR.
//
// Options: "ImageQuality" (VT_R4, 0.9): libjpeg's quality round(q x 100), clamped to
// 1..100, so 0.9 gives the file `cjpeg -quality 90` writes. After SetResolution the
// JFIF header holds the density in dots per inch (rounded, 1..65535), else unit 0 at
// 1:1 (no resolution). CMYK files carry no JFIF header, so no density.
#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICEncoderBase.h"
#include "platform/wic/WICJpegCompressor.h"
#include "platform/wic/WICPixelFormatTable.h"

namespace kvwic {

namespace {

constexpr float kDefaultImageQuality = 0.9f;
constexpr UINT kJpegMaxDimension = 65500;  // libjpeg's JPEG_MAX_DIMENSION

const KvWicEncoderOption kJpegOptions[] = {
    {"ImageQuality", VT_R4, kDefaultImageQuality},
};

class JpegFrame final : public KvWicFrameEncodeBase {
public:
    explicit JpegFrame(KvWicEncoderBase* encoder) : KvWicFrameEncodeBase(encoder) {}

protected:
    GUID NearestFormat(REFGUID wanted) const override {
        if (wanted == GUID_WICPixelFormat8bppGray || wanted == GUID_WICPixelFormat24bppBGR ||
            wanted == GUID_WICPixelFormat32bppCMYK) {
            return wanted;
        }
        const KvWicPixelFormatDesc* d = KvWicFindPixelFormat(wanted);
        if (d != nullptr && d->channelCount == 1 && !d->IsIndexed()) {
            return GUID_WICPixelFormat8bppGray;
        }
        return GUID_WICPixelFormat24bppBGR;
    }

    HRESULT ReadOptions(IPropertyBag2* bag) override {
        VARIANT v;
        if (ReadOption(bag, "ImageQuality", VT_R4, &v)) {
            m_quality = KvJpegQualityFromImageQuality(v.fltVal);
        }
        return S_OK;
    }

    HRESULT BeginImage() override {
        if (Width() > kJpegMaxDimension || Height() > kJpegMaxDimension) {
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        }
        KvJpegSettings s;
        s.width = Width();
        s.height = Height();
        s.input = Format() == GUID_WICPixelFormat8bppGray   ? KvJpegInput::Gray8
                  : Format() == GUID_WICPixelFormat32bppCMYK ? KvJpegInput::Cmyk32
                                                              : KvJpegInput::Bgr24;
        s.quality = m_quality;
        if (HasResolution()) {
            s.writeDensity = true;
            s.dpiX = KvJpegDensityFromDpi(DpiX());
            s.dpiY = KvJpegDensityFromDpi(DpiY());
        }
        return m_compressor.Start(Stream(), s);
    }

    HRESULT WriteRows(const BYTE* rows, UINT stride, UINT count) override {
        return m_compressor.WriteRows(rows, stride, count);
    }

    HRESULT EndImage() override { return m_compressor.Finish(); }

private:
    int m_quality = KvJpegQualityFromImageQuality(kDefaultImageQuality);
    KvJpegCompressor m_compressor;
};

class JpegEncoder final : public KvWicEncoderBase {
public:
    JpegEncoder() : KvWicEncoderBase(GUID_ContainerFormatJpeg, kJpegOptions) {}

protected:
    HRESULT CreateFrame(KvWicFrameEncodeBase** frame) override {
        JpegFrame* f = new (std::nothrow) JpegFrame(this);
        if (f == nullptr) {
            return E_OUTOFMEMORY;
        }
        f->AddRef();
        *frame = f;
        return S_OK;
    }
};

}  // namespace

}  // namespace kvwic

HRESULT KvWicCreateJpegEncoder(IWICBitmapEncoder** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    return KvCreateComObject<kvwic::JpegEncoder>(KV_IID_OF(IWICBitmapEncoder), reinterpret_cast<void**>(out),
                                                 [](kvwic::JpegEncoder*) { return S_OK; });
}
