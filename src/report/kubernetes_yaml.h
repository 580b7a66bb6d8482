#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "error.h"

// The bounds a dump's tree is read under, YAML's and JSON's alike: far
// beyond what kubectl prints for any cluster (a secret is some twenty
// nodes, nested eight deep), far below what memory and the stack hold.
inline constexpr std::size_t kMaxDumpNesting = 64;
inline constexpr std::size_t kMaxDumpNodes = std::size_t{1} << 21;
// kubectl writes no alias: those of a hand-written dump stand for a few
// nodes each (a shared set of labels), never for much of the tree.
inline constexpr std::size_t kMaxAliasedNodes = std::size_t{1} << 16;

// Whether this build reads YAML (a cross build may lack the library).
bool yamlBuiltIn();

// Every document of a YAML stream as a JSON tree, each scalar a string and
// each empty value null. An alias stands for a copy of what its anchor
// names, counted as that many nodes before it is copied: a stream whose
// aliases would stand for more than kMaxAliasedNodes in all, or expand
// beyond the node bound, is refused before it expands.
// The failure's message says what is wrong and where (its line).
Result<std::vector<nlohmann::json>> readYamlDocuments(std::string_view text);
