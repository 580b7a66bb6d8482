// Revocation judged offline from the CRLs and OCSP responses a run is
// handed: each case mints its evidence for one chain and reads the run's
// verdict for the leaf, the outcome and the findings.

#include "revocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "check_run.h"
#include "revocation_factory.h"

namespace {

using factory::CertBuilder;
using factory::CrlBuilder;
using factory::OcspBuilder;
using factory::OcspStatus;

// Stands in the leaf's certificate and in the request alike, so the host check has nothing to
// object to and the outcome of a case rests on its revocation evidence.
const char* const kHost = "www.example.test";
// In seconds, as are the offsets that validity() and updates() take; negative ones lie in the
// past.
constexpr long kDay = 86400;

// The chain every case judges: a root, an intermediate, and a leaf that
// names where its status is published; another leaf of the same issuer.
struct Material {
    // Also receives the evidence files of the cases, through write().
    factory::TempDir dir;
    // CrlWrongSigner signs with the root's key under the intermediate's name, so these two must
    // differ. The leaf's key serves both leaves.
    crypto::KeyPtr rootKey = factory::rsaKey(0), interKey = factory::rsaKey(1), leafKey = factory::rsaKey(2);
    // `other` must have a serial number of its own: CrlGood revokes it and expects the leaf to
    // stay good, and a CRL lists certificates by serial number.
    crypto::X509Ptr root, inter, leaf, other;
    // Paths of the written files, in the form a CheckRequest takes them.
    std::string ca, bundle, key;
};

// Returns the builder unsigned, so that a caller can still add an extension, as the must-staple
// test does, or sign at once.
CertBuilder leafBuilder(const std::string& name, EVP_PKEY* key) {
    CertBuilder builder(name);
    builder.key(key)
        .validity(-kDay, 90 * kDay)
        .dnsNames({kHost})
        .extension("extendedKeyUsage", "serverAuth")
        .extension("crlDistributionPoints", "URI:http://crl.example.test/inter.crl")
        .extension("authorityInfoAccess", "OCSP;URI:http://ocsp.example.test");
    return builder;
}

// Minted on the first call and shared by the tests after it. The case tables call this only inside
// their lambdas, so listing the tests mints nothing.
const Material& material() {
    static const std::unique_ptr<Material> minted = [] {
        auto m = std::make_unique<Material>();
        m->root = CertBuilder("Revocation Root").key(m->rootKey.get()).asCA().selfSigned();
        // Names a CRL but no OCSP responder; the test of the hints looks for this address in the
        // second hint.
        m->inter = CertBuilder("Revocation Intermediate")
                       .key(m->interKey.get())
                       .asCA(0)
                       .extension("crlDistributionPoints", "URI:http://crl.example.test/root.crl")
                       .signedBy(m->root.get(), m->rootKey.get());
        m->leaf = leafBuilder(kHost, m->leafKey.get()).signedBy(m->inter.get(), m->interKey.get());
        m->other = leafBuilder("other.example.test", m->leafKey.get()).signedBy(m->inter.get(), m->interKey.get());
        m->ca = m->dir.write("ca.pem", factory::pem(m->root.get()));
        // The order matters: a BlockRef counts the blocks of a file from 1, so the leaf is block 1
        // and the intermediate block 2 in the findings the tests compare.
        m->bundle = m->dir.write("bundle.pem", factory::pem(m->leaf.get()) + factory::pem(m->inter.get()));
        // Read in pair checks alone, where run() gives the key in place of the CA file.
        m->key = m->dir.write("key.pem", factory::traditionalPem(m->leafKey.get()));
        return m;
    }();
    return *minted;
}

// Returns the path written. The tests share one directory, so each needs file names of its own; a
// name with a subdirectory needs that directory made first.
std::string write(const std::string& name, const std::string& contents) { return material().dir.write(name, contents); }

// A current list that revokes nothing until a case changes it. This one speaks for the leaf,
// signed by the intermediate; rootCrl() speaks for the intermediate.
CrlBuilder interCrl() { return CrlBuilder(material().inter.get(), material().interKey.get()); }
CrlBuilder rootCrl() { return CrlBuilder(material().root.get(), material().rootKey.get()); }
// The issuer answers for its own leaf here: the last two arguments are the certificate and key
// that sign the response. delegated() puts another signer in their place.
OcspBuilder leafResponse() {
    const Material& m = material();
    return OcspBuilder(m.leaf.get(), m.inter.get(), m.inter.get(), m.interKey.get());
}

// Paths, CRLs first: run({{file}, {}}) hands over one CRL and no response, run({}) nothing at all.
struct Evidence {
    std::vector<std::string> crls, responses;
};

// Judges the shared bundle unless another path is given. With `chain` false the request carries
// the private key and no CA file, which makes the run a pair check.
CheckRun run(const Evidence& evidence, const std::string& bundle = "", bool chain = true) {
    const Material& m = material();
    CheckRequest request;
    if (chain) {
        request.caPath = m.ca;
    } else {
        request.keyPath = m.key;
    }
    request.certPath = bundle.empty() ? m.bundle : bundle;
    request.host = kHost;
    // The real clock, since the certificates and the evidence are minted with validity windows
    // relative to the present.
    request.now = std::time(nullptr);
    request.crlPaths = evidence.crls;
    request.ocspPaths = evidence.responses;
    return runChecks(request);
}

// Returns the first finding with the id, those of the checks before the hints, or null when there
// is none. The pointer leads into `run`, which must outlive it.
const Finding* findingOf(const CheckRun& run, std::string_view id) {
    for (const StageReport& check : run.checks) {
        for (const Finding& finding : check.findings) {
            if (finding.id == id) return &finding;
        }
    }
    // Hints are kept apart from the checks' findings, so an id reported only as a hint would be
    // missed without this second search.
    for (const Finding& hint : run.hints) {
        if (hint.id == id) return &hint;
    }
    return nullptr;
}

// The run must hold a certificate of this role, since the search result is dereferenced as it is.
// The reference leads into `run`.
const CertificateFacts& factsOf(const CheckRun& run, Role role) {
    return *std::find_if(run.certificates.begin(), run.certificates.end(),
                         [&](const CertificateFacts& facts) { return facts.role == role; });
}

// A case expects at most one of these, and the test makes sure the others are absent. Ids outside
// the list, such as revocation.must-staple, are not looked at there.
constexpr const char* kJudged[] = {"revocation.revoked", "revocation.crl-stale", "revocation.evidence-unusable",
                                   "revocation.unknown"};

// One row of the tables: the evidence to mint and what the run must say of the leaf. The defaults
// at the end let a row stop after the code when no reason is expected.
struct EvidenceCase {
    // Also the stem of the evidence files and the last part of the test's name, so it must be
    // unique and made of letters, digits and underscores.
    std::string name;
    std::function<std::string()> crl;       // DER or PEM; unset for none
    std::function<std::string()> response;  // DER; unset for none
    std::string leafStatus;
    std::string finding;  // the one revocation finding expected; empty for none
    // 601 for a revocation and 0 otherwise: stale, unusable or missing evidence and an unknown
    // status leave the run's outcome a success.
    unsigned code;
    std::string reason = "";  // of a revocation
    // Whether the finding concerns the leaf; a file that does not parse, or
    // answers for no certificate, concerns none.
    bool aboutLeaf = true;
};

// Found by GoogleTest through the argument's namespace; without it a failing row would be printed
// as raw bytes.
void PrintTo(const EvidenceCase& c, std::ostream* out) { *out << c.name; }

class EvidenceCases : public testing::TestWithParam<EvidenceCase> {};

// Mints the row's evidence, runs the chain check over it, then compares the leaf's facts, the
// outcome and the findings, in that order.
TEST_P(EvidenceCases, LeafStatusOutcomeAndFinding) {
    const EvidenceCase& c = GetParam();
    Evidence evidence;
    // An unset std::function is false, so a row without a CRL writes no file and leaves the list
    // empty.
    if (c.crl) evidence.crls.push_back(write(c.name + ".crl", c.crl()));
    if (c.response) evidence.responses.push_back(write(c.name + ".ocsp", c.response()));
    const CheckRun report = run(evidence);
    const CertificateFacts& leaf = factsOf(report, Role::server);
    // ASSERT, because the lines below dereference this optional.
    ASSERT_TRUE(leaf.revocation);
    EXPECT_EQ(leaf.revocation->status, c.leafStatus);
    EXPECT_EQ(report.outcome.code, c.code) << report.outcome.message;
    if (!c.reason.empty()) {
        EXPECT_EQ(leaf.revocation->reason, c.reason);
    }
    if (!c.finding.empty()) {
        const Finding* finding = findingOf(report, c.finding);
        ASSERT_NE(finding, nullptr) << c.finding;
        // The leaf is the first block of the bundle. A row with aboutLeaf false expects a finding
        // tied to no certificate.
        const std::optional<BlockRef> leafBlock = BlockRef{material().bundle, 1};
        EXPECT_EQ(finding->certificate, c.aboutLeaf ? leafBlock : std::nullopt) << finding->text;
    }
    // No second judgement may appear beside the expected one: CrlStaleStillRevokes must report the
    // revocation and not the staleness as well. A row without a finding must show none of the
    // four.
    for (const char* id : kJudged) {
        if (c.finding != id) {
            EXPECT_EQ(findingOf(report, id), nullptr) << id << " in " << c.name;
        }
    }
}

// The special cases are written out as rows; a plain revocation for each named reason code is
// added by the loop below.
std::vector<EvidenceCase> crlCases() {
    std::vector<EvidenceCase> cases = {
        {"CrlGood", [] { return interCrl().revoke(material().other.get(), 1).der(); }, {}, "good", "", 0},
        {"CrlPem", [] { return factory::crlPem(interCrl().der()); }, {}, "good", "", 0},
        {"CrlRevokedWithoutReason", [] { return interCrl().revoke(material().leaf.get()).der(); }, {}, "revoked",
         "revocation.revoked", 601, "unspecified"},
        // removeFromCRL belongs to delta CRLs: in a base CRL it revokes nothing.
        {"CrlRemoveFromCrl", [] { return interCrl().revoke(material().leaf.get(), 8).der(); }, {}, "good", "", 0},
        {"CrlStale", [] { return interCrl().updates(-10 * kDay, -kDay).der(); }, {}, "not-checked",
         "revocation.crl-stale", 0},
        {"CrlStaleStillRevokes", [] { return interCrl().updates(-10 * kDay, -kDay).revoke(material().leaf.get(), 1).der(); },
         {}, "revoked", "revocation.revoked", 601, "keyCompromise"},
        {"CrlNoNextUpdate", [] { return interCrl().updates(-3600, std::nullopt).der(); }, {}, "good", "", 0},
        {"CrlNotYetValid", [] { return interCrl().updates(kDay, 7 * kDay).der(); }, {}, "not-checked",
         "revocation.evidence-unusable", 0},
        // The intermediate's name, the root's key.
        {"CrlWrongSigner", [] { return CrlBuilder(material().inter.get(), material().rootKey.get()).der(); }, {},
         "not-checked", "revocation.evidence-unusable", 0},
        {"CrlScopeUserCertsCoversLeaf", [] { return interCrl().rawExtension("2.5.29.28", factory::scopeDer(1), true).der(); },
         {}, "good", "", 0},
        {"CrlScopeCaCertsExcludesLeaf", [] { return interCrl().rawExtension("2.5.29.28", factory::scopeDer(2), true).der(); },
         {}, "not-checked", "revocation.evidence-unusable", 0},
        {"CrlScopeAttributeCerts", [] { return interCrl().rawExtension("2.5.29.28", factory::scopeDer(5), true).der(); },
         {}, "not-checked", "revocation.evidence-unusable", 0},
        {"CrlDelta",
         [] { return interCrl().rawExtension("2.5.29.27", factory::derInteger(1), true).der(); }, {}, "not-checked",
         "revocation.evidence-unusable", 0},
        {"CrlUnknownCriticalExtension",
         [] { return interCrl().rawExtension("1.2.3.4", std::string("\x05\x00", 2), true).der(); }, {}, "not-checked",
         "revocation.evidence-unusable", 0, "", false},
        {"CrlNotDer", [] { return std::string("not a CRL\n"); }, {}, "not-checked", "revocation.evidence-unusable", 0, "", false},
        // Another issuer's CRL says nothing of the leaf.
        {"CrlOfAnotherIssuer", [] { return rootCrl().der(); }, {}, "not-checked", "", 0},
    };
    // Indexed by the reason code of a CRL entry. Code 7 is not assigned and 8 is removeFromCRL,
    // which has its own row above, so both are null and skipped.
    static const char* const kReasons[] = {"unspecified",  "keyCompromise",        "cACompromise",
                                           "affiliationChanged", "superseded", "cessationOfOperation",
                                           "certificateHold", nullptr, nullptr, "privilegeWithdrawn", "aACompromise"};
    // Eleven codes less the two gaps give nine rows; code 4, for instance, becomes
    // CrlRevoked_superseded.
    for (int reason = 0; reason <= 10; ++reason) {
        if (kReasons[reason] == nullptr) continue;
        // The lambda captures `reason` by value, as it runs long after the loop has ended.
        cases.push_back({std::string("CrlRevoked_") + kReasons[reason],
                         [reason] { return interCrl().revoke(material().leaf.get(), reason).der(); }, {}, "revoked",
                         "revocation.revoked", 601, kReasons[reason]});
    }
    return cases;
}

// A response signed by a responder to which the intermediate issued a certificate. OCSP lets such
// a responder answer for the CA only if its certificate has the OCSPSigning usage, so withEku
// decides between "good" and unusable.
OcspBuilder delegated(bool withEku) {
    const Material& m = material();
    // Made once and kept. Both certificates carry the same name and key, so the extended key usage
    // is what sets them apart.
    static crypto::KeyPtr key = factory::ecKey();
    static crypto::X509Ptr with = CertBuilder("Revocation Responder")
                                      .key(key.get())
                                      .extension("extendedKeyUsage", "OCSPSigning")
                                      .signedBy(m.inter.get(), m.interKey.get());
    static crypto::X509Ptr without =
        CertBuilder("Revocation Responder").key(key.get()).signedBy(m.inter.get(), m.interKey.get());
    return OcspBuilder(m.leaf.get(), m.inter.get(), withEku ? with.get() : without.get(), key.get());
}

// The empty braces after each name leave the CRL unset; the last row alone supplies both kinds of
// evidence.
std::vector<EvidenceCase> ocspCases() {
    // An expired response counts as unusable, where an expired CRL has a finding of its own. The
    // short raw responses state their length, because a zero byte would otherwise end the string.
    return {
        {"OcspGood", {}, [] { return leafResponse().der(); }, "good", "", 0},
        {"OcspGoodSha256CertId", {}, [] { return leafResponse().certIdDigest(EVP_sha256()).der(); }, "good", "", 0},
        {"OcspRevoked", {}, [] { return leafResponse().status(OcspStatus::revoked, 1).der(); }, "revoked",
         "revocation.revoked", 601, "keyCompromise"},
        {"OcspUnknown", {}, [] { return leafResponse().status(OcspStatus::unknown).der(); }, "unknown",
         "revocation.unknown", 0},
        {"OcspDelegatedWithEku", {}, [] { return delegated(true).der(); }, "good", "", 0},
        {"OcspDelegatedWithoutEku", {}, [] { return delegated(false).der(); }, "not-checked",
         "revocation.evidence-unusable", 0},
        {"OcspExpired", {}, [] { return leafResponse().updates(-2 * kDay, -kDay).der(); }, "not-checked",
         "revocation.evidence-unusable", 0},
        {"OcspNotYetValid", {}, [] { return leafResponse().updates(3600, kDay).der(); }, "not-checked",
         "revocation.evidence-unusable", 0},
        // The signature is the last field of a response that carries no
        // certificate: its last byte changed, it no longer verifies.
        {"OcspBadSignature", {},
         [] {
             std::string der = leafResponse().der();
             // Flipping one bit keeps the length and the structure, so the response still parses
             // and is matched to the leaf, and only its signature fails.
             der.back() = static_cast<char>(der.back() ^ 1);
             return der;
         },
         "not-checked", "revocation.evidence-unusable", 0},
        // A response for another certificate is no evidence for this one.
        {"OcspForAnotherCertificate", {},
         [] {
             const Material& m = material();
             // Properly signed by the leaf's own issuer and saying "revoked", but for the other
             // leaf: it must neither revoke this one nor show it good.
             return OcspBuilder(m.other.get(), m.inter.get(), m.inter.get(), m.interKey.get())
                 .status(OcspStatus::revoked, 1)
                 .der();
         },
         "not-checked", "revocation.evidence-unusable", 0, "", false},
        {"OcspNotDer", {}, [] { return std::string("\x30\x03\x0a\x01\x00", 5); }, "not-checked",
         "revocation.evidence-unusable", 0, "", false},
        {"OcspTryLater", {}, [] { return std::string("\x30\x03\x0a\x01\x03", 5); }, "not-checked",
         "revocation.evidence-unusable", 0, "", false},
        // A revocation by any evidence decides.
        {"OcspGoodCrlRevoked", [] { return interCrl().revoke(material().leaf.get(), 4).der(); },
         [] { return leafResponse().der(); }, "revoked", "revocation.revoked", 601, "superseded"},
    };
}

INSTANTIATE_TEST_SUITE_P(Crl, EvidenceCases, testing::ValuesIn(crlCases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Ocsp, EvidenceCases, testing::ValuesIn(ocspCases()),
                         [](const auto& info) { return info.param.name; });

TEST(Revocation, RevokedNamesTheCertificateTheFileTheDateAndTheReason) {
    // Code 6 is certificateHold, the word looked for in the text below.
    const std::string file = write("hold.crl", interCrl().revoke(material().leaf.get(), 6).der());
    const CheckRun report = run({{file}, {}});
    // Revocation is reported as a failure of the chain stage, not of a stage of its own.
    EXPECT_EQ(report.outcome.stage, Stage::chain);
    const Finding* revoked = findingOf(report, "revocation.revoked");
    ASSERT_NE(revoked, nullptr);
    EXPECT_NE(revoked->text.find(file), std::string::npos) << revoked->text;
    EXPECT_NE(revoked->text.find("certificateHold"), std::string::npos) << revoked->text;
    EXPECT_NE(revoked->text.find(kHost), std::string::npos) << revoked->text;
    const CertificateFacts& leaf = factsOf(report, Role::server);
    EXPECT_EQ(leaf.revocation->source, "crl");
    EXPECT_EQ(leaf.revocation->file, file);
    // The date is checked for its presence, not its value.
    EXPECT_TRUE(leaf.revocation->revokedAt);
}

// Both lists go into one run, and each certificate must be judged by the list of its own issuer.
TEST(Revocation, EachCertificateBelowTheAnchorIsJudgedByItsIssuersEvidence) {
    const std::string interList = write("inter.crl", interCrl().der());
    const std::string rootList = write("root.crl", rootCrl().revoke(material().inter.get(), 2).der());
    const CheckRun report = run({{interList, rootList}, {}});
    // The leaf keeps its own status although its issuer is revoked; the outcome fails as soon as
    // one certificate in the chain is.
    EXPECT_EQ(factsOf(report, Role::server).revocation->status, "good");
    EXPECT_EQ(factsOf(report, Role::intermediate).revocation->status, "revoked");
    // The trust anchor has no revocation facts at all, which is different from the status
    // "not-checked".
    EXPECT_FALSE(factsOf(report, Role::ca).revocation);
    EXPECT_EQ(report.outcome.code, 601u);
    // Block 2 of the bundle is the intermediate. The parentheses keep the macro from splitting the
    // braces at the comma.
    EXPECT_EQ(findingOf(report, "revocation.revoked")->certificate, (BlockRef{material().bundle, 2}));
    // A CRL only for end entities does not cover the intermediate.
    const std::string userOnly = write("root-users.crl", rootCrl().rawExtension("2.5.29.28", factory::scopeDer(1), true).der());
    // The root's list is the sole evidence here, and it leaves out CA certificates, so the
    // intermediate is left without a usable list.
    const CheckRun scoped = run({{userOnly}, {}});
    EXPECT_EQ(factsOf(scoped, Role::intermediate).revocation->status, "not-checked");
    EXPECT_NE(findingOf(scoped, "revocation.evidence-unusable"), nullptr);
}

TEST(Revocation, ADirectoryStandsForItsFiles) {
    const Material& m = material();
    // A directory of its own: the shared one also holds the CRLs of other cases, which would take
    // part in the verdict.
    const std::string directory = m.dir.path() + "/crls";
    std::filesystem::create_directory(directory);
    // One list in PEM and one in DER, with different suffixes. The two "good" verdicts below need
    // one list each, so both files must have been read.
    write("crls/a-inter.crl", factory::crlPem(interCrl().der()));
    write("crls/b-root.der", rootCrl().der());
    const CheckRun report = run({{directory}, {}});
    EXPECT_EQ(factsOf(report, Role::server).revocation->status, "good");
    EXPECT_EQ(factsOf(report, Role::intermediate).revocation->status, "good");
    EXPECT_EQ(report.outcome.code, 0u);
}

TEST(Revocation, WithoutEvidenceTheHintGivesTheUrlsToFetch) {
    const CheckRun report = run({});
    EXPECT_EQ(report.outcome.code, 0u);
    std::vector<std::string> texts;
    for (const Finding& hint : report.hints) {
        if (hint.id == "revocation.not-checked") texts.push_back(hint.text);
    }
    // One hint for the leaf and one for the intermediate, in that order, and none for the root.
    // ASSERT guards the indexing below.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("http://crl.example.test/inter.crl"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find("http://ocsp.example.test"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("http://crl.example.test/root.crl"), std::string::npos) << texts[1];
    EXPECT_EQ(factsOf(report, Role::server).revocation->status, "not-checked");
}

TEST(Revocation, MustStapleWithoutAResponseWarns) {
    const Material& m = material();
    // The shared leaf does not ask for stapling, so this test mints a leaf that does, under the
    // same name, key and issuer.
    crypto::X509Ptr stapling =
        leafBuilder(kHost, m.leafKey.get()).extension("tlsfeature", "status_request").signedBy(m.inter.get(), m.interKey.get());
    const std::string bundle = write("stapling.pem", factory::pem(stapling.get()) + factory::pem(m.inter.get()));
    const CheckRun bare = run({}, bundle);
    EXPECT_NE(findingOf(bare, "revocation.must-staple"), nullptr);
    EXPECT_EQ(bare.outcome.code, 0u);
    // leafResponse() would not do here, since it answers for the shared leaf and not for this one.
    const std::string response =
        write("stapled.ocsp", OcspBuilder(stapling.get(), m.inter.get(), m.inter.get(), m.interKey.get()).der());
    const CheckRun stapled = run({{}, {response}}, bundle);
    EXPECT_EQ(findingOf(stapled, "revocation.must-staple"), nullptr);
    EXPECT_EQ(factsOf(stapled, Role::server).revocation->status, "good");
}

// In a pair check there is no chain: the leaf's issuer is the bundle's
// certificate that signed it, and without it nothing can be verified.
TEST(Revocation, PairCheckUsesTheIssuerInTheBundle) {
    const Material& m = material();
    const std::string revoked = write("pair.crl", interCrl().revoke(m.leaf.get(), 1).der());
    // The empty path selects the shared bundle, which holds the intermediate the list's signature
    // is checked with.
    const CheckRun withIssuer = run({{revoked}, {}}, "", false);
    EXPECT_EQ(withIssuer.mode, CheckMode::pair);
    EXPECT_EQ(factsOf(withIssuer, Role::server).revocation->status, "revoked");
    EXPECT_EQ(withIssuer.outcome.code, 601u);

    // The same revoking list, but no issuer to verify it with: it must not count as a revocation,
    // and the run still succeeds.
    const std::string leafAlone = write("leaf-alone.pem", factory::pem(m.leaf.get()));
    const CheckRun alone = run({{revoked}, {}}, leafAlone, false);
    EXPECT_EQ(factsOf(alone, Role::server).revocation->status, "not-checked");
    EXPECT_NE(findingOf(alone, "revocation.evidence-unusable"), nullptr);
    EXPECT_EQ(alone.outcome.code, 0u);
}

TEST(Revocation, UnreadableEvidenceIsAWarningNamingTheFile) {
    const std::string missing = material().dir.path() + "/missing.crl";
    // The path was never written and is given both as a CRL and as a response, so both readers
    // meet a missing file. The finding examined is the first of them.
    const CheckRun report = run({{missing}, {missing}});
    EXPECT_EQ(report.outcome.code, 0u);
    const Finding* unusable = findingOf(report, "revocation.evidence-unusable");
    ASSERT_NE(unusable, nullptr);
    EXPECT_NE(unusable->text.find(missing), std::string::npos);
}

}  // namespace
