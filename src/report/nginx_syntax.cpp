/*
 * Turns the text of one nginx file into a tree of directives. The parser pulls one token at a time
 * from the tokenizer, gathers words into a pending directive, and lets ';' or '{' decide whether
 * it is a simple directive or a block. Blocks are read by recursion, so the filter runs on the
 * innermost directives first and a block can be judged by what was left inside it. Includes go to
 * the caller's callback with the list being filled. The first fault ends the parse and carries
 * file and line.
 */
#include "nginx_syntax.h"

#include <optional>
#include <utility>

#include "message_text.h"

namespace {

// For a word, the line is where it begins, even if it runs over several; for a fault, it is the
// line reading had reached.
struct Token {
    enum class Kind { word, semicolon, open, close, end, fault } kind = Kind::end;
    std::string text;  // a word, or a fault's message
    std::size_t line = 0;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// nginx resolves \" \' \\ \t \r \n in every word, quoted or not, and keeps
// any other backslash with the character after it.
std::string unescaped(std::string_view raw) {
    std::string word;
    word.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // A backslash that is the last character has nothing to escape and is kept. For example,
        // a\"b\d becomes a"b\d: the first pair is resolved, the second stays whole.
        if (raw[i] == '\\' && i + 1 < raw.size()) {
            const char next = raw[i + 1];
            if (next == '"' || next == '\'' || next == '\\') {
                word += next;
                ++i;
                continue;
            }
            if (next == 't' || next == 'r' || next == 'n') {
                word += next == 't' ? '\t' : next == 'r' ? '\r' : '\n';
                ++i;
                continue;
            }
        }
        word += raw[i];
    }
    return word;
}

std::string unexpected(char c) { return "unexpected " + quoteValue(std::string_view(&c, 1)); }

// Keeps only a view, so the text must outlive it. Once the text is used up, each further call to
// next() returns an end token again.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text_(text) {}

    std::size_t line() const { return line_; }

    Token next() {
        skipBlanks();
        if (at_ >= text_.size()) return {Token::Kind::end, {}, line_};
        const char c = text_[at_];
        if (c == ';' || c == '{' || c == '}') {
            ++at_;
            return {c == ';' ? Token::Kind::semicolon : c == '{' ? Token::Kind::open : Token::Kind::close, {}, line_};
        }
        if (c == '"' || c == '\'') return quoted(c);
        return bare();
    }

private:
    void skipBlanks() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '#') {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else if (isSpace(c)) {
                // A comment stops before its newline, so that newline is counted here too.
                if (c == '\n') ++line_;
                ++at_;
            } else {
                return;
            }
        }
    }

    // After its closing quote a word must be followed by a blank, ';' or
    // '{' (nginx also takes ')' as a blank there).
    Token quoted(char quote) {
        // Saved before the scan, since a quoted word may hold newlines that move line_ on.
        const std::size_t line = line_;
        const std::size_t start = ++at_;
        while (at_ < text_.size() && text_[at_] != quote) {
            // Steps over the backslash so that an escaped quote does not close the word. The
            // character after it still passes the newline check below, which keeps the line count
            // right.
            if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
            if (text_[at_] == '\n') ++line_;
            ++at_;
        }
        if (at_ >= text_.size()) return {Token::Kind::fault, "unexpected end of file, expecting \";\" or \"}\"", line_};
        const std::string_view raw = text_.substr(start, at_ - start);
        ++at_;
        // The text may end right after the quote; the parser then reports the unfinished
        // directive. A '}' here is a fault, so "a"} is refused while "a";} is read.
        if (at_ < text_.size()) {
            const char after = text_[at_];
            if (after == ')') {
                ++at_;
            } else if (!isSpace(after) && after != ';' && after != '{') {
                return {Token::Kind::fault, unexpected(after), line_};
            }
        }
        return {Token::Kind::word, unescaped(raw), line};
    }

    // A bare word ends at a blank, ';' or '{', except "${" which begins a
    // variable's name; a backslash keeps the next character in the word.
    Token bare() {
        // '}', '#' and quotes do not end a word once it has begun: a}b; yields the single word
        // a}b.
        const std::size_t line = line_;
        const std::size_t start = at_;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '\\' && at_ + 1 < text_.size()) {
                if (text_[at_ + 1] == '\n') ++line_;
                // Takes the pair whole, so an escaped blank, ';' or '{' cannot end the word. A
                // lone backslash at the end of the text falls through to the single step below.
                at_ += 2;
                continue;
            }
            // In ${name}x the '{' follows '$' and stays in the word, while in $name{ it ends it.
            // The test against start keeps the look back inside this word.
            if (c == '{' && at_ > start && text_[at_ - 1] == '$') {
                ++at_;
                continue;
            }
            if (isSpace(c) || c == ';' || c == '{') break;
            ++at_;
        }
        return {Token::Kind::word, unescaped(text_.substr(start, at_ - start)), line};
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

// Reads one file. The include callback and the filter are held by reference and must outlive the
// parser.
class Parser {
public:
    Parser(std::string_view text, std::shared_ptr<const std::string> file, const NginxInclude& include,
           const std::function<bool(const NginxDirective&)>& kept)
        : tokens_(text), file_(std::move(file)), include_(include), kept_(kept) {}

    // The directives up to the end of the file (`opened` empty) or to the
    // '}' that closes the block opened by `opened`.
    Error body(std::vector<NginxDirective>& into, std::size_t depth, const NginxDirective* opened) {
        // The directive being gathered: its first word, quoted or not, is the name, and later ones
        // are arguments.
        std::optional<NginxDirective> pending;
        for (;;) {
            Token token = tokens_.next();
            switch (token.kind) {
            case Token::Kind::fault:
                return fault(token.line, token.text);
            case Token::Kind::word:
                if (!pending) {
                    pending.emplace();
                    pending->name = std::move(token.text);
                    pending->file = file_;
                    pending->line = token.line;
                } else {
                    pending->args.push_back(std::move(token.text));
                }
                break;
            case Token::Kind::semicolon:
                if (!pending) return fault(token.line, "unexpected \";\"");
                if (Error e = finish(std::move(*pending), into, depth)) return e;
                // Moving out of an optional leaves it engaged; without the reset the next word
                // would be added as an argument to the old directive.
                pending.reset();
                break;
            case Token::Kind::open:
                if (!pending) return fault(token.line, "unexpected \"{\"");
                if (Error e = block(std::move(*pending), into, depth)) return e;
                pending.reset();
                break;
            case Token::Kind::close:
                // Refuses a last directive without its ';', as in { a b }, and a '}' with no block
                // open in this file.
                if (pending || !opened) return fault(token.line, "unexpected \"}\"");
                return {};
            case Token::Kind::end:
                if (pending) return fault(token.line, "unexpected end of file, expecting \";\" or \"}\"");
                if (opened) {
                    return fault(token.line, "unexpected end of file, expecting \"}\" (the block " +
                                                 quoteExcerpt(opened->name) + " of line " +
                                                 std::to_string(opened->line) + " is not closed)");
                }
                return {};
            }
        }
    }

private:
    Error finish(NginxDirective directive, std::vector<NginxDirective>& into, std::size_t depth) {
        // The include itself is not stored; the callback gets the enclosing list, so what it adds
        // lands at the include's place in the order.
        if (directive.name == "include") return include_(directive, into, depth);
        if (kept_(directive)) into.push_back(std::move(directive));
        return {};
    }

    Error block(NginxDirective directive, std::vector<NginxDirective>& into, std::size_t depth) {
        if (directive.name == "include") return fault(directive.line, "directive \"include\" has no opening \"{\"");
        // Checked before recursing, which bounds the stack. A block met at depth 63 is read with
        // its body at 64; one met at 64 is refused.
        if (depth + 1 > kMaxNginxDepth) {
            return fault(directive.line, "blocks and includes nest deeper than " + std::to_string(kMaxNginxDepth) +
                                             " levels");
        }
        // Set before the filter is asked, so the filter can tell a block from a simple directive.
        directive.block = true;
        std::vector<NginxDirective> children;
        if (Error e = body(children, depth + 1, &directive)) return e;
        directive.children = std::move(children);
        // A block the filter would reject still stays if a child did, so the path down to each
        // kept directive is whole.
        if (!directive.children.empty() || kept_(directive)) into.push_back(std::move(directive));
        return {};
    }

    Error fault(std::size_t line, const std::string& what) const {
        return Error::failure(nginxPlace(*file_, line) + ": " + what);
    }

    Tokenizer tokens_;
    std::shared_ptr<const std::string> file_;
    const NginxInclude& include_;
    const std::function<bool(const NginxDirective&)>& kept_;
};

}  // namespace

std::string nginxPlace(const std::string& file, std::size_t line) {
    return escapedText(file) + ":" + std::to_string(line);
}

Result<std::vector<NginxDirective>> parseNginxText(std::string_view text, std::shared_ptr<const std::string> file,
                                                   std::size_t depth, const NginxInclude& include,
                                                   const std::function<bool(const NginxDirective&)>& kept) {
    Parser parser(text, std::move(file), include, kept);
    std::vector<NginxDirective> directives;
    // The null pointer marks the file's top level, where the end of the text is the proper end. On
    // failure the directives gathered so far are dropped.
    if (Error e = parser.body(directives, depth, nullptr)) return e;
    return directives;
}
