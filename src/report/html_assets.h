#pragma once

#include <string>
#include <string_view>

// The fleet page's style and script, fixed texts that hold nothing from a
// run, and the Content-Security-Policy that allows exactly them.

extern const std::string_view kHtmlStyle;
extern const std::string_view kHtmlScript;

// default-src 'none', with the style and the script allowed by their
// SHA-256 hashes, and icons from data: URLs (the page names an empty one,
// so that no browser asks for /favicon.ico).
std::string htmlContentSecurityPolicy();
