/*
 * Exercises Win32-style file calls on a POSIX system: opening, reading, writing, seeking, sizing,
 * times, temporary names and deletion. The fixture makes a fresh directory before a test and
 * removes it afterwards, so tests can reuse short names such as "f" without meeting one another's
 * files. A typical test acts through a handle and then checks the outcome from outside, with
 * std::filesystem, fstat or a plain stream. The last error is read right after the call it belongs
 * to, since a later call may overwrite it. Two tests change process-wide state, a signal handler
 * and TMPDIR, and put it back at their end.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/file.h"
#include "tests/platform/test_threads.h"

namespace fs = std::filesystem;

namespace {

// Owns one scratch directory for a test. TearDown deletes the whole tree, so a test may leave
// files behind as long as they lie under dir.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/kvfileXXXXXX";
        // A fatal failure here makes gtest skip the test body, so no test runs with an empty dir.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Path(const char* name) const { return dir + "/" + name; }
    // Lists names in the order the system gives them, which is unspecified; a caller that compares
    // more than emptiness has to sort first. The entries "." and ".." are not reported.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }
    // The stream is a temporary that truncates the file, writes and closes at the end of the
    // statement, so the text is in the file before the caller's next line.
    static void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    // Rewinds first, so the result doesn't depend on where earlier calls left the position, and
    // leaves the position after the last byte read. At most 4096 bytes come back; a longer file
    // would be cut. The handle needs read access.
    static std::string ReadAll(HANDLE h) {
        LARGE_INTEGER zero{};
        EXPECT_TRUE(SetFilePointerEx(h, zero, nullptr, FILE_BEGIN));
        std::string out(4096, '\0');
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &read, nullptr));
        out.resize(read);
        return out;
    }

    std::string dir;
};

// One row of the table below: the disposition, whether the file is there beforehand, and what the
// call must do.
struct DispositionCase {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD lastError;       // after the call
    // Null means no file may exist afterwards; a string, even an empty one, means it must exist.
    const char* content;   // what the file holds afterwards ("old" was there before)
};

TEST_F(FileTest, DispositionsFollowWin32Meanings) {
    // Two rows open the file and still report ERROR_ALREADY_EXISTS: CREATE_ALWAYS and OPEN_ALWAYS
    // on an existing file. The error alone therefore doesn't tell failure from success; the handle
    // does.
    const DispositionCase cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
        const std::string path = Path("f");
        // All rows share one name, so the file of the previous row has to go first. Removing a
        // missing file is no error.
        fs::remove(path);
        if (c.exists) {
            WriteText(path, "old");
        }
        // A marker value: rows that expect ERROR_SUCCESS pass only if a successful open resets the
        // last error instead of leaving it alone.
        SetLastError(12345);
        HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        // Checked before the handle is used, because reading or closing could change the last
        // error.
        EXPECT_EQ(GetLastError(), c.lastError);
        if (!c.opens) {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        } else {
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(ReadAll(h), c.content);
            EXPECT_TRUE(CloseHandle(h));
        }
        // Shows that a refused open creates nothing: OPEN_EXISTING on a missing file has null
        // content, so the path must still be absent.
        EXPECT_EQ(fs::exists(path), c.content != nullptr);
    }
}

// Runs the five dispositions with and without an existing file, ten combinations in all. Seven
// must open and leave the directory empty at once; three must fail as they would without the
// delete flag.
TEST_F(FileTest, DeleteOnCloseLeavesNoNameWhetherOrNotTheFileExisted) {
    const DWORD dispositions[] = {CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING};
    for (DWORD disposition : dispositions) {
        for (bool exists : {false, true}) {
            SCOPED_TRACE(testing::Message() << "disposition " << disposition << " exists " << exists);
            const std::string path = Path("t");
            if (exists) {
                WriteText(path, "old");
            }
            HANDLE h = CreateFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, disposition,
                                  FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY, nullptr);
            // True for CREATE_NEW on an existing file, and for OPEN_EXISTING and TRUNCATE_EXISTING
            // on a missing one.
            const bool mustFail = (disposition == CREATE_NEW && exists) ||
                                  (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING));
            if (mustFail) {
                EXPECT_EQ(h, INVALID_HANDLE_VALUE);
                // After a refused CREATE_NEW the old file is still there. Without this removal the
                // next round, which expects no file, would start with one.
                fs::remove(path);
                continue;
            }
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            // The handle is still open here. POSIX lets a name be unlinked while a descriptor
            // keeps the data alive, so the reads and writes below go on working without a name.
            EXPECT_TRUE(Entries().empty()) << "the name is removed at once";
            // Only the two opening dispositions keep the old bytes; creating or truncating starts
            // from an empty file even when "old" was there.
            const std::string expected = (exists && (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS))
                                             ? "old"
                                             : "";
            EXPECT_EQ(ReadAll(h), expected);
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(h, "abc", 3, &written, nullptr));
            EXPECT_EQ(written, 3u);
            EXPECT_TRUE(CloseHandle(h));
            EXPECT_TRUE(Entries().empty());
        }
    }
}

TEST_F(FileTest, DeleteOnCloseIsPrivateAndRefusesSymbolicLinks) {
    // A fresh delete-on-close file is mode 0600 (checked through the descriptor).
    HANDLE h = CreateFile(Path("p").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    struct stat st;
    // The name is already gone, so a stat by path would find nothing; the descriptor still reaches
    // the file.
    ASSERT_EQ(fstat(KvFileDescriptor(h), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(CloseHandle(h));

    // A planted link is neither followed nor removed, and its target keeps its data.
    const std::string target = Path("target");
    WriteText(target, "keep");
    const std::string link = Path("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // CREATE_NEW is not in the list: it refuses a name that is already taken, link or not, so it
    // would show nothing about links.
    for (DWORD disposition : {CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING}) {
        SCOPED_TRACE(disposition);
        EXPECT_EQ(CreateFile(link.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                             FILE_FLAG_DELETE_ON_CLOSE, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_NE(GetLastError(), ERROR_SUCCESS);
        EXPECT_TRUE(fs::is_symlink(link));
        std::ifstream in(target);
        std::string text;
        in >> text;
        // A call that had followed the link with CREATE_ALWAYS or TRUNCATE_EXISTING would have
        // emptied the target, and the text would be "".
        EXPECT_EQ(text, "keep");
    }
}

TEST_F(FileTest, OpenRefusesDirectoriesAndBadArguments) {
    // A plain POSIX open for reading succeeds on a directory, so this refusal needs a check of its
    // own behind CreateFile.
    EXPECT_EQ(CreateFile(dir.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Disposition 0 is none of the five defined values, and it is refused as a bad argument.
    EXPECT_EQ(CreateFile(Path("x").c_str(), GENERIC_READ, 0, nullptr, 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // A missing parent directory gives ERROR_PATH_NOT_FOUND, while a missing last component gives
    // ERROR_FILE_NOT_FOUND in the table above. POSIX reports ENOENT for both, so the two cases
    // have to be told apart.
    EXPECT_EQ(CreateFile(Path("missing/x").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // Starts non-zero so that the final check proves the failed read stored 0 in the count.
    DWORD n = 7;
    char byte;
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(n, 0u);
}

TEST_F(FileTest, AppendDataWithoutWriteAppends) {
    const std::string path = Path("a");
    WriteText(path, "12");
    // Asks for append access alone, without GENERIC_WRITE, which must make writes go to the end.
    HANDLE h = CreateFile(path.c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LARGE_INTEGER zero{};
    // Moves to the start on purpose. If the write honoured this position, "34" would replace "12";
    // appending gives "1234" instead.
    EXPECT_TRUE(SetFilePointerEx(h, zero, nullptr, FILE_BEGIN));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(h, "34", 2, &written, nullptr));
    EXPECT_TRUE(CloseHandle(h));
    std::ifstream in(path);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "1234");
}

TEST_F(FileTest, WriteToAFullDiskFailsWithDiskFull) {
    // On Linux this device accepts an open but fails a write with ENOSPC, which gives a full disk
    // without filling one.
    HANDLE h = CreateFile("/dev/full", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<char> data(10000, 'x');
    DWORD written = 99;
    EXPECT_FALSE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    // The count must be reset from 99 to 0, so a caller never takes a stale count for bytes
    // written.
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(CloseHandle(h));
}

// An empty handler is needed: the default action of SIGUSR1 ends the process, and a signal set to
// be ignored would not interrupt a blocked call.
void IgnoreSignal(int) {}

// Short transfers and EINTR through a pipe: the peer thread moves the data in small
// pieces and interrupts the blocked caller with a signal that does not restart calls.
TEST_F(FileTest, ReadAndWriteLoopOverShortTransfersAndInterrupts) {
    struct sigaction action {};
    action.sa_handler = IgnoreSignal;  // no SA_RESTART: blocked calls return EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    // Taken here, on the thread that will block in ReadFile and WriteFile. pthread_kill aims at
    // exactly this thread, while a signal sent to the process could be delivered to another one.
    const pthread_t caller = pthread_self();

    {  // read: 300 KiB arrive in 64 KiB pieces with interrupts in between
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The handle takes over the descriptor: closing reader below is the only close of fds[0].
        HANDLE reader = KvFileHandleFromDescriptor(fds[0]);
        const size_t total = 300 * 1024;
        kvtest::TestThreads peer;
        // The lambda refers to locals of this block, so the thread must be joined before the block
        // ends.
        KV_START_THREAD_OR_SKIP(peer, [&] {
            std::vector<char> piece(64 * 1024);
            for (size_t sent = 0; sent < total;) {
                // Gives the caller time to drain the pipe and block again, so the signal that
                // follows is likely to hit a waiting read.
                usleep(2000);
                pthread_kill(caller, SIGUSR1);
                // 300 KiB make four full pieces of 65536 bytes and a last one of 45056. The pieces
                // are filled with 'a' to 'e', so the content shows which piece a byte came from.
                const size_t n = std::min(piece.size(), total - sent);
                std::memset(piece.data(), static_cast<int>('a' + sent / piece.size()), n);
                ASSERT_EQ(write(fds[1], piece.data(), n), static_cast<ssize_t>(n));
                sent += n;
            }
            // Closing the write end is what lets ReadFile finish: it asks for 10 bytes more than
            // are sent and would otherwise wait for them for ever.
            close(fds[1]);
        });
        std::vector<char> got(total + 10);
        DWORD read = 0;
        // Must gather all five pieces in one call. The pipe ending before the buffer is full still
        // counts as success, with the smaller count in read.
        EXPECT_TRUE(ReadFile(reader, got.data(), static_cast<DWORD>(got.size()), &read, nullptr));
        peer.Join();
        EXPECT_EQ(read, total);
        EXPECT_EQ(got[0], 'a');
        // (307200 - 1) / 65536 is 4, so the last byte must be 'e'.
        EXPECT_EQ(got[total - 1], static_cast<char>('a' + (total - 1) / (64 * 1024)));
        EXPECT_TRUE(CloseHandle(reader));
    }
    {  // write: 1 MiB into a 64 KiB pipe drained slowly, with interrupts
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Only the write end is wrapped; the peer reads fds[0] directly, and it is closed by hand
        // at the end of the block.
        HANDLE writer = KvFileHandleFromDescriptor(fds[1]);
        const size_t total = 1024 * 1024;
        std::vector<char> data(total);
        for (size_t i = 0; i < total; ++i) {
            // Neighbouring bytes differ by 7 modulo 256, so a piece out of place shows up in the
            // comparison. For i = 37 the product 259 is stored as 3.
            data[i] = static_cast<char>(i * 7);
        }
        std::atomic<size_t> received{0};
        // One byte more than is sent: each read asks for one byte past what is due,
        // to see that nothing more comes.
        std::vector<char> sink(total + 1);
        kvtest::TestThreads peer;
        KV_START_THREAD_OR_SKIP(peer, [&] {
            size_t got = 0;
            int round = 0;
            while (true) {
                // Interrupts in rounds 4, 8, 12 and so on, so the writer meets both undisturbed
                // and interrupted waits.
                if (++round % 4 == 0) {
                    pthread_kill(caller, SIGUSR1);
                }
                // With everything received the request is 1 byte, not 0. A request for 0 bytes
                // would return 0 and look like the end of the data, hiding a surplus byte.
                const ssize_t n = read(fds[0], sink.data() + got, std::min<size_t>(48 * 1024, total - got + 1));
                if (n <= 0) {
                    break;
                }
                got += static_cast<size_t>(n);
            }
            received = got;
        });
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(writer, data.data(), static_cast<DWORD>(total), &written, nullptr));
        EXPECT_EQ(written, total);
        // Has to come before Join: the peer leaves its loop only when the write end is closed, so
        // joining first would wait for ever.
        EXPECT_TRUE(CloseHandle(writer));
        peer.Join();
        EXPECT_EQ(received.load(), total);
        // Drops the spare byte, since vectors of different length never compare equal.
        sink.resize(total);
        EXPECT_EQ(sink, data);
        close(fds[0]);
    }
    // The handler belongs to the whole process, so the earlier one is put back for later tests.
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(FileTest, SeekSizeEndOfFileAndSharedPositionOfDuplicates) {
    HANDLE h = CreateFile(Path("s").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &written, nullptr));

    LARGE_INTEGER move, pos;
    // Ten bytes were written, so 3 before the end is position 7. From there -8 would lead to -1,
    // which must be refused with its own error.
    move.QuadPart = -3;
    EXPECT_TRUE(SetFilePointerEx(h, move, &pos, FILE_END));
    EXPECT_EQ(pos.QuadPart, 7);
    move.QuadPart = -8;
    EXPECT_FALSE(SetFilePointerEx(h, move, &pos, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // Move methods run from 0 to 2, so 3 is invalid whatever the distance.
    EXPECT_FALSE(SetFilePointerEx(h, move, &pos, 3));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Growing allocates and zero-fills; shrinking cuts.
    move.QuadPart = 100000;
    ASSERT_TRUE(SetFilePointerEx(h, move, nullptr, FILE_BEGIN));
    // SetEndOfFile takes no size; it puts the end at the current position, which is why each use
    // follows a seek.
    EXPECT_TRUE(SetEndOfFile(h));
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size.QuadPart, 100000);
    struct stat st;
    ASSERT_EQ(fstat(KvFileDescriptor(h), &st), 0);
    // st_blocks counts units of 512 bytes, so at least 196 are needed for 100000 bytes. A file
    // extended without allocation would hold blocks for little more than its first 10 bytes.
    EXPECT_GE(st.st_blocks * 512, 100000) << "the blocks are reserved, not a hole";
    // Selects the last ten bytes, 99990 to 99999, which lie far beyond anything written.
    move.QuadPart = 99990;
    ASSERT_TRUE(SetFilePointerEx(h, move, nullptr, FILE_BEGIN));
    char tail[10];
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(h, tail, 10, &read, nullptr));
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(std::string(tail, 10), std::string(10, '\0'));
    move.QuadPart = 4;
    ASSERT_TRUE(SetFilePointerEx(h, move, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(h));
    EXPECT_EQ(ReadAll(h), "0123");

    // A duplicate shares the position; reading at the end gives 0 bytes and TRUE.
    HANDLE dup = KvDuplicateFileHandle(h);
    ASSERT_NE(dup, INVALID_HANDLE_VALUE);
    move.QuadPart = 2;
    // The seek goes through dup and the read through h. Getting "23" shows one common position,
    // which the read moves on to 4, the end for both handles.
    ASSERT_TRUE(SetFilePointerEx(dup, move, nullptr, FILE_BEGIN));
    EXPECT_TRUE(ReadFile(h, tail, 10, &read, nullptr));
    EXPECT_EQ(std::string(tail, read), "23");
    EXPECT_TRUE(ReadFile(dup, tail, 10, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(ReadFile(dup, tail, 10, &read, nullptr)) << "the duplicate outlives the original";
    EXPECT_TRUE(CloseHandle(dup));

    // A read-only handle cannot change the size.
    HANDLE ro = CreateFile(Path("s").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(ro, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SetEndOfFile(ro));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Writing through the read-only handle reports a different error from resizing through it;
    // callers that sort errors by code depend on this.
    EXPECT_FALSE(WriteFile(ro, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(CloseHandle(ro));
}

TEST_F(FileTest, FileTimesAndInformation) {
    // The Unix epoch expressed in FILETIME ticks of 100 ns, split into two 32-bit halves that are
    // joined again for the comparison.
    FILETIME epoch = KvFileTimeFromUnix(0, 0);
    EXPECT_EQ((uint64_t(epoch.dwHighDateTime) << 32) | epoch.dwLowDateTime, 116444736000000000ull);
    // One second is 10000000 ticks and 500 ns are 5 more, which gives 10000005.
    FILETIME later = KvFileTimeFromUnix(1, 500);
    EXPECT_EQ((uint64_t(later.dwHighDateTime) << 32) | later.dwLowDateTime, 116444736000000000ull + 10000005);

    HANDLE h = CreateFile(Path("i").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, "hello", 5, &written, nullptr));
    FILETIME created, accessed, modified;
    ASSERT_TRUE(GetFileTime(h, &created, &accessed, &modified));
    const FILETIME now = KvFileTimeFromUnix(::time(nullptr), 0);
    // Returns a signed value so that a difference of two times can be negative instead of wrapping
    // round.
    auto ticks = [](FILETIME t) { return int64_t((uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime); };
    // Allows 10 seconds either way. now holds whole seconds only, so the file's time may well be
    // slightly ahead of it.
    EXPECT_LT(std::llabs(ticks(modified) - ticks(now)), 10 * 10000000LL);
    EXPECT_LT(std::llabs(ticks(created) - ticks(now)), 10 * 10000000LL);

    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(h, &info));
    EXPECT_EQ(info.nFileSizeLow, 5u);
    EXPECT_EQ(info.nFileSizeHigh, 0u);
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    // Both calls describe the same unchanged file, so the times must agree to the tick.
    EXPECT_EQ(ticks(info.ftLastWriteTime), ticks(modified));
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileTest, TempPathFollowsTmpdirAtEachCall) {
    const char* saved = getenv("TMPDIR");
    // Copies the value, because changing the environment may invalidate the pointer from getenv.
    // From here on saved only tells whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    struct Case {
        const char* tmpdir;  // null: unset
        const char* expected;
    };
    // An unset and an empty variable both fall back to "/tmp/", and a slash is added only where
    // one is missing.
    const Case cases[] = {{nullptr, "/tmp/"}, {"", "/tmp/"}, {"/var/x", "/var/x/"}, {"/var/y/", "/var/y/"}};
    for (const auto& c : cases) {
        if (c.tmpdir == nullptr) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", c.tmpdir, 1);
        }
        char buffer[MAX_PATH];
        const DWORD n = GetTempPath(MAX_PATH, buffer);
        EXPECT_EQ(std::string(buffer, n), c.expected);
        // On success the result is the length without the terminator; with too small a buffer it
        // includes the terminator. For "/var/x/" that is 7 against 8.
        EXPECT_EQ(GetTempPath(2, buffer), std::strlen(c.expected) + 1) << "a short buffer asks for the size";
    }
    if (saved) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(FileTest, TempFileNameCreatesOnlyForUniqueZero) {
    char name[MAX_PATH];
    // A non-zero number is used as given: the name is built from the first three prefix letters
    // and the number in hexadecimal, and no file is made.
    EXPECT_EQ(GetTempFileName(dir.c_str(), "kvabc", 0x1A2B, name), 0x1A2Bu);
    EXPECT_EQ(std::string(name), dir + "/kva1A2B.tmp");
    EXPECT_TRUE(Entries().empty());

    // With 0 the call picks a number, creates the file and returns the number. The directory ends
    // in a slash here, and the name must not contain two.
    const UINT unique = GetTempFileName((dir + "/").c_str(), "kv", 0, name);
    ASSERT_NE(unique, 0u);
    char expected[32];
    std::snprintf(expected, sizeof expected, "kv%X.tmp", unique);
    EXPECT_EQ(std::string(name), dir + "/" + expected);
    struct stat st;
    ASSERT_EQ(lstat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // A second call picks another free name.
    char other[MAX_PATH];
    // The first file still exists, so its name is taken and the second call has to move on.
    ASSERT_NE(GetTempFileName(dir.c_str(), "kv", 0, other), 0u);
    EXPECT_STRNE(name, other);
    EXPECT_TRUE(DeleteFile(other));

    // Opening the made name delete-on-close replaces it and leaves nothing behind.
    HANDLE h = CreateFile(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE,
                          nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(Entries().empty());

    // The directory name alone already fills MAX_PATH, so the result cannot fit whatever the
    // prefix.
    const std::string longDir(MAX_PATH, 'd');
    EXPECT_EQ(GetTempFileName(longDir.c_str(), "kv", 1, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(GetTempFileName(Path("missing").c_str(), "kv", 0, name), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Covers the errors callers branch on: a taken name, a missing parent, a missing file, and a
// directory handed to DeleteFile, which is refused instead of being removed.
TEST_F(FileTest, DeleteFileAndCreateDirectory) {
    EXPECT_TRUE(CreateDirectory(Path("d").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectory(Path("d").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectory(Path("no/d").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(DeleteFile(Path("d").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFile(Path("none").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    WriteText(Path("f"), "x");
    EXPECT_TRUE(DeleteFile(Path("f").c_str()));
    EXPECT_FALSE(fs::exists(Path("f")));
}

}  // namespace
