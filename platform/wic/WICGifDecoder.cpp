// The GIF decoder over giflib's record calls (DGifSlurp would hold every frame).
//
// One 8bppIndexed frame per image at the image's own size, not composited onto the
// screen. Palette: the image's local table, else the global one, else 256 grays; the
// transparent index of the graphic control extension before the image has alpha 0.
// No resolution (0 x 0). The decoder's palette is the global table.
//
// Initialize reads the header and counts the images in one pass that skips their
// data (DGifGetCodeNext), keeping only each image descriptor's offset and size: a
// file cut short or damaged after some images keeps those. Frames decode on demand
// from their descriptor: rows forward, an earlier row starts the image again;
// interlaced images whole on first use, after which the rows of the passes that
// decoded are served. Rows that cannot be decoded give WINCODEC_ERR_BADIMAGE after
// the rows before them; a bad header or a file without an image
// WINCODEC_ERR_BADHEADER; width x height above the decode cap
// WINCODEC_ERR_IMAGESIZEOUTOFRANGE from GetFrame.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/wic/WICCodecs.h"
#include "platform/wic/WICDecoderBase.h"
#include "platform/wic/WICImageLimits.h"
#include "platform/wic/WICPixelCopy.h"

namespace kvwic {

namespace {

constexpr size_t kInputBufferBytes = 64 * 1024;

// The file's bytes for giflib, read ahead in blocks; giflib asks for a few at a time.
struct GifInput {
    const KvWicStreamReader* reader = nullptr;
    UINT64 offset = 0;  // file offset of the next byte giflib gets
    HRESULT streamError = S_OK;
    std::unique_ptr<BYTE[]> buffer;
    UINT64 bufferStart = 0;  // file offset of buffer[0]
    size_t bufferLen = 0;
};

int GifReadData(GifFileType* gif, GifByteType* out, int size) {
    GifInput* in = static_cast<GifInput*>(gif->UserData);
    int done = 0;
    while (done < size) {
        if (in->offset < in->bufferStart || in->offset >= in->bufferStart + in->bufferLen) {
            ULONG got = 0;
            const HRESULT hr = in->reader->ReadAt(in->offset, in->buffer.get(), ULONG(kInputBufferBytes), &got);
            if (FAILED(hr)) {
                in->streamError = hr;
                return done;
            }
            in->bufferStart = in->offset;
            in->bufferLen = got;
            if (got == 0) {
                return done;
            }
        }
        const size_t at = size_t(in->offset - in->bufferStart);
        const size_t take = std::min(size_t(size - done), in->bufferLen - at);
        std::memcpy(out + done, in->buffer.get() + at, take);
        done += int(take);
        in->offset += take;
    }
    return done;
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// Where an image is and what its descriptor says.
struct GifImageRecord {
    UINT64 descriptor;  // offset of its ',' introducer
    UINT width;
    UINT height;
    int transparent;  // -1 for none
};

std::vector<WICColor> ColorsOf(const ColorMapObject* map, int transparent) {
    std::vector<WICColor> colors;
    if (map != nullptr && map->ColorCount > 0 && map->Colors != nullptr) {
        colors.resize(size_t(std::min(map->ColorCount, 256)));
        for (size_t i = 0; i < colors.size(); ++i) {
            const GifColorType& c = map->Colors[i];
            colors[i] = 0xFF000000u | (WICColor(c.Red) << 16) | (WICColor(c.Green) << 8) | c.Blue;
        }
    } else {
        colors.resize(256);
        for (UINT i = 0; i < 256; ++i) {
            colors[i] = 0xFF000000u | i * 0x010101u;
        }
    }
    if (transparent >= 0 && size_t(transparent) < colors.size()) {
        colors[size_t(transparent)] &= 0x00FFFFFFu;
    }
    return colors;
}

HRESULT OpenGif(GifInput* input, GifHandle* out) {
    input->offset = 0;
    int error = 0;
    GifFileType* gif = DGifOpen(input, GifReadData, &error);
    if (gif == nullptr) {
        if (FAILED(input->streamError)) {
            return input->streamError;
        }
        return error == D_GIF_ERR_NOT_ENOUGH_MEM ? E_OUTOFMEMORY : WINCODEC_ERR_BADHEADER;
    }
    out->reset(gif);
    return S_OK;
}

HRESULT GifFailure(const GifInput& input, HRESULT code) { return FAILED(input.streamError) ? input.streamError : code; }

// Skips an extension's or an image's remaining data blocks.
bool SkipExtension(GifFileType* gif, GifByteType* block) {
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
            return false;
        }
    }
    return true;
}

class GifFrame final : public KvWicFrameBase {
public:
    explicit GifFrame(std::shared_ptr<std::mutex> lock) : KvWicFrameBase(std::move(lock)) {}

    HRESULT Init(std::shared_ptr<const KvWicStreamReader> reader, const GifImageRecord& record) {
        m_reader = std::move(reader);
        m_record = record;
        m_input.reader = m_reader.get();
        m_input.buffer.reset(new (std::nothrow) BYTE[kInputBufferBytes]);
        if (!m_input.buffer) {
            return E_OUTOFMEMORY;
        }
        HRESULT hr = OpenAtImage();
        if (FAILED(hr)) {
            return hr;
        }
        const ColorMapObject* map = m_gif->Image.ColorMap != nullptr ? m_gif->Image.ColorMap : m_gif->SColorMap;
        hr = SetFrameInfo(record.width, record.height, GUID_WICPixelFormat8bppIndexed, 0.0, 0.0);
        if (FAILED(hr)) {
            return hr;
        }
        SetFramePalette(ColorsOf(map, record.transparent));
        m_interlaced = m_gif->Image.Interlace;
        return S_OK;
    }

protected:
    HRESULT OnCopyPixels(const WICRect& rect, UINT stride, BYTE* buffer) override {
        return m_interlaced ? CopyFromImage(rect, stride, buffer) : CopyRows(rect, stride, buffer);
    }

private:
    // A giflib handle just past this image's descriptor, at its first row.
    HRESULT OpenAtImage() {
        m_gif.reset();
        m_nextRow = 0;
        HRESULT hr = OpenGif(&m_input, &m_gif);
        if (FAILED(hr)) {
            return hr == WINCODEC_ERR_BADHEADER ? WINCODEC_ERR_BADIMAGE : hr;
        }
        m_input.offset = m_record.descriptor;
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(m_gif.get(), &type) != GIF_OK || type != IMAGE_DESC_RECORD_TYPE ||
            DGifGetImageHeader(m_gif.get()) != GIF_OK || UINT(m_gif->Image.Width) != m_record.width ||
            UINT(m_gif->Image.Height) != m_record.height) {
            m_gif.reset();
            return GifFailure(m_input, WINCODEC_ERR_BADIMAGE);
        }
        return S_OK;
    }

    // The next row into out; a failure drops the handle and remembers the row.
    HRESULT ReadRow(BYTE* out) {
        if (DGifGetLine(m_gif.get(), out, int(Width())) != GIF_OK) {
            m_badRow = std::min(m_badRow, m_nextRow);
            m_gif.reset();
            return GifFailure(m_input, WINCODEC_ERR_BADIMAGE);
        }
        ++m_nextRow;
        return S_OK;
    }

    HRESULT CopyRows(const WICRect& rect, UINT stride, BYTE* buffer) {
        if (UINT(rect.Y) >= m_badRow) {
            return WINCODEC_ERR_BADIMAGE;
        }
        if (!m_gif || UINT(rect.Y) < m_nextRow) {
            const HRESULT hr = OpenAtImage();
            if (FAILED(hr)) {
                return hr;
            }
        }
        if (!m_row) {
            m_row.reset(new (std::nothrow) BYTE[Width()]);
            if (!m_row) {
                return E_OUTOFMEMORY;
            }
        }
        while (m_nextRow < UINT(rect.Y)) {
            const HRESULT hr = ReadRow(m_row.get());
            if (FAILED(hr)) {
                return hr;
            }
        }
        const bool whole = rect.X == 0 && UINT(rect.Width) == Width();
        for (INT y = 0; y < rect.Height; ++y) {
            BYTE* out = buffer + size_t(y) * stride;
            const HRESULT hr = ReadRow(whole ? out : m_row.get());
            if (FAILED(hr)) {
                return hr;
            }
            if (!whole) {
                std::memcpy(out, m_row.get() + rect.X, size_t(rect.Width));
            }
        }
        return S_OK;
    }

    // Decodes the interlaced image once; the rows of every pass that got through stay.
    HRESULT DecodeImage() {
        const uint64_t total = uint64_t(Width()) * Height();
        HRESULT hr = KvCheckDecodeBufferBytes(total);
        if (FAILED(hr)) {
            return hr;
        }
        m_image.reset(new (std::nothrow) BYTE[size_t(total)]);
        m_rowDone.reset(new (std::nothrow) bool[Height()]());
        if (!m_image || !m_rowDone) {
            m_image.reset();
            return E_OUTOFMEMORY;
        }
        if (!m_gif || m_nextRow != 0) {
            hr = OpenAtImage();
            if (FAILED(hr)) {
                return hr;
            }
        }
        static const UINT kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (UINT y = kStart[pass]; y < Height(); y += kStep[pass]) {
                hr = ReadRow(m_image.get() + size_t(y) * Width());
                if (FAILED(hr)) {
                    return hr;
                }
                m_rowDone[y] = true;
            }
        }
        m_gif.reset();
        return S_OK;
    }

    HRESULT CopyFromImage(const WICRect& rect, UINT stride, BYTE* buffer) {
        if (!m_image) {
            if (FAILED(m_imageError)) {
                return m_imageError;
            }
            const HRESULT hr = DecodeImage();
            if (FAILED(hr)) {
                m_imageError = hr;
                if (!m_image) {
                    return hr;
                }
            }
        }
        for (INT y = 0; y < rect.Height; ++y) {
            const UINT row = UINT(rect.Y + y);
            if (!m_rowDone[row]) {
                return WINCODEC_ERR_BADIMAGE;
            }
            std::memcpy(buffer + size_t(y) * stride, m_image.get() + size_t(row) * Width() + rect.X,
                        size_t(rect.Width));
        }
        return S_OK;
    }

    std::shared_ptr<const KvWicStreamReader> m_reader;
    GifImageRecord m_record{};
    GifInput m_input;
    GifHandle m_gif;
    bool m_interlaced = false;
    UINT m_nextRow = 0;
    UINT m_badRow = UINT(-1);          // the first row that failed to decode
    std::unique_ptr<BYTE[]> m_row;     // a row for partial rectangles and skipping
    std::unique_ptr<BYTE[]> m_image;   // interlaced: the whole image
    std::unique_ptr<bool[]> m_rowDone;  // interlaced: rows decoded
    HRESULT m_imageError = S_OK;
};

class GifDecoder final : public KvWicDecoderBase {
public:
    GifDecoder() : KvWicDecoderBase(GUID_ContainerFormatGif) {}

protected:
    HRESULT OnInitialize(IStream* stream) override {
        auto reader = std::make_shared<KvWicStreamReader>();
        HRESULT hr = reader->Init(stream);
        if (FAILED(hr)) {
            return hr;
        }
        GifInput input;
        input.reader = reader.get();
        input.buffer.reset(new (std::nothrow) BYTE[kInputBufferBytes]);
        if (!input.buffer) {
            return E_OUTOFMEMORY;
        }
        GifHandle gif;
        hr = OpenGif(&input, &gif);
        if (FAILED(hr)) {
            return hr;
        }
        std::vector<GifImageRecord> images;
        hr = Scan(gif.get(), &input, &images);
        if (FAILED(hr)) {
            return hr;
        }
        if (images.empty()) {
            return GifFailure(input, WINCODEC_ERR_BADHEADER);
        }
        if (gif->SColorMap != nullptr) {
            SetDecoderPalette(ColorsOf(gif->SColorMap, -1));
        }
        m_reader = std::move(reader);
        m_images = std::move(images);
        SetFrameCount(UINT(m_images.size()));
        return S_OK;
    }

    HRESULT OnGetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
        const GifImageRecord& record = m_images[index];
        if (record.width == 0 || record.height == 0) {
            return WINCODEC_ERR_BADHEADER;
        }
        const HRESULT hr = KvCheckImagePixels(record.width, record.height);
        if (FAILED(hr)) {
            return hr;
        }
        return KvWicCreateFrame<GifFrame>(SharedLock(), frame,
                                          [&](GifFrame* f) { return f->Init(m_reader, record); });
    }

private:
    // One pass over the records: each image's descriptor, data skipped. It stops at the
    // trailer or at the first record that cannot be read.
    static HRESULT Scan(GifFileType* gif, GifInput* input, std::vector<GifImageRecord>* images) {
        int transparent = -1;
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif, &type) != GIF_OK) {
                break;
            }
            if (type == TERMINATE_RECORD_TYPE) {
                break;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
                    break;
                }
                GraphicsControlBlock gcb{};
                if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
                    DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
                    transparent = gcb.TransparentColor;
                }
                if (!SkipExtension(gif, block)) {
                    break;
                }
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE) {
                break;
            }
            const UINT64 descriptor = input->offset - 1;
            if (DGifGetImageHeader(gif) != GIF_OK) {
                break;
            }
            if ((images->size() + 1) * sizeof(GifImageRecord) > KV_MAX_DECODE_BUFFER_BYTES) {
                return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
            }
            images->push_back(GifImageRecord{descriptor, UINT(std::max(gif->Image.Width, 0)),
                                             UINT(std::max(gif->Image.Height, 0)), transparent});
            transparent = -1;  // a control extension applies to the next image only
            int codeSize = 0;
            GifByteType* block = nullptr;
            if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) {
                break;
            }
            bool ok = true;
            while (block != nullptr && ok) {
                ok = DGifGetCodeNext(gif, &block) == GIF_OK;
            }
            if (!ok) {
                break;
            }
        }
        return FAILED(input->streamError) ? input->streamError : S_OK;
    }

    std::shared_ptr<const KvWicStreamReader> m_reader;
    std::vector<GifImageRecord> m_images;
};

}  // namespace

}  // namespace kvwic

HRESULT KvWicCreateGifDecoder(IStream* stream, WICDecodeOptions options, IWICBitmapDecoder** out) {
    return kvwic::KvWicCreateDecoder<kvwic::GifDecoder>(stream, options, out);
}
