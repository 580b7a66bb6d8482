#pragma once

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

// Every sample with a name for files and test cases.
std::vector<std::pair<std::string, CheckRun>> all();

}  // namespace samples
