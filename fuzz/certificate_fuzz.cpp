// The certificate parser against libcrypto's own decoder, d2i_X509. They
// may disagree only as certificate.h says they do; any other disagreement,
// and any field read differently, is a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/err.h>

#include "certificate.h"
#include "crypto.h"

namespace {

// libcrypto's reading of a time, in seconds since the epoch.
std::optional<std::int64_t> secondsOf(const ASN1_TIME* time) {
    static const crypto::Owner<ASN1_TIME, ASN1_TIME_free> epoch(ASN1_TIME_set(nullptr, 0));
    int days = 0;
    int seconds = 0;
    if (ASN1_TIME_diff(&days, &seconds, epoch.get(), time) != 1) return std::nullopt;
    return std::int64_t{days} * 86400 + seconds;
}

bool sameExtensions(const std::vector<CertificateExtension>& ours, const STACK_OF(X509_EXTENSION)* theirs) {
    if (ours.size() != static_cast<std::size_t>(std::max(0, sk_X509_EXTENSION_num(theirs)))) return false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        X509_EXTENSION* extension = sk_X509_EXTENSION_value(theirs, static_cast<int>(i));
        if (ours[i].oid != crypto::oidBytes(X509_EXTENSION_get_object(extension)) ||
            ours[i].critical != (X509_EXTENSION_get_critical(extension) == 1) ||
            ours[i].value != crypto::stringBytes(X509_EXTENSION_get_data(extension))) {
            return false;
        }
    }
    return true;
}

std::string_view nameDer(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    std::size_t size = 0;
    X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &size);
    return {reinterpret_cast<const char*>(der), size};
}

// An INTEGER's contents as DER writes them (libcrypto keeps the magnitude).
std::string integerContents(const ASN1_INTEGER* value) {
    unsigned char* out = nullptr;
    const int size = i2d_ASN1_INTEGER(value, &out);
    std::string der = size > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(size)) : "";
    OPENSSL_free(out);
    return der.size() < 2 ? "" : der.substr(static_cast<unsigned char>(der[1]) < 0x80 ? 2 : 2 + (der[1] & 0x7f));
}

// What the header lists as refused here and taken by libcrypto: BER, bits
// that DER wants zero, versions and times outside RFC 5280, repeated or
// undecodable handled extensions, open-typed values that are not DER, an
// RDN of no attribute.
bool documentedRefusal(const std::string& message) {
    static const char* const kDocumented[] = {
        "not DER)",          "not in its shortest form", "BOOLEAN other than 00 or FF",
        "DEFAULT value written out", "unused bits are not zero", "bad unused-bit count",
        "the version is not v1, v2 or v3", "time is neither a UTCTime", "appears more than once",
        "extension does not decode", "malformed parameters (",   "malformed attribute value (",
        "attribute value that is not a string", "empty RDN",
    };
    return std::any_of(std::begin(kDocumented), std::end(kDocumented),
                       [&](const char* fragment) { return message.find(fragment) != std::string::npos; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = (crypto::initialise(true), true);
    (void)initialised;
    std::string der(reinterpret_cast<const char*>(data), size);
    Result<CertificatePtr> parsed = Certificate::parse(der);
    const unsigned char* cursor = data;
    crypto::X509Ptr reference(d2i_X509(nullptr, &cursor, static_cast<long>(size)));
    if (cursor != data + size) reference.reset();
    ERR_clear_error();
    if (!parsed.ok()) {
        if (reference && !documentedRefusal(parsed.error().message())) __builtin_trap();
        return 0;
    }
    const Certificate& cert = *parsed.value();
    // Nothing libcrypto refuses is taken here.
    if (!reference) __builtin_trap();
    if (cert.der() != der) __builtin_trap();
    if (cert.version() != X509_get_version(reference.get()) + 1) __builtin_trap();
    if (cert.notBeforeSeconds() != secondsOf(X509_get0_notBefore(reference.get()))) __builtin_trap();
    if (cert.notAfterSeconds() != secondsOf(X509_get0_notAfter(reference.get()))) __builtin_trap();
    if (cert.issuerDer() != nameDer(X509_get_issuer_name(reference.get()))) __builtin_trap();
    if (cert.subjectDer() != nameDer(X509_get_subject_name(reference.get()))) __builtin_trap();
    if (cert.serialDer() != integerContents(X509_get0_serialNumber(reference.get()))) __builtin_trap();
    if (!sameExtensions(cert.extensions(), X509_get0_extensions(reference.get()))) __builtin_trap();
    if (X509_ALGOR_cmp(cert.tbsSignatureAlgorithm(), X509_get0_tbs_sigalg(reference.get())) != 0) __builtin_trap();
    if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(reference.get())) {
        if (cert.subjectKeyId() != crypto::stringBytes(ski)) __builtin_trap();
    }
    if (const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(reference.get())) {
        if (cert.authorityKeyId() != crypto::stringBytes(aki)) __builtin_trap();
    }
    ERR_clear_error();
    (void)cert.subjectLine();
    (void)cert.issuerLine();
    // Where libcrypto decodes an RSA or DSA key, the size read at parse is
    // the one it finds. A curve's size is its field's, where libcrypto gives
    // its order's: the two differ on curves of a cofactor above 1.
    const EVP_PKEY* key = cert.publicKey();
    const std::optional<int> bits = cert.keyFacts().bits;
    const bool sized = cert.keyAlgorithm() != NID_X9_62_id_ecPublicKey;
    if (key != nullptr && sized && bits && *bits != EVP_PKEY_get_bits(key)) __builtin_trap();
    ERR_clear_error();
    return 0;
}
