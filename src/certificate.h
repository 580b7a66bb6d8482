#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/x509v3.h>

#include "certificate_walk.h"
#include "crypto.h"
#include "error.h"

struct CertificateFields;  // the decoded ASN.1, private to certificate.cpp

// One X.509 certificate as the checks read it: decoded by libcrypto's ASN.1
// engine with the same structure, and the same strictness, as d2i_X509, but
// without decoding the public key. Decoding a key costs a hundred times more
// than the rest of a certificate, and most certificates of a bundle are never
// asked for theirs; publicKey() decodes it on first use. The same goes for
// the names as libcrypto's X509_NAME objects: a certificate is accepted only
// when they would decode, but they are built when first asked for. What a
// path search reads of every candidate (version, validity, extensions) is
// read from the encoding, so most certificates are never decoded whole.
//
// Immutable once parsed; shared between the pools and chains that hold it.
class Certificate {
public:
    // Parses exactly one DER certificate; trailing bytes are refused. Takes
    // the encoding by value: a caller done with it moves it in, uncopied.
    static Result<std::shared_ptr<const Certificate>> parse(std::string der);

    ~Certificate();
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    std::string_view der() const { return der_; }
    std::string_view tbsDer() const { return tbs_; }
    std::string_view subjectDer() const { return subjectDer_; }
    std::string_view issuerDer() const { return issuerDer_; }
    std::string_view spkiDer() const { return spkiDer_; }

    // 1, 2 or 3.
    long version() const;
    // Never null, unless memory runs out.
    const X509_NAME* subject() const;
    const X509_NAME* issuer() const;
    const ASN1_TIME* notBefore() const;
    const ASN1_TIME* notAfter() const;
    // The same times in seconds since 1970-01-01T00:00:00Z, as libcrypto
    // reads them (a fraction of a second dropped, an offset applied);
    // absent when it cannot read one.
    std::optional<std::int64_t> notBeforeSeconds() const { return notBeforeSeconds_; }
    std::optional<std::int64_t> notAfterSeconds() const { return notAfterSeconds_; }
    const std::vector<CertificateExtension>& extensions() const { return extensions_; }

    // The extension with this NID decoded by libcrypto as its lookup by NID
    // decodes it (caller owns it; free it with the type's _free function),
    // or nullptr when absent or undecodable. `critical` receives -1 when
    // absent, -2 when the certificate carries it more than once, else 0 or 1.
    void* decodeExtension(int nid, int* critical) const;
    bool hasExtension(int nid) const;
    // Subject and authority key identifiers, empty when absent.
    std::string_view subjectKeyId() const { return subjectKeyId_; }
    std::string_view authorityKeyId() const { return authorityKeyId_; }

    // The outer and the signed signature algorithm (they must agree), and
    // the signature value.
    const X509_ALGOR* signatureAlgorithm() const;
    const X509_ALGOR* tbsSignatureAlgorithm() const;
    const ASN1_BIT_STRING* signature() const;

    // The public key's algorithm (NID_rsaEncryption, ...) and its raw bits
    // (for RSA, the DER of RSAPublicKey).
    int keyAlgorithm() const;
    std::string_view publicKeyBits() const;
    // The decoded public key, or nullptr when libcrypto cannot decode it.
    EVP_PKEY* publicKey() const;

    // "CN=www.example.com, O=Example", for messages.
    std::string subjectLine() const;
    std::string issuerLine() const;

    // The decoded TBSCertificate and its ASN.1 item, for libcrypto's generic
    // signature verification.
    const void* tbsFields() const;
    static const ASN1_ITEM* tbsItem();

private:
    Certificate() = default;
    Error decode() const;
    Error locateParts();
    void readDecodedFields();
    void readKeyIdentifiers();
    void adopt(CertificateLayout&& layout);
    const CertificateFields& fields() const;
    const X509_VAL& validity() const;
    const CertificateExtension* findExtension(int nid, int* critical) const;

    std::string der_;
    mutable CertificateFields* fields_ = nullptr;
    mutable const ASN1_ITEM* fieldsItem_ = nullptr;  // the item that decoded fields_, which frees them
    std::string_view tbs_, subjectDer_, issuerDer_, validityDer_, spkiDer_;
    long version_ = 1;
    std::optional<std::int64_t> notBeforeSeconds_, notAfterSeconds_;
    std::vector<CertificateExtension> extensions_;  // spans of der_, or of the decoded fields
    std::string subjectKeyId_, authorityKeyId_;
    mutable crypto::Owner<X509_VAL, X509_VAL_free> validity_;
    mutable crypto::NamePtr subject_, issuer_;
    mutable crypto::KeyPtr publicKey_;
    mutable bool publicKeyTried_ = false;
};

using CertificatePtr = std::shared_ptr<const Certificate>;

// An extension decoded by libcrypto: absent, present, or present but
// undecodable or repeated (no value, yet not absent).
template <class T, void (*Free)(T*)>
struct DecodedExtension {
    crypto::Owner<T, Free> value;
    bool absent = true;
    bool critical = false;
    bool malformed() const { return !absent && !value; }
};

template <class T, void (*Free)(T*)>
DecodedExtension<T, Free> decodeExtension(const Certificate& cert, int nid) {
    int critical = -1;
    DecodedExtension<T, Free> decoded;
    decoded.value.reset(static_cast<T*>(cert.decodeExtension(nid, &critical)));
    decoded.absent = critical == -1;
    decoded.critical = critical == 1;
    return decoded;
}
