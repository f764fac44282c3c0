// The GIF encoder over giflib's streaming calls (EGifPutLine: no copy of the image).
//
// Formats: 1/2/4/8bppIndexed are written as they are, with a colour table of 2^bits
// entries (the palette padded with black); any other format becomes 8bppIndexed with
// the frame's palette, or an optimised one of at most 256 colours of the source. The
// first palette entry whose alpha is 0 becomes the transparent index (a graphic
// control extension). The file is GIF89a with one image filling the screen and the
// table as the global one; the resolution is not stored (GIF has none). Sides above
// 65535 give WINCODEC_ERR_IMAGESIZEOUTOFRANGE.
#include <gif_lib.h>

#include <cstring>
#include <memory>
#include <new>

#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICEncoderBase.h"

namespace kvwic {

namespace {

struct GifSink {
    IStream* stream;
    HRESULT error;
    bool closed;  // set while an abandoned file is freed: nothing more is written
};

int GifWrite(GifFileType* gif, const GifByteType* data, int size) {
    GifSink* sink = static_cast<GifSink*>(gif->UserData);
    if (sink->closed || FAILED(sink->error)) {
        return 0;
    }
    if (size <= 0) {
        return 0;
    }
    const HRESULT hr = KvWicWriteAll(sink->stream, data, ULONG(size));
    if (FAILED(hr)) {
        sink->error = hr;
        return 0;
    }
    return size;
}

class GifFrame final : public KvWicFrameEncodeBase {
public:
    explicit GifFrame(KvWicEncoderBase* encoder) : KvWicFrameEncodeBase(encoder) {}

protected:
    ~GifFrame() override {
        if (m_gif != nullptr) {
            m_sink.closed = true;
            int error = 0;
            EGifCloseFile(m_gif, &error);
        }
    }

    GUID NearestFormat(REFGUID wanted) const override {
        if (wanted == GUID_WICPixelFormat1bppIndexed || wanted == GUID_WICPixelFormat2bppIndexed ||
            wanted == GUID_WICPixelFormat4bppIndexed || wanted == GUID_WICPixelFormat8bppIndexed) {
            return wanted;
        }
        return GUID_WICPixelFormat8bppIndexed;
    }

    HRESULT BeginImage() override {
        if (Width() > 0xFFFF || Height() > 0xFFFF) {
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        }
        const std::vector<WICColor>& colors = PaletteColors();
        if (colors.empty()) {
            return WINCODEC_ERR_PALETTEUNAVAILABLE;
        }
        const int bpp = int(BitsPerPixel());
        const int entries = 1 << bpp;
        GifColorType table[256] = {};
        int transparent = -1;
        for (size_t i = 0; i < colors.size() && i < size_t(entries); ++i) {
            table[i] = GifColorType{GifByteType(colors[i] >> 16), GifByteType(colors[i] >> 8), GifByteType(colors[i])};
            if (transparent < 0 && (colors[i] >> 24) == 0) {
                transparent = int(i);
            }
        }
        m_row.reset(new (std::nothrow) GifPixelType[Width()]);
        if (!m_row) {
            return E_OUTOFMEMORY;
        }
        m_sink = GifSink{Stream(), S_OK, false};
        int error = 0;
        m_gif = EGifOpen(&m_sink, GifWrite, &error);
        if (m_gif == nullptr) {
            return E_OUTOFMEMORY;
        }
        EGifSetGifVersion(m_gif, true);
        ColorMapObject* map = GifMakeMapObject(entries, table);
        if (map == nullptr) {
            return E_OUTOFMEMORY;
        }
        int ok = EGifPutScreenDesc(m_gif, int(Width()), int(Height()), bpp, 0, map);
        GifFreeMapObject(map);
        if (ok == GIF_OK && transparent >= 0) {
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, transparent};
            GifByteType ext[4];
            const size_t n = EGifGCBToExtension(&gcb, ext);
            ok = EGifPutExtension(m_gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
        }
        if (ok == GIF_OK) {
            ok = EGifPutImageDesc(m_gif, 0, 0, int(Width()), int(Height()), false, nullptr);
        }
        return ok == GIF_OK ? S_OK : Failure();
    }

    HRESULT WriteRows(const BYTE* rows, UINT stride, UINT count) override {
        const UINT bpp = BitsPerPixel();
        const UINT width = Width();
        for (UINT r = 0; r < count; ++r) {
            const BYTE* src = rows + size_t(r) * stride;
            // giflib masks the line in place, so it always gets a copy, one index a byte.
            if (bpp == 8) {
                std::memcpy(m_row.get(), src, width);
            } else {
                const UINT perByte = 8 / bpp, mask = (1u << bpp) - 1;
                for (UINT x = 0; x < width; ++x) {
                    const UINT shift = 8 - bpp - (x % perByte) * bpp;
                    m_row[x] = GifPixelType((src[x / perByte] >> shift) & mask);
                }
            }
            if (EGifPutLine(m_gif, m_row.get(), int(width)) != GIF_OK) {
                return Failure();
            }
        }
        return S_OK;
    }

    HRESULT EndImage() override {
        // Writes the trailer and frees the file whatever happens; a failed trailer
        // write shows only in the sink.
        int error = 0;
        const int ok = EGifCloseFile(m_gif, &error);
        m_gif = nullptr;
        return ok == GIF_OK && SUCCEEDED(m_sink.error) ? S_OK : Failure();
    }

private:
    HRESULT Failure() const { return FAILED(m_sink.error) ? m_sink.error : WINCODEC_ERR_INTERNALERROR; }

    GifFileType* m_gif = nullptr;
    GifSink m_sink{};
    std::unique_ptr<GifPixelType[]> m_row;
};

class GifEncoder final : public KvWicEncoderBase {
public:
    GifEncoder() : KvWicEncoderBase(GUID_ContainerFormatGif, {}) {}

protected:
    HRESULT CreateFrame(KvWicFrameEncodeBase** frame) override {
        GifFrame* f = new (std::nothrow) GifFrame(this);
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

HRESULT KvWicCreateGifEncoder(IWICBitmapEncoder** out) {
    if (out == nullptr) {
        return E_INVALIDARG;
    }
    return KvCreateComObject<kvwic::GifEncoder>(KV_IID_OF(IWICBitmapEncoder), reinterpret_cast<void**>(out),
                                                [](kvwic::GifEncoder*) { return S_OK; });
}
