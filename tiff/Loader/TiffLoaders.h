// The ten loaders, in the order the factory tries them. Each reads one storage layout:
//
//   ScanlineUpsampleLoader  YCbCr strips of one block row (or one strip): a block row
//                           of v image rows per band
//   TileUpsampleLoader      YCbCr tiles, one tile per band
//   StripUpsampleLoader     YCbCr strips, one strip per band
//   ScanlineContigLoader    interleaved strips, one image row per band
//   ScanlineSeparateLoader  planar strips, one row of one plane per band (each row's
//                           planes in turn)
//   TileContigLoader        interleaved tiles, one tile per band
//   TileSeparateLoader      planar tiles: per tile position (row-major) one band per
//                           plane, each one tile of that plane
//   StripContigLoader       interleaved strips, one strip per band
//   StripSeparateLoader     planar strips, one strip of one plane per band
//   RgbaLoader              anything libtiff's RGBA interface reads: the whole page as
//                           one band of 8-bit red, green, blue, alpha (associated)
//
// Every GetData after the last band gives E_ACCESSDENIED. A failed read is logged;
// with stop-on-error it gives WINCODEC_ERR_INTERNALERROR and ends the page, without
// it the band holds what libtiff left and the next call goes on.
#pragma once

#include "kernel/AlignedBuffer.h"
#include "tiff/Loader/TiffLoader.h"

class ScanlineUpsampleLoader final : public TiffLoaderBase {
public:
    ScanlineUpsampleLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle);
    std::string GetName() const override { return "ScanlineUpsampleLoader"; }
    bool CanLoad(std::ostringstream* text) override;
    HRESULT GetData(BYTE* band) override;

private:
    void RestartCounters() override;
    HRESULT ReadBlockRowFromStrip(BYTE* band);

    UINT m_row = 0;   // block row
    UINT m_rows = 0;  // block rows of the page
    // With v > 1 libtiff's scanline read delivers only part of a block row, so block
    // rows are cut from whole strips.
    KVWICKERNEL::AlignedBuffer m_strip;
    UINT64 m_bufferedStrip = ~UINT64{0};
};

class TileUpsampleLoader final : public TiffLoaderBase {
public:
    TileUpsampleLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle);
    std::string GetName() const override { return "TileUpsampleLoader"; }
    bool CanLoad(std::ostringstream* text) override;
    HRESULT GetData(BYTE* band) override;

private:
    void RestartCounters() override;
    TiffTileWalk m_tiles;
};

class StripUpsampleLoader final : public TiffLoaderBase {
public:
    StripUpsampleLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle);
    std::string GetName() const override { return "StripUpsampleLoader"; }
    bool CanLoad(std::ostringstream* text) override;
    HRESULT GetData(BYTE* band) override;

private:
    void RestartCounters() override;
    UINT m_strip = 0;
    UINT m_strips = 0;
};

class ScanlineContigLoader final : public TiffLoaderBase {
public:
    ScanlineContigLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle);
    ~ScanlineContigLoader() override;
    std::string GetName() const override { return "ScanlineContigLoader"; }
    bool CanLoad(std::ostringstream* text) override;
    HRESULT GetData(BYTE* band) override;
    HRESULT GetDataView(BYTE* scratch, const BYTE** band) override;
    bool WritesWholeBands() const override { return true; }

    // Strips of up to this many bytes are decoded whole and their rows handed out
    // from the buffer (the largest so far kept for the next page).
    static constexpr UINT64 kWholeStripBytes = UINT64{16} << 20;

private:
    void RestartCounters() override;
    bool WholeStripsPay();
    bool ReadWholeStrip(UINT strip);
    // The next row: in the whole-strip buffer (*view points there when view is not
    // null, else it is copied into band) or read into band.
    HRESULT NextRow(BYTE* band, const BYTE** view);

    // The strip of m_row and its row in it, kept as the rows go by: a division per
    // row cost as much as the rest of a row's way down the chain.
    void AdvanceRow() {
        ++m_row;
        if (++m_rowInStrip == m_inputHeader.rowsPerStrip) {
            m_rowInStrip = 0;
            ++m_rowStrip;
        }
    }

    UINT m_row = 0;
    UINT m_rows = 0;
    UINT m_rowStrip = 0;
    UINT m_rowInStrip = 0;
    UINT64 m_rowBytes = 0;  // the output header's band size
    // libtiff decodes a whole strip at once faster than row by row (and inflates it
    // with libdeflate where it has it), so each strip is first tried whole, with
    // libtiff's messages held back. A strip that fails or has anything to say is read
    // row by row as before, from its start, so that damaged strips give the rows and
    // the log they always gave.
    KVWICKERNEL::AlignedBuffer m_strip;
    int m_wholeStrips = -1;  // -1 undecided, 0 no, 1 yes
    UINT64 m_bufferedStrip = ~UINT64{0};
    UINT64 m_scanlineStrip = ~UINT64{0};
};

class ScanlineSeparateLoader final : public TiffLoaderBase {
public:
    ScanlineSeparateLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle);
    std::string GetName() const override { return "ScanlineSeparateLoader"; }
    bool CanLoad(std::ostringstream* text) override;
    HRESULT GetData(BYTE* band) override;
    bool WritesWholeBands() const override { return true; }

private:
    void RestartCounters() override;
    HRESULT FillStrips(UINT64 strip);

    UINT m_row = 0;
    UINT m_rows = 0;
    UINT m_sample = 0;
    UINT m_samples = 0;
    // Rows are cut from whole strips of every plane: reading scanlines of alternating
    // planes would make libtiff decode each plane's strip again from its start.
    KVWICKERNEL::AlignedBuffer m_strips;
    UINT64 m_planeStripBytes = 0;
    UINT64 m_bufferedStrip = ~UINT64{0};
};

class TileContigLoader final : public TiffLoaderBase {
public:
    TileContigLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle);
    std::string GetName() const override { return "TileContigLoader"; }
    bool CanLoad(std::ostringstream* text) override;
    HRESULT GetData(BYTE* band) override;
    bool WritesWholeBands() const override { return RereadsFailedReads(); }

private:
    void RestartCounters() override;
    TiffTileWalk m_tiles;
};

class TileSeparateLoader final : public TiffLoaderBase {
public:
    TileSeparateLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle);
    std::string GetName() const override { return "TileSeparateLoader"; }
    bool CanLoad(std::ostringstream* text) override;
    HRESULT GetData(BYTE* band) override;
    bool WritesWholeBands() const override { return RereadsFailedReads(); }

private:
    void RestartCounters() override;
    TiffTileWalk m_tiles;
    UINT m_sample = 0;
    UINT m_samples = 0;
};

class StripContigLoader final : public TiffLoaderBase {
public:
    StripContigLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle);
    std::string GetName() const override { return "StripContigLoader"; }
    bool CanLoad(std::ostringstream* text) override;
    HRESULT GetData(BYTE* band) override;
    bool WritesWholeBands() const override { return RereadsFailedReads(); }

private:
    void RestartCounters() override;
    UINT m_strip = 0;
    UINT m_strips = 0;
};

class StripSeparateLoader final : public TiffLoaderBase {
public:
    StripSeparateLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle);
    std::string GetName() const override { return "StripSeparateLoader"; }
    bool CanLoad(std::ostringstream* text) override;
    HRESULT GetData(BYTE* band) override;
    bool WritesWholeBands() const override { return RereadsFailedReads(); }

private:
    void RestartCounters() override;
    UINT m_strip = 0;
    UINT m_stripsPerPlane = 0;
    UINT m_sample = 0;
    UINT m_samples = 0;
};

// SGILog pages (LogLuv of either encoding, LogL) in top-left orientation without
// extra samples are read as the codec's own words and converted to the bytes the RGBA
// interface gives for them (LogLuvToRgba), which spares libtiff's per-pixel exp() and
// chroma search; when a strip or tile of such a page fails, the RGBA interface reads
// the whole page, so damage is met exactly as on other pages.
class RgbaLoader final : public TiffLoader {
public:
    RgbaLoader(const TiffHeader& header, BYTE stopOnError, TiffHandlePtr handle);
    ~RgbaLoader() override;
    std::string GetName() const override { return "RgbaLoader"; }
    bool CanLoad(std::ostringstream* text) override;
    void Restart() override { m_done = false; }
    HRESULT GetData(BYTE* band) override;
    // Whether the last page delivered came from the SGILog codec's words (else from
    // the RGBA interface).
    bool ReadLogWords() const { return m_readLogWords; }

private:
    enum LogPage : int { NotLog = 0, LogL = 1, LogLuv32 = 2, LogLuv24 = 3 };
    int LogPageOf() const;
    HRESULT ReadLogPage(BYTE* band);
    bool SetLogDataFormat(int format);

    bool m_stopOnError;
    bool m_done = false;
    bool m_error = false;
    bool m_begun = false;
    bool m_readLogWords = false;
    int m_logPage = NotLog;
    // The strip (tile) size of the RGBA interface's 8-bit data format.
    UINT64 m_rgbaChunkBytes = 0;
    KVWICKERNEL::AlignedBuffer m_chunk;
    TIFFRGBAImage m_image{};
};

// Picks the loader of the reader's current page: fills the page's header and asks the
// ten loaders in order; null when the header cannot be filled or none accepts (the
// gathered refusals are then logged as one warning).
class CTiffStreamReader;
namespace TiffLoaderFactory {
TiffLoader* Create(CTiffStreamReader& reader, BYTE stopOnError);
}  // namespace TiffLoaderFactory
