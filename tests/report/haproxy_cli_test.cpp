// certcheck-report --haproxy, run as a process on configurations HAProxy's
// own check has seen: each TLS bind's certificates are checked for each
// name HAProxy serves them under, as batch lines are.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "haproxy_server.h"
#include "run_tool.h"

namespace {

using nlohmann::json;

const char* const kHead =
    "global\n    crt-base DIR\ndefaults\n    mode http\n    timeout client 1s\n    timeout server 1s\n"
    "    timeout connect 1s\n";

// The certificate files are made once and only read by the tests; each test writes its
// configuration under a name of its own.
class HaproxyCli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        const factory::Chain chain = factory::typicalChain({"shop.example.com", "www.shop.example.com"});
        const std::string inter = factory::pem(chain.inter.get());
        // Leaf and intermediate without a key. The files differ in where the key is: combined.pem
        // holds it, split.pem has it beside it, keyless.pem has none, and wrong.pem has the
        // intermediate's key beside it.
        const std::string leaf = factory::pem(chain.leaf.get()) + inter;
        ca_ = dir_->write("ca.pem", factory::pem(chain.root.get()));
        (void)dir_->write("combined.pem", leaf + factory::traditionalPem(chain.leafKey.get()));
        (void)dir_->write("split.pem", leaf);
        (void)dir_->write("split.pem.key", factory::traditionalPem(chain.leafKey.get()));
        (void)dir_->write("keyless.pem", leaf);
        (void)dir_->write("wrong.pem", leaf);
        (void)dir_->write("wrong.pem.key", factory::traditionalPem(chain.interKey.get()));
        (void)dir_->write("list.txt", "combined.pem shop.example.com other.example.com\nsplit.pem !*\n");
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The configuration's path, once HAProxy has given its verdict on it.
    static std::string configuration(const std::string& name, const std::string& body, const std::string& refusal) {
        std::string text = std::string(kHead) + body;
        // Replaces the first DIR only, which is the one in the head; bodies have to bring the real
        // path themselves.
        text.replace(text.find("DIR"), 3, dir_->path());
        const std::string path = dir_->write(name, text);
        const HaproxyVerdict verdict = haproxyCheck(path);
        // An empty refusal means HAProxy must accept the configuration; otherwise its answer must
        // hold that text. Without HAProxy neither is checked and the test goes on with the tool
        // alone.
        if (verdict.installed && refusal.empty()) {
            EXPECT_TRUE(verdict.valid) << verdict.answer;
        }
        if (verdict.installed && !refusal.empty()) {
            EXPECT_FALSE(verdict.valid);
            EXPECT_NE(verdict.answer.find(refusal), std::string::npos) << verdict.answer;
        }
        return path;
    }

    // Keeps the report's order, so the comparisons also fix the order of the hints.
    static std::vector<std::string> hintIds(const json& report) {
        std::vector<std::string> ids;
        for (const json& hint : report["hints"]) ids.push_back(hint["id"]);
        return ids;
    }

    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline std::string ca_;
};

TEST_F(HaproxyCli, EachNameOfEachCertificateIsASet) {
    const std::string cfg = configuration(
        "served.cfg", "frontend f\n    bind :443 ssl crt combined.pem crt-list " + dir_->path() + "/list.txt\n", "");
    // Two jobs may finish in either order, yet the reports are compared by position: output has to
    // follow the configuration.
    const ToolRun run = runReport({"--haproxy", cfg, "--ca", ca_, "--jobs", "2", "--no-progress"});
    EXPECT_EQ(run.exitStatus, 7);
    // The whole of standard error. The second line of the list has only an exclusion, so it gives
    // this remark and no report.
    EXPECT_EQ(run.err, "certcheck-report: haproxy: " + dir_->path() +
                           "/list.txt:2: every SNI filter of the line is an exclusion: it serves no name, and no set "
                           "is checked\n");
    const std::vector<json> reports = reportLinesOf(run.out);
    struct Expected {
        std::string id, host;
        unsigned code;
        std::vector<std::string> hints;
    };
    const std::string list = dir_->path() + "/list.txt";
    const std::vector<Expected> expected = {
        {"haproxy:" + cfg + ":9 shop.example.com", "shop.example.com", 0,
         {"bundle.holds-key", "haproxy.names-from-certificate"}},
        {"haproxy:" + cfg + ":9 www.shop.example.com", "www.shop.example.com", 0,
         {"bundle.holds-key", "haproxy.names-from-certificate"}},
        {"haproxy:" + list + ":1 shop.example.com", "shop.example.com", 0, {"bundle.holds-key"}},
        {"haproxy:" + list + ":1 other.example.com", "other.example.com", 401, {"bundle.holds-key"}},
    };
    // Ends the test on a wrong count, because the loop indexes both lists together.
    ASSERT_EQ(reports.size(), expected.size()) << run.out.substr(0, 3000);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(reports[i]["id"], expected[i].id);
        EXPECT_EQ(reports[i]["mode"], "full");
        EXPECT_EQ(reports[i]["host"], expected[i].host);
        EXPECT_EQ(reports[i]["outcome"]["code"], expected[i].code);
        EXPECT_EQ(hintIds(reports[i]), expected[i].hints);
    }
}

// What HAProxy refuses to start with fails its set, as a batch line with
// the same files would.
TEST_F(HaproxyCli, RefusedMaterialFailsItsSet) {
    const std::string cfg = configuration(
        "wrong.cfg", "frontend f\n    bind :443 ssl crt wrong.pem\n",
        "inconsistencies between private key and certificate loaded '" + dir_->path() + "/wrong.pem'");
    const std::string missing = configuration(
        "missing.cfg", "frontend f\n    bind :443 ssl crt missing.pem\n",
        "unable to stat SSL certificate from file '" + dir_->path() + "/missing.pem' : No such file or directory");
    const std::string keyless = configuration("keyless.cfg", "frontend f\n    bind :443 ssl crt keyless.pem\n",
                                              "No Private Key found in '" + dir_->path() + "/keyless.pem.key'");
    // Three configurations in one run, reported in the order given: wrong.pem gives reports 0 and
    // 1, one for each name in its certificate, missing.pem gives report 2, and keyless.pem gives 3
    // and 4.
    const ToolRun run =
        runReport({"--haproxy", cfg, "--haproxy", missing, "--haproxy", keyless, "--ca", ca_, "--no-progress"});
    EXPECT_EQ(run.exitStatus, 7);
    const std::vector<json> reports = reportLinesOf(run.out);
    ASSERT_EQ(reports.size(), 5u) << run.out.substr(0, 3000);
    for (std::size_t i : {3u, 4u}) {
        EXPECT_EQ(reports[i]["outcome"]["code"], 203);
        EXPECT_EQ(reports[i]["outcome"]["message"],
                  "cannot read " + dir_->path() + "/keyless.pem.key: No such file or directory");
    }
    EXPECT_EQ(reports[0]["id"], "haproxy:" + cfg + ":9 shop.example.com");
    EXPECT_EQ(reports[0]["outcome"]["code"], 501);
    EXPECT_EQ(reports[1]["outcome"]["code"], 501);
    // The file that would supply the names cannot be read, so there is a single set whose id stops
    // at the line number, with a hint that it has no host.
    EXPECT_EQ(reports[2]["id"], "haproxy:" + missing + ":9");
    EXPECT_EQ(reports[2]["outcome"]["code"], 202);
    EXPECT_EQ(reports[2]["outcome"]["message"],
              "cannot read " + dir_->path() + "/missing.pem: No such file or directory");
    EXPECT_EQ(hintIds(reports[2]), std::vector<std::string>{"server.no-host"});
}

TEST_F(HaproxyCli, AVariableIsAWarningNeverResolved) {
    const std::string cfg =
        configuration("variable.cfg", "frontend f\n    bind :443 ssl crt \"${SITE}.pem\"\n",
                      "unable to stat SSL certificate from file '" + dir_->path() + "/.pem'");
    // SITE=combined would lead to combined.pem, which exists and holds its key. Outcome 202
    // therefore shows that the variable was left as written. HAProxy's own check above ran without
    // a value for it and looked for "/.pem".
    const ToolRun run = runReport({"--haproxy", cfg, "--ca", ca_, "--no-progress"}, "/dev/null",
                                  {"SITE=combined"});
    EXPECT_EQ(run.exitStatus, 7);
    const std::vector<json> reports = reportLinesOf(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out;
    EXPECT_EQ(reports[0]["outcome"]["code"], 202);
    const json& load = reports[0]["checks"][1];
    ASSERT_EQ(load["stage"], "load-cert") << reports[0].dump();
    // The loader's failure, then the reading's warning.
    ASSERT_EQ(load["findings"].size(), 2u) << load.dump();
    EXPECT_EQ(load["findings"][0]["id"], "file.unreadable");
    EXPECT_EQ(load["findings"][1]["id"], "server.variable");
}

TEST_F(HaproxyCli, AConfigurationThatCannotBeReadEndsTheRun) {
    const std::string cfg = dir_->write("broken.cfg", "global\nfrontend f\n    bind :443 ssl crt 'combined.pem\n");
    const ToolRun run = runReport({"--haproxy", cfg, "--ca", ca_, "--no-progress"});
    EXPECT_EQ(run.exitStatus, 2);
    // No report is written for a configuration that was read only in part.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "certcheck-report: " + cfg + ":3: unmatched quote\n");
    // HAProxy is asked last and only for the same words, since its message around them differs.
    const HaproxyVerdict verdict = haproxyCheck(cfg);
    if (verdict.installed) {
        EXPECT_NE(verdict.answer.find("unmatched quote"), std::string::npos) << verdict.answer;
    }
}

}  // namespace
