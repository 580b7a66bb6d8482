/*
 * Judges single certificates for path building, through libcrypto's accessors and decoders. Each
 * check returns an empty Error on success or one that starts with the subject line, and
 * readIssuerTraits gathers several verdicts at once, so that a caller can pick the one for the
 * role a certificate plays. Extensions are read through decode(), which keeps an absent extension
 * apart from a malformed one, since the checks treat the two differently. The functions share no
 * state and can be called in any order.
 */
#include "certificate_tests.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "crypto.h"

namespace {

using BasicConstraintsPtr = crypto::Owner<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;
using BitStringPtr = crypto::Owner<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using KeyUsagesPtr = crypto::Owner<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;

// Bits of a BIT STRING count from the top of the first byte, so bit 5 is mask 0x04 there.
constexpr int kKeyCertSignBit = 5;

// An extension added here stops being refused when critical, so its meaning must be enforced
// elsewhere first. An identifier libcrypto does not know gives NID_undef and falls to the default.
bool handledExtension(int nid) {
    switch (nid) {
        case NID_key_usage:
        case NID_basic_constraints:
        case NID_subject_alt_name:
        case NID_name_constraints:
        case NID_ext_key_usage:
        case NID_certificate_policies:
        case NID_crl_distribution_points:
        case NID_authority_key_identifier:
        case NID_subject_key_identifier:
        case NID_info_access: return true;
        default: return false;
    }
}

// "policyConstraints (2.5.29.36)", or the bare OID when libcrypto has no name.
std::string objectText(const ASN1_OBJECT* object) {
    char oid[128];
    // The final 1 asks for the dotted form even where libcrypto knows a name.
    OBJ_obj2txt(oid, sizeof oid, object, 1);
    const int nid = OBJ_obj2nid(object);
    if (nid == NID_undef) return oid;
    return std::string(OBJ_nid2sn(nid)) + " (" + oid + ")";
}

std::string isoTime(const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return "an unreadable time";
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0: January 2024 arrives as 124 and 0, and prints as
    // 2024-01.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// An extension decoded by libcrypto: absent (critical stays -1), present, or
// present but undecodable or repeated (null with critical set).
template <class T, void (*Free)(T*)>
struct Decoded {
    crypto::Owner<T, Free> value;
    bool absent = true;
    bool malformed() const { return !absent && !value; }
};

template <class T, void (*Free)(T*)>
Decoded<T, Free> decode(const X509* cert, int nid) {
    // libcrypto sets this to -1 for an absent extension, -2 for a repeated one, and 0 or 1 for one
    // found once. A repeated extension thus gives a null value with absent false, which
    // malformed() reports.
    int critical = -1;
    Decoded<T, Free> decoded;
    decoded.value.reset(static_cast<T*>(X509_get_ext_d2i(cert, nid, &critical, nullptr)));
    decoded.absent = critical == -1;
    return decoded;
}

Error malformed(const X509* cert, const char* extension) {
    return Error::failure(crypto::subjectLine(cert) + " has a malformed " + extension + " extension");
}

Error notCA(const X509* cert, const char* detail) {
    return Error::failure(crypto::subjectLine(cert) + " is not a CA" + detail);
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
    // The two gated crypto usages count as server authentication here; usageText is reached only
    // for usages this refuses.
    return nid == NID_anyExtendedKeyUsage || nid == NID_server_auth || nid == NID_ns_sgc || nid == NID_ms_sgc;
}

const char* weakDigestName(int digestNid) {
    switch (digestNid) {
        case NID_md2: return "MD2";
        case NID_md4: return "MD4";
        case NID_md5: return "MD5";
        case NID_md5_sha1: return "MD5-SHA1";
        case NID_sha1: return "SHA-1";
        default: return nullptr;
    }
}

}  // namespace

Error checkCriticalExtensions(const X509* cert) {
    // Stops at the first critical extension that is not handled, in the certificate's order;
    // non-critical ones are passed over whatever they are.
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION* extension = X509_get_ext(cert, i);
        if (X509_EXTENSION_get_critical(extension) == 0) continue;
        const ASN1_OBJECT* object = X509_EXTENSION_get_object(extension);
        if (handledExtension(OBJ_obj2nid(object))) continue;
        return Error::failure(crypto::subjectLine(cert) + " has an unhandled critical extension " + objectText(object));
    }
    return {};
}

Error checkValidity(const X509* cert, std::time_t now) {
    const ASN1_TIME* notBefore = X509_get0_notBefore(cert);
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
    const int sinceStart = ASN1_TIME_cmp_time_t(notBefore, now);
    const int sinceEnd = ASN1_TIME_cmp_time_t(notAfter, now);
    // -2 is libcrypto's mark for a failed comparison. It has to be caught before the sign tests
    // below, or an unreadable notAfter would be reported as an expired certificate.
    if (sinceStart == -2 || sinceEnd == -2) {
        return Error::failure(crypto::subjectLine(cert) + " has an unreadable validity period");
    }
    if (sinceStart > 0) {
        return Error::failure(crypto::subjectLine(cert) + " is not valid before " + isoTime(notBefore));
    }
    if (sinceEnd < 0) {
        return Error::failure(crypto::subjectLine(cert) + " is not valid after " + isoTime(notAfter));
    }
    return {};
}

IssuerTraits readIssuerTraits(const X509* cert) {
    IssuerTraits traits;
    auto constraints = decode<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>(cert, NID_basic_constraints);
    auto keyUsage = decode<ASN1_BIT_STRING, ASN1_BIT_STRING_free>(cert, NID_key_usage);
    const bool isCA = constraints.value && constraints.value->ca != 0;
    // The order of the branches picks the message. A malformed extension also leaves isCA false,
    // so it must be tested before the branch that says the certificate is not a CA.
    if (constraints.malformed()) {
        traits.asAnchor = malformed(cert, "basic constraints");
    } else if (constraints.absent && X509_get_version(cert) == X509_VERSION_3) {
        traits.asAnchor = notCA(cert, ": it has no basic constraints");
    } else if (!constraints.absent && !isCA) {
        traits.asAnchor = notCA(cert, "");
    } else if (keyUsage.malformed()) {
        // An absent key usage restricts nothing: it is not malformed and has no value, so neither
        // this branch nor the next one takes it.
        traits.asAnchor = malformed(cert, "key usage");
    } else if (keyUsage.value && ASN1_BIT_STRING_get_bit(keyUsage.value.get(), kKeyCertSignBit) == 0) {
        traits.asAnchor =
            Error::failure(crypto::subjectLine(cert) + " may not sign certificates: its key usage lacks keyCertSign");
    }
    traits.asIntermediate = traits.asAnchor;
    // Only a certificate that is not version 3 and has no basic constraints gets here with an
    // empty error and isCA false. It stays acceptable as an anchor but not as an intermediate.
    if (!traits.asIntermediate && !isCA) {
        traits.asIntermediate = notCA(cert, ": it has no basic constraints");
    }
    if (isCA && constraints.value->pathlen != nullptr) {
        std::int64_t limit = -1;
        // A path length that is negative or does not fit 64 bits spoils both roles, replacing any
        // error already set.
        if (ASN1_INTEGER_get_int64(&limit, constraints.value->pathlen) != 1 || limit < 0) {
            traits.asAnchor = traits.asIntermediate = malformed(cert, "basic constraints");
        } else {
            // The cap keeps the value within a 32-bit long: a limit of 5000000000 becomes
            // 1073741824, still more than a real chain would use.
            traits.maxPathLength = static_cast<long>(std::min<std::int64_t>(limit, 1L << 30));
        }
    }
    return traits;
}

Error checkServerAuthentication(const X509* cert) {
    auto usages = decode<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>(cert, NID_ext_key_usage);
    // Without the extension the certificate is not restricted to particular uses.
    if (usages.absent) return {};
    if (usages.malformed()) return malformed(cert, "extended key usage");
    std::string allowed;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages.value.get()); ++i) {
        const ASN1_OBJECT* usage = sk_ASN1_OBJECT_value(usages.value.get(), i);
        // One permitting usage is enough, whatever else is listed; the names collected so far
        // matter only when none is found.
        if (permitsServer(usage)) return {};
        allowed += (allowed.empty() ? "" : ", ") + usageText(usage);
    }
    // A list that is present but empty permits nothing, unlike an absent extension.
    if (allowed.empty()) return Error::failure(crypto::subjectLine(cert) + " allows no extended key usage");
    return Error::failure(crypto::subjectLine(cert) + " allows only " + allowed);
}

Error checkSignatureDigest(X509* cert) {
    int digestNid = NID_undef;
    // A scheme with no separate digest, such as Ed25519, gives NID_undef here, which is not on the
    // weak list and so passes.
    X509_get_signature_info(cert, &digestNid, nullptr, nullptr, nullptr);
    const char* weak = weakDigestName(digestNid);
    if (weak == nullptr) return {};
    return Error::failure(crypto::subjectLine(cert) + " is signed with " + weak +
                          ", which is refused: such signatures can be forged");
}

std::string issuerLine(const X509* cert) {
    crypto::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return "(unknown issuer)";
    X509_NAME_print_ex(bio.get(), X509_get_issuer_name(cert), 0,
                       XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SPC_EQ);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0) return "(empty issuer)";
    // The data belongs to the BIO, so it is copied before the BIO is freed on return.
    return std::string(data, static_cast<size_t>(size));
}
