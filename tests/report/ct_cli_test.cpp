// certcheck-report with --ct-log-list, run as a binary: the leaf's embedded
// SCTs in the report, Chrome's CT policy as a chain failure under the web
// profile and a hint under the default one, and a log list that does not
// read refused before any set is checked.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "run_tool.h"
#include "sct_factory.h"

namespace {

using Args = std::vector<std::string>;
using factory::kDay;
using nlohmann::json;

// The leaf is issued for this name and the runs below ask for it, so the host check passes and the
// SCTs decide the outcome.
const char* const kHost = "www.example.test";

// The files and logs are made once for the whole suite and shared by its tests. A test that needs
// another file writes it under a new name, so the tests do not depend on their order.
class CtCli : public testing::Test {
protected:
    // The order matters: dir_ must exist before anything is written, and the logs before the
    // bundles and the list, which reach them through raw pointers.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        factory::Chain chain = factory::typicalChain({kHost});
        logA_ = std::make_unique<factory::TestLog>(factory::testLog(factory::ecKey()));
        logA2_ = std::make_unique<factory::TestLog>(factory::testLog(factory::ecKey()));
        // This log signs with an RSA key where the other two use EC keys, so the bundle for two
        // operators has SCTs with both kinds of signature.
        logB_ = std::make_unique<factory::TestLog>(factory::testLog(factory::rsaKey(3)));
        // Milliseconds, as SCT timestamps are. An hour in the past keeps the SCTs from seeming to
        // come from the future.
        const std::uint64_t anHourAgo = factory::msFromNow(-3600);
        // Embeds one SCT per log in a copy of the chain's leaf, signed again with the
        // intermediate's key, and writes it followed by the intermediate. The bundles thus share
        // one CA and differ in their SCTs.
        const auto bundleOf = [&chain, anHourAgo](const char* name, const std::vector<const factory::TestLog*>& logs) {
            std::vector<factory::SctSpec> scts;
            for (const factory::TestLog* log : logs) scts.push_back({log, anHourAgo, false});
            const std::string leaf =
                factory::withEmbeddedScts(factory::der(chain.leaf.get()), chain.inter.get(), chain.interKey.get(), scts);
            return dir_->write(name, factory::pemOfDer(leaf) + factory::pem(chain.inter.get()));
        };
        ca_ = dir_->write("ca.pem", factory::pem(chain.root.get()));
        twoOperators_ = bundleOf("two-operators.pem", {logA_.get(), logB_.get()});
        oneOperator_ = bundleOf("one-operator.pem", {logA_.get(), logA2_.get()});
        // The list is what ties logs to operators. logA_ and logA2_ are separate logs with
        // separate keys but one operator's name, so oneOperator_ has two valid SCTs and still a
        // single operator.
        list_ = dir_->write("log_list.json", factory::logListJson({{logA_.get(), "Operator A"},
                                                                   {logA2_.get(), "Operator A"},
                                                                   {logB_.get(), "Operator B"}}));
    }
    // The statics are released here, while the suite ends, and not during the destruction of
    // globals at exit.
    static void TearDownTestSuite() {
        dir_.reset();
        logA_.reset();
        logA2_.reset();
        logB_.reset();
    }

    // Arguments for one bundle with the log list. No key is given, so these runs look at the
    // certificates alone.
    static Args chainCheck(const std::string& bundle, const char* profile) {
        return {"--ca", ca_, "--cert", bundle, "--host", kHost, "--profile", profile, "--ct-log-list", list_};
    }

    // Parsing without exceptions turns bad output into a failed check that shows what the tool
    // printed on both streams.
    static json reportOf(const ToolRun& run) {
        json report = json::parse(run.out, nullptr, false);
        EXPECT_FALSE(report.is_discarded()) << run.out << run.err;
        return report;
    }

    // Looks for the id within one stage, so the same id under another stage does not count. The
    // report is const here, and operator[] then cannot add a missing key: each check must have
    // "stage" and "findings", and each finding an "id".
    static bool hasFinding(const json& report, const char* stage, const char* id) {
        for (const json& check : report["checks"]) {
            if (check["stage"] != stage) continue;
            for (const json& finding : check["findings"]) {
                if (finding["id"] == id) return true;
            }
        }
        return false;
    }

    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline std::unique_ptr<factory::TestLog> logA_, logA2_, logB_;
    static inline std::string ca_, twoOperators_, oneOperator_, list_;
};

TEST_F(CtCli, SctsFromTwoOperatorsMeetThePolicyUnderTheWebProfile) {
    const ToolRun run = runReport(chainCheck(twoOperators_, "web"));
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    const json report = reportOf(run);
    EXPECT_EQ(report["schema_version"], 4);
    // The CA given with --ca comes first in the list, so the leaf is at 1 and the intermediate at
    // 2.
    const json& scts = report["certificates"][1]["scts"];
    ASSERT_EQ(scts.size(), 2u) << run.out;
    // The SCTs are reported in the order in which they were embedded.
    EXPECT_EQ(scts[0]["operator"], "Operator A");
    EXPECT_EQ(scts[1]["operator"], "Operator B");
    for (const json& sct : scts) {
        EXPECT_EQ(sct["verified"], true) << sct.dump();
        EXPECT_EQ(sct["problem"], "");
    }
    // A certificate without SCTs has an empty array here, not null and not a missing key.
    EXPECT_EQ(report["certificates"][2]["scts"], json::array());
    Args html = chainCheck(twoOperators_, "web");
    html.insert(html.end(), {"--format", "html"});
    const ToolRun page = runReport(html);
    EXPECT_NE(page.out.find("<dt>SCTs</dt><dd>2 embedded, 2 count</dd>"), std::string::npos);
}

TEST_F(CtCli, OneOperatorFailsTheChainStageUnderTheWebProfile) {
    const ToolRun run = runReport(chainCheck(oneOperator_, "web"));
    // The exit status is the hundreds digit of the outcome's code: 601 gives 6.
    EXPECT_EQ(run.exitStatus, 6) << run.out << run.err;
    const json report = reportOf(run);
    EXPECT_EQ(report["outcome"]["code"], 601);
    EXPECT_EQ(report["outcome"]["stage"], "chain");
    EXPECT_TRUE(hasFinding(report, "chain", "ct.policy")) << run.out;
    // The lambda is called on the spot, so the extra arguments can be appended while run and text
    // stay const.
    const ToolRun text = runReport([] {
        Args args = chainCheck(oneOperator_, "web");
        args.insert(args.end(), {"--format", "text"});
        return args;
    }());
    EXPECT_NE(text.out.find("FAIL chain      Chrome's CT policy is not met"), std::string::npos) << text.out;
    // The text still says that an SCT counts: the policy fails for want of a second operator, not
    // because of a bad signature.
    EXPECT_NE(text.out.find(": counts\n"), std::string::npos) << text.out;
}

TEST_F(CtCli, TheDefaultProfileGivesThePolicyAsAHint) {
    const ToolRun run = runReport(chainCheck(oneOperator_, "default"));
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    const json report = reportOf(run);
    bool hinted = false;
    for (const json& hint : report["hints"]) {
        // The finding that fails the web profile turns up here under the same id, as a hint with a
        // prefix, and the exit status stays 0.
        if (hint["id"] == "ct.policy") hinted = hint["text"].get<std::string>().starts_with("browsers would refuse: ");
    }
    EXPECT_TRUE(hinted) << run.out;
}

// This bundle fails with the list, yet passes without it even under the web profile. The SCTs are
// still listed, but "verified" is null, which differs from false: nothing was checked, so no
// policy finding may appear.
TEST_F(CtCli, WithoutALogListTheSctsAreListedUnchecked) {
    const ToolRun run = runReport({"--ca", ca_, "--cert", oneOperator_, "--host", kHost, "--profile", "web"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    const json report = reportOf(run);
    const json& scts = report["certificates"][1]["scts"];
    ASSERT_EQ(scts.size(), 2u) << run.out;
    EXPECT_TRUE(scts[0]["verified"].is_null());
    EXPECT_TRUE(scts[0]["log"].is_null());
    EXPECT_FALSE(hasFinding(report, "chain", "ct.policy"));
}

TEST_F(CtCli, ABatchChecksEverySetAgainstTheOneList) {
    // The manifest has one JSON object per line. The CA, the profile and the log list come from
    // the command line and apply to both sets.
    const std::string manifest = dir_->write(
        "sets.jsonl", json{{"id", "good"}, {"cert", twoOperators_}, {"host", kHost}}.dump() + "\n" +
                          json{{"id", "short"}, {"cert", oneOperator_}, {"host", kHost}}.dump() + "\n");
    const ToolRun run = runReport({"--batch", manifest, "--ca", ca_, "--profile", "web", "--ct-log-list", list_});
    // A batch with a failed set exits with 7, where the same bundle checked by itself exits with
    // 6.
    EXPECT_EQ(run.exitStatus, 7) << run.out << run.err;
    const std::vector<json> lines = reportLinesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0]["outcome"]["code"], 0);
    EXPECT_EQ(lines[1]["outcome"]["code"], 601);
}

TEST_F(CtCli, ALogListThatDoesNotReadStopsTheRunBeforeAnySet) {
    const std::string broken = dir_->write("broken.json", "{\"operators\": [");
    // The full message is compared for the list that is not JSON. For the absent file it is just
    // the program's name, which leaves the reason open.
    const struct {
        std::string list;
        std::string error;
    } cases[] = {
        {broken, "certcheck-report: " + broken + ": CT log list: not JSON\n"},
        {dir_->path() + "/absent.json", "certcheck-report: "},
    };
    for (const auto& c : cases) {
        const ToolRun run = runReport({"--ca", ca_, "--cert", twoOperators_, "--host", kHost, "--ct-log-list", c.list});
        EXPECT_EQ(run.exitStatus, 2) << c.list;
        // Empty standard output shows that the run stopped before it reported on a set.
        EXPECT_EQ(run.out, "");
        // rfind from position 0 can match at the start alone, so this tests for a prefix.
        EXPECT_EQ(run.err.rfind(c.error, 0), 0u) << run.err;
    }
}

}  // namespace
