/*
 * Appends a document to the caller's string by recursion, so nested values are written in place
 * and what the string already held stays. The value's type picks the path: containers recurse,
 * plain strings and integers are written directly, and the rest goes to the library's dump.
 */
#include "json_line.h"

#include <charconv>

namespace {

using Json = nlohmann::ordered_json;

// Printable ASCII that JSON writes as it is.
bool plain(const std::string& text) {
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it
        // is unsigned they fail the second.
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    }
    return true;
}

void appendString(const std::string& text, std::string& out) {
    if (!plain(text)) {
        // The dump brings its own quotes.
        out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

template <class Number>
void appendInteger(Number number, std::string& out) {
    // The longest values, -9223372036854775808 and 18446744073709551615, take 20 characters, so
    // the conversion cannot run out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    out.append(digits, end);
}

}  // namespace

void appendJsonLine(const Json& value, std::string& out) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                appendString(key, out);
                out += ':';
                appendJsonLine(member, out);
            }
            out += '}';
            return;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& element : value) {
                if (!first) out += ',';
                first = false;
                appendJsonLine(element, out);
            }
            out += ']';
            return;
        }
        case Json::value_t::string: return appendString(value.get_ref<const std::string&>(), out);
        case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
        case Json::value_t::null: out += "null"; return;
        case Json::value_t::number_integer: return appendInteger(value.get<std::int64_t>(), out);
        case Json::value_t::number_unsigned: return appendInteger(value.get<std::uint64_t>(), out);
        default: out += value.dump(-1, ' ', false, Json::error_handler_t::replace); return;
    }
}
