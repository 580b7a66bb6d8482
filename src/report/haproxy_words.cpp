/*
 * Cuts a configuration line into words, resolving quotes, escapes and comments but leaving
 * environment variables as written. cut runs step until the line ends or a fault is set; step
 * looks at the current character and hands escapes and variables to their own methods, which add
 * to word_ and move at_ on. endWord then moves the finished word, with its variable mark, into the
 * result.
 */
#include "haproxy_words.h"

#include <cctype>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool variableNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.';
}

// Cuts a line while keeping the state of its quotes and the word it builds.
class WordCutter {
public:
    explicit WordCutter(std::string_view line) : line_(line) {}

    std::vector<HaproxyWord> cut(std::string& fault) {
        while (at_ < line_.size() && fault_.empty()) step();
        // A quote may not run past the line end; the words cut so far are then dropped and only
        // the fault is returned.
        if (fault_.empty() && (singleQuoted_ || doubleQuoted_)) fault_ = "unmatched quote";
        if (!fault_.empty()) {
            fault = fault_;
            return {};
        }
        endWord();
        return std::move(words_);
    }

private:
    // Each path through here must move at_ forward or set fault_, or the loop in cut would not
    // end.
    void step() {
        const char c = line_[at_];
        // Between single quotes nothing but the closing quote is special: backslash, '#' and '$'
        // are kept as they are.
        if (singleQuoted_) {
            if (c == '\'') singleQuoted_ = false;
            else append(c);
            ++at_;
            return;
        }
        if (!doubleQuoted_ && (c == ' ' || c == '\t')) {
            endWord();
            ++at_;
        } else if (!doubleQuoted_ && c == '#') {
            // A '#' ends the line even inside a word, so a#b gives the word a, which cut closes
            // with endWord.
            at_ = line_.size();
        } else if (c == '"') {
            doubleQuoted_ = !doubleQuoted_;
            // Marks a word as begun even if nothing stands between the quotes, so "" yields an
            // empty word.
            started_ = true;
            ++at_;
        } else if (c == '\'' && !doubleQuoted_) {
            singleQuoted_ = true;
            started_ = true;
            ++at_;
        } else if (c == '\\') {
            escape();
        } else if (c == '$' && doubleQuoted_) {
            variable();
        } else {
            append(c);
            ++at_;
        }
    }

    void escape() {
        const char next = at_ + 1 < line_.size() ? line_[at_ + 1] : '\0';
        switch (next) {
            case ' ': case '\t': case '\\': case '#': case '\'': case '"': append(next); at_ += 2; return;
            case 't': append('\t'); at_ += 2; return;
            case 'n': append('\n'); at_ += 2; return;
            case 'r': append('\r'); at_ += 2; return;
            case '$':
                if (doubleQuoted_) {
                    append('$');
                    at_ += 2;
                    return;
                }
                break;
            case 'x': {
                const int high = at_ + 2 < line_.size() ? hexValue(line_[at_ + 2]) : -1;
                const int low = at_ + 3 < line_.size() ? hexValue(line_[at_ + 3]) : -1;
                if (high < 0 || low < 0) {
                    fault_ = "truncated or invalid hexadecimal sequence";
                    return;
                }
                append(static_cast<char>(high * 16 + low));
                at_ += 4;
                return;
            }
            default: break;
        }
        // An unknown escape, or a backslash ending the line, stays as a backslash, and the
        // character after it is left to the next step.
        append('\\');
        ++at_;
    }

    // "$NAME" or "${NAME...}" kept as written.
    void variable() {
        std::size_t end = at_ + 1;
        if (end < line_.size() && line_[end] == '{') {
            end = line_.find('}', end);
            if (end == std::string_view::npos) {
                fault_ = "missing closing '}' after '${'";
                return;
            }
            ++end;
        } else {
            while (end < line_.size() && variableNameChar(line_[end])) ++end;
        }
        // A '$' with no name after it is plain text and does not mark the word.
        if (end == at_ + 1) {
            append('$');
            ++at_;
            return;
        }
        for (std::size_t i = at_; i < end; ++i) append(line_[i]);
        holdsVariable_ = true;
        at_ = end;
    }

    void append(char c) {
        word_.push_back(c);
        started_ = true;
    }

    void endWord() {
        if (started_) words_.push_back({std::move(word_), holdsVariable_});
        word_.clear();
        started_ = holdsVariable_ = false;
    }

    std::string_view line_;
    std::size_t at_ = 0;
    bool singleQuoted_ = false, doubleQuoted_ = false, started_ = false, holdsVariable_ = false;
    std::string word_;
    std::vector<HaproxyWord> words_;
    std::string fault_;
};

}  // namespace

std::vector<HaproxyWord> haproxyWords(std::string_view line, std::string& fault) {
    return WordCutter(line).cut(fault);
}
