// certcheck-report --scan, run as a process on a tree laid out as ACME
// clients write it: every child is a set, in name order, with the verdict a
// single run of its files gives, and a child whose files cannot be read is a
// set that fails to load, never passed over.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

using nlohmann::json;

// Holds one tree of ten sets for the whole suite, because making keys and certificates for each
// test would be slow. The tests only read it, and they address reports by position, so a child
// added here shifts the indices used below.
class ScanCli : public testing::Test {
protected:
    // Order matters: leafFor needs chain_, and lineage needs dir_ and live_.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        chain_ = factory::typicalChain({"a.test"});
        ca_ = dir_->write("ca.pem", factory::pem(chain_.root.get()));
        live_ = dir_->path() + "/live";
        ASSERT_EQ(::mkdir(live_.c_str(), 0700), 0);
        const std::string inter = factory::pem(chain_.inter.get());
        const std::string key = factory::traditionalPem(chain_.leafKey.get());
        // The plain good set: leaf and intermediate in one file, with the matching key.
        lineage("a.test", {{"fullchain.pem", factory::pem(chain_.leaf.get()) + inter}, {"privkey.pem", key}});
        // The split layout, with the leaf in cert.pem and its issuer in chain.pem, under a
        // directory name with a numbered suffix.
        lineage("b.test-0001", {{"cert.pem", leafFor({"b.test"})}, {"chain.pem", inter}, {"privkey.pem", key}});
        lineage("wild.test", {{"fullchain.pem", leafFor({"*.wild.test"}) + inter}, {"privkey.pem", key}});
        // Without a key the set can only be checked as a chain.
        lineage("c.test", {{"fullchain.pem", leafFor({"c.test"}) + inter}});
        // The key of the intermediate in place of the leaf's, which makes the pair check fail with
        // 501.
        lineage("e.test", {{"fullchain.pem", leafFor({"e.test"}) + inter},
                           {"privkey.pem", factory::traditionalPem(chain_.interKey.get())}});
        // The leaf is there but chain.pem is not, so the error must name chain.pem rather than
        // fullchain.pem.
        lineage("f.test", {{"cert.pem", leafFor({"f.test"})}, {"privkey.pem", key}});
        lineage("empty", {});
        lineage("locked.test", {});
        // Mode 0 keeps an ordinary user from looking inside, while the parent still lists the
        // directory.
        ASSERT_EQ(::chmod((live_ + "/locked.test").c_str(), 0), 0);
        // certbot's live/ entries are links into archive/.
        const std::string archive = dir_->write("archive-a.pem", factory::pem(chain_.leaf.get()) + inter);
        const std::string archivedKey = dir_->write("archive-key.pem", key);
        // Both files are links to the certificate and key of a.test. The 401 expected for this set
        // shows that the links were followed, as only a certificate that was read can have the
        // wrong host.
        lineage("d.test", {});
        ASSERT_EQ(::symlink(archive.c_str(), (live_ + "/d.test/fullchain.pem").c_str()), 0);
        ASSERT_EQ(::symlink(archivedKey.c_str(), (live_ + "/d.test/privkey.pem").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", (live_ + "/dangling.test").c_str()), 0);
        (void)dir_->write("live/README", "This directory contains your keys and certificates.\n");
    }
    // Access has to come back before dir_ is released, since an ordinary user cannot enter a
    // directory with mode 0. The release happens here and not at static destruction.
    static void TearDownTestSuite() {
        (void)::chmod((live_ + "/locked.test").c_str(), 0700);
        dir_.reset();
    }

    // Every leaf made here uses chain_.leafKey, so one privkey.pem fits them all and a mismatch
    // arises only where another key is written. The names must not be empty, as the first one is
    // also passed to the builder.
    static std::string leafFor(const std::vector<std::string>& names) {
        const crypto::X509Ptr leaf = factory::CertBuilder(names.front())
                                         .key(chain_.leafKey.get())
                                         .dnsNames(names)
                                         .signedBy(chain_.inter.get(), chain_.interKey.get());
        return factory::pem(leaf.get());
    }

    // The directory is made by its absolute path, the files by a path relative to dir_; the two
    // meet because live_ is dir_'s "live". With no files the set is an empty directory.
    static void lineage(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        ASSERT_EQ(::mkdir((live_ + "/" + name).c_str(), 0700), 0);
        for (const auto& [file, contents] : files) (void)dir_->write("live/" + name + "/" + file, contents);
    }

    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline factory::Chain chain_;
    static inline std::string ca_, live_;
};

// Runs with two jobs, so the order of the reports cannot rest on the order in which sets finish.
// README is a plain file and gets no report.
TEST_F(ScanCli, EveryChildIsASetInNameOrder) {
    const ToolRun run = runReport({"--scan", live_, "--ca", ca_, "--jobs", "2", "--no-progress"});
    // Several sets fail, and that shows in the exit status; it differs from the 2 of a usage
    // error, because the scan itself was carried out.
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.err, "");
    const std::vector<json> reports = reportLinesOf(run.out);
    struct Expected {
        const char* id;
        const char* mode;
        const char* host;
        unsigned code;
        std::string message;  // the start of it
    };
    const std::string set = live_ + "/";
    // Sorted by byte, where a dot comes before letters: d.test is ahead of dangling.test, and
    // e.test ahead of empty. The host is the directory name except for b.test-0001, which loses
    // its suffix, and wild.test, which gets a name under its wildcard.
    const std::vector<Expected> expected = {
        {"a.test", "full", "a.test", 0, "success"},
        {"b.test-0001", "full", "b.test", 0, "success"},
        {"c.test", "chain", "c.test", 0, "success"},
        {"d.test", "full", "d.test", 401, "certificate is valid for a.test, not d.test"},
        {"dangling.test", "chain", "dangling.test", 202,
         "cannot read " + set + "dangling.test/fullchain.pem: No such file or directory"},
        {"e.test", "full", "e.test", 501, "Server certificate is inconsistent with server key"},
        {"empty", "chain", "empty", 202, "cannot read " + set + "empty/fullchain.pem: No such file or directory"},
        {"f.test", "full", "f.test", 202, "cannot read " + set + "f.test/chain.pem: No such file or directory"},
        // Root reads what no one else may; the set fails to load either way.
        {"locked.test", "chain", "locked.test", 202, "cannot read " + set + "locked.test/fullchain.pem: "},
        {"wild.test", "full", "www.wild.test", 0, "success"},
    };
    // Must stop the test on a difference, since the loop indexes both lists; only the start of the
    // output is shown.
    ASSERT_EQ(reports.size(), expected.size()) << run.out.substr(0, 3000);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(reports[i]["id"], expected[i].id);
        EXPECT_EQ(reports[i]["mode"], expected[i].mode);
        EXPECT_EQ(reports[i]["host"], expected[i].host);
        EXPECT_EQ(reports[i]["outcome"]["code"], expected[i].code);
        // With a start position of 0, rfind tests for a prefix. The system's own error text can
        // thus be left off where it depends on the user, as for locked.test.
        EXPECT_EQ(reports[i]["outcome"]["message"].get<std::string>().rfind(expected[i].message, 0), 0u)
            << reports[i]["outcome"]["message"];
    }
    // A set's verdict is the one a single run of its files gives.
    const ToolRun single = runReport({"--ca", ca_, "--cert", set + "e.test/fullchain.pem", "--key",
                                      set + "e.test/privkey.pem", "--host", "e.test"});
    // Index 5 is e.test. Its failing pair check makes the comparison cover a finding and not just
    // passed stages.
    EXPECT_EQ(json::parse(single.out)["checks"], reports[5]["checks"]);
}

// Blocks are numbered within their own file, so the leaf and the intermediate are both block 1, as
// is the root in the CA file. A split set must not be reported as one joined bundle.
TEST_F(ScanCli, ASplitBundleKeepsEachBlockInItsOwnFile) {
    // A trailing slash adds none to the names.
    const ToolRun run = runReport({"--scan", live_ + "/", "--ca", ca_, "--no-progress"});
    const std::vector<json> reports = reportLinesOf(run.out);
    ASSERT_GE(reports.size(), 2u);
    const json& split = reports[1];
    ASSERT_EQ(split["id"], "b.test-0001");
    const std::string set = live_ + "/b.test-0001/";
    // The paths are pasted into JSON text as they are, which works as long as they hold no quote
    // or backslash.
    EXPECT_EQ(split["chain"], json::parse(R"([{"file": ")" + set + R"(cert.pem", "block": 1}, {"file": ")" + set +
                                          R"(chain.pem", "block": 1}, {"file": ")" + ca_ + R"(", "block": 1}])"));
    ASSERT_EQ(split["certificates"].size(), 3u);
    // The certificates are listed with the CA first, then the leaf, so the intermediate is at
    // index 2, whereas the chain above starts with the leaf.
    EXPECT_EQ(split["certificates"][2]["file"], set + "chain.pem");
    EXPECT_EQ(split["certificates"][2]["role"], "intermediate");
}

TEST_F(ScanCli, TheHostCheckedIsSaidInAHint) {
    const ToolRun run = runReport({"--scan", live_, "--ca", ca_, "--no-progress"});
    const std::vector<json> reports = reportLinesOf(run.out);
    // Returns the text of the first hint with this id, or an empty string, so a missing hint fails
    // the comparison instead of ending the test early.
    const auto hostHint = [](const json& report) -> std::string {
        for (const json& hint : report["hints"]) {
            if (hint["id"] == "scan.host-assumed") return hint["text"];
        }
        return "";
    };
    ASSERT_EQ(reports.size(), 10u);
    EXPECT_EQ(hostHint(reports[1]), "no host was given: the set's host is b.test, the name of the directory b.test-0001");
    // Only the beginning is compared, up to the wildcard that the host was taken from; the rest of
    // the wording is free to change.
    EXPECT_EQ(hostHint(reports[9]).rfind("no host was given: the set's host is www.wild.test, a name under the "
                                         "certificate's *.wild.test",
                                         0),
              0u)
        << hostHint(reports[9]);
}

// The mode follows from what is there: a.test has a key and is checked as a pair, while c.test has
// neither key nor CA and ends with 101. That set still gets its report, at its usual place.
TEST_F(ScanCli, WithoutACaEachSetIsAPairCheck) {
    const ToolRun run = runReport({"--scan", live_, "--no-progress"});
    const std::vector<json> reports = reportLinesOf(run.out);
    ASSERT_EQ(reports.size(), 10u);
    EXPECT_EQ(reports[0]["mode"], "pair");
    EXPECT_EQ(reports[0]["outcome"]["code"], 0);
    EXPECT_EQ(reports[2]["id"], "c.test");  // no key and no CA: nothing to check
    EXPECT_EQ(reports[2]["outcome"]["code"], 101);
}

TEST_F(ScanCli, MistypedDirectoriesAndMisusedOptionsAreUsageErrors) {
    factory::TempDir onlyFiles;
    (void)onlyFiles.write("README", "no sets here\n");
    // The first two rows name a directory that is missing or has no sets; the others take the good
    // tree, so the option must be what is refused. The checks after the loop use the first two by
    // index, so they have to stay in front.
    const std::vector<std::vector<std::string>> commands = {
        {"--scan", live_ + "/missing"},
        {"--scan", onlyFiles.path()},
        {"--scan", live_, "--host", "a.test"},
        {"--scan", live_, "--key", "k.pem"},
        {"--scan", live_, "--batch", "-"},
        {"--scan", live_, "--verbose"},
    };
    for (const std::vector<std::string>& args : commands) {
        const ToolRun run = runReport(args);
        EXPECT_EQ(run.exitStatus, 2) << args[2];
        // Nothing may reach standard output, so that a reader of the reports never takes a refused
        // command for a scan with results.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
    EXPECT_NE(runReport(commands[0]).err.find("cannot read the directory"), std::string::npos);
    EXPECT_NE(runReport(commands[1]).err.find("holds no certificate set"), std::string::npos);
}

// A directory's name is bytes: its id is the name as every output shows
// input text, each byte that is not UTF-8 escaped and a backslash doubled,
// so two lineages never share an id and the report still is JSON.
TEST(ScanNames, ANameThatIsNotUtf8IsReportedEscapedAndApart) {
    factory::TempDir dir;
    // Each directory name stands beside the id expected after JSON parsing. The second and third
    // rows are the critical pair: the byte ff becomes a backslash escape, and a name that already
    // spells this escape gets its backslash doubled, so they stay apart. U+0085 is valid UTF-8 but
    // a control character and is escaped; the last name is ordinary text and stays as it is.
    const std::vector<std::pair<std::string, std::string>> names{
        {"a\xfe", R"(a\xfe)"},     {"a\xff", R"(a\xff)"},         {R"(a\xff)", R"(a\\xff)"},
        {"a\x1b[1m", R"(a\x1b[1m)"}, {"a\xc2\x85", R"(a\u0085)"}, {"a\xc3\xbc", "a\xc3\xbc"},
    };
    for (const auto& [name, id] : names) ASSERT_EQ(::mkdir((dir.path() + "/" + name).c_str(), 0700), 0) << id;
    const ToolRun run = runReport({"--scan", dir.path(), "--no-progress"});
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.err, "");
    // A set drops duplicates, so two names mapped to one id would leave fewer than six entries and
    // fail the comparison below.
    std::set<std::string> ids;
    for (const json& report : reportLinesOf(run.out)) {
        ids.insert(report["id"].get<std::string>());
        // The directories are empty and no CA is given, so each set ends with nothing to check.
        EXPECT_EQ(report["outcome"]["code"], 101);
    }
    std::set<std::string> expected;
    for (const auto& entry : names) expected.insert(entry.second);
    EXPECT_EQ(ids, expected);
}

}  // namespace
