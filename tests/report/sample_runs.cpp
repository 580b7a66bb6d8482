/*
 * Builds complete CheckRun values from constants, so that a report made from one has the same text
 * on every run. No check is carried out: the outcome, the checks, the certificates, the chain and
 * the hints are separate fields, and a builder has to make them agree by itself. The helpers in
 * the unnamed namespace supply the common parts, while webHints, revokedLeaf and transparency
 * begin with the result of fullPass and alter it. Those edits reach into the vectors by position,
 * so the stage order and the root, leaf, intermediate order of fullPass's certificates must hold.
 */
#include "sample_runs.h"

namespace samples {
namespace {

// A fixed moment stands in for the clock; validity dates are computed from it, so expected output
// never ages.
constexpr std::int64_t kNow = 1797516000;  // 2026-12-17T14:00:00Z
constexpr std::int64_t kDay = 86400;

// Pairs the statuses with kCheckedStages by position and fills the rest with notRun, so a short
// list means the run stopped there: {passed, failed} leaves the third stage and those after it as
// not run, and {} leaves them all so. Statuses beyond the last stage would be dropped silently.
std::vector<StageReport> checksOf(std::initializer_list<StageStatus> statuses) {
    std::vector<StageReport> checks;
    auto status = statuses.begin();
    for (Stage stage : kCheckedStages) {
        checks.push_back({stage, status != statuses.end() ? *status++ : StageStatus::notRun, {}});
    }
    return checks;
}

// Gives a certificate the values the samples share, and the callers overwrite what differs. The
// role decides more than the label: whatever is not a server certificate becomes a CA with the two
// signing key usages.
CertificateFacts rsaCertificate(BlockRef ref, std::size_t line, Role role, std::string subject, std::string issuer) {
    CertificateFacts facts;
    facts.ref = std::move(ref);
    facts.line = line;
    facts.role = role;
    facts.subject = std::move(subject);
    facts.issuer = std::move(issuer);
    facts.serialHex = "01a2b3";
    facts.notBefore = kNow - 10 * kDay;
    facts.notAfter = kNow + 90 * kDay;
    // Stored on its own, not derived from notAfter: a caller that changes one leaves the other as
    // it was. The days in the text summary follow this field.
    facts.secondsLeft = 90 * kDay;
    facts.sha256Hex = std::string(64, 'a');
    facts.publicKey = {"RSA", 2048, std::nullopt};
    facts.signatureAlgorithm = {"1.2.840.113549.1.1.11", "sha256WithRSAEncryption"};
    facts.isCa = role != Role::server;
    // Key usage is optional, so a server certificate leaves here with none at all, which differs
    // from an empty list.
    if (facts.isCa) facts.keyUsage = std::vector<std::string>{"keyCertSign", "cRLSign"};
    facts.subjectKeyIdHex = "0f1e2d";
    return facts;
}

// A server certificate as block 1 of bundle.pem. Its issuer name must stay equal to the subject of
// the intermediate in fullPass, and to the issuer quoted in the message of chainFailure.
CertificateFacts leafOf(const std::string& host) {
    CertificateFacts leaf = rsaCertificate({"bundle.pem", 1}, 1, Role::server, "CN=" + host, "CN=Example Intermediate CA");
    leaf.dnsNames = {host, "example.test"};
    leaf.ipAddresses = {"192.0.2.1"};
    // Two DNS names and one IP address; the count is a field of its own and has to follow the
    // lists by hand.
    leaf.sanCount = 3;
    leaf.keyUsage = std::vector<std::string>{"digitalSignature", "keyEncipherment"};
    // One usage with a name and one given only as a dotted OID, so that a writer meets both forms.
    leaf.extendedKeyUsage = std::vector<std::string>{"serverAuth", "1.3.6.1.4.1.99999.1"};
    leaf.authorityKeyIdHex = "a1b2c3";
    leaf.caIssuers = {"http://ca.example.test/inter.cer"};
    return leaf;
}

// The fields the samples with a mode have in common. The outcome and the checks stay at their
// defaults until the caller fills them.
CheckRun base(CheckMode mode) {
    CheckRun checkRun;
    checkRun.mode = mode;
    checkRun.host = "www.example.test";
    checkRun.checkedAt = kNow;
    return checkRun;
}

}  // namespace

// The run that the other samples build on. Its certificates are stored as root, leaf,
// intermediate, while its chain runs from the leaf to the root; revokedLeaf and transparency rely
// on index 1 being the leaf.
CheckRun fullPass() {
    CheckRun checkRun = base(CheckMode::full);
    checkRun.outcome = {0, 0, std::nullopt, "success"};
    checkRun.checks = checksOf({StageStatus::passed, StageStatus::passed, StageStatus::passed, StageStatus::passed,
                                  StageStatus::passed, StageStatus::passed, StageStatus::passed});
    CertificateFacts root = rsaCertificate({"ca.pem", 1}, 1, Role::ca, "CN=Example Root CA", "CN=Example Root CA");
    // Replaces the 90 days of the helper, so the root can be told from the other two certificates
    // by its days left.
    root.secondsLeft = 3650 * kDay;
    root.pathLength = 1;
    CertificateFacts leaf = leafOf("www.example.test");
    CertificateFacts inter =
        rsaCertificate({"bundle.pem", 2}, 31, Role::intermediate, "CN=Example Intermediate CA", "CN=Example Root CA");
    inter.pathLength = 0;
    // Goes through pointers because the three locals must be changed before they are copied into
    // the vector on the next line.
    for (CertificateFacts* facts : {&root, &leaf, &inter}) facts->onChain = true;
    checkRun.certificates = {root, leaf, inter};
    checkRun.chain = {{"bundle.pem", 1}, {"bundle.pem", 2}, {"ca.pem", 1}};
    checkRun.key = KeyFacts{"server.key", "RSA PRIVATE KEY", "PKCS #1", std::nullopt, {"RSA", 2048, std::nullopt},
                              BlockRef{"bundle.pem", 1}};
    return checkRun;
}

// A chain check without a key, so the key and pair stages are not run while the chain stage, last
// in the list, fails. The chain then holds only the leaf, the point that the search reached.
CheckRun chainFailure() {
    CheckRun checkRun = base(CheckMode::chain);
    const std::string message =
        "no issuer found for CN=www.example.test (issuer CN=Example Intermediate CA): not in the CA file or the bundle";
    // The same message goes into the outcome and into the finding, so a writer may take it from
    // either place.
    checkRun.outcome = {6, 601, Stage::chain, message};
    checkRun.checks = checksOf({StageStatus::passed, StageStatus::passed, StageStatus::notRun, StageStatus::passed,
                                  StageStatus::passed, StageStatus::notRun, StageStatus::failed});
    Finding noIssuer;
    noIssuer.id = "chain.no-issuer";
    noIssuer.certificate = BlockRef{"bundle.pem", 1};
    noIssuer.parameters = {{"issuer", "CN=Example Intermediate CA"}, {"subject", "CN=www.example.test"}};
    noIssuer.text = message;
    // Index 6 is the chain stage and index 3, used below, is expiry: the positions given to
    // checksOf above.
    checkRun.checks[6].findings.push_back(noIssuer);
    Finding soon;
    soon.id = "expiry.near";
    // A warning does not fail its stage: expiry stays passed although it carries this finding.
    soon.severity = Severity::warning;
    soon.certificate = BlockRef{"bundle.pem", 1};
    soon.text = "bundle.pem block 1 has 45 days left";
    checkRun.checks[3].findings.push_back(soon);

    CertificateFacts root = rsaCertificate({"ca.pem", 1}, 3, Role::ca, "CN=Other Root", "CN=Other Root");
    CertificateFacts leaf = leafOf("www.example.test");
    // Must agree with the 45 days quoted in the text of the warning above.
    leaf.secondsLeft = 45 * kDay;
    leaf.onChain = true;
    checkRun.certificates = {root, leaf};
    checkRun.chain = {{"bundle.pem", 1}};
    checkRun.hints.push_back(hint("chain.issuer-url",
                                  "the issuer of bundle.pem block 1 is named at http://ca.example.test/inter.cer",
                                  BlockRef{"bundle.pem", 1}));
    // The counterpart of the hint before it: it names no certificate but a line, since a block
    // that did not decode has no certificate to point at.
    checkRun.hints.push_back(
        hint("pem.block-skipped", "a block at line 40 of bundle.pem did not decode and was passed over", std::nullopt, 40));
    return checkRun;
}

CheckRun bundleNotLoaded() {
    CheckRun checkRun = base(CheckMode::full);
    const std::string message = "block 2 of bundle.pem is not a valid X.509 certificate: wrong tag in the tbsCertificate";
    checkRun.outcome = {2, 202, Stage::loadCert, message};
    // Two statuses are enough: loading the CA passed, loading the bundle failed, and checksOf
    // marks the remaining stages as not run.
    checkRun.checks = checksOf({StageStatus::passed, StageStatus::failed});
    Finding damaged;
    damaged.id = "certificate.malformed";
    damaged.certificate = BlockRef{"bundle.pem", 2};
    damaged.text = message;
    checkRun.checks[1].findings.push_back(damaged);
    // A certificate that did not load has only its place, its role and the error; the remaining
    // fields keep their defaults, and a writer must not print them as facts.
    CertificateFacts broken;
    broken.ref = {"bundle.pem", 2};
    broken.line = 31;
    broken.role = Role::intermediate;
    broken.error = "wrong tag in the tbsCertificate";
    checkRun.certificates = {rsaCertificate({"ca.pem", 1}, 1, Role::ca, "CN=Example Root CA", "CN=Example Root CA"),
                               leafOf("www.example.test"), broken};
    return checkRun;
}

// Does not use base, so the mode and the host keep their defaults, as in a run that was given
// nothing to check.
CheckRun noMode() {
    CheckRun checkRun;
    checkRun.checkedAt = kNow;
    checkRun.outcome = {1, 101, Stage::mode, "Input Parameters error"};
    checkRun.checks = checksOf({});
    return checkRun;
}

// Puts text that a writer cannot copy through unchanged into the host, the message, finding
// parameters, the certificate and a hint, so each of these paths has to escape it. The run itself
// is a plain pair check that fails on the host.
CheckRun hostileTexts() {
    CheckRun checkRun = base(CheckMode::pair);
    checkRun.host = "h\xff\x1b[31mst";
    checkRun.marginDays = 0;
    // The byte c3 announces a two-byte UTF-8 sequence, but 28 is an ordinary parenthesis, so the
    // pair is invalid. The end of the text holds a written backslash, not an escape character.
    const std::string message = "certificate is valid for \xc3\x28\x01, not h\\x1b";
    checkRun.outcome = {4, 401, Stage::host, message};
    checkRun.checks = checksOf({StageStatus::notRun, StageStatus::passed, StageStatus::passed, StageStatus::passed,
                                  StageStatus::failed, StageStatus::passed, StageStatus::notRun});
    Finding mismatch;
    mismatch.id = "host.mismatch";
    mismatch.parameters = {{"names\xfe", "\xc3\x28\x01"}, {"host", "h\xff"}};
    mismatch.text = message;
    checkRun.checks[4].findings.push_back(mismatch);
    // These three bytes encode a surrogate, D800, which has the shape of UTF-8 but is not allowed
    // in it.
    CertificateFacts leaf = leafOf("\xed\xa0\x80.example.test");
    // A terminal would take this as a command to set its window title if it were printed raw.
    leaf.subject = "CN=\x1b]0;title\x07\xff";
    leaf.notBefore = -62167219200;  // 0000-01-01
    leaf.notAfter = 253402300799;   // 9999-12-31T23:59:59Z
    // One second more than a day past expiry, that is -86401, which the text summary rounds to
    // "expired 2 days ago".
    leaf.secondsLeft = -kDay - 1;
    leaf.publicKey = {"EC", 256, "P-256"};
    leaf.signatureAlgorithm = {"1.2.840.10045.4.3.2", "ecdsa-with-SHA256"};
    leaf.keyUsage.reset();
    // Present but empty, in contrast to the key usage above, which is absent: a report can tell
    // the two apart.
    leaf.extendedKeyUsage = std::vector<std::string>{};
    leaf.subjectKeyIdHex.reset();
    checkRun.certificates = {leaf};
    checkRun.key = KeyFacts{"server.key", "ENCRYPTED PRIVATE KEY", "encrypted PKCS #8", "PBES2 with AES-256-CBC",
                              {"EC", 256, "P-256"}, BlockRef{"bundle.pem", 1}};
    checkRun.hints.push_back(hint("key.matches-other-block", "\x80", BlockRef{"bundle.pem\xff", 1}));
    return checkRun;
}

// The outcome stays a success: the findings are added as hints and no stage is touched.
CheckRun webHints() {
    CheckRun checkRun = fullPass();
    Finding noNames = hint("web.san-required", "CN=www.example.test names no host in a subjectAltName extension",
                           BlockRef{"bundle.pem", 1});
    // The helper leaves the parameters empty, so a hint that needs some gets them afterwards.
    noNames.parameters = {{"host", "www.example.test"}};
    checkRun.hints.push_back(noNames);
    checkRun.hints.push_back(hint("web.cn-not-in-san",
                                  "the common name www.example.test is not among the subjectAltName entries",
                                  BlockRef{"bundle.pem", 1}));
    return checkRun;
}

// Turns the pass into a chain failure. The outcome and the status of the chain stage are
// independent fields, so both have to be changed.
CheckRun revokedLeaf() {
    CheckRun checkRun = fullPass();
    const std::string message =
        "'CN=www.example.test' is revoked since 2026-01-02T03:04:05Z (keyCompromise), says the OCSP response leaf.ocsp";
    checkRun.outcome = {6, 601, Stage::chain, message};
    checkRun.checks[6].status = StageStatus::failed;
    Finding revoked;
    revoked.id = "revocation.revoked";
    revoked.certificate = BlockRef{"bundle.pem", 1};
    revoked.parameters = {{"source", "ocsp"}, {"file", "leaf.ocsp"}, {"revoked_at", "2026-01-02T03:04:05Z"},
                          {"reason", "keyCompromise"}};
    revoked.text = message;
    checkRun.checks[6].findings.push_back(revoked);
    Finding stale;
    stale.id = "revocation.crl-stale";
    // Sits in the same stage as the revocation, so that stage carries two findings of different
    // severity.
    stale.severity = Severity::warning;
    stale.certificate = BlockRef{"bundle.pem", 2};
    stale.text = "root.crl: stale since 2026-01-01T00:00:00Z (nextUpdate); it proves no certificate good";
    checkRun.checks[6].findings.push_back(stale);
    RevocationFacts leaf;
    leaf.status = "revoked";
    leaf.source = "ocsp";
    leaf.file = "leaf.ocsp";
    leaf.thisUpdate = 1767300000;
    leaf.nextUpdate = 1767900000;
    // The same instant as the 2026-01-02T03:04:05Z in the message and in the revoked_at parameter;
    // change the three together.
    leaf.revokedAt = 1767323045;
    leaf.reason = "keyCompromise";
    checkRun.certificates[1].revocation = leaf;
    // A default value rather than no value: the intermediate has a revocation record, with nothing
    // established in it. The hint below goes with it.
    checkRun.certificates[2].revocation = RevocationFacts{};
    checkRun.hints.push_back(hint("revocation.not-checked",
                                  "'CN=Example Intermediate CA': revocation not checked; fetch its CRL for --crl from "
                                  "http://crl.example.test/root.crl",
                                  BlockRef{"bundle.pem", 2}));
    return checkRun;
}

// Sets the severity to hint whatever the id is and leaves the parameters empty. Taking a FindingId
// rather than a string means the name comes from id.name().
Finding hint(FindingId id, std::string text, std::optional<BlockRef> certificate, std::optional<std::size_t> line) {
    return {id.name(), Severity::hint, std::move(certificate), {}, std::move(text), line};
}

CheckRun transparency() {
    CheckRun checkRun = fullPass();
    checkRun.profile = VerificationProfile::Kind::web;
    checkRun.outcome = {6, 601, Stage::chain, "Chrome's CT policy is not met"};
    // The last element is the chain stage, the same one revokedLeaf reaches as index 6.
    checkRun.checks.back().status = StageStatus::failed;
    Finding policy;
    policy.id = "ct.policy";
    policy.certificate = BlockRef{"bundle.pem", 1};
    // One counted where two are required, in line with the two entries below, of which only the
    // first has its flag set.
    policy.parameters = {{"required", "2"}, {"counted", "1"}, {"operators", "1"}};
    policy.text = checkRun.outcome.message;
    checkRun.checks.back().findings.push_back(policy);
    // A reference into the run, so the additions land in the stored leaf; nothing may be added to
    // certificates while it is in use.
    CertificateFacts& leaf = checkRun.certificates[1];
    // Forty-three characters and one padding sign are the length of 32 bytes in base64. The name
    // carries bytes that need escaping, as in hostileTexts.
    leaf.scts.push_back({std::string(43, 'A') + "=", 1765000000123, "Log \xff\x1b", "Operator A", true, ""});
    // The greatest 64-bit value, 18446744073709551615, is above what a signed integer or a double
    // holds exactly, so a writer must keep it unsigned. The two absent values go with a log that
    // is not in the list.
    leaf.scts.push_back({std::string(43, 'B') + "=", ~std::uint64_t{0}, std::nullopt, std::nullopt, false,
                         "the log is not in the log list"});
    return checkRun;
}

// Builds every sample anew on each call. A new sample has to be entered here too, or tests that go
// through this list will not see it.
std::vector<std::pair<std::string, CheckRun>> all() {
    return {{"full-pass", fullPass()},
            {"chain-failure", chainFailure()},
            {"bundle-not-loaded", bundleNotLoaded()},
            {"no-mode", noMode()},
            {"hostile-texts", hostileTexts()},
            {"web-hints", webHints()},
            {"revoked-leaf", revokedLeaf()},
            {"transparency", transparency()}};
}

}  // namespace samples
