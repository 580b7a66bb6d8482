// A run kept as data: every check runs once the files have loaded, the
// outcome is the first failure in stage order, and the facts and hints say
// what the material holds.

#include "check_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "anchor_cache.h"
#include "cert_factory.h"

namespace {

using factory::CertBuilder;

// The name that the suite's leaf serves and that request() asks for by default, so a test gets a
// host mismatch just by passing another name.
const char* const kHost = "www.example.com";
// In seconds, the unit of the offsets given to CertBuilder's validity(): (-kDay, 45 * kDay) began
// yesterday and ends 45 days from now.
constexpr long kDay = 86400;

// A stage missing from the report also reads as notRun, so a check for notRun does not prove that
// the stage is listed.
StageStatus statusOf(const CheckRun& report, Stage stage) {
    for (const StageReport& check : report.checks) {
        if (check.stage == stage) return check.status;
    }
    return StageStatus::notRun;
}

// Gives the first finding's id only. A stage without findings and a stage that is not listed both
// give the empty string, so tests that expect several findings read the list themselves.
std::string idOf(const CheckRun& report, Stage stage) {
    for (const StageReport& check : report.checks) {
        if (check.stage == stage && !check.findings.empty()) return std::string(check.findings.front().id);
    }
    return "";
}

// The pointer points into the vector passed in: it holds only while that vector lives unchanged,
// so callers keep the report in a local variable. Null means that no finding has the id.
const Finding* findingOf(const std::vector<Finding>& findings, std::string_view id) {
    auto found = std::find_if(findings.begin(), findings.end(), [id](const Finding& finding) { return finding.id == id; });
    return found == findings.end() ? nullptr : &*found;
}

// A set drops order and repeats, which suits comparing which hints were raised. A test that cares
// how often a hint appears has to count in report.hints.
std::set<std::string> hintIds(const CheckRun& report) {
    std::set<std::string> ids;
    for (const Finding& hint : report.hints) ids.insert(std::string(hint.id));
    return ids;
}

// One directory and one certificate chain serve the whole suite. Tests add files of their own to
// the directory, some under the same name (hint.pem), so each writes its file just before the run
// that reads it and leaves the shared files and chain_ unchanged.
class CheckRunTest : public testing::Test {
protected:
    // GoogleTest calls this once, before the suite's first test. The directory has to exist before
    // writeChainFiles() can put the CA file, the bundle and the key in it.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        chain_ = std::make_unique<factory::Chain>(factory::typicalChain({kHost}));
        const factory::ChainFiles files = factory::writeChainFiles(*dir_, *chain_);
        ca_ = files.ca;
        bundle_ = files.bundle;
        key_ = files.key;
    }
    // Releases the keys, certificates and directory after the suite's last test, while main is
    // still running, rather than leaving them to the destruction of statics at exit.
    static void TearDownTestSuite() {
        chain_.reset();
        dir_.reset();
    }

    // The paths decide the mode: all three ask for a full run, an empty CA path for pair mode and
    // an empty key path for chain mode. A caller that passes an empty host also sets checkHost to
    // false.
    static CheckRequest request(std::string ca, std::string cert, std::string key, std::string host = kHost) {
        CheckRequest asked;
        asked.caPath = std::move(ca);
        asked.certPath = std::move(cert);
        asked.keyPath = std::move(key);
        asked.host = std::move(host);
        // Taken for each request, after its certificates were built, so slightly less time is left
        // than the builder was given. Tests that expect an exact number of days must allow for
        // that.
        asked.now = std::time(nullptr);
        return asked;
    }

    // Static because SetUpTestSuite() has no fixture object to work on, and inline so that no
    // definition is needed outside the class. Pointers let the suite choose when the objects are
    // made and released.
    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline std::unique_ptr<factory::Chain> chain_;
    static inline std::string ca_, bundle_, key_;
};

// The baseline for the other tests: with nothing wrong in the files there is no failure, no
// warning and no hint, so whatever another test sees comes from what it changed.
TEST_F(CheckRunTest, PassingRunReportsEveryStageTheChainAndTheKeysOwner) {
    const CheckRun report = runChecks(request(ca_, bundle_, key_));
    EXPECT_EQ(report.mode, CheckMode::full);
    EXPECT_EQ(report.outcome.code, 0u);
    EXPECT_EQ(report.outcome.message, "success");
    for (const StageReport& check : report.checks) EXPECT_EQ(check.status, StageStatus::passed);
    // The chain runs from the leaf up to the CA. A BlockRef is a file's path and a block number
    // that starts at 1 in each file, so the CA is block 1 of its own file and not block 3.
    const std::vector<BlockRef> chain{{bundle_, 1}, {bundle_, 2}, {ca_, 1}};
    EXPECT_EQ(report.chain, chain);
    // Certificates are listed in loading order, the CA file before the bundle, unlike the chain
    // above. Index 0 is therefore the CA, 1 the leaf and 2 the intermediate. The assertion stops
    // the test before a short list is indexed.
    ASSERT_EQ(report.certificates.size(), 3u);
    EXPECT_EQ(report.certificates[0].role, Role::ca);
    EXPECT_EQ(report.certificates[1].role, Role::server);
    EXPECT_EQ(report.certificates[1].dnsNames, std::vector<std::string>{kHost});
    EXPECT_EQ(report.certificates[1].line, 1u);
    // The intermediate follows the leaf in the same file, so its line depends on how long the
    // leaf's PEM text is. Only the first block has a line that can be fixed here.
    EXPECT_GT(report.certificates[2].line, 1u);
    EXPECT_TRUE(std::all_of(report.certificates.begin(), report.certificates.end(),
                            [](const CertificateFacts& facts) { return facts.onChain; }));
    ASSERT_TRUE(report.key);
    EXPECT_EQ(report.key->format, "PKCS #1");
    EXPECT_EQ(report.key->publicKey.type, "RSA");
    // The key's owner is the block that holds its public key, here the leaf at the head of the
    // bundle.
    EXPECT_EQ(report.key->matches, (BlockRef{bundle_, 1}));
    EXPECT_TRUE(report.hints.empty());
}

// A set that serves no name of its own keeps its mode, under either
// profile, and leaves the host stage out; the other stages still decide.
TEST_F(CheckRunTest, ASetWithoutAHostRunsEveryStageButTheHost) {
    // Two profiles, each with and without a CA file, make four runs. Leaving out the CA must turn
    // full mode into pair mode under both profiles.
    for (const VerificationProfile& profile : {VerificationProfile(), VerificationProfile::webPki()}) {
        for (const bool withCa : {true, false}) {
            CheckRequest asked = request(withCa ? ca_ : "", bundle_, key_, "");
            // Goes with the empty host: the run is still expected to choose full or pair mode, not
            // to refuse the request for want of a host.
            asked.checkHost = false;
            asked.profile = profile;
            const CheckRun report = runChecks(asked);
            EXPECT_EQ(report.mode, withCa ? CheckMode::full : CheckMode::pair);
            EXPECT_EQ(report.outcome.code, 0u) << report.outcome.message;
            for (const StageReport& check : report.checks) {
                // The host stage is left out in all four runs. Without a CA, loadCa and chain are
                // left out too, as there is nothing to load or to build a chain to; loading the
                // bundle and the key, expiry and pair are still expected to pass.
                const bool runs = check.stage != Stage::host && (withCa || check.stage != Stage::chain) &&
                                  (withCa || check.stage != Stage::loadCa);
                // The stage is cast to a number so that it can be printed; it tells which stage of
                // the loop failed.
                EXPECT_EQ(check.status, runs ? StageStatus::passed : StageStatus::notRun) << static_cast<int>(check.stage);
            }
        }
    }
    // The intermediate's key loads without trouble but does not belong to the leaf. The run gets
    // past loading and must fail at the pair stage with 501, which shows that dropping the host
    // check does not drop the stages after it.
    const std::string otherKey = dir_->write("no-host-other-key.pem", factory::traditionalPem(chain_->interKey.get()));
    CheckRequest mismatched = request(ca_, bundle_, otherKey, "");
    mismatched.checkHost = false;
    EXPECT_EQ(runChecks(mismatched).outcome.code, 501u);
}

// Once loaded, every check runs: the outcome is the first failure, and the
// chain stage still reports on the chain when the host did not fit.
TEST_F(CheckRunTest, EveryCheckRunsAndTheFirstFailureDecides) {
    // Only the host is wrong here. The pair and chain stages come later in stage order, so their
    // passed status below shows that a host failure does not end the run.
    const CheckRun report = runChecks(request(ca_, bundle_, key_, "other.example.com"));
    // The exit status is the hundreds digit of the code: 401 gives 4, as 101 gives 1 in the mode
    // test at the end.
    EXPECT_EQ(report.outcome.exitStatus, 4);
    EXPECT_EQ(report.outcome.code, 401u);
    EXPECT_EQ(report.outcome.stage, Stage::host);
    EXPECT_EQ(idOf(report, Stage::host), "host.mismatch");
    EXPECT_EQ(statusOf(report, Stage::pair), StageStatus::passed);
    EXPECT_EQ(statusOf(report, Stage::chain), StageStatus::passed);
    EXPECT_EQ(report.chain.size(), 3u);

    // Two faults at once: the intermediate is missing, so the chain cannot be built, and the key
    // is not the leaf's. Both stages report their finding, but pair comes before chain, so the
    // outcome is 501 and not a chain code.
    const std::string leafAlone = dir_->write("leaf-alone.pem", factory::pem(chain_->leaf.get()));
    const std::string otherKey = dir_->write("other-key.pem", factory::traditionalPem(chain_->interKey.get()));
    const CheckRun broken = runChecks(request(ca_, leafAlone, otherKey));
    EXPECT_EQ(broken.outcome.code, 501u);
    EXPECT_EQ(idOf(broken, Stage::pair), "pair.mismatch");
    EXPECT_EQ(idOf(broken, Stage::chain), "chain.no-issuer");
    // A chain that cannot be completed is reported as far as it got, here the leaf alone.
    EXPECT_EQ(broken.chain, std::vector<BlockRef>{(BlockRef{leafAlone, 1})});
    // The checks are in stage order with chain last, so back() is the chain stage. Its one finding
    // names the leaf, the block whose issuer was not found.
    const std::vector<Finding>& findings = broken.checks.back().findings;
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings.front().certificate, (BlockRef{leafAlone, 1}));
}

// Files load in the order CA, bundle, key, and a failure ends the run there, unlike the later
// stages, which run even after one has failed. With the bundle missing, the key is not loaded and
// expiry has no complete material to look at.
TEST_F(CheckRunTest, LoadingStopsAtTheFirstFileThatFails) {
    bool asked = false;
    CheckRequest asking = request(ca_, dir_->path() + "/missing.pem", key_);
    // The callback records that it was called. Since the bundle fails before the key's turn, the
    // flag must still be false afterwards: nobody is asked for a pass phrase that the run would
    // not use.
    asking.passPhrase = [&asked]() -> Result<std::string> {
        asked = true;
        return std::string("secret");
    };
    const CheckRun report = runChecks(asking);
    EXPECT_EQ(report.outcome.code, 202u);
    EXPECT_EQ(idOf(report, Stage::loadCert), "file.unreadable");
    EXPECT_EQ(statusOf(report, Stage::loadKey), StageStatus::notRun);
    EXPECT_EQ(statusOf(report, Stage::expiry), StageStatus::notRun);
    EXPECT_FALSE(asked);
    EXPECT_EQ(report.certificates.size(), 1u);  // the CA alone

    CheckRequest unreadable = request(ca_, bundle_, key_);
    // The same key loads without a pass phrase in the other tests, yet this failing callback fails
    // the key stage. A callback that is given is therefore called whether or not the key needs it,
    // and its error becomes the outcome's message unchanged.
    unreadable.passPhrase = []() -> Result<std::string> {
        return Error::failure("cannot read the pass phrase from /nowhere: No such file or directory");
    };
    const CheckRun keyless = runChecks(unreadable);
    EXPECT_EQ(keyless.outcome.code, 203u);
    EXPECT_EQ(keyless.outcome.message, "cannot read the pass phrase from /nowhere: No such file or directory");
    EXPECT_EQ(idOf(keyless, Stage::loadKey), "key.pass-phrase-unreadable");
}

TEST_F(CheckRunTest, ABlockThatFailsIsListedWithItsErrorAndNothingAfterIt) {
    // Blocks 1 and 2 are good, block 3 is framed as a certificate but does not parse as one, and
    // block 4 is good again. Loading must stop at block 3, so block 4 shows whether anything after
    // the failure is still listed.
    const std::string bundle = dir_->write(
        "broken.pem", factory::pem(chain_->leaf.get()) + factory::pem(chain_->inter.get()) +
                          "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n" + factory::pem(chain_->root.get()));
    const CheckRun report = runChecks(request(ca_, bundle, key_));
    EXPECT_EQ(report.outcome.code, 202u);
    EXPECT_EQ(idOf(report, Stage::loadCert), "certificate.malformed");
    // The CA, the leaf, the intermediate and the block that failed make four. A fifth entry would
    // mean that reading went on to the root behind the bad block.
    ASSERT_EQ(report.certificates.size(), 4u);
    EXPECT_FALSE(report.certificates[2].error);
    // Asserted, not just expected, because the next line dereferences the error. The entry and the
    // outcome must carry the same text, so a reader can match the two.
    ASSERT_TRUE(report.certificates[3].error);
    EXPECT_EQ(*report.certificates[3].error, report.outcome.message);
}

// A bundle split in two files lists each entry under the file that holds
// it, numbered and lined in that file.
TEST_F(CheckRunTest, ASplitBundleListsEachEntryInItsOwnFile) {
    const std::string cert = dir_->write("cert.pem", factory::pem(chain_->leaf.get()));
    const std::string chain = dir_->write("chain.pem", "# the intermediate\n" + factory::pem(chain_->inter.get()));
    CheckRequest asked = request(ca_, cert, key_);
    asked.chainPath = chain;
    const CheckRun report = runChecks(asked);
    EXPECT_EQ(report.outcome.code, 0u) << report.outcome.message;
    ASSERT_EQ(report.certificates.size(), 3u);
    EXPECT_EQ(report.certificates[1].ref, (BlockRef{cert, 1}));
    EXPECT_EQ(report.certificates[1].line, 1u);
    // Numbering starts again in the second file: the intermediate is block 1 of chain.pem, not
    // block 2 of a joined bundle.
    EXPECT_EQ(report.certificates[2].ref, (BlockRef{chain, 1}));
    EXPECT_EQ(report.certificates[2].line, 2u);
    // The chain crosses three files, each block named by the file that holds it.
    EXPECT_EQ(report.chain, (std::vector<BlockRef>{{cert, 1}, {chain, 1}, {ca_, 1}}));
}

// A CA file parsed once for a batch is named in each set's report as that
// set spelled it.
TEST_F(CheckRunTest, ASharedCaFileIsNamedAsEachSetSpellsIt) {
    // Declared outside the loop because both runs must share it; each request holds only a pointer
    // to it, so it has to outlive them.
    AnchorCache anchors;
    // The extra "/./" gives a different string for the same file. A cache that compared paths as
    // written would parse the file twice, and one that kept the first spelling in its entries
    // would put the wrong name in the second report.
    const std::string spelledAgain = dir_->path() + "/./" + std::filesystem::path(ca_).filename().string();
    for (const std::string& ca : {ca_, spelledAgain}) {
        CheckRequest asked = request(ca, bundle_, key_);
        asked.anchors = &anchors;
        const CheckRun report = runChecks(asked);
        ASSERT_FALSE(report.certificates.empty());
        EXPECT_EQ(report.certificates[0].ref, (BlockRef{ca, 1}));
        EXPECT_EQ(report.chain.back(), (BlockRef{ca, 1}));
    }
    // Two runs with two spellings leave one parsed file.
    EXPECT_EQ(anchors.caFiles(), 1u);
}

// Each hint, from a bundle that shows its condition.
TEST_F(CheckRunTest, HintsAreRaisedWhereTheirConditionHolds) {
    const factory::Chain& c = *chain_;
    const std::string leaf = factory::pem(c.leaf.get());
    const std::string inter = factory::pem(c.inter.get());
    const std::string root = factory::pem(c.root.get());
    // A key that no certificate of the chain holds. It serves both for the unrelated certificate
    // and for the case where the key matches no block.
    const crypto::KeyPtr strayKey = factory::rsaKey(3);
    const std::string stray = factory::pem(CertBuilder("stray.example.com").key(strayKey.get()).selfSigned().get());
    // This leaf and the next two reuse the leaf's key, name and extended key usage, so the key
    // still matches and no web hint appears. Only the date or the added extension can change the
    // result.
    const std::string soon = factory::pem(CertBuilder(kHost)
                                              .key(c.leafKey.get())
                                              .dnsNames({kHost})
                                              .extension("extendedKeyUsage", "serverAuth")
                                              .validity(-kDay, 45 * kDay)
                                              .signedBy(c.inter.get(), c.interKey.get())
                                              .get());
    const std::string future = factory::pem(CertBuilder(kHost)
                                                .key(c.leafKey.get())
                                                .dnsNames({kHost})
                                                .extension("extendedKeyUsage", "serverAuth")
                                                .validity(kDay, 90 * kDay)
                                                .signedBy(c.inter.get(), c.interKey.get())
                                                .get());
    // Names where its issuer can be fetched. Its case uses it as the whole bundle, without the
    // intermediate, because the hint needs an issuer that is missing as well as a URL.
    const std::string withUrl =
        factory::pem(CertBuilder(kHost)
                         .key(c.leafKey.get())
                         .dnsNames({kHost})
                         .extension("extendedKeyUsage", "serverAuth")
                         .validity(-kDay, 90 * kDay)
                         .extension("authorityInfoAccess", "caIssuers;URI:http://ca.example.com/inter.crt")
                         .signedBy(c.inter.get(), c.interKey.get())
                         .get());
    std::string headered = leaf;
    // Goes in just after the BEGIN line: find() gives that line's newline, and one past it is the
    // start of the base64 text. The empty line ends the headers and separates them from the data.
    headered.insert(headered.find('\n') + 1, "Comment: from the portal\n\n");

    // The ids are the complete set expected, so a hint too many fails a case just as a missing one
    // does.
    struct Case {
        const char* name;
        std::string bundle;
        std::set<std::string> ids;
        std::string key = "";  // the leaf's key unless given
    };
    // Each row differs from a good bundle in one respect. In the byte-order mark row the mark
    // hides the intermediate's BEGIN line, so the leaf is the first block seen: that is why the
    // row expects no bundle.server-not-first, although the intermediate is written first, as in
    // the first row.
    const std::vector<Case> cases = {
        // The intermediate taken as the server's certificate has no names and
        // is a CA, without an extended key usage, that signs revocation lists
        // and is valid for longer than a leaf may be.
        {"the intermediate first", inter + leaf,
         {"bundle.server-not-first", "key.matches-other-block", "bundle.unused-block", "web.san-required",
          "web.leaf-profile", "web.leaf-eku-absent", "web.leaf-key-usage", "web.validity-too-long"}},
        {"the CA in the bundle", leaf + inter + root, {"bundle.contains-ca"}},
        {"a block on no chain", leaf + inter + stray, {"bundle.unused-block"}},
        {"a key appended", leaf + inter + factory::traditionalPem(c.leafKey.get()), {"bundle.not-certificate"}},
        {"a byte-order mark hiding the first block", "\xef\xbb\xbf" + inter + leaf, {"pem.byte-order-mark"}},
        {"an undecodable block", "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n" + leaf + inter,
         {"pem.block-skipped"}},
        {"header lines", headered + inter, {"pem.strict-readers-refuse"}},
        {"a second BEGIN line", "-----BEGIN CERTIFICATE-----\n" + leaf + inter, {"pem.strict-readers-refuse"}},
        {"expiring within twice the margin: the expiry stage's warning, no hint", soon + inter, {}},
        {"not valid yet", future + inter, {"expiry.not-yet-valid"}},
        {"a missing issuer with its URL", withUrl, {"chain.issuer-url"}},
        {"a key of another certificate", leaf + inter, {"key.matches-other-block"},
         factory::traditionalPem(c.interKey.get())},
        {"a key of none", leaf + inter, {"key.matches-none"}, factory::traditionalPem(strayKey.get())},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case overwrites the same file. That works because the run reads it before the next
        // case starts.
        const std::string bundle = dir_->write("hint.pem", test.bundle);
        const std::string key = test.key.empty() ? key_ : dir_->write("hint-key.pem", test.key);
        EXPECT_EQ(hintIds(runChecks(request(ca_, bundle, key))), test.ids);
    }
}

// The warning band before the margin: each certificate that loaded and
// does not fail the expiry stage warns in that stage once inside the band,
// with its days left; a leaf below the margin fails and does not warn too.
TEST_F(CheckRunTest, ExpiryNearIsTheExpiryStagesWarningInsideTheBand) {
    const factory::Chain& c = *chain_;
    const std::string inter = factory::pem(c.inter.get());
    // Both arguments are seconds from now. Everything but the dates stays the same, so a different
    // result between two rows comes from the dates, the band or the margin.
    const auto leaf = [&c](long notBefore, long notAfter) {
        return factory::pem(CertBuilder(kHost)
                                .key(c.leafKey.get())
                                .dnsNames({kHost})
                                .extension("extendedKeyUsage", "serverAuth")
                                .validity(notBefore, notAfter)
                                .signedBy(c.inter.get(), c.interKey.get())
                                .get());
    };
    // Whole days are counted, and a moment passes between building and checking. Exactly 45 days
    // would already count as 44 by then; 45 days and an hour still count as 45. Rows that expect
    // no warning can do without it.
    const long hour = 3600;
    const struct {
        const char* name;
        std::string bundle;
        // Holds a number of days left and a percentage of the lifetime passed, both optional. With
        // neither, the band is twice the margin: 61 days left is outside 2 * 30 = 60 but inside 2
        // * 40 = 80. Giving either replaces that default, so 45 days left with a margin of 30 does
        // not warn for a band of 40 days, nor at 50 of 66 percent.
        ExpiryBand band;
        // A leaf with fewer days left than this fails the stage, as with 12 of 30. The
        // intermediate with 20 days left is below the same margin and still only warns.
        std::int64_t margin;
        std::vector<std::string> daysLeft;  // of each expiry.near, in order
    } cases[] = {
        {"45 days, twice the margin", leaf(-kDay, 45 * kDay + hour) + inter, {}, 30, {"45"}},
        {"61 days, outside twice the margin", leaf(-kDay, 61 * kDay + hour) + inter, {}, 30, {}},
        {"twice a margin of its own", leaf(-kDay, 61 * kDay + hour) + inter, {}, 40, {"61"}},
        {"45 days, a band of 40", leaf(-kDay, 45 * kDay + hour) + inter, {40, std::nullopt}, 30, {}},
        {"45 days, a band of 50", leaf(-kDay, 45 * kDay + hour) + inter, {50, std::nullopt}, 30, {"45"}},
        {"under the margin: a failure only", leaf(-kDay, 12 * kDay) + inter, {}, 30, {}},
        {"two thirds of 90 days passed", leaf(-61 * kDay, 29 * kDay + hour) + inter, {std::nullopt, 66}, 20, {"29"}},
        {"half of 90 days passed", leaf(-45 * kDay, 45 * kDay) + inter, {std::nullopt, 66}, 30, {}},
        {"an intermediate inside the band",
         factory::pem(c.leaf.get()) + factory::pem(CertBuilder("Test Intermediate CA")
                                                       .subjectEntry("O", "Test")
                                                       .key(c.interKey.get())
                                                       .asCA(0)
                                                       .validity(-kDay, 20 * kDay + hour)
                                                       .signedBy(c.root.get(), c.rootKey.get())
                                                       .get()),
         {},
         30,
         {"20"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        CheckRequest checked = request(ca_, dir_->write("band.pem", test.bundle), key_);
        checked.expiryBand = test.band;
        checked.marginDays = test.margin;
        const CheckRun report = runChecks(checked);
        // Collected from every stage, not just expiry, so a warning that turned up elsewhere would
        // be caught by the stage check below and would add to the list.
        std::vector<std::string> daysLeft;
        for (const StageReport& check : report.checks) {
            for (const Finding& finding : check.findings) {
                // Other findings, such as the failure of a leaf below the margin, are not what
                // this test counts.
                if (finding.id != "expiry.near") continue;
                EXPECT_EQ(check.stage, Stage::expiry);
                EXPECT_EQ(finding.severity, Severity::warning);
                for (const auto& [name, value] : finding.parameters) {
                    if (name == "days_left") daysLeft.push_back(value);
                }
            }
        }
        // Compares number and order too: a certificate that warned twice would give its days
        // twice.
        EXPECT_EQ(daysLeft, test.daysLeft);
        // The warning replaces a hint about the same thing, so it must not be listed in both
        // places.
        EXPECT_FALSE(hintIds(report).contains("expiry.near"));
    }
}

// A hint about a block that is not labelled CERTIFICATE says what this run
// made of it: the bundle refused, or a certificate read that only stricter
// readers would refuse.
TEST_F(CheckRunTest, ANotCertificateHintAgreesWithTheOutcome) {
    const factory::Chain& c = *chain_;
    // Starts as the ordinary intermediate and gets a new label on both its BEGIN and its END line.
    // The two have to agree, or the text would no longer be a well-formed block.
    std::string relabelled = factory::pem(c.inter.get());
    for (const char* line : {"BEGIN ", "END "}) {
        const std::string from = std::string(line) + "CERTIFICATE", to = std::string(line) + "X509 CERTIFICATE";
        // The first round changes only the BEGIN line, so the second still finds "END CERTIFICATE"
        // as written. Fresh PEM text contains both strings, so find() succeeds each time.
        relabelled.replace(relabelled.find(from), from.size(), to);
    }
    const struct {
        const char* name;
        std::string bundle;
        unsigned code;
        // Only a part of the hint is compared. It is the part that has to agree with the code
        // beside it: code 0 goes with "this tool reads it", 202 with "this tool refuses the
        // bundle".
        std::string says;
    } cases[] = {
        {"an intermediate labelled X509 CERTIFICATE", factory::pem(c.leaf.get()) + relabelled, 0,
         "hint.pem holds a certificate under the label \"X509 CERTIFICATE\": this tool reads it, but "
         "other tools refuse"},
        {"a key appended", factory::pem(c.leaf.get()) + factory::pem(c.inter.get()) + factory::traditionalPem(c.leafKey.get()),
         202, "(this tool refuses the bundle; OpenSSL's reader skips such a block)"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const CheckRun report = runChecks(request(ca_, dir_->write("hint.pem", test.bundle), key_));
        EXPECT_EQ(report.outcome.code, test.code) << report.outcome.message;
        // The list must hold exactly one hint before hints[0] is read.
        ASSERT_EQ(report.hints.size(), 1u);
        EXPECT_EQ(report.hints[0].id, "bundle.not-certificate");
        EXPECT_NE(report.hints[0].text.find(test.says), std::string::npos) << report.hints[0].text;
    }
}

// An intermediate first: the hint says where the server's certificate is,
// by the host, else (no block holds it) as the one block that is no CA and
// issued no other; with two such blocks it does not guess.
TEST_F(CheckRunTest, AServerNotFirstHintNamesTheBlockToMoveFirst) {
    const factory::Chain& c = *chain_;
    const std::string leaf = factory::pem(c.leaf.get()), inter = factory::pem(c.inter.get());
    const crypto::KeyPtr strayKey = factory::rsaKey(3);
    // Self-signed but not made a CA, and it issued nothing in the bundle. That makes it a second
    // block that could be the server's, next to the leaf.
    const std::string stray = factory::pem(CertBuilder("stray.example.com").key(strayKey.get()).selfSigned().get());
    // In the first row block 3 serves the host, so the stray block 2 does not matter. In the
    // second no block serves the host, but the leaf is the one block that is no CA and issued
    // nothing. In the third the leaf and the stray block both fit, so no block may be named.
    const struct {
        const char* name;
        std::string bundle;
        std::string host;
        std::string says;  // empty: names no block to move
    } cases[] = {
        {"the host's certificate", inter + stray + leaf, kHost,
         "; block 3 of " + dir_->path() + "/first.pem holds a certificate for www.example.com: move it first"},
        {"no block for the host: the one that issued nothing", inter + leaf, "other.example.com",
         "; block 2 of " + dir_->path() + "/first.pem is no CA and issued no other block, so it is likely the "
                                          "server's: move it first"},
        {"no block for the host, two candidates", inter + leaf + stray, "other.example.com", ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const CheckRun report = runChecks(request(ca_, dir_->write("first.pem", test.bundle), key_, test.host));
        auto hint = std::find_if(report.hints.begin(), report.hints.end(),
                                 [](const Finding& h) { return h.id == "bundle.server-not-first"; });
        ASSERT_NE(hint, report.hints.end());
        EXPECT_TRUE(hint->text.starts_with("block 1 of " + dir_->path() + "/first.pem is a CA certificate")) << hint->text;
        // With no block to name, the text must end right after the rule itself; anything added
        // after it would be a guess.
        if (test.says.empty()) {
            EXPECT_TRUE(hint->text.ends_with("must come first in the bundle")) << hint->text;
        } else {
            EXPECT_TRUE(hint->text.ends_with(test.says)) << hint->text;
        }
    }
}

// A key file as `openssl ecparam -genkey` writes it fails to load (its
// first block is the curve's parameters); the hint says where the key is and
// gives the command that drops the parameters, the path one shell word.
TEST_F(CheckRunTest, AKeyAfterItsCurvesParametersIsHintedWithTheCommand) {
    const std::string params = "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n";
    const std::string key = factory::traditionalPem(chain_->leafKey.get());
    // DIR stands for the temporary directory, whose path is known only at run time. The command
    // writes a new file and moves it over the old one only if openssl succeeded, so a failure
    // leaves the key as it was. In the quoted row each apostrophe closes the single quotes, adds
    // an apostrophe in double quotes and opens them again.
    const struct {
        const char* name;
        std::string file, contents;
        std::string command;  // empty: no hint
    } cases[] = {
        {"parameters, then the key", "ec.pem", params + key, "openssl ec -in DIR/ec.pem -out DIR/ec.pem.new && mv DIR/ec.pem.new DIR/ec.pem"},
        {"a path the shell would split", "it's ec.pem", params + key,
         R"(openssl ec -in 'DIR/it'"'"'s ec.pem' -out 'DIR/it'"'"'s ec.pem.new' && mv 'DIR/it'"'"'s ec.pem.new' 'DIR/it'"'"'s ec.pem')"},
        {"parameters alone", "params.pem", params, ""},
        {"a certificate first", "cert-first.pem", factory::pem(chain_->leaf.get()) + key, ""},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const CheckRun report = runChecks(request(ca_, bundle_, dir_->write(test.file, test.contents)));
        // Every row fails to load the key, with or without the hint: in each the first block is
        // something other than a key.
        EXPECT_EQ(report.outcome.code, 203u);
        auto hint = std::find_if(report.hints.begin(), report.hints.end(),
                                 [](const Finding& h) { return h.id == "key.parameters-first"; });
        if (test.command.empty()) {
            EXPECT_EQ(hint, report.hints.end());
            // There is no hint to look into, and the checks below would dereference the end
            // iterator.
            continue;
        }
        ASSERT_NE(hint, report.hints.end());
        std::string command = test.command;
        // Searches from the start after each replacement until no DIR is left, so the directory's
        // own path must not contain that text.
        for (std::size_t at; (at = command.find("DIR")) != std::string::npos;) command.replace(at, 3, dir_->path());
        EXPECT_TRUE(hint->text.ends_with("the key is block 2 of " + dir_->path() + "/" + test.file +
                                         ": drop the parameters with " + command))
            << hint->text;
        // The reference points at the key's block, not at the parameters that made loading fail,
        // because the key is what the reader has to find.
        EXPECT_EQ(hint->certificate, (BlockRef{dir_->path() + "/" + test.file, 2}));
        EXPECT_EQ(hint->line, 4u);
    }
}

// A 1024-bit key in an otherwise good set is reported but fails nothing under the standard
// profile, so the code stays 0.
TEST_F(CheckRunTest, SmallRsaKeysOnTheChainAreHinted) {
    const crypto::KeyPtr small = factory::rsaKeyOfBits(1024);
    const std::string leaf = factory::pem(CertBuilder(kHost)
                                              .key(small.get())
                                              .dnsNames({kHost})
                                              .signedBy(chain_->inter.get(), chain_->interKey.get())
                                              .get());
    const std::string bundle = dir_->write("small.pem", leaf + factory::pem(chain_->inter.get()));
    const std::string key = dir_->write("small-key.pem", factory::traditionalPem(small.get()));
    const CheckRun report = runChecks(request(ca_, bundle, key));
    EXPECT_EQ(report.outcome.code, 0u);
    // Counted directly, since hintIds() would merge equal ids into one. The same CA and
    // intermediate raise no hint in the passing run, so both hints come from the small key, which
    // is in the leaf and in the key file.
    EXPECT_EQ(std::count_if(report.hints.begin(), report.hints.end(),
                            [](const Finding& hint) { return hint.id == "key.rsa-small"; }),
              2);
}

// The web profile's verdicts by stage, and the standard profile's hints that
// list the same findings, each whole, without changing its outcome.
TEST_F(CheckRunTest, TheWebProfileDecidesWhereTheStandardOneHints) {
    const factory::Chain& c = *chain_;
    const crypto::KeyPtr small = factory::rsaKeyOfBits(1024);
    // Takes a builder that is already set up and adds the intermediate's signature. The result is
    // PEM text, so it outlasts the certificate, which is freed when the call returns.
    auto leafWith = [&](CertBuilder& builder) {
        return factory::pem(builder.signedBy(c.inter.get(), c.interKey.get()).get());
    };
    // Has the host as its common name only. The standard profile accepts that and gives a hint,
    // while the web profile looks at the alternative names alone and fails the host stage.
    CertBuilder noNames(kHost);
    noNames.key(c.leafKey.get()).extension("extendedKeyUsage", "serverAuth");
    CertBuilder smallKey(kHost);
    smallKey.key(small.get()).dnsNames({kHost});
    CertBuilder otherCommonName("Example Web Server");
    otherCommonName.key(c.leafKey.get()).dnsNames({kHost}).extension("extendedKeyUsage", "serverAuth");
    CertBuilder longLived(kHost);
    // From one day ago to 400 days ahead is 401 days in all. The web profile only warns about it,
    // so the code stays 0.
    longLived.key(c.leafKey.get()).dnsNames({kHost}).extension("extendedKeyUsage", "serverAuth").validity(-kDay, 400 * kDay);
    // Kept as a certificate because it is needed twice: to sign the leaf below and as the second
    // block of the same bundle.
    const crypto::X509Ptr weakInter =
        CertBuilder("Weak Intermediate").key(small.get()).asCA().signedBy(c.root.get(), c.rootKey.get());
    const std::string underWeak =
        factory::pem(CertBuilder(kHost).key(c.leafKey.get()).dnsNames({kHost}).signedBy(weakInter.get(), small.get()).get()) +
        factory::pem(weakInter.get());

    // The paths given choose the mode here too: these rows have either a CA and no key, which is
    // chain mode, or a key and no CA, which is pair mode.
    struct Case {
        const char* name;
        std::string bundle;
        std::string key;  // empty: chain mode
        bool withCa;
        unsigned webCode;
        std::string webId;  // the failing finding of the web run, or its warning
        std::string hint;   // listed by the standard run, which passes
    };
    const std::string inter = factory::pem(c.inter.get());
    // A web code of 0 means that the finding is a warning. A 1024-bit key fails with 601 when an
    // intermediate of the chain holds it, but with 501 in pair mode, where the chain stage does
    // not run and the pair stage has to report it.
    const std::vector<Case> cases = {
        {"no alternative names", leafWith(noNames) + inter, "", true, 401, "web.san-required", "web.san-required"},
        {"a 1024-bit intermediate", underWeak, "", true, 601, "web.key-strength", "web.key-strength"},
        {"a common name among no alternative name", leafWith(otherCommonName) + inter, "", true, 0, "web.cn-not-in-san",
         "web.cn-not-in-san"},
        {"valid for 401 days", leafWith(longLived) + inter, "", true, 0, "web.validity-too-long", "web.validity-too-long"},
        {"pair mode: a 1024-bit key", leafWith(smallKey), factory::traditionalPem(small.get()), false, 501,
         "web.key-strength", "web.key-strength"},
        {"pair mode: no alternative names", leafWith(noNames), factory::traditionalPem(c.leafKey.get()), false, 401,
         "web.san-required", "web.san-required"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string bundle = dir_->write("web.pem", test.bundle);
        const std::string key = test.key.empty() ? "" : dir_->write("web-key.pem", test.key);
        CheckRequest asked = request(test.withCa ? ca_ : "", bundle, key);
        // The same request runs twice, and only the profile changes in between, so any difference
        // between the two reports is due to the profile.
        const CheckRun standard = runChecks(asked);
        EXPECT_EQ(standard.outcome.code, 0u) << standard.outcome.message;
        asked.profile = VerificationProfile::webPki();
        const CheckRun web = runChecks(asked);
        EXPECT_EQ(web.profile, VerificationProfile::Kind::web);
        EXPECT_EQ(web.outcome.code, test.webCode) << web.outcome.message;
        const Finding* found = nullptr;
        for (const StageReport& check : web.checks) {
            // Each under a stage its id is declared with, warnings included.
            for (const Finding& finding : check.findings) {
                // Null means that the id is not declared at all, which is why it is asserted
                // before use. The stages are a bit set, and the overlap with this stage's bit must
                // not be empty.
                const FindingKind* kind = findings::kindOf(finding.id);
                ASSERT_NE(kind, nullptr) << finding.id;
                EXPECT_NE(kind->stages & stageSet(check.stage), 0u) << finding.id << " under " << static_cast<int>(check.stage);
            }
            // Keeps the first match in stage order. It points into web.checks, so it is valid
            // until the end of this round of the loop.
            if (found == nullptr) found = findingOf(check.findings, test.webId);
        }
        ASSERT_NE(found, nullptr);
        const Finding* hinted = findingOf(standard.hints, test.hint);
        ASSERT_NE(hinted, nullptr);
        // Only the severity may differ: what is a failure or a warning in the web run is a hint
        // here, with the same certificate, parameters and text.
        EXPECT_EQ(hinted->severity, Severity::hint);
        EXPECT_EQ(hinted->certificate, found->certificate);
        EXPECT_EQ(hinted->parameters, found->parameters);
        EXPECT_EQ(hinted->text, found->text);
        // The web run has these findings under its stages already, so listing them as hints too
        // would report them twice.
        EXPECT_TRUE(std::none_of(web.hints.begin(), web.hints.end(), [](const Finding& hint) { return hint.id.starts_with("web."); }));
    }
}

// The chain stage fails on the first finding and lists every other one of
// the chain, each naming its block: the leaf's signature by an Ed25519 key,
// that key itself, and the leaf's critical authority information access.
TEST_F(CheckRunTest, TheChainStageListsEveryFindingOfTheChain) {
    const factory::Chain& c = *chain_;
    // The web profile refuses this type of key. Using it for an intermediate gives two findings on
    // different blocks: the leaf for its signature, the intermediate for the key itself.
    const crypto::KeyPtr edKey = factory::ed25519Key();
    const crypto::X509Ptr edInter =
        CertBuilder("Ed25519 Intermediate").key(edKey.get()).asCA().signedBy(c.root.get(), c.rootKey.get());
    const std::string leaf = factory::pem(CertBuilder(kHost)
                                              .key(c.leafKey.get())
                                              .dnsNames({kHost})
                                              .extension("extendedKeyUsage", "serverAuth")
                                              .extension("authorityInfoAccess", "critical,caIssuers;URI:http://ca.example.com/i.crt")
                                              .signedBy(edInter.get(), edKey.get())
                                              .get());
    const std::string bundle = dir_->write("every.pem", leaf + factory::pem(edInter.get()));
    // Without a key this is chain mode, so no pair stage can fail before the chain stage and
    // decide the outcome.
    CheckRequest asked = request(ca_, bundle, "");
    asked.profile = VerificationProfile::webPki();
    const CheckRun web = runChecks(asked);
    EXPECT_EQ(web.outcome.code, 601u);
    // The chain stage is the seventh and last check. The reference stays good because web lives to
    // the end of the test.
    const std::vector<Finding>& findings = web.checks[6].findings;
    std::vector<std::pair<std::string, std::size_t>> found;
    for (const Finding& finding : findings) {
        // Each finding of this stage must name a block, and the next line relies on it.
        ASSERT_TRUE(finding.certificate) << finding.id;
        found.emplace_back(finding.id, finding.certificate->block);
    }
    // The order counts: the leaf's two findings come before the intermediate's one. The first of
    // them, the critical extension, decides the outcome, whose message must be its text.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"web.aia-malformed", 1}, {"web.signature-algorithm", 1}, {"web.key-strength", 2}};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(web.outcome.message, findings.front().text);
}

// Uses no fixture because no certificate is needed. Going by the modes, the flags stand for CA,
// bundle, key and host: without the key the mode is chain, without the CA it is pair, and without
// a host there is none.
TEST(CheckRunModes, InputsChooseTheModeAsTheDriverDoes) {
    EXPECT_EQ(chooseMode(true, true, true, true), CheckMode::full);
    EXPECT_EQ(chooseMode(true, true, false, true), CheckMode::chain);
    EXPECT_EQ(chooseMode(false, true, true, true), CheckMode::pair);
    EXPECT_EQ(chooseMode(true, true, true, false), CheckMode::none);
    // Names a bundle and nothing else. The file need not exist: the request is refused at the mode
    // stage with 101 before it is opened, or else the code would be 202 for a bundle that cannot
    // be read.
    CheckRequest none;
    none.certPath = "bundle.pem";
    const CheckRun report = runChecks(none);
    EXPECT_EQ(report.outcome.exitStatus, 1);
    EXPECT_EQ(report.outcome.code, 101u);
    EXPECT_EQ(report.outcome.stage, Stage::mode);
    // The list keeps its seven entries even when the run ends before the first stage, so a
    // position such as checks[6] exists in this report too.
    EXPECT_EQ(report.checks.size(), 7u);
}

}  // namespace
