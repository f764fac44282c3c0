// Helpers of the JPEG decoder tests: pattern images, JPEG files written with the
// library or with cjpeg, reference pixels from djpeg, memory streams and frames.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "image/LibJpegBitmapDecoder.h"
#include "image/LibJpegWrapper.h"  // jpeglib.h, with the platform's INT32
#include "kernel/StreamImplCreator.h"
#include "platform/com/comptr.h"
#include "platform/wic/wincodec.h"
#include "tests/file_support.h"

namespace jpegtest {

struct Image {
    UINT width = 0;
    UINT height = 0;
    UINT channels = 0;
    std::vector<BYTE> pixels;  // rows packed, channels interleaved
};

using kvtest::ReadFileBytes;
using kvtest::WriteFileBytes;

// A corpus file's path, or empty when the corpus is not there.
inline std::string CorpusFile(const std::string& relative) {
    const std::string path = std::string(KV_CORPUS_DIR) + "/" + relative;
    return std::filesystem::exists(path) ? path : std::string();
}

// Smooth ramps with some edges and fine detail, so that every subsampling and scale
// has something to get wrong.
inline Image Pattern(UINT width, UINT height, UINT channels) {
    Image image{width, height, channels, std::vector<BYTE>(size_t(width) * height * channels)};
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            for (UINT c = 0; c < channels; ++c) {
                UINT v = (x * (3 + c) + y * (5 - c)) & 0xFF;
                if (((x / 9) + (y / 7) + c) % 5 == 0) {
                    v = 255 - v;
                }
                if ((x ^ y) % 13 == c) {
                    v ^= 0x40;
                }
                image.pixels[(size_t(y) * width + x) * channels + c] = BYTE(v);
            }
        }
    }
    return image;
}

inline std::vector<BYTE> ToPnm(const Image& image) {
    const std::string header = std::string(image.channels == 1 ? "P5" : "P6") + "\n" +
                               std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    std::vector<BYTE> out(header.begin(), header.end());
    out.insert(out.end(), image.pixels.begin(), image.pixels.end());
    return out;
}

// P5 or P6 with a maximum of 255.
inline Image FromPnm(const std::vector<BYTE>& bytes) {
    Image image;
    size_t at = 0;
    auto token = [&]() {
        while (at < bytes.size() && (isspace(bytes[at]) || bytes[at] == '#')) {
            if (bytes[at] == '#') {
                while (at < bytes.size() && bytes[at] != '\n') {
                    ++at;
                }
            } else {
                ++at;
            }
        }
        std::string t;
        while (at < bytes.size() && !isspace(bytes[at])) {
            t += char(bytes[at++]);
        }
        return t;
    };
    const std::string magic = token();
    if (magic != "P5" && magic != "P6") {
        ADD_FAILURE() << "not a binary PNM: " << magic;
        return image;
    }
    image.channels = magic == "P5" ? 1 : 3;
    image.width = UINT(std::stoul(token()));
    image.height = UINT(std::stoul(token()));
    EXPECT_EQ(token(), "255");
    ++at;  // the single whitespace after the maximum
    const size_t size = size_t(image.width) * image.height * image.channels;
    if (bytes.size() < at + size) {
        ADD_FAILURE() << "short PNM";
        return image;
    }
    image.pixels.assign(bytes.begin() + long(at), bytes.begin() + long(at + size));
    return image;
}

inline Image SwapRedBlue(Image image) {
    if (image.channels == 3) {
        for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
            std::swap(image.pixels[i], image.pixels[i + 2]);
        }
    }
    return image;
}

using kvtest::TempDir;

// Whether the tool is on the PATH; a missing one fails the test, naming its package.
inline bool RequireTool(const std::string& tool, const std::string& package) {
    const std::string command = "command -v " + tool + " > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << tool << " not found: install " << package;
        return false;
    }
    return true;
}

inline int RunCommand(const std::string& command) {
    const int status = std::system((command + " 2> /dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// cjpeg of the image with the options; empty on failure.
inline std::vector<BYTE> Cjpeg(const Image& image, const std::string& options) {
    if (!RequireTool("cjpeg", "libjpeg-turbo-progs")) {
        return {};
    }
    TempDir dir;
    WriteFileBytes(dir.File("in.pnm"), ToPnm(image));
    const int rc = RunCommand("cjpeg " + options + " -outfile " + dir.File("out.jpg") + " " + dir.File("in.pnm"));
    EXPECT_EQ(rc, 0) << "cjpeg " << options;
    return rc == 0 ? ReadFileBytes(dir.File("out.jpg")) : std::vector<BYTE>();
}

// djpeg's decode (PPM or PGM) of the file with the options.
inline Image Djpeg(const std::vector<BYTE>& jpeg, const std::string& options = "") {
    if (!RequireTool("djpeg", "libjpeg-turbo-progs")) {
        return {};
    }
    TempDir dir;
    WriteFileBytes(dir.File("in.jpg"), jpeg);
    const int rc = RunCommand("djpeg -pnm " + options + " -outfile " + dir.File("out.pnm") + " " + dir.File("in.jpg"));
    EXPECT_EQ(rc, 0) << "djpeg " << options;
    return rc == 0 ? FromPnm(ReadFileBytes(dir.File("out.pnm"))) : Image();
}

// The image written with the library. channels 1 gray, 3 RGB, 4 CMYK, 2 unknown;
// configure runs after the defaults are set, markers after the compressor started.
inline std::vector<BYTE> EncodeJpeg(const Image& image, const std::function<void(jpeg_compress_struct&)>& configure = {},
                                    const std::function<void(jpeg_compress_struct&)>& markers = {}) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = int(image.channels);
    cinfo.in_color_space = image.channels == 1   ? JCS_GRAYSCALE
                           : image.channels == 3 ? JCS_RGB
                           : image.channels == 4 ? JCS_CMYK
                                                 : JCS_UNKNOWN;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (configure) {
        configure(cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (markers) {
        markers(cinfo);
    }
    const size_t stride = size_t(image.width) * image.channels;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<BYTE*>(image.pixels.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<BYTE> bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    free(out);
    return bytes;
}

// The library's own decode in its default output colour space (tests compare the
// engine's rows with it where no tool can decode the file).
inline Image DecodeWithLibrary(const std::vector<BYTE>& jpeg) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    err.output_message = [](j_common_ptr) {};  // warnings expected by some tests
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    Image image{cinfo.output_width, cinfo.output_height, UINT(cinfo.output_components), {}};
    image.pixels.resize(size_t(image.width) * image.height * image.channels);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.pixels.data() + size_t(cinfo.output_scanline) * image.width * image.channels;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

// A JPEG marker segment: FF, the marker, the big-endian length (payload + 2), payload.
inline std::vector<BYTE> Segment(BYTE marker, const std::vector<BYTE>& payload) {
    const size_t length = payload.size() + 2;
    // Sized once: GCC 12 at -O3 misreads an insert after a four-byte list (-Warray-bounds).
    std::vector<BYTE> out(length + 2);
    out[0] = 0xFF;
    out[1] = marker;
    out[2] = BYTE(length >> 8);
    out[3] = BYTE(length);
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

// The offset of the first marker segment FF marker before the first scan, or 0.
inline size_t FindSegment(const std::vector<BYTE>& jpeg, BYTE marker) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        if (jpeg[at + 1] == marker) {
            return at;
        }
        if (jpeg[at + 1] == 0xDA) {
            break;
        }
        at += 2 + ((size_t(jpeg[at + 2]) << 8) | jpeg[at + 3]);
    }
    return 0;
}

// The offset of the first start-of-frame segment (baseline, extended or progressive).
inline size_t FindFrameHeader(const std::vector<BYTE>& jpeg) {
    for (BYTE marker : {BYTE(0xC0), BYTE(0xC1), BYTE(0xC2)}) {
        if (const size_t at = FindSegment(jpeg, marker)) {
            return at;
        }
    }
    return 0;
}

inline std::vector<BYTE> InsertAfterSoi(std::vector<BYTE> jpeg, const std::vector<BYTE>& bytes) {
    jpeg.insert(jpeg.begin() + 2, bytes.begin(), bytes.end());
    return jpeg;
}

// A growable memory stream holding a copy of the bytes, at position 0.
inline KvComPtr<IStream> MemoryStream(const std::vector<BYTE>& bytes) {
    KvComPtr<IStream> stream;
    BYTE* block = static_cast<BYTE*>(malloc(0x10000));
    EXPECT_EQ(KVWICKERNEL::StreamImplCreator::CreateFixedMemWriteStream(block, 0x10000, stream.put()), S_OK);
    ULONG written = 0;
    EXPECT_EQ(stream->Write(bytes.data(), ULONG(bytes.size()), &written), S_OK);
    LARGE_INTEGER zero{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    return stream;
}

inline UINT64 Position(IStream* stream) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &at), S_OK);
    return at.QuadPart;
}

inline void SeekTo(IStream* stream, UINT64 position) {
    LARGE_INTEGER at{};
    at.QuadPart = LONGLONG(position);
    EXPECT_EQ(stream->Seek(at, STREAM_SEEK_SET, nullptr), S_OK);
}

// The decoder's frame 0 over the stream.
inline HRESULT OpenFrame(IStream* stream, IWICBitmapFrameDecode** frame) {
    KvComPtr<IWICBitmapDecoder> decoder;
    const HRESULT hr = LibJpegBitmapDecoder::Static_Initialize(stream, decoder.put());
    if (FAILED(hr)) {
        return hr;
    }
    return decoder->GetFrame(0, frame);
}

inline UINT BytesPerPixel(IWICBitmapSource* source) {
    GUID format{};
    EXPECT_EQ(source->GetPixelFormat(&format), S_OK);
    return format == GUID_WICPixelFormat8bppGray    ? 1
           : format == GUID_WICPixelFormat24bppBGR  ? 3
           : format == GUID_WICPixelFormat32bppCMYK ? 4
                                                    : 0;
}

// CopyPixels of the rectangle (null: all) into a packed buffer; the HRESULT in *hr.
inline std::vector<BYTE> Copy(IWICBitmapSource* source, const WICRect* rect, HRESULT* hr = nullptr) {
    UINT width = 0;
    UINT height = 0;
    source->GetSize(&width, &height);
    const WICRect r = rect != nullptr ? *rect : WICRect{0, 0, INT(width), INT(height)};
    const UINT stride = UINT(r.Width) * BytesPerPixel(source);
    std::vector<BYTE> out(size_t(stride) * UINT(r.Height), 0xEE);
    const HRESULT result = source->CopyPixels(rect, stride, UINT(out.size()), out.data());
    if (hr != nullptr) {
        *hr = result;
    } else {
        EXPECT_EQ(result, S_OK);
    }
    return out;
}

// The rows y0 .. y0 + count - 1 of an image, columns x0 .. x0 + width - 1.
inline std::vector<BYTE> Crop(const Image& image, UINT x0, UINT y0, UINT width, UINT count) {
    std::vector<BYTE> out;
    for (UINT y = y0; y < y0 + count; ++y) {
        const BYTE* row = image.pixels.data() + (size_t(y) * image.width + x0) * image.channels;
        out.insert(out.end(), row, row + size_t(width) * image.channels);
    }
    return out;
}

}  // namespace jpegtest
