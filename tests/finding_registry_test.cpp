// The declared finding ids against the report's schema, which scripts
// validate against: the two lists must be one.

#include "finding_registry.h"

#include "error.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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

// The check that lists a finding is read from its declaration: a
// warning's one stage, an error's first, none for advice.
TEST(FindingRegistry, AFindingIsListedByTheStageItIsDeclaredWith) {
    const struct {
        std::string_view id;
        std::optional<Stage> stage;
    } cases[] = {
        {"web.validity-too-long", Stage::expiry}, {"web.cn-not-in-san", Stage::host},
        {"web.internal-name", Stage::chain},      {"store.entry-skipped", Stage::loadCa},
        {"web.key-strength", Stage::pair},        {"file.unreadable", Stage::loadCa},
        {"bundle.unused-block", std::nullopt},    {"chain.no-such-id", std::nullopt},
    };
    for (const auto& test : cases) EXPECT_EQ(findings::listingStage(test.id), test.stage) << test.id;
}

}  // namespace
