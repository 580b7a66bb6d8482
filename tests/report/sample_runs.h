#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check_run.h"

// Runs built by hand, one of each shape a report takes, for the
// writers' tests and the schema's.
namespace samples {

CheckRun fullPass();
CheckRun chainFailure();    // chain mode, no issuer: the deepest attempt, findings and hints
CheckRun bundleNotLoaded();  // block 2 of the bundle is damaged; no later check runs
CheckRun noMode();           // 1/101: nothing loaded
CheckRun hostileTexts();     // bytes that are not UTF-8, control characters, extreme times
CheckRun webHints();         // a pass under the default profile with what browsers would make of it
CheckRun revokedLeaf();      // the leaf revoked by an OCSP response, a stale CRL, the intermediate unchecked
CheckRun transparency();     // the web profile's chain failing Chrome's CT policy over the leaf's SCTs

// Every sample with a name for files and test cases.
std::vector<std::pair<std::string, CheckRun>> all();

// A hint as the run lists one.
Finding hint(FindingId id, std::string text, std::optional<BlockRef> certificate = std::nullopt,
             std::optional<std::size_t> line = std::nullopt);

}  // namespace samples
