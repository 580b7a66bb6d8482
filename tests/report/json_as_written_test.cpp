// JSON values as written: numbers keep their digits where a parser would
// round them or refuse them, and a text that is not JSON is refused as the
// parser refuses it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "json_as_written.h"

namespace {

struct CompactCase {
    std::string text;
    std::string written;  // empty: refused
};

TEST(CompactAsWritten, KeepsNumbersAsWrittenAndWritesTheRestWithoutSpaces) {
    const std::vector<CompactCase> cases = {
        {"18446744073709551616", "18446744073709551616"},
        {"18446744073709551617", "18446744073709551617"},
        {"-18446744073709551617", "-18446744073709551617"},
        {"1e400", "1e400"},
        {"-0.0E-7", "-0.0E-7"},
        {"1.50", "1.50"},
        {" [ 1 , {\"b\" : 2, \"a\": [true, false, null]} ]\t", R"([1,{"b":2,"a":[true,false,null]}])"},
        {R"({"n": 1, "n": 2})", R"({"n":1,"n":2})"},
        {R"("caf\u00e9 \"x\"")", "\"caf\xc3\xa9 \\\"x\\\"\""},
        {"{}", "{}"},
        {"[]", "[]"},
        // What RFC 8259 does not allow, and the parser refuses.
        {"01", ""}, {"1.", ""}, {".5", ""}, {"+1", ""}, {"1e", ""}, {"0x10", ""}, {"-", ""},
        {"NaN", ""}, {"Infinity", ""}, {"tru", ""}, {"nul", ""}, {"[1,]", ""}, {"{\"a\":1,}", ""},
        {"[1 2]", ""}, {"{\"a\" 1}", ""}, {"{1: 2}", ""}, {"\"\xff\"", ""}, {R"("\ud800")", ""},
        {R"("\x")", ""}, {"\"unclosed", ""}, {"1 2", ""}, {"", ""},
    };
    for (const CompactCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<std::string> written = compactAsWritten(c.text);
        EXPECT_EQ(written.value_or(""), c.written);
        // Where it refuses, so does the parser; where both take it, they
        // agree on everything but the numbers' spelling.
        const nlohmann::json parsed = nlohmann::json::parse(c.text, nullptr, false);
        if (!written) {
            EXPECT_TRUE(parsed.is_discarded()) << parsed.dump();
        } else if (!parsed.is_discarded()) {
            EXPECT_EQ(nlohmann::json::parse(*written), parsed);
        }
    }
}

// The writing recurses: 64 levels, as a manifest line may nest, and no more.
TEST(CompactAsWritten, TakesSixtyFourLevels) {
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_EQ(compactAsWritten(nested(64)), nested(64));
    EXPECT_FALSE(compactAsWritten(nested(65)));
    EXPECT_FALSE(compactAsWritten(nested(100000)));
}

TEST(ObjectMembers, FindsEachMembersValueWhereItIsWritten) {
    const std::string text = "\xef\xbb\xbf { \"id\" : 1e400, \"c\\u0061\": [\"]\", {\"id\": 2}], \"id\":\"x\" } ";
    const std::optional<std::vector<WrittenMember>> members = objectMembers(text);
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"id", "1e400"}, {"ca", R"(["]", {"id": 2}])"}, {"id", "\"x\""}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*members)[i].name, expected[i].first);
        EXPECT_EQ(text.substr((*members)[i].begin, (*members)[i].end - (*members)[i].begin), expected[i].second);
    }
    for (const char* notAnObject : {"[1]", "\"id\"", "{\"id\": 1", "{\"id\": 1} {}", "{\"id\" 1}", "{,}", ""}) {
        EXPECT_FALSE(objectMembers(notAnObject)) << notAnObject;
    }
    EXPECT_EQ(objectMembers(" {} ")->size(), 0u);
}

}  // namespace
