// The GIF decoder and encoder: giflib's regression images against their RGB
// references, frames and palettes of hand-made files (giflib writes them here), row
// order, truncation, hostile files, and round trips through the encoder.
#include <gif_lib.h>

#include <random>
#include <thread>

#include "platform/wic/WICImageLimits.h"
#include "tests/platform/wic/codecs/codec_test_util.h"
#include "tests/platform/wic/codecs/encode_test_util.h"

namespace {

using namespace codectest;

// Without hr a failed open is a test failure; with hr the caller judges the result, and the
// returned pointer must not be used unless that result is a success.
KvComPtr<IWICBitmapDecoder> Open(const Bytes& bytes, HRESULT* hr = nullptr) {
    KvComPtr<IWICBitmapDecoder> dec;
    const HRESULT r = KvWicCreateDecoderFromStream(Stream(bytes), WICDecodeMetadataCacheOnDemand, dec.put());
    if (hr != nullptr) {
        *hr = r;
    } else {
        EXPECT_EQ(r, S_OK);
    }
    return dec;
}

std::vector<WICColor> PaletteOf(IWICBitmapSource* src) {
    KvComPtr<IWICPalette> pal;
    EXPECT_EQ(KvWicCreatePalette(pal.put()), S_OK);
    // 256 is the most a GIF colour table can hold; the vector is then cut to the n entries that
    // were really returned. A failure gives an empty vector.
    std::vector<WICColor> colors(256);
    UINT n = 0;
    if (FAILED(src->CopyPalette(pal)) || FAILED(pal->GetColors(256, colors.data(), &n))) {
        return {};
    }
    colors.resize(n);
    return colors;
}

// Frame `index` as RGB through its palette (indices past it take the last entry).
Bytes FrameRGB(IWICBitmapDecoder* dec, UINT index) {
    KvComPtr<IWICBitmapFrameDecode> frame = Frame(dec, index);
    Pixels p = CopyAll(frame);
    EXPECT_EQ(p.hr, S_OK);
    EXPECT_EQ(p.format, GUID_WICPixelFormat8bppIndexed);
    const std::vector<WICColor> colors = PaletteOf(frame);
    Bytes rgb;
    for (BYTE i : p.data) {
        // A WICColor is 0xAARRGGBB, and the bytes go out red first, the order of the .rgb
        // references. With 32 colours, index 40 takes entry 31.
        const WICColor c = colors[std::min<size_t>(i, colors.size() - 1)];
        rgb.push_back(BYTE(c >> 16));
        rgb.push_back(BYTE(c >> 8));
        rgb.push_back(BYTE(c));
    }
    return rgb;
}

TEST(WicGifDecoder, GiflibImagesMatchTheirRgbReferences) {
    KV_REQUIRE_CORPUS("giflib/expected-rgb");
    const struct {
        const char* stem;
        UINT frame;
    } kCases[] = {{"gifgrid", 0}, {"porsche", 0},  {"solid2", 0}, {"treescap", 0},
                  {"treescap-interlaced", 0}, {"x-trans", 0}, {"fire", 32}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.stem);
        KvComPtr<IWICBitmapDecoder> dec = Open(ReadFile(Corpus(std::string("giflib/pic/") + c.stem + ".gif")));
        ASSERT_TRUE(dec);
        UINT count = 0;
        ASSERT_EQ(dec->GetFrameCount(&count), S_OK);
        ASSERT_GT(count, c.frame);
        EXPECT_EQ(FrameRGB(dec, c.frame), ReadFile(Corpus(std::string("giflib/expected-rgb/") + c.stem + ".rgb")));
    }
}

// giflib's own count of images, by reading the whole file.
int SlurpCount(const std::string& path) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (gif == nullptr) {
        return -1;
    }
    // The count is copied before DGifCloseFile frees the structure. A file that giflib cannot read
    // to its end gives -1 even if some images were read.
    const int n = DGifSlurp(gif) == GIF_OK ? gif->ImageCount : -1;
    DGifCloseFile(gif, &error);
    return n;
}

TEST(WicGifDecoder, FrameCountsAndSizesAreThoseOfTheImages) {
    KV_REQUIRE_CORPUS("giflib/pic");
    std::vector<std::string> files = ListFiles(Corpus("giflib/pic"), ".gif");
    for (const std::string& f : ListFiles(Corpus("giflib/whatsinagif"), ".gif")) {
        files.push_back(f);
    }
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const int want = SlurpCount(path);
        HRESULT hr = S_OK;
        KvComPtr<IWICBitmapDecoder> dec = Open(ReadFile(path), &hr);
        if (want <= 0) {
            continue;
        }
        ASSERT_EQ(hr, S_OK);
        UINT count = 0;
        ASSERT_EQ(dec->GetFrameCount(&count), S_OK);
        EXPECT_EQ(count, UINT(want));
        for (UINT i = 0; i < count; ++i) {
            EXPECT_EQ(DecodeFrame(dec, i).hr, S_OK) << i;
        }
    }
}

// A GIF written by giflib: images of (width, height, local table size or 0, interlace),
// a global table of `globalColors` (0: none), transparency per image (-1: no GCE).
struct TestImage {
    int width, height, localColors;
    bool interlace;
    int transparent;
    BYTE base;  // pixel (x, y) = base + x + 3y, masked to the table
};

// Output callback for giflib: UserData is the vector given to EGifOpen. It has to return the full
// n, since giflib takes a different count as a write error.
int WriteToVector(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// Entry i is (3i + seed, 255 - i, 7i + seed), wrapping at 256: with seed 1, entry 2 is (7, 253,
// 15). count must be a power of two, or GifMakeMapObject returns null. giflib copies the colours,
// and the caller frees the map.
ColorMapObject* Ramp(int count, int seed) {
    std::vector<GifColorType> c(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        c[size_t(i)] = GifColorType{GifByteType(i * 3 + seed), GifByteType(255 - i), GifByteType(i * 7 + seed)};
    }
    return GifMakeMapObject(count, c.data());
}

// The writer and the checks share this formula. Base 3, x = 4, y = 2 and 16 colours give (3 + 4 +
// 6) % 16 = 13.
BYTE PixelOf(const TestImage& im, int x, int y, int colors) { return BYTE((im.base + x + 3 * y) % colors); }

// Builds the file in stream order: screen descriptor with the global table, then for each image
// its optional control extension, its descriptor and its rows. The bytes reach out through
// WriteToVector, and the file is complete only after EGifCloseFile has added the trailer.
Bytes MakeGif(int screenW, int screenH, int globalColors, const std::vector<TestImage>& images) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToVector, &error);
    // Control extensions belong to GIF89a, and the version goes out with the screen descriptor, so
    // it has to be set before that.
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = globalColors > 0 ? Ramp(globalColors, 1) : nullptr;
    EXPECT_EQ(EGifPutScreenDesc(gif, screenW, screenH, 8, 0, global), GIF_OK);
    for (const TestImage& im : images) {
        if (im.transparent >= 0) {
            GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, im.transparent};
            GifByteType ext[4];
            EGifGCBToExtension(&gcb, ext);
            EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
        }
        ColorMapObject* local = im.localColors > 0 ? Ramp(im.localColors, 50) : nullptr;
        if (local == nullptr) {
            // giflib drops the previous image's local table here without freeing it.
            GifFreeMapObject(gif->Image.ColorMap);
            // Clearing the pointer keeps giflib from using or freeing the released map again.
            gif->Image.ColorMap = nullptr;
        }
        // Smaller images sit at left 1 and top 2 where the screen has room, which keeps an offset
        // in play while the frames are expected at their own size.
        EXPECT_EQ(EGifPutImageDesc(gif, screenW > im.width ? 1 : 0, screenH > im.height + 1 ? 2 : 0, im.width, im.height,
                                   im.interlace, local), GIF_OK);
        const int colors = im.localColors ? im.localColors : globalColors ? globalColors : 256;
        std::vector<GifPixelType> row(size_t(im.width));
        // EGifPutLine takes rows in file order, so an interlaced image is sent pass by pass. With
        // 10 rows that is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < (im.interlace ? 4 : 1); ++pass) {
            for (int y = im.interlace ? kStart[pass] : 0; y < im.height; y += im.interlace ? kStep[pass] : 1) {
                for (int x = 0; x < im.width; ++x) {
                    row[size_t(x)] = PixelOf(im, x, y, colors);
                }
                EXPECT_EQ(EGifPutLine(gif, row.data(), im.width), GIF_OK);
            }
        }
        GifFreeMapObject(local);
    }
    GifFreeMapObject(global);
    EGifCloseFile(gif, &error);
    return out;
}

TEST(WicGifDecoder, FramesAtTheirOwnSizeWithLocalGlobalOrGrayTables) {
    const std::vector<TestImage> images = {
        {20, 10, 0, false, -1, 0},   // global table
        {7, 30, 16, false, 5, 3},    // local table, transparent 5
        {33, 17, 0, true, 200, 9},   // interlaced, global, transparent index past the table
        {5, 5, 4, false, -1, 1},     // the control extension of image 2 does not carry over
    };
    const Bytes file = MakeGif(40, 40, 32, images);
    KvComPtr<IWICBitmapDecoder> dec = Open(file);
    UINT count = 0;
    ASSERT_EQ(dec->GetFrameCount(&count), S_OK);
    ASSERT_EQ(count, 4u);
    const std::vector<WICColor> global = PaletteOf(Frame(dec, 0));
    ASSERT_EQ(global.size(), 32u);
    {
        KvComPtr<IWICPalette> pal;
        ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
        ASSERT_EQ(dec->CopyPalette(pal), S_OK);  // the decoder's palette: the global table
    }
    for (UINT i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const TestImage& im = images[i];
        KvComPtr<IWICBitmapFrameDecode> frame = Frame(dec, i);
        Pixels p = CopyAll(frame);
        ASSERT_EQ(p.hr, S_OK);
        EXPECT_EQ(p.width, UINT(im.width));
        EXPECT_EQ(p.height, UINT(im.height));
        double dx = -1, dy = -1;
        ASSERT_EQ(frame->GetResolution(&dx, &dy), S_OK);
        EXPECT_EQ(dx, 0.0);
        EXPECT_EQ(dy, 0.0);
        const std::vector<WICColor> colors = PaletteOf(frame);
        const int n = im.localColors ? im.localColors : 32;
        ASSERT_EQ(colors.size(), size_t(n));
        // Seeds 1 and 50 tell the global table from a local one. In image 1, entry 5 is (65, 250,
        // 85) and transparent, hence 0x0041FA55.
        const int seed = im.localColors ? 50 : 1;
        for (int k = 0; k < n; ++k) {
            const WICColor rgb = (WICColor(BYTE(k * 3 + seed)) << 16) | (WICColor(BYTE(255 - k)) << 8) | BYTE(k * 7 + seed);
            // An index of 200 matches no k below 32, and neither does -1, so those tables are
            // opaque throughout.
            const WICColor alpha = k == im.transparent ? 0 : 0xFF000000u;
            ASSERT_EQ(colors[size_t(k)], alpha | rgb) << k;
        }
        for (int y = 0; y < im.height; ++y) {
            for (int x = 0; x < im.width; ++x) {
                ASSERT_EQ(p.Row(UINT(y))[x], PixelOf(im, x, y, n)) << x << "," << y;
            }
        }
    }

    // No table at all (giflib writes none such: its global table is cut out): 256 grays.
    Bytes bare = MakeGif(8, 8, 256, {{8, 8, 0, false, 7, 0}});
    // Byte 10 holds the flags of the screen descriptor: 0x80 says a global table follows, and 7 in
    // the low bits gives 2^(7+1) = 256 entries. Both fields are cleared, then the 256 * 3 = 768
    // table bytes after the 13 bytes of header and screen are removed, so flags and contents
    // agree.
    ASSERT_EQ(bare[10] & 0x87, 0x87);
    bare[10] &= 0x78;
    bare.erase(bare.begin() + 13, bare.begin() + 13 + 768);
    KvComPtr<IWICBitmapDecoder> gray = Open(bare);
    const std::vector<WICColor> colors = PaletteOf(Frame(gray, 0));
    ASSERT_EQ(colors.size(), 256u);
    // Entry i is gray i, so 100 is 0x64 in each channel. Entry 7 keeps its colour but loses its
    // alpha through the control extension.
    EXPECT_EQ(colors[100], 0xFF646464u);
    EXPECT_EQ(colors[7], 0x00070707u);
    KvComPtr<IWICPalette> pal;
    ASSERT_EQ(KvWicCreatePalette(pal.put()), S_OK);
    // The gray fallback belongs to the frame; the decoder itself has no global table to copy.
    EXPECT_EQ(gray->CopyPalette(pal), WINCODEC_ERR_PALETTEUNAVAILABLE);
}

TEST(WicGifDecoder, AnyRowOrderGivesTheSamePixels) {
    for (bool interlace : {false, true}) {
        const Bytes file = MakeGif(50, 50, 64, {{45, 37, 0, interlace, -1, 11}});
        KvComPtr<IWICBitmapDecoder> dec = Open(file);
        KvComPtr<IWICBitmapFrameDecode> frame = Frame(dec, 0);
        Pixels all = CopyAll(frame);
        ASSERT_EQ(all.hr, S_OK);
        // Going upwards asks each time for a row above the one just read. y-- > 0 tests before
        // decrementing, so the unsigned counter still reaches row 0 and stops there.
        for (UINT y = all.height; y-- > 0;) {
            BYTE row[45];
            WICRect r{0, INT(y), 45, 1};
            ASSERT_EQ(frame->CopyPixels(&r, 45, 45, row), S_OK);
            ASSERT_EQ(0, memcmp(row, all.Row(y), 45)) << y;
        }
        const WICRect r{3, 5, 11, 20};
        std::vector<BYTE> part(11 * 20 + 5);
        ASSERT_EQ(frame->CopyPixels(&r, 11, UINT(part.size()), part.data()), S_OK);
        for (int y = 0; y < 20; ++y) {
            ASSERT_EQ(0, memcmp(&part[size_t(y) * 11], all.Row(UINT(5 + y)) + 3, 11)) << y;
        }
    }
}

TEST(WicGifDecoder, FramesDecodeFromSeveralThreadsAtOnce) {
    // The frames share the decoder's stream; each keeps its own place in the file.
    std::vector<TestImage> images;
    for (int i = 0; i < 6; ++i) {
        // Width, base and interlacing vary from frame to frame, so pixels taken from another
        // frame's data would not match.
        images.push_back({60 + i, 40, 0, i % 2 == 1, -1, BYTE(i * 17)});
    }
    KvComPtr<IWICBitmapDecoder> dec = Open(MakeGif(80, 50, 256, images));
    std::vector<KvComPtr<IWICBitmapFrameDecode>> frames;
    for (UINT i = 0; i < images.size(); ++i) {
        frames.push_back(Frame(dec, i));
    }
    std::vector<std::thread> threads;
    // Each thread counts in its own int, so no lock is needed, and the main thread reads the
    // counts after joining.
    std::vector<int> bad(images.size(), 0);
    for (size_t i = 0; i < images.size(); ++i) {
        // i is captured by value because the loop changes it; the vectors captured by reference
        // outlive the threads, which are joined below.
        threads.emplace_back([&, i] {
            const TestImage& im = images[i];
            std::vector<BYTE> row(size_t(im.width));
            for (int pass = 0; pass < 20; ++pass) {
                for (int y = 0; y < im.height; ++y) {
                    // Odd passes run upwards: with 40 rows, y = 0 reads row 39.
                    const int yy = pass % 2 ? im.height - 1 - y : y;
                    const WICRect r{0, yy, im.width, 1};
                    if (FAILED(frames[i]->CopyPixels(&r, UINT(im.width), UINT(im.width), row.data()))) {
                        ++bad[i];
                        continue;
                    }
                    for (int x = 0; x < im.width; ++x) {
                        bad[i] += row[size_t(x)] != PixelOf(im, x, yy, 256);
                    }
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(bad, std::vector<int>(images.size(), 0));
}

TEST(WicGifDecoder, TruncatedImagesKeepTheRowsThatDecoded) {
    // Noise hardly compresses, so a cut in the middle leaves rows on either side.
    const int w = 200, h = 100;
    for (bool interlace : {false, true}) {
        SCOPED_TRACE(interlace);
        const Bytes file = MakeGif(w, h, 256, {{w, h, 0, interlace, -1, 0}});
        const Bytes full = DecodeFrame(Open(file), 0).data;
        const Bytes cut(file.begin(), file.begin() + file.size() * 6 / 10);
        KvComPtr<VectorStream> stream = NewStream(cut);  // refuses seeks past its end
        KvComPtr<IWICBitmapDecoder> dec;
        ASSERT_EQ(KvWicCreateDecoderFromStream(stream, WICDecodeMetadataCacheOnDemand, dec.put()), S_OK);
        UINT count = 0;
        ASSERT_EQ(dec->GetFrameCount(&count), S_OK);
        ASSERT_EQ(count, 1u);
        KvComPtr<IWICBitmapFrameDecode> frame = Frame(dec, 0);
        // 0x77 marks bytes that the decoder has not written. The call must return the error and
        // still deliver the rows before the cut.
        Bytes got(full.size(), 0x77);
        EXPECT_EQ(frame->CopyPixels(nullptr, w, UINT(got.size()), got.data()), WINCODEC_ERR_BADIMAGE);
        UINT good = 0;
        while (good < UINT(h) && memcmp(&got[good * w], &full[good * w], w) == 0) {
            ++good;
        }
        // Row good may be partly written, so the check starts one row further on; from there the
        // filler must be intact.
        for (size_t i = size_t(good) * w + w; i < got.size(); ++i) {
            ASSERT_EQ(got[i], 0x77) << "row " << i / w << " made up";
        }
        if (!interlace) {
            EXPECT_GT(good, 20u);
        } else {
            // Row 0 is in the first pass; every 8th row after it too, served on request.
            EXPECT_GE(good, 1u);
            BYTE row[w];
            const WICRect r8{0, 8, w, 1};
            EXPECT_EQ(frame->CopyPixels(&r8, w, w, row), S_OK);
            EXPECT_EQ(0, memcmp(row, &full[8 * w], w));
        }
        // Row 99 comes last in the file in either order: interlaced, it ends the final pass, 1 + 2
        // * 49.
        const WICRect last{0, h - 1, w, 1};
        EXPECT_EQ(frame->CopyPixels(&last, w, w, got.data()), WINCODEC_ERR_BADIMAGE);
    }
}

TEST(WicGifDecoder, HeaderFaultsAndTheDecodeCap) {
    HRESULT hr = S_OK;
    Open(Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0}, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_BADHEADER);
    // A screen and no image.
    Bytes noImage = MakeGif(4, 4, 2, {});
    Open(noImage, &hr);
    EXPECT_EQ(hr, WINCODEC_ERR_BADHEADER);

    // 100 bytes: an image descriptor claiming 65535 x 65535, then a little data.
    Bytes big = MakeGif(4, 4, 2, {{4, 4, 0, false, -1, 0}});
    big.resize(big.size() - 1);  // no trailer
    const size_t desc = 6 + 7 + 6;  // header, screen, 2-entry table
    ASSERT_EQ(big[desc], ',');
    // After the comma come left and top, two bytes each, then width at +5 and height at +7. 0xFF
    // in all four bytes makes both 65535.
    for (size_t k : {desc + 5, desc + 6, desc + 7, desc + 8}) {
        big[k] = 0xFF;
    }
    big.resize(100, 0);
    KvComPtr<IWICBitmapDecoder> dec = Open(big, &hr);
    ASSERT_EQ(hr, S_OK);
    KvComPtr<IWICBitmapFrameDecode> frame;
    // Opening succeeds because the size is judged when the frame is asked for. Index 1 gives a
    // different error, as the file has one image.
    EXPECT_EQ(dec->GetFrame(0, frame.put()), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    EXPECT_EQ(dec->GetFrame(1, frame.put()), WINCODEC_ERR_FRAMEMISSING);

    dec = Open(MakeGif(4, 4, 2, {{4, 4, 0, false, -1, 0}}));
    // The frame has 16 pixels, one over the cap. The cap is not tied to a decoder and works on one
    // already open, so it is set back to 0 before the next GetFrame, which must succeed.
    KvSetMaxImagePixels(15);
    EXPECT_EQ(dec->GetFrame(0, frame.put()), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
    KvSetMaxImagePixels(0);
    ASSERT_EQ(dec->GetFrame(0, frame.put()), S_OK);
    GUID container{};
    ASSERT_EQ(dec->GetContainerFormat(&container), S_OK);
    EXPECT_EQ(container, GUID_ContainerFormatGif);
    KvComPtr<IWICMetadataBlockReader> block;
    EXPECT_EQ(frame->QueryInterface(IID_IWICMetadataBlockReader, block.put_void()), E_NOINTERFACE);
}

TEST(WicGifDecoder, HostileFilesGiveAnErrorOrAnImage) {
    KV_REQUIRE_CORPUS("fuzz/libjpeg-turbo-seed-corpora/afl-testcases/gif");
    for (const char* dir : {"fuzz/libjpeg-turbo-seed-corpora/afl-testcases/gif/edges-only/images",
                            "fuzz/libjpeg-turbo-seed-corpora/afl-testcases/gif_im/edges-only/images"}) {
        for (const std::string& path : ListFiles(Corpus(dir), "")) {
            SCOPED_TRACE(path);
            // An error and an image are both accepted at this point; the call just has to return.
            DecodeInBands(ReadFile(path));
        }
    }
    // The seed starts fixed and goes up by one per file, so files get different damage and a
    // failure can be repeated.
    uint32_t seed = 100;
    for (const std::string& path : ListFiles(Corpus("giflib/pic"), ".gif")) {
        for (const Bytes& b : Damaged(ReadFile(path), 40, seed++, 6)) {
            DecodeInBands(b);
        }
    }
    for (const char* f : {"sample_2_animation.gif", "sample_1_trans.gif", "lzw_encoding_codes.gif"}) {
        for (const Bytes& b : Damaged(ReadFile(Corpus(std::string("giflib/whatsinagif/") + f)), 40, seed++, 6)) {
            DecodeInBands(b);
        }
    }
}

// ---- encoder ----

TEST(WicGifEncoder, IndexedFormatsRoundTripExactly) {
    std::mt19937 rng(5);
    for (UINT bpp : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(bpp);
        static const GUID* const kFormats[9] = {nullptr, &GUID_WICPixelFormat1bppIndexed,
                                                &GUID_WICPixelFormat2bppIndexed, nullptr,
                                                &GUID_WICPixelFormat4bppIndexed, nullptr, nullptr, nullptr,
                                                &GUID_WICPixelFormat8bppIndexed};
        const UINT w = 23, h = 9, stride = (w * bpp + 7) / 8;
        Bytes px(size_t(stride) * h);
        // Random bytes also fill the spare bits at the row ends (23 pixels of 2 bits use 46 of
        // 48), which must not matter. They also produce indices past the shortened table, such as
        // 3 with 3 colours, and those must come back unchanged.
        for (BYTE& b : px) {
            b = BYTE(rng());
        }
        auto bmp = BitmapFromBytes(w, h, *kFormats[bpp], px, stride);
        // Fewer colours than 2^bpp: the table is padded black. Entry 1 transparent.
        const UINT n = bpp == 1 ? 2 : (1u << bpp) - 1;
        std::vector<WICColor> colors(n);
        for (UINT i = 0; i < n; ++i) {
            colors[i] = 0xFF000000u | (rng() & 0xFFFFFF);
        }
        colors[1] &= 0x00FFFFFF;
        if (n > 2) {
            colors[2] &= 0x00FFFFFF;  // only the first alpha-0 entry is the transparent index
        }
        SetColors(bmp, colors);
        KvComPtr<IWICBitmapDecoder> dec = Open(Encode(GUID_ContainerFormatGif, bmp));
        ASSERT_TRUE(dec);
        Pixels p = DecodeFrame(dec, 0);
        ASSERT_EQ(p.hr, S_OK);
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.height, h);
        for (UINT y = 0; y < h; ++y) {
            for (UINT x = 0; x < w; ++x) {
                const UINT bit = x * bpp;
                // Pixels are packed from the high bit down. With bpp 2 and x = 5, bit is 10: byte
                // 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
                const UINT want = (px[y * stride + bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                ASSERT_EQ(p.Row(y)[x], want) << x << "," << y;
            }
        }
        const std::vector<WICColor> back = PaletteOf(Frame(dec, 0));
        ASSERT_EQ(back.size(), size_t(1) << bpp);
        for (size_t i = 0; i < back.size(); ++i) {
            // Entries past n are the opaque black padding. Entry 2 was written with alpha 0 but
            // returns opaque, because a GIF image has a single transparent index and entry 1 has
            // taken it; entry 1 keeps its colour bits.
            WICColor want = i < n ? colors[i] | 0xFF000000u : 0xFF000000u;
            if (i == 1) {
                want &= 0x00FFFFFF;
            }
            EXPECT_EQ(back[i], want) << i;
        }
    }
}

TEST(WicGifEncoder, OtherFormatsGoToAnOptimisedOrTheFramePalette) {
    // 24-bit with 40 colours: an optimised palette keeps every colour.
    const UINT w = 16, h = 10;
    Bytes px(w * 3 * h);
    for (UINT i = 0; i < w * h; ++i) {
        // 7 and 40 share no factor, so the 160 pixels use each of the 40 colours four times. No
        // channel wraps: k = 39 gives 234, 60 and 118, so the colours stay distinct.
        const UINT k = (i * 7) % 40;
        px[i * 3] = BYTE(k * 6);
        px[i * 3 + 1] = BYTE(255 - k * 5);
        px[i * 3 + 2] = BYTE(k * 3 + 1);
    }
    auto bmp = BitmapFromBytes(w, h, GUID_WICPixelFormat24bppBGR, px, w * 3);
    GUID written{};
    EncodeSettings s;
    s.format = &GUID_WICPixelFormat24bppBGR;
    KvComPtr<IWICBitmapDecoder> dec = Open(Encode(GUID_ContainerFormatGif, bmp, s, nullptr, &written));
    // The frame was asked for 24-bit and answers with the format it really stores, since GIF
    // pixels are palette indices.
    EXPECT_EQ(written, GUID_WICPixelFormat8bppIndexed);
    Bytes rgb = FrameRGB(dec, 0);
    for (UINT i = 0; i < w * h; ++i) {
        ASSERT_EQ(rgb[i * 3], px[i * 3 + 2]) << i;
        ASSERT_EQ(rgb[i * 3 + 1], px[i * 3 + 1]);
        ASSERT_EQ(rgb[i * 3 + 2], px[i * 3]);
    }

    // 8bppGray with the frame's palette: FixedGray256 as the engine sets it.
    Bytes gray(w * h);
    for (UINT i = 0; i < w * h; ++i) {
        gray[i] = BYTE(i * 13);
    }
    auto g = BitmapFromBytes(w, h, GUID_WICPixelFormat8bppGray, gray, w);
    EncodeSettings gs;
    for (UINT i = 0; i < 256; ++i) {
        // Entry i is opaque gray i (100 gives 0xFF646464), so a pixel's index equals its gray
        // value and the decoded indices can be compared with the source bytes directly.
        gs.palette.push_back(0xFF000000u | i * 0x010101u);
    }
    gs.format = &GUID_WICPixelFormat8bppGray;
    dec = Open(Encode(GUID_ContainerFormatGif, g, gs));
    EXPECT_EQ(DecodeFrame(dec, 0).data, gray);
}

TEST(WicGifEncoder, ShortWriteAndOversizedFrames) {
    Bytes px(64 * 64, 3);
    auto bmp = BitmapFromBytes(64, 64, GUID_WICPixelFormat8bppIndexed, px, 64);
    SetColors(bmp, {0xFF000000, 0xFFFFFFFF, 0xFF808080, 0xFF123456});
    // 0 fails on the first byte; 30 gets past the 13 bytes of header and screen descriptor and
    // fails after them.
    for (size_t limit : {size_t(0), size_t(30)}) {
        auto stream = NewStream({}, limit);
        KvComPtr<IWICBitmapEncoder> enc;
        ASSERT_EQ(KvWicCreateEncoder(GUID_ContainerFormatGif, enc.put()), S_OK);
        ASSERT_EQ(enc->Initialize(stream, WICBitmapEncoderNoCache), S_OK);
        KvComPtr<IWICBitmapFrameEncode> frame;
        ASSERT_EQ(enc->CreateNewFrame(frame.put(), nullptr), S_OK);
        ASSERT_EQ(frame->Initialize(nullptr), S_OK);
        HRESULT hr = frame->WriteSource(bmp, nullptr);
        if (SUCCEEDED(hr)) {
            hr = frame->Commit();
        }
        EXPECT_EQ(hr, STG_E_MEDIUMFULL) << limit;
    }
    KvComPtr<IWICBitmapEncoder> enc;
    ASSERT_EQ(KvWicCreateEncoder(GUID_ContainerFormatGif, enc.put()), S_OK);
    ASSERT_EQ(enc->Initialize(NewStream(), WICBitmapEncoderNoCache), S_OK);
    KvComPtr<IWICBitmapFrameEncode> frame;
    KvComPtr<IPropertyBag2> bag;
    ASSERT_EQ(enc->CreateNewFrame(frame.put(), bag.put()), S_OK);
    // Starting from 1 shows that the call writes the zero: the GIF frame offers no options.
    ULONG count = 1;
    ASSERT_EQ(bag->CountProperties(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(frame->Initialize(bag), S_OK);
    // GIF sides are 16-bit.
    Bytes wide(70000, 1);
    auto wideBmp = BitmapFromBytes(70000, 1, GUID_WICPixelFormat8bppIndexed, wide, 70000);
    SetColors(wideBmp, {0xFF000000, 0xFFFFFFFF});
    // The frame takes its size from the source here. 70000 is over the limit of 65535, while the
    // height of 1 keeps the pixel count small, so it is the side that is refused.
    EXPECT_EQ(frame->WriteSource(wideBmp, nullptr), WINCODEC_ERR_IMAGESIZEOUTOFRANGE);
}

}  // namespace
