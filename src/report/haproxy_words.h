#pragma once

#include <string>
#include <string_view>
#include <vector>

// One word of a HAProxy configuration line, its quotes and escapes
// resolved. An environment variable inside double quotes is kept as
// written ("${CERTS}/site.pem"): the environment is never read, and the
// word says it holds one.
struct HaproxyWord {
    std::string text;
    bool holdsVariable = false;
};

// The words of one line as HAProxy 2.6 cuts them: spaces and tabs part
// them outside quotes, an unprotected '#' ends the line, double quotes
// protect all but backslashes and variables, single quotes protect all,
// and a backslash outside single quotes escapes a space, '#', a quote, a
// backslash, "\t", "\n", "\r" and "\xNN" (and '$' in double quotes). Any
// other backslash stays as written. Empty when `fault` is set: a quote
// left open, a "\x" without two hex digits, a "${" never closed.
std::vector<HaproxyWord> haproxyWords(std::string_view line, std::string& fault);
