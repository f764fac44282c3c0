#include "image/PCXBitmap.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "bitmap/KestravaImagingFactory.h"
#include "bitmap/KvWicKernelUtil_Base.h"
#include "kernel/Result.h"
#include "platform/com/comptr.h"
#include "platform/wic/WICImageLimits.h"
#include "platform/wic/wicguids.h"

namespace {

constexpr UINT kMaxBlockRows = 256;
constexpr BYTE kManufacturer = 0x0A;
constexpr BYTE kTrailerMarker = 0x0C;
// A trailer is looked for only in files that can hold a header, some data and it.
constexpr UINT64 kMinTrailerFile = 898;

UINT Le16(const BYTE* p) { return UINT(p[0]) | UINT(p[1]) << 8; }

HRESULT SeekTo(IStream* stream, UINT64 offset) {
    LARGE_INTEGER move{};
    move.QuadPart = static_cast<LONGLONG>(offset);
    return stream->Seek(move, STREAM_SEEK_SET, nullptr);
}

}  // namespace

PCXBitmap::~PCXBitmap() { ReleaseStream(); }

void PCXBitmap::ReleaseStream() {
    if (m_stream != nullptr) {
        m_stream->Release();
        m_stream = nullptr;
    }
}

void PCXBitmap::Uninitialize() {
    ReleaseStream();
    std::memset(m_header, 0, sizeof m_header);
    m_line.Free();
    m_read.Free();
    m_carriedValue = 0;
    m_carriedCount = 0;
    m_inputOffset = 0;
    m_readSize = 0;
    m_dataEnd = 0;
    m_countToCome = 0;
    m_streamSize = 0;
    KVWicBitmapBase::Uninitialize();
}

HRESULT PCXBitmap::CreatePCXBitmap(IStream* stream, IKVWicBitmap** out) {
    KV_TRACE_SCOPE("PCXBitmap::CreatePCXBitmap", 4);
    if (stream == nullptr || out == nullptr) {
        KV_RETURN_HR(E_INVALIDARG);
    }
    PCXBitmap* bitmap = new (std::nothrow) PCXBitmap();
    if (bitmap == nullptr) {
        KV_RETURN_HR(E_OUTOFMEMORY);
    }
    bitmap->AddRef();  // the last Release destroys it on every path
    HRESULT hr = bitmap->ReadHeader(stream);
    if (FAILED(hr)) {
        bitmap->Uninitialize();
        bitmap->Release();
        KV_RETURN_HR(hr);
    }
    IKVWicBitmap* result = nullptr;
    hr = bitmap->QueryInterface(IID_IKVWicBitmap, reinterpret_cast<void**>(&result));
    bitmap->Release();
    KV_RETURN_IF_FAILED(hr);
    *out = result;
    return S_OK;
}

HRESULT PCXBitmap::ReadHeader(IStream* stream) {
    KV_TRACE_SCOPE("PCXBitmap::ReadHeader", 4);
    ReleaseStream();
    m_stream = stream;
    m_stream->AddRef();

    STATSTG stat{};
    KV_RETURN_IF_FAILED(m_stream->Stat(&stat, STATFLAG_NONAME));
    const UINT64 size = stat.cbSize.QuadPart;
    KV_RETURN_HR_IF(E_UNEXPECTED, size >= (UINT64{1} << 32) || size < kHeaderBytes);
    m_streamSize = size;
    m_dataEnd = size;
    m_readSize = static_cast<UINT>(size - kHeaderBytes);

    // The header is always the file's first 128 bytes, wherever an earlier attempt
    // left the stream.
    KV_RETURN_IF_FAILED(SeekTo(m_stream, 0));
    ULONG got = 0;
    KV_RETURN_IF_FAILED(m_stream->Read(m_header, kHeaderBytes, &got));
    KV_RETURN_HR_IF(E_UNEXPECTED, got != kHeaderBytes);

    const UINT version = Version();
    const UINT planes = Planes();
    const UINT bits = BitsPerPlane();
    KV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, m_header[0] != kManufacturer || m_header[2] != 1);
    KV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, version > 5 || version == 1);
    const bool layout = (planes == 1 && (bits == 1 || bits == 2 || (bits == 8 && version == 5))) ||
                        ((planes == 3 || planes == 4) && (bits == 1 || (bits == 8 && version == 5)));
    KV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, !layout);
    KV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, PaletteInfo() > 2);
    const UINT xMin = Le16(m_header + 4), yMin = Le16(m_header + 6);
    const UINT xMax = Le16(m_header + 8), yMax = Le16(m_header + 10);
    // A maximum below its minimum would wrap to an enormous size.
    KV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER, xMax < xMin || yMax < yMin);
    const UINT width = xMax - xMin + 1;
    const UINT height = yMax - yMin + 1;
    // Each plane's line must hold the width's pixels.
    const UINT bytesPerLine = BytesPerLine();
    KV_RETURN_HR_IF(WINCODEC_ERR_BADHEADER,
                    bytesPerLine == 0 || bytesPerLine < (static_cast<UINT64>(width) * bits + 7) / 8);
    // The cap counts the pixels a padded line holds, so that a huge bytes-per-line
    // cannot ask for more storage than the pixels admit.
    const UINT64 paddedWidth = std::max<UINT64>(width, static_cast<UINT64>(bytesPerLine) * 8 / bits);
    KV_RETURN_IF_FAILED(KvCheckImagePixels(paddedWidth, height));

    m_width = width;
    m_height = height;
    m_bitsPerPixel = planes * bits;
    KV_RETURN_IF_FAILED(ChoosePixelFormat());
    KV_RETURN_IF_FAILED(LoadPalette());

    m_dpiX = Le16(m_header + 12);
    m_dpiY = Le16(m_header + 14);
    m_stride = bytesPerLine * planes;
    m_loadBlockWidth = width;
    m_loadBlockHeight = planes <= 1 ? std::min(height, kMaxBlockRows) : 1;
    m_loadBlockBytes = m_loadBlockHeight * m_stride;

    m_line.Reset(m_loadBlockBytes);
    KV_RETURN_HR_IF(E_OUTOFMEMORY, m_line.data == nullptr);
    m_countToCome = static_cast<UINT64>(height) * m_stride;
    m_readSize = static_cast<UINT>(std::min<UINT64>(m_readSize, UINT64{2} * m_loadBlockBytes));
    if (m_readSize != 0) {
        m_read.Reset(m_readSize);
        KV_RETURN_HR_IF(E_OUTOFMEMORY, m_read.data == nullptr);
    }
    KV_RETURN_IF_FAILED(InitLayout());
    return S_OK;
}

HRESULT PCXBitmap::ChoosePixelFormat() {
    KV_FUNCTION_NAME("PCXBitmap::ChoosePixelFormat");
    const bool colour = PaletteInfo() == 1;
    switch (m_bitsPerPixel) {
    case 1:
        m_pixelFormat = colour ? GUID_WICPixelFormat1bppIndexed : GUID_WICPixelFormatBlackWhite;
        break;
    case 2:
        m_pixelFormat = colour ? GUID_WICPixelFormat2bppIndexed : GUID_WICPixelFormat2bppGray;
        break;
    case 4:
        m_pixelFormat = colour ? GUID_WICPixelFormat4bppIndexed : GUID_WICPixelFormat4bppGray;
        break;
    case 8:
        m_pixelFormat = colour ? GUID_WICPixelFormat8bppIndexed : GUID_WICPixelFormat8bppGray;
        break;
    case 24:
        m_pixelFormat = GUID_WICPixelFormat24bppRGB;
        break;
    default:
        KV_RETURN_HR(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    }
    return S_OK;
}

HRESULT PCXBitmap::LoadPalette() {
    KV_TRACE_SCOPE("PCXBitmap::LoadPalette", 4);
    if (m_bitsPerPixel > 8) {
        return S_OK;
    }
    const UINT count = 1u << m_bitsPerPixel;
    WICColor colors[256] = {};
    auto fromTriples = [&](const BYTE* triples) {
        for (UINT i = 0; i < count; ++i) {
            const BYTE* t = triples + 3 * i;
            colors[i] = (UINT(t[0]) << 16) | (UINT(t[1]) << 8) | t[2];
        }
    };
    bool found = false;
    if (Version() == 5 && m_streamSize > kMinTrailerFile) {
        // The 256-colour trailer serves every depth up to 8 bits when its marker is there.
        BYTE trailer[kTrailerBytes];
        KV_RETURN_IF_FAILED(SeekTo(m_stream, m_streamSize - kTrailerBytes));
        ULONG got = 0;
        KV_RETURN_IF_FAILED(m_stream->Read(trailer, kTrailerBytes, &got));
        if (got == kTrailerBytes && trailer[0] == kTrailerMarker) {
            m_readSize -= kTrailerBytes;
            m_dataEnd -= kTrailerBytes;
            fromTriples(trailer + 1);
            found = true;
        }
    }
    UINT used = count;
    if (!found && count <= 16) {
        fromTriples(m_header + 16);
    } else if (!found) {
        KviPaletteInfo gray;
        KV_RETURN_IF_FAILED(KVWICKERNEL_UTILITY::GetStandardGrayPalette(m_pixelFormat, &gray));
        std::memcpy(colors, gray.colors, sizeof(WICColor) * gray.count);
        used = gray.count;
    }
    KvComPtr<IWICImagingFactory> factory;
    KV_RETURN_HR_IF(E_FAIL, FAILED(GetImagingFactory(factory.put())));
    KvComPtr<IWICPalette> palette;
    KV_RETURN_IF_FAILED(factory->CreatePalette(palette.put()));
    KV_RETURN_IF_FAILED(palette->InitializeCustom(colors, used));
    if (m_palette != nullptr) {
        m_palette->Release();
    }
    m_palette = palette.Detach();
    return S_OK;
}

HRESULT PCXBitmap::LoadData() {
    KV_TRACE_SCOPE("PCXBitmap::LoadData", 4);
    if (m_loadState == LoadStateLoaded) {
        return S_OK;
    }
    if (m_stream == nullptr) {
        KV_RETURN_HR(WINCODEC_ERR_NOTINITIALIZED);
    }
    m_carriedCount = 0;
    m_carriedValue = 0;
    m_inputOffset = kHeaderBytes;
    m_countToCome = static_cast<UINT64>(m_height) * m_stride;
    KV_RETURN_IF_FAILED(KVWicBitmapBase::LoadData());
    // Every pixel is in storage: the file is not read again.
    ReleaseStream();
    return S_OK;
}

HRESULT PCXBitmap::LoadBlockData(BYTE* block) {
    KV_TRACE_SCOPE("PCXBitmap::LoadBlockData", 0xFE);
    // DecodeRLE writes or zeroes every byte of the block it produces, so neither
    // buffer needs clearing first.
    const UINT n = static_cast<UINT>(std::min<UINT64>(m_countToCome, m_loadBlockBytes));
    // Past the end of the data every line is zero: merging zero planes gives zero
    // pixels, and a short file with a huge header would otherwise merge them all.
    const bool dataEnded = m_carriedCount == 0 && (m_inputOffset >= m_dataEnd || m_read.data == nullptr);
    KV_RETURN_IF_FAILED(DecodeRLE(m_read.data, m_line.data));
    if (Planes() > 1 && dataEnded) {
        std::memset(block, 0, m_stride);
    } else if (Planes() > 1) {
        MergePlanes(m_line.data, block);
    } else {
        std::memcpy(block, m_line.data, n);
    }
    return S_OK;
}

// Produces n = min(bytes still to come, block bytes) bytes. Reads are refilled until
// n bytes are there or the data ends; the input offset always moves past exactly
// the bytes consumed, so the next block starts where this one stopped. A run that
// does not fit is carried into the next block; a count byte that ends a read is left
// for the next read (its value byte follows it there). What the data does not reach
// stays zero.
HRESULT PCXBitmap::DecodeRLE(BYTE* readBuffer, BYTE* line) {
    KV_TRACE_SCOPE("PCXBitmap::DecodeRLE", 0xFE);
    const UINT n = static_cast<UINT>(std::min<UINT64>(m_countToCome, m_loadBlockBytes));
    UINT produced = 0;
    if (m_carriedCount != 0) {
        const UINT take = std::min(m_carriedCount, n);
        std::memset(line, m_carriedValue, take);
        m_carriedCount -= take;
        produced = take;
    }
    while (produced < n && m_inputOffset < m_dataEnd && readBuffer != nullptr) {
        KV_RETURN_IF_FAILED(SeekTo(m_stream, m_inputOffset));
        const ULONG want = static_cast<ULONG>(std::min<UINT64>(m_readSize, m_dataEnd - m_inputOffset));
        ULONG got = 0;
        KV_RETURN_IF_FAILED(m_stream->Read(readBuffer, want, &got));
        got = std::min(got, want);
        UINT i = 0;
        while (i < got && produced < n) {
            const BYTE b = readBuffer[i];
            if ((b & 0xC0) != 0xC0) {
                line[produced++] = b;
                ++i;
                continue;
            }
            if (i + 1 >= got) {
                break;  // the value byte is in the next read
            }
            const UINT count = b & 0x3F;
            const BYTE value = readBuffer[i + 1];
            i += 2;
            const UINT take = std::min(count, n - produced);
            std::memset(line + produced, value, take);
            produced += take;
            if (take < count) {
                m_carriedValue = value;
                m_carriedCount = count - take;
            }
        }
        m_inputOffset += i;
        if (i == 0) {
            break;  // nothing more to take: the data ends (a lone count byte at most)
        }
    }
    // Truncated data: the rest of the block stays zero.
    std::memset(line + produced, 0, n - produced);
    m_countToCome -= n;
    return S_OK;
}

void PCXBitmap::MergePlanes(const BYTE* line, BYTE* block) const {
    const UINT planes = Planes();
    const UINT bytesPerLine = BytesPerLine();
    if (BitsPerPlane() == 8) {
        // Red, green and blue planes interleaved per pixel.
        const BYTE* __restrict red = line;
        const BYTE* __restrict green = line + bytesPerLine;
        const BYTE* __restrict blue = line + 2 * bytesPerLine;
        BYTE* __restrict out = block;
        for (UINT x = 0; x < bytesPerLine; ++x) {
            out[3 * x] = red[x];
            out[3 * x + 1] = green[x];
            out[3 * x + 2] = blue[x];
        }
        return;
    }
    // One bit per plane (4 planes): pixel x's nibble has plane 0 as its lowest bit,
    // in the high nibble of its byte for even x.
    if (planes == 4) {
        // A byte of each plane gives 8 pixels, 4 bytes of the block: each plane byte's
        // bits spread to bit 0 of 8 nibbles (first pixel highest), shifted by plane.
        // Bit by bit, a header with long lines kept a load busy for seconds.
        struct Spread {
            uint32_t of[256];
        };
        static constexpr Spread kSpread = [] {
            Spread table{};
            for (UINT b = 0; b < 256; ++b) {
                for (UINT k = 0; k < 8; ++k) {
                    table.of[b] |= ((b >> (7 - k)) & 1u) << (28 - 4 * k);
                }
            }
            return table;
        }();
        const BYTE* __restrict p0 = line;
        const BYTE* __restrict p1 = line + bytesPerLine;
        const BYTE* __restrict p2 = line + 2 * bytesPerLine;
        const BYTE* __restrict p3 = line + 3 * bytesPerLine;
        BYTE* __restrict out = block;
        for (UINT i = 0; i < bytesPerLine; ++i) {
            const uint32_t v =
                kSpread.of[p0[i]] | kSpread.of[p1[i]] << 1 | kSpread.of[p2[i]] << 2 | kSpread.of[p3[i]] << 3;
            out[4 * i] = static_cast<BYTE>(v >> 24);
            out[4 * i + 1] = static_cast<BYTE>(v >> 16);
            out[4 * i + 2] = static_cast<BYTE>(v >> 8);
            out[4 * i + 3] = static_cast<BYTE>(v);
        }
        return;
    }
    const UINT bits = bytesPerLine * 8;
    std::memset(block, 0, m_stride);
    for (UINT x = 0; x < bits; ++x) {
        UINT nibble = 0;
        for (UINT p = 0; p < planes; ++p) {
            nibble |= ((line[p * bytesPerLine + x / 8] >> (7 - x % 8)) & 1u) << p;
        }
        block[x / 2] |= static_cast<BYTE>(x % 2 == 0 ? nibble << 4 : nibble);
    }
}
