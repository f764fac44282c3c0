/*
 * Decodes the test files of one corpus folder through the engine's callbacks and checks the pages
 * against reference pictures or checksums. RunFolder selects the files, looks up what is expected
 * of each file and page, loads the pages, and passes those that need comparing to References::For
 * and then to Judge. The page outcomes are folded into one outcome per file, counted in a row per
 * format, with messages kept in a separate list. FormatTable prints such a result, while
 * SerializeResult and ParseResult carry it as tab-separated lines, so that partial results can be
 * added together.
 */
#include "tests/conformance/Conformance.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tests/conformance/References.h"
#include "tests/platform/wic/codecs/md5_test_util.h"

namespace kvconformance {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) {
        // std::tolower is undefined for negative values, which a plain char above 127 can be,
        // hence the cast to unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Returns the extension in lower case without its dot. A dot before the last slash belongs to a
// directory, so "a.b/c" has none, while "x/Y.TIF" gives "tif".
std::string Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "";
    }
    return Lower(name.substr(dot + 1));
}

// Removes the directories and only the last extension: "x/a.b.tif" becomes "a.b". The reference
// files are found by this name.
std::string BaseName(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string Directory(const std::string& relative) {
    const size_t slash = relative.rfind('/');
    return slash == std::string::npos ? "" : relative.substr(0, slash);
}

bool Exists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Each folder's files under test; the rest of a folder is references and notes.
bool Selected(const std::string& folder, const std::string& rel) {
    const std::string ext = Extension(rel);
    // Requires rel to begin with the folder and a slash, which holds for paths that ListFiles
    // builds from the folder. For "pngsuite", "pngsuite/png/a.png" leaves "png/a.png".
    const std::string sub = rel.substr(folder.size() + 1);
    if (folder == "pngsuite") {
        return sub.starts_with("png/") && ext == "png";
    }
    if (folder == "libpng-contrib") {
        return ext == "png";
    }
    if (folder == "bmpsuite") {
        // The pictures in html-reference are what the others are compared with, so they are not
        // tested themselves.
        return ext == "bmp" && !sub.starts_with("html-reference/");
    }
    if (folder == "giflib") {
        return ext == "gif" || sub == "pic/sample.ico";
    }
    if (folder == "libjpeg-turbo-testimages") {
        return ext == "jpg";
    }
    if (folder == "libtiff-test") {
        return sub.starts_with("images/") && (ext == "tif" || ext == "tiff");
    }
    if (folder == "libtiffpic") {
        return ext == "tif" || ext == "tiff";
    }
    if (folder == "jpegxr-jxrlib-fixtures") {
        return ext == "jxr";
    }
    // An unknown folder selects nothing and so gives a run without files. A new folder needs a
    // case here and another in References::For.
    return false;
}

std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Where one page's reference comes from. For Md5 the image carries only width, height and bits,
// with the checksum in md5; for Image the pixels are there as well.
struct Reference {
    enum Kind { Image, Md5, Missing } kind = Missing;
    RefImage image;
    std::string md5;
    std::string error;  // for Missing: why
};

struct Md5Entry {
    UINT width = 0, height = 0, bytesPerPixel = 0;
    std::string md5;
};

// Collects the expected checksums by file name with a plain text search instead of an XML parser.
// An unreadable file gives an empty map, a parameter that is not found becomes an empty string or
// 0, and a repeated file name keeps its last entry.
std::map<std::string, Md5Entry> ReadMd5File(const std::string& path) {
    std::map<std::string, Md5Entry> entries;
    std::vector<BYTE> bytes;
    if (!ReadBytes(path, &bytes)) {
        return entries;
    }
    const std::string text(bytes.begin(), bytes.end());
    auto param = [](const std::string& body, const std::string& name) {
        // The search text fixes the spelling and the order of the attributes, name first and then
        // value, with one space between them. For a parameter named width with the value 64 the
        // result is "64".
        const std::string key = "<parameter name=\"" + name + "\" value=\"";
        const size_t at = body.find(key);
        if (at == std::string::npos) {
            return std::string();
        }
        const size_t start = at + key.size();
        return body.substr(start, body.find('"', start) - start);
    };
    for (size_t at = text.find("<test "); at != std::string::npos; at = text.find("<test ", at + 1)) {
        // The body stops at the end of its own test, so a parameter missing there is not picked up
        // from the next one.
        const size_t end = text.find("</test>", at);
        const std::string body = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        Md5Entry e;
        e.width = static_cast<UINT>(std::strtoul(param(body, "width").c_str(), nullptr, 10));
        e.height = static_cast<UINT>(std::strtoul(param(body, "height").c_str(), nullptr, 10));
        e.bytesPerPixel = static_cast<UINT>(std::strtoul(param(body, "bpp").c_str(), nullptr, 10));
        e.md5 = param(body, "md5");
        entries[param(body, "filename")] = e;
    }
    return entries;
}

// Finds the reference for a page by the rules of the run's folder. The bmpsuite page and the
// checksum table are read when first needed and kept for the files that follow, so one object
// should serve the whole run.
class References {
public:
    explicit References(const RunOptions& options) : m_options(options), m_tools(options.cacheDir) {}

    // The cases are tried in order, and the first that applies decides. When a helper fails, the
    // result is Missing and r.error holds the reason it gave. load is needed only where a
    // reference does not state its own size.
    Reference For(const std::string& rel, UINT page, const Expectation& e, const PageLoad& load) {
        Reference r;
        const std::string& folder = m_options.folder;
        const std::string path = m_options.corpus + "/" + rel;
        // The key contains the page, and the calls below add the tool's name, so two pages of a
        // file, or two tools on one page, do not share a key.
        const std::string key = rel + "." + std::to_string(page);
        // The argument is evaluated before the lambda runs, so the helper has already filled
        // r.image or r.error when r is copied into the return value.
        auto image = [&](bool ok) {
            r.kind = ok ? Reference::Image : Reference::Missing;
            return r;
        };
        // Tested before the folder rules, so an expectation can replace a folder's usual reference
        // for a single file or page.
        if (e.reference == "im") {
            // The number in brackets picks the page, +repage drops the canvas offset, and the
            // picture arrives on stdout as 8 bit PAM.
            return image(m_tools.Netpbm({"convert-im6.q16", path + "[" + std::to_string(page) + "]", "+repage",
                                         "-colorspace", "sRGB", "-depth", "8", "pam:-"},
                                        key + ".im", &r.image, &r.error));
        }
        if (folder == "pngsuite") {
            return image(PngSuiteJsonReference(m_options.corpus + "/pngsuite/json/" + BaseName(rel) + ".json", path,
                                               &r.image, &r.error));
        }
        if (folder == "libpng-contrib") {
            return image(PngReference(path, &r.image, &r.error));
        }
        if (folder == "bmpsuite") {
            if (m_bmpsuiteHtml.empty()) {
                std::vector<BYTE> html;
                ReadBytes(m_options.corpus + "/bmpsuite/html-reference/bmpsuite.html", &html);
                m_bmpsuiteHtml.assign(html.begin(), html.end());
            }
            // Which picture belongs to a file is read from the suite's own HTML page. It may be a
            // JPEG, which goes through djpeg, or otherwise a PNG.
            const std::string name = BmpsuiteReferenceName(m_bmpsuiteHtml, rel.substr(folder.size() + 1));
            const std::string refPath = m_options.corpus + "/bmpsuite/html-reference/" + name;
            if (name.empty()) {
                r.error = "bmpsuite.html pairs no picture with it";
                return r;
            }
            if (Extension(name) == "jpg") {
                return image(m_tools.Netpbm({"djpeg", "-pnm", refPath}, key + ".djpeg", &r.image, &r.error));
            }
            return image(PngReference(refPath, &r.image, &r.error));
        }
        if (folder == "giflib") {
            const std::string name = BaseName(rel);
            const std::string rgb = m_options.corpus + "/giflib/expected-rgb/" + name + ".rgb";
            // The shipped pixels are used for one page per file only: page 32 of fire, page 0 of
            // the others. Other pages, files outside giflib/pic and welcome2 are left to the
            // external converter.
            const bool shipped = Directory(rel) == "giflib/pic" && Exists(rgb) && name != "welcome2" &&
                                 page == (name == "fire" ? 32u : 0u);
            if (shipped) {
                // Raw RGB has no header, so the size of the decoded page is passed along.
                return image(RawRgbReference(rgb, load.width, load.height, &r.image, &r.error));
            }
            return image(m_tools.Netpbm({"convert-im6.q16", path + "[" + std::to_string(page) + "]", "+repage",
                                         "-depth", "8", "pam:-"},
                                        key + ".im", &r.image, &r.error));
        }
        if (folder == "libjpeg-turbo-testimages") {
            return image(m_tools.Netpbm({"djpeg", "-pnm", path}, key + ".djpeg", &r.image, &r.error));
        }
        if (folder == "libtiff-test" || folder == "libtiffpic") {
            // A picture shipped beside the TIFF stands for its first page only. The extensions are
            // tried in the order listed and the first file found is used; later pages go on to the
            // cases below.
            if (page == 0) {
                for (const char* ext : {".pgm", ".ppm", ".pbm"}) {
                    const std::string shipped = m_options.corpus + "/" + Directory(rel) + "/" + BaseName(rel) + ext;
                    if (Exists(shipped)) {
                        std::vector<BYTE> bytes;
                        ReadBytes(shipped, &bytes);
                        return image(ParseNetpbm(bytes, &r.image, &r.error));
                    }
                }
            }
            const std::string fax = m_options.corpus + "/" + folder + "/refs/o-" + BaseName(rel) + ".tiff";
            // Files of libtiff-test may have a second TIFF in refs whose name starts with "o-". It
            // is read at the same page number, and only without one does the outside tool run.
            if (folder == "libtiff-test" && Exists(fax)) {
                return image(ReadTiffRgba(fax, page, &r.image, &r.error));
            }
            return image(m_tools.Tiff2Rgba(path, page, key + ".tiff2rgba", &r.image, &r.error));
        }
        if (folder == "jpegxr-jxrlib-fixtures") {
            // Files directly in the folder have a BMP beside them. Those in subfolders are checked
            // by checksum only.
            if (Directory(rel) == folder) {
                return image(Bmp32Reference(m_options.corpus + "/" + Directory(rel) + "/" + BaseName(rel) + ".bmp",
                                            &r.image, &r.error));
            }
            if (m_md5.empty()) {
                m_md5 = ReadMd5File(m_options.corpus + "/" + folder + "/expected-decode-md5.testng.xml");
            }
            // The extension is written anew in lower case, because the table is searched by exact
            // name while Selected also accepts "JXR".
            const auto it = m_md5.find(BaseName(rel) + ".jxr");
            if (it == m_md5.end()) {
                r.error = "expected-decode-md5.testng.xml has no entry";
                return r;
            }
            r.kind = Reference::Md5;
            r.md5 = it->second.md5;
            r.image.width = it->second.width;
            r.image.height = it->second.height;
            // The table counts bytes per pixel and Judge compares bits, so 3 becomes 24.
            r.image.bits = it->second.bytesPerPixel * 8;
            return r;
        }
        // RunFolder does not get here, because Selected takes no files from a folder without a
        // case above.
        r.error = "no reference for the folder";
        return r;
    }

private:
    // Only a reference is kept, so the options must outlive this object.
    const RunOptions& m_options;
    ToolCache m_tools;
    std::string m_bmpsuiteHtml;
    std::map<std::string, Md5Entry> m_md5;
};

// Compared with the reference: Exact, Tolerance or Failed (with the message).
Outcome Judge(const PageLoad& load, const Reference& ref, UINT tolerance, bool renderedReference,
              std::string* message) {
    // A checksum leaves no room for tolerance: the page is either Exact or Failed. Size and depth
    // are compared first, which gives a clearer message than two different checksums would.
    if (ref.kind == Reference::Md5) {
        const UINT bpp = NormalizedFormatBits(load.format);
        if (load.width != ref.image.width || load.height != ref.image.height || bpp != ref.image.bits) {
            *message = "decoded " + std::to_string(load.width) + "x" + std::to_string(load.height) + " " +
                       PixelFormatName(load.format) + ", reference " + std::to_string(ref.image.width) + "x" +
                       std::to_string(ref.image.height) + " at " + std::to_string(ref.image.bits) + " bits";
            return Outcome::Failed;
        }
        // Leaves out the padding at the end of each row, since the checksum covers pixels only: 5
        // pixels of 24 bits are 15 bytes even if the stride is 16. The division is exact, because
        // bpp has just been found equal to a whole number of bytes.
        const size_t rowBytes = size_t{load.width} * bpp / 8;
        std::vector<BYTE> rows;
        rows.reserve(rowBytes * load.height);
        for (UINT y = 0; y < load.height; ++y) {
            const BYTE* row = load.pixels.data() + size_t{y} * load.stride;
            rows.insert(rows.end(), row, row + rowBytes);
        }
        const std::string md5 = codectest::Md5Hex(rows.data(), rows.size());
        if (md5 != ref.md5) {
            *message = "MD5 of the rows " + md5 + ", reference " + ref.md5;
            return Outcome::Failed;
        }
        return Outcome::Exact;
    }
    const Comparison c = Compare(load.image, ref.image, tolerance, renderedReference);
    if (!c.withinTolerance) {
        *message = Describe(c, load.image, ref.image) + "; decoded as " + PixelFormatName(load.format);
        return Outcome::Failed;
    }
    // A difference small enough to be allowed is still reported as Tolerance, so it stays visible
    // in the table.
    return c.differs ? Outcome::Tolerance : Outcome::Exact;
}

}  // namespace

// Goes by the extension alone, not by the content. The names returned must also be in kOrder in
// FormatTable, or their rows would be left out of the table and its total.
std::string FormatOf(const std::string& relative) {
    const std::string ext = Extension(relative);
    if (ext == "tif" || ext == "tiff") {
        return "TIFF";
    }
    if (ext == "jpg" || ext == "jpeg") {
        return "JPEG";
    }
    if (ext == "png") {
        return "PNG";
    }
    if (ext == "gif") {
        return "GIF";
    }
    if (ext == "bmp" || ext == "dib") {
        return "BMP";
    }
    if (ext == "jxr" || ext == "wdp" || ext == "hdp") {
        return "JPEG XR";
    }
    if (ext == "ico") {
        return "ICO";
    }
    if (ext == "pcx") {
        return "PCX";
    }
    return "other";
}

// Walks the directories recursively and appends paths relative to root, in whatever order the file
// system gives. A directory that cannot be opened adds nothing, and an entry that cannot be
// examined is passed over. Because stat follows links, a link to a file is listed as a file.
void ListFiles(const std::string& root, const std::string& relative, std::vector<std::string>* out) {
    DIR* dir = opendir((root + "/" + relative).c_str());
    if (dir == nullptr) {
        return;
    }
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string child = relative.empty() ? name : relative + "/" + name;
        struct stat st{};
        if (stat((root + "/" + child).c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            ListFiles(root, child, out);
        } else if (S_ISREG(st.st_mode)) {
            out->push_back(child);
        }
    }
    closedir(dir);
}

std::vector<std::string> ConformanceFiles(const std::string& corpus, const std::string& folder) {
    std::vector<std::string> all;
    std::vector<std::string> files;
    DIR* top = opendir((corpus + "/" + folder).c_str());
    if (top == nullptr) {
        return files;
    }
    closedir(top);
    ListFiles(corpus, folder, &all);
    for (std::string& rel : all) {
        if (rel.starts_with("/")) {
            rel.erase(0, 1);
        }
        if (Selected(folder, rel)) {
            files.push_back(rel);
        }
    }
    // Sorting makes the order of the files, and with it the list of failures, the same on each
    // run.
    std::sort(files.begin(), files.end());
    return files;
}

// Each file adds to exactly one outcome, so the five counts of a row add up to its number of
// files. The list of failures can be longer, as one file may fail on several pages.
RunResult RunFolder(const RunOptions& options, const Expectations& expectations, const Engine& engine) {
    RunResult result;
    References references(options);
    for (const std::string& rel : ConformanceFiles(options.corpus, options.folder)) {
        const std::string path = options.corpus + "/" + rel;
        FormatRow& row = result.rows[FormatOf(rel)];
        ++row.files;
        // Page -1 asks for what is expected of the file as a whole.
        const Expectation whole = expectations.For(rel, -1);
        // Only records the message; the caller must still set failed or count the outcome itself.
        auto fail = [&](int page, const std::string& message) {
            result.failures.push_back({rel, page, message});
        };
        UINT frames = 0;
        const HRESULT infoHr = engine.fileInfo(path, &frames);
        if (infoHr < 0) {
            // Without a code any failure satisfies an expected refusal; with a code it must be
            // that one. An expected refusal also outranks noPixels, so the wrong code fails even
            // when both are set.
            if (whole.refuse && (!whole.refuseCode || *whole.refuseCode == infoHr)) {
                ++row.counts[static_cast<int>(Outcome::Refused)];
            } else if (whole.noPixels && !whole.refuse) {
                ++row.counts[static_cast<int>(Outcome::Unchecked)];
            } else {
                fail(-1, "Kvi_GetFileInfo: unexpected HRESULT " + Hex(infoHr));
                ++row.counts[static_cast<int>(Outcome::Failed)];
            }
            continue;
        }
        // maxPages limits the work only while no page count is expected. With 40 frames and a
        // limit of 10, ten pages are loaded; if 33 are expected, the mismatch is reported and 33
        // are loaded, past the limit but never past the real frames.
        UINT pages = std::min(frames, options.maxPages);
        bool failed = false;
        if (whole.pages) {
            if (frames != *whole.pages) {
                fail(-1, std::to_string(frames) + " pages, " + std::to_string(*whole.pages) + " expected");
                failed = true;
            }
            pages = std::min(frames, *whole.pages);
        }
        UINT refused = 0, unchecked = 0, tolerance = 0, compared = 0;
        for (UINT page = 0; page < pages; ++page) {
            const Expectation e = expectations.For(rel, static_cast<int>(page));
            const PageLoad load = engine.loadPage(path, page);
            const int p = static_cast<int>(page);
            if (load.hr < 0) {
                if (e.refuse && (!e.refuseCode || *e.refuseCode == load.hr)) {
                    ++refused;
                } else if (e.noPixels && !e.refuse) {
                    ++unchecked;
                } else {
                    fail(p, "Kvi_LoadImage: unexpected HRESULT " + Hex(load.hr) +
                                (e.refuse && e.refuseCode ? " (expected " + Hex(*e.refuseCode) + ")" : ""));
                    failed = true;
                }
                continue;
            }
            if (e.refuse) {
                fail(p, "decoded, refusal expected");
                failed = true;
                continue;
            }
            // A load can return success and still carry an error text, which fails the page. This
            // comes before noPixels, so a page whose pixels are not compared must still load
            // without complaint.
            if (!load.error.empty()) {
                fail(p, load.error);
                failed = true;
                continue;
            }
            if (e.noPixels) {
                ++unchecked;
                continue;
            }
            // Looked up only now, when the page really has to be compared, as this may run an
            // outside program.
            const Reference ref = references.For(rel, page, e, load);
            if (ref.kind == Reference::Missing) {
                fail(p, "no reference: " + ref.error);
                failed = true;
                continue;
            }
            std::string message;
            const Outcome o = Judge(load, ref, e.tolerance, options.folder == "bmpsuite", &message);
            if (o == Outcome::Failed) {
                fail(p, message);
                failed = true;
            } else {
                ++compared;
                tolerance += o == Outcome::Tolerance ? 1 : 0;
            }
        }
        // The order of the tests sets the ranking. One failed page fails the file. Two pages
        // refused as expected and one exact make Exact, since something was compared; two refused
        // and one unchecked make Unchecked, as does a file with no pages. A single page within
        // tolerance turns Exact into Tolerance.
        Outcome outcome = Outcome::Exact;
        if (failed) {
            outcome = Outcome::Failed;
        } else if (compared == 0 && refused > 0 && unchecked == 0) {
            outcome = Outcome::Refused;
        } else if (compared == 0) {
            outcome = Outcome::Unchecked;
        } else if (tolerance > 0) {
            outcome = Outcome::Tolerance;
        }
        ++row.counts[static_cast<int>(outcome)];
    }
    // Asked after the loop, once the lookups for the files are done. A rule that matched nothing
    // becomes a failure in the list but is not counted in any row, so the failed column can be 0
    // while the list is not empty.
    for (const Rule* rule : expectations.Unused(options.folder)) {
        result.failures.push_back({"expected.txt", -1,
                                   "line " + std::to_string(rule->line) + " (" + rule->pattern +
                                       ") matches no page of the run"});
    }
    return result;
}

std::string FormatTable(const RunResult& result) {
    static const char* const kOrder[] = {"TIFF", "JPEG", "PNG", "GIF", "BMP", "JPEG XR", "ICO", "PCX", "other"};
    std::ostringstream out;
    char line[160];
    std::snprintf(line, sizeof(line), "%-8s %6s %6s %10s %8s %10s %6s\n", "format", "files", "exact", "tolerance",
                  "refused", "unchecked", "failed");
    out << line;
    FormatRow total;
    for (const char* name : kOrder) {
        const auto it = result.rows.find(name);
        if (it == result.rows.end()) {
            continue;
        }
        const FormatRow& r = it->second;
        // counts is read by position, so the values of Outcome must follow the column order:
        // exact, tolerance, refused, unchecked, failed.
        std::snprintf(line, sizeof(line), "%-8s %6u %6u %10u %8u %10u %6u\n", name, r.files, r.counts[0], r.counts[1],
                      r.counts[2], r.counts[3], r.counts[4]);
        out << line;
        total.files += r.files;
        for (int i = 0; i < 5; ++i) {
            total.counts[i] += r.counts[i];
        }
    }
    std::snprintf(line, sizeof(line), "%-8s %6u %6u %10u %8u %10u %6u\n", "total", total.files, total.counts[0],
                  total.counts[1], total.counts[2], total.counts[3], total.counts[4]);
    out << line;
    for (const Failure& f : result.failures) {
        out << "FAILED " << f.file;
        // Failures of a whole file carry page -1 and are printed without a page.
        if (f.page >= 0) {
            out << " page " << f.page;
        }
        out << ": " << f.message << "\n";
    }
    return out.str();
}

// Writes a line of eight fields for each format, the word row, the name, the number of files and
// five counts, and a line of four fields for each failure. ParseResult tells the lines apart by
// the first word and the number of fields, so both must change together.
std::string SerializeResult(const RunResult& result) {
    std::ostringstream out;
    for (const auto& [name, r] : result.rows) {
        out << "row\t" << name << "\t" << r.files;
        for (UINT c : r.counts) {
            out << "\t" << c;
        }
        out << "\n";
    }
    for (const Failure& f : result.failures) {
        std::string message = f.message;
        // A tab or line break inside a message would split it into more fields or lines, so both
        // become spaces and are not restored on reading.
        std::replace(message.begin(), message.end(), '\n', ' ');
        std::replace(message.begin(), message.end(), '\t', ' ');
        out << "fail\t" << f.file << "\t" << f.page << "\t" << message << "\n";
    }
    return out.str();
}

// Adds to what into already holds, so several texts can be parsed into one result: counts are
// summed and failures appended. On a line it does not know it returns false, and what earlier
// lines added stays.
bool ParseResult(const std::string& text, RunResult* into) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        // The text after the last tab is the final field. An empty line therefore gives one empty
        // field, matches neither kind and is skipped.
        fields.push_back(line.substr(start));
        if (fields[0] == "row" && fields.size() == 8) {
            FormatRow& r = into->rows[fields[1]];
            r.files += static_cast<UINT>(std::stoul(fields[2]));
            for (int i = 0; i < 5; ++i) {
                r.counts[i] += static_cast<UINT>(std::stoul(fields[3 + i]));
            }
        } else if (fields[0] == "fail" && fields.size() == 4) {
            into->failures.push_back({fields[1], std::stoi(fields[2]), fields[3]});
        } else if (!line.empty()) {
            return false;
        }
    }
    return true;
}

}  // namespace kvconformance
