#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/x509v3.h>

#include "certificate_extensions.h"
#include "crypto.h"
#include "error.h"
#include "key_facts.h"
#include "public_key_decoder.h"

// One X.509 certificate (RFC 5280 §4.1), parsed once by our own strict DER
// parser into spans over the one buffer that holds its encoding.
//
// What parse() accepts:
//   Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue }
// in DER throughout its structure: definite lengths in their shortest form,
// tag numbers in their shortest form, INTEGERs without redundant leading
// bytes, BOOLEANs of 00 or FF, strings in primitive form, no DEFAULT value
// written out (a version of v1, an extension's `critical FALSE`), nothing
// after the last field of any SEQUENCE or after the certificate. The
// version is v1, v2 or v3; each validity time is a UTCTime YYMMDDHHMMSSZ or
// a GeneralizedTime YYYYMMDDHHMMSSZ (RFC 5280 §4.1.2.5.1-2) of a date that
// exists; a GeneralizedTime before 2050 is taken, as everyone takes it.
// Issuer and subject are Names whose attribute values are DER of any type
// (UTF8String, BMPString and UniversalString with valid characters).
// Algorithm parameters are DER of any type. No extension appears twice, and
// the values of the handled extensions decode (see readExtensions in
// certificate_extensions.h). Certificates of any size take the same path;
// the parse is linear in the size. Not checked, as libcrypto does not check
// them either: the order of a SET OF, SIZE (1..MAX) bounds other than a
// relative distinguished name's, unique identifiers or extensions in a v1
// certificate, a serial number's sign and length.
//
// Where this differs from libcrypto's d2i_X509, deliberately:
// - Refused here, taken there: BER (indefinite or long-form lengths,
//   tag numbers below 31 in the long form, constructed strings, BOOLEANs other than 00/FF, DEFAULTs written out);
//   primitive types in constructed form and the reverse; a BIT STRING whose
//   unused bits are not zero; a version outside v1-v3;
//   times in other forms (offsets, fractions, no seconds, no Z); an
//   extension present twice; a handled extension whose value does not
//   decode (libcrypto decodes values only when they are looked up); an
//   open-typed value (algorithm parameters, a Name's attribute value) that
//   is not DER all the way down or holds an invalid UTF8String, BMPString
//   or UniversalString (libcrypto keeps a constructed ANY unread).
// - Refused here for what a Name holds, taken there: an RDN of no
//   attribute (RFC 5280's SIZE (1..MAX); libcrypto shows it as an empty
//   field), an attribute value of a type outside the directory string
//   types and IA5String (libcrypto also takes BIT STRINGs, SEQUENCEs and
//   unknown types). Nothing is taken
//   here that libcrypto refuses: a Name it could not build (a value it
//   cannot convert to UTF-8, a Name over 1 MiB) is refused here too, since
//   a server's TLS stack would not load the certificate.
// fuzz/certificate_fuzz.cpp holds the two parsers to exactly these
// differences.
//
// Immutable once parsed: any number of threads may read one certificate at
// once. The public key is decoded from its span on first use, once
// (std::call_once): that costs a hundred times the rest of the parse, and
// most certificates of a bundle are never asked for theirs.
class Certificate {
public:
    // Parses exactly one DER certificate. Takes the encoding by value: a
    // caller done with it moves it in, uncopied. The error names the field
    // and what is wrong with it.
    static Result<std::shared_ptr<const Certificate>> parse(std::string der);

    // Only parse() can make one (the token is private); public for make_shared.
    struct Token {
        explicit Token() = default;
    };
    explicit Certificate(Token) {}

    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    std::string_view der() const { return der_; }
    std::string_view tbsDer() const { return tbs_; }
    std::string_view subjectDer() const { return subject_; }
    std::string_view issuerDer() const { return issuer_; }
    std::string_view spkiDer() const { return spki_; }
    // The serial number's INTEGER contents.
    std::string_view serialDer() const { return serial_; }

    // 1, 2 or 3.
    long version() const { return version_; }
    // Seconds since 1970-01-01T00:00:00Z; always present once parsed.
    std::optional<std::int64_t> notBeforeSeconds() const { return notBefore_; }
    std::optional<std::int64_t> notAfterSeconds() const { return notAfter_; }

    // In the certificate's order; no identifier twice.
    const std::vector<CertificateExtension>& extensions() const { return extensions_; }
    // The extension of this identifier (the OID's DER contents), or null.
    const CertificateExtension* extension(std::string_view oid) const;

    // The handled extensions as parsed; absent when the certificate does not
    // carry them.
    const std::optional<BasicConstraints>& basicConstraints() const { return handled_.basicConstraints; }
    const std::optional<KeyUsage>& keyUsage() const { return handled_.keyUsage; }
    const std::optional<std::vector<std::string_view>>& extendedKeyUsages() const {
        return handled_.extendedKeyUsages;
    }
    // Subject and authority key identifiers, empty when absent.
    std::string_view subjectKeyId() const { return handled_.subjectKeyId; }
    std::string_view authorityKeyId() const { return handled_.authorityKeyId; }

    // The outer and the signed signature algorithm (they must agree),
    // decoded by libcrypto from their spans when parsed.
    const X509_ALGOR* signatureAlgorithm() const { return signatureAlgorithm_; }
    const X509_ALGOR* tbsSignatureAlgorithm() const { return tbsSignatureAlgorithm_; }
    // The signatureValue BIT STRING: its bytes (after the unused-bit count)
    // and how many bits of the last byte are unused (0 to 7).
    std::string_view signatureBytes() const { return signatureBits_.substr(1); }
    unsigned signatureUnusedBits() const { return static_cast<unsigned char>(signatureBits_[0]); }

    // The public key's algorithm (NID_rsaEncryption, ...) and its raw bits
    // (for RSA, the DER of RSAPublicKey).
    int keyAlgorithm() const { return keyFacts_.algorithm; }
    // Its size, curve and RSA numbers, read from the SubjectPublicKeyInfo at
    // parse: every check and report reads them here.
    const SubjectKeyFacts& keyFacts() const { return keyFacts_; }
    // The whole encoding of the key algorithm's parameters; empty when absent.
    std::string_view keyParametersDer() const { return keyParameters_; }
    std::string_view publicKeyBits() const { return publicKeyBits_; }
    // The decoded public key, or nullptr when libcrypto cannot decode it;
    // shared with every certificate of the same key (public_key_decoder.h).
    // Safe to call from several threads at once. Whether a key decodes is
    // known for far less: see checkPublicKeyDecodes (public_key_check.h).
    EVP_PKEY* publicKey() const;

    // The SHA-256 of the DER (32 bytes), worked out on first use, once: a
    // report's fingerprint and the key of a shared signature verdict.
    // Safe to call from several threads at once.
    const std::string& derSha256() const;
    // The SHA-256 of the SubjectPublicKeyInfo's DER (32 bytes), worked out
    // on first use, once: the issuer's half of a shared signature verdict's
    // key, the same for every certificate of the key.
    const std::string& spkiSha256() const;

    // "CN=www.example.com, O=Example", for messages; made from the span each
    // time.
    std::string subjectLine() const;
    std::string issuerLine() const;

private:
    using AlgorithmPtr = crypto::Owner<X509_ALGOR, X509_ALGOR_free>;

    static const X509_ALGOR* algorithm(std::string_view der, AlgorithmPtr& owner);
    Error readCertificate();
    Error readTbs(std::string_view contents, std::string_view& algorithm);
    Error readValidity(std::string_view contents);
    Error readKeyInfo(std::string_view contents);
    Error readExtensionList(std::string_view wrapper);
    Error decodeAlgorithms(std::string_view tbsAlgorithm, std::string_view algorithm);

    std::string der_;
    std::string_view tbs_, serial_, issuer_, subject_, spki_, keyParameters_, publicKeyBits_;
    // The BIT STRING's contents, checked at parse: never empty.
    std::string_view signatureBits_;
    long version_ = 1;
    std::int64_t notBefore_ = 0, notAfter_ = 0;
    std::vector<CertificateExtension> extensions_;
    HandledExtensions handled_;
    SubjectKeyFacts keyFacts_;
    // Shared by all certificates for the common algorithms, else owned here.
    const X509_ALGOR* signatureAlgorithm_ = nullptr;
    const X509_ALGOR* tbsSignatureAlgorithm_ = nullptr;
    AlgorithmPtr ownedAlgorithms_[2];
    // The values filled after construction, each exactly once, under its flag.
    mutable std::once_flag publicKeyOnce_;
    mutable SharedPublicKey publicKey_;
    mutable std::once_flag sha256Once_;
    mutable std::string sha256_;
    mutable std::once_flag spkiSha256Once_;
    mutable std::string spkiSha256_;
};

using CertificatePtr = std::shared_ptr<const Certificate>;
