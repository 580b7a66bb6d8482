// The report's own JSON writer against the library's: the same bytes for
// every kind of value, every escape, and text that is not UTF-8, but for
// the code points it writes as escapes where the library does not.

#include "json_out.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "json_writer.h"
#include "sample_runs.h"

namespace {

using Json = nlohmann::ordered_json;

std::string libraryLine(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string ownLine(const Json& value) {
    std::string line;
    JsonOut(line).value(value);
    return line;
}

TEST(JsonOut, WritesWhatTheLibraryWrites) {
    const std::vector<std::pair<const char*, Json>> cases = {
        {"empty object", Json::object()},
        {"empty array", Json::array()},
        {"null, booleans", Json::array({nullptr, true, false})},
        {"integers", Json::array({0, -1, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max()})},
        {"floats", Json::array({0.5, -1e300, 3.0, 1.0 / 3})},
        {"plain text", "CN=www.example.test, O=Example"},
        {"quotes and backslashes", "a \"b\" \\c\\"},
        {"control characters", std::string("\x01\b\f\n\r\t\x1f", 7)},
        {"a NUL", std::string("a\0b", 3)},
        {"UTF-8", "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x94\x92"},
        {"not UTF-8", "a\xff" "b\xc3(\xe2\x82 \xed\xa0\x80 \xf4\x90\x80\x80"},
        {"cut short", "ends in \xe2\x82"},
        {"keys need escaping too", Json{{"a\"b", 1}, {"\xff", 2}, {"", 3}}},
        {"nested, key order kept",
         Json{{"z", Json{{"y", Json::array({Json::object(), Json::array({1, "x"}), Json::array()})}}}, {"a", 1}}},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ownLine(value), libraryLine(value));
    }
}

// Where the writer departs from the library: what a terminal would act on
// or hide, and what line-splitting readers split on, is a \u escape (a
// surrogate pair above U+FFFF), so the line shows as written and stays one
// line; a JSON reader reads the same string back.
TEST(JsonOut, WritesHiddenAndLineBreakingCodePointsAsEscapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\x7f", R"("a\u007f")"},
        {"NEL \xc2\x85 CSI \xc2\x9b[2J", R"("NEL \u0085 CSI \u009b[2J")"},
        {"LS \xe2\x80\xa8 PS \xe2\x80\xa9", R"("LS \u2028 PS \u2029")"},
        {"RLO \xe2\x80\xae LRI \xe2\x81\xa6 PDI \xe2\x81\xa9", R"("RLO \u202e LRI \u2066 PDI \u2069")"},
        {"tag \xf3\xa0\x80\x81", R"("tag \udb40\udc01")"},
        {"Z\xc3\xbcrich \xe2\x82\xac", "\"Z\xc3\xbcrich \xe2\x82\xac\""},
        {"bad \xff", "\"bad \xef\xbf\xbd\""},
    };
    for (const auto& [text, written] : cases) {
        SCOPED_TRACE(written);
        const std::string line = ownLine(Json(text));
        EXPECT_EQ(line, written);
        EXPECT_EQ(Json::parse(line).get<std::string>(), Json::parse(libraryLine(Json(text))).get<std::string>());
    }
}

// Commas and colons come from the writer: values, keys and nesting in any
// order give the text the library gives for the same document.
TEST(JsonOut, PlacesCommasAndColonsAsTheLibraryDoes) {
    std::string line;
    JsonOut out(line);
    out.object().key("a").array().end().key("b").object().end().key("c").array().number(1).null().boolean(false);
    out.object().key("d").string("e").end().end().key("f").number(-2).end();
    EXPECT_EQ(line, libraryLine(Json::parse(R"({"a":[],"b":{},"c":[1,null,false,{"d":"e"}],"f":-2})")));
}

// Every hand-built run's report is the text the library writes for it:
// reading it back and writing it again changes no byte.
TEST(JsonOut, EverySampleReportIsInTheLibrarysForm) {
    for (const auto& [name, run] : samples::all()) {
        SCOPED_TRACE(name);
        const std::string text = jsonReport(run);
        EXPECT_EQ(libraryLine(Json::parse(text)), text);
        const std::string withId = jsonReport(run, nlohmann::json{{"n", 1}, {"a", {1, "x"}}});
        EXPECT_EQ(libraryLine(Json::parse(withId)), withId);
    }
}

}  // namespace
