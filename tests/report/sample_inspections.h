#pragma once

#include <string>
#include <utility>
#include <vector>

#include "inspection.h"

// Inspections built by hand, one of each shape a report takes, for the
// writers' tests and the schema's.
namespace samples {

Inspection fullPass();
Inspection chainFailure();    // chain mode, no issuer: the deepest attempt, findings and hints
Inspection bundleNotLoaded();  // block 2 of the bundle is damaged; no later check runs
Inspection noMode();           // 1/101: nothing loaded
Inspection hostileTexts();     // bytes that are not UTF-8, control characters, extreme times

// Every sample with a name for files and test cases.
std::vector<std::pair<std::string, Inspection>> all();

}  // namespace samples
