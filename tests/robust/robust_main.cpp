// kv_robust: every hostile and conformance file through the engine's flat interface,
// each in a child process (this program again, started with posix_spawn, never fork: a
// forked copy would inherit the engine's threads and locks mid-use).
//
//   kv_robust --corpus DIR --regress DIR [--jobs N] [--out FILE]   the run
//   kv_robust --one FILE                                            one file (the child)
//   kv_robust --check-limits                                        the limits catch a hang and a hog
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "api/kvi.h"
#include "platform/com/comptr.h"
#include "tests/conformance/ConvertOptions.h"
#include "tests/conformance/MemoryStream.h"
#include "tests/conformance/References.h"
#include "tests/robust/Robust.h"

using namespace kvrobust;

namespace {

// Exit code for a run without a corpus, kept apart from 0 for success and 1 for failures.
constexpr int kSkipped = 77;
// Bounds the work on a file that declares a huge number of frames.
constexpr UINT kMaxPages = 8;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The __has_feature test is nested because a preprocessor without that macro could not parse it in
// the same condition as defined().
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string Hex(HRESULT hr) {
    char text[16];
    // The cast prints a negative HRESULT as its 32-bit pattern, always eight digits, which main
    // relies on when it searches for a zero result.
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// The child: file information from the path and from memory, every page up to 8 from
// memory with its image information and palette, one conversion to LZW TIFF into a
// memory stream; every reference released before the exit.
int One(const std::string& path) {
    std::vector<BYTE> bytes;
    // The memory calls take a 32-bit size, so larger files are turned away. Exit code 2 is neither
    // decoded nor refused, so the runner counts the file as failed.
    if (!kvconformance::ReadBytes(path, &bytes) || bytes.size() > 0xFFFFFFFFu) {
        std::cerr << path << ": cannot be read\n";
        return 2;
    }
    const UINT size = static_cast<UINT>(bytes.size());
    KviFileInfo fromPath;
    // This result is only printed; the exit code depends on the loads from memory.
    const HRESULT pathHr = Kvi_GetFileInfo(path.c_str(), &fromPath);
    KviFileInfo fromMemory;
    const HRESULT memoryHr = Kvi_GetFileInfoMemory(bytes.data(), size, &fromMemory);
    // At most 8 pages, but at least one, so page 0 is tried even when the information call failed
    // or reported no frames: 20 frames give 8, 0 frames give 1.
    UINT pages = SUCCEEDED(memoryHr) ? std::min(fromMemory.frameCount, kMaxPages) : 1;
    pages = std::max(pages, 1u);
    UINT decoded = 0;
    HRESULT firstFailure = SUCCEEDED(memoryHr) ? S_OK : memoryHr;
    for (UINT page = 0; page < pages; ++page) {
        KvComPtr<IWICBitmap> bitmap;
        const HRESULT hr = Kvi_LoadImageMemory(bytes.data(), size, page, &bitmap);
        if (FAILED(hr)) {
            // Keeps the earliest error and goes on, since one bad page must not hide a crash in a
            // later one.
            firstFailure = SUCCEEDED(firstFailure) ? hr : firstFailure;
            continue;
        }
        KviImageInfo info;
        // The results of these two calls are ignored: they are made to exercise the code on this
        // bitmap, and a crash or sanitizer report is what would count.
        Kvi_GetImageInfo(bitmap.get(), &info);
        KviPaletteInfo palette;
        Kvi_GetImagePalette(bitmap.get(), &palette);
        ++decoded;
    }
    KvComPtr<IStream> source = kvconformance::MemoryStream::Create(bytes);
    KvComPtr<IStream> target = kvconformance::MemoryStream::Create();
    const KviLoadOption load = kvconformance::ConvertLoadOption();
    const KviSaveOption save = kvconformance::ConvertSaveOption();
    // Runs even if no page was decoded. Its failure does not change the exit code and shows only
    // in the converted column.
    const HRESULT convertHr = Kvi_ConvertFileStream(source.get(), 0, &load, target.get(), KvWicFileFormat_TIFF_LZW,
                                                    &save);
    // The parent searches this line for ", convert 0x00000000", so its wording and the main
    // function's search must change together.
    std::cout << "path " << Hex(pathHr) << ", memory " << Hex(memoryHr) << ", pages " << decoded << "/" << pages
              << ", convert " << Hex(convertHr) << " (" << kvconformance::MemoryStream::Bytes(target.get()).size()
              << " bytes)\n";
    // At least one page was tried, so with none decoded firstFailure holds a real error code.
    if (decoded == 0) {
        std::cout << "refused " << Hex(firstFailure) << "\n";
        return kExitRefused;
    }
    return kExitDecoded;
}

// The runner's own limits, checked on a child that sleeps past the time limit and one
// that allocates past the memory limit.
int SelfTest(const std::string& what) {
    if (what == "sleep") {
        // Far longer than the 2 s CheckLimits allows. If the limit does not work, the exit code 0
        // is classified as decoded and the check reports it as not caught.
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    if (what == "allocate") {
        // 6 GiB touched page by page: past RLIMIT_AS, or past ASan's allocation cap.
        const size_t bytes = size_t{6} << 30;
        char* block = new char[bytes];
        // One write every 4096 bytes makes the pages resident, so a limit on resident memory is
        // reached as well as one on address space.
        for (size_t i = 0; i < bytes; i += 4096) {
            block[i] = static_cast<char>(i);
        }
        // Printing a byte from the block makes the writes observable, so the optimiser can't drop
        // the allocation.
        std::cout << static_cast<int>(block[bytes / 2]) << "\n";
        delete[] block;
        return 0;
    }
    return 2;
}

// Starts this program again in --selftest mode for each case and passes the result through the
// same options and Classify as the real run. Returns 1 if either limit let its child through.
int CheckLimits(const std::string& self) {
    int failures = 0;
    const struct {
        const char* what;
        const char* reason;
    } cases[] = {{"sleep", "time"}, {"allocate", "memory"}};
    for (const auto& c : cases) {
        Limits limits;
        limits.seconds = 2;
        limits.sanitized = kSanitized;
        const kvconformance::ChildResult child =
            kvconformance::RunChild({self, "--selftest", c.what}, ChildOptionsFor(limits));
        Verdict v = Classify(child, limits);
        // Without a sanitizer an uncaught bad_alloc ends the child with SIGABRT.
        const bool caught = v.outcome == Outcome::Failed &&
                            (v.reason.starts_with(c.reason) ||
                             (std::strcmp(c.what, "allocate") == 0 && v.reason.starts_with("signal 6")));
        std::cout << c.what << ": " << (caught ? "failed as it should" : "NOT CAUGHT") << " (" << v.reason << ", "
                  << child.seconds << " s)\n";
        failures += caught ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}

// Counts for one folder: files is the sum of decoded, refused and failed, and converted is never
// larger than decoded.
struct Row {
    UINT files = 0, decoded = 0, refused = 0, failed = 0;
    UINT converted = 0;  // of the decoded: the conversion to TIFF succeeded too
};

}  // namespace

int main(int argc, char** argv) {
    std::string corpus, regress, outPath, one, selftest;
    bool checkLimits = false;
    // hardware_concurrency may return 0 when it can't tell, hence the minimum of one worker.
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency() / 2);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value it takes, so the loop does not read it as an option. An option
        // at the very end yields an empty string.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--corpus") {
            corpus = value();
        } else if (arg == "--regress") {
            regress = value();
        } else if (arg == "--out") {
            outPath = value();
        } else if (arg == "--jobs") {
            // atoi gives 0 for text that is not a number, which becomes one job.
            jobs = static_cast<unsigned>(std::max(1, std::atoi(value().c_str())));
        } else if (arg == "--one") {
            one = value();
        } else if (arg == "--selftest") {
            selftest = value();
        } else if (arg == "--check-limits") {
            checkLimits = true;
        } else {
            std::cerr << "usage: kv_robust --corpus DIR --regress DIR [--jobs N] [--out FILE] | --one FILE | "
                         "--check-limits\n";
            return 2;
        }
    }
    // The child modes return before anything touches the corpus, as a child is given no corpus
    // folder.
    if (!one.empty()) {
        return One(one);
    }
    if (!selftest.empty()) {
        return SelfTest(selftest);
    }
    char selfPath[4096] = {};
    // readlink adds no terminator, so the string is built from the returned length. If the link
    // can't be read, argv[0] has to do.
    const ssize_t n = readlink("/proc/self/exe", selfPath, sizeof(selfPath) - 1);
    const std::string self = n > 0 ? std::string(selfPath, static_cast<size_t>(n)) : std::string(argv[0]);
    if (checkLimits) {
        return CheckLimits(self);
    }
    struct stat st{};
    if (corpus.empty() || stat(corpus.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::cout << "../shared/corpus not found: skipped\n";
        return kSkipped;
    }
    // Our own files are named by absolute path, the corpus's relative to it.
    if (char* absolute = regress.empty() ? nullptr : realpath(regress.c_str(), nullptr)) {
        // realpath allocates the result, so it is freed after the copy. If the folder does not
        // exist, regress stays as it was given.
        regress = absolute;
        free(absolute);
    }
    const std::vector<std::string> files = RobustFiles(corpus, regress);
    Limits limits;
    limits.sanitized = kSanitized;
    std::map<std::string, Row> rows;
    std::vector<std::string> failures;
    std::mutex lock;
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < jobs; ++w) {
        workers.emplace_back([&] {
            // The atomic counter hands each index to exactly one worker; a worker stops when it
            // draws an index past the end.
            for (size_t i = next++; i < files.size(); i = next++) {
                const std::string& file = files[i];
                // Regress files carry an absolute path, recognised by the leading slash; the
                // others are joined to the corpus folder.
                const std::string path = file.starts_with("/") ? file : corpus + "/" + file;
                const kvconformance::ChildResult child =
                    kvconformance::RunChild({self, "--one", path}, ChildOptionsFor(limits));
                const Verdict v = Classify(child, limits);
                // Taken only after the child has ended, so children run in parallel and the lock
                // covers just rows and failures.
                std::lock_guard<std::mutex> g(lock);
                Row& row = rows[FolderOf(file, regress)];
                ++row.files;
                if (v.outcome == Outcome::Decoded) {
                    ++row.decoded;
                    row.converted += child.out.find(", convert 0x00000000") != std::string::npos ? 1 : 0;
                } else if (v.outcome == Outcome::Refused) {
                    ++row.refused;
                } else {
                    ++row.failed;
                    failures.push_back("FAILED " + file + ": " + v.reason + "\n    " +
                                       kvconformance::Head(child.err, 8, 1500));
                }
            }
        });
    }
    // After the joins no other thread uses rows or failures, so they are read without the lock.
    for (std::thread& t : workers) {
        t.join();
    }
    std::string table;
    char line[200];
    std::snprintf(line, sizeof(line), "%-32s %6s %8s %10s %8s %6s\n", "folder", "files", "decoded", "converted",
                  "refused", "failed");
    table += line;
    Row total;
    for (const auto& [folder, r] : rows) {
        std::snprintf(line, sizeof(line), "%-32s %6u %8u %10u %8u %6u\n", folder.c_str(), r.files, r.decoded,
                      r.converted, r.refused, r.failed);
        table += line;
        total.files += r.files;
        total.decoded += r.decoded;
        total.converted += r.converted;
        total.refused += r.refused;
        total.failed += r.failed;
    }
    std::snprintf(line, sizeof(line), "%-32s %6u %8u %10u %8u %6u\n", "total", total.files, total.decoded,
                  total.converted, total.refused, total.failed);
    table += line;
    // Workers finish in varying order; sorting makes the reports of two runs comparable.
    std::sort(failures.begin(), failures.end());
    for (const std::string& f : failures) {
        table += f + "\n";
    }
    std::cout << table;
    if (!outPath.empty()) {
        kvconformance::WriteBytes(outPath, std::vector<BYTE>(table.begin(), table.end()));
    }
    return failures.empty() ? 0 : 1;
}
