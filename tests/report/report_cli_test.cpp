// Runs the built certcheck-report and checks what it leaves behind: exit
// status, standard output and standard error.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

using Args = std::vector<std::string>;

// Runs the real program on certificates minted for the test, then compares its exit status and
// standard error, and its standard output parsed as JSON or searched as text. The fixture writes
// one chain, an encrypted key and a pass phrase file once for the suite, and its tests share them
// read-only. Tests that need other material write it under file names of their own or into a
// directory of their own. Usage errors have a separate parameterized suite that needs no files. In
// the failing runs here whose code is checked, the exit status is the outcome code divided by 100,
// so 203 exits with 2 and 601 with 6.
class ReportCli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        factory::Chain chain = factory::typicalChain({"www.example.test"});
        ca_ = dir_->write("ca.pem", factory::pem(chain.root.get()));
        bundle_ = dir_->write("bundle.pem", factory::pem(chain.leaf.get()) + factory::pem(chain.inter.get()));
        // Encrypted under the same words as the first line of the pass file below; the two must
        // change together.
        encryptedKey_ = dir_->write("key.pem", factory::encryptedPkcs8Pem(chain.leafKey.get(), "example"));
        // Only "example" opens the key, so a run that succeeds with this file shows that reading
        // stops at the first line and drops the carriage return as well as the line feed.
        passFile_ = dir_->write("pass", "example\r\nnot this line\n");
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // The pass option is one argument, so it has to be in the joined form, --pass-file=PATH; an
    // option and its value as two words would not fit.
    static Args fullCheck(const std::string& passOption) {
        return {"--ca", ca_, "--cert", bundle_, "--key", encryptedKey_, passOption, "--host", "www.example.test"};
    }

    // Static because SetUpTestSuite is static and runs once, before the first test. A test that
    // writes into this directory must pick a new file name, or it changes the input of the others.
    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline std::string ca_, bundle_, encryptedKey_, passFile_;
};

struct UsageCase {
    const char* name;
    Args args;
    // A piece of the error text, mostly the option or argument at fault, so that the wording
    // around it may change.
    std::string reason;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of the struct.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

// Stands apart from ReportCli because no certificate is needed: names such as ca.pem and
// bundle.pem are only words on the command line here, and the verdict must come from the arguments
// alone.
class ReportUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(ReportUsage, ExitsTwoWithTheReasonOnStandardError) {
    const ToolRun run = runReport(GetParam().args);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    // rfind with position 0 can match only at the start, so this is a prefix test: the program's
    // name must open the message.
    EXPECT_EQ(run.err.rfind("certcheck-report: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(GetParam().reason), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << "points at the help";
}

// The names become part of the test names, so they may hold only letters, digits and underscores
// and must differ. In after_double_dash, "--cert" follows "--" and is therefore a positional
// argument, not an option. In negative_margin the value is joined with "=", so that -5 is plainly
// the value and cannot be read as an option.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportUsage,
    testing::Values(UsageCase{"unknown_option", {"--hots", "h"}, "--hots"},
                    UsageCase{"single_dash", {"-ca", "ca.pem"}, "-ca"},
                    UsageCase{"positional", {"--host", "h", "bundle.pem"}, "bundle.pem"},
                    UsageCase{"after_double_dash", {"--host", "h", "--", "--cert"}, "--cert"},
                    UsageCase{"missing_value", {"--cert"}, "--cert"},
                    UsageCase{"pass_on_command_line", {"--pass", "secret"}, "--pass"},
                    UsageCase{"both_pass_sources", {"--pass-file", "p", "--pass-fd", "0"}, "excludes"},
                    UsageCase{"negative_margin", {"--margin-days=-5"}, "--margin-days"},
                    UsageCase{"ca_and_store", {"--ca", "ca.pem", "--ca-store", "/etc/ssl/certs"}, "excludes"},
                    UsageCase{"unknown_profile", {"--profile", "strict"}, "--profile"},
                    UsageCase{"format", {"--format", "yaml"}, "--format"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

TEST_F(ReportCli, HelpAndVersionOnStandardOutput) {
    const ToolRun help = runReport({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_EQ(help.out.rfind("Usage: certcheck-report ", 0), 0u);
    EXPECT_EQ(help.err, "");
    const ToolRun version = runReport({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    // The macro has to be a string literal, as the compiler joins it with the literals on both
    // sides.
    EXPECT_EQ(version.out, "certcheck-report " CERTCHECK_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

// A certificate alone, with neither a host nor a CA, selects no mode. Unlike a usage error, this
// still gives a report on standard output, with a null mode and exit status 1.
TEST_F(ReportCli, NoModeIsOneJsonLine) {
    const ToolRun run = runReport({"--cert", bundle_});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
    // Needed before the next check: on empty output find returns npos and size() - 1 wraps round
    // to the same value, so the comparison would hold.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line";
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["outcome"]["code"], 101);
    EXPECT_EQ(report["outcome"]["message"], "Input Parameters error");
    EXPECT_EQ(report["mode"], nullptr);
}

// As with certcheck -ca=, an empty --ca makes the run a pair check, and
// the empty --jobs, --margin-days of a batch leave their defaults.
TEST_F(ReportCli, AnEmptyValueCountsAsNotGiven) {
    // fullCheck already gives a real --ca, so the empty one added after it has to override the
    // earlier value for the mode to become pair.
    Args single = fullCheck("--pass-file=" + passFile_);
    for (const char* empty : {"--ca=", "--margin-days=", "--profile=", "--format="}) single.emplace_back(empty);
    const ToolRun pair = runReport(single);
    EXPECT_EQ(pair.exitStatus, 0) << pair.err;
    const auto report = nlohmann::json::parse(pair.out);
    EXPECT_EQ(report["mode"], "pair");
    EXPECT_EQ(report["margin_days"], 30);

    // The line names the certificate by its bare file name; the manifest is written into the same
    // directory as bundle.pem. It gives no key, which is why the mode expected below is chain and
    // not full.
    const std::string manifest = dir_->write(
        "empty-values.jsonl", R"({"cert": "bundle.pem", "host": "www.example.test"})" "\n");
    const ToolRun batch = runReport({"--batch", manifest, "--jobs=", "--margin-days=", "--ca", ca_, "--no-progress"});
    EXPECT_EQ(batch.exitStatus, 0) << batch.err;
    // The whole output parses as one JSON document only because the manifest has a single line.
    EXPECT_EQ(nlohmann::json::parse(batch.out)["mode"], "chain");
}

TEST_F(ReportCli, PassPhraseFromAFileAndFromStandardInput) {
    // The second argument of runReport is the file that becomes standard input. All three runs
    // finish before the first check, since the list is built before the loop starts.
    for (const ToolRun& run : {runReport(fullCheck("--pass-file=" + passFile_)),
                               runReport(fullCheck("--pass-file=-"), passFile_),
                               runReport(fullCheck("--pass-fd=0"), passFile_)}) {
        EXPECT_EQ(run.exitStatus, 0) << run.out;
        EXPECT_EQ(nlohmann::json::parse(run.out)["outcome"]["code"], 0);
        EXPECT_EQ(run.err, "");
    }
}

// Writes `text` into the FIFO at `path` once a reader has it open, unless
// `stop` is set first.
std::thread feedFifo(const std::string& path, const std::string& text, const std::atomic<bool>& stop) {
    // Path and text are captured by copy because the thread outlives this call. The flag is
    // captured by reference, so the caller must keep it alive until it has joined the thread.
    return std::thread([path, text, &stop] {
        while (!stop) {
            // Without O_NONBLOCK, opening a FIFO for writing waits until a reader comes, and the
            // thread could not look at the stop flag. With it the open fails at once while there
            // is no reader, and the loop tries again a millisecond later.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // Success means that a reader has the FIFO open. The text is far smaller than a pipe's
            // buffer, so one write takes it whole, and the close that follows gives the reader its
            // end of file.
            if (fd >= 0) {
                (void)!::write(fd, text.data(), text.size());
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

// The person who typed --pass-file is there to feed it: a FIFO, or a pipe
// such as <(pass show ...) (here standard input, by its /dev name), is read
// whenever its writer comes. Only a manifest's pass files must be regular.
TEST_F(ReportCli, PassPhraseFromAFifoOrAPipeOnTheCommandLine) {
    // The FIFOs get a directory of their own, so the names "pass" and "stdin" cannot clash with
    // the fixture's files; mkfifo fails on a name that exists.
    factory::TempDir fifos;
    for (const bool asStandardInput : {false, true}) {
        SCOPED_TRACE(asStandardInput ? "pipe" : "fifo");
        const std::string fifo = fifos.path() + (asStandardInput ? "/stdin" : "/pass");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::atomic<bool> stop{false};
        // Has to start before the run: runReport comes back only when the program has ended, and
        // the program waits for this text.
        std::thread writer = feedFifo(fifo, "example\n", stop);
        const ToolRun run = asStandardInput ? runReport(fullCheck("--pass-file=/dev/stdin"), fifo)
                                            : runReport(fullCheck("--pass-file=" + fifo));
        // Set before the join. If the program ended without ever opening the FIFO, the writer
        // would still be looping and the join would never return.
        stop = true;
        writer.join();
        EXPECT_EQ(run.exitStatus, 0) << run.out;
    }
}

// The command line itself is valid, so this is not a usage error: the report still appears on
// standard output, with code 203, and the message carries the system's text for a file that does
// not exist.
TEST_F(ReportCli, AnUnreadablePassFileIsTheKeyStagesFailure) {
    const std::string missing = dir_->path() + "/no-such-pass";
    const ToolRun run = runReport(fullCheck("--pass-file=" + missing));
    EXPECT_EQ(run.exitStatus, 2);
    const auto outcome = nlohmann::json::parse(run.out)["outcome"];
    EXPECT_EQ(outcome["code"], 203);
    EXPECT_EQ(outcome["stage"], "load-key");
    EXPECT_EQ(outcome["message"], "cannot read the pass phrase from " + missing + ": No such file or directory");
}

// The web profile's verdict reaches the exit status; under the default
// profile the same finding is a hint and the run passes.
TEST_F(ReportCli, TheWebProfileGivesBrowsersVerdict) {
    const crypto::KeyPtr key = factory::rsaKey(2);
    factory::Chain chain = factory::typicalChain({"www.example.test"});
    // A leaf without dnsNames: the host stands only in its subject. It is signed by the same
    // intermediate as the ordinary leaf, so the chain itself holds and the missing names are what
    // the two profiles judge differently.
    const crypto::X509Ptr noNames =
        factory::CertBuilder("www.example.test").key(key.get()).signedBy(chain.inter.get(), chain.interKey.get());
    const std::string ca = dir_->write("web-ca.pem", factory::pem(chain.root.get()));
    const std::string bundle = dir_->write("web-bundle.pem", factory::pem(noNames.get()) + factory::pem(chain.inter.get()));
    const Args args = {"--ca", ca, "--cert", bundle, "--host", "www.example.test"};
    const ToolRun standard = runReport(args);
    EXPECT_EQ(standard.exitStatus, 0) << standard.out;
    const auto hints = nlohmann::json::parse(standard.out)["hints"];
    // Searched by id and not by position, so other hints may be listed beside this one.
    EXPECT_TRUE(std::any_of(hints.begin(), hints.end(), [](const auto& hint) { return hint["id"] == "web.san-required"; }));
    Args web = args;
    web.insert(web.end(), {"--profile", "web"});
    const ToolRun browsers = runReport(web);
    EXPECT_EQ(browsers.exitStatus, 4);
    EXPECT_EQ(browsers.err, "");
    const auto report = nlohmann::json::parse(browsers.out);
    EXPECT_EQ(report["profile"], "web");
    EXPECT_EQ(report["outcome"]["code"], 401);
    // Checks are read by position: index 4 is the fifth stage. A stage added before it would shift
    // the index here.
    EXPECT_EQ(report["checks"][4]["findings"][0]["id"], "web.san-required");
}

// A store directory holding the root: the chain ends at the entry that holds it.
TEST_F(ReportCli, AStoreInPlaceOfTheCa) {
    factory::TempDir store;
    // A new chain, whose root is not the one in the fixture's ca.pem: only the store can supply
    // the issuer.
    factory::Chain chain = factory::typicalChain({"www.example.test"});
    const std::string root = store.write("root.pem", factory::pem(chain.root.get()));
    // An unrelated root beside the right one, so the search has to pick the entry and the report
    // has to name root.pem, not merely the directory.
    store.write("other.pem", factory::pem(factory::CertBuilder("Other Root").asCA().selfSigned().get()));
    const std::string bundle = dir_->write("store-bundle.pem", factory::pem(chain.leaf.get()) + factory::pem(chain.inter.get()));
    const ToolRun run = runReport({"--ca-store", store.path(), "--cert", bundle, "--host", "www.example.test"});
    EXPECT_EQ(run.exitStatus, 0) << run.out;
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["mode"], "chain");
    EXPECT_EQ(report["chain"].back()["file"], root);
    EXPECT_EQ(report["certificates"][0]["role"], "ca");
    // No such path exists. A store that cannot be opened fails with 201 and exit status 2, before
    // any chain is built.
    const ToolRun empty = runReport({"--ca-store", bundle + ".absent", "--cert", bundle, "--host", "www.example.test"});
    EXPECT_EQ(empty.exitStatus, 2);
    EXPECT_EQ(nlohmann::json::parse(empty.out)["outcome"]["code"], 201);
}

// A store of one root, as a file or a directory, answers as --ca with that
// root: a root not valid yet is the chain's failure, a root expired with the
// leaf is the root's expiry.
TEST_F(ReportCli, AStoreOfOneRootAnswersAsTheCa) {
    struct Dates {
        const char* name;
        // Offsets from the present, negative for the past, in the unit of factory::kDay.
        long rootFrom, rootUntil, leafFrom, leafUntil;
        unsigned code;
        // The message must begin with this text; the dates after it change from run to run.
        std::string says;
    };
    const long day = factory::kDay;
    // In "not-yet" the root starts in two days while the leaf has been valid for one, so only the
    // root is at fault: 601. In "expired" the root ended two days ago and the leaf one day ago,
    // and the root is the one to be reported: 301.
    const Dates cases[] = {
        {"not-yet", 2 * day, 900 * day, -day, 300 * day, 601, "CN=Dated Root is not valid before "},
        {"expired", -900 * day, -2 * day, -800 * day, -day, 301, "Root certificate is expired or soon"},
    };
    const crypto::KeyPtr rootKey = factory::rsaKey(4), leafKey = factory::rsaKey(2);
    for (const Dates& c : cases) {
        const crypto::X509Ptr root =
            factory::CertBuilder("Dated Root").key(rootKey.get()).asCA().validity(c.rootFrom, c.rootUntil).selfSigned();
        // Signed by the root directly, so the bundle is the leaf alone and the root's dates are
        // the only ones above it.
        const crypto::X509Ptr leaf = factory::CertBuilder("www.example.test")
                                         .key(leafKey.get())
                                         .dnsNames({"www.example.test"})
                                         .validity(c.leafFrom, c.leafUntil)
                                         .signedBy(root.get(), rootKey.get());
        factory::TempDir store;
        const std::string rootFile = store.write("root.pem", factory::pem(root.get()));
        const std::string bundle = dir_->write(std::string(c.name) + "-bundle.pem", factory::pem(leaf.get()));
        // The same root in three forms: as the CA, as a store file and as a store directory that
        // holds nothing else. All three must give the same code and the same start of the message.
        for (const Args& ca : {Args{"--ca", rootFile}, Args{"--ca-store", rootFile}, Args{"--ca-store", store.path()}}) {
            Args args = ca;
            args.insert(args.end(), {"--cert", bundle, "--host", "www.example.test"});
            const ToolRun run = runReport(args);
            // The hundreds digit is the exit status: 601 / 100 = 6 and 301 / 100 = 3.
            EXPECT_EQ(run.exitStatus, static_cast<int>(c.code / 100)) << c.name << " " << ca[0];
            const auto outcome = nlohmann::json::parse(run.out)["outcome"];
            EXPECT_EQ(outcome["code"], c.code) << c.name << " " << ca[0];
            EXPECT_EQ(outcome["message"].get<std::string>().find(c.says), 0u) << outcome["message"] << " " << ca[0];
        }
    }
}

// Look-alikes of the root in a store spend the search's work there, and the
// message says so: the bundle is the leaf alone.
TEST_F(ReportCli, LookAlikeRootsAreNamedWhereTheyAre) {
    const crypto::KeyPtr rootKey = factory::rsaKey(4);
    const crypto::X509Ptr root = factory::CertBuilder("Crowded Root").key(rootKey.get()).asCA().selfSigned();
    // Without key identifiers the leaf tells its issuer by name only. All the roots in the store
    // bear that name, so nothing but a signature check can tell them apart.
    const crypto::X509Ptr leaf = factory::CertBuilder("www.example.test")
                                     .key(factory::rsaKey(2).get())
                                     .dnsNames({"www.example.test"})
                                     .noKeyIdentifiers()
                                     .signedBy(root.get(), rootKey.get());
    std::string store;
    // Each look-alike has the real root's subject and a new key, so none of them can verify the
    // leaf's signature, yet each is a candidate by name.
    for (int i = 0; i < 300; ++i) {
        const crypto::KeyPtr key = factory::ecKey();
        store += factory::pem(
            factory::CertBuilder("Crowded Root").key(key.get()).asCA().validity(-factory::kDay, 900 * factory::kDay).selfSigned().get());
    }
    // The real root comes last, after 300 look-alikes. The store does hold the right issuer, so
    // the failure expected below comes from the limit on signature checks and not from a missing
    // root.
    const std::string storeFile = dir_->write("crowded-store.pem", store + factory::pem(root.get()));
    const std::string bundle = dir_->write("crowded-bundle.pem", factory::pem(leaf.get()));
    const ToolRun run = runReport({"--ca-store", storeFile, "--cert", bundle, "--host", "www.example.test"});
    EXPECT_EQ(run.exitStatus, 6) << run.out;
    const auto outcome = nlohmann::json::parse(run.out)["outcome"];
    EXPECT_EQ(outcome["code"], 601);
    const std::string message = outcome["message"];
    // The text must lay the cause on the store. The bundle holds one certificate and cannot be
    // what used up the checks.
    EXPECT_NE(message.find("signature checks: the store holds too many look-alike issuers"), std::string::npos) << message;
}

// Each line of a batch is judged, and reported, by its own profile.
TEST_F(ReportCli, BatchLinesNameTheirProfiles) {
    // Both lines check the same bundle for the same host; only the profile differs. The second
    // line names none and must come out as "default", not inherit "web" from the line before.
    const std::string manifest =
        dir_->write("profiles.jsonl", "{\"id\":1,\"cert\":\"" + bundle_ + "\",\"host\":\"www.example.test\",\"profile\":\"web\"}\n"
                                      "{\"id\":2,\"cert\":\"" + bundle_ + "\",\"host\":\"www.example.test\"}\n");
    const ToolRun run = runReport({"--batch", manifest, "--ca-store", ca_, "--no-progress"});
    EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
    std::vector<std::string> profiles;
    // Takes the output one line at a time, as each report ends with a line feed. A last piece
    // without one would not be counted, and the comparison below would then fail on the number of
    // profiles.
    for (std::size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
        profiles.push_back(nlohmann::json::parse(run.out.substr(start, end - start))["profile"]);
    }
    // Compared as a sequence, so the reports must also come in the order of the manifest's lines.
    EXPECT_EQ(profiles, (std::vector<std::string>{"web", "default"}));
}

// A bundle named with a terminal's controls and a byte that is not UTF-8,
// checked for a host with a bidi override: both formats show the names
// escaped, so no line of the summary is faked and the JSON reads back the
// same escaped text.
TEST_F(ReportCli, NamesFromTheInputAreShownEscapedInEveryFormat) {
    // The line feed followed by "PASS " would look like a passed check in the summary if it were
    // printed raw. The leaf comes from a chain of its own, unrelated to ca_, so this test looks at
    // the texts and leaves the verdict alone.
    const std::string bundle = dir_->write("b\x1b[2J\r\nPASS \xff.pem", factory::pem(factory::typicalChain().leaf.get()));
    // A raw string, so \x1b, \r, \n and \xff are here the visible characters that the report must
    // show in place of the bytes.
    const std::string shownBundle = dir_->path() + R"(/b\x1b[2J\r\nPASS \xff.pem)";
    const Args args = {"--ca", ca_, "--cert", bundle, "--host", "www.example.test\xe2\x80\xae"};
    Args text = args;
    text.insert(text.end(), {"--format", "text"});
    const ToolRun summary = runReport(text);
    // Line feeds are not in this set, since the summary has lines of its own. The next check
    // covers the one in the file name, by requiring the whole escaped name on a single line.
    EXPECT_EQ(summary.out.find_first_of("\x1b\r\xff"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("PASS load-cert  " + shownBundle + ": 1 certificate\n"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find(R"(not www.example.test\u202e)"), std::string::npos) << summary.out;
    const ToolRun json = runReport(args);
    EXPECT_EQ(json.out.find_first_of("\x1b\r\xff"), std::string::npos) << json.out;
    // Parsing removes JSON's own escaping, so what is compared below is the escaped text once
    // over, the same as in the summary.
    const nlohmann::json report = nlohmann::json::parse(json.out);
    // Index 0 is the CA's certificate; the bundle's leaf follows it.
    EXPECT_EQ(report["certificates"][1]["file"], shownBundle);
    EXPECT_EQ(report["host"], R"(www.example.test\u202e)");
}

TEST_F(ReportCli, TextIsColouredOnlyWhenAskedOrOnATerminal) {
    // With no mode the run ends with 101 and its stages are skipped, which gives the coloured run
    // below a SKIP to look for.
    const Args args = {"--format", "text", "--cert", bundle_};
    const ToolRun plain = runReport(args);  // standard output is a file here
    EXPECT_EQ(plain.exitStatus, 1);
    EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
    EXPECT_NE(plain.out.find("outcome: 101 Input Parameters error\n"), std::string::npos);
    Args always = args;
    always.insert(always.end(), {"--color", "always"});
    // The third argument adds to the program's environment. NO_COLOR is the common way to ask
    // programs for plain output, so it is set here to contradict the option.
    const ToolRun coloured = runReport(always, "/dev/null", {"NO_COLOR=1"});
    EXPECT_NE(coloured.out.find("\x1b[2mSKIP\x1b[0m"), std::string::npos) << "always wins over NO_COLOR";
}

}  // namespace
