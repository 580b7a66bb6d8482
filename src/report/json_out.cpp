#include "json_out.h"

#include <cstdint>
#include <optional>

#include "message_text.h"
#include "utf8.h"

namespace {

// Printable ASCII that JSON writes as it is.
bool plain(std::string_view text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
    }
    return true;
}

void appendUnicodeEscape(std::string& out, std::uint32_t unit) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(unit >> shift) & 0xF];
}

// The library's text with every code point that messages show escaped
// (C1 controls, bidi controls, U+2028 and U+2029, DEL, other invisible
// ones) written as \u escapes instead: the same string to a JSON reader,
// but one that a terminal shows as written, and that readers which split
// lines on U+0085, U+2028 or U+2029 (JavaScript's among them) keep whole.
// The library's output is UTF-8 throughout, its replacement characters
// included.
std::string escapeHidden(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::string_view rest = text; !rest.empty();) {
        const std::optional<Utf8Char> rune = firstUtf8Char(rest);
        const std::size_t length = rune ? rune->length : 1;
        const auto value = rune ? static_cast<char32_t>(rune->value) : U'\0';
        if (value < 0x7F || !shownAsEscape(value)) {
            out.append(rest.substr(0, length));
        } else if (value < 0x10000) {
            appendUnicodeEscape(out, value);
        } else {
            appendUnicodeEscape(out, 0xD800 + ((value - 0x10000) >> 10));
            appendUnicodeEscape(out, 0xDC00 + ((value - 0x10000) & 0x3FF));
        }
        rest.remove_prefix(length);
    }
    return out;
}

}  // namespace

void JsonOut::separate() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (open_.empty()) return;
    if (!open_.back().empty) out_ += ',';
    open_.back().empty = false;
}

JsonOut& JsonOut::object() {
    separate();
    out_ += '{';
    open_.push_back({'}'});
    return *this;
}

JsonOut& JsonOut::array() {
    separate();
    out_ += '[';
    open_.push_back({']'});
    return *this;
}

JsonOut& JsonOut::end() {
    out_ += open_.back().close;
    open_.pop_back();
    return *this;
}

JsonOut& JsonOut::key(std::string_view name) {
    string(name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonOut& JsonOut::string(std::string_view text) {
    separate();
    if (plain(text)) {
        out_ += '"';
        out_ += text;
        out_ += '"';
    } else {
        out_ += escapeHidden(
            nlohmann::ordered_json(std::string(text)).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    return *this;
}

JsonOut& JsonOut::boolean(bool value) {
    separate();
    out_ += value ? "true" : "false";
    return *this;
}

JsonOut& JsonOut::null() {
    separate();
    out_ += "null";
    return *this;
}

JsonOut& JsonOut::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

JsonOut& JsonOut::value(const nlohmann::ordered_json& document) {
    using Type = nlohmann::ordered_json::value_t;
    switch (document.type()) {
        case Type::object:
            object();
            for (const auto& [name, member] : document.items()) key(name).value(member);
            return end();
        case Type::array:
            array();
            for (const auto& element : document) value(element);
            return end();
        case Type::string: return string(document.get_ref<const std::string&>());
        case Type::boolean: return boolean(document.get<bool>());
        case Type::null: return null();
        case Type::number_integer: return number(document.get<std::int64_t>());
        case Type::number_unsigned: return number(document.get<std::uint64_t>());
        default:
            separate();
            out_ += document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
            return *this;
    }
}
