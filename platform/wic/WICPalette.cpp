// IWICPalette: up to 256 WICColor entries (0xAARRGGBB) guarded by the palette's own
// lock, so one palette may be read and re-initialised from several threads.
//
// InitializeFromBitmap builds an optimised palette of at most n colours:
//  - the source's pixels are read as straight 0xAARRGGBB colours and counted;
//  - when the image has n colours or fewer, the palette is exactly those colours,
//    sorted by value;
//  - otherwise a variance-based median cut over the colour histogram (boxes of colours
//    in A, R, G, B): the box with the largest squared error is split at the weighted
//    median of its widest channel until there are n boxes; each entry is its box's
//    pixel-weighted mean colour, the entries sorted by value. Above 2^16 distinct
//    colours the histogram drops low bits (one per channel at a time), so memory stays
//    bounded. The result depends only on the pixels, never on timing.
//  - fAddTransparentColor reserves the last entry for 0x00000000.
// Predefined halftone palettes are uniform colour cubes (levels 2, 3, 4, 5, 6; 6x7x6;
// 8x8x4), the gray palettes black to white in equal steps, all opaque.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/wic/WICImagingFactory.h"
#include "platform/wic/WICPixelCopy.h"

namespace {

// Also the size of the stack arrays passed to GetColors below, so the count given to that call and
// the array length must stay the same constant.
constexpr UINT kMaxColors = 256;

// ---- Reading a source as straight ARGB rows ---------------------------------------

inline uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// Convert is the fallback for known formats without a decoder of their own. Its rows arrive as
// 32bppBGRA, so DecodeRow handles it together with BGRA32.
enum class Reader { Indexed, Gray, BGR24, RGB24, BGR32, RGB32, BGRA32, RGBA32, Convert };

struct SourceReader {
    Reader kind = Reader::Convert;
    // Bits per pixel of the rows DecodeRow receives, not always those of the source: for Convert
    // it is the converter's 32.
    UINT bits = 0;
    std::vector<WICColor> lut;  // indexed and gray sources: value -> colour
};

// Chooses how rows are decoded and, for indexed and gray formats, fills the lookup table in
// advance so that each pixel costs one table read. It looks only at the format and the palette;
// pixels are read later by OptimalColors.
HRESULT PrepareReader(IWICBitmapSource* source, const GUID& format, SourceReader* r) {
    const KvWicPixelFormatDesc* d = KvWicFindPixelFormat(format);
    if (d == nullptr) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    r->bits = d->bitsPerPixel;
    if (d->IsIndexed()) {
        KvComPtr<IWICPalette> pal;
        HRESULT hr = KvWicCreatePalette(pal.put());
        if (FAILED(hr)) {
            return hr;
        }
        hr = source->CopyPalette(pal);
        if (FAILED(hr)) {
            return hr;
        }
        WICColor colors[kMaxColors];
        UINT n = 0;
        hr = pal->GetColors(kMaxColors, colors, &n);
        if (FAILED(hr)) {
            return hr;
        }
        // An empty palette has to stop here, because the fill value below is colors[n - 1].
        if (n == 0) {
            return WINCODEC_ERR_PALETTEUNAVAILABLE;
        }
        // Indices past the palette's end read as its last colour.
        r->lut.assign(size_t(1) << d->bitsPerPixel, colors[n - 1]);
        // The table has one entry for each value a pixel can hold, so DecodeRow needs no range
        // check. The min covers a palette longer than the depth can address: with 1 bit per pixel
        // and 256 colours, just the first 2 are copied.
        std::copy(colors, colors + std::min<size_t>(n, r->lut.size()), r->lut.begin());
        r->kind = Reader::Indexed;
        return S_OK;
    }
    const UINT grayBits = format == GUID_WICPixelFormatBlackWhite ? 1
                        : format == GUID_WICPixelFormat2bppGray  ? 2
                        : format == GUID_WICPixelFormat4bppGray  ? 4
                        : format == GUID_WICPixelFormat8bppGray  ? 8
                                                                 : 0;
    if (grayBits != 0) {
        const UINT levels = 1u << grayBits;
        r->lut.resize(levels);
        for (UINT v = 0; v < levels; ++v) {
            // Spreads the levels over 0 to 255 with both ends exact: 2 bits give 0, 85, 170, 255,
            // and 4 bits give steps of 17. The divisor is levels - 1, so at least two levels are
            // needed.
            const uint32_t g = v * 255 / (levels - 1);
            r->lut[v] = Argb(255, g, g, g);
        }
        r->kind = Reader::Gray;
        return S_OK;
    }
    if (format == GUID_WICPixelFormat24bppBGR) {
        r->kind = Reader::BGR24;
    } else if (format == GUID_WICPixelFormat24bppRGB) {
        r->kind = Reader::RGB24;
    } else if (format == GUID_WICPixelFormat32bppBGR) {
        r->kind = Reader::BGR32;
    } else if (format == GUID_WICPixelFormat32bppRGB) {
        r->kind = Reader::RGB32;
    } else if (format == GUID_WICPixelFormat32bppBGRA) {
        r->kind = Reader::BGRA32;
    } else if (format == GUID_WICPixelFormat32bppRGBA) {
        r->kind = Reader::RGBA32;
    } else {
        r->kind = Reader::Convert;  // through the format converter to 32bppBGRA
        // OptimalColors derives the stride from bits, so it must describe the converter's output;
        // the source's own depth would give a buffer of the wrong size.
        r->bits = 32;
    }
    return S_OK;
}

// Expands one row into width colours. p must hold width pixels of r.bits each and out must have
// room for width entries; neither is checked here.
void DecodeRow(const SourceReader& r, const BYTE* p, UINT width, uint32_t* out) {
    switch (r.kind) {
    case Reader::Indexed:
    case Reader::Gray: {
        if (r.bits == 8) {
            for (UINT x = 0; x < width; ++x) {
                out[x] = r.lut[p[x]];
            }
        } else {
            // Pixels narrower than a byte are packed from the high bits down. At 4 bits, x = 0
            // uses shift 4 and x = 1 shift 0; at 2 bits, x = 5 is in byte 1 with shift 8 - 2 * 2 =
            // 4.
            const UINT per = 8 / r.bits;
            const UINT mask = (1u << r.bits) - 1;
            for (UINT x = 0; x < width; ++x) {
                const UINT shift = 8 - r.bits * (x % per + 1);
                out[x] = r.lut[(p[x / per] >> shift) & mask];
            }
        }
        break;
    }
    case Reader::BGR24:
        for (UINT x = 0; x < width; ++x, p += 3) {
            out[x] = Argb(255, p[2], p[1], p[0]);
        }
        break;
    case Reader::RGB24:
        for (UINT x = 0; x < width; ++x, p += 3) {
            out[x] = Argb(255, p[0], p[1], p[2]);
        }
        break;
    // The fourth byte of these formats carries no alpha, so it is skipped and the pixel counts as
    // opaque. Using it would split one visible colour into several histogram entries.
    case Reader::BGR32:
        for (UINT x = 0; x < width; ++x, p += 4) {
            out[x] = Argb(255, p[2], p[1], p[0]);
        }
        break;
    case Reader::RGB32:
        for (UINT x = 0; x < width; ++x, p += 4) {
            out[x] = Argb(255, p[0], p[1], p[2]);
        }
        break;
    case Reader::BGRA32:
    case Reader::Convert:
        for (UINT x = 0; x < width; ++x, p += 4) {
            out[x] = Argb(p[3], p[2], p[1], p[0]);
        }
        break;
    case Reader::RGBA32:
        for (UINT x = 0; x < width; ++x, p += 4) {
            out[x] = Argb(p[3], p[0], p[1], p[2]);
        }
        break;
    }
}

// ---- Colour histogram -------------------------------------------------------------

struct Bucket {
    uint32_t key;  // colour with `shift` low bits dropped from each channel
    // Number of pixels counted in this bucket. Find creates buckets with zero, and its callers add
    // to them straight away, so MedianCut can divide by it.
    uint64_t n;
    // Summed at full precision even when the key has lost bits, so palette entries stay true
    // means. 32 bits would overflow after about 16.8 million pixels of value 255.
    uint64_t sum[4];  // A, R, G, B of the original colours
};

// A hash table with open addressing: m_slots holds indices into the dense m_buckets, or -1 for an
// empty slot. Buckets stand in order of first appearance until Coarsen rebuilds them, and every
// key has the precision given by m_shift.
class Histogram {
public:
    static constexpr size_t kMaxBuckets = size_t(1) << 16;

    // The slot count must be a power of two because m_mask is slots - 1; growth by doubling keeps
    // it so.
    Histogram() { Rehash(1024); }

    void Add(uint32_t color) {
        const uint32_t key = Reduce(color);
        // Neighbouring pixels often share a colour, so the last bucket is remembered and a run of
        // equal keys skips the hash lookup. A negative index means that nothing valid is
        // remembered.
        if (key != m_lastKey || m_lastIndex < 0) {
            m_lastIndex = Find(key);
            m_lastKey = Reduce(color);  // Find may have dropped a bit
        }
        Bucket& b = m_buckets[size_t(m_lastIndex)];
        b.n += 1;
        b.sum[0] += color >> 24;
        b.sum[1] += (color >> 16) & 0xFF;
        b.sum[2] += (color >> 8) & 0xFF;
        b.sum[3] += color & 0xFF;
    }

    std::vector<Bucket>& Buckets() { return m_buckets; }
    // Non-zero means the keys are no longer full colours, so OptimalColors must not use them as
    // palette entries.
    UINT Shift() const { return m_shift; }

private:
    uint32_t Reduce(uint32_t c) const {
        if (m_shift == 0) {
            return c;
        }
        // Shifting the whole word pushes low bits of one channel into the top of the next, and the
        // mask removes them. With shift 1, 0xFF804020 becomes 0x7FC02010, and masking with
        // 0x7F7F7F7F leaves 0x7F402010.
        const uint32_t m = (0xFFu >> m_shift) * 0x01010101u;
        return (c >> m_shift) & m;
    }
    // The slot index keeps only the low bits, and the low bits of a product depend only on the low
    // bits of the key. Folding in key >> 15 lets alpha and red influence the slot too.
    static size_t HashOf(uint32_t key) { return size_t((key * 0x9E3779B1u) ^ (key >> 15)); }

    // Returns the bucket index for a key of the current precision, inserting an empty bucket if
    // there is none. The index holds until the next Coarsen, which renumbers the buckets; a
    // reference to a bucket holds only until the next insertion.
    int64_t Find(uint32_t key) {
        size_t i = HashOf(key) & m_mask;
        // Linear probing ends because at most half of the slots are ever in use, so an empty one
        // is always reached.
        while (m_slots[i] >= 0) {
            if (m_buckets[size_t(m_slots[i])].key == key) {
                return m_slots[i];
            }
            i = (i + 1) & m_mask;
        }
        // A new key at the cap first lowers the precision and then starts over, since both the key
        // and slot i are out of date. If nothing merged, the retry coarsens again. This ends by
        // shift 4 at the latest: four channels of 4 bits allow just 2^16 keys, so a full table
        // already contains them all.
        if (m_buckets.size() >= kMaxBuckets) {
            Coarsen();
            return Find(ReduceOneMore(key));
        }
        m_slots[i] = int32_t(m_buckets.size());
        m_buckets.push_back(Bucket{key, 0, {0, 0, 0, 0}});
        // Keeps the load at one half or less. The 513th bucket grows 1024 slots to 2048; at the
        // cap of 65536 buckets the table has 131072 slots. The new bucket is already in m_buckets,
        // so Rehash places it too.
        if (m_buckets.size() * 2 > m_slots.size()) {
            Rehash(m_slots.size() * 2);
        }
        return int64_t(m_buckets.size() - 1);
    }

    // A key of the previous precision, reduced by one more bit per channel.
    static uint32_t ReduceOneMore(uint32_t key) { return (key >> 1) & 0x7F7F7F7Fu; }

    // Drops one more bit of each channel, merging the buckets that then coincide.
    void Coarsen() {
        std::vector<Bucket> old;
        // Emptying m_buckets first makes the Rehash below produce a table of empty slots, into
        // which the old buckets are inserted again under their shorter keys.
        old.swap(m_buckets);
        ++m_shift;
        // The remembered index refers to the old numbering and must be dropped; Add stores a new
        // one when Find returns.
        m_lastIndex = -1;
        Rehash(m_slots.size());
        for (const Bucket& b : old) {
            const uint32_t key = ReduceOneMore(b.key);
            // This call cannot reach the cap and coarsen again: there are at most 65536 old
            // buckets, so fewer than that exist whenever one is inserted.
            const int64_t i = Find(key);
            // The reference is taken after Find, because an insertion may move the vector's
            // storage.
            Bucket& t = m_buckets[size_t(i)];
            t.n += b.n;
            for (int c = 0; c < 4; ++c) {
                t.sum[c] += b.sum[c];
            }
        }
    }

    // Rebuilds the slots from m_buckets without changing bucket indices, so m_lastIndex survives
    // growth. Keys are distinct, so looking for an empty slot is enough and no comparison is
    // needed.
    void Rehash(size_t slots) {
        m_slots.assign(slots, -1);
        m_mask = slots - 1;
        for (size_t k = 0; k < m_buckets.size(); ++k) {
            size_t i = HashOf(m_buckets[k].key) & m_mask;
            while (m_slots[i] >= 0) {
                i = (i + 1) & m_mask;
            }
            m_slots[i] = int32_t(k);
        }
    }

    std::vector<Bucket> m_buckets;
    std::vector<int32_t> m_slots;
    size_t m_mask = 0;
    UINT m_shift = 0;
    // Key and index of the bucket used last, valid only while m_lastIndex is not negative.
    uint32_t m_lastKey = 0;
    int64_t m_lastIndex = -1;
};

// ---- Median cut ---------------------------------------------------------------------

struct Box {
    // Half-open. The boxes together cover the whole order without overlap, so sorting within one
    // box leaves the others untouched.
    size_t begin, end;  // range of the bucket order
    double error;       // pixel-weighted squared error around the mean
    int channel;        // channel of the largest variance
};

// Per-bucket mean colour in 1/256 steps, for sorting and variances.
struct Means {
    // Channels in the order A, R, G, B, as in Bucket::sum. Being integers, at most 255 * 256 =
    // 65280, they compare exactly when sorted.
    uint32_t m[4];
};

// Measures buckets [begin, end) of the order. The range must not be empty, since the pixel count
// is a divisor. The position of buckets inside the range affects at most the rounding of the sums.
Box MakeBox(const std::vector<Bucket>& buckets, const std::vector<Means>& means, const std::vector<uint32_t>& order,
            size_t begin, size_t end) {
    double n = 0, s[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0};
    for (size_t i = begin; i < end; ++i) {
        const Bucket& b = buckets[order[i]];
        n += double(b.n);
        for (int c = 0; c < 4; ++c) {
            const double m = means[order[i]].m[c] * (1.0 / 256);
            s[c] += m * double(b.n);
            q[c] += m * m * double(b.n);
        }
    }
    Box box{begin, end, 0.0, 0};
    double best = -1;
    for (int c = 0; c < 4; ++c) {
        // The weighted sum of squares minus the squared sum over n equals the squared distance
        // from the mean. Two single pixels with values 0 and 10 give 100 - 10 * 10 / 2 = 50, that
        // is 25 for each.
        const double var = q[c] - s[c] * s[c] / n;
        box.error += var;
        // The strict comparison gives ties to the earlier channel in A, R, G, B order, which keeps
        // the choice deterministic.
        if (var > best) {
            best = var;
            box.channel = c;
        }
    }
    // Rounding can leave a tiny error for a single bucket. It must be exactly zero, or MedianCut
    // could pick a box it cannot split and create an empty one.
    if (end - begin < 2) {
        box.error = 0;
    }
    return box;
}

// Averages the exact channel sums instead of the rounded Means, so each bucket counts by its
// pixels and dropped key bits do not shift the colour.
uint32_t BoxColor(const std::vector<Bucket>& buckets, const std::vector<uint32_t>& order, const Box& box) {
    uint64_t n = 0, s[4] = {0, 0, 0, 0};
    for (size_t i = box.begin; i < box.end; ++i) {
        const Bucket& b = buckets[order[i]];
        n += b.n;
        for (int c = 0; c < 4; ++c) {
            s[c] += b.sum[c];
        }
    }
    uint32_t v[4];
    for (int c = 0; c < 4; ++c) {
        // Adding n / 2 rounds to the nearest value: a sum of 5 over 2 pixels gives (5 + 1) / 2 =
        // 3.
        v[c] = uint32_t((s[c] + n / 2) / n);
    }
    return Argb(v[0], v[1], v[2], v[3]);
}

// Needs at least one bucket and a count of at least 1. Boxes are ranges of one shared index array,
// so splitting sorts indices and the buckets never move. The result may have fewer than count
// colours.
std::vector<WICColor> MedianCut(std::vector<Bucket>& buckets, UINT count) {
    std::vector<uint32_t> order(buckets.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = uint32_t(i);
    }
    std::vector<Means> means(buckets.size());
    for (size_t i = 0; i < buckets.size(); ++i) {
        for (int c = 0; c < 4; ++c) {
            means[i].m[c] = uint32_t(double(buckets[i].sum[c]) * 256.0 / double(buckets[i].n) + 0.5);
        }
    }
    std::vector<Box> boxes{MakeBox(buckets, means, order, 0, order.size())};
    while (boxes.size() < count) {
        size_t pick = boxes.size();
        for (size_t i = 0; i < boxes.size(); ++i) {
            // Boxes with zero error are not candidates, and equal errors go to the box that comes
            // first, so the choice is repeatable.
            if (boxes[i].error > 0 && (pick == boxes.size() || boxes[i].error > boxes[pick].error)) {
                pick = i;
            }
        }
        if (pick == boxes.size()) {
            break;  // every box is a single colour
        }
        // A copy, because boxes[pick] is overwritten below while its old begin and end are still
        // needed.
        const Box box = boxes[pick];
        const int c = box.channel;
        // Keys break ties, so the order (and the palette) is fully determined.
        std::sort(order.begin() + box.begin, order.begin() + box.end, [&](uint32_t a, uint32_t b) {
            const uint32_t va = means[a].m[c], vb = means[b].m[c];
            return va != vb ? va < vb : buckets[a].key < buckets[b].key;
        });
        uint64_t total = 0;
        for (size_t i = box.begin; i < box.end; ++i) {
            total += buckets[order[i]].n;
        }
        uint64_t acc = 0;
        size_t split = box.begin + 1;
        // Stopping before the last bucket leaves at least one for each half, even when the last
        // holds most pixels. Counts 1, 1, 6, 2 total 10; the running sum 8 reaches half at the
        // third bucket, so the split is 3 and 1. Counts 1, 1, 8 split into 2 and 1.
        for (size_t i = box.begin; i < box.end - 1; ++i) {
            acc += buckets[order[i]].n;
            split = i + 1;
            if (acc * 2 >= total) {
                break;
            }
        }
        // The left half takes the old place and the right half is appended, so each pass adds
        // exactly one box.
        boxes[pick] = MakeBox(buckets, means, order, box.begin, split);
        boxes.push_back(MakeBox(buckets, means, order, split, box.end));
    }
    std::vector<WICColor> colors;
    colors.reserve(boxes.size());
    for (const Box& b : boxes) {
        colors.push_back(BoxColor(buckets, order, b));
    }
    std::sort(colors.begin(), colors.end());
    // Different boxes can round to the same mean colour. unique removes only neighbours, so the
    // sort has to come first.
    colors.erase(std::unique(colors.begin(), colors.end()), colors.end());
    return colors;
}

// Reads the source band by band into a histogram and reduces that to at most count colours,
// sorted. A source without pixels succeeds with an empty list, which the caller must handle.
// Allocation failures outside the band buffers leave as exceptions that InitializeFromBitmap
// catches.
HRESULT OptimalColors(IWICBitmapSource* source, UINT count, std::vector<WICColor>* out) {
    UINT width = 0, height = 0;
    HRESULT hr = source->GetSize(&width, &height);
    if (FAILED(hr)) {
        return hr;
    }
    GUID format{};
    hr = source->GetPixelFormat(&format);
    if (FAILED(hr)) {
        return hr;
    }
    SourceReader reader;
    hr = PrepareReader(source, format, &reader);
    if (FAILED(hr)) {
        return hr;
    }
    // The object pixels are read from: the source itself, or the converter wrapped around it when
    // the format has no direct decoder.
    KvComPtr<IWICBitmapSource> input(source);
    if (reader.kind == Reader::Convert) {
        KvComPtr<IWICFormatConverter> conv;
        hr = KvWicCreateFormatConverter(conv.put());
        if (FAILED(hr)) {
            // A converter that is not implemented means, for the caller, that this pixel format
            // cannot be read, so the code is translated.
            return hr == E_NOTIMPL ? WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT : hr;
        }
        hr = conv->Initialize(source, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                              WICBitmapPaletteTypeCustom);
        if (FAILED(hr)) {
            return hr;
        }
        input = conv;
    }
    Histogram hist;
    // Also protects the arithmetic below: a zero width would make the stride a zero divisor, and a
    // zero height would give clamp an upper limit below its lower one.
    if (width != 0 && height != 0) {
        // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, so the
        // stride is 16. The 64-bit type lets the range check below see the real size.
        const uint64_t stride = (kvwic::RowBytes64(reader.bits, width) + 3) & ~uint64_t(3);
        // WICRect holds signed 32-bit values and CopyPixels takes 32-bit sizes. With these limits
        // stride * h fits too, since a band is either at most 4 MiB or a single row.
        if (stride > 0x7FFFFFFFu || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
            return WINCODEC_ERR_VALUEOVERFLOW;
        }
        // Bands of about 4 MiB bound the memory whatever the image size.
        const UINT band = UINT(std::clamp<uint64_t>((uint64_t(4) << 20) / stride, 1, height));
        std::vector<BYTE> rows;
        std::vector<uint32_t> argb;
        try {
            // For 1920 pixels of 32 bits the stride is 7680 bytes and a band has 546 rows. A row
            // longer than 4 MiB still gets a band of one row. The buffer is reused for each band.
            rows.resize(size_t(stride * band));
            argb.resize(width);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // y and band both stay below 2^31, so the addition cannot wrap past the end of the loop.
        for (UINT y = 0; y < height; y += band) {
            // The last band may be shorter, and the rectangle must not reach below the image.
            const UINT h = std::min(band, height - y);
            const WICRect rc{0, INT(y), INT(width), INT(h)};
            hr = input->CopyPixels(&rc, UINT(stride), UINT(stride * h), rows.data());
            if (FAILED(hr)) {
                return hr;
            }
            for (UINT r = 0; r < h; ++r) {
                DecodeRow(reader, rows.data() + size_t(r) * stride, width, argb.data());
                for (UINT x = 0; x < width; ++x) {
                    hist.Add(argb[x]);
                }
            }
        }
    }
    std::vector<Bucket>& buckets = hist.Buckets();
    if (buckets.empty()) {
        out->clear();
        return S_OK;
    }
    // Both conditions matter: after a precision drop the keys are shortened colours, so even a
    // small histogram has to go through MedianCut to get real means.
    if (hist.Shift() == 0 && buckets.size() <= count) {
        out->clear();
        for (const Bucket& b : buckets) {
            out->push_back(b.key);
        }
        // Buckets stand in order of first appearance; sorting makes the palette independent of
        // where the colours lie in the image.
        std::sort(out->begin(), out->end());
        return S_OK;
    }
    *out = MedianCut(buckets, count);
    return S_OK;
}

// ---- Predefined palettes ------------------------------------------------------------

void AddCube(std::vector<WICColor>* out, UINT nr, UINT ng, UINT nb) {
    // Red changes fastest and blue slowest, so the colour for levels r, g, b has index r + nr * (g
    // + ng * b). Each count must be at least 2, because count - 1 is a divisor.
    for (UINT b = 0; b < nb; ++b) {
        for (UINT g = 0; g < ng; ++g) {
            for (UINT r = 0; r < nr; ++r) {
                // Integer division truncates: 6 levels step evenly by 51, while 7 levels give 0,
                // 42, 85, 127, 170, 212, 255.
                out->push_back(Argb(255, r * 255 / (nr - 1), g * 255 / (ng - 1), b * 255 / (nb - 1)));
            }
        }
    }
}

// Replaces the contents of out. Returns false, with out empty, for types that have no fixed
// colours, such as custom and median cut.
bool PredefinedColors(WICBitmapPaletteType type, std::vector<WICColor>* out) {
    out->clear();
    auto gray = [&](UINT levels) {
        for (UINT i = 0; i < levels; ++i) {
            const UINT v = i * 255 / (levels - 1);
            out->push_back(Argb(255, v, v, v));
        }
    };
    switch (type) {
    case WICBitmapPaletteTypeFixedBW:
        gray(2);
        return true;
    case WICBitmapPaletteTypeFixedGray4:
        gray(4);
        return true;
    case WICBitmapPaletteTypeFixedGray16:
        gray(16);
        return true;
    case WICBitmapPaletteTypeFixedGray256:
        gray(256);
        return true;
    case WICBitmapPaletteTypeFixedHalftone8:
        AddCube(out, 2, 2, 2);
        return true;
    case WICBitmapPaletteTypeFixedHalftone27:
        AddCube(out, 3, 3, 3);
        return true;
    case WICBitmapPaletteTypeFixedHalftone64:
        AddCube(out, 4, 4, 4);
        return true;
    case WICBitmapPaletteTypeFixedHalftone125:
        AddCube(out, 5, 5, 5);
        return true;
    case WICBitmapPaletteTypeFixedHalftone216:
        AddCube(out, 6, 6, 6);
        return true;
    case WICBitmapPaletteTypeFixedHalftone252:
        AddCube(out, 6, 7, 6);
        return true;
    case WICBitmapPaletteTypeFixedHalftone256:
        // 8 * 8 * 4 = 256 fills the palette, so InitializePredefined has no room left for a
        // transparent entry; 6 * 7 * 6 = 252 leaves four places.
        AddCube(out, 8, 8, 4);
        return true;
    default:
        return false;
    }
}

// ---- The palette object --------------------------------------------------------------

class KvWicPalette final : public KvComObject<IWICPalette> {
public:
    HRESULT InitializePredefined(WICBitmapPaletteType type, BOOL addTransparent) override {
        std::vector<WICColor> colors;
        if (!PredefinedColors(type, &colors)) {
            return E_INVALIDARG;
        }
        // The transparent entry is added only if there is room: 216 halftone colours become 217,
        // while the 256-entry palettes stay as they are and the call still succeeds.
        if (addTransparent && colors.size() < kMaxColors) {
            colors.push_back(0);
        }
        Set(std::move(colors), type);
        return S_OK;
    }

    // Takes the colours exactly as given, keeping their order, duplicates and alpha. They are
    // copied, so the caller's array is not needed afterwards.
    HRESULT InitializeCustom(WICColor* colors, UINT count) override {
        if (colors == nullptr || count == 0 || count > kMaxColors) {
            return E_INVALIDARG;
        }
        Set(std::vector<WICColor>(colors, colors + count), WICBitmapPaletteTypeCustom);
        return S_OK;
    }

    HRESULT InitializeFromBitmap(IWICBitmapSource* source, UINT count, BOOL addTransparent) override {
        // count includes the transparent entry, so with addTransparent at least 2 are needed to
        // leave one for the image.
        if (source == nullptr || count == 0 || count > kMaxColors || (addTransparent && count < 2)) {
            return E_INVALIDARG;
        }
        std::vector<WICColor> colors;
        HRESULT hr;
        // The pixels are read and counted without holding m_lock. Other threads can use the
        // previous colours meanwhile, and a failure leaves the palette unchanged.
        try {
            hr = OptimalColors(source, addTransparent ? count - 1 : count, &colors);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            return hr;
        }
        // Appended after the colours were sorted, so it stays last. Because this comes before the
        // empty check, an image without pixels gives a palette with just this entry.
        if (addTransparent) {
            colors.push_back(0);
        }
        if (colors.empty()) {
            return WINCODEC_ERR_BADIMAGE;  // an image without pixels has no colours
        }
        Set(std::move(colors), WICBitmapPaletteTypeMedianCut);
        return S_OK;
    }

    HRESULT InitializeFromPalette(IWICPalette* other) override {
        if (other == nullptr) {
            return E_INVALIDARG;
        }
        // Read the other palette before taking our lock: it may be this palette.
        // One of ours is read under its own lock, so its type and colours come from
        // the same moment even while another thread re-initialises it.
        if (auto* ours = dynamic_cast<KvWicPalette*>(other)) {
            // A stack array, so nothing is allocated while the other palette's lock is held.
            WICColor copiedColors[kMaxColors];
            size_t copiedCount = 0;
            WICBitmapPaletteType copiedType;
            {
                // This lock must be released before Set runs: when a palette is initialised from
                // itself both are the same std::mutex, which must not be locked twice by one
                // thread.
                std::lock_guard<std::mutex> g(ours->m_lock);
                copiedCount = std::min(ours->m_colors.size(), size_t(kMaxColors));
                std::copy_n(ours->m_colors.begin(), copiedCount, copiedColors);
                copiedType = ours->m_type;
            }
            std::vector<WICColor> copied(copiedColors, copiedColors + copiedCount);
            // A palette that was never initialised has no colours. Refusing it here keeps the
            // current contents of this one.
            if (copied.empty()) {
                return WINCODEC_ERR_PALETTEUNAVAILABLE;
            }
            Set(std::move(copied), copiedType);
            return S_OK;
        }
        WICColor colors[kMaxColors];
        UINT n = 0;
        WICBitmapPaletteType type = WICBitmapPaletteTypeCustom;
        // Another implementation is reachable only through the interface. Type and colours come
        // from two separate calls, so they are not one snapshot as they are above.
        HRESULT hr = other->GetType(&type);
        if (SUCCEEDED(hr)) {
            hr = other->GetColors(kMaxColors, colors, &n);
        }
        if (FAILED(hr)) {
            return hr;
        }
        if (n == 0) {
            return WINCODEC_ERR_PALETTEUNAVAILABLE;
        }
        Set(std::vector<WICColor>(colors, colors + n), type);
        return S_OK;
    }

    HRESULT GetType(WICBitmapPaletteType* type) override {
        if (type == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> g(m_lock);
        *type = m_type;
        return S_OK;
    }

    HRESULT GetColorCount(UINT* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> g(m_lock);
        *count = UINT(m_colors.size());
        return S_OK;
    }

    // Copies as many colours as fit and reports that number, so a short buffer is no error: 16
    // places for a 256-entry palette give the first 16. A null array is accepted with a count of
    // 0, when nothing is written.
    HRESULT GetColors(UINT count, WICColor* colors, UINT* actual) override {
        if (actual == nullptr || (colors == nullptr && count != 0)) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> g(m_lock);
        const UINT n = std::min<UINT>(count, UINT(m_colors.size()));
        std::copy(m_colors.begin(), m_colors.begin() + n, colors);
        *actual = n;
        return S_OK;
    }

    // True only for exactly two opaque entries, black and white in either order; an added
    // transparent entry makes it false.
    HRESULT IsBlackWhite(BOOL* result) override {
        if (result == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> g(m_lock);
        *result = m_colors.size() == 2 && ((m_colors[0] == 0xFF000000u && m_colors[1] == 0xFFFFFFFFu) ||
                                           (m_colors[0] == 0xFFFFFFFFu && m_colors[1] == 0xFF000000u));
        return S_OK;
    }

    HRESULT IsGrayscale(BOOL* result) override {
        if (result == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> g(m_lock);
        *result = !m_colors.empty() && std::all_of(m_colors.begin(), m_colors.end(), [](WICColor c) {
            const uint32_t r = (c >> 16) & 0xFF, gg = (c >> 8) & 0xFF, b = c & 0xFF;
            return r == gg && gg == b;
        });
        return S_OK;
    }

    // True as soon as one entry is not fully opaque; a palette without colours gives false.
    HRESULT HasAlpha(BOOL* result) override {
        if (result == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> g(m_lock);
        *result = std::any_of(m_colors.begin(), m_colors.end(), [](WICColor c) { return (c >> 24) != 0xFF; });
        return S_OK;
    }

private:
    // The one place that changes the palette, replacing colours and type under one lock so that
    // readers never see a mix. Callers must not hold m_lock already.
    void Set(std::vector<WICColor> colors, WICBitmapPaletteType type) {
        std::lock_guard<std::mutex> g(m_lock);
        m_colors = std::move(colors);
        m_type = type;
    }

    // Guards m_colors and m_type together. The const-like queries lock it as well, since a
    // concurrent Set replaces the vector's storage.
    std::mutex m_lock;
    std::vector<WICColor> m_colors;
    // A new palette reports the custom type and has no colours until one of the Initialize methods
    // succeeds.
    WICBitmapPaletteType m_type = WICBitmapPaletteTypeCustom;
};

}  // namespace

// The new palette starts empty, and the callback has nothing to set up. PrepareReader also uses
// this function to get a palette for the source to fill.
HRESULT KvWicCreatePalette(IWICPalette** ppPalette) {
    if (ppPalette == nullptr) {
        return E_INVALIDARG;
    }
    return KvCreateComObject<KvWicPalette>(KV_IID_OF(IWICPalette), reinterpret_cast<void**>(ppPalette),
                                           [](KvWicPalette*) { return S_OK; });
}
