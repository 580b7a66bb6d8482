// certcheck-report --format nagios run as a process, as a monitoring system
// runs a plugin: the exit status is the plugin's, the status line and its
// performance data are on standard output, and no text from a certificate
// or a manifest can split a line or the performance data.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cert_factory.h"
#include "run_tool.h"
#include "text_files.h"

namespace {

using Args = std::vector<std::string>;
constexpr long kDay = 86400;
constexpr long kHour = 3600;

// The performance data of the status line, after its one '|'.
std::string perfdataOf(const std::string& out) {
    // Only the first line is searched, so a bar in the long output can't be taken for the
    // separator. Without " | " the result is empty, and the + 3 skips the separator itself.
    const std::string line = out.substr(0, out.find('\n'));
    const std::size_t bar = line.find(" | ");
    return bar == std::string::npos ? "" : line.substr(bar + 3);
}

// The certificates and manifests are made once for the suite and shared by its tests, which only
// read them. What differs between the bundles is the leaf's validity and, in one, its subject.
class NagiosCli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        chain_ = factory::typicalChain({"www.example.test"});
        const factory::ChainFiles files = factory::writeChainFiles(*dir_, chain_);
        ca_ = files.ca;
        key_ = files.key;
        const std::string inter = factory::pem(chain_.inter.get());
        // The extra hour keeps the count of whole days steady while the tests run: 80 days and an
        // hour still reads as 80 some minutes later, where exactly 80 days would already read as
        // 79.
        ok_ = dir_->write("ok.pem", leaf(-kDay, 80 * kDay + kHour, {}) + inter);
        near_ = dir_->write("near.pem", leaf(-kDay, 45 * kDay + kHour, {}) + inter);
        soon_ = dir_->write("soon.pem", leaf(-kDay, 12 * kDay + kHour, {}) + inter);
        // The count rounds down below zero too: this leaf ended 2 days and 23 hours ago, which the
        // tests expect as -3 and "expired 3 days ago".
        expired_ = dir_->write("expired.pem", leaf(-90 * kDay, -3 * kDay + kHour, {}) + inter);
        renew_ = dir_->write("renew.pem", leaf(-61 * kDay, 29 * kDay + kHour, {}) + inter);
        // A '|' would split the performance data off; a line end, an escape
        // or a C1 control would forge a line or reach the operator's screen.
        hostile_ = dir_->write("hostile.pem",
                               leaf(-kDay, 45 * kDay + kHour, {"O", "a|b\nCERTCHECK OK - forged\x1b[2J\xc2\x9b"}) + inter);
        // The sets hold one critical, two warnings and one ok under the default margin: soon.pem
        // has 12 days, near.pem and hostile.pem 45, ok.pem 80. The third id carries a bar and a
        // JSON escape that decodes to a line end, and as the worst set it is the one named in the
        // status line.
        manifest_ = dir_->write("fleet.jsonl", set("\"ok\"", "ok.pem") + set("\"near\"", "near.pem") +
                                                   set("\"soon|x\\nforged\"", "soon.pem") + set("\"hostile\"", "hostile.pem"));
        // Both sets use the same bundle, so they expire together; the expected status line names
        // the first of them.
        okManifest_ = dir_->write("ok.jsonl", set("\"ok\"", "ok.pem") + set("\"also ok\"", "ok.pem"));
    }
    // Destroys the directory object when the suite ends instead of leaving it to the destruction
    // of statics at program exit.
    static void TearDownTestSuite() { dir_.reset(); }

    // Each leaf is signed over the chain's one leaf key, so the same key_ file fits every bundle
    // made here. An `entry` of {} is a pair of empty strings and adds nothing to the subject.
    static std::string leaf(long notBefore, long notAfter, std::pair<std::string, std::string> entry) {
        factory::CertBuilder builder("www.example.test");
        if (!entry.first.empty()) builder.subjectEntry(entry.first, entry.second);
        return factory::pem(builder.key(chain_.leafKey.get())
                                .dnsNames({"www.example.test"})
                                .extension("extendedKeyUsage", "serverAuth")
                                .validity(notBefore, notAfter)
                                .signedBy(chain_.inter.get(), chain_.interKey.get())
                                .get());
    }

    // `id` is pasted in as it stands, so callers pass a complete JSON literal with its quotes and
    // escapes, while `cert` gets its quotes here. The line end is part of the result, so sets can
    // be joined with + into a manifest.
    static std::string set(const std::string& id, const std::string& cert) {
        return "{\"id\": " + id + ", \"cert\": \"" + cert + "\", \"host\": \"www.example.test\"}\n";
    }

    // A complete run that names CA, key and host, so that with a good bundle only the expiry
    // decides the status. Options in `more` go at the end.
    static Args single(const std::string& bundle, Args more = {}) {
        Args args = {"--format", "nagios", "--ca", ca_, "--cert", bundle, "--key", key_, "--host", "www.example.test"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline factory::Chain chain_;
    // Static because SetUpTestSuite runs before any fixture object exists. They are empty until
    // then, so nothing may read them while the program is still starting.
    static inline std::string ca_, key_, ok_, near_, soon_, expired_, renew_, hostile_, manifest_, okManifest_;
};

struct StatusCase {
    const char* name;
    Args args;                // as the test's fixture completes them
    int status;
    std::string statusLine;   // its start
    std::string perfdata;     // whole; empty: not checked
};

TEST_F(NagiosCli, ExitStatusesAndStatusLinesAreThePlugins) {
    // The table is built inside the test because its paths exist only after SetUpTestSuite. The
    // default warning band is twice the margin: 45 days is under 2 * 30 = 60 and warns, but passes
    // with --warn-days 40. With --renew-at 66 the band comes from the lifetime: of 61 + 29 = 90
    // days, 34% is left, about 30.6 days, shown as 30, and 29 days is inside it.
    const std::vector<StatusCase> cases = {
        {"passed", single(ok_), 0, "CERTCHECK OK - www.example.test: expires in 80 days (margin 30)",
         "days_left=80;60:;30:;; days_left_chain=80;60:;30:;;"},
        {"inside twice the margin", single(near_), 1,
         "CERTCHECK WARNING - www.example.test: expires in 45 days (warning below 60, margin 30)",
         "days_left=45;60:;30:;; days_left_chain=45;60:;30:;;"},
        {"outside a narrower band", single(near_, {"--warn-days", "40"}), 0, "CERTCHECK OK - ",
         "days_left=45;40:;30:;; days_left_chain=45;40:;30:;;"},
        {"two thirds of the lifetime passed", single(renew_, {"--renew-at", "66", "--margin-days", "20"}), 1,
         "CERTCHECK WARNING - www.example.test: expires in 29 days (warning below 30, margin 20)",
         "days_left=29;30:;20:;; days_left_chain=29;30:;20:;;"},
        {"the band under the margin", single(soon_, {"--margin-days", "10", "--warn-days", "20"}), 1,
         "CERTCHECK WARNING - ", "days_left=12;20:;10:;; days_left_chain=12;20:;10:;;"},
        {"inside the margin", single(soon_), 2, "CERTCHECK CRITICAL - www.example.test: expires in 12 days (margin 30)",
         "days_left=12;60:;30:;; days_left_chain=12;60:;30:;;"},
        {"expired", single(expired_), 2, "CERTCHECK CRITICAL - www.example.test: expired 3 days ago (margin 30)",
         "days_left=-3;60:;30:;; days_left_chain=-3;60:;30:;;"},
        {"a failing check", {"--format", "nagios", "--ca", ca_, "--cert", ok_, "--host", "shop.example.test"}, 2,
         "CERTCHECK CRITICAL - shop.example.test: certificate is valid for www.example.test, not shop.example.test", ""},
        {"a bundle that does not load", {"--format", "nagios", "--ca", ca_, "--cert", ca_ + ".missing", "--host", "h"}, 2,
         "CERTCHECK CRITICAL - h: ", ""},
        {"no mode", {"--format", "nagios", "--cert", ok_}, 3, "CERTCHECK UNKNOWN - ", ""},
        {"an unknown option", {"--format", "nagios", "--hots", "h"}, 3, "CERTCHECK UNKNOWN - ", ""},
        {"the format after the fault", {"--margin-days", "-1", "--format=nagios"}, 3,
         "CERTCHECK UNKNOWN - invalid value '-1' for --margin-days", ""},
        {"both bands", single(ok_, {"--warn-days", "40", "--renew-at", "66"}), 3,
         "CERTCHECK UNKNOWN - --warn-days excludes --renew-at", ""},
        {"an unreadable manifest", {"--format", "nagios", "--batch", ca_ + ".missing", "--ca", ca_}, 3,
         "CERTCHECK UNKNOWN - cannot read the manifest ", ""},
        {"a batch", {"--format", "nagios", "--batch", manifest_, "--ca", ca_}, 2,
         "CERTCHECK CRITICAL - 4 sets: 1 critical, 2 warning, 1 ok; soon\\x7cx\\nforged: expires in 12 days (margin 30)",
         "days_left=12;60:;30:;; days_left_chain=12;60:;30:;;"},
        {"a batch that passed", {"--format", "nagios", "--batch", okManifest_, "--ca", ca_}, 0,
         "CERTCHECK OK - 2 sets: 2 ok; ok: expires in 80 days (margin 30) |", ""},
    };
    for (const StatusCase& test : cases) {
        SCOPED_TRACE(test.name);
        const ToolRun run = runReport(test.args);
        EXPECT_EQ(run.exitStatus, test.status) << run.out << run.err;
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the line may vary.
        EXPECT_EQ(run.out.rfind(test.statusLine, 0), 0u) << run.out;
        if (!test.perfdata.empty()) {
            EXPECT_EQ(perfdataOf(run.out), test.perfdata) << run.out;
        }
    }
}

// Without the format, the same inputs keep the outcome's exit status.
TEST_F(NagiosCli, OtherFormatsKeepTheOutcomesExitStatus) {
    // These are the counterparts of rows in the table above: no mode gives 1 here and 3 as a
    // plugin, an unknown option 2 instead of 3, and the bundle near its expiry 0 instead of 1.
    EXPECT_EQ(runReport({"--cert", ok_}).exitStatus, 1);
    EXPECT_EQ(runReport({"--hots", "h"}).exitStatus, 2);
    const ToolRun near = runReport({"--ca", ca_, "--cert", near_, "--key", key_, "--host", "www.example.test"});
    EXPECT_EQ(near.exitStatus, 0);
    // Exit status 0 alone would not show that the expiry was noticed, so the warning is looked up
    // in the JSON report, where days_left is a string.
    const nlohmann::json report = nlohmann::json::parse(near.out);
    EXPECT_EQ(report["checks"][3]["findings"][0]["id"], "expiry.near");
    EXPECT_EQ(report["checks"][3]["findings"][0]["severity"], "warning");
    EXPECT_EQ(report["checks"][3]["findings"][0]["parameters"]["days_left"], "45");
}

TEST_F(NagiosCli, LongOutputListsTheFindings) {
    // The host is wrong and the expiry is near, so the run has an error and a warning at once. The
    // error decides the exit status, yet both findings must be listed.
    const ToolRun run = runReport({"--format", "nagios", "--ca", ca_, "--cert", near_, "--host", "shop.example.test"});
    EXPECT_EQ(run.exitStatus, 2);
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[1], "outcome: 401 certificate is valid for www.example.test, not shop.example.test");
    // Only the start is compared, because the text goes on with the bundle's name.
    EXPECT_EQ(lines[2].rfind("warning expiry.near: block 1 of ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "error host.mismatch: certificate is valid for www.example.test, not shop.example.test");
}

// Every byte of the output is printable but the line ends; the status line
// holds the one '|' before the performance data and the long output none.
TEST_F(NagiosCli, HostileTextsStayOnTheirLine) {
    // Hostile text comes in by two ways: the subject of a certificate in the single run, and an id
    // in the manifest, which also lists the hostile bundle, in the batch.
    for (const Args& args : {single(hostile_), Args{"--format", "nagios", "--batch", manifest_, "--ca", ca_}}) {
        const ToolRun run = runReport(args);
        SCOPED_TRACE(run.out);
        // The single run warns at 45 days and gives 1; the batch contains the 12-day set and gives
        // 2.
        EXPECT_TRUE(run.exitStatus == 1 || run.exitStatus == 2);
        for (std::size_t i = 0; i < run.out.size(); ++i) {
            // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20,
            // so the comparison needs the cast.
            const auto c = static_cast<unsigned char>(run.out[i]);
            EXPECT_FALSE((c < 0x20 && c != '\n') || c == 0x7f) << "byte " << i;
            // In UTF-8 the C1 controls U+0080 to U+009F are 0xc2 followed by 0x80 to 0x9f; the
            // bundle's \xc2\x9b is one of them. A second byte from 0xa0 up is a printable
            // character or a no-break space and is let through.
            EXPECT_FALSE(c == 0xc2 && i + 1 < run.out.size() && static_cast<unsigned char>(run.out[i + 1]) < 0xa0)
                << "a C1 control at " << i;
        }
        const std::vector<std::string> lines = linesOf(run.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '|'), 1);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].find('|'), std::string::npos) << lines[i];
            EXPECT_NE(lines[i].rfind("CERTCHECK ", 0), 0u) << "a forged status line: " << lines[i];
        }
    }
}

}  // namespace
