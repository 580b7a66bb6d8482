#include "message_text.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "utf8.h"

namespace {

// Code points that show nothing or move the cursor: C1 controls, spaces other
// than the ASCII one, invisible format characters, private use and
// noncharacters. Unassigned code points would need the full Unicode tables
// and are shown as they are.
bool isInvisible(char32_t c) {
    static constexpr std::array<std::pair<char32_t, char32_t>, 16> kRanges{{
        {0x80, 0xA0}, {0xAD, 0xAD}, {0x600, 0x605}, {0x61C, 0x61C}, {0x1680, 0x1680}, {0x180E, 0x180E},
        {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000}, {0xE000, 0xF8FF},
        {0xFDD0, 0xFDEF}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
    }};
    if ((c & 0xFFFE) == 0xFFFE) return true;
    return std::any_of(kRanges.begin(), kRanges.end(),
                       [c](const auto& range) { return c >= range.first && c <= range.second; });
}

void appendHex(std::string& out, unsigned long value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// How the three forms treat what they do not share.
enum class Form {
    unquoted,  // escapedText
    quoted,    // quoteValue: a quote escaped too
    printed,   // escapedPrintedText: backslashes are the printer's escapes
};

void appendEscapedAscii(std::string& out, unsigned char c, Form form) {
    if ((c == '\\' && form == Form::printed) || (c == '"' && form != Form::quoted)) {
        out += static_cast<char>(c);
        return;
    }
    static constexpr std::string_view kNamed = "\aa\bb\ff\nn\rr\tt\vv\"\"\\\\";
    for (std::size_t i = 0; i < kNamed.size(); i += 2) {
        if (kNamed[i] == static_cast<char>(c)) {
            out += '\\';
            out += kNamed[i + 1];
            return;
        }
    }
    if (c < 0x20 || c == 0x7F) {
        out += "\\x";
        appendHex(out, c, 2);
        return;
    }
    out += static_cast<char>(c);
}

void appendRune(std::string& out, std::string_view bytes, char32_t value) {
    if (!isInvisible(value)) {
        out += bytes;
    } else if (value < 0x10000) {
        out += "\\u";
        appendHex(out, value, 4);
    } else {
        out += "\\U";
        appendHex(out, value, 8);
    }
}

// Printable ASCII that every form shows as it is, as nearly all paths and
// names are: the common case costs one pass and a copy.
bool showsAsItIs(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '\\' && c != '"'; });
}

std::string escaped(std::string_view text, Form form) {
    if (showsAsItIs(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::optional<Utf8Char> rune = firstUtf8Char(text);
        if (!rune) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[0]), 2);
            text.remove_prefix(1);
            continue;
        }
        if (rune->length == 1) appendEscapedAscii(out, static_cast<unsigned char>(text[0]), form);
        else appendRune(out, text.substr(0, rune->length), static_cast<char32_t>(rune->value));
        text.remove_prefix(rune->length);
    }
    return out;
}

}  // namespace

std::string_view cutForMessage(std::string_view value, std::size_t limit) {
    if (value.size() <= limit) return value;
    std::size_t end = limit;
    // Back to the first byte of a UTF-8 sequence (at most three steps).
    for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(value[end]) & 0xc0) == 0x80; ++back) --end;
    return value.substr(0, end);
}

std::string grouped(std::size_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string escapedText(std::string_view text) { return escaped(text, Form::unquoted); }

std::string escapedPrintedText(std::string_view text) { return escaped(text, Form::printed); }

bool shownAsEscape(char32_t c) { return c < 0x20 || c == 0x7F || isInvisible(c); }

std::string quoteValue(std::string_view text) { return '"' + escaped(text, Form::quoted) + '"'; }

std::string quoteExcerpt(std::string_view text, std::size_t limit) {
    const std::string_view kept = cutForMessage(text, limit);
    if (kept.size() == text.size()) return quoteValue(text);
    return quoteValue(kept) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string shownValue(std::string_view value) {
    const std::string_view kept = cutForMessage(value);
    std::string shown = escapedText(kept);
    if (kept.size() < value.size()) shown += "... (" + grouped(value.size()) + " bytes)";
    return shown;
}
