#include "kubernetes_document.h"

#include <cstddef>
#include <string>

#include "kubernetes_yaml.h"

namespace {

using nlohmann::json;

bool opensAsJson(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && (text[first] == '{' || text[first] == '[');
}

// Parsed under the bounds: the callback discards what lies beyond them
// (nothing of it is kept) and marks the text refused.
Result<json> readJson(std::string_view text) {
    std::size_t nodes = 0;
    std::string refused;
    const json::parser_callback_t bounded = [&nodes, &refused](int depth, json::parse_event_t event, json& /*parsed*/) {
        if (event == json::parse_event_t::key || event == json::parse_event_t::object_end ||
            event == json::parse_event_t::array_end) {
            return refused.empty();
        }
        if (static_cast<std::size_t>(depth) > kMaxDumpNesting && refused.empty()) {
            refused = "nested deeper than " + std::to_string(kMaxDumpNesting) + " levels";
        }
        if (++nodes > kMaxDumpNodes && refused.empty()) refused = "more than " + std::to_string(kMaxDumpNodes) + " nodes";
        return refused.empty();
    };
    try {
        json value = json::parse(text, bounded);
        if (!refused.empty()) return Error::failure(refused);
        return value;
    } catch (const json::parse_error& error) {
        if (!refused.empty()) return Error::failure(refused);
        return Error::failure("not JSON at byte " + std::to_string(error.byte));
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
