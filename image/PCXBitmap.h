// PCXBitmap: the engine bitmap of a PCX file. Creating it parses the 128-byte
// header, builds the palette (the 256-colour trailer, the header's 16 colours or the
// implied grays) and allocates the line and read buffers; loading it decodes the
// run-length data block by block into storage and then lets go of the stream.
//
// Accepted layouts (version at most 5, not 1; run-length encoding):
//   1 plane of 1 or 2 bits, or of 8 bits in version 5   BlackWhite/2/8bppGray, or
//                                                       1/2/8bppIndexed (palette info 1)
//   4 planes of 1 bit                                   4bppGray, or 4bppIndexed
//   3 planes of 8 bits, version 5                       24bppRGB
// Other combinations are bad headers; 3 planes of 1 bit and 4 planes of 8 bits are
// unsupported pixel formats. Palette entries carry alpha 0, which reads as opaque.
//
// Rows hold the planes one after another, bytes-per-line bytes each; the bitmap's
// stride is bytes per line x planes. A single plane loads 256 rows per block, several
// planes one row per block, merged into packed pixels.
#pragma once

#include "bitmap/KVWicBitmapBase.h"
#include "kernel/AlignedBuffer.h"
#include "platform/com/stream.h"

class PCXBitmap final : public KVWicBitmapBase {
public:
    static HRESULT CreatePCXBitmap(IStream* stream, IKVWicBitmap** out);

    // IKVWicBitmap
    HRESULT LoadData() override;

    // KVWicBitmapBase
    HRESULT LoadBlockData(BYTE* block) override;
    void Uninitialize() override;

    // The header's layout, for tests and the image class.
    static constexpr UINT kHeaderBytes = 128;
    static constexpr UINT kTrailerBytes = 769;  // marker 0x0C and 256 triples

private:
    PCXBitmap() = default;
    ~PCXBitmap() override;

    HRESULT ReadHeader(IStream* stream);
    HRESULT ChoosePixelFormat();
    HRESULT LoadPalette();
    // Produces the next block's bytes (or the rest of the image) into line.
    HRESULT DecodeRLE(BYTE* readBuffer, BYTE* line);
    void MergePlanes(const BYTE* line, BYTE* block) const;
    void ReleaseStream();

    UINT Planes() const { return m_header[65]; }
    UINT BitsPerPlane() const { return m_header[3]; }
    UINT Version() const { return m_header[1]; }
    UINT BytesPerLine() const { return UINT(m_header[66]) | UINT(m_header[67]) << 8; }
    UINT PaletteInfo() const { return UINT(m_header[68]) | UINT(m_header[69]) << 8; }

    KVWICKERNEL::AlignedBuffer m_line;
    KVWICKERNEL::AlignedBuffer m_read;
    BYTE m_carriedValue = 0;
    UINT m_carriedCount = 0;    // bytes of a run still to write at the next block
    UINT64 m_inputOffset = 0;   // stream offset of the next unread byte
    UINT m_readSize = 0;        // the data's size, then the size of one read
    UINT64 m_dataEnd = 0;       // stream offset where the run-length data ends
    UINT64 m_countToCome = 0;   // decoded bytes still to come
    UINT64 m_streamSize = 0;
    IStream* m_stream = nullptr;  // one reference until the pixels are loaded
    BYTE m_header[kHeaderBytes] = {};
};
