// The declared finding ids against the report's schema, which scripts
// validate against: the two lists must be one.

#include "finding_registry.h"

#include "error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

nlohmann::json schema() {
    std::ifstream in(CERTCHECK_REPORT_SCHEMA);
    return nlohmann::json::parse(in);
}

TEST(FindingRegistry, TheSchemaEnumeratesExactlyTheDeclaredIds) {
    std::vector<std::string> declared;
    for (const FindingKind& kind : findings::kAll) declared.emplace_back(kind.id);
    const nlohmann::json schemaIds = schema()["$defs"]["finding_id"]["enum"];
    EXPECT_EQ(schemaIds.get<std::vector<std::string>>(), declared);
    EXPECT_EQ(schemaIds.size(), std::set<std::string>(declared.begin(), declared.end()).size()) << "an id declared twice";
}

TEST(FindingRegistry, EachSeverityHasItsPlace) {
    for (const FindingKind& kind : findings::kAll) {
        SCOPED_TRACE(std::string(kind.id));
        const int stages = __builtin_popcount(kind.stages);
        switch (kind.severity) {
            case Severity::error: EXPECT_GE(stages, 1); break;
            // A warning is listed by one check; advice by none.
            case Severity::warning: EXPECT_EQ(stages, 1); break;
            case Severity::hint: EXPECT_EQ(stages, 0); break;
        }
    }
}

TEST(FindingRegistry, AFailureTakesItsDeclaredSeverity) {
    EXPECT_EQ(Error::failure("web.cn-not-in-san", "text").finding().severity, Severity::warning);
    EXPECT_EQ(Error::failure("chain.no-issuer", "text").finding().severity, Severity::error);
    Error helper = Error::failure("no id yet");
    EXPECT_EQ(helper.orId("store.entry-skipped").finding().severity, Severity::warning);
    EXPECT_EQ(findings::kindOf("chain.no-issuer")->stages, stageSet(Stage::chain));
    EXPECT_EQ(findings::kindOf("chain.no-such-id"), nullptr);
}

}  // namespace
