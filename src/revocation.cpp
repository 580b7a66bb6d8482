/*
 * Judges whether each certificate of a chain is revoked, from OCSP responses and CRLs handed in.
 * judgeRevocation feeds the subjects one by one to a Judge, which tries the responses and then the
 * CRLs: does the evidence concern the certificate, may it be relied on, and only then what does it
 * say. Evidence that concerns a certificate but cannot be relied on becomes a warning, not a
 * verdict. Revoked outranks good, and good outranks unknown; with none of them the certificate may
 * get a hint on where to fetch evidence. An Error that tests true is a failure; an empty one means
 * the check passed.
 */
#include "revocation.h"

#include <openssl/obj_mac.h>

#include <algorithm>

#include "der.h"
#include "digest.h"
#include "message_text.h"
#include "revocation_urls.h"
#include "signature.h"
#include "signed_data.h"

namespace {

constexpr std::string_view kSha1{"\x2b\x0e\x03\x02\x1a", 5};
constexpr std::string_view kSha256{"\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9};
constexpr std::string_view kOcspSigning{"\x2b\x06\x01\x05\x05\x07\x03\x09", 8};
constexpr int kCrlSignBit = 6;

bool hashMatches(std::string_view algorithm, std::string_view hash, std::string_view data) {
    // A hash algorithm other than these two gives NID_undef and so no match, and the response then
    // counts as not naming the certificate.
    const int nid = algorithm == kSha1 ? NID_sha1 : algorithm == kSha256 ? NID_sha256 : NID_undef;
    return nid != NID_undef && digestOf(nid, data) == hash;
}

// RFC 6960 §4.1.1: the hashes of the issuer's Name (as encoded in the
// certificate) and of its key's BIT STRING value. Without the issuer, its
// key is known by the certificate's authority key identifier where that is
// a SHA-1 hash of the key, as CAs write it; otherwise by name alone, which
// is enough to say the response concerns the certificate, not to use it.
bool namesCertificate(const OcspResponse::CertId& id, const RevocationSubject& subject) {
    if (id.serial != subject.cert->serialDer()) return false;
    if (!hashMatches(id.hashAlgorithm, id.issuerNameHash, subject.cert->issuerDer())) return false;
    if (subject.issuer != nullptr) return hashMatches(id.hashAlgorithm, id.issuerKeyHash, subject.issuer->publicKeyBits());
    const std::string_view keyId = subject.cert->authorityKeyId();
    // Reached without the issuer. The key hash can rule the certificate out only when the id uses
    // SHA-1 and the certificate has an authority key identifier; otherwise the serial and the
    // issuer name have decided already.
    return id.hashAlgorithm != kSha1 || keyId.empty() || id.issuerKeyHash == keyId;
}

bool holdsOcspSigning(const Certificate& cert) {
    const auto& usages = cert.extendedKeyUsages();
    return usages && std::find(usages->begin(), usages->end(), kOcspSigning) != usages->end();
}

bool validAt(const Certificate& cert, std::time_t now) {
    // Both ends are inclusive. A notAfter that cannot be read becomes 0, which makes the
    // certificate count as expired.
    return cert.notBeforeSeconds().value_or(0) <= now && now <= cert.notAfterSeconds().value_or(0);
}

// The response's signer: the issuer itself, or a delegated responder the
// issuer certified for OCSP signing (RFC 6960 §4.2.2.2).
Error checkResponder(const OcspResponse& response, const Certificate& issuer, std::time_t now) {
    // A response identifies its signer by subject name or, when that name is empty, by the SHA-1
    // hash of its key.
    auto identifies = [&](const Certificate& cert) {
        return response.responderName().empty() ? digestOf(NID_sha1, cert.publicKeyBits()) == response.responderKeyHash()
                                                : response.responderName() == cert.subjectDer();
    };
    auto verifyBy = [&](const Certificate& signer) {
        return verifySignedData(response.signatureAlgorithmDer(), response.signatureBits(), response.responseDataDer(),
                                signer);
    };
    // The issuer answering for itself needs none of the tests for a delegated responder, only a
    // signature that verifies.
    if (identifies(issuer)) return verifyBy(issuer);
    // The first carried certificate that matches the responder's identity decides, and a failure
    // below ends the search. The response's own signature is checked last, with a key that the
    // issuer has by then been shown to have certified for this use.
    for (const CertificatePtr& cert : response.certs()) {
        if (!identifies(*cert)) continue;
        const std::string named = "its responder certificate " + quoteExcerpt(cert->subjectLine());
        if (cert->issuerDer() != issuer.subjectDer() || verifySignature(*cert, issuer)) {
            return Error::failure(named + " is not issued by the certificate's issuer");
        }
        if (!holdsOcspSigning(*cert)) return Error::failure(named + " does not hold id-kp-OCSPSigning");
        if (!validAt(*cert, now)) return Error::failure(named + " is not valid now");
        return verifyBy(*cert);
    }
    return Error::failure("its responder is neither the certificate's issuer nor a certificate the response carries");
}

Error checkCurrent(std::int64_t thisUpdate, std::optional<std::int64_t> nextUpdate, std::time_t now) {
    if (thisUpdate > now) return Error::failure("not yet valid: thisUpdate is " + der::isoTime(thisUpdate));
    // A response without nextUpdate does not go out of date here; one whose nextUpdate equals now
    // already has.
    if (nextUpdate && *nextUpdate <= now) {
        return Error::failure("out of date: its nextUpdate " + der::isoTime(*nextUpdate) + " has passed");
    }
    return {};
}

// The issuer names must be equal, and the key identifiers must agree when both sides have one.
// That tells apart the CRLs of two CA keys under one name; a missing identifier rules nothing out.
bool concerns(const Crl& crl, const RevocationSubject& subject) {
    if (crl.issuerDer() != subject.cert->issuerDer()) return false;
    const std::string_view keyId = subject.issuer != nullptr ? subject.issuer->subjectKeyId() : subject.cert->authorityKeyId();
    return crl.authorityKeyId().empty() || keyId.empty() || crl.authorityKeyId() == keyId;
}

// Why a CRL that concerns the certificate cannot speak for it at all.
Error crlUnusable(const Crl& crl, const RevocationSubject& subject, std::time_t now) {
    // Staleness is not tested in this function, since fromCrl still takes a revocation from a
    // stale CRL. The null test comes first because the signature check dereferences the issuer.
    if (subject.issuer == nullptr) return Error::failure("the certificate's issuer is not given, so its signature cannot be checked");
    if (crl.isDelta()) return Error::failure("a delta CRL; only base CRLs are read");
    if (Error bad = verifySignedData(crl.signatureAlgorithmDer(), crl.signatureBits(), crl.tbsDer(), *subject.issuer)) {
        return bad;
    }
    const auto& usage = subject.issuer->keyUsage();
    if (usage && !usage->allows(kCrlSignBit)) return Error::failure("its issuer's key usage does not allow cRLSign");
    if (crl.thisUpdate() > now) return Error::failure("not yet valid: thisUpdate is " + der::isoTime(crl.thisUpdate()));
    const Crl::Scope& scope = crl.scope();
    // A certificate without basic constraints counts as an end entity, so a CRL with onlyCaCerts
    // is out of scope for it.
    const bool ca = subject.cert->basicConstraints() && subject.cert->basicConstraints()->isCA;
    if (scope.onlyAttributeCerts || (scope.onlyUserCerts && ca) || (scope.onlyCaCerts && !ca)) {
        return Error::failure(std::string("out of scope: its issuing distribution point covers only ") +
                              (scope.onlyAttributeCerts ? "attribute" : scope.onlyCaCerts ? "CA" : "end-entity") +
                              " certificates");
    }
    return {};
}

std::string subjectName(const RevocationSubject& subject) { return quoteExcerpt(subject.cert->subjectLine()); }

// Carries the state of one judgeRevocation call. revoked_, good_, unknown_ and ocspUsable_ belong
// to the subject at hand and are reset by judge; responseMatched_ and the public lists build up
// over all subjects. evidence_ is a reference, so the evidence must outlive the object.
class Judge {
public:
    Judge(const RevocationEvidence& evidence, std::time_t now)
        : evidence_(evidence), now_(now), responseMatched_(evidence.responses.size(), false) {}

    RevocationFacts judge(const RevocationSubject& subject) {
        revoked_.reset();
        good_.reset();
        unknown_.reset();
        ocspUsable_ = false;
        // Responses come before CRLs, and each status keeps the first evidence found, so when both
        // say good the OCSP response is the one reported.
        fromResponses(subject);
        fromCrls(subject);
        // Needs fromResponses to have run. An OCSP answer that passed its checks counts as given
        // even when it says revoked or unknown; a CRL does not count.
        if (subject.leaf && requiresStapling(*subject.cert) && !ocspUsable_) {
            warnings.push_back(about(Error::failure("revocation.must-staple",
                                                     subjectName(subject) +
                                                         " requires a stapled OCSP response (TLS Feature "
                                                         "status_request), and none was given: Firefox refuses the "
                                                         "server without one")
                                         .finding(),
                                     subject));
        }
        if (revoked_) {
            revoked.push_back(revocation(subject, *revoked_));
            return *revoked_;
        }
        if (good_) return *good_;
        if (unknown_) return *unknown_;
        notChecked(subject);
        return RevocationFacts{};
    }

    // A response that answers for no certificate judged is evidence for none.
    void unmatchedResponses() {
        // Meaningful only after the last subject has been judged: before that, a response for a
        // later certificate would still look unmatched.
        for (std::size_t i = 0; i < evidence_.responses.size(); ++i) {
            if (!responseMatched_[i]) {
                warnings.push_back(unusableEvidence(evidence_.responses[i].file,
                                                    "it answers for no certificate of the chain"));
            }
        }
    }

    std::vector<Error> revoked;
    std::vector<Finding> warnings, hints;

private:
    static Finding about(Finding finding, const RevocationSubject& subject) {
        finding.certificate = subject.block;
        return finding;
    }

    void unusable(const std::string& file, const Error& why, const RevocationSubject& subject) {
        warnings.push_back(about(unusableEvidence(file, why.message()), subject));
    }

    void fromResponses(const RevocationSubject& subject) {
        for (std::size_t i = 0; i < evidence_.responses.size(); ++i) {
            const OcspEvidence& item = evidence_.responses[i];
            for (const OcspResponse::Single& single : item.response->responses()) {
                if (!namesCertificate(single.certId, subject)) continue;
                // Set before the response is checked, so one that fails its checks gets a warning
                // for that reason and not a second one from unmatchedResponses.
                responseMatched_[i] = true;
                fromResponse(item, single, subject);
                // Only the first answer in a response that names the certificate is read for it.
                break;
            }
        }
    }

    void fromResponse(const OcspEvidence& item, const OcspResponse::Single& single, const RevocationSubject& subject) {
        if (subject.issuer == nullptr) {
            unusable(item.file, Error::failure("the certificate's issuer is not given, so its signature cannot be checked"),
                     subject);
            return;
        }
        if (Error bad = checkResponder(*item.response, *subject.issuer, now_)) return unusable(item.file, bad, subject);
        if (Error bad = checkCurrent(single.thisUpdate, single.nextUpdate, now_)) return unusable(item.file, bad, subject);
        ocspUsable_ = true;
        RevocationFacts facts;
        facts.source = "ocsp";
        facts.file = escapedText(item.file);
        facts.thisUpdate = single.thisUpdate;
        facts.nextUpdate = single.nextUpdate;
        switch (single.status) {
            case OcspResponse::Status::good:
                facts.status = "good";
                if (!good_) good_ = facts;
                break;
            case OcspResponse::Status::revoked:
                facts.status = "revoked";
                facts.revokedAt = single.revokedAt;
                facts.reason = std::string(crlReasonName(single.reason));
                if (!revoked_) revoked_ = facts;
                break;
            case OcspResponse::Status::unknown:
                facts.status = "unknown";
                warnings.push_back(about(Error::failure("revocation.unknown",
                                                         escapedText(item.file) + ": the responder does not know " +
                                                             subjectName(subject))
                                             .with("file", escapedText(item.file))
                                             .finding(),
                                         subject));
                // Kept besides the warning, but judge returns it only when no other evidence says
                // good or revoked.
                if (!unknown_) unknown_ = facts;
                break;
        }
    }

    void fromCrls(const RevocationSubject& subject) {
        for (const CrlEvidence& item : evidence_.crls) {
            if (concerns(*item.crl, subject)) fromCrl(item, subject);
        }
    }

    void fromCrl(const CrlEvidence& item, const RevocationSubject& subject) {
        const Crl& crl = *item.crl;
        if (Error bad = crlUnusable(crl, subject, now_)) return unusable(item.file, bad, subject);
        RevocationFacts facts;
        facts.source = "crl";
        facts.file = escapedText(item.file);
        facts.thisUpdate = crl.thisUpdate();
        facts.nextUpdate = crl.nextUpdate();
        const Crl::Entry* entry = crl.find(subject.cert->serialDer());
        // Tested before staleness, because a listed serial counts as revoked even in a CRL past
        // its nextUpdate. An entry with kRemoveFromCrl is treated as if the serial were not
        // listed.
        if (entry != nullptr && entry->reason != Crl::kRemoveFromCrl) {
            facts.status = "revoked";
            facts.revokedAt = entry->revokedAt;
            facts.reason = std::string(crlReasonName(entry->reason));
            if (!revoked_) revoked_ = facts;
            return;
        }
        // From here on this CRL does not revoke the certificate, and the remaining tests ask
        // whether that proves it good. A nextUpdate equal to now is stale already; a CRL without
        // one is not held stale.
        if (crl.nextUpdate() && *crl.nextUpdate() <= now_) {
            warnings.push_back(about(Error::failure("revocation.crl-stale",
                                                     escapedText(item.file) + ": stale since " +
                                                         der::isoTime(*crl.nextUpdate()) +
                                                         " (nextUpdate); it proves no certificate good")
                                         .with("file", escapedText(item.file))
                                         .finding(),
                                     subject));
            return;
        }
        // Absence from a CRL limited to some reasons says nothing about a revocation for another
        // reason.
        if (crl.scope().onlySomeReasons) {
            return unusable(item.file, Error::failure("it covers only some reasons, so it proves no certificate good"),
                            subject);
        }
        facts.status = "good";
        if (!good_) good_ = facts;
    }

    // Call it only with facts from a revoked branch: those assign the source, file, revokedAt and
    // reason that are dereferenced here without a test.
    Error revocation(const RevocationSubject& subject, const RevocationFacts& facts) const {
        const bool crl = facts.source == "crl";
        std::string text = subjectName(subject) + " is revoked since " + der::isoTime(*facts.revokedAt) + " (" +
                           *facts.reason + "), says the " + (crl ? "CRL " : "OCSP response ") + *facts.file;
        Error error = Error::failure("revocation.revoked", std::move(text));
        error.about(subject.block)
            .with("source", *facts.source)
            .with("file", *facts.file)
            .with("revoked_at", der::isoTime(*facts.revokedAt))
            .with("reason", *facts.reason);
        return error;
    }

    void notChecked(const RevocationSubject& subject) {
        const std::vector<std::string> crls = crlDistributionUrls(*subject.cert);
        const std::vector<std::string> responders = ocspUrls(*subject.cert);
        // Stays silent when the certificate names no place to ask and evidence_.given is false;
        // with given set, the hint is made even without URLs.
        if (crls.empty() && responders.empty() && !evidence_.given) return;
        std::string text = subjectName(subject) + ": revocation not checked";
        auto joined = [](const std::vector<std::string>& urls) {
            std::string all;
            for (const std::string& url : urls) all += (all.empty() ? "" : " ") + url;
            return all;
        };
        if (!crls.empty()) text += "; fetch its CRL for --crl from " + joined(crls);
        if (!responders.empty()) text += "; ask " + joined(responders) + " for an OCSP response for --ocsp";
        if (crls.empty() && responders.empty()) text += ", and it names no CRL distribution point or OCSP responder";
        Finding hint = Error::failure("revocation.not-checked", std::move(text)).finding();
        hint.certificate = subject.block;
        if (!crls.empty()) hint.parameters.emplace_back("crl_urls", joined(crls));
        if (!responders.empty()) hint.parameters.emplace_back("ocsp_urls", joined(responders));
        hints.push_back(std::move(hint));
    }

    const RevocationEvidence& evidence_;
    std::time_t now_;
    std::vector<bool> responseMatched_;
    std::optional<RevocationFacts> revoked_, good_, unknown_;
    bool ocspUsable_ = false;
};

}  // namespace

RevocationVerdict judgeRevocation(const std::vector<RevocationSubject>& subjects, const RevocationEvidence& evidence,
                                  std::time_t now) {
    Judge judge(evidence, now);
    RevocationVerdict verdict;
    // Warnings start with the evidence that could not be read; those of each subject follow in
    // turn, and the unmatched responses come last.
    verdict.warnings = evidence.unreadable;
    // Gives one entry of facts for each subject, in the same order.
    for (const RevocationSubject& subject : subjects) verdict.facts.push_back(judge.judge(subject));
    judge.unmatchedResponses();
    verdict.revoked = std::move(judge.revoked);
    for (Finding& warning : judge.warnings) verdict.warnings.push_back(std::move(warning));
    verdict.hints = std::move(judge.hints);
    return verdict;
}
