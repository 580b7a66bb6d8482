// certcheck-report on a bundle that holds its key: a PKCS #12 file made by
// the openssl command line at test time, and a PEM bundle with its key
// block beside the certificates. Each is judged as the same material
// written as separate PEM files, and certcheck itself reads neither.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <openssl/pkcs12.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cert_factory.h"
#include "run_tool.h"

// POSIX leaves this declaration to the program. It is passed on so that the child gets the test's
// own environment.
extern char** environ;

namespace {

using Args = std::vector<std::string>;

// `openssl ARGS`, its output to /dev/null; nullopt when it cannot be run.
std::optional<int> runOpenssl(const Args& args) {
    // The first element is the program's name, as argv[0].
    std::vector<std::string> all{"openssl"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `all`, which must not change or grow until the child
    // has been spawned. The copy is needed because posix_spawnp takes char* and the arguments are
    // const.
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A command that reads its standard input gets an end of file at once and cannot hang the
    // test.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Looks for the program in PATH, and returns an error number directly instead of setting
    // errno.
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    // Done before the result is looked at, so that both ways out release it.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    // A child ended by a signal counts as not run. One that exits with an error still gives a
    // value, so callers that need success compare with 0.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

// A PKCS #12 file with two key bags, which the command line does not write.
std::string twoKeyPkcs12(X509* leaf, EVP_PKEY* first, EVP_PKEY* second, const char* pass) {
    // The stack starts as null, and the first PKCS12_add_cert allocates it; the stack of safes
    // below works the same way.
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    PKCS12_add_cert(&bags, leaf);
    // The key is encrypted inside its own bag, with 2048 iterations.
    PKCS12_add_key(&bags, first, 0, 2048, NID_aes_256_cbc, pass);
    PKCS12_add_key(&bags, second, 0, 2048, NID_aes_256_cbc, pass);
    STACK_OF(PKCS7)* safes = nullptr;
    // An algorithm of -1 leaves the safe itself unencrypted; the keys are still protected by their
    // bags.
    PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
    // The safe holds an encoded copy of the bags, so the stack and its elements can go. The same
    // holds for the safes once PKCS12_add_safes has packed them.
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    // The MAC is computed over the finished safes and so comes last. A length of -1 means that the
    // pass phrase ends at its NUL.
    PKCS12_set_mac(p12, pass, -1, nullptr, 0, 2048, nullptr);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PKCS12 allocates the buffer itself, and it has to be released with
    // OPENSSL_free.
    const int size = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    // DER may hold zero bytes, so the string is built from the size and not from a terminator.
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return out;
}

// Writes one set of files for a whole suite, which the tests read by name. GoogleTest runs the
// suite setup once for this class and again for the parameterized class derived from it, so the
// static members are assigned anew there. A test may add files of its own but must leave the
// shared ones alone.
class BundledKeyCli : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        chain_ = factory::typicalChain({"www.example.test"});
        files_ = factory::writeChainFiles(*dir_, chain_);
        leafOnly_ = dir_->write("leaf.pem", factory::pem(chain_.leaf.get()));
        otherKey_ = factory::rsaKey(0);
        dir_->write("pass", "example\n");
        dir_->write("wrong", "not it\n");
        // Asks whether the program runs at all, not whether it succeeds. When it does not, the
        // remaining files are never written, and SetUp skips the tests that would read them.
        opensslMissing_ = !runOpenssl({"version"}).has_value();
        if (opensslMissing_) return;
        exportTo("modern.p12", {"-passout", "pass:example"});
        // The -legacy option makes openssl use the older algorithms that files from older software
        // still carry.
        exportTo("legacy.p12", {"-legacy", "-passout", "pass:example"});
        exportTo("no-mac.p12", {"-nomac", "-passout", "pass:example"});
        exportTo("empty.p12", {"-passout", "pass:"});
        // An iteration count high enough to be refused: the matching case expects "key.over-limit"
        // and not a slow success.
        exportTo("over-limit.p12", {"-iter", "1000001", "-passout", "pass:example"});
        // Exported directly because exportTo always passes a key. With -nokeys the file holds the
        // certificates alone.
        ASSERT_EQ(runOpenssl({"pkcs12", "-export", "-nokeys", "-in", files_.bundle, "-out", path("no-key.p12"),
                              "-passout", "pass:example"}),
                  0);
        dir_->write("two-keys.p12", twoKeyPkcs12(chain_.leaf.get(), chain_.leafKey.get(), otherKey_.get(), "example"));
        // The key comes first, so it is block 1, the number CombinedPemNamesTheKeyBlock looks for.
        // In the encrypted variant the key comes last, so between them the two files cover both
        // positions.
        dir_->write("combined.pem", factory::pkcs8Pem(chain_.leafKey.get()) + factory::pem(chain_.leaf.get()) +
                                        factory::pem(chain_.inter.get()));
        dir_->write("combined-encrypted.pem", factory::pem(chain_.leaf.get()) + factory::pem(chain_.inter.get()) +
                                                  factory::encryptedPkcs8Pem(chain_.leafKey.get(), "example"));
        // Two key blocks, so which key to use is not settled, as in two-keys.p12.
        dir_->write("combined-two-keys.pem", factory::pem(chain_.leaf.get()) + factory::pkcs8Pem(chain_.leafKey.get()) +
                                                 factory::pkcs8Pem(otherKey_.get()));
    }
    // Resets the directory alone; the other members stay until the next suite setup overwrites
    // them or the program ends.
    static void TearDownTestSuite() { dir_.reset(); }

    void SetUp() override {
        // Skipping in SetUp also keeps the test's body from running.
        if (opensslMissing_) GTEST_SKIP() << "the openssl command line is not installed: no PKCS #12 fixture";
    }

    // Valid only between the suite's setup and teardown, while dir_ is set. This is why the
    // parameter table holds bare names.
    static std::string path(const std::string& name) { return dir_->path() + "/" + name; }

    // The leaf's key beside the leaf and the intermediate, as the bundle.
    static void exportTo(const std::string& name, const Args& options) {
        // The caller's options come last and must supply -passout, or openssl would ask for a pass
        // phrase.
        Args args{"pkcs12", "-export", "-in", files_.bundle, "-inkey", files_.key, "-out", path(name)};
        args.insert(args.end(), options.begin(), options.end());
        ASSERT_EQ(runOpenssl(args), 0) << name;
    }

    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline factory::Chain chain_;
    static inline factory::ChainFiles files_;
    static inline std::string leafOnly_;
    static inline crypto::KeyPtr otherKey_;
    static inline bool opensslMissing_ = false;
};

// The parts of a single report that the table compares, with null and absent values flattened to
// "" so that a case can be written as one short initializer.
struct Outcome {
    int exitStatus;
    int code;
    std::string mode;  // "" for null
    std::string failedId;  // the failing check's first finding; "" when none failed
};

// Standard output must be one JSON document; anything else throws and fails the test.
Outcome outcomeOf(const ToolRun& run) {
    const nlohmann::json report = nlohmann::json::parse(run.out);
    Outcome outcome{run.exitStatus, report["outcome"]["code"].get<int>(),
                    report["mode"].is_null() ? "" : report["mode"].get<std::string>(), ""};
    // Takes the first failed check in report order and stops there, so later failures do not
    // replace it. A failed check is expected to have at least one finding.
    for (const nlohmann::json& check : report["checks"]) {
        if (check["status"] == "failed") {
            outcome.failedId = check["findings"][0]["id"];
            break;
        }
    }
    return outcome;
}

struct BundleCase {
    const char* name;
    std::string bundle;    // in the fixture's directory
    // May hold placeholders, since the table is built before the fixture has a directory: "CA"
    // stands for the CA file's path, and "FILE:pass" for the file "pass" in the fixture's
    // directory.
    Args options;          // beside --cert and --host
    Outcome expected;
};
void PrintTo(const BundleCase& c, std::ostream* os) { *os << c.name; }

// BundledKeyCli is a testing::Test already, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class BundledKeyCases : public BundledKeyCli, public testing::WithParamInterface<BundleCase> {};

TEST_P(BundledKeyCases, LoadsAsTheSameMaterialInSeparateFiles) {
    const BundleCase& c = GetParam();
    Args args{"--cert", path(c.bundle), "--host", "www.example.test"};
    // Just an option that is exactly "CA" is replaced, so "--ca" passes through.
    for (const std::string& option : c.options) args.push_back(option == "CA" ? files_.ca : option);
    for (std::string& arg : args) {
        // Five is the length of "FILE:". The paths put in above do not begin with it and stay as
        // they are.
        if (arg.starts_with("FILE:")) arg = path(arg.substr(5));
    }
    const ToolRun run = runReport(args);
    // On a failure the start of the report is shown, cut so that a long one does not flood the
    // log.
    SCOPED_TRACE(run.out.substr(0, 2000));
    const Outcome got = outcomeOf(run);
    EXPECT_EQ(got.exitStatus, c.expected.exitStatus);
    EXPECT_EQ(got.code, c.expected.code);
    EXPECT_EQ(got.mode, c.expected.mode);
    EXPECT_EQ(got.failedId, c.expected.failedId);
    if (c.expected.code == 0) {
        EXPECT_EQ(nlohmann::json::parse(run.out)["outcome"]["message"], "success");
    }
}

// The mode follows from what is given: modern.p12 with a CA is "full" and without one "pair",
// while no-key.p12 with a CA is "chain". Without a CA the same keyless file has nothing to be
// checked against, so it is an error of mode "pair". A key that cannot be had gives code 203 and
// exit status 2 whatever the cause, so the finding's id tells the causes apart. A file with an
// empty pass phrase loads when none is given, but one with a real phrase then fails as a wrong
// one.
INSTANTIATE_TEST_SUITE_P(
    Bundles, BundledKeyCases,
    testing::Values(
        BundleCase{"modern_full", "modern.p12", {"--ca", "CA", "--pass-file", "FILE:pass"}, {0, 0, "full", ""}},
        BundleCase{"modern_pair", "modern.p12", {"--pass-file", "FILE:pass"}, {0, 0, "pair", ""}},
        BundleCase{"legacy_rc2", "legacy.p12", {"--ca", "CA", "--pass-file", "FILE:pass"}, {0, 0, "full", ""}},
        BundleCase{"empty_pass_phrase_none_given", "empty.p12", {"--ca", "CA"}, {0, 0, "full", ""}},
        BundleCase{"wrong_pass_phrase", "modern.p12", {"--ca", "CA", "--pass-file", "FILE:wrong"},
                   {2, 203, "full", "key.wrong-pass-phrase"}},
        BundleCase{"no_pass_phrase_given", "modern.p12", {"--ca", "CA"}, {2, 203, "full", "key.wrong-pass-phrase"}},
        BundleCase{"no_mac", "no-mac.p12", {"--ca", "CA", "--pass-file", "FILE:pass"}, {2, 203, "full", "pkcs12.no-mac"}},
        BundleCase{"iterations_over_limit", "over-limit.p12", {"--ca", "CA", "--pass-file", "FILE:pass"},
                   {2, 203, "full", "key.over-limit"}},
        BundleCase{"two_keys", "two-keys.p12", {"--ca", "CA", "--pass-file", "FILE:pass"},
                   {2, 203, "full", "bundle.key-count"}},
        BundleCase{"no_key_where_one_is_needed", "no-key.p12", {"--pass-file", "FILE:pass"},
                   {2, 203, "pair", "bundle.key-count"}},
        BundleCase{"no_key_beside_a_ca", "no-key.p12", {"--ca", "CA", "--pass-file", "FILE:pass"}, {0, 0, "chain", ""}},
        BundleCase{"combined_pem_key_first", "combined.pem", {"--ca", "CA"}, {0, 0, "full", ""}},
        BundleCase{"combined_pem_key_first_pair", "combined.pem", {}, {0, 0, "pair", ""}},
        BundleCase{"combined_pem_encrypted_key", "combined-encrypted.pem", {"--ca", "CA", "--pass-file", "FILE:pass"},
                   {0, 0, "full", ""}},
        BundleCase{"combined_pem_two_keys", "combined-two-keys.pem", {"--ca", "CA"},
                   {2, 203, "full", "bundle.key-count"}}),
    [](const testing::TestParamInfo<BundleCase>& info) { return std::string(info.param.name); });

// A manifest line whose bundle holds the key needs no "key": each line's
// report is what a single run of the same files gives, mode and all.
TEST_F(BundledKeyCli, BatchLinesWithoutAKeyReadTheBundlesKey) {
    // One manifest line with the outcome expected of it. The same fields are used again below to
    // build the command line of the matching single run.
    struct Line {
        const char* id;
        const char* cert;
        bool withCa;
        const char* passFile;  // "" for none
        unsigned code;
        const char* mode;  // nullptr for null
    };
    // The wrong phrase and the missing key fail in the middle of the list, and the lines after
    // them must still be reported. The last line is a lone certificate with neither CA nor key: no
    // mode fits it, so its mode is null.
    const std::vector<Line> lines = {
        {"pkcs12_full", "modern.p12", true, "pass", 0, "full"},
        {"pkcs12_pair", "modern.p12", false, "pass", 0, "pair"},
        {"pkcs12_legacy", "legacy.p12", true, "pass", 0, "full"},
        {"pkcs12_wrong_pass", "modern.p12", false, "wrong", 203, "pair"},
        {"pkcs12_no_key", "no-key.p12", false, "pass", 203, "pair"},
        {"combined_full", "combined.pem", true, "", 0, "full"},
        {"combined_pair", "combined.pem", false, "", 0, "pair"},
        {"pem_of_no_key", "leaf.pem", false, "", 101, nullptr},
    };
    std::string manifest;
    for (const Line& line : lines) {
        // The certificate and pass phrase files are bare names, which have to be found from the
        // manifest's directory, where the fixture wrote them.
        nlohmann::json set = {{"id", line.id}, {"cert", line.cert}, {"host", "www.example.test"}};
        if (line.withCa) set["ca"] = files_.ca;
        if (*line.passFile != '\0') set["pass_file"] = line.passFile;
        // dump() without an indent keeps the object on one line, as the format of one set per line
        // needs.
        manifest += set.dump() + "\n";
    }
    // Progress is turned off so that standard error can be required to be empty.
    const ToolRun batch = runReport({"--batch", dir_->write("fleet.jsonl", manifest), "--no-progress"});
    EXPECT_EQ(batch.err, "");
    const std::vector<nlohmann::json> reports = reportLinesOf(batch.out);
    // Reports are matched to lines by position below, so their number must agree first. The check
    // of each id then shows that the order was kept.
    ASSERT_EQ(reports.size(), lines.size()) << batch.out.substr(0, 2000);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        SCOPED_TRACE(line.id);
        const nlohmann::json& report = reports[i];
        EXPECT_EQ(report["id"], line.id);
        EXPECT_EQ(report["outcome"]["code"], line.code) << report["outcome"];
        // A null pointer must not reach the JSON constructor as a string, so the null value is
        // made explicitly.
        EXPECT_EQ(report["mode"], line.mode ? nlohmann::json(line.mode) : nlohmann::json(nullptr));
        // A single run has no manifest to resolve names against, so it gets full paths.
        Args single{"--cert", path(line.cert), "--host", "www.example.test"};
        if (line.withCa) single.insert(single.end(), {"--ca", files_.ca});
        if (*line.passFile != '\0') single.insert(single.end(), {"--pass-file", path(line.passFile)});
        const nlohmann::json alone = nlohmann::json::parse(runReport(single).out);
        // These three parts are compared whole; other fields are left out of the comparison.
        EXPECT_EQ(report["outcome"], alone["outcome"]);
        EXPECT_EQ(report["mode"], alone["mode"]);
        EXPECT_EQ(report["checks"], alone["checks"]);
    }
}

// The same chain and key as separate PEM files: both tools agree on it, and
// the report on the bundle that holds the key says what it says on them.
TEST_F(BundledKeyCli, PemEquivalentGivesTheSameOutcome) {
    // runBoth is given the single-dash options of certcheck, while runReport takes the double-dash
    // ones.
    const ToolRun pem = runBoth({"-ca", files_.ca, "-cert", files_.bundle, "-key", files_.key, "-host", "www.example.test"});
    EXPECT_EQ(pem.exitStatus, 0);
    const ToolRun separate = runReport({"--ca", files_.ca, "--cert", files_.bundle, "--key", files_.key, "--host",
                                        "www.example.test"});
    // The run on separate files does not depend on the bundle, so it is made once, above the loop.
    for (const char* bundle : {"modern.p12", "legacy.p12", "combined-encrypted.pem"}) {
        const ToolRun together = runReport({"--ca", files_.ca, "--cert", path(bundle), "--pass-file", path("pass"),
                                            "--host", "www.example.test"});
        SCOPED_TRACE(bundle);
        const nlohmann::json a = nlohmann::json::parse(together.out);
        const nlohmann::json b = nlohmann::json::parse(separate.out);
        EXPECT_EQ(a["outcome"], b["outcome"]);
        EXPECT_EQ(a["mode"], b["mode"]);
        // For the chain only the length is compared; for the key it is the public half, which must
        // be the same however the private key was stored.
        EXPECT_EQ(a["chain"].size(), b["chain"].size());
        EXPECT_EQ(a["key"]["public_key"], b["key"]["public_key"]);
    }
}

// The leaf is found by its key, whichever order the file stores it in.
TEST_F(BundledKeyCli, ServerCertificateIsTheOneTheKeyBelongsTo) {
    const ToolRun run = runReport({"--ca", files_.ca, "--cert", path("modern.p12"), "--pass-file", path("pass"),
                                   "--host", "www.example.test"});
    const nlohmann::json report = nlohmann::json::parse(run.out);
    // One certificate comes from the CA file and two from the bundle. An ASSERT, since index 1 is
    // read next.
    ASSERT_EQ(report["certificates"].size(), 3u);
    EXPECT_EQ(report["certificates"][1]["role"], "server");
    EXPECT_EQ(report["certificates"][1]["subject"].get<std::string>().find("www.example.test") != std::string::npos, true);
    // The key was stored with its own certificate, so nothing may suggest that it belongs to
    // another block.
    for (const nlohmann::json& hint : report["hints"]) EXPECT_NE(hint["id"], "key.matches-other-block");
}

// certcheck-report names the block that held the key in place of the hint
// that tells certcheck's users to move it.
TEST_F(BundledKeyCli, CombinedPemNamesTheKeyBlock) {
    const ToolRun run = runReport({"--ca", files_.ca, "--cert", path("combined.pem"), "--host", "www.example.test"});
    const nlohmann::json report = nlohmann::json::parse(run.out);
    bool named = false;
    for (const nlohmann::json& hint : report["hints"]) {
        EXPECT_NE(hint["id"], "bundle.not-certificate");
        // Blocks are counted from 1, and combined.pem begins with its key. The flag stays false
        // when the hint is missing, so both a missing hint and a wrong block number fail below.
        if (hint["id"] == "bundle.holds-key") named = hint["block"] == 1;
    }
    EXPECT_TRUE(named) << run.out.substr(0, 2000);
}

// A key file given keeps the bundle's rules as they were: a key block in it
// is no certificate.
TEST_F(BundledKeyCli, KeyFileGivenKeepsTheBundleRules) {
    // The key given by -key is the leaf's own, so the pair itself matches; the failure comes from
    // the key block inside the bundle.
    const ToolRun run = runBoth({"-ca", files_.ca, "-cert", path("combined.pem"), "-key", files_.key, "-host",
                                 "www.example.test"});
    EXPECT_EQ(run.exitStatus, 2);
}

// certcheck reads PEM only: a PKCS #12 file is what any file without a PEM
// block is to it, and combined PEM without -key is no mode.
TEST_F(BundledKeyCli, CertcheckIsUnchanged) {
    // Five bytes with no PEM block, as the yardstick for what certcheck says of such a file.
    const std::string garbage = dir_->write("garbage.bin", std::string("\x30\x03\x02\x01\x03", 5));
    for (const char* bundle : {"modern.p12", "legacy.p12", "empty.p12"}) {
        const ToolRun p12 = runCertcheck({"-ca", files_.ca, "-cert", path(bundle), "-host", "www.example.test"});
        const ToolRun other = runCertcheck({"-ca", files_.ca, "-cert", garbage, "-host", "www.example.test"});
        EXPECT_EQ(p12.exitStatus, 2) << bundle;
        // The two runs name different files, so equal output also requires that certcheck does not
        // repeat the path.
        EXPECT_EQ(p12.out, other.out) << bundle;
        EXPECT_EQ(p12.err, other.err) << bundle;
    }
    // Without -ca and -key the key block must make no difference: the result is that of the leaf
    // certificate alone.
    const ToolRun combined = runCertcheck({"-cert", path("combined.pem"), "-host", "www.example.test"});
    const ToolRun leafOnly = runCertcheck({"-cert", leafOnly_, "-host", "www.example.test"});
    EXPECT_EQ(combined.exitStatus, leafOnly.exitStatus);
    EXPECT_EQ(combined.out, leafOnly.out);
    // With a CA there is a chain to check, and the key block in the bundle is then an error.
    const ToolRun combinedChain = runCertcheck({"-ca", files_.ca, "-cert", path("combined.pem"), "-host", "www.example.test"});
    EXPECT_EQ(combinedChain.exitStatus, 2);
}

}  // namespace
