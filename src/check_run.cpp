#include "check_run.h"

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "certificate_facts.h"
#include "certificates.h"
#include "expiry_band.h"
#include "hints.h"
#include "private_key.h"
#include "revocation.h"
#include "revocation_subjects.h"
#include "sct_check.h"
#include "web_findings.h"
#include "web_profile.h"

namespace {

// A set that serves no name chooses its mode as though it named one.
bool hostGiven(const CheckRequest& request) { return !request.host.empty() || !request.checkHost; }

std::size_t indexOf(Stage stage) {
    return static_cast<std::size_t>(std::find(std::begin(kCheckedStages), std::end(kCheckedStages), stage) -
                                    std::begin(kCheckedStages));
}

// Without a chain found, the leaf's issuer is a certificate of the material
// that names it, by subject and, where both carry one, key identifier.
const Certificate* issuerInMaterial(const Certificates& c) {
    const Certificate& leaf = *c.serverCert;
    const auto issues = [&leaf](const Certificate& cert) {
        return cert.subjectDer() == leaf.issuerDer() &&
               (leaf.authorityKeyId().empty() || cert.subjectKeyId().empty() ||
                cert.subjectKeyId() == leaf.authorityKeyId());
    };
    if (c.interCerts) {
        for (const CertificatePtr& cert : c.interCerts->certificates()) {
            if (issues(*cert)) return cert.get();
        }
    }
    if (c.caCert && issues(*c.caCert)) return c.caCert.get();
    return nullptr;
}

// Runs the stages in order, each once, and keeps the first failure as the
// outcome.
class Run {
public:
    Run(const CheckRequest& request, CheckRun& report) : request_(request), report_(report) {}

    bool perform(Stage stage, const Error& error) {
        StageReport& check = report_.checks[indexOf(stage)];
        check.status = error ? StageStatus::failed : StageStatus::passed;
        if (!error) return true;
        check.findings.push_back(error.finding());
        if (!report_.outcome.stage) {
            const StageOutcome& outcome = outcomeOf(stage);
            report_.outcome = {outcome.exitStatus, outcome.code, stage, error.message()};
        }
        return false;
    }

    // Advice found by a stage that passed or failed on its own account.
    void note(Stage stage, std::vector<Finding> findings) {
        std::vector<Finding>& kept = report_.checks[indexOf(stage)].findings;
        for (Finding& finding : findings) kept.push_back(std::move(finding));
    }

    void completeBundle(Certificates& c) {
        BundleCompletion completion = request_.completeBundle(*c.serverCert);
        for (CertificatePtr& issuer : completion.issuers) c.interCerts->add(std::move(issuer));
        completionHints_ = std::move(completion.hints);
    }

    // Kept apart until the report's own hints are found.
    std::vector<Finding> takeCompletionHints() { return std::move(completionHints_); }

    bool load(Certificates& c) {
        if (!request_.caStorePath.empty()) {
            const bool loaded = perform(Stage::loadCa, c.getCAStore(request_.caStorePath));
            if (c.store) note(Stage::loadCa, c.store->skipped);
            if (!loaded) return false;
        }
        if (!request_.caPath.empty() && !perform(Stage::loadCa, c.getCA(request_.caPath))) return false;
        c.passPhrase = [this] { return passPhrase(); };
        Error bundle = c.getCerts(request_.certPath, request_.chainPath);
        // A bundle that holds the key chooses the mode once it is read.
        if (request_.keyPath.empty() && (c.bundledKeyOrigin || c.bundleKeyFailed || (bundle && c.pkcs12Bundle))) {
            report_.mode = chooseMode(!request_.caPath.empty() || !request_.caStorePath.empty(), true, true,
                                      hostGiven(request_));
        }
        if (c.bundleKeyFailed) return perform(Stage::loadKey, bundle);
        if (!perform(Stage::loadCert, bundle)) return false;
        if (request_.hostForLeaf) c.hostname = report_.host = request_.hostForLeaf(*c.serverCert);
        if (request_.completeBundle && c.interCerts && c.interCerts->empty()) completeBundle(c);
        if (request_.keyPath.empty()) return !c.bundledKeyOrigin || perform(Stage::loadKey, c.getBundledKey());
        return perform(Stage::loadKey, loadKey(c));
    }

    ~Run() { OPENSSL_cleanse(phrase_.data(), phrase_.size()); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // A store's anchor is known only once the chain search has reached it,
    // and the expiry stage tests it first, as it tests --ca's: the search
    // runs first, its stage is reported in its place. When the chain fails
    // (on the leaf's date, say), the anchor is the one a chain would reach.
    void check(Certificates& c) {
        const CheckMode mode = report_.mode;
        const bool web = request_.profile.web();
        const bool chained = checksChain(mode);
        Error host = !request_.checkHost ? Error() : web ? webHostCheck(c) : c.checkHostname();
        // The web profile's hints ask for its chain: the same search finds it
        // where it can, if the host it judges is the same (a leaf whose
        // names only the web rules refuse is searched without the host there).
        const VerificationProfile hinted = VerificationProfile::webPki();
        const bool alongside = !web && (host || !checkWebLeafNames(*c.serverCert));
        std::optional<ChainResult> chain;
        if (chained) {
            chain = c.findChain(request_.now, host ? std::string_view() : std::string_view(report_.host), c.profile,
                                alongside ? &hinted : nullptr);
            webChain_ = chain->alongside;
        }
        if (chain && c.store) c.caCert = c.storeAnchorOf(*chain, request_.now);
        (void)perform(Stage::expiry, c.checkExpiration(request_.now));
        if (request_.checkHost) (void)perform(Stage::host, host);
        if (checksPair(mode)) {
            (void)perform(Stage::pair, web && mode == CheckMode::pair ? webPairCheck(c) : c.checkPair());
        }
        if (chain) {
            for (const Certificate* cert : chain->path) {
                if (std::optional<BlockRef> block = c.blockOf(cert)) report_.chain.push_back(*block);
            }
            (void)perform(Stage::chain, chain->error);
            if (web) note(Stage::chain, webChainFindings(c, *chain));
        }
        checkRevocation(c, chain ? &*chain : nullptr);
        judgeTransparency(c, chain ? &*chain : nullptr);
        if (web) noteWarnings(c);
    }

    // A revocation fails the chain stage, under either profile; in a pair
    // check too, where no chain stage ran otherwise.
    void checkRevocation(const Certificates& c, const ChainResult* chain) {
        const std::vector<RevocationSubject> subjects = revocationSubjects(c, chain);
        const FileKinds kinds = request_.regularFilesOnly ? FileKinds::regularOnly : FileKinds::readable;
        const RevocationEvidence evidence = readRevocationEvidence(request_.crlPaths, request_.ocspPaths, kinds);
        RevocationVerdict verdict = judgeRevocation(subjects, evidence, request_.now);
        for (const Error& revoked : verdict.revoked) (void)perform(Stage::chain, revoked);
        note(Stage::chain, std::move(verdict.warnings));
        revocationHints_ = std::move(verdict.hints);
        for (std::size_t i = 0; i < subjects.size(); ++i) revocations_.emplace_back(subjects[i].block, verdict.facts[i]);
    }

    std::vector<Finding> takeRevocationHints() { return std::move(revocationHints_); }
    const std::vector<std::pair<BlockRef, RevocationFacts>>& revocations() const { return revocations_; }

    // The leaf's SCTs, and with a log list Chrome's CT policy: a failure of
    // the chain stage under the web profile where that stage runs, a hint
    // otherwise.
    void judgeTransparency(const Certificates& c, const ChainResult* chain) {
        const Certificate* issuer = chain && chain->path.size() > 1 ? chain->path[1] : issuerInMaterial(c);
        transparency_ = checkTransparency(*c.serverCert, issuer, request_.ctLogs.get(), request_.now);
        if (!transparency_->policy) return;
        Finding& policy = *transparency_->policy;
        policy.certificate = c.serverBlock();
        if (!request_.profile.web() || !chain) return;
        if (chain->error) {
            note(Stage::chain, {policy});
        } else {
            (void)perform(Stage::chain, Error::of(policy));
        }
        transparency_->policy.reset();
    }

    // What the transparency check found: the leaf's SCTs and the policy's
    // finding where it is a hint; none when the material did not load.
    std::optional<TransparencyCheck>& transparency() { return transparency_; }

    void noteWarnings(const Certificates& c) {
        // Each under the one stage its id is declared with.
        for (Finding& warning : webWarnings(c)) {
            if (const std::optional<Stage> stage = findings::listingStage(warning.id)) note(*stage, {std::move(warning)});
        }
    }

    // The chain the web profile's search would find, where the run's own
    // search found it too; else null.
    const ChainResult* webChain() const { return webChain_.get(); }

private:
    // Read once, whichever file asks first (a PKCS #12 bundle, then a key
    // file), since a descriptor or standard input cannot be read twice.
    Result<std::string> passPhrase() {
        if (!phraseRead_) {
            if (!request_.passPhrase) return std::string();
            Result<std::string> read = request_.passPhrase();
            if (!read.ok()) {
                Error error = read.error();
                return error.orId("key.pass-phrase-unreadable");
            }
            phrase_ = read.take();
            phraseRead_ = true;
        }
        return phrase_;
    }

    Error loadKey(Certificates& c) {
        if (request_.passPhrases) return loadKeyTryingEach(c);
        Result<std::string> read = passPhrase();
        if (!read.ok()) return read.error();
        std::string phrase = read.take();
        Error loaded = c.getKey(request_.keyPath, phrase);
        OPENSSL_cleanse(phrase.data(), phrase.size());
        return loaded;
    }


    // The first phrase that opens the key wins; a fault other than a wrong
    // phrase ends the trying, as no other phrase can mend it.
    Error loadKeyTryingEach(Certificates& c) {
        Result<std::vector<std::string>> read = request_.passPhrases();
        if (!read.ok()) {
            Error error = read.error();
            return error.orId("key.pass-phrase-unreadable");
        }
        std::vector<std::string> phrases = read.take();
        Error loaded;
        for (const std::string& phrase : phrases) {
            loaded = c.getKey(request_.keyPath, phrase);
            if (!loaded || loaded.id() != "key.wrong-pass-phrase") break;
        }
        for (std::string& phrase : phrases) OPENSSL_cleanse(phrase.data(), phrase.size());
        return loaded;
    }

    const CheckRequest& request_;
    CheckRun& report_;
    std::string phrase_;
    bool phraseRead_ = false;
    std::vector<Finding> completionHints_;
    std::shared_ptr<ChainResult> webChain_;
    std::vector<Finding> revocationHints_;
    std::vector<std::pair<BlockRef, RevocationFacts>> revocations_;
    std::optional<TransparencyCheck> transparency_;
};

bool onChain(const CheckRun& report, const BlockRef& block) {
    return std::find(report.chain.begin(), report.chain.end(), block) != report.chain.end();
}

CertificateFacts factsOf(const SourcedCertificate& entry, Role role, const CheckRun& report, std::time_t now,
                         NameTexts& names) {
    CertificateFacts facts;
    if (entry.cert) {
        facts = certificateFacts(*entry.cert, now, names);
        facts.onChain = onChain(report, entry.origin.ref);
    } else {
        const StageReport& load = report.checks[indexOf(role == Role::ca ? Stage::loadCa : Stage::loadCert)];
        facts.error = load.findings.empty() ? "did not load" : load.findings.front().text;
    }
    facts.ref = entry.origin.ref;
    facts.line = entry.origin.line;
    facts.role = role;
    return facts;
}

// Entries past the one that failed were never read, so the lists end at it.
void listCertificates(const Certificates& c, CheckRun& report, std::time_t now) {
    NameTexts names;
    if (c.store && c.caCert) {
        const StoreAnchor* anchor = c.store->anchorOf(c.caCert.get());
        report.certificates.push_back(factsOf({c.caCert, anchor->origin}, Role::ca, report, now, names));
    }
    if (const std::optional<CertificateOrigin>& ca = c.caOrigin()) {
        report.certificates.push_back(factsOf({c.caCert, *ca}, Role::ca, report, now, names));
        if (!c.caCert) return;
    }
    for (const SourcedCertificate& entry : c.bundle()) {
        const Role role = &entry == &c.bundle().front() ? Role::server : Role::intermediate;
        report.certificates.push_back(factsOf(entry, role, report, now, names));
    }
}

std::string spkiOf(const EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(key, &der);
    if (size <= 0) return {};
    std::string spki(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return spki;
}

// The certificate the key belongs to: the server certificate or the CA by
// the pair check's own comparison, any other block by its encoded key.
std::optional<BlockRef> keyOwner(const Certificates& c) {
    if (c.serverCert && !c.checkPair()) return c.serverBlock();
    const std::string spki = spkiOf(c.key.get());
    if (c.interCerts) {
        const std::vector<CertificatePtr>& blocks = c.interCerts->certificates();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i]->spkiDer() == spki) return c.bundleBlock(i + 1);
        }
    }
    if (c.caCert && !checkKeyBelongsTo(*c.caCert, c.key.get())) return BlockRef{c.caPath, 1};
    return std::nullopt;
}

std::optional<KeyFacts> keyFacts(const Certificates& c) {
    if (!c.key || !c.keyForm) return std::nullopt;
    KeyFacts facts;
    facts.file = c.keyPath;
    facts.label = c.keyForm->label;
    facts.format = c.keyForm->format;
    facts.encryption = c.keyForm->encryption;
    facts.publicKey = publicKeyFacts(c.key.get());
    facts.matches = keyOwner(c);
    return facts;
}

// What browsers would refuse, for a run that is not judged by their rules:
// each finding whole, as advice. Its id's declared severity still says what
// browsers make of it.
void addWebHints(const Certificates& c, CheckRun& report, const ChainResult* webChain) {
    for (Finding& finding : webFindings(c, report.mode, report.checkedAt, webChain)) {
        finding.severity = Severity::hint;
        report.hints.push_back(std::move(finding));
    }
}

CheckRun noMode(CheckRun report) {
    report.outcome = {outcomeOf(Stage::mode).exitStatus, outcomeOf(Stage::mode).code, Stage::mode,
                      std::string(kNoModeMessage)};
    return report;
}

CheckRun freshReport(const CheckRequest& request) {
    CheckRun report;
    report.mode = chooseMode(!request.caPath.empty() || !request.caStorePath.empty(), !request.certPath.empty(),
                             !request.keyPath.empty(), hostGiven(request));
    report.profile = request.profile.kind;
    report.host = request.host;
    report.marginDays = request.marginDays;
    report.expiryBand = request.expiryBand;
    report.checkedAt = request.now;
    for (Stage stage : kCheckedStages) report.checks.push_back({stage, StageStatus::notRun, {}});
    return report;
}

}  // namespace

CheckRun runChecks(const CheckRequest& request) {
    CheckRun report = freshReport(request);
    // Without a key file, the bundle may hold the key: its reading decides.
    const bool keyMayBeInBundle = request.keyPath.empty() && !request.certPath.empty() && hostGiven(request);
    if (report.mode == CheckMode::none && !keyMayBeInBundle) return noMode(std::move(report));
    Certificates c;
    c.hostname = request.host;
    c.recordPem = true;
    c.beyondPem = true;
    c.keyFromBundle = request.keyPath.empty();
    c.standardInput = request.standardInput;
    c.memoryFiles = request.memoryFiles.get();
    if (request.regularFilesOnly) c.fileKinds = FileKinds::regularOnly;
    c.expiryMarginSeconds = request.marginDays * 86400;
    c.profile = request.profile;
    c.anchors = request.anchors;
    c.signatures = request.signatures;
    Run run(request, report);
    const bool loaded = run.load(c);
    if (report.mode == CheckMode::none) return noMode(freshReport(request));
    if (loaded) run.check(c);
    if (!report.outcome.stage) report.outcome = {0, 0, std::nullopt, std::string(kSuccessMessage)};
    listCertificates(c, report, request.now);
    // Once the facts give each certificate's validity left; only where the
    // stage ran, as every warning of a stage.
    StageReport& expiry = report.checks[indexOf(Stage::expiry)];
    if (expiry.status != StageStatus::notRun) {
        for (Finding& near : expiryBandFindings(report, request.expiryBand)) expiry.findings.push_back(std::move(near));
    }
    for (const auto& [block, facts] : run.revocations()) {
        for (CertificateFacts& listed : report.certificates) {
            if (listed.ref == block && listed.role != Role::ca) listed.revocation = facts;
        }
    }
    report.key = keyFacts(c);
    report.hints = findHints(report, c);
    for (Finding& hint : run.takeRevocationHints()) report.hints.push_back(std::move(hint));
    if (std::optional<TransparencyCheck>& transparency = run.transparency()) {
        for (CertificateFacts& facts : report.certificates) {
            if (facts.role == Role::server && !facts.error) facts.scts = std::move(transparency->scts);
        }
        if (transparency->policy) {
            transparency->policy->severity = Severity::hint;
            report.hints.push_back(std::move(*transparency->policy));
        }
    }
    for (Finding& hint : run.takeCompletionHints()) report.hints.push_back(std::move(hint));
    if (!request.profile.web() && report.outcome.stage != Stage::loadCa && report.outcome.stage != Stage::loadCert &&
        report.outcome.stage != Stage::loadKey) {
        addWebHints(c, report, run.webChain());
    }
    return report;
}
