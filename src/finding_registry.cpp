#include "finding_registry.h"

namespace findings {

const FindingKind* kindOf(std::string_view id) {
    for (const FindingKind& kind : kAll) {
        if (kind.id == id) return &kind;
    }
    return nullptr;
}

}  // namespace findings
