// The JPEG files the decoding benchmarks read: smooth content with noise, written by
// libjpeg in memory at quality 90 with its default 4:2:0 sampling; and the start of
// libjpeg-turbo's own decode of them, the engine's peer.
#pragma once

#include <cstdlib>
#include <vector>

#include "bench/bench_support.h"
#include "image/LibJpegWrapper.h"  // jpeglib.h, with the platform's INT32

namespace benchsupport {

// A width x height RGB image of FillSmoothNoise content as JPEG bytes.
inline std::vector<BYTE> SmoothNoiseJpeg(UINT width, UINT height) {
    std::vector<BYTE> rows(size_t(width) * 3 * height);
    FillSmoothNoise(rows.data(), size_t(width) * 3, width, height, 3);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = rows.data() + size_t(cinfo.next_scanline) * width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<BYTE> bytes(out, out + size);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// Starts libjpeg-turbo decoding file to BGR at 1/scale; the caller reads the
// scanlines, then finishes and destroys cinfo.
inline void StartBgrDecompress(jpeg_decompress_struct& cinfo, jpeg_error_mgr& err, const std::vector<BYTE>& file,
                               UINT scale = 1) {
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.scale_num = 1;
    cinfo.scale_denom = scale;
    jpeg_start_decompress(&cinfo);
}

}  // namespace benchsupport
