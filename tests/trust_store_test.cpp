// A store of trust anchors: what loads, what is passed over with a warning,
// and how a run chooses the anchor that is its CA.

#include "trust_store.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "check_run.h"

namespace {

using factory::CertBuilder;

const char* const kHost = "www.example.test";
constexpr long kDay = 86400;

// A self-signed CA certificate, valid since yesterday. `notAfter` is an offset from now in
// seconds, and `key` picks the RSA key, so tests pass different numbers where roots must not share
// one.
std::string rootPem(const std::string& name, int key, long notAfter = 365 * kDay) {
    crypto::KeyPtr owned = factory::rsaKey(key);
    return factory::pem(CertBuilder(name).key(owned.get()).asCA().validity(-kDay, notAfter).selfSigned().get());
}

// Reduces the store's warnings to "name:block" strings, which tests compare in order, and checks
// on the way that each has the expected id and severity. The finding must name a certificate,
// because its file and block are read from there. Block 0 stands for an entry passed over as a
// whole, such as a text file with no block in it.
std::vector<std::string> skippedFiles(const TrustStore& store) {
    std::vector<std::string> files;
    for (const Finding& finding : store.skipped) {
        EXPECT_EQ(finding.id, "store.entry-skipped");
        EXPECT_EQ(finding.severity, Severity::warning);
        files.push_back(std::filesystem::path(finding.certificate->file).filename().string() + ":" +
                        std::to_string(finding.certificate->block));
    }
    return files;
}

TEST(TrustStore, AFileOfBlocksEachAnAnchorOddBlocksPassedOver) {
    factory::TempDir dir;
    const crypto::KeyPtr key = factory::rsaKey(3);
    // The private key sits between the two roots as block 2, so the test shows both that it does
    // not end the reading and that it still takes up a number.
    const std::string path = dir.write("bundle.crt", rootPem("Root A", 0) + factory::traditionalPem(key.get()) +
                                                         rootPem("Root B", 1));
    Result<TrustStore> store = loadTrustStore(path);
    ASSERT_TRUE(store.ok()) << store.error().message();
    EXPECT_EQ(store.value().anchors.size(), 2u);
    EXPECT_EQ(skippedFiles(store.value()), std::vector<std::string>{"bundle.crt:2"});
    // Root B is 3, not 2: blocks are numbered by their place in the file, counting the ones passed
    // over, so that a reported number leads to the right block.
    EXPECT_EQ(store.value().anchors.back().origin.ref.block, 3u);
}

// An anchor is parsed with its public key: one whose key does not decode
// is passed over, named with the reason.
TEST(TrustStore, AnAnchorWhoseKeyDoesNotDecodeIsPassedOver) {
    factory::TempDir dir;
    const crypto::KeyPtr key = factory::rsaKey(0);
    const crypto::X509Ptr root = CertBuilder("Root A").key(key.get()).asCA().selfSigned();
    // The algorithm identifier is a proper Ed25519 one and just the key is a byte short, so the
    // refusal comes from decoding the key and not from an unknown algorithm.
    const std::string broken = factory::withPublicKeyInfo(
        factory::der(root.get()),
        factory::publicKeyInfo(factory::algorithmIdentifier(NID_ED25519), std::string(31, '\x01')), key.get());
    const std::string path = dir.write("keys.crt", factory::pemOfDer(broken) + rootPem("Root B", 1));
    Result<TrustStore> store = loadTrustStore(path);
    ASSERT_TRUE(store.ok()) << store.error().message();
    EXPECT_EQ(store.value().anchors.size(), 1u);
    EXPECT_EQ(skippedFiles(store.value()), std::vector<std::string>{"keys.crt:1"});
    // The whole text is pinned: block number, path, and the parser's own reason carried through to
    // the end. A change to the wording at any of these levels shows up in this test.
    EXPECT_EQ(store.value().skipped.front().text,
              "block 1 of " + path +
                  " was passed over: not a valid X.509 certificate: the public key does not decode: the Ed25519 key is "
                  "31 bytes, not 32");
}

// Sorted names; a link followed; the same root twice counted once under
// the first name; a dangling link and a file of no certificate passed over
// with a warning; a subdirectory is no entry.
TEST(TrustStore, ADirectoryOfEntriesReadInNameOrder) {
    factory::TempDir dir;
    const std::string rootA = dir.write("b-root-a.pem", rootPem("Root A", 0));
    dir.write("c-root-b.pem", rootPem("Root B", 1));
    dir.write("d-notes.txt", "not a certificate\n");
    // The link's name sorts before b-root-a.pem, its target, so Root A is met through the link
    // first and the regular file becomes the duplicate.
    ASSERT_EQ(symlink(rootA.c_str(), (dir.path() + "/a1b2c3d4.0").c_str()), 0);
    ASSERT_EQ(symlink((dir.path() + "/gone.pem").c_str(), (dir.path() + "/e5f6a7b8.0").c_str()), 0);
    std::filesystem::create_directory(dir.path() + "/nested");
    Result<TrustStore> store = loadTrustStore(dir.path());
    ASSERT_TRUE(store.ok()) << store.error().message();
    ASSERT_EQ(store.value().anchors.size(), 2u);
    // Collected in a set because anchors are ordered by validity left and not by file name, so
    // their order says nothing about the order of reading.
    std::set<std::string> names;
    for (const StoreAnchor& anchor : store.value().anchors) {
        names.insert(std::filesystem::path(anchor.origin.ref.file).filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"a1b2c3d4.0", "c-root-b.pem"}));
    // Neither b-root-a.pem nor the subdirectory is listed: a repeated root and a nested directory
    // are left out without a warning.
    EXPECT_EQ(skippedFiles(store.value()), (std::vector<std::string>{"d-notes.txt:0", "e5f6a7b8.0:0"}));
}

TEST(TrustStore, AnchorsOrderedByValidityLeftLongestFirst) {
    factory::TempDir dir;
    // The file order Short, Long, Middle is neither the expected order nor its reverse, so the
    // test passes just when the anchors are really sorted by date.
    const std::string path =
        dir.write("roots.crt", rootPem("Short", 0, 40 * kDay) + rootPem("Long", 1, 900 * kDay) + rootPem("Middle", 2, 400 * kDay));
    Result<TrustStore> store = loadTrustStore(path);
    ASSERT_TRUE(store.ok());
    std::vector<std::string> order;
    for (const StoreAnchor& anchor : store.value().anchors) order.push_back(anchor.cert->subjectLine());
    EXPECT_EQ(order, (std::vector<std::string>{"CN=Long", "CN=Middle", "CN=Short"}));
}

TEST(TrustStore, NoUsableAnchorFails) {
    factory::TempDir dir;
    dir.write("readme.txt", "nothing here\n");
    // Two failures that must stay apart: a directory that can be read but holds no certificate,
    // and a path that cannot be read at all.
    Result<TrustStore> empty = loadTrustStore(dir.path());
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().id(), "store.no-anchor");
    Result<TrustStore> missing = loadTrustStore(dir.path() + "/absent.crt");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().id(), "file.unreadable");
}

// The system's store loads whole, as the one file and as the directory of
// its links: every anchor of the file is in the directory once.
TEST(TrustStore, TheSystemStoreLoadsAsFileAndAsDirectory) {
    const std::string file = "/etc/ssl/certs/ca-certificates.crt";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no system store here";
    Result<TrustStore> bundle = loadTrustStore(file);
    Result<TrustStore> directory = loadTrustStore("/etc/ssl/certs");
    ASSERT_TRUE(bundle.ok());
    ASSERT_TRUE(directory.ok());
    EXPECT_TRUE(bundle.value().skipped.empty());
    EXPECT_GT(bundle.value().anchors.size(), 100u);
    // The set holds views and not copies, so `directory` must stay alive while it is searched.
    // Certificates are compared by their exact DER bytes. The check runs one way: the directory
    // may hold anchors that the bundle file lacks.
    std::set<std::string_view> inDirectory;
    for (const StoreAnchor& anchor : directory.value().anchors) inDirectory.insert(anchor.cert->der());
    for (const StoreAnchor& anchor : bundle.value().anchors) EXPECT_TRUE(inDirectory.contains(anchor.cert->der()));
}

// --- A run against a store ------------------------------------------------

// leaf <- I <- X, where X is both a root of its own (self-signed) and
// cross-signed by an old root, as public CAs bridge a root's expiry.
struct CrossSigned {
    // Keys come before certificates, and issuers before what they sign, because members are
    // initialised in the order they are declared and each certificate uses earlier members.
    // Reordering them would hand a builder a key that does not exist yet.
    crypto::KeyPtr oldKey = factory::rsaKey(0), xKey = factory::rsaKey(4), interKey = factory::rsaKey(1),
                   leafKey = factory::rsaKey(2);
    crypto::X509Ptr oldRoot = CertBuilder("Old Root").key(oldKey.get()).asCA().validity(-900 * kDay, -kDay).selfSigned();
    crypto::X509Ptr xRoot = CertBuilder("X Root").key(xKey.get()).asCA().validity(-kDay, 900 * kDay).selfSigned();
    // The same name and key as xRoot but another issuer, so the intermediate's signature verifies
    // under either one. A chain can therefore end at xRoot directly or go on through this
    // certificate to the old root.
    crypto::X509Ptr xCross =
        CertBuilder("X Root").key(xKey.get()).asCA().validity(-kDay, 300 * kDay).signedBy(oldRoot.get(), oldKey.get());
    crypto::X509Ptr inter = CertBuilder("Issuing CA").key(interKey.get()).asCA().signedBy(xRoot.get(), xKey.get());
    crypto::X509Ptr leaf = CertBuilder(kHost)
                               .key(leafKey.get())
                               .dnsNames({kHost})
                               .extension("extendedKeyUsage", "serverAuth")
                               .signedBy(inter.get(), interKey.get());

    // Sends the cross-signed X and not the self-signed one, so xRoot can come into a chain from
    // the store alone.
    std::string bundle() const { return factory::pem(leaf.get()) + factory::pem(inter.get()) + factory::pem(xCross.get()); }
};

// Runs the whole check against a store path. googletest builds a new fixture for each test, so the
// directory and the certificates are not shared between tests.
class StoreRunTest : public testing::Test {
protected:
    CheckRun run(const std::string& store, const std::string& bundle,
                   VerificationProfile profile = VerificationProfile::standard()) {
        CheckRequest asked;
        asked.caStorePath = store;
        asked.certPath = dir_.write("bundle.pem", bundle);
        asked.host = kHost;
        // The real clock, because the certificates' dates are offsets from the time they were
        // made.
        asked.now = std::time(nullptr);
        asked.profile = profile;
        return runChecks(asked);
    }

    factory::TempDir dir_;
    CrossSigned pki_;
};

TEST_F(StoreRunTest, TheCurrentRootBesideTheExpiredOneCompletesTheChain) {
    // The expired root is block 1 and the current one block 2. Two chains are possible, one
    // through the cross-signed X to block 1 and one straight to block 2, and the second must win
    // under both profiles.
    const std::string store =
        dir_.write("store.crt", factory::pem(pki_.oldRoot.get()) + factory::pem(pki_.xRoot.get()));
    for (VerificationProfile profile : {VerificationProfile::standard(), VerificationProfile::webPki()}) {
        const CheckRun report = run(store, pki_.bundle(), profile);
        EXPECT_EQ(report.outcome.code, 0u) << report.outcome.message;
        ASSERT_FALSE(report.chain.empty());
        EXPECT_EQ(report.chain.back(), (BlockRef{store, 2}));
        ASSERT_FALSE(report.certificates.empty());
        // The CA reported is the anchor that completed the chain, not the first certificate in the
        // store, and it leads the list of certificates.
        EXPECT_EQ(report.certificates.front().role, Role::ca);
        EXPECT_EQ(report.certificates.front().subject, "CN=X Root");
        EXPECT_EQ(report.certificates.front().ref, (BlockRef{store, 2}));
    }
}

TEST_F(StoreRunTest, OnlyTheExpiredRootIsTheCaTheExpiryStageRefuses) {
    const std::string store = dir_.write("old.crt", factory::pem(pki_.oldRoot.get()));
    const CheckRun report = run(store, pki_.bundle());
    // The chain is leaf, Issuing CA, cross-signed X, Old Root, and it does complete: the search
    // accepts a root that has expired. The refusal is 301, on dates, and not the 601 of a chain
    // that finds no anchor.
    EXPECT_EQ(report.outcome.code, 301u) << report.outcome.message;
    EXPECT_EQ(report.chain.back(), (BlockRef{store, 1}));
}

TEST_F(StoreRunTest, TheOnlyFittingRootWithinTheMarginIsRefused) {
    const crypto::KeyPtr key = factory::rsaKey(5);
    // Ten days are left, so the root is still valid now; 301 shows that the expiry stage asks for
    // more time than that.
    const crypto::X509Ptr root = CertBuilder("Brief Root").key(key.get()).asCA().validity(-kDay, 10 * kDay).selfSigned();
    const crypto::X509Ptr leaf =
        CertBuilder(kHost).key(pki_.leafKey.get()).dnsNames({kHost}).signedBy(root.get(), key.get());
    // The second root has a year left and so is ordered first, yet it did not sign the leaf.
    // Longer validity must not let an unrelated root stand in for the one that fits.
    const std::string store = dir_.write("brief.crt", factory::pem(root.get()) + rootPem("Unrelated Root", 6));
    EXPECT_EQ(run(store, factory::pem(leaf.get())).outcome.code, 301u);
}

TEST_F(StoreRunTest, UnrelatedRootsCompleteNoChain) {
    // Both roots are current, so the failure can come just from their not being the issuer, not
    // from a date.
    const std::string store = dir_.write("unrelated.crt", rootPem("Unrelated Root", 6) + rootPem("Another Root", 7));
    const CheckRun report = run(store, pki_.bundle());
    EXPECT_EQ(report.outcome.code, 601u) << report.outcome.message;
    EXPECT_NE(report.outcome.message.find("not in the store or the bundle"), std::string::npos) << report.outcome.message;
    // With no anchor completing the chain, none of the store's roots may be reported as the CA.
    EXPECT_TRUE(std::none_of(report.certificates.begin(), report.certificates.end(),
                             [](const CertificateFacts& facts) { return facts.role == Role::ca; }));
}

// A root re-issued with its key: both copies are candidates, and the one
// with validity left is tried first wherever the store lists it.
TEST_F(StoreRunTest, TheCopyWithMoreValidityLeftIsTriedFirst) {
    // Shares its name and key with xRoot and differs in dates, so the intermediate verifies under
    // both copies and the order of trying decides the result.
    const crypto::X509Ptr expiredCopy =
        CertBuilder("X Root").key(pki_.xKey.get()).asCA().validity(-900 * kDay, -kDay).selfSigned();
    const std::string store = dir_.write("copies.crt", factory::pem(expiredCopy.get()) + factory::pem(pki_.xRoot.get()));
    const CheckRun report = run(store, pki_.bundle());
    EXPECT_EQ(report.outcome.code, 0u) << report.outcome.message;
    // Block 1 is the expired copy. Were it tried first, it would complete the chain and end in
    // 301, as the test with the expired root alone shows.
    EXPECT_EQ(report.chain.back(), (BlockRef{store, 2}));
}

TEST_F(StoreRunTest, OddEntriesAreWarningsOfTheLoadStage) {
    factory::TempDir storeDir;
    storeDir.write("x-root.pem", factory::pem(pki_.xRoot.get()));
    // The same certificate under a second name. '-' sorts before '.', so x-root-copy.pem is read
    // before x-root.pem and is the name the anchor keeps.
    storeDir.write("x-root-copy.pem", factory::pem(pki_.xRoot.get()));
    storeDir.write("readme.txt", "see the vendor's site\n");
    ASSERT_EQ(symlink((storeDir.path() + "/removed.pem").c_str(), (storeDir.path() + "/0badf00d.0").c_str()), 0);
    const CheckRun report = run(storeDir.path(), pki_.bundle());
    EXPECT_EQ(report.outcome.code, 0u) << report.outcome.message;
    const StageReport& load = report.checks.front();
    EXPECT_EQ(load.status, StageStatus::passed);
    // One warning for readme.txt and one for the dangling link. The duplicate root adds none, and
    // warnings leave the load stage passed.
    EXPECT_EQ(load.findings.size(), 2u);
    EXPECT_TRUE(std::all_of(load.findings.begin(), load.findings.end(),
                            [](const Finding& finding) { return finding.id == "store.entry-skipped"; }));
    EXPECT_EQ(report.chain.back(), (BlockRef{storeDir.path() + "/x-root-copy.pem", 1}));
}

TEST_F(StoreRunTest, AStoreWithoutAnchorsFailsToLoad) {
    const std::string store = dir_.write("empty.crt", "no certificates\n");
    const CheckRun report = run(store, pki_.bundle());
    // A store that cannot serve is a load failure with its own code, 201, unlike the 301 and 601
    // given for a chain that was examined and refused.
    EXPECT_EQ(report.outcome.exitStatus, 2);
    EXPECT_EQ(report.outcome.code, 201u);
}

// A store of one root gives what --ca with that root gives, whatever the
// dates of the root and of the chain below it: the search passes over a
// root not valid yet as --ca's search refuses it, and the expiry stage
// tests the root first even where the chain fails on a date.
struct Validity {
    long notBefore, notAfter;  // offsets from now
};
// The current span ends 900 days ahead, well clear of the expiry margin, and the other two miss
// the present by a day or two, so each date has one plain reading.
constexpr Validity kCurrent{-kDay, 900 * kDay}, kExpired{-900 * kDay, -kDay}, kNotYet{2 * kDay, 900 * kDay};

// `code` and `says` are the expected result code and a fragment of its message. Where
// `withIntermediate` is false the root signs the leaf itself, and the dates in `inter` have no
// effect on the result.
struct OneRootCase {
    const char* name;
    Validity root, inter, leaf;
    bool withIntermediate;
    unsigned code;
    const char* says;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// OneRootCase. Without it, a failure would print the struct as raw bytes.
void PrintTo(const OneRootCase& c, std::ostream* os) { *os << c.name; }

class OneRootStore : public testing::TestWithParam<OneRootCase> {};

// The --ca run is first held to the table, then serves as the reference for the store runs, so a
// failure tells whether the expected answer or the agreement between the two ways broke.
TEST_P(OneRootStore, AnswersAsTheCaFile) {
    const OneRootCase& c = GetParam();
    const crypto::KeyPtr rootKey = factory::rsaKey(4), interKey = factory::rsaKey(1), leafKey = factory::rsaKey(2);
    const crypto::X509Ptr root =
        CertBuilder("X Root").key(rootKey.get()).asCA().validity(c.root.notBefore, c.root.notAfter).selfSigned();
    const crypto::X509Ptr inter = CertBuilder("Issuing CA")
                                      .key(interKey.get())
                                      .asCA()
                                      .validity(c.inter.notBefore, c.inter.notAfter)
                                      .signedBy(root.get(), rootKey.get());
    CertBuilder leafBuilder(kHost);
    leafBuilder.key(leafKey.get()).dnsNames({kHost}).validity(c.leaf.notBefore, c.leaf.notAfter);
    const crypto::X509Ptr leaf = c.withIntermediate ? leafBuilder.signedBy(inter.get(), interKey.get())
                                                    : leafBuilder.signedBy(root.get(), rootKey.get());
    // Two directories, because the store is also read as a directory: bundle.pem written beside
    // root.pem would be taken for one of its entries.
    factory::TempDir dir, storeDir;
    const std::string rootFile = dir.write("root.pem", factory::pem(root.get()));
    storeDir.write("root.pem", factory::pem(root.get()));
    CheckRequest asked;
    asked.certPath = dir.write("bundle.pem", factory::pem(leaf.get()) + (c.withIntermediate ? factory::pem(inter.get()) : ""));
    asked.host = kHost;
    asked.now = std::time(nullptr);
    // Both requests are copies of one, so they share the same `now`. With separate clocks, a run
    // could differ for a reason other than where the root came from.
    CheckRequest fromCa = asked;
    fromCa.caPath = rootFile;
    const CheckRun ca = runChecks(fromCa);
    EXPECT_EQ(ca.outcome.code, c.code) << ca.outcome.message;
    EXPECT_NE(ca.outcome.message.find(c.says), std::string::npos) << ca.outcome.message;
    // The root is offered once as a file and once as a directory. Code, message and the role of
    // the first certificate must match the --ca run, so a CA is reported in both or in neither.
    for (const std::string& store : {rootFile, storeDir.path()}) {
        CheckRequest fromStore = asked;
        fromStore.caStorePath = store;
        const CheckRun run = runChecks(fromStore);
        EXPECT_EQ(run.outcome.code, ca.outcome.code) << store;
        EXPECT_EQ(run.outcome.message, ca.outcome.message) << store;
        EXPECT_EQ(run.certificates.front().role, ca.certificates.front().role) << store;
    }
}

// The rows set which fault is named when several apply. An expired root gives 301 on the root,
// whatever the dates below it. A root not valid yet gives 601 from the search, unless the leaf has
// expired, which gives 301 on the leaf. An expired intermediate gives 601 under a current root.
// The last argument makes the row's name part of the test's name, so names must be unique and made
// of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Dates, OneRootStore,
    testing::Values(OneRootCase{"AllCurrent", kCurrent, kCurrent, kCurrent, true, 0, "success"},
                    OneRootCase{"LeafAlone", kCurrent, kCurrent, kCurrent, false, 0, "success"},
                    OneRootCase{"RootNotValidYet", kNotYet, kCurrent, kCurrent, true, 601, "CN=X Root is not valid before"},
                    OneRootCase{"RootNotValidYetAboveTheLeaf", kNotYet, kCurrent, kCurrent, false, 601,
                                "CN=X Root is not valid before"},
                    OneRootCase{"RootExpired", kExpired, kCurrent, kCurrent, true, 301, "Root certificate"},
                    OneRootCase{"RootAndLeafExpired", kExpired, kCurrent, kExpired, true, 301, "Root certificate"},
                    OneRootCase{"RootAndIntermediateExpired", kExpired, kExpired, kCurrent, true, 301, "Root certificate"},
                    OneRootCase{"RootExpiredLeafNotValidYet", kExpired, kCurrent, kNotYet, true, 301, "Root certificate"},
                    OneRootCase{"LeafExpired", kCurrent, kCurrent, kExpired, true, 301, "Server certificate"},
                    OneRootCase{"RootNotValidYetLeafExpired", kNotYet, kCurrent, kExpired, true, 301,
                                "Server certificate"},
                    OneRootCase{"IntermediateExpired", kCurrent, kExpired, kCurrent, true, 601,
                                "CN=Issuing CA is not valid after"}),
    [](const testing::TestParamInfo<OneRootCase>& info) { return std::string(info.param.name); });

// Beside a root not valid yet, another anchor of the name and key completes
// the chain; alone, the one not valid yet is named.
TEST_F(StoreRunTest, ARootNotValidYetIsPassedOverForAnother) {
    // Starts in two days but ends after 2000, against 900 for xRoot. Neither its later end nor its
    // place as block 1 may make the search settle on it.
    const crypto::X509Ptr early =
        CertBuilder("X Root").key(pki_.xKey.get()).asCA().validity(2 * kDay, 2000 * kDay).selfSigned();
    const std::string store = dir_.write("early.crt", factory::pem(early.get()) + factory::pem(pki_.xRoot.get()));
    const CheckRun report = run(store, pki_.bundle());
    EXPECT_EQ(report.outcome.code, 0u) << report.outcome.message;
    EXPECT_EQ(report.chain.back(), (BlockRef{store, 2}));
    const CheckRun alone = run(dir_.write("early-alone.crt", factory::pem(early.get())), pki_.bundle());
    EXPECT_EQ(alone.outcome.code, 601u);
    // The finding gives the date as the reason, so a root that fits but is early is told apart
    // from an issuer that is missing, though both give 601.
    EXPECT_EQ(alone.checks.back().findings.front().id, "chain.not-yet-valid");
}

}  // namespace
