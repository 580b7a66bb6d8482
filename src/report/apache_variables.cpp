/*
 * Reads variable values out of a shell envvars file without running it, and puts values into
 * configuration lines. readEnvvars goes line by line, tracking how deep it is in compound
 * commands, and hands what may be an assignment to assign, which has ShellValue work out the
 * right-hand side from the values gathered so far. A value that ShellValue cannot read, or that is
 * set inside a compound command, is forgotten; unless a Define supplies it, substituteVariables
 * then leaves the reference in the text and reports the name.
 */
#include "apache_variables.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using Values = std::map<std::string, std::string, std::less<>>;

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// A Define wins over the envvars file where both give the name.
std::optional<std::string> lookUp(const ApacheVariables& variables, std::string_view name) {
    if (auto found = variables.defined.find(name); found != variables.defined.end()) return found->second;
    if (auto found = variables.envvars.find(name); found != variables.envvars.end()) return found->second;
    return std::nullopt;
}

// The shell's reading of one value, or none where it is not plainly one.
class ShellValue {
public:
    ShellValue(std::string_view text, const Values& known) : text_(text), known_(known) {}

    // Reads up to the first unquoted blank, ";", "&" or "|", joining adjacent pieces: 'a'"b"c
    // gives abc. An unclosed quote, a command substitution or a reference that cannot be expanded
    // gives no result at all, so a half-built path is not taken for the value.
    std::optional<std::string> read() {
        std::string value;
        while (at_ < text_.size() && !endsWord(text_[at_])) {
            const char c = text_[at_++];
            if (c == '\'') {
                const std::size_t close = text_.find('\'', at_);
                if (close == std::string_view::npos) return std::nullopt;
                value += text_.substr(at_, close - at_);
                at_ = close + 1;
            } else if (c == '"') {
                if (!readDoubleQuoted(value)) return std::nullopt;
            } else if (c == '\\') {
                if (at_ < text_.size()) value.push_back(text_[at_++]);
            } else if (c == '$') {
                if (!expand(value)) return std::nullopt;
            } else if (c == '`') {
                return std::nullopt;
            } else {
                value.push_back(c);
            }
        }
        return value;
    }

private:
    static bool endsWord(char c) { return c == ' ' || c == '\t' || c == ';' || c == '&' || c == '|'; }

    bool readDoubleQuoted(std::string& value) {
        while (at_ < text_.size() && text_[at_] != '"') {
            const char c = text_[at_++];
            // Inside double quotes a backslash escapes only $, `, " and itself; before another
            // character it stays in the value.
            if (c == '\\' && at_ < text_.size() && std::string_view("$`\"\\").find(text_[at_]) != std::string_view::npos) {
                value.push_back(text_[at_++]);
            } else if (c == '$') {
                if (!expand(value)) return false;
            } else if (c == '`') {
                return false;
            } else {
                value.push_back(c);
            }
        }
        if (at_ >= text_.size()) return false;
        ++at_;
        return true;
    }

    // After a "$": $NAME, ${NAME}, ${NAME:-word} or ${NAME-word}.
    bool expand(std::string& value) {
        if (at_ < text_.size() && text_[at_] == '{') return expandBraced(value);
        const std::size_t start = at_;
        while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
        if (at_ == start) {
            value.push_back('$');
            // A "$" with no name after it is kept as text, but "$(" opens a command substitution,
            // which is not run and so fails the value.
            return at_ >= text_.size() || text_[at_] != '(';
        }
        return append(value, text_.substr(start, at_ - start));
    }

    bool expandBraced(std::string& value) {
        const std::size_t close = text_.find('}', at_);
        if (close == std::string_view::npos) return false;
        const std::string_view inside = text_.substr(at_ + 1, close - at_ - 1);
        at_ = close + 1;
        std::size_t nameEnd = 0;
        while (nameEnd < inside.size() && isNameChar(inside[nameEnd])) ++nameEnd;
        const std::string_view name = inside.substr(0, nameEnd), rest = inside.substr(nameEnd);
        if (name.empty()) return false;
        if (rest.empty()) return append(value, name);
        // With LOG set but empty, "${LOG:-/var}" gives /var and "${LOG-/var}" gives an empty text;
        // with LOG unset both give /var.
        const bool colon = rest.starts_with(":-");
        if (!colon && !rest.starts_with('-')) return false;
        const auto found = known_.find(name);
        if (found != known_.end() && (!colon || !found->second.empty())) {
            value += found->second;
            return true;
        }
        // The fallback may itself hold quotes and references, so a new reader takes it. It is
        // shorter than the text around it, which bounds the recursion.
        std::optional<std::string> fallback = ShellValue(rest.substr(colon ? 2 : 1), known_).read();
        if (!fallback) return false;
        value += *fallback;
        return true;
    }

    bool append(std::string& value, std::string_view name) {
        const auto found = known_.find(name);
        if (found == known_.end()) return false;
        value += found->second;
        return true;
    }

    std::string_view text_;
    const Values& known_;
    std::size_t at_ = 0;
};

std::string_view withoutBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

std::string_view firstWord(std::string_view text) {
    // A ";" ends the word too, so "fi;" and "done;" are recognised.
    const std::size_t end = text.find_first_of(" \t;");
    return text.substr(0, end);
}

// The change a compound command's first or last word makes to the depth.
int depthChange(std::string_view word) {
    if (word == "if" || word == "case" || word == "while" || word == "for" || word == "until") return 1;
    if (word == "fi" || word == "esac" || word == "done") return -1;
    return 0;
}

void assign(std::string_view statement, bool plain, Values& values) {
    const std::size_t equals = statement.find('=');
    if (equals == std::string_view::npos || equals == 0) return;
    const std::string name(statement.substr(0, equals));
    // This also turns away commands that merely contain an "=", such as the test of an "if", where
    // blanks or brackets stand before it.
    for (const char c : name) {
        if (!isNameChar(c)) return;
    }
    std::optional<std::string> value;
    // The right-hand side is read before the name is stored, so A=$A/x after A=/run gives /run/x.
    if (plain) value = ShellValue(statement.substr(equals + 1), values).read();
    // The erasing matters where the name had a value before: A=1 followed by A=2 inside an "if"
    // leaves A unknown, as the branch may or may not run.
    if (value) values[name] = *value;
    else values.erase(name);
}

}  // namespace

SubstitutedLine substituteVariables(std::string_view line, const ApacheVariables& variables) {
    SubstitutedLine out;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t open = line.find("${", at);
        const std::size_t close = open == std::string_view::npos ? open : line.find('}', open + 2);
        if (close == std::string_view::npos) {
            out.text += line.substr(at);
            break;
        }
        out.text += line.substr(at, open - at);
        const std::string_view name = line.substr(open + 2, close - open - 2);
        if (std::optional<std::string> value = lookUp(variables, name)) {
            // The inserted value is not scanned again. With RUN=/run and X unknown, "${RUN}/a
            // ${X}" becomes "/run/a ${X}", and X is reported.
            out.text += *value;
        } else {
            out.text += line.substr(open, close + 1 - open);
            out.unresolved.emplace(name);
        }
        at = close + 1;
    }
    return out;
}

std::map<std::string, std::string, std::less<>> readEnvvars(std::string_view contents) {
    Values values;
    int depth = 0;
    while (!contents.empty()) {
        const std::size_t end = contents.find('\n');
        std::string_view line = withoutBlanks(contents.substr(0, end));
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        const std::string_view word = firstWord(line);
        // The depth is held at zero or above: a stray "fi" would otherwise make it negative, and
        // the plain assignments after it would count as nested.
        depth = std::max(0, depth + depthChange(word));
        if (word == "else" || word == "elif" || word == "then" || word == "do") line = withoutBlanks(line.substr(word.size()));
        if (word == "unset") {
            // An unset counts at any depth, because a value that a branch may have removed is no
            // longer known.
            values.erase(std::string(withoutBlanks(line.substr(word.size()))));
            continue;
        }
        if (word == "export") line = withoutBlanks(line.substr(word.size()));
        // "export NAME" alone has no "=", so assign leaves the value as it was.
        assign(line, depth == 0, values);
    }
    return values;
}
