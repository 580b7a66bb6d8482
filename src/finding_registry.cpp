/*
 * Scans the declared table for an id; the lowest set bit of its stage set is the stage that lists
 * it.
 */
#include "finding_registry.h"

#include <bit>

namespace findings {

const FindingKind* kindOf(std::string_view id) {
    for (const FindingKind& kind : kAll) {
        if (kind.id == id) return &kind;
    }
    return nullptr;
}

std::optional<Stage> listingStage(std::string_view id) {
    const FindingKind* kind = kindOf(id);
    if (kind == nullptr || kind->stages == kAdvice) return std::nullopt;
    return static_cast<Stage>(std::countr_zero(kind->stages));
}

}  // namespace findings
