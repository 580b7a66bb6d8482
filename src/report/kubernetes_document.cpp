#include "kubernetes_document.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "kubernetes_yaml.h"

namespace {

using nlohmann::json;

bool opensAsJson(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
}

// How deeply arrays and objects nest, and at most how many values the
// text holds (one for each bracket, comma and colon, counted outside
// strings): the bounds are checked on this one pass before the parser
// builds anything.
struct JsonShape {
    std::size_t deepest = 0, values = 1;
};

JsonShape shapeOf(std::string_view text) {
    JsonShape shape;
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            shape.deepest = std::max(shape.deepest, ++depth);
            ++shape.values;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ',' || c == ':') {
            ++shape.values;
        }
    }
    return shape;
}

Result<json> readJson(std::string_view text) {
    const JsonShape shape = shapeOf(text);
    if (shape.deepest > kMaxDumpNesting) {
        return Error::failure("nested deeper than " + std::to_string(kMaxDumpNesting) + " levels");
    }
    if (shape.values > kMaxDumpNodes) return Error::failure("more than " + std::to_string(kMaxDumpNodes) + " nodes");
    try {
        return json::parse(text);
    } catch (const json::parse_error& error) {
        return Error::failure("not JSON at byte " + std::to_string(error.byte));
    } catch (const json::exception& error) {
        // A number beyond a double's range (out_of_range.406).
        return Error::failure(std::string("not JSON: ") + error.what());
    }
}

}  // namespace

Result<std::vector<json>> readDumpDocuments(std::string_view text) {
    if (!opensAsJson(text)) return readYamlDocuments(text);
    Result<json> value = readJson(text);
    if (!value.ok()) return value.error();
    std::vector<json> documents;
    documents.push_back(value.take());
    return documents;
}
