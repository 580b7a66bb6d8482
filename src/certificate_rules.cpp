#include "certificate_rules.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <optional>
#include <string_view>

#include "crypto.h"

namespace {

using BasicConstraintsPtr = crypto::Owner<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;
using BitStringPtr = crypto::Owner<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using KeyUsagesPtr = crypto::Owner<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;

constexpr int kKeyCertSignBit = 5;

bool handledExtension(std::string_view oid) {
    static constexpr int kHandled[] = {NID_key_usage,
                                       NID_basic_constraints,
                                       NID_subject_alt_name,
                                       NID_name_constraints,
                                       NID_ext_key_usage,
                                       NID_certificate_policies,
                                       NID_crl_distribution_points,
                                       NID_authority_key_identifier,
                                       NID_subject_key_identifier,
                                       NID_info_access};
    return std::any_of(std::begin(kHandled), std::end(kHandled),
                       [oid](int nid) { return crypto::oidBytes(nid) == oid; });
}

// "policyConstraints (2.5.29.36)", or the bare OID when libcrypto has no name.
std::string objectText(const ASN1_OBJECT* object) {
    char oid[128];
    OBJ_obj2txt(oid, sizeof oid, object, 1);
    const int nid = OBJ_obj2nid(object);
    if (nid == NID_undef) return oid;
    return std::string(OBJ_nid2sn(nid)) + " (" + oid + ")";
}

// ASN1_OBJECT_create copies the bytes it is given.
std::string objectText(std::string_view oid) {
    auto* data = const_cast<unsigned char*>(crypto::bytes(oid));
    crypto::ObjectPtr object(ASN1_OBJECT_create(NID_undef, data, static_cast<int>(oid.size()), nullptr, nullptr));
    return object ? objectText(object.get()) : "an unreadable object identifier";
}

std::string isoTime(const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return "an unreadable time";
    char text[96];
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

Error malformed(const Certificate& cert, const char* extension) {
    return Error::failure(cert.subjectLine() + " has a malformed " + extension + " extension");
}

Error notCA(const Certificate& cert, const char* detail) {
    return Error::failure(cert.subjectLine() + " is not a CA" + detail);
}

std::string usageText(const ASN1_OBJECT* usage) {
    switch (OBJ_obj2nid(usage)) {
        case NID_client_auth: return "TLS client authentication";
        case NID_code_sign: return "code signing";
        case NID_email_protect: return "email protection";
        case NID_time_stamp: return "time stamping";
        case NID_OCSP_sign: return "OCSP signing";
        default: return objectText(usage);
    }
}

bool permitsServer(const ASN1_OBJECT* usage) {
    const int nid = OBJ_obj2nid(usage);
    return nid == NID_anyExtendedKeyUsage || nid == NID_server_auth || nid == NID_ns_sgc || nid == NID_ms_sgc;
}

}  // namespace

Error checkCriticalExtensions(const Certificate& cert) {
    for (const CertificateExtension& extension : cert.extensions()) {
        if (!extension.critical || handledExtension(extension.oid)) continue;
        return Error::failure(cert.subjectLine() + " has an unhandled critical extension " + objectText(extension.oid));
    }
    return {};
}

Error checkValidity(const Certificate& cert, std::time_t now) {
    const std::optional<std::int64_t> notBefore = cert.notBeforeSeconds();
    const std::optional<std::int64_t> notAfter = cert.notAfterSeconds();
    if (!notBefore || !notAfter) {
        return Error::failure(cert.subjectLine() + " has an unreadable validity period");
    }
    if (*notBefore > now) {
        return Error::failure(cert.subjectLine() + " is not valid before " + isoTime(cert.notBefore()));
    }
    if (*notAfter < now) {
        return Error::failure(cert.subjectLine() + " is not valid after " + isoTime(cert.notAfter()));
    }
    return {};
}

IssuerTraits readIssuerTraits(const Certificate& cert) {
    IssuerTraits traits;
    auto constraints = decodeExtension<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>(cert, NID_basic_constraints);
    auto keyUsage = decodeExtension<ASN1_BIT_STRING, ASN1_BIT_STRING_free>(cert, NID_key_usage);
    const bool isCA = constraints.value && constraints.value->ca != 0;
    if (constraints.malformed()) {
        traits.asAnchor = malformed(cert, "basic constraints");
    } else if (constraints.absent && cert.version() == 3) {
        traits.asAnchor = notCA(cert, ": it has no basic constraints");
    } else if (!constraints.absent && !isCA) {
        traits.asAnchor = notCA(cert, "");
    } else if (keyUsage.malformed()) {
        traits.asAnchor = malformed(cert, "key usage");
    } else if (keyUsage.value && ASN1_BIT_STRING_get_bit(keyUsage.value.get(), kKeyCertSignBit) == 0) {
        traits.asAnchor =
            Error::failure(cert.subjectLine() + " may not sign certificates: its key usage lacks keyCertSign");
    }
    traits.asIntermediate = traits.asAnchor;
    if (!traits.asIntermediate && !isCA) {
        traits.asIntermediate = notCA(cert, ": it has no basic constraints");
    }
    if (isCA && constraints.value->pathlen != nullptr) {
        std::int64_t limit = -1;
        if (ASN1_INTEGER_get_int64(&limit, constraints.value->pathlen) != 1 || limit < 0) {
            traits.asAnchor = traits.asIntermediate = malformed(cert, "basic constraints");
        } else {
            traits.maxPathLength = static_cast<long>(std::min<std::int64_t>(limit, 1L << 30));
        }
    }
    return traits;
}

Error checkServerAuthentication(const Certificate& cert) {
    auto usages = decodeExtension<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>(cert, NID_ext_key_usage);
    if (usages.absent) return {};
    if (usages.malformed()) return malformed(cert, "extended key usage");
    std::string allowed;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages.value.get()); ++i) {
        const ASN1_OBJECT* usage = sk_ASN1_OBJECT_value(usages.value.get(), i);
        if (permitsServer(usage)) return {};
        allowed += (allowed.empty() ? "" : ", ") + usageText(usage);
    }
    if (allowed.empty()) return Error::failure(cert.subjectLine() + " allows no extended key usage");
    return Error::failure(cert.subjectLine() + " allows only " + allowed);
}
