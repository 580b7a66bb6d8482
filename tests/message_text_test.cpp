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

struct ShownCase {
    std::string value;
    std::string shown;
    std::string quoted;  // quoteExcerpt
};

TEST(ShownValueAndQuoteExcerpt, EscapeAndCutAlike) {
    const std::vector<ShownCase> cases{
        {"www.example.test", "www.example.test", R"("www.example.test")"},
        {"a\0b\x7f"s, R"(a\x00b\x7f)", R"("a\x00b\x7f")"},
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
