/*
 * Two builders collect settings through chained calls and encode nothing until der(), which
 * creates a fresh libcrypto object, fills it, signs it and returns its DER, or an empty string if
 * encoding fails. Times are offsets resolved when der() runs, not when they are set. The builders
 * hold plain pointers to certificates and keys without taking references, so the caller must keep
 * these alive until der() has returned. Failed signing is reported through gtest expectations,
 * which do not stop the test.
 */
#include "revocation_factory.h"

#include <openssl/asn1.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "cert_factory.h"
#include "crypto.h"

namespace factory {

namespace {

// Ed25519 and Ed448 hash internally, and libcrypto refuses to sign with them when a digest is
// named, hence null for these two.
const EVP_MD* signingDigest(EVP_PKEY* key) {
    const int type = EVP_PKEY_get_base_id(key);
    return type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448 ? nullptr : EVP_sha256();
}

// Takes ownership of `extension`: X509_CRL_add_ext stores a copy, so the original is freed here.
// Position -1 appends, which keeps the order of the calls.
void addExtension(X509_CRL* crl, X509_EXTENSION* extension) {
    EXPECT_EQ(X509_CRL_add_ext(crl, extension, -1), 1);
    X509_EXTENSION_free(extension);
}

// The second argument of OBJ_txt2obj restricts `oid` to dotted form, so names such as "crlNumber"
// do not work. The caller owns the result; addExtension() frees it.
X509_EXTENSION* rawExtensionOf(const std::string& oid, const std::string& der, bool critical) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, object, critical ? 1 : 0, value);
    ASN1_OBJECT_free(object);
    ASN1_OCTET_STRING_free(value);
    return extension;
}

// The entry copies the serial and the date, so the caller keeps its serial. The cast is needed
// only because the setter takes a non-const pointer.
void addRevoked(X509_CRL* crl, const ASN1_INTEGER* serial, int reason, long offset) {
    X509_REVOKED* entry = X509_REVOKED_new();
    X509_REVOKED_set_serialNumber(entry, const_cast<ASN1_INTEGER*>(serial));
    ASN1_TIME* when = X509_gmtime_adj(nullptr, offset);
    X509_REVOKED_set_revocationDate(entry, when);
    ASN1_TIME_free(when);
    // A negative reason leaves the extension out altogether, which differs from encoding reason 0
    // (unspecified).
    if (reason >= 0) {
        ASN1_ENUMERATED* code = ASN1_ENUMERATED_new();
        ASN1_ENUMERATED_set(code, reason);
        X509_REVOKED_add1_ext_i2d(entry, NID_crl_reason, code, 0, 0);
        ASN1_ENUMERATED_free(code);
    }
    // Ownership of the entry passes to the CRL here, so it must not be freed afterwards.
    X509_CRL_add0_revoked(crl, entry);
}

}  // namespace

CrlBuilder::CrlBuilder(X509* issuer, EVP_PKEY* signerKey) : issuer_(issuer), key_(signerKey) {}

CrlBuilder& CrlBuilder::revoke(const X509* cert, int reason, long offset) {
    revoked_.push_back({cert, reason, offset});
    return *this;
}

// Sets the count rather than adding to it: a second call replaces the first, while revoke()
// accumulates. Both kinds of entry can appear in one CRL.
CrlBuilder& CrlBuilder::revokeSerials(std::uint64_t count) {
    serials_ = count;
    return *this;
}

CrlBuilder& CrlBuilder::updates(long thisOffset, std::optional<long> nextOffset) {
    this_ = thisOffset;
    next_ = nextOffset;
    return *this;
}

CrlBuilder& CrlBuilder::rawExtension(const std::string& oid, const std::string& der, bool critical) {
    raw_.push_back({oid, der, critical});
    return *this;
}

std::string CrlBuilder::der() {
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, X509_CRL_VERSION_2);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer_));
    ASN1_TIME* when = X509_gmtime_adj(nullptr, this_);
    X509_CRL_set1_lastUpdate(crl, when);
    ASN1_TIME_free(when);
    // With no offset the nextUpdate field is omitted, which the CRL syntax allows.
    if (next_) {
        when = X509_gmtime_adj(nullptr, *next_);
        X509_CRL_set1_nextUpdate(crl, when);
        ASN1_TIME_free(when);
    }
    for (const Revoked& entry : revoked_) addRevoked(crl, X509_get0_serialNumber(entry.cert), entry.reason, entry.offset);
    for (std::uint64_t serial = 1; serial <= serials_; ++serial) {
        ASN1_INTEGER* number = ASN1_INTEGER_new();
        ASN1_INTEGER_set_uint64(number, serial);
        // Reason 1 is keyCompromise, dated one day back. A count of 3 gives serials 1, 2 and 3; a
        // count of 0 adds nothing.
        addRevoked(crl, number, 1, -86400);
        ASN1_INTEGER_free(number);
    }
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer_, nullptr, nullptr, crl, 0);
    // "keyid:always" makes libcrypto fail when the issuer has no subject key identifier to copy,
    // so the extension is built only when there is one.
    if (X509_get0_subject_key_id(issuer_) != nullptr) {
        addExtension(crl, X509V3_EXT_conf_nid(nullptr, &context, NID_authority_key_identifier, "keyid:always"));
    }
    for (const Raw& raw : raw_) addExtension(crl, rawExtensionOf(raw.oid, raw.der, raw.critical));
    // Sorts the entries by serial number. The signature covers the entries in their order and the
    // extensions, so signing has to come last.
    X509_CRL_sort(crl);
    EXPECT_GT(X509_CRL_sign(crl, key_, signingDigest(key_)), 0);
    // With a null pointer, i2d allocates the buffer itself, and OPENSSL_free releases it once its
    // bytes are copied.
    unsigned char* out = nullptr;
    const int size = i2d_X509_CRL(crl, &out);
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size > 0 ? size : 0));
    OPENSSL_free(out);
    X509_CRL_free(crl);
    return der;
}

std::string crlPem(const std::string& der) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(der.data());
    X509_CRL* crl = d2i_X509_CRL(nullptr, &in, static_cast<long>(der.size()));
    crypto::BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509_CRL(bio.get(), crl);
    X509_CRL_free(crl);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's own memory, so the bytes are copied out before `bio` is
    // destroyed.
    return std::string(data, static_cast<std::size_t>(size));
}

std::string scopeDer(int flagTag) {
    // Flag 1 gives the context tag 0x81, so the result is 30 03 81 01 FF: a SEQUENCE holding one
    // implicitly tagged BOOLEAN, whose true value is FF in DER.
    return tlv(0x30, tlv(static_cast<unsigned char>(0x80 | flagTag), std::string(1, '\xff')));
}

OcspBuilder::OcspBuilder(X509* cert, X509* issuer, X509* signer, EVP_PKEY* signerKey)
    : cert_(cert), issuer_(issuer), signer_(signer), key_(signerKey), idDigest_(EVP_sha1()) {}

OcspBuilder& OcspBuilder::status(OcspStatus status, int reason) {
    status_ = status;
    reason_ = reason;
    return *this;
}

OcspBuilder& OcspBuilder::certIdDigest(const EVP_MD* md) {
    idDigest_ = md;
    return *this;
}

OcspBuilder& OcspBuilder::updates(long thisOffset, std::optional<long> nextOffset) {
    this_ = thisOffset;
    next_ = nextOffset;
    return *this;
}

std::string OcspBuilder::der() {
    OCSP_CERTID* id = OCSP_cert_to_id(idDigest_, cert_, issuer_);
    OCSP_BASICRESP* basic = OCSP_BASICRESP_new();
    ASN1_TIME* thisUpdate = X509_gmtime_adj(nullptr, this_);
    ASN1_TIME* nextUpdate = next_ ? X509_gmtime_adj(nullptr, *next_) : nullptr;
    ASN1_TIME* revokedAt = X509_gmtime_adj(nullptr, -7200);
    // The reason and the revocation time, fixed at two hours ago, matter only for the revoked
    // status. Reason -1 leaves the reason out.
    const int status = status_ == OcspStatus::good      ? V_OCSP_CERTSTATUS_GOOD
                       : status_ == OcspStatus::revoked ? V_OCSP_CERTSTATUS_REVOKED
                                                        : V_OCSP_CERTSTATUS_UNKNOWN;
    EXPECT_NE(OCSP_basic_add1_status(basic, id, status, reason_, status_ == OcspStatus::revoked ? revokedAt : nullptr,
                                     thisUpdate, nextUpdate),
              nullptr);
    // This compares pointers, not certificates: a second copy of the issuer counts as a delegated
    // responder and is embedded in the response.
    const unsigned long flags = signer_ == issuer_ ? OCSP_NOCERTS : 0;
    // Signing fails unless the key belongs to the signer certificate, so the two must be passed as
    // a pair.
    EXPECT_EQ(OCSP_basic_sign(basic, signer_, key_, signingDigest(key_), nullptr, flags), 1);
    // The response holds an encoded copy of `basic`, so both objects are freed separately below.
    OCSP_RESPONSE* response = OCSP_response_create(OCSP_RESPONSE_STATUS_SUCCESSFUL, basic);
    unsigned char* out = nullptr;
    const int size = i2d_OCSP_RESPONSE(response, &out);
    std::string der(reinterpret_cast<const char*>(out), static_cast<std::size_t>(size > 0 ? size : 0));
    OPENSSL_free(out);
    OCSP_RESPONSE_free(response);
    OCSP_BASICRESP_free(basic);
    OCSP_CERTID_free(id);
    ASN1_TIME_free(thisUpdate);
    ASN1_TIME_free(nextUpdate);
    ASN1_TIME_free(revokedAt);
    return der;
}

}  // namespace factory
