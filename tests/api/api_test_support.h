// Fixtures of the entry-function tests: temporary files, memory streams and small
// TIFF files written with libtiff.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/kvi.h"
#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "tests/file_support.h"

namespace apitest {

using kvtest::ReadFileBytes;
using kvtest::TempDir;
using kvtest::WriteFileBytes;

// A growable stream the engine writes into; its bytes read back from offset 0.
inline KvComPtr<IStream> NewWriteStream() {
    KvComPtr<IStream> stream;
    EXPECT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put()), S_OK);
    return stream;
}

inline std::vector<BYTE> StreamBytes(IStream* stream) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER end{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_END, &end), S_OK);
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    std::vector<BYTE> out(end.QuadPart);
    ULONG got = 0;
    if (!out.empty()) {
        EXPECT_EQ(stream->Read(out.data(), static_cast<ULONG>(out.size()), &got), S_OK);
    }
    out.resize(got);
    return out;
}

// One page of a TIFF written by libtiff: 1-bit pages are MinIsWhite, 8-bit gray
// MinIsBlack; rows come from the maker.
struct TiffPage {
    UINT width;
    UINT height;
    uint16_t compression;  // COMPRESSION_*
    uint16_t bitsPerSample = 8;
    std::function<void(UINT y, BYTE* row)> maker = {};
};

inline bool WriteTiff(const std::string& path, const std::vector<TiffPage>& pages) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) {
        return false;
    }
    bool ok = true;
    for (const TiffPage& page : pages) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bitsPerSample);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, page.compression);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.bitsPerSample == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.height);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (pages.size() > 1) {
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        }
        std::vector<BYTE> row((static_cast<size_t>(page.width) * page.bitsPerSample + 7) / 8);
        for (UINT y = 0; y < page.height && ok; ++y) {
            if (page.maker) {
                page.maker(y, row.data());
            } else {
                for (size_t x = 0; x < row.size(); ++x) {
                    row[x] = static_cast<BYTE>((x * 7 + y * 3) & 0xFF);
                }
            }
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
        ok = ok && TIFFWriteDirectory(tif) == 1;
    }
    TIFFClose(tif);
    return ok;
}

// A bitmap's pixels as packed rows, read through CopyPixels.
inline std::vector<BYTE> Pixels(IWICBitmapSource* source, UINT bytesPerRow) {
    UINT width = 0;
    UINT height = 0;
    EXPECT_EQ(source->GetSize(&width, &height), S_OK);
    std::vector<BYTE> out(static_cast<size_t>(bytesPerRow) * height);
    EXPECT_EQ(source->CopyPixels(nullptr, bytesPerRow, static_cast<UINT>(out.size()), out.data()), S_OK);
    return out;
}

// The reference count an object has: one AddRef and one Release.
inline ULONG RefCount(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

}  // namespace apitest
