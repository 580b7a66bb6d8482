// The pass phrase is the first line of its source, whatever the line ends;
// a source that cannot be read is an error naming it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "cert_factory.h"
#include "pass_phrase.h"

namespace {

// The contents and the phrase are std::string and not const char*, since one case holds a NUL
// byte, at which a C string would end.
struct PhraseCase {
    const char* name;
    std::string contents;
    std::string phrase;
};
// GoogleTest finds this by its name and argument type, and prints a case by name instead of
// dumping the object's bytes.
void PrintTo(const PhraseCase& c, std::ostream* os) { *os << c.name; }

class PassPhraseLines : public testing::TestWithParam<PhraseCase> {};

TEST_P(PassPhraseLines, FirstLineWithoutItsEnd) {
    factory::TempDir dir;
    const std::string path = dir.write("pass", GetParam().contents);
    Result<std::string> phrase = readPassPhrase(PassPhraseFile{path});
    ASSERT_TRUE(phrase.ok()) << phrase.error().message();
    EXPECT_EQ(phrase.value(), GetParam().phrase);
}

// One "\r" goes with the "\n" it stands before: "a\r\r\n" gives "a\r", and a "\r" with no "\n"
// after it stays. The longest case fills kMaxPassPhraseRead exactly, with its line end counted.
// The NUL case passes its length, as the constructor would otherwise stop at the NUL. Names become
// part of the test names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassPhraseLines,
    testing::Values(PhraseCase{"lf", "example\n", "example"}, PhraseCase{"crlf", "example\r\n", "example"},
                    PhraseCase{"no_line_end", "example", "example"},
                    PhraseCase{"cr_without_lf_stays", "example\r", "example\r"},
                    PhraseCase{"second_line_ignored", "first\nsecond\n", "first"},
                    PhraseCase{"only_the_last_cr", "a\r\r\n", "a\r"},
                    PhraseCase{"spaces_kept", " a b \n", " a b "},
                    PhraseCase{"empty_first_line", "\nsecond\n", ""}, PhraseCase{"empty_file", "", ""},
                    PhraseCase{"nul_kept", std::string("a\0b\n", 4), std::string("a\0b", 3)},
                    PhraseCase{"longest", std::string(kMaxPassPhraseRead - 1, 'x') + "\n",
                               std::string(kMaxPassPhraseRead - 1, 'x')},
                    PhraseCase{"longest_without_line_end", std::string(kMaxPassPhraseRead - 1, 'x'),
                               std::string(kMaxPassPhraseRead - 1, 'x')},
                    PhraseCase{"more_after_the_first_line", "p\n" + std::string(3 * kMaxPassPhraseRead, 'y'), "p"}),
    [](const testing::TestParamInfo<PhraseCase>& info) { return std::string(info.param.name); });

TEST(PassPhrase, AFirstLinePastTheLimitIsRefused) {
    factory::TempDir dir;
    // One character more than the longest phrase accepted above.
    const std::string path = dir.write("pass", std::string(kMaxPassPhraseRead, 'x') + "\n");
    Result<std::string> phrase = readPassPhrase(PassPhraseFile{path});
    ASSERT_FALSE(phrase.ok());
    EXPECT_EQ(phrase.error().message(), "cannot read the pass phrase from " + path + ": its first line is longer than 64 KiB");
}

TEST(PassPhrase, AMissingFileIsNamed) {
    Result<std::string> phrase = readPassPhrase(PassPhraseFile{"/nonexistent/pass"});
    ASSERT_FALSE(phrase.ok());
    EXPECT_EQ(phrase.error().message(),
              "cannot read the pass phrase from /nonexistent/pass: No such file or directory");
}

// Linux lets a directory be opened for reading and fails the read, so an error has to be noticed
// after a successful open too.
TEST(PassPhrase, ADirectoryIsNamed) {
    factory::TempDir dir;
    Result<std::string> phrase = readPassPhrase(PassPhraseFile{dir.path()});
    ASSERT_FALSE(phrase.ok());
    EXPECT_EQ(phrase.error().message(), "cannot read the pass phrase from " + dir.path() + ": Is a directory");
}

TEST(PassPhrase, FromADescriptorLeftOpen) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Written in two pieces: the line is read to its end, not one read's worth.
    ASSERT_EQ(write(fds[1], "sec", 3), 3);
    // Nine bytes: the rest of the line, its end, and text that must not reach the phrase.
    ASSERT_EQ(write(fds[1], "ret\r\nmore", 9), 9);
    // With the writing end closed, a reader that goes on past the line meets the end of the file
    // instead of waiting forever.
    ASSERT_EQ(close(fds[1]), 0);
    Result<std::string> phrase = readPassPhrase(PassPhraseDescriptor{fds[0]});
    ASSERT_TRUE(phrase.ok()) << phrase.error().message();
    EXPECT_EQ(phrase.value(), "secret");
    // F_GETFD fails with -1 on a closed descriptor, which makes it a test for an open one.
    EXPECT_NE(fcntl(fds[0], F_GETFD), -1) << "a descriptor handed over stays open";
    close(fds[0]);
}

TEST(PassPhrase, ADescriptorNotOpenIsNamed) {
    // The number only has to be one that the test process has not opened.
    Result<std::string> phrase = readPassPhrase(PassPhraseDescriptor{987});
    ASSERT_FALSE(phrase.ok());
    EXPECT_EQ(phrase.error().message(), "cannot read the pass phrase from descriptor 987: Bad file descriptor");
}

// Having no source is a success with an empty phrase, not an error.
TEST(PassPhrase, NoSourceIsNoPhrase) {
    Result<std::string> phrase = readPassPhrase(PassPhraseSource{});
    ASSERT_TRUE(phrase.ok());
    EXPECT_EQ(phrase.value(), "");
}

}  // namespace
