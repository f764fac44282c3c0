// The conformance run over one corpus folder: which files it checks, what each page
// should hold, the outcome per file, and the table of outcomes per format.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/conformance/Expectations.h"
#include "tests/conformance/Normalize.h"

namespace kvconformance {

// What the engine made of one page.
struct PageLoad {
    HRESULT hr = 0;
    std::string error;      // a normaliser message when hr succeeded
    GUID format{};
    UINT width = 0, height = 0, stride = 0;
    std::vector<BYTE> pixels;  // height rows of stride bytes, as the engine handed them out
    NormImage image;        // when normalised
};

// The engine as the runner sees it: the file's page count, and one page.
struct Engine {
    std::function<HRESULT(const std::string& path, UINT* frames)> fileInfo;
    std::function<PageLoad(const std::string& path, UINT page)> loadPage;
};

enum class Outcome { Exact, Tolerance, Refused, Unchecked, Failed };

struct Failure {
    std::string file;  // relative to the corpus
    int page = -1;
    std::string message;
};

struct FormatRow {
    UINT files = 0;
    UINT counts[5] = {};  // by Outcome
};

struct RunResult {
    std::map<std::string, FormatRow> rows;  // by format name
    std::vector<Failure> failures;
};

struct RunOptions {
    std::string corpus;    // the corpus root
    std::string folder;    // one of its folders
    std::string cacheDir;  // reference cache
    UINT maxPages = 16;
};

// Appends every regular file under root/relative to out, by its path from root
// ("relative/name"; an empty relative lists root's own files as "name").
void ListFiles(const std::string& root, const std::string& relative, std::vector<std::string>* out);
// The image files of a folder that the run checks, relative to the corpus, sorted.
std::vector<std::string> ConformanceFiles(const std::string& corpus, const std::string& folder);
// "TIFF", "JPEG", "PNG", "GIF", "BMP", "JPEG XR", "ICO", "PCX" from the name.
std::string FormatOf(const std::string& relative);

RunResult RunFolder(const RunOptions& options, const Expectations& expectations, const Engine& engine);

// The table (format, files, exact, within tolerance, refused as expected, unchecked,
// failed, and a total), then one line per failure.
std::string FormatTable(const RunResult& result);

// Results written by one folder's run and read back to print them all as one table.
std::string SerializeResult(const RunResult& result);
bool ParseResult(const std::string& text, RunResult* into);

}  // namespace kvconformance
