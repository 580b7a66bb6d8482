#pragma once

#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

// A dump's text as its documents: one JSON value when it opens as JSON
// does ('{' or '['), else every document of a YAML stream (kubectl's YAML
// is one document; a stream of several is read whole). Both are read
// under the bounds of kubernetes_yaml.h. The failure's message says why
// the text is neither.
Result<std::vector<nlohmann::json>> readDumpDocuments(std::string_view text);
