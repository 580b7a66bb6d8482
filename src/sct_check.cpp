/*
 * Turns a leaf's embedded SCTs into report facts and, given a log list, a policy verdict. The
 * extension is parsed once; its SCTs are first listed unchecked, and that listing is replaced by
 * checked entries when logs are known. SCTs that verify and are not dated in the future gather in
 * one vector, which the policy weighs against the certificate's lifetime. A list that does not
 * parse gives no entries, and its error surfaces only as part of an unmet policy's text.
 */
#include "sct_check.h"

#include <openssl/evp.h>

#include "ct_policy.h"
#include "sct_list.h"
#include "sct_verifier.h"

namespace {

std::string base64(const std::string& bytes) {
    // Four characters for every three bytes begun, plus the NUL that EVP_EncodeBlock writes: 32
    // bytes need 44 + 1. The resize below drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(size));
    return out;
}

Finding policyFinding(std::string text) {
    Finding finding = Error::failure("ct.policy", std::move(text)).finding();
    return finding;
}

// Verifies one SCT against its log; the problem stays empty when it
// verifies and counts.
SctFacts checkedSct(const Sct& sct, const CtLog* log, const Certificate* issuer, const Result<std::string>& tbs,
                    std::int64_t now, std::vector<VerifiedSct>& verified) {
    // Verified starts as false, not unset as in the unchecked listing, so each early return
    // reports a check that did not succeed.
    SctFacts facts{base64(sct.logId), sct.timestamp, std::nullopt, std::nullopt, false, {}};
    if (log == nullptr) {
        facts.problem = "the log is not in the log list";
        return facts;
    }
    facts.log = log->description;
    facts.operatorName = log->operatorName;
    // The order matters: the issuer is dereferenced and the TBSCertificate's value taken only once
    // both are known to exist.
    Error failed = issuer == nullptr ? Error::failure("the leaf's issuer is not in the material")
                   : !tbs.ok()       ? Error::failure("the leaf's TBSCertificate does not rebuild")
                                     : verifySct(sct, issuer->spkiSha256(), tbs.value(), log->key.get());
    if (failed) {
        facts.problem = failed.message();
        return facts;
    }
    facts.verified = true;
    // Milliseconds are cut to whole seconds, so an SCT up to 999 ms ahead within the current
    // second still passes.
    if (sct.timestamp / 1000 > static_cast<std::uint64_t>(now)) {
        facts.problem = "dated in the future";
        return facts;
    }
    const VerifiedSct counted{log, sct.timestamp};
    if (!sctCounts(counted)) facts.problem = "the log is " + std::string(ctLogStateName(log->state));
    // Added even when its log's state keeps it from counting; the policy is handed these too.
    verified.push_back(counted);
    return facts;
}

}  // namespace

TransparencyCheck checkTransparency(const Certificate& leaf, const Certificate* issuer, const CtLogList* logs,
                                    std::int64_t now) {
    TransparencyCheck check;
    const CertificateExtension* extension = leaf.extension(kSctListOid);
    // A leaf without the extension has an empty list, not an error, and still goes on to the
    // policy.
    Result<std::vector<Sct>> scts = extension ? parseSctList(extension->value) : std::vector<Sct>();
    if (scts.ok()) {
        for (const Sct& sct : scts.value()) {
            check.scts.push_back({base64(sct.logId), sct.timestamp, std::nullopt, std::nullopt, std::nullopt, {}});
        }
    }
    if (logs == nullptr) return check;
    std::vector<VerifiedSct> verified;
    if (scts.ok()) {
        // Rebuilt once, as it depends on the leaf alone; a failure is passed on for the SCTs to
        // report.
        const Result<std::string> tbs = precertificateTbs(leaf);
        check.scts.clear();
        for (const Sct& sct : scts.value()) {
            check.scts.push_back(checkedSct(sct, logs->find(sct.logId), issuer, tbs, now, verified));
        }
    }
    // In seconds: a 90-day certificate gives 7776000.
    const std::int64_t lifetime = leaf.notAfterSeconds().value_or(0) - leaf.notBeforeSeconds().value_or(0);
    const CtPolicyVerdict verdict = applyCtPolicy(verified, lifetime);
    if (!verdict.met) {
        std::string text = ctPolicyText(verdict);
        if (!scts.ok()) text += " (" + scts.error().message() + ")";
        Finding finding = policyFinding(std::move(text));
        finding.parameters = {{"required", std::to_string(verdict.required)},
                              {"counted", std::to_string(verdict.counted)},
                              {"operators", std::to_string(verdict.operators)}};
        check.policy = std::move(finding);
    }
    return check;
}
