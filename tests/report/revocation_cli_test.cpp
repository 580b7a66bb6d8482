// certcheck-report's revocation evidence, run as a process: --crl and
// --ocsp (each repeatable), a manifest line's "crl" and "ocsp", the exit
// status, the report's findings and each certificate's revocation entry.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "revocation_factory.h"
#include "run_tool.h"

namespace {

using Args = std::vector<std::string>;
using nlohmann::json;

// The chain is made for this name, and both the command lines and the manifest lines ask for it,
// so the host gives no reason of its own to fail and the outcomes below turn on the revocation
// evidence.
const char* const kHost = "www.example.test";

// One chain and one set of evidence files serve all the tests, which treat them as read-only and
// write only files of their own (junk.ocsp, sets.jsonl) into the same directory. A new test must
// pick a fresh file name and leave the shared ones unchanged.
class RevocationCli : public testing::Test {
protected:
    // Runs once, before the first test. The directory comes first because everything is written
    // into it, and the chain next because its keys sign the evidence. The intermediate's CRLs and
    // the OCSP response speak for the leaf, while the root's CRL speaks for the intermediate.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        chain_ = std::make_unique<factory::Chain>(factory::typicalChain({kHost}));
        files_ = factory::writeChainFiles(*dir_, *chain_);
        const factory::Chain& c = *chain_;
        // Reason code 1 is keyCompromise, the word the report is expected to print for this
        // certificate.
        revoked_ = dir_->write("revoked.crl", factory::CrlBuilder(c.inter.get(), c.interKey.get()).revoke(c.leaf.get(), 1).der());
        // The one CRL written as PEM; the others are DER, so both encodings are read from the same
        // option.
        interGood_ = dir_->write("inter.crl", factory::crlPem(factory::CrlBuilder(c.inter.get(), c.interKey.get()).der()));
        rootGood_ = dir_->write("root.crl", factory::CrlBuilder(c.root.get(), c.rootKey.get()).der());
        good_ = dir_->write("good.ocsp", factory::OcspBuilder(c.leaf.get(), c.inter.get(), c.inter.get(), c.interKey.get()).der());
    }
    // Clearing the pointers here frees the chain and directory at the end of the suite, not at
    // program exit; a repeated run builds both anew.
    static void TearDownTestSuite() {
        chain_.reset();
        dir_.reset();
    }

    // The extra options go after the shared ones, so a test can add evidence or choose a format
    // but always checks the same chain and host.
    static Args chainArgs(const Args& more) {
        Args args{"--ca", files_.ca, "--cert", files_.bundle, "--host", kHost};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    static json reportOf(const ToolRun& run) {
        // With exceptions turned off, output that is not JSON gives a discarded value, which is
        // not an object. The check below then fails and shows both streams, where a parse
        // exception would hide them.
        json report = json::parse(run.out, nullptr, false);
        EXPECT_TRUE(report.is_object()) << run.out << run.err;
        return report;
    }

    // Looks through the findings of every check and then the hints, so a test need not know where
    // an id is reported. The report must have both arrays, because indexing a const json cannot
    // add a missing key.
    static bool hasFinding(const json& report, const std::string& id) {
        for (const json& check : report["checks"]) {
            for (const json& finding : check["findings"]) {
                if (finding["id"] == id) return true;
            }
        }
        for (const json& hint : report["hints"]) {
            if (hint["id"] == id) return true;
        }
        return false;
    }

    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline std::unique_ptr<factory::Chain> chain_;
    static inline factory::ChainFiles files_;
    static inline std::string revoked_, interGood_, rootGood_, good_;
};

TEST_F(RevocationCli, ARevokedLeafFailsTheChainStageNamingTheCrl) {
    const ToolRun run = runReport(chainArgs({"--crl", revoked_}));
    EXPECT_EQ(run.exitStatus, 6);
    const json report = reportOf(run);
    EXPECT_EQ(report["outcome"]["code"], 601);
    EXPECT_NE(report["outcome"]["message"].get<std::string>().find("revoked.crl"), std::string::npos);
    EXPECT_TRUE(hasFinding(report, "revocation.revoked"));
    // The report puts the anchor at index 0, the leaf at 1 and the intermediate at 2; the tests
    // below rely on the same order.
    const json& leaf = report["certificates"][1];
    EXPECT_EQ(leaf["revocation"]["status"], "revoked");
    EXPECT_EQ(leaf["revocation"]["source"], "crl");
    EXPECT_EQ(leaf["revocation"]["reason"], "keyCompromise");
    EXPECT_TRUE(report["certificates"][0]["revocation"].is_null());  // the anchor
}

TEST_F(RevocationCli, EachCrlAndOcspOptionAddsEvidence) {
    // The root's CRL is the second --crl, and it alone covers the intermediate. If only the first
    // were kept, certificate 2 would not be good.
    const ToolRun run = runReport(chainArgs({"--crl", interGood_, "--crl", rootGood_, "--ocsp", good_}));
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    const json report = reportOf(run);
    EXPECT_EQ(report["certificates"][1]["revocation"]["status"], "good");
    EXPECT_EQ(report["certificates"][2]["revocation"]["status"], "good");
    EXPECT_EQ(report["certificates"][2]["revocation"]["file"], rootGood_);
    EXPECT_FALSE(hasFinding(report, "revocation.not-checked"));
    EXPECT_FALSE(hasFinding(report, "revocation.evidence-unusable"));
}

TEST_F(RevocationCli, UnusableEvidenceWarnsAndTheCertificateStaysUnchecked) {
    const std::string junk = dir_->write("junk.ocsp", "junk");
    const ToolRun run = runReport(chainArgs({"--ocsp", junk}));
    // Evidence that cannot be read is a warning and does not change the exit status. Two findings
    // are expected: one for the file, and one for the certificate left without an answer.
    EXPECT_EQ(run.exitStatus, 0);
    const json report = reportOf(run);
    EXPECT_TRUE(hasFinding(report, "revocation.evidence-unusable"));
    EXPECT_TRUE(hasFinding(report, "revocation.not-checked"));
    EXPECT_EQ(report["certificates"][1]["revocation"]["status"], "not-checked");
}

TEST_F(RevocationCli, TheTextSummaryShowsTheRevocation) {
    // Colour is off so that no escape sequences can split the phrases searched for below.
    const ToolRun run = runReport(chainArgs({"--crl", revoked_, "--format", "text", "--color", "never"}));
    EXPECT_EQ(run.exitStatus, 6);
    EXPECT_NE(run.out.find("[revoked by CRL " + revoked_), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FAIL chain"), std::string::npos) << run.out;
    // The chain was found whole: no deepest attempt.
    EXPECT_EQ(run.out.find("deepest attempt"), std::string::npos) << run.out;
}

TEST_F(RevocationCli, AnEmptyValueIsRefused) {
    for (const char* option : {"--crl", "--ocsp"}) {
        const ToolRun run = runReport(chainArgs({option, ""}));
        // Unlike an empty --cert or --host, which counts as not given, empty evidence is an error
        // of the command line, and the message names the option.
        EXPECT_EQ(run.exitStatus, 2) << option;
        EXPECT_NE(run.err.find(option), std::string::npos) << run.err;
    }
}

TEST_F(RevocationCli, AManifestLineNamesItsEvidenceAsAStringOrAnArray) {
    const json line1 = {{"ca", files_.ca}, {"cert", files_.bundle}, {"host", kHost}, {"crl", revoked_}};
    // The inner braces hold two plain strings, not key and value pairs, so the library builds an
    // array from them.
    const json line2 = {{"ca", files_.ca}, {"cert", files_.bundle}, {"host", kHost},
                        {"crl", {interGood_, rootGood_}}, {"ocsp", good_}};
    // A number is neither a string nor an array. This line must fail alone, with a message that
    // quotes the key, while the two before it keep their own results.
    const json line3 = {{"ca", files_.ca}, {"cert", files_.bundle}, {"host", kHost}, {"crl", 5}};
    const std::string manifest = dir_->write("sets.jsonl", line1.dump() + "\n" + line2.dump() + "\n" + line3.dump() + "\n");
    // Sets are reported as they complete, so a single job keeps the lines in manifest order and
    // lets them be read by index.
    const ToolRun run = runReport({"--batch", manifest, "--jobs", "1"});
    const std::vector<json> lines = reportLinesOf(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0]["outcome"]["code"], 601);
    EXPECT_EQ(lines[1]["outcome"]["code"], 0);
    EXPECT_EQ(lines[1]["certificates"][2]["revocation"]["status"], "good");
    EXPECT_EQ(lines[2]["outcome"]["code"], 101);
    EXPECT_NE(lines[2]["outcome"]["message"].get<std::string>().find("\"crl\""), std::string::npos);
}

// Evidence another encoder wrote (pyca/cryptography): a PEM CRL signed
// with RSA, DER CRLs, OCSP responses of SHA-256 CertIDs whose responder is
// named by its key hash.
TEST(RevocationOtherEncoder, ItsCrlsAndResponsesRead) {
    factory::TempDir dir;
    // The macro has to expand to a string, the path of the script. The shell splits the command at
    // spaces, so neither that path nor the directory may contain one.
    const std::string mint = std::string("python3 ") + CERTCHECK_MINT_REVOCATION + " " + dir.path();
    // Without python3 or the script's library the test fails here and is not skipped; nothing
    // below could run without the files.
    ASSERT_EQ(std::system(mint.c_str()), 0);
    auto at = [&](const std::string& name) { return dir.path() + "/" + name; };
    const Args chain{"--ca", at("root.pem"), "--cert", at("bundle.pem"), "--host", "py.example.test"};
    auto with = [&](const Args& more) {
        Args args = chain;
        args.insert(args.end(), more.begin(), more.end());
        return runReport(args);
    };
    EXPECT_EQ(with({"--crl", at("inter-revoked.crl")}).exitStatus, 6);
    EXPECT_EQ(with({"--ocsp", at("revoked.ocsp")}).exitStatus, 6);
    // The leaf is covered twice, by the intermediate's CRL and by the OCSP response, and the
    // source expected below is "ocsp": the response is the one reported when both say good.
    const ToolRun good = with({"--crl", at("inter-good.crl"), "--crl", at("root.crl"), "--ocsp", at("good.ocsp")});
    EXPECT_EQ(good.exitStatus, 0) << good.out;
    const json report = json::parse(good.out);
    EXPECT_EQ(report["certificates"][1]["revocation"]["status"], "good");
    EXPECT_EQ(report["certificates"][1]["revocation"]["source"], "ocsp");
    EXPECT_EQ(report["certificates"][2]["revocation"]["status"], "good");
    // The leaf asks for stapling: without a response, the warning.
    EXPECT_NE(with({}).out.find("revocation.must-staple"), std::string::npos);
}

}  // namespace
