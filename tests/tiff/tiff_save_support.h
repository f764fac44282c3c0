// Helpers of the TIFF image class and writer tests: fixtures written with libtiff,
// streams over bytes, libtiff opened on bytes to read back what the engine wrote,
// bitmaps of any pixel format, and the image class bound for reading or writing.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/KvWicKernelUtil_Base.h"
#include "image/IKVWicImage.h"
#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "platform/wic/wicguids.h"
#include "tests/file_support.h"
#include "tests/tiff/tiff_test_support.h"
#include "tiff/KVTiffImageImpl.h"

namespace tiffsave {

using kvtest::ReadFileBytes;
using kvtest::TempDir;
using kvtest::WriteFileBytes;
using tifftest::CorpusDir;
using tifftest::MakeTiff;
using tifftest::SetStripPage;

// Runs a shell command; its exit status.
inline int Shell(const std::string& command) { return std::system(command.c_str()); }

// Writes rows (rowBytes each, height of them) as strips of rowsPerStrip rows.
inline void WriteStrips(TIFF* tif, const std::vector<BYTE>& pixels, size_t rowBytes, UINT height, UINT rowsPerStrip) {
    UINT strip = 0;
    for (UINT y = 0; y < height; y += rowsPerStrip, ++strip) {
        const UINT rows = std::min(rowsPerStrip, height - y);
        TIFFWriteEncodedStrip(tif, strip, const_cast<BYTE*>(pixels.data() + y * rowBytes),
                              static_cast<tmsize_t>(rows * rowBytes));
    }
}

// A page of 8-bit gray (or RGB with spp 3) of a known pattern.
inline std::vector<BYTE> Pattern(size_t bytes, UINT seed = 1) {
    std::vector<BYTE> out(bytes);
    UINT v = seed * 2654435761u;
    for (size_t i = 0; i < bytes; ++i) {
        v = v * 1103515245u + 12345u;
        out[i] = static_cast<BYTE>((i * 7 + (v >> 24) % 5) & 0xFF);
    }
    return out;
}

// A writable stream (spooled) holding bytes, positioned at 0.
inline KvComPtr<IStream> StreamOf(const std::vector<BYTE>& bytes) {
    KvComPtr<IStream> stream;
    EXPECT_EQ(KVWICKERNEL::StreamImplCreator::CreateSpooledWriteStream(stream.put()), S_OK);
    if (!bytes.empty()) {
        ULONG written = 0;
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    }
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

inline std::vector<BYTE> BytesOf(IStream* stream) {
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> out(stat.cbSize.QuadPart);
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    if (!out.empty()) {
        stream->Read(out.data(), static_cast<ULONG>(out.size()), &got);
    }
    return out;
}

// libtiff opened on bytes (through a file of its own) for reading back.
class TiffReadBack {
public:
    explicit TiffReadBack(const std::vector<BYTE>& bytes) {
        m_path = m_dir.File("readback.tif");
        WriteFileBytes(m_path, bytes);
        m_tif = TIFFOpen(m_path.c_str(), "r");
    }
    ~TiffReadBack() {
        if (m_tif != nullptr) {
            TIFFClose(m_tif);
        }
    }
    TiffReadBack(const TiffReadBack&) = delete;
    TiffReadBack& operator=(const TiffReadBack&) = delete;
    TIFF* get() const { return m_tif; }
    const std::string& Path() const { return m_path; }

    uint32_t U32(ttag_t tag) const {
        uint32_t v = 0;
        TIFFGetFieldDefaulted(m_tif, tag, &v);
        return v;
    }
    uint16_t U16(ttag_t tag) const {
        uint16_t v = 0;
        TIFFGetFieldDefaulted(m_tif, tag, &v);
        return v;
    }
    bool Has(ttag_t tag) const {
        // TIFFGetField wants the field's arguments; a generous scratch serves any tag.
        uint64_t scratch[4] = {};
        return TIFFGetField(m_tif, tag, &scratch[0], &scratch[1], &scratch[2], &scratch[3]) == 1;
    }
    // The page as libtiff's RGBA reader delivers it (what tiff2rgba writes), top row first.
    std::vector<uint32_t> Rgba() const {
        const uint32_t w = U32(TIFFTAG_IMAGEWIDTH);
        const uint32_t h = U32(TIFFTAG_IMAGELENGTH);
        std::vector<uint32_t> out(size_t(w) * h);
        if (TIFFReadRGBAImageOriented(m_tif, w, h, out.data(), ORIENTATION_TOPLEFT, 0) != 1) {
            ADD_FAILURE() << "TIFFReadRGBAImage failed";
        }
        return out;
    }

private:
    TempDir m_dir;
    std::string m_path;
    TIFF* m_tif = nullptr;
};

inline KvComPtr<IWICImagingFactory> Factory() {
    KvComPtr<IWICImagingFactory> factory;
    EXPECT_EQ(GetImagingFactory(factory.put()), S_OK);
    return factory;
}

// A bitmap of the given format over a copy of pixels (stride = rowBytes); indexed
// formats get palette.
inline KvComPtr<IWICBitmap> MakeBitmap(UINT width, UINT height, const GUID& format, const std::vector<BYTE>& pixels,
                                       UINT stride, const std::vector<WICColor>& palette = {}, double dpi = 96.0) {
    KvComPtr<IWICImagingFactory> factory = Factory();
    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(factory->CreateBitmapFromMemory(width, height, format, stride, static_cast<UINT>(pixels.size()),
                                              const_cast<BYTE*>(pixels.data()), bitmap.put()),
              S_OK);
    if (!palette.empty() && bitmap != nullptr) {
        KvComPtr<IWICPalette> wicPalette;
        factory->CreatePalette(wicPalette.put());
        wicPalette->InitializeCustom(const_cast<WICColor*>(palette.data()), static_cast<UINT>(palette.size()));
        EXPECT_EQ(bitmap->SetPalette(wicPalette), S_OK);
    }
    if (bitmap != nullptr) {
        bitmap->SetResolution(dpi, dpi);
    }
    return bitmap;
}

// All pixels of a source at its natural stride.
inline std::vector<BYTE> PixelsOf(IWICBitmapSource* source, UINT* strideOut = nullptr, const WICRect* area = nullptr) {
    UINT width = 0;
    UINT height = 0;
    source->GetSize(&width, &height);
    GUID format{};
    source->GetPixelFormat(&format);
    UINT bits = 0;
    KVWICKERNEL_UTILITY::GetEquivalentBitDepth(format, &bits);
    WICRect rect{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    if (area != nullptr) {
        rect = *area;
    }
    const UINT stride = (bits * static_cast<UINT>(rect.Width) + 7) / 8;
    std::vector<BYTE> out(size_t(stride) * static_cast<UINT>(rect.Height));
    EXPECT_EQ(source->CopyPixels(&rect, stride, static_cast<UINT>(out.size()), out.data()), S_OK);
    if (strideOut != nullptr) {
        *strideOut = stride;
    }
    return out;
}

inline KvComPtr<IKVWicImage> NewImage() {
    KvComPtr<IKVWicImage> image;
    EXPECT_EQ(KVTiffImageImpl::CreateKVTiffImageImpl(image.put()), S_OK);
    return image;
}

// The class bound for reading frame of stream.
inline KvComPtr<IKVWicImage> OpenImage(IStream* stream, UINT frame = 0, HRESULT* result = nullptr) {
    KvComPtr<IKVWicImage> image = NewImage();
    const HRESULT hr = image->Initialize(stream, frame, true);
    if (result != nullptr) {
        *result = hr;
    } else {
        EXPECT_EQ(hr, S_OK);
    }
    return image;
}

// The page decoded through the class with the default load records.
inline KvComPtr<IWICBitmap> LoadPage(IKVWicImage* image) {
    KviLoadOption option;
    KviPostLoadOperation operations;
    KvComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(image->LoadImage(&option, &operations, bitmap.put()), S_OK);
    return bitmap;
}

inline KviSaveOption SaveOption(bool append, bool overwrite, int quality = 90) {
    KviSaveOption option;
    option.append = append ? 1 : 0;
    option.overwrite = overwrite ? 1 : 0;
    option.quality = quality;
    return option;
}

// Encodes source into target as format; the result of SaveBitmap.
inline HRESULT SaveBitmapTo(IStream* target, IWICBitmapSource* source, KvWicFileFormat format, bool append = false,
                            int quality = 90) {
    KvComPtr<IKVWicImage> image = NewImage();
    HRESULT hr = image->InitializeForSave(target, format);
    if (FAILED(hr)) {
        return hr;
    }
    const KviSaveOption option = SaveOption(append, !append, quality);
    return image->SaveBitmap(source, &option);
}

}  // namespace tiffsave
