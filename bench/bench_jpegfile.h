// The JPEG files the decoding benchmarks read: smooth content with noise, written by
// libjpeg in memory at quality 90 with its default 4:2:0 sampling.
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

}  // namespace benchsupport
