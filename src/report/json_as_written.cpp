/*
 * Walks JSON text once, left to right, with a single cursor, and either records where each
 * member's value lies or copies one value out without spaces. Both entry points drive the same
 * Walker: objectMembers passes no writer, so values are only stepped over, while compactAsWritten
 * passes a JsonOut that receives each piece as it is recognised. A walking method starts at the
 * cursor and leaves it just after what it accepted. Nothing rewinds after a refusal, so a false or
 * nullopt has to end the whole walk.
 */
#include "json_as_written.h"

#include <nlohmann/json.hpp>

#include "json_out.h"

namespace {

// Bounds the recursion through value, object and array. The outermost container has depth 1, so 64
// nested arrays pass and a 65th is refused; scalars are not checked. In objectMembers the outer
// braces are taken by hand and do not count.
constexpr std::size_t kMaxDepth = 64;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Walks one JSON text by RFC 8259's grammar. With a writer it also
// decodes every string (through the JSON library, which checks escapes and
// UTF-8) and writes the value; without one it only finds where values end.
class Walker {
public:
    explicit Walker(std::string_view text) : text_(text) {}

    // The parser skips one at the start of a text.
    void skipByteOrderMark() {
        // Sets the cursor to an absolute position, so it has to run before anything is taken.
        if (text_.starts_with("\xef\xbb\xbf")) at_ = 3;
    }

    std::size_t at() const { return at_; }
    bool atEnd() {
        skipSpace();
        return at_ == text_.size();
    }
    bool take(char c) {
        // Space is skipped even when the character then does not match, so a failed take can still
        // move the cursor to the next token.
        skipSpace();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    // A string's decoded text.
    std::optional<std::string> string() {
        const std::optional<std::string_view> token = stringToken();
        if (!token) return std::nullopt;
        // The token keeps its quotes, which makes it a complete JSON document for the library. The
        // false turns exceptions off: a bad escape or bad UTF-8 gives a discarded value, which the
        // is_string test below turns into nullopt.
        const nlohmann::json decoded = nlohmann::json::parse(*token, nullptr, false);
        if (!decoded.is_string()) return std::nullopt;
        return decoded.get<std::string>();
    }

    // The first character picks the branch; whatever is no other value's start goes to number,
    // which refuses it unless it is a minus or a digit. On false the writer may already hold part
    // of the value, so the caller must drop that output.
    bool value(JsonOut* out, std::size_t depth = 1) {
        skipSpace();
        if (at_ >= text_.size()) return false;
        switch (text_[at_]) {
            case '{': return object(out, depth);
            case '[': return array(out, depth);
            case '"': {
                if (!out) return stringToken().has_value();
                const std::optional<std::string> text = string();
                if (text) out->string(*text);
                return text.has_value();
            }
            case 't': return literal("true", out);
            case 'f': return literal("false", out);
            case 'n': return literal("null", out);
            default: return number(out);
        }
    }

private:
    std::optional<std::string_view> stringToken() {
        const std::size_t start = at_;
        if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
        for (++at_; at_ < text_.size(); ++at_) {
            if (text_[at_] == '\\') {
                // Steps over the escaped character, so the quote in \" does not close the string.
                // A text that ends in a backslash leaves the cursor past the end, one more reason
                // to stop at nullopt.
                ++at_;
            } else if (text_[at_] == '"') {
                ++at_;
                return text_.substr(start, at_ - start);
            }
        }
        return std::nullopt;
    }

    bool object(JsonOut* out, std::size_t depth) {
        if (depth > kMaxDepth) return false;
        ++at_;
        if (out) out->object();
        if (!take('}')) {
            do {
                skipSpace();
                // Names are decoded even without a writer, so a bad escape in a nested name fails
                // the walk while one in a string value does not. After a comma a name is required,
                // which refuses {"a":1,}.
                const std::optional<std::string> name = string();
                if (!name || !take(':')) return false;
                if (out) out->key(*name);
                if (!value(out, depth + 1)) return false;
            } while (take(','));
            if (!take('}')) return false;
        }
        if (out) out->end();
        return true;
    }

    bool array(JsonOut* out, std::size_t depth) {
        if (depth > kMaxDepth) return false;
        ++at_;
        if (out) out->array();
        if (!take(']')) {
            do {
                if (!value(out, depth + 1)) return false;
            } while (take(','));
            if (!take(']')) return false;
        }
        if (out) out->end();
        return true;
    }

    bool literal(std::string_view word, JsonOut* out) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        if (out) out->raw(word);
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(JsonOut* out) {
        const std::size_t start = at_;
        if (peek() == '-') ++at_;
        // A leading zero stands alone: of 01 only the 0 is taken, and the caller then fails on the
        // 1 where it expects a comma, a bracket or the end.
        if (peek() == '0') {
            ++at_;
        } else if (!digits()) {
            return false;
        }
        if (peek() == '.') {
            ++at_;
            if (!digits()) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (!digits()) return false;
        }
        // The slice is copied without being converted, so 1.50 stays 1.50.
        if (out) out->raw(text_.substr(start, at_ - start));
        return true;
    }

    // The NUL given at the end equals none of the characters tested for, so number and digits need
    // no bounds checks of their own.
    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    bool digits() {
        const std::size_t start = at_;
        while (isDigit(peek())) ++at_;
        return at_ > start;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<std::vector<WrittenMember>> objectMembers(std::string_view text) {
    Walker walker(text);
    walker.skipByteOrderMark();
    if (!walker.take('{')) return std::nullopt;
    std::vector<WrittenMember> members;
    if (!walker.take('}')) {
        do {
            walker.skipSpace();
            std::optional<std::string> name = walker.string();
            if (!name || !walker.take(':')) return std::nullopt;
            walker.skipSpace();
            // Offsets count from the start of text, a byte order mark included. In {"a": 12} the
            // value has begin 6 and end 8, one past its last character.
            const std::size_t begin = walker.at();
            if (!walker.value(nullptr)) return std::nullopt;
            members.push_back({std::move(*name), begin, walker.at()});
        } while (walker.take(','));
        if (!walker.take('}')) return std::nullopt;
    }
    if (!walker.atEnd()) return std::nullopt;
    return members;
}

std::optional<std::string> compactAsWritten(std::string_view text) {
    std::string written;
    JsonOut out(written);
    Walker walker(text);
    if (!walker.value(&out) || !walker.atEnd()) return std::nullopt;
    return written;
}
