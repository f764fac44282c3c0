// kv_conformance: one corpus folder through the engine's flat interface against its
// references; or, with --summary, the tables of several runs as one.
//
//   kv_conformance --corpus DIR --folder NAME --expect expected.txt --cache DIR --out FILE
//   kv_conformance --summary FILE...
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tests/conformance/Conformance.h"
#include "tests/conformance/EngineLoad.h"
#include "tests/conformance/References.h"

using namespace kvconformance;

namespace {

// Exit status for a missing corpus folder, kept apart from 0 (no failures), 1 (failures) and 2
// (bad arguments or unreadable input) so a caller can tell a skip from a pass.
constexpr int kSkipped = 77;

int Usage() {
    std::cerr << "usage: kv_conformance --corpus DIR --folder NAME --expect FILE [--cache DIR] [--out FILE]\n"
                 "       kv_conformance --summary FILE...\n";
    return 2;
}

// Every file is parsed into the same RunResult, so the table and the exit status cover all the
// runs together. One file that does not parse ends it with 2 before a table is printed.
int Summary(const std::vector<std::string>& files) {
    RunResult all;
    for (const std::string& file : files) {
        std::vector<BYTE> bytes;
        if (!ReadBytes(file, &bytes)) {
            continue;  // a folder that skipped or did not run
        }
        if (!ParseResult(std::string(bytes.begin(), bytes.end()), &all)) {
            std::cerr << file << ": not a result file\n";
            return 2;
        }
    }
    std::cout << FormatTable(all);
    return all.failures.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    RunOptions options;
    std::string expectPath, outPath;
    std::vector<std::string> summary;
    bool summaryMode = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value, so the loop never takes it for an option. A flag that comes
        // last yields "": for --corpus, --folder and --expect the check below then prints the
        // usage, while --cache falls back to its default.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        // Tested first: once --summary is seen, each later argument is a file name, even one that
        // looks like an option.
        if (summaryMode) {
            summary.push_back(arg);
        } else if (arg == "--summary") {
            summaryMode = true;
        } else if (arg == "--corpus") {
            options.corpus = value();
        } else if (arg == "--folder") {
            options.folder = value();
        } else if (arg == "--expect") {
            expectPath = value();
        } else if (arg == "--cache") {
            options.cacheDir = value();
        } else if (arg == "--out") {
            outPath = value();
        } else {
            return Usage();
        }
    }
    if (summaryMode) {
        return Summary(summary);
    }
    if (options.corpus.empty() || options.folder.empty() || expectPath.empty()) {
        return Usage();
    }
    struct stat st{};
    // Checked before the expectations are loaded, so a tree without the corpus skips whatever
    // --expect names.
    if (stat((options.corpus + "/" + options.folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::cout << "../shared/corpus not found: skipped\n";
        return kSkipped;
    }
    if (options.cacheDir.empty()) {
        options.cacheDir = "conformance-cache";
    }
    Expectations expectations;
    std::string error;
    if (!expectations.Load(expectPath, &error)) {
        std::cerr << error << "\n";
        return 2;
    }
    const RunResult result = RunFolder(options, expectations, KviEngine());
    const std::string table = FormatTable(result);
    std::cout << options.folder << "\n" << table;
    if (!outPath.empty() && !WriteBytes(outPath, std::vector<BYTE>(table.begin(), table.end()))) {
        std::cerr << outPath << ": cannot be written\n";
    }
    // The serialized twin of the table is what ParseResult reads, so --summary takes these .data
    // files.
    if (!outPath.empty()) {
        const std::string data = SerializeResult(result);
        WriteBytes(outPath + ".data", std::vector<BYTE>(data.begin(), data.end()));
    }
    return result.failures.empty() ? 0 : 1;
}
