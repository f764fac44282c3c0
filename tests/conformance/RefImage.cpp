/*
 * Reads netpbm files into RefImage, writes RefImage back as PAM, and compares a normalised engine
 * page with such a reference. The parser walks the header with a small tokenizer, then scales each
 * sample to 8 or 16 bits and spreads it over four RGBA values. Compare brings both sides to one
 * alpha form and one bit depth before taking differences, and Describe turns its result into a
 * message. WritePam emits a form that ParseNetpbm reads back, except for the premultiplied flag,
 * which PAM has no place for here.
 */
#include "tests/conformance/RefImage.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace kvconformance {

namespace {

// A cursor over the file's bytes. It keeps a reference, so the vector must outlive it. Each call
// moves the position forward, and the calls must follow the order of the header.
class Tokens {
public:
    explicit Tokens(const std::vector<BYTE>& b) : m_b(b) {}
    // The next whitespace-separated word, skipping '#' comments.
    std::string Word() {
        // Loops because a comment can be followed by more whitespace and further comments before
        // the next word.
        for (;;) {
            while (m_pos < m_b.size() && std::isspace(m_b[m_pos])) {
                ++m_pos;
            }
            if (m_pos < m_b.size() && m_b[m_pos] == '#') {
                while (m_pos < m_b.size() && m_b[m_pos] != '\n') {
                    ++m_pos;
                }
                continue;
            }
            break;
        }
        std::string w;
        // A '#' also ends a word, so "12#note" yields "12". At the end of the data the word is
        // empty, which callers treat as missing.
        while (m_pos < m_b.size() && !std::isspace(m_b[m_pos]) && m_b[m_pos] != '#') {
            w += static_cast<char>(m_b[m_pos++]);
        }
        return w;
    }
    bool Number(uint64_t* v) {
        const std::string w = Word();
        // Nine digits at most keeps the value far from overflow, and the digit test rejects signs.
        // On failure the word has still been consumed and *v is left alone.
        if (w.empty() || w.size() > 9 || w.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        *v = std::strtoull(w.c_str(), nullptr, 10);
        return true;
    }
    // The single whitespace byte after the header.
    void EndHeader() { ++m_pos; }
    size_t Pos() const { return m_pos; }
    // The rest of a P7 header line.
    std::string Line() {
        // Stops at the newline and then steps over it, so the cursor is at the start of the next
        // line. The newline is not part of the result.
        while (m_pos < m_b.size() && (m_b[m_pos] == ' ' || m_b[m_pos] == '\t')) {
            ++m_pos;
        }
        std::string w;
        while (m_pos < m_b.size() && m_b[m_pos] != '\n') {
            w += static_cast<char>(m_b[m_pos++]);
        }
        if (m_pos < m_b.size()) {
            ++m_pos;
        }
        return w;
    }

private:
    const std::vector<BYTE>& m_b;
    size_t m_pos = 0;
};

}  // namespace

// A bad header leaves *out untouched, but an error in the samples returns after part of the image
// has been written, so *out is usable only on true.
bool ParseNetpbm(const std::vector<BYTE>& bytes, RefImage* out, std::string* error) {
    Tokens t(bytes);
    const std::string magic = t.Word();
    // Maxval starts at 1 because P1 and P4 state none: their samples are 0 or 1.
    uint64_t width = 0, height = 0, maxval = 1, depth = 0;
    std::string tupltype;
    const bool plain = magic == "P1" || magic == "P2" || magic == "P3";
    if (magic == "P7") {
        t.Line();
        for (;;) {
            const size_t before = t.Pos();
            const std::string key = t.Word();
            // An empty word means the data ran out; without this test a header lacking ENDHDR
            // would loop forever.
            if (key.empty() || t.Pos() == before) {
                *error = "PAM header without ENDHDR";
                return false;
            }
            if (key == "ENDHDR") {
                // Consumes the newline after ENDHDR, so that Pos() is then the first sample byte.
                t.Line();
                break;
            }
            const std::string value = t.Line();
            // Text that is not a number gives 0, which the range check below rejects for each of
            // the size fields.
            const uint64_t n = std::strtoull(value.c_str(), nullptr, 10);
            if (key == "WIDTH") {
                width = n;
            } else if (key == "HEIGHT") {
                height = n;
            } else if (key == "DEPTH") {
                depth = n;
            } else if (key == "MAXVAL") {
                maxval = n;
            } else if (key == "TUPLTYPE") {
                tupltype = value;
            }
        }
    } else if (magic.size() == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6') {
        if (!t.Number(&width) || !t.Number(&height)) {
            *error = "bad netpbm size";
            return false;
        }
        if (magic != "P1" && magic != "P4" && !t.Number(&maxval)) {
            *error = "bad netpbm maxval";
            return false;
        }
        if (!plain) {
            // Exactly one byte is skipped here. Sample bytes may happen to equal whitespace or
            // '#', so skipping as Word does would eat image data.
            t.EndHeader();
        }
        depth = (magic == "P3" || magic == "P6") ? 3 : 1;
    } else {
        *error = "not a netpbm file";
        return false;
    }
    const bool bitmap = magic == "P1" || magic == "P4" || tupltype.starts_with("BLACKANDWHITE");
    // These bounds also keep the products below small: 65536 * 65536 * 4 is 2^34, well within 64
    // bits.
    if (width == 0 || height == 0 || width > 65536 || height > 65536 || maxval == 0 || maxval > 65535 ||
        depth == 0 || depth > 4) {
        *error = "netpbm header out of range";
        return false;
    }
    out->width = static_cast<UINT>(width);
    out->height = static_cast<UINT>(height);
    out->bits = maxval > 255 ? 16 : 8;
    out->hasAlpha = depth == 2 || depth == 4;
    out->hasColor = depth >= 3;
    out->premultiplied = false;
    out->rgba.assign(width * height * 4, 0);
    const uint64_t top = out->bits == 16 ? 65535 : 255;
    const size_t bytesPerSample = maxval > 255 ? 2 : 1;
    size_t pos = t.Pos();
    const size_t samples = width * height * depth;
    for (size_t i = 0; i < samples; ++i) {
        uint64_t v = 0;
        if (magic == "P4") {
            // P4 rows are padded to whole bytes. At width 10 a row takes 2 bytes, so sample 13 is
            // x = 3, y = 1: byte 2 of the data, bit 4.
            const size_t rowBytes = (width + 7) / 8;
            const size_t x = i % width, y = i / width;
            const size_t at = pos + y * rowBytes + x / 8;
            if (at >= bytes.size()) {
                *error = "netpbm data cut short";
                return false;
            }
            v = ((bytes[at] >> (7 - x % 8)) & 1) ? 0 : 1;  // 1 is black
        } else if (plain) {
            // Plain formats go on reading from the tokenizer, which still stands right after the
            // header; `pos` is not used for them.
            if (!t.Number(&v)) {
                *error = "netpbm data cut short";
                return false;
            }
            if (magic == "P1") {
                // P1 stores 1 for black, so the value is turned round to match gray, where 0 is
                // black.
                v = v ? 0 : 1;
            }
        } else {
            if (pos + bytesPerSample > bytes.size()) {
                *error = "netpbm data cut short";
                return false;
            }
            // Two-byte samples are stored high byte first.
            v = bytesPerSample == 2 ? (uint64_t{bytes[pos]} << 8) | bytes[pos + 1] : bytes[pos];
            pos += bytesPerSample;
        }
        if (v > maxval) {
            *error = "netpbm sample above maxval";
            return false;
        }
        // Rounded scaling from maxval to full range: with maxval 15, a 7 becomes (7 * 255 * 2 +
        // 15) / 30 = 119. When maxval is already 255 or 65535 the value is kept.
        const uint16_t scaled = static_cast<uint16_t>(maxval == top ? v : (v * top * 2 + maxval) / (2 * maxval));
        const size_t pixel = i / depth, channel = i % depth;
        uint16_t* o = &out->rgba[pixel * 4];
        // With one or two channels the first is gray, copied to R, G and B, and the second is
        // alpha.
        if (depth <= 2) {
            if (channel == 0) {
                o[0] = o[1] = o[2] = scaled;
            } else {
                o[3] = scaled;
            }
        } else {
            o[channel] = scaled;
        }
        if (!out->hasAlpha) {
            o[3] = static_cast<uint16_t>(top);
        }
    }
    (void)bitmap;
    return true;
}

std::vector<BYTE> WritePam(const RefImage& image) {
    const UINT depth = (image.hasColor ? 3 : 1) + (image.hasAlpha ? 1 : 0);
    const char* type = image.hasColor ? (image.hasAlpha ? "RGB_ALPHA" : "RGB")
                                      : (image.hasAlpha ? "GRAYSCALE_ALPHA" : "GRAYSCALE");
    char header[256];
    const int n = std::snprintf(header, sizeof(header), "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %u\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                                image.width, image.height, depth, image.bits == 16 ? 65535u : 255u, type);
    // The header goes out without its terminating zero, since a stray byte would shift every
    // sample after it.
    std::vector<BYTE> out(header, header + n);
    const size_t pixels = size_t{image.width} * image.height;
    for (size_t p = 0; p < pixels; ++p) {
        const uint16_t* px = &image.rgba[p * 4];
        const UINT channels[4] = {0, 1, 2, 3};
        for (UINT c : channels) {
            // Gray is written from R alone; G and B hold copies of it in images filled by the
            // parsers.
            if ((c == 1 || c == 2) && !image.hasColor) {
                continue;
            }
            if (c == 3 && !image.hasAlpha) {
                continue;
            }
            if (image.bits == 16) {
                out.push_back(static_cast<BYTE>(px[c] >> 8));
            }
            out.push_back(static_cast<BYTE>(px[c]));
        }
    }
    return out;
}

// The tolerance is in steps of the bit depth compared at, so the same number is far stricter at 16
// bits than at 8.
Comparison Compare(const NormImage& oursIn, const RefImage& reference, UINT tolerance, bool transparentHasNoColour) {
    Comparison c;
    if (oursIn.width != reference.width || oursIn.height != reference.height) {
        c.sizeMatches = false;
        c.withinTolerance = false;
        c.differs = true;
        return c;
    }
    // Works on a copy, since changing the alpha form rewrites the pixels and the caller's image is
    // const.
    NormImage ours = oursIn;
    if (reference.hasAlpha) {
        if (reference.premultiplied) {
            ToPremultiplied(&ours);
        } else {
            ToStraight(&ours);
        }
    }
    const UINT channels = reference.hasAlpha ? 4 : 3;
    // A 16-bit reference against an 8-bit page is compared at 8 bits, since the page cannot hold
    // the finer steps. In the other cases the reference's depth is used, so a 16-bit page is
    // reduced for an 8-bit reference.
    const UINT bits = reference.bits > 8 && oursIn.bits <= 8 ? 8 : reference.bits;
    c.bits = bits;
    for (UINT y = 0; y < ours.height; ++y) {
        for (UINT x = 0; x < ours.width; ++x) {
            const uint16_t* a = ours.Pixel(x, y);
            const uint16_t* stored = &reference.rgba[(size_t{y} * reference.width + x) * 4];
            uint32_t b[4];
            UINT worst = 0;
            uint32_t mine[4];
            for (UINT ch = 0; ch < 4; ++ch) {
                mine[ch] = ReduceChannel(a[ch], bits);
                b[ch] = bits == reference.bits ? stored[ch] : ReduceChannel(ExpandChannel(stored[ch], reference.bits), bits);
            }
            // Tested after reduction: a 16-bit reference alpha of 100 becomes 0 at 8 bits and
            // counts as fully transparent. Only alpha is then compared, by starting at channel 3.
            const bool colourless = transparentHasNoColour && reference.hasAlpha && b[3] == 0;
            for (UINT ch = colourless ? 3 : 0; ch < channels; ++ch) {
                const uint32_t d = mine[ch] > b[ch] ? mine[ch] - b[ch] : b[ch] - mine[ch];
                worst = d > worst ? d : worst;
            }
            if (worst > 0) {
                c.differs = true;
            }
            if (worst > c.maxDifference) {
                c.maxDifference = worst;
            }
            // Keeps the first failing pixel in row order. Later pixels only raise maxDifference,
            // so the pixel reported need not be the one with the largest difference.
            if (worst > tolerance && c.withinTolerance) {
                c.withinTolerance = false;
                c.x = x;
                c.y = y;
                for (UINT ch = 0; ch < 4; ++ch) {
                    c.ours[ch] = mine[ch];
                    c.theirs[ch] = b[ch];
                }
            }
        }
    }
    return c;
}

// The pixel fields are filled in only when Compare went past the tolerance; for a result within it
// the text shows pixel (0,0) with zero values.
std::string Describe(const Comparison& c, const NormImage& ours, const RefImage& reference) {
    char text[256];
    if (!c.sizeMatches) {
        std::snprintf(text, sizeof(text), "size %ux%u, reference %ux%u", ours.width, ours.height, reference.width,
                      reference.height);
        return text;
    }
    if (reference.hasAlpha) {
        std::snprintf(text, sizeof(text), "pixel (%u,%u): ours %u,%u,%u,%u reference %u,%u,%u,%u (%u-bit%s; largest difference %u)",
                      c.x, c.y, c.ours[0], c.ours[1], c.ours[2], c.ours[3], c.theirs[0], c.theirs[1], c.theirs[2],
                      c.theirs[3], c.bits, reference.premultiplied ? ", premultiplied" : "", c.maxDifference);
    } else {
        std::snprintf(text, sizeof(text), "pixel (%u,%u): ours %u,%u,%u reference %u,%u,%u (%u-bit; largest difference %u)",
                      c.x, c.y, c.ours[0], c.ours[1], c.ours[2], c.theirs[0], c.theirs[1], c.theirs[2], c.bits,
                      c.maxDifference);
    }
    return text;
}

}  // namespace kvconformance
