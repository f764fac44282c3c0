/*
 * Tests streams over a caller's fixed buffer, over growing memory and over files: how position and
 * length move, when a write is refused, and which exception reports which fault. The memory tests
 * follow one stream through a series of calls, so the expected numbers depend on the calls before
 * them. The file tests work in a temporary folder that the fixture makes and removes; one of them
 * reads from a pipe, where seeking is impossible.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dotnet/Exception.h"
#include "platform/dotnet/FileStream.h"
#include "platform/dotnet/MemoryStream.h"

namespace {

using namespace System;
using namespace System::IO;

// Turns a vector into the read-only span that Write takes. Nothing is copied, so the vector must
// outlive the span.
std::span<const uint8_t> Bytes(const std::vector<uint8_t>& v) { return v; }

TEST(DotNetMemoryStream, FixedBufferIsNotExpandableButShrinks) {
    std::array<uint8_t, 10> buffer{};
    // The stream works directly on the caller's array. Its length starts at the full 10 with the
    // position at 0, so the first write overwrites from the beginning.
    MemoryStream stream(buffer, true);
    EXPECT_EQ(stream.Length(), 10);
    EXPECT_EQ(stream.Capacity(), 10);
    EXPECT_EQ(stream.Position(), 0);

    const std::vector<uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    stream.Write(Bytes(ten), 0, 10);
    const std::vector<uint8_t> one = {11};
    try {
        // The position is now 10, equal to the capacity, so a single byte more would need an 11th
        // place.
        stream.Write(Bytes(one), 0, 1);
        ADD_FAILURE() << "an 11th byte was accepted";
    } catch (const NotSupportedException& e) {
        EXPECT_EQ(e.Message(), "Memory stream is not expandable.");
    }
    EXPECT_EQ(stream.Length(), 10);
    EXPECT_THROW(stream.SetLength(11), NotSupportedException);

    stream.SetLength(0);
    EXPECT_EQ(stream.Length(), 0);
    EXPECT_EQ(stream.Position(), 0);  // the position follows a shorter length
    const std::vector<uint8_t> again = {20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
    // Shortening the stream did not give up its room: all ten bytes fit again after the length was
    // 0.
    stream.Write(Bytes(again), 0, 10);
    EXPECT_EQ(stream.Length(), 10);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), again);  // the caller's bytes

    // Eleven at once is refused whole: nothing of it is written.
    stream.Position(0);
    // From position 0 there is room for ten. The first byte must still be 20 and not 0xEE, so the
    // room has to be checked before copying begins.
    const std::vector<uint8_t> eleven(11, 0xEE);
    EXPECT_THROW(stream.Write(Bytes(eleven), 0, 11), NotSupportedException);
    EXPECT_EQ(buffer[0], 20);
}

TEST(DotNetMemoryStream, ReadOnlyBufferRefusesWrites) {
    std::array<uint8_t, 4> buffer = {1, 2, 3, 4};
    MemoryStream stream(buffer, false);
    EXPECT_FALSE(stream.CanWrite());
    const std::vector<uint8_t> one = {9};
    EXPECT_THROW(stream.Write(Bytes(one), 0, 1), NotSupportedException);
    EXPECT_THROW(stream.SetLength(1), NotSupportedException);
    std::array<uint8_t, 8> out{};
    // Asking for more than is left is no error: the first read gives the 4 bytes there are, and
    // the next one gives 0 for the end.
    EXPECT_EQ(stream.Read(out, 0, 8), 4);
    EXPECT_EQ(stream.Read(out, 0, 8), 0);
    EXPECT_EQ(out[3], 4);
}

TEST(DotNetMemoryStream, GrowableStreamGrowsAndZeroFillsGaps) {
    MemoryStream stream;
    EXPECT_EQ(stream.Length(), 0);
    // The position may be set past the end. The write then fills bytes 0 to 2 with zeros and puts
    // its data at 3 and 4, for a length of 5.
    stream.Position(3);
    const std::vector<uint8_t> two = {7, 8};
    stream.Write(Bytes(two), 0, 2);
    EXPECT_EQ(stream.ToArray(), (std::vector<uint8_t>{0, 0, 0, 7, 8}));
    std::vector<uint8_t> big(1000, 0x5A);
    stream.Write(Bytes(big), 0, 1000);
    EXPECT_EQ(stream.Length(), 1005);
    EXPECT_GE(stream.Capacity(), 1005);

    // 1005 - 2 = 1003, so two bytes are left. The read asks for three, gets two and stores them at
    // out[1] and out[2]; the zeros on both sides show that nothing else was touched.
    EXPECT_EQ(stream.Seek(-2, SeekOrigin::End), 1003);
    std::array<uint8_t, 4> out{};
    EXPECT_EQ(stream.Read(out, 1, 3), 2);
    EXPECT_EQ(out, (std::array<uint8_t, 4>{0, 0x5A, 0x5A, 0}));
    EXPECT_THROW(stream.Seek(-1, SeekOrigin::Begin), IOException);
    EXPECT_EQ(stream.Position(), 1005);  // a refused seek moves nothing

    // Byte 3 held a 7 before the cut. It must read as 0 after growing again, so old contents may
    // not come back.
    stream.SetLength(2);
    stream.SetLength(4);  // growing again reads as zeros
    EXPECT_EQ(stream.ToArray(), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(DotNetStream, BufferArgumentsAreChecked) {
    MemoryStream stream;
    std::array<uint8_t, 4> buffer{};
    // A negative offset or count is blamed on that parameter. When the range does not fit the
    // buffer of four, as with 3 + 2 or an offset of 5 with count 0, the parameter name is empty.
    const struct {
        int offset;
        int count;
        const char* param;
    } cases[] = {{-1, 1, "offset"}, {0, -1, "count"}, {3, 2, ""}, {5, 0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "," << c.count);
        try {
            stream.Read(buffer, c.offset, c.count);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentException& e) {
            EXPECT_EQ(e.ParamName(), c.param);
        }
        EXPECT_THROW(stream.Write(std::span<const uint8_t>(buffer), c.offset, c.count), ArgumentException);
    }
    // An empty range right at the end of the buffer is still valid, unlike offset 5 above.
    EXPECT_EQ(stream.Read(buffer, 4, 0), 0);
}

TEST(DotNetStream, ClosedStreamsRaiseObjectDisposed) {
    MemoryStream stream;
    const std::vector<uint8_t> one = {1};
    stream.Write(Bytes(one), 0, 1);
    stream.Close();
    stream.Dispose();  // again: harmless
    EXPECT_FALSE(stream.CanRead());
    EXPECT_FALSE(stream.CanWrite());
    EXPECT_FALSE(stream.CanSeek());
    EXPECT_THROW(stream.Length(), ObjectDisposedException);
    EXPECT_THROW(stream.Write(Bytes(one), 0, 1), ObjectDisposedException);
    // The contents can still be fetched after closing, although Length and Write now raise.
    EXPECT_EQ(stream.ToArray(), one);
}

// Gives each file test a new folder of its own and removes it with its contents afterwards.
class DotNetFileStream : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char dir[] = "/tmp/kv_filestream_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string m_dir;
};

TEST_F(DotNetFileStream, NameIsAbsoluteAndLengthFollowsWrites) {
    // With this folder in place, the path with sub/.. is also valid for the system, before it is
    // shortened to the form Name gives.
    std::filesystem::create_directory(m_dir + "/sub");
    FileStream stream(m_dir + "/sub/.././a.bin", FileMode::Create, FileAccess::ReadWrite);
    EXPECT_EQ(stream.Name(), m_dir + "/a.bin");
    EXPECT_TRUE(stream.CanRead() && stream.CanWrite() && stream.CanSeek());
    EXPECT_EQ(stream.Length(), 0);
    const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    // Skips the first byte and writes 2, 3, 4, 5. Position 1 in the file therefore holds 3, and
    // three bytes are left from there.
    stream.Write(Bytes(bytes), 1, 4);
    EXPECT_EQ(stream.Length(), 4);
    EXPECT_EQ(stream.Position(), 4);
    stream.Position(1);
    std::array<uint8_t, 8> out{};
    EXPECT_EQ(stream.Read(out, 0, 8), 3);
    EXPECT_EQ(out[0], 3);
    stream.SetLength(2);
    EXPECT_EQ(stream.Position(), 2);  // past the new end: moved to it
    // Asks the file system while the stream is still open, so the new length must already have
    // reached the file.
    EXPECT_EQ(std::filesystem::file_size(m_dir + "/a.bin"), 2u);

    // A relative path is named from the current folder.
    const auto previous = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back at the end of the test,
    // before TearDown removes this one.
    std::filesystem::current_path(m_dir);
    {
        FileStream relative("a.bin", FileMode::Open, FileAccess::Read);
        EXPECT_EQ(relative.Name(), m_dir + "/a.bin");
        EXPECT_EQ(relative.Length(), 2);
        EXPECT_FALSE(relative.CanWrite());
        EXPECT_THROW(relative.Write(Bytes(bytes), 0, 1), NotSupportedException);
        EXPECT_THROW(relative.SetLength(0), NotSupportedException);
    }
    std::filesystem::current_path(previous);
}

TEST_F(DotNetFileStream, OpenFailuresAndArgumentFaults) {
    EXPECT_THROW(FileStream(m_dir + "/missing", FileMode::Open, FileAccess::Read), IOException);
    // Creates the file and closes it at once. The same mode then fails because the file exists,
    // and the rows below use it as a valid path.
    FileStream(m_dir + "/x", FileMode::CreateNew, FileAccess::Write).Close();
    EXPECT_THROW(FileStream(m_dir + "/x", FileMode::CreateNew, FileAccess::Write), IOException);
    EXPECT_THROW(FileStream(m_dir, FileMode::Open, FileAccess::Read), IOException);  // a folder

    // Faults in the arguments raise ArgumentException with the parameter to blame, not the
    // IOException of a failed open. The length given with "/x\0y" keeps the zero character inside
    // the string; without it the path would end at /x, which exists.
    const struct {
        std::string path;
        FileMode mode;
        FileAccess access;
        const char* param;
    } cases[] = {
        {"", FileMode::Open, FileAccess::Read, "path"},
        {m_dir + std::string("/x\0y", 4), FileMode::Open, FileAccess::Read, "path"},
        {m_dir + "/x", FileMode::Create, FileAccess::Read, "access"},
        {m_dir + "/x", FileMode::Append, FileAccess::ReadWrite, "mode"},
        {m_dir + "/x", static_cast<FileMode>(9), FileAccess::Read, "mode"},
        {m_dir + "/x", FileMode::Open, static_cast<FileAccess>(0), "access"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        try {
            FileStream stream(c.path, c.mode, c.access);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentException& e) {
            EXPECT_EQ(e.ParamName(), c.param);
        }
    }
}

TEST_F(DotNetFileStream, AppendWritesAtTheEndAndKeepsWhatWasThere) {
    const std::vector<uint8_t> bytes = {1, 2, 3};
    {
        // The inner block closes this stream before the file is opened again for appending.
        FileStream first(m_dir + "/a", FileMode::Create, FileAccess::Write);
        first.Write(Bytes(bytes), 0, 3);
    }
    FileStream stream(m_dir + "/a", FileMode::Append, FileAccess::Write);
    // Appending starts at the existing length of 3, so two more bytes give 5.
    EXPECT_EQ(stream.Position(), 3);
    stream.Write(Bytes(bytes), 0, 2);
    EXPECT_EQ(stream.Length(), 5);
    // Going back to 0 or cutting to 2 would reach into the three bytes that were there before
    // opening. Both are refused, and the position stays at 5.
    EXPECT_THROW(stream.Seek(0, SeekOrigin::Begin), IOException);
    EXPECT_THROW(stream.SetLength(2), IOException);
    EXPECT_EQ(stream.Position(), 5);
}

TEST_F(DotNetFileStream, APipeCannotSeek) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    // With the writing end closed, a reader gets the end of the data after three bytes instead of
    // waiting for more.
    close(fds[1]);
    {
        // Opens the pipe by path, which gives the stream a descriptor of its own; fds[0] remains
        // open and is closed separately at the end.
        FileStream stream("/dev/fd/" + std::to_string(fds[0]), FileMode::Open, FileAccess::Read);
        EXPECT_FALSE(stream.CanSeek());
        EXPECT_THROW(stream.Length(), NotSupportedException);
        EXPECT_THROW(stream.Position(), NotSupportedException);
        EXPECT_THROW(stream.Seek(0, SeekOrigin::Begin), NotSupportedException);
        std::array<uint8_t, 8> out{};
        EXPECT_EQ(stream.Read(out, 0, 8), 3);
        stream.Close();
        EXPECT_THROW(stream.Read(out, 0, 8), ObjectDisposedException);
    }
    close(fds[0]);
}

}  // namespace
