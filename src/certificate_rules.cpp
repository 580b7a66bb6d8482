/*
 * Judges one certificate at a time and returns the first objection found as an Error, an empty one
 * meaning none. The checks for critical extensions, dates and server usage stand alone, while
 * readIssuerTraits gives a verdict for each of two roles plus a path limit. Nothing is kept
 * between calls.
 */
#include "certificate_rules.h"

#include <openssl/objects.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

#include "crypto.h"
#include "der.h"

namespace {

constexpr int kKeyCertSignBit = 5;

// The detail follows "is not a CA" directly, so it brings its own punctuation.
Error notCA(const Certificate& cert, const char* detail) {
    return Error::failure("chain.not-ca", cert.subjectLine() + " is not a CA" + detail);
}

std::string usageText(std::string_view usage) {
    switch (nidOf(usage)) {
        case NID_client_auth: return "TLS client authentication";
        case NID_code_sign: return "code signing";
        case NID_email_protect: return "email protection";
        case NID_time_stamp: return "time stamping";
        case NID_OCSP_sign: return "OCSP signing";
        default: return oidText(usage);
    }
}

bool permitsServer(std::string_view usage) {
    for (int nid : {NID_anyExtendedKeyUsage, NID_server_auth, NID_ns_sgc, NID_ms_sgc}) {
        if (crypto::oidBytes(nid) == usage) return true;
    }
    return false;
}

}  // namespace

Error checkCriticalExtensions(const Certificate& cert) {
    for (const CertificateExtension& extension : cert.extensions()) {
        if (!extension.critical || isHandledExtension(extension.oid)) continue;
        return Error::failure("chain.critical-extension",
                              cert.subjectLine() + " has an unhandled critical extension " + oidText(extension.oid));
    }
    return {};
}

Error checkValidFrom(const Certificate& cert, std::time_t now) {
    const std::int64_t notBefore = cert.notBeforeSeconds().value_or(0);
    // A notBefore that cannot be read counts as 0 and passes for any present-day clock; a notAfter
    // read as 0 makes checkValidity report expiry.
    if (notBefore > now) {
        return Error::failure("chain.not-yet-valid", cert.subjectLine() + " is not valid before " + der::isoTime(notBefore));
    }
    return {};
}

Error checkValidity(const Certificate& cert, std::time_t now) {
    if (Error early = checkValidFrom(cert, now)) return early;
    const std::int64_t notAfter = cert.notAfterSeconds().value_or(0);
    if (notAfter < now) {
        return Error::failure("chain.expired", cert.subjectLine() + " is not valid after " + der::isoTime(notAfter));
    }
    return {};
}

IssuerTraits readIssuerTraits(const Certificate& cert) {
    IssuerTraits traits;
    const std::optional<BasicConstraints>& constraints = cert.basicConstraints();
    const bool isCA = constraints && constraints->isCA;
    // Only version 3 is refused here, so a version 1 certificate without basic constraints can
    // still be an anchor.
    if (!constraints && cert.version() == 3) {
        traits.asAnchor = notCA(cert, ": it has no basic constraints");
    } else if (constraints && !isCA) {
        traits.asAnchor = notCA(cert, "");
    } else if (cert.keyUsage() && !cert.keyUsage()->allows(kKeyCertSignBit)) {
        traits.asAnchor =
            Error::failure("chain.key-usage", cert.subjectLine() + " may not sign certificates: its key usage lacks keyCertSign");
    }
    traits.asIntermediate = traits.asAnchor;
    // The case left is a certificate that passed as an anchor with no basic constraints at all,
    // since constraints that do not say CA have failed above.
    if (!traits.asIntermediate && !isCA) {
        traits.asIntermediate = notCA(cert, ": it has no basic constraints");
    }
    // A limit past what a search could ever reach is no limit.
    if (isCA && constraints->maxPathLength >= 0) {
        // A limit of 3 stays 3, while 5000000000 becomes 1073741824, which fits even a 32-bit
        // long.
        traits.maxPathLength = static_cast<long>(std::min<std::int64_t>(constraints->maxPathLength, 1L << 30));
    }
    return traits;
}

Error checkServerAuthentication(const Certificate& cert) {
    const std::optional<std::vector<std::string_view>>& usages = cert.extendedKeyUsages();
    if (!usages) return {};
    std::string allowed;
    for (std::string_view usage : *usages) {
        // One permitted usage is enough, whatever else is listed. The text gathered below is used
        // only when none is found, as in "code signing, OCSP signing".
        if (permitsServer(usage)) return {};
        allowed += (allowed.empty() ? "" : ", ") + usageText(usage);
    }
    // Reached when the extension is present but lists no usage.
    if (allowed.empty()) return Error::failure("chain.server-auth", cert.subjectLine() + " allows no extended key usage");
    return Error::failure("chain.server-auth", cert.subjectLine() + " allows only " + allowed);
}
