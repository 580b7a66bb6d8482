// certcheck-report --kubernetes, run as a process on dumps shaped as
// kubectl prints them: each set a batch line with the verdict its material
// gives, the summary on standard error, and a dump that cannot be read
// refused with status 2 before any set runs.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "kubernetes_shapes.h"
#include "run_tool.h"

namespace {

using kube::Format;
using nlohmann::json;

// Holds the certificates that the tests share. They are minted once for the suite, and the tests
// write their dumps into the one directory, so file names must differ between tests.
class KubernetesCli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        chain_ = factory::typicalChain({"www.shop.test"});
        ca_ = dir_->write("ca.pem", factory::pem(chain_.root.get()));
        // The leaf comes first and its intermediate second, then the whole PEM text is encoded as
        // one base64 value, the form in which a Secret's data holds it.
        crt_ = kube::base64(factory::pem(chain_.leaf.get()) + factory::pem(chain_.inter.get()));
        key_ = kube::base64(factory::pkcs8Pem(chain_.leafKey.get()));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // A served secret, one that no Ingress names, one whose key does not
    // decode, and an Ingress that names a secret the dump lacks.
    static std::string fleet(Format f) {
        // The asterisk is not in the base64 alphabet, so this secret still makes a set but its key
        // stage fails.
        const std::string broken = kube::secretText(f, "shop", "broken", crt_, "not*base64");
        return kube::listOf(f, {kube::secretText(f, "shop", "web-tls", crt_, key_),
                                kube::secretText(f, "shop", "spare", crt_, key_), broken,
                                kube::ingressText(f, "shop", "web", "www.shop.test", "web-tls"),
                                kube::ingressText(f, "shop", "old", "old.shop.test", "gone")});
    }

    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline factory::Chain chain_;
    static inline std::string ca_, crt_, key_;
};

TEST_F(KubernetesCli, EachSetIsABatchLine) {
    for (const Format format : {Format::json, Format::yaml}) {
        const std::string dump = dir_->write(format == Format::json ? "fleet.json" : "fleet.yaml", fleet(format));
        // Two jobs may finish in any order, yet the lines are compared by position below: the
        // output has to follow the order of the sets, not of their completion. The status is 7
        // because some sets failed.
        const ToolRun run = runReport({"--kubernetes", dump, "--ca", ca_, "--jobs", "2", "--no-progress"});
        EXPECT_EQ(run.exitStatus, 7) << run.err;
        const std::vector<json> lines = reportLinesOf(run.out);
        ASSERT_EQ(lines.size(), 4U) << run.out;
        // Secrets come first in the order of the dump, and the set for the absent secret comes
        // last. The undecodable key fails with 203, a key code, and the absent secret with 202, a
        // certificate code.
        const std::vector<std::pair<std::string, unsigned>> expected = {
            {"shop/web-tls www.shop.test", 0}, {"shop/spare", 0}, {"shop/broken", 203}, {"shop/gone", 202}};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i]["id"], expected[i].first);
            EXPECT_EQ(lines[i]["outcome"]["code"], expected[i].second) << lines[i].dump();
        }
        // A host from the Ingress together with --ca gives a full check. The spare secret has no
        // host, so only certificate and key are checked as a pair, and the line carries a finding
        // that says why.
        EXPECT_EQ(lines[0]["mode"], "full");
        EXPECT_EQ(lines[1]["mode"], "pair");
        EXPECT_NE(lines[1].dump().find("kubernetes.no-host"), std::string::npos);
        EXPECT_NE(lines[2]["outcome"]["message"].get<std::string>().find("shop/broken tls.key: not base64"),
                  std::string::npos);
        EXPECT_NE(lines[3]["outcome"]["message"].get<std::string>().find("the Ingress shop/old names the secret shop/gone"),
                  std::string::npos);
        // Three secrets and two Ingresses make four sets: web-tls with its host, spare, broken,
        // and gone, which exists only as a name in the Ingress old.
        EXPECT_NE(run.err.find("certcheck-report: the Kubernetes dump " + dump +
                               ": 3 TLS secrets and 2 Ingresses made 4 sets; passed over: secrets of other types 0, "
                               "objects of other kinds 0\n"),
                  std::string::npos)
            << run.err;
    }
}

// A dump's sets are a batch for every format: each summarised as a
// manifest's are, never written as though they were one run's report.
TEST_F(KubernetesCli, TheFormatsSummariseItsSetsAsABatch) {
    const std::string dump = dir_->write("formats.json", fleet(Format::json));
    const ToolRun nagios = runReport({"--kubernetes", dump, "--ca", ca_, "--format", "nagios", "--no-progress"});
    // The status follows the chosen format: 2 is the plugin convention for critical, where the
    // same dump ends with 7 as text.
    EXPECT_EQ(nagios.exitStatus, 2) << nagios.out;
    EXPECT_EQ(nagios.out.rfind("CERTCHECK CRITICAL - 4 sets: 2 critical", 0), 0U) << nagios.out;
    const ToolRun text = runReport({"--kubernetes", dump, "--ca", ca_, "--format", "text", "--no-progress"});
    EXPECT_EQ(text.exitStatus, 7);
    EXPECT_NE(text.out.find("FAIL shop/gone 202 "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("4 sets: 2 passed, 2 failed"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nby source:\n  kubernetes:" + dump + ": "), std::string::npos) << text.out;
}

TEST_F(KubernetesCli, StandardInputAndASingleSecret) {
    const std::string secret = dir_->write("secret.yaml", kube::secretText(Format::yaml, "shop", "web-tls", crt_, key_));
    // The dash reads the dump from standard input, which is fed from the file given as the second
    // argument. The dump is one bare Secret, not a List, and no --ca is given, so a pair check is
    // enough to pass.
    const ToolRun run = runReport({"--kubernetes", "-", "--no-progress"}, secret);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<json> lines = reportLinesOf(run.out);
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0]["id"], "shop/web-tls");
    EXPECT_NE(run.err.find("the Kubernetes dump (standard input): 1 TLS secrets"), std::string::npos) << run.err;
}

TEST_F(KubernetesCli, AnAliasBombIsRefusedBeforeItExpands) {
    std::string bomb = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    // Every level lists the one before it eight times. With nine strings in a0, a1 stands for 72,
    // a4 for 36864 and a5 for 294912, so a few hundred bytes of text already pass the limit on
    // nodes, long before level 29.
    for (int level = 1; level < 30; ++level) {
        const std::string previous = "*a" + std::to_string(level - 1);
        bomb += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [" + previous + ", " + previous + ", " +
                previous + ", " + previous + ", " + previous + ", " + previous + ", " + previous + ", " + previous + "]\n";
    }
    const std::string dump = dir_->write("bomb.yaml", bomb);
    const ToolRun run = runReport({"--kubernetes", dump, "--no-progress"});
    EXPECT_EQ(run.exitStatus, 2);
    // Nothing on standard output shows that no set ran before the refusal.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("certcheck-report: the Kubernetes dump " + dump + " is neither JSON nor YAML: aliases standing for more than", 0),
              0U)
        << run.err;
}

TEST_F(KubernetesCli, ADumpOfNoTlsSecretNamesNoSet) {
    // The dump is well formed but its list is empty. That is an error too: a run that checked
    // nothing must not look like one that passed.
    const std::string dump = dir_->write("empty.json", kube::listOf(Format::json, {}));
    const ToolRun run = runReport({"--kubernetes", dump, "--no-progress"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.err.find("names no certificate set"), std::string::npos) << run.err;
}

}  // namespace
