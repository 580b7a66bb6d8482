/*
 * Keeps the logs in a vector sorted by id, so that a look-up is a binary search.
 */
#include "ct_log_list.h"

#include <algorithm>

bool CtLogList::sortById() {
    std::sort(logs.begin(), logs.end(), [](const CtLog& a, const CtLog& b) { return a.logId < b.logId; });
    // Sorting puts equal ids side by side, so comparing neighbours finds every duplicate. The list
    // stays sorted even when this returns false.
    return std::adjacent_find(logs.begin(), logs.end(),
                              [](const CtLog& a, const CtLog& b) { return a.logId == b.logId; }) == logs.end();
}

const CtLog* CtLogList::find(std::string_view logId) const {
    const auto found = std::lower_bound(logs.begin(), logs.end(), logId,
                                        [](const CtLog& log, std::string_view id) { return log.logId < id; });
    // The search stops at the first id not below logId, which may be a larger one or the end. The
    // pointer is into the vector, so sorting or growing it breaks the pointer's meaning.
    return found != logs.end() && found->logId == logId ? &*found : nullptr;
}

std::string_view ctLogStateName(CtLogState state) {
    switch (state) {
        case CtLogState::pending: return "pending";
        case CtLogState::qualified: return "qualified";
        case CtLogState::usable: return "usable";
        case CtLogState::readOnly: return "readonly";
        case CtLogState::retired: return "retired";
        case CtLogState::rejected: return "rejected";
    }
    return "pending";
}
