// TiffToWicConverter: one opened TIFF page as horizontal bands of one WIC pixel format.
// It takes the loader the stream reader chose for the page, appends the converters
// the page's header asks for and serves the bands of the last element: full-width
// strips of the chain header's RowsPerStrip rows, whose pixel format is
// TiffHeader::WicPixelFormat of that header (GUID_NULL: the page cannot be delivered).
//
// Every band of the chain stays within the decode buffer cap (1 GiB); a page whose
// converted bands would exceed it fails when the chain is built.
#pragma once

#include <memory>
#include <vector>

#include "tiff/CTiffStreamReader.h"
#include "tiff/Loader/TiffLoader.h"

class TiffToWicConverter {
public:
    TiffToWicConverter() = default;
    virtual ~TiffToWicConverter();
    TiffToWicConverter(const TiffToWicConverter&) = delete;
    TiffToWicConverter& operator=(const TiffToWicConverter&) = delete;

    virtual std::string GetName() const { return "TiffToWicConverter"; }
    virtual const TiffHeader* GetHeader() const { return &m_header; }
    // Restarts the loader (with it every chain on the same reader); then the bands in order.
    virtual HRESULT Restart();
    virtual HRESULT GetData(BYTE* band);
    // True when GetData writes every byte of each band (see ITiffSource).
    bool WritesWholeBands() const { return Last() != nullptr && Last()->WritesWholeBands(); }

    // Builds the chain on the reader's loader.
    HRESULT Initialize(std::shared_ptr<CTiffStreamReader> reader);
    void Clear();

    // The first of 1, 2, 4, 8, 16 that is at least minBits and at least inBits or
    // maxBits; 32 when none is.
    static int NearestBitDepth(int inBits, int minBits, int maxBits);

    // The elements after the loader, first to last (tests read their names).
    std::vector<std::string> ElementNames() const;

private:
    HRESULT InitializeCore();
    // Initialises the element on the current last one, appends it and takes its header.
    template <class Element, class... Args>
    HRESULT Append(Args... args);

    HRESULT ConvertBitDepth(int minBits, int maxBits);
    HRESULT ConvertPlanarConfig();
    HRESULT ConvertGrayscale(int minBits, int maxBits);
    HRESULT ConvertGrayAlpha();
    HRESULT ConvertPalette();
    HRESULT ConvertRGB();
    HRESULT ConvertCMYK();
    HRESULT ConvertYCbCr_Subsamp();
    HRESULT ConvertTiled();

    ITiffSource* Last() const;

    TiffLoader* m_loader = nullptr;
    std::vector<std::unique_ptr<ITiffSource>> m_converters;
    std::shared_ptr<CTiffStreamReader> m_reader;
    TiffHeader m_header;
};
