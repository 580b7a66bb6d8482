#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "manifest.h"

// Sets read whole before any is checked, from a source that is not a
// manifest: a server's configuration or a Kubernetes dump. Each set is a
// manifest entry with its paths resolved as its source resolves them, its
// id naming where it came from, and the findings its reading made.
struct SetList {
    std::vector<ManifestEntry> sets;
    // Lines for standard error once the batch has run (what was passed
    // over, and why), each without its line end.
    std::vector<std::string> summary;
};
