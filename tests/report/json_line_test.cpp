// The report's own JSON line writer against the library's: the same bytes
// for every kind of value, every escape, and text that is not UTF-8.

#include "json_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "json_writer.h"
#include "sample_runs.h"

namespace {

using Json = nlohmann::ordered_json;

std::string libraryLine(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// appendJsonLine adds to the end of the string it is given, so the string starts empty and holds
// this one value's text alone.
std::string ownLine(const Json& value) {
    std::string line;
    appendJsonLine(value, line);
    return line;
}

TEST(JsonLine, WritesWhatTheLibraryWrites) {
    // \xff and b stand in separate literals because a hex escape takes in every hex digit after
    // it, and b is one. The NUL row gives its length, 3, since a plain literal would end at the
    // zero byte.
    const std::vector<std::pair<const char*, Json>> cases = {
        {"empty object", Json::object()},
        {"empty array", Json::array()},
        {"null, booleans", Json::array({nullptr, true, false})},
        {"integers", Json::array({0, -1, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max()})},
        {"floats", Json::array({0.5, -1e300, 3.0, 1.0 / 3})},
        {"plain text", "CN=www.example.test, O=Example"},
        {"quotes and backslashes", "a \"b\" \\c\\"},
        {"control characters", std::string("\x01\b\f\n\r\t\x1f\x7f", 8)},
        {"a NUL", std::string("a\0b", 3)},
        {"UTF-8", "Zürich \xe2\x82\xac \xf0\x9f\x94\x92"},
        {"not UTF-8", "a\xff" "b\xc3(\xe2\x82 \xed\xa0\x80 \xf4\x90\x80\x80"},
        {"cut short", "ends in \xe2\x82"},
        {"keys need escaping too", Json{{"a\"b", 1}, {"\xff", 2}, {"", 3}}},
        {"nested, key order kept", Json{{"z", Json{{"y", Json::array({Json::object(), Json::array({1, "x"})})}}}, {"a", 1}}},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ownLine(value), libraryLine(value));
    }
}

// Every hand-built run's report, as the library would write it.
TEST(JsonLine, WritesEverySampleReportAsTheLibraryDoes) {
    for (const auto& [name, run] : samples::all()) {
        SCOPED_TRACE(name);
        const Json document = reportDocument(run, "default");
        // The table above goes through appendJsonLine; this goes through jsonLine, so both are
        // held to the library's bytes.
        EXPECT_EQ(jsonLine(document), libraryLine(document));
    }
}

}  // namespace
