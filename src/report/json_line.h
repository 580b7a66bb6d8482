#pragma once

#include <string>

#include <nlohmann/json.hpp>

// A document as one line of JSON, byte for byte what nlohmann's
// dump(-1, ' ', false, error_handler_t::replace) writes: no spaces, text
// that is not UTF-8 replaced by U+FFFD. A report is mostly plain ASCII
// text, which is copied as it is; the library's writer, which decodes
// every byte and writes it through a virtual call, takes the rest (strings
// that need escaping or hold other bytes, and floating-point numbers).
void appendJsonLine(const nlohmann::ordered_json& value, std::string& out);
