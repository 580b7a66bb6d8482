#include "file_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cert_factory.h"

namespace {

constexpr std::size_t kSmallLimit = 16;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A pipe already holding `data` and closed for writing, opened by path as a
// stream whose size is not known up front.
class FilledPipe {
public:
    explicit FilledPipe(const std::string& data) {
        int ends[2];
        if (::pipe(ends) != 0) throw std::runtime_error("pipe");
        readEnd_ = ends[0];
        // Below the pipe's capacity, so the write completes at once.
        if (::write(ends[1], data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
            throw std::runtime_error("write");
        }
        ::close(ends[1]);
    }
    FilledPipe(const FilledPipe&) = delete;
    FilledPipe& operator=(const FilledPipe&) = delete;
    ~FilledPipe() { ::close(readEnd_); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(readEnd_); }

private:
    int readEnd_;
};

TEST(ReadFile, ReadsWholeFiles) {
    factory::TempDir dir;
    for (const std::string& data : {std::string(), std::string("a\0b\r\n", 5), std::string(kSmallLimit, 'x')}) {
        const std::string path = dir.write("file", data);
        std::string contents = "stale";
        Error err = readFile(path, contents, kSmallLimit);
        EXPECT_FALSE(err) << err.message();
        EXPECT_EQ(contents, data);
    }
}

// A FIFO that no one writes to would hold an ordinary open forever.
TEST(ReadFile, RegularOnlyRefusesOtherFilesWithoutWaiting) {
    factory::TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        std::string contents;
        const Error err = readFile(path, contents, kMaxInputFileSize, FileKinds::regularOnly);
        EXPECT_EQ(err.message(), "cannot read " + path + ": not a regular file");
    }
    std::string contents;
    EXPECT_FALSE(readFile(dir.write("plain", "x"), contents, kSmallLimit, FileKinds::regularOnly));
}

// Every file is opened without waiting; a regular file stays so, and a
// read of one that would wait (/proc/kmsg with nothing logged) fails at
// once, as a read of this pipe does.
TEST(ReadFile, AReadThatWouldWaitFailsAtOnce) {
    factory::TempDir dir;
    const OpenedInput regular = openInput(dir.write("plain", "x"), FileKinds::readable);
    ASSERT_EQ(regular.failure, "");
    EXPECT_NE(::fcntl(regular.file.get(), F_GETFL) & O_NONBLOCK, 0);

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    const FileDescriptor readEnd(ends[0]), writeEnd(ends[1]);  // a writer that never writes
    std::string contents = "untouched";
    const Error err = readOpenFile(readEnd.get(), "the pipe", contents, kSmallLimit);
    EXPECT_EQ(err.message(), "cannot read the pipe: " + std::string(std::strerror(EAGAIN)));
    EXPECT_EQ(contents, "untouched");
}

// A FIFO named on a command line is fed by the person who named it: opened
// without waiting, it is still read once its writer comes, whenever that is.
TEST(ReadFile, ReadsAFifoOnceItsWriterComes) {
    factory::TempDir dir;
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> readerDone{false};
    std::thread writer([&] {
        // Such an open succeeds only once the reader has the FIFO open; a
        // reader that took the writer's absence for the end is done first.
        while (!readerDone) {
            const FileDescriptor out(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            if (out.get() >= 0) {
                (void)!::write(out.get(), "fed", 3);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::string contents;
    const Error err = readFile(fifo, contents, kSmallLimit);
    readerDone = true;
    writer.join();
    EXPECT_FALSE(err) << err.message();
    EXPECT_EQ(contents, "fed");
}

TEST(ReadFile, ReadsStreamsUpToTheLimit) {
    struct StreamCase {
        std::size_t size;
        std::size_t limit;
        bool fits;
    };
    for (const StreamCase& c : {StreamCase{0, kSmallLimit, true}, StreamCase{kSmallLimit, kSmallLimit, true},
                                StreamCase{kSmallLimit + 1, kSmallLimit, false},
                                StreamCase{10000, kMaxInputFileSize, true}}) {
        const std::string data(c.size, 'p');
        FilledPipe pipe(data);
        std::string contents;
        Error err = readFile(pipe.path(), contents, c.limit);
        EXPECT_EQ(err.failed(), !c.fits) << c.size << " bytes, limit " << c.limit << ": " << err.message();
        if (c.fits) {
            EXPECT_EQ(contents, data);
        }
    }
}

struct FailureCase {
    const char* name;
    std::string path;  // relative to a fresh directory holding "big" (limit + 1 bytes); absolute when it starts with /
    std::size_t limit;
    const char* reason;
};

// Failures name the case, not its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ReadFileFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ReadFileFailure, NamesThePathAndTheReason) {
    const FailureCase& c = GetParam();
    factory::TempDir dir;
    dir.write("big", std::string(kSmallLimit + 1, 'x'));
    const std::string path = c.path.starts_with("/") ? c.path : dir.path() + "/" + c.path;
    std::string contents = "untouched";
    Error err = readFile(path, contents, c.limit);
    ASSERT_TRUE(err);
    EXPECT_TRUE(contains(err.message(), path)) << err.message();
    EXPECT_TRUE(contains(err.message(), c.reason)) << err.message();
    EXPECT_EQ(contents, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadFileFailure,
    testing::Values(FailureCase{"Missing", "absent.pem", kMaxInputFileSize, "No such file or directory"},
                    FailureCase{"Directory", ".", kMaxInputFileSize, "Is a directory"},
                    FailureCase{"OneByteOverLimit", "big", kSmallLimit, "larger than 16 bytes"},
                    FailureCase{"EndlessStreamSmallLimit", "/dev/zero", kSmallLimit, "larger than 16 bytes"},
                    // Reading must stop one byte past the limit, not run on.
                    FailureCase{"EndlessStream", "/dev/zero", kMaxInputFileSize, "larger than 64 MiB"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });


// Material held in memory is read under its name before the file system is
// asked, and a name held with a failure gives that failure.
TEST(ReadInput, NamesInMemoryComeBeforeFiles) {
    const factory::TempDir dir;
    const std::string onDisk = dir.write("bundle.pem", "from the file");
    MemoryFiles memory;
    memory.emplace(onDisk, std::string("from memory"));
    memory.emplace("shop/web tls.key", Error::failure("kubernetes.value-undecodable", "shop/web tls.key: not base64"));
    std::string contents;
    ASSERT_FALSE(readInput(onDisk, contents, FileKinds::regularOnly, false, &memory));
    EXPECT_EQ(contents, "from memory");
    const Error failed = readInput("shop/web tls.key", contents, FileKinds::regularOnly, false, &memory);
    EXPECT_EQ(failed.id(), "kubernetes.value-undecodable");
    EXPECT_EQ(failed.message(), "shop/web tls.key: not base64");
    ASSERT_FALSE(readInput(onDisk, contents, FileKinds::regularOnly, false, nullptr));
    EXPECT_EQ(contents, "from the file");
    EXPECT_TRUE(readInput("shop/absent tls.crt", contents, FileKinds::regularOnly, false, &memory));
}

}  // namespace
