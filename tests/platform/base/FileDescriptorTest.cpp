/*
 * Exercises FileDescriptor, an owning wrapper around a POSIX descriptor, on real files and a FIFO
 * in temporary folders. Covered are whole-buffer reads and writes, both in sequence and at given
 * positions, error texts, exclusive locks, and the transfer of ownership by moving. Failures come
 * back as results carrying the errno value and the path. pattern() supplies bytes whose order can
 * be checked, and makePipe() supplies a stream that delivers data in pieces.
 */
#include "platform/base/FileDescriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"

namespace korvane {
namespace {

// i * 7 alone would repeat every 256 bytes. Adding i / 251 shifts the cycle, so byte 0 is 0 but
// byte 256 is 1, and a block that is lost or put in the wrong place shows up in the comparison.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 + i / 251);
    }
    return bytes;
}

// The two ends of a pipe, each owned.
struct Pipe {
    FileDescriptor readEnd;
    FileDescriptor writeEnd;
};

Pipe makePipe(const test::TemporaryDirectory& dir) {
    const std::string path = dir.file("pipe");
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Opening a FIFO for reading waits for a writer; non-blocking, then blocking again.
    auto readEnd = FileDescriptor::open(path, O_RDONLY | O_NONBLOCK);
    // This returns at once because the read end is already open; in the other order, a blocking
    // open for writing would wait for a reader that this thread had yet to open.
    auto writeEnd = FileDescriptor::open(path, O_WRONLY);
    EXPECT_TRUE(readEnd && writeEnd);
    ::fcntl(readEnd->get(), F_SETFL, 0);
    return Pipe{std::move(*readEnd), std::move(*writeEnd)};
}

TEST(FileDescriptor, WritesAndReadsBackWholeBuffersAtTheOffsetAndAtPositions) {
    test::TemporaryDirectory dir;
    const std::string path = dir.file("data");
    const std::string bytes = pattern(300000);
    {
        auto file = FileDescriptor::open(path, O_WRONLY | O_CREAT | O_EXCL);
        ASSERT_TRUE(file) << file.error().localizedDescription();
        ASSERT_TRUE(file->writeFully(bytes.data(), bytes.size()));
        // Replaces bytes 10 to 12 in place; the file keeps its length.
        ASSERT_TRUE(file->writeFullyAt(10, "XYZ", 3));
        ASSERT_TRUE(file->sync());
        ASSERT_TRUE(file->close());
        EXPECT_FALSE(file->isOpen());
    }
    std::string expected = bytes;
    expected.replace(10, 3, "XYZ");
    EXPECT_EQ(test::readFile(path), expected);

    auto file = FileDescriptor::open(path, O_RDONLY);
    ASSERT_TRUE(file);
    // The buffer is 100 bytes longer than the file, so the read has to stop at the end of the file
    // and report a short count.
    std::string read(bytes.size() + 100, '\0');
    auto count = file->readFully(read.data(), read.size());
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, bytes.size()) << "a read past the end returns what there is";
    // Drops the unused zeros at the end before comparing.
    read.resize(*count);
    EXPECT_EQ(read, expected);

    std::string middle(5, '\0');
    // The sequential offset is at the end of the file by now, yet five bytes come back from
    // position 8: two of the pattern and then the "XYZ".
    auto at = file->readFullyAt(8, middle.data(), middle.size());
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, 5u);
    EXPECT_EQ(middle, expected.substr(8, 5));
    // Starting past the end is a successful read of 0 bytes, not an error.
    EXPECT_EQ(*file->readFullyAt(bytes.size() + 1, middle.data(), middle.size()), 0u);
}

// A pipe hands a reader whatever has arrived: one read(2) returns a piece, so the whole buffer
// needs the loop.
TEST(FileDescriptor, ReadFullyCollectsAPipeFedInSmallPieces) {
    test::TemporaryDirectory dir;
    Pipe pipe = makePipe(dir);
    const std::string bytes = pattern(200000);
    // The writing needs its own thread: 200000 bytes are more than a pipe holds by default on
    // Linux, so a writer with nobody reading would block.
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size(); at += 1000) {
            EXPECT_TRUE(
                pipe.writeEnd.writeFully(bytes.data() + at, std::min<std::size_t>(1000, bytes.size() - at)));
        }
        EXPECT_TRUE(pipe.writeEnd.close());
    });
    std::string read(bytes.size(), '\0');
    auto count = pipe.readEnd.readFully(read.data(), read.size());
    // Joined before any assertion that can return, because destroying a thread that is still
    // joinable ends the program.
    writer.join();
    ASSERT_TRUE(count) << count.error().localizedDescription();
    EXPECT_EQ(*count, bytes.size());
    EXPECT_EQ(read, bytes);
}

TEST(FileDescriptor, FailuresNameThePathAndTheCause) {
    test::TemporaryDirectory dir;
    test::writeFile(dir.file("plain"), "not a folder");
    // Each row fails for a different reason in the path or flags. In the second, "plain" is a
    // regular file, so a path through it gives ENOTDIR despite O_CREAT.
    const struct {
        const char* name;
        std::string path;
        int flags;
        int errnoValue;
    } cases[] = {
        {"missing file", dir.file("missing"), O_RDONLY, ENOENT},
        {"file inside a file", dir.file("plain/inner"), O_RDWR | O_CREAT, ENOTDIR},
        {"existing file created exclusively", dir.file("plain"), O_WRONLY | O_CREAT | O_EXCL, EEXIST},
    };
    for (const auto& c : cases) {
        auto file = FileDescriptor::open(c.path, c.flags);
        ASSERT_FALSE(file) << c.name;
        EXPECT_EQ(file.error().domain(), "NSPOSIXErrorDomain") << c.name;
        EXPECT_EQ(file.error().code(), c.errnoValue) << c.name;
        EXPECT_EQ(file.error().localizedDescription(),
                  "cannot open " + c.path + ": " + std::strerror(c.errnoValue))
            << c.name;
    }

    auto readOnly = FileDescriptor::open(dir.file("plain"), O_RDONLY);
    ASSERT_TRUE(readOnly);
    // The descriptor is open but not for writing, so the failure comes from the write itself, as
    // EBADF, and the message says "write" where the others say "open".
    Status written = readOnly->writeFully("x", 1);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code(), EBADF);
    EXPECT_EQ(written.error().localizedDescription(),
              "cannot write " + dir.file("plain") + ": " + std::strerror(EBADF));
}

// The lock belongs to the open file, not the process: a second open of the same file finds it
// taken until the first closes.
TEST(FileDescriptor, ExclusiveLockExcludesAnotherOpenUntilClosed) {
    test::TemporaryDirectory dir;
    const std::string path = dir.file("lock");
    auto first = FileDescriptor::open(path, O_RDWR | O_CREAT);
    // A separate open of the same path, not a duplicate of the first descriptor, which would share
    // its lock.
    auto second = FileDescriptor::open(path, O_RDWR | O_CREAT);
    ASSERT_TRUE(first && second);

    auto taken = first->tryLockExclusive();
    ASSERT_TRUE(taken);
    EXPECT_TRUE(*taken);
    // A lock held elsewhere is not an error: the call succeeds and its value is false, so both
    // layers are checked.
    auto refused = second->tryLockExclusive();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);

    // Closing is what gives up the lock here; no separate unlock is called.
    ASSERT_TRUE(first->close());
    auto takenAfterClose = second->tryLockExclusive();
    ASSERT_TRUE(takenAfterClose);
    EXPECT_TRUE(*takenAfterClose);
    EXPECT_TRUE(second->lockExclusive())
        << "taking a lock already held by the same open file returns at once";
}

TEST(FileDescriptor, MovingHandsOverOwnership) {
    test::TemporaryDirectory dir;
    auto opened = FileDescriptor::open(dir.file("data"), O_WRONLY | O_CREAT);
    ASSERT_TRUE(opened);
    FileDescriptor owner = std::move(*opened);
    // The source of a move must end up closed, or two objects would close the same descriptor
    // number, which may by then belong to another file.
    EXPECT_FALSE(opened->isOpen());
    ASSERT_TRUE(owner.isOpen());
    EXPECT_EQ(owner.path(), dir.file("data"));
    FileDescriptor other;
    // Covers move assignment, here into an object that holds no descriptor; the line that made
    // owner covered move construction.
    other = std::move(owner);
    EXPECT_FALSE(owner.isOpen());
    EXPECT_TRUE(other.writeFully("abc", 3));
    EXPECT_TRUE(other.close());
    EXPECT_TRUE(other.close()) << "closing twice is harmless";
    EXPECT_EQ(test::readFile(dir.file("data")), "abc");
}

TEST(FileDescriptor, SyncDirectoryFlushesAFolderAndRefusesAFile) {
    test::TemporaryDirectory dir;
    EXPECT_TRUE(syncDirectory(dir.path()));
    test::writeFile(dir.file("plain"), "x");
    // A regular file is refused with ENOTDIR rather than being flushed as a file.
    Status refused = syncDirectory(dir.file("plain"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), ENOTDIR);
    EXPECT_NE(refused.error().localizedDescription().find(dir.file("plain")), std::string::npos);
}

}  // namespace
}  // namespace korvane
