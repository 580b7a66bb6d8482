#include "message_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct CutCase {
    const char* name;
    std::string value;
    std::size_t kept;  // bytes cutForMessage keeps
};

// A cut never ends inside a UTF-8 sequence, so a shown excerpt stays text.
TEST(CutForMessage, KeepsTwoHundredBytesEndingOnACharacter) {
    const std::string euro = "\xe2\x82\xac";
    const std::vector<CutCase> cases{
        {"Short", "abc", 3},
        {"Exactly200", std::string(200, 'a'), 200},
        {"Ascii201", std::string(201, 'a'), 200},
        {"SequenceAcrossTheLimit", std::string(199, 'a') + euro, 199},
        {"SequenceEndingAtTheLimit", std::string(197, 'a') + euro + "b", 200},
        {"ContinuationBytesOnly", std::string(300, '\x80'), 197},
    };
    for (const CutCase& c : cases) EXPECT_EQ(cutForMessage(c.value).size(), c.kept) << c.name;
    EXPECT_EQ(cutForMessage("abcdef", 4), "abcd");
}

TEST(Grouped, PutsACommaBetweenGroupsOfThreeDigits) {
    EXPECT_EQ(grouped(0), "0");
    EXPECT_EQ(grouped(999), "999");
    EXPECT_EQ(grouped(1000), "1,000");
    EXPECT_EQ(grouped(2'000'000), "2,000,000");
}

struct EscapeCase {
    std::string text;
    std::string escaped;  // escapedText
    std::string quoted;   // quoteValue
};

// What could act on a terminal, reorder or split a line, or hide itself is
// an escape; other text, any script's, is shown as it is.
TEST(EscapedText, EscapesControlsBidiSeparatorsAndBadBytesVisibly) {
    const std::vector<EscapeCase> cases{
        {"www.example.test", "www.example.test", R"("www.example.test")"},
        {"Z\xc3\xbcrich \xe2\x82\xac", "Z\xc3\xbcrich \xe2\x82\xac", "\"Z\xc3\xbcrich \xe2\x82\xac\""},
        {"a\x1b[2J\r\nPASS\0"s, R"(a\x1b[2J\r\nPASS\x00)", R"("a\x1b[2J\r\nPASS\x00")"},
        {"DEL \x7f NEL \xc2\x85 CSI \xc2\x9b", R"(DEL \x7f NEL \u0085 CSI \u009b)", R"("DEL \x7f NEL \u0085 CSI \u009b")"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", R"(\u202a\u202b\u202c\u202d\u202e)",
         R"("\u202a\u202b\u202c\u202d\u202e")"},
        {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", R"(\u2066\u2067\u2068\u2069)", R"("\u2066\u2067\u2068\u2069")"},
        {"LS\xe2\x80\xa8PS\xe2\x80\xa9", R"(LS\u2028PS\u2029)", R"("LS\u2028PS\u2029")"},
        {"a\xff\xfe \xc3( \xed\xa0\x80", R"(a\xff\xfe \xc3( \xed\xa0\x80)", R"("a\xff\xfe \xc3( \xed\xa0\x80")"},
        {R"(a\xff "q")", R"(a\\xff "q")", R"("a\\xff \"q\"")"},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(escapedText(c.text), c.escaped);
        EXPECT_EQ(quoteValue(c.text), c.quoted);
    }
}

// Two different names never show the same: a byte that is not UTF-8 and
// the text of its escape differ, and so do the bytes of two such names.
TEST(EscapedText, TellsEveryTwoNamesApart) {
    const std::vector<std::string> names{"a\xff", "a\xfe", R"(a\xff)", R"(a\\xff)", "a\\", "a\x1b", R"(a\x1b)",
                                         "a\xc2\x85", R"(a\u0085)"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
            EXPECT_NE(escapedText(names[i]), escapedText(names[j])) << escapedText(names[i]);
        }
    }
}

// A printer's own escapes (libcrypto's backslashes in a Name's line) stay
// as they are; what it leaves raw is escaped.
TEST(EscapedPrintedText, KeepsThePrintersBackslashes) {
    EXPECT_EQ(escapedPrintedText(R"(CN=a\, b\\c)"), R"(CN=a\, b\\c)");
    EXPECT_EQ(escapedPrintedText("CN=a\xc2\x9b\xe2\x80\xae\x1b\xff"), R"(CN=a\u009b\u202e\x1b\xff)");
}

struct ShownCase {
    std::string value;
    std::string shown;
    std::string quoted;  // quoteExcerpt
};

TEST(ShownValueAndQuoteExcerpt, EscapeAndCutAlike) {
    const std::vector<ShownCase> cases{
        {"www.example.test", "www.example.test", R"("www.example.test")"},
        {"a\0b\x7f"s, R"(a\x00b\x7f)", R"("a\x00b\x7f")"},
        {"a\xc2\x9b\xe2\x80\xae\\", R"(a\u009b\u202e\\)", R"("a\u009b\u202e\\")"},
        {std::string(250, 'a'), std::string(200, 'a') + "... (250 bytes)", '"' + std::string(200, 'a') + "\"... (250 bytes)"},
        {std::string(1500, 'a'), std::string(200, 'a') + "... (1,500 bytes)",
         '"' + std::string(200, 'a') + "\"... (1500 bytes)"},
    };
    for (const ShownCase& c : cases) {
        EXPECT_EQ(shownValue(c.value), c.shown);
        EXPECT_EQ(quoteExcerpt(c.value), c.quoted);
    }
}

}  // namespace
