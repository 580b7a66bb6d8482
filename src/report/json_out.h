#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// A JSON text written as it is made, into one line without spaces: the
// bytes nlohmann's dump(-1, ' ', false, error_handler_t::replace) writes
// for the same document, without the document, except that DEL and the
// code points that messages show escaped (C1 controls, bidi controls,
// U+2028, U+2029, other invisible ones; message_text.h) are written as
// \u escapes. Keys and values are added
// in order; commas and colons are the writer's. A report is thousands of
// small values, and building them as a document first cost more than
// checking the set they report on. Plain ASCII text is copied as it is;
// the library's writer, which decodes every byte, takes strings that need
// escaping or hold other bytes, and floating-point numbers.
class JsonOut {
public:
    explicit JsonOut(std::string& out) : out_(out) {}

    JsonOut& object();
    JsonOut& array();
    JsonOut& end();  // of the innermost object or array
    JsonOut& key(std::string_view name);

    JsonOut& string(std::string_view text);
    JsonOut& boolean(bool value);
    JsonOut& null();
    template <std::integral Number>
    JsonOut& number(Number value) {
        separate();
        char digits[24];
        const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        // A pointer and a length, not two pointers: g++ 12 at -O3 takes the
        // iterator form through replace() and warns (-Wrestrict) of an
        // overlap that cannot happen.
        out_.append(digits, static_cast<std::size_t>(end - digits));
        return *this;
    }
    // A value already written as JSON text, such as a number kept as the
    // input spelled it; taken as it is.
    JsonOut& raw(std::string_view json);
    // Any document, as the library writes it.
    JsonOut& value(const nlohmann::ordered_json& document);

private:
    void separate();

    struct Open {
        char close;  // '}' or ']'
        bool empty = true;
    };
    std::string& out_;
    std::vector<Open> open_;  // innermost last
    bool afterKey_ = false;
};
