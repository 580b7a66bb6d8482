#pragma once

// Mints keys and certificates at test time, with validity relative to the
// moment the test runs, so no fixture ever expires.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "certificate.h"
#include "crypto.h"
#include "pem.h"

namespace factory {

// Fixed RSA-2048 keys (index 0 to 7), kept in the repository because keys do
// not expire and generating them is slow. Each call returns a new reference.
crypto::KeyPtr rsaKey(int index);
// A fresh key; cheap enough to mint per test.
crypto::KeyPtr ecKey(int curveNid = NID_X9_62_prime256v1);
crypto::KeyPtr ed25519Key();
crypto::KeyPtr rsaKeyOfBits(int bits);  // generated, slow for large sizes

inline constexpr long kDay = 86400;

// Builds one certificate. Defaults: version 3, valid from a day ago for a
// year, SHA-256, a subject key identifier, and an authority key identifier
// when the issuer has a subject key identifier.
class CertBuilder {
public:
    explicit CertBuilder(std::string commonName);

    // Subject entries beyond the common name, e.g. {"O", "Example"}.
    CertBuilder& subjectEntry(std::string field, std::string value);
    CertBuilder& noCommonName();
    CertBuilder& key(EVP_PKEY* subjectKey);
    // Validity as offsets in seconds from now.
    CertBuilder& validity(long notBeforeOffset, long notAfterOffset);
    // Validity as ASN.1 time strings ("YYMMDDHHMMSSZ" or "YYYYMMDDHHMMSSZ").
    CertBuilder& validityText(std::string notBefore, std::string notAfter);
    CertBuilder& version1();
    // The serial number as its INTEGER's contents, written as given (a
    // negative or an overlong one too); random and positive unless set.
    CertBuilder& serialContents(std::string contents);
    CertBuilder& digest(const EVP_MD* md);
    CertBuilder& noKeyIdentifiers();
    // An extension in libcrypto's configuration syntax, e.g.
    // ("basicConstraints", "critical,CA:TRUE,pathlen:0") or
    // ("subjectAltName", "DNS:www.example.com,IP:192.0.2.1").
    CertBuilder& extension(std::string name, std::string value);
    // An extension by OID with raw DER contents (for extensions libcrypto
    // has no configuration syntax for).
    CertBuilder& rawExtension(std::string oid, std::string der, bool critical);
    // basicConstraints CA:TRUE (with pathlen when >= 0) and keyUsage
    // keyCertSign, cRLSign, both critical.
    CertBuilder& asCA(int pathLength = -1);
    // subjectAltName with these DNS names.
    CertBuilder& dnsNames(const std::vector<std::string>& names);

    crypto::X509Ptr selfSigned();
    crypto::X509Ptr signedBy(X509* issuer, EVP_PKEY* issuerKey);

private:
    crypto::X509Ptr build(X509* issuer, EVP_PKEY* issuerKey);

    std::string commonName_;
    bool withCommonName_ = true;
    std::vector<std::pair<std::string, std::string>> subject_;
    crypto::KeyPtr key_;
    long notBefore_ = -kDay;
    long notAfter_ = 365 * kDay;
    std::string notBeforeText_;
    std::string notAfterText_;
    bool version1_ = false;
    std::optional<std::string> serial_;
    const EVP_MD* digest_;
    bool keyIdentifiers_ = true;
    std::vector<std::pair<std::string, std::string>> extensions_;
    struct Raw {
        std::string oid;
        std::string der;
        bool critical;
    };
    std::vector<Raw> raw_;
};

// A typical chain: a root CA, an intermediate CA it signed, and a leaf for
// the host names it signed. Keys are rsaKey(0), (1) and (2). The leaf is
// valid for 91 days, as public CAs issue them until 2029 (the Baseline
// Requirements allow 100 days from 2027-03-15), and far enough from its end
// that no run hints at its expiry.
struct Chain {
    crypto::KeyPtr rootKey, interKey, leafKey;
    crypto::X509Ptr root, inter, leaf;
};
Chain typicalChain(const std::vector<std::string>& hostNames = {"www.example.test"});

std::string pem(const X509* cert);
std::string der(const X509* cert);
// The tool's own model of a minted certificate.
CertificatePtr model(const X509* cert);
inline CertificatePtr model(const crypto::X509Ptr& cert) { return model(cert.get()); }
// PKCS #1 ("RSA PRIVATE KEY") for RSA, SEC 1 for EC; unencrypted.
std::string traditionalPem(EVP_PKEY* key);
// PKCS #8 ("PRIVATE KEY"), unencrypted.
std::string pkcs8Pem(EVP_PKEY* key);
// DER of the key in its traditional form.
std::string traditionalDer(EVP_PKEY* key);

// libcrypto's own decoding of `der` as exactly one certificate, or null.
crypto::X509Ptr libcryptoDecode(const std::string& der);
// True when libcrypto's own decoder takes `der` as exactly one certificate.
bool libcryptoAccepts(const std::string& der);
// The encoding of a name, as libcrypto keeps it.
std::string nameDer(const X509_NAME* name);

// The contents of a file checked in beside the fixed keys.
std::string keyFile(const std::string& name);
// The first PEM block of `pemText`; fails the test when there is none.
PemBlock firstBlock(const std::string& pemText);

// A directory that exists for the test's lifetime and is removed after it.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& path() const { return path_; }
    // Writes `contents` to a file named `name` in the directory; returns its path.
    std::string write(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

// A chain as the files of a set, in `dir`: ca.pem (the root), bundle.pem
// (the leaf, then the intermediate) and key.pem (the leaf's key, plain).
struct ChainFiles {
    std::string ca, bundle, key;
};
ChainFiles writeChainFiles(const TempDir& dir, const Chain& chain);

// Traditional PEM ("RSA PRIVATE KEY", "EC PRIVATE KEY") encrypted under a
// DEK-Info header with `cipher` (a CBC cipher) and `pass`; the IV is random.
std::string legacyEncryptedPem(EVP_PKEY* key, const EVP_CIPHER* cipher, const std::string& pass);
// Encrypted PKCS #8 ("ENCRYPTED PRIVATE KEY"): PBES2, PBKDF2, AES-256-CBC.
std::string encryptedPkcs8Pem(EVP_PKEY* key, const std::string& pass);

// DER built and taken apart by hand, for certificates libcrypto would not
// write. A TLV element with a minimal definite length:
std::string tlv(unsigned char tag, const std::string& contents);
// The elements inside a constructed element, as whole encodings.
std::vector<std::string> childrenOf(const std::string& element);
// The certificate with one field of its TBSCertificate replaced (0 is the
// version of a v3 certificate: kIssuer and kSubject count with it). The
// signature no longer matches.
std::string withTbsField(const std::string& der, size_t index, const std::string& field);
inline constexpr size_t kIssuer = 3;
inline constexpr size_t kSubject = 5;
inline constexpr size_t kSubjectPublicKeyInfo = 6;

// Key structures written by hand, for key files libcrypto would not write.
// The DER INTEGER of a non-negative value.
std::string derInteger(std::uint64_t value);
// PKCS #8 DER of a key, unencrypted.
std::string pkcs8Der(EVP_PKEY* key);
// An EC key whose stored public point is `foreign`'s: SEC 1 DER.
std::string sec1WithPublicKeyOf(EVP_PKEY* key, EVP_PKEY* foreign);
// A PrivateKeyInfo under `algorithm` (a whole AlgorithmIdentifier) around
// `privateKey`; `after` follows the private key (attributes, a public key).
std::string privateKeyInfo(int version, const std::string& algorithm, const std::string& privateKey,
                           const std::string& after = "");
// An AlgorithmIdentifier of `nid` with `parameters` (whole encodings) inside.
std::string algorithmIdentifier(int nid, const std::string& parameters = "");
// An EC public key's AlgorithmIdentifier on a named curve.
std::string ecAlgorithm(int curve);
// The bytes of a SubjectPublicKeyInfo's BIT STRING, after the unused-bit count.
std::string bitsOf(const std::string& spki);
// An EncryptedPrivateKeyInfo with this encryption AlgorithmIdentifier over
// bytes that decrypt to nothing: for parameters refused before deriving.
std::string encryptedPrivateKeyInfo(const std::string& algorithm);
// PBES2 with PBKDF2 (HMAC-SHA1) and AES-256-CBC, `iterations` as given.
std::string pbkdf2Algorithm(const std::string& iterations);
// PBES2 with scrypt and AES-256-CBC.
std::string scryptAlgorithm(std::uint64_t n, std::uint64_t r, std::uint64_t p);
// An ENCRYPTED PRIVATE KEY PEM block of `key` sealed with `pass` under
// scryptAlgorithm(n, r, p), the key derived with a memory cap of what the
// parameters ask (libcrypto's own encoder stops at 32 MiB).
std::string scryptPkcs8Pem(EVP_PKEY* key, const std::string& pass, std::uint64_t n, std::uint64_t r,
                           std::uint64_t p);
// pbeWithSHAAnd3-KeyTripleDES-CBC of PKCS #12.
std::string pkcs12TripleDesAlgorithm(std::uint64_t iterations);
// A PKCS #1 RSAPrivateKey of `primes` primes, all its numbers tiny: what a
// prime count is refused for before anything is decoded.
std::string rsaDerOfPrimes(std::size_t primes);

// A certificate of `tbs` with `algorithm` (an AlgorithmIdentifier's DER) as
// its outer signature algorithm and `signature` as the BIT STRING's contents
// (its unused-bits octet first).
std::string assembled(const std::string& tbs, const std::string& algorithm, const std::string& signature);
// The signature of `data` by `key` over `md` (PKCS #1 v1.5 for RSA).
std::string signatureOf(const std::string& data, EVP_PKEY* key, const EVP_MD* md);
// The certificate with its TBS signature field and its outer algorithm both
// set to `algorithm`, signed anew by `key` over `md`.
std::string resigned(const std::string& der, const std::string& algorithm, EVP_PKEY* key, const EVP_MD* md);
// Public keys from chosen numbers, for keys no generator makes: RSA of
// modulus `n` and exponent `e`, DSA of primes `p` and `q` (nothing checks
// that they are primes).
crypto::KeyPtr rsaPublicKey(const BIGNUM* n, const BIGNUM* e);
crypto::KeyPtr dsaPublicKey(const BIGNUM* p, const BIGNUM* q);

// The fields of a certificate's TBSCertificate, as whole encodings.
std::vector<std::string> tbsFieldsOf(const std::string& der);
// The certificate with its TBSCertificate built from `fields` and signed
// again by `issuerKey` (SHA-256; the algorithm identifiers stay as they
// were, so the key must be of the original signer's type).
std::string resigned(const std::string& der, const std::vector<std::string>& fields, EVP_PKEY* issuerKey);
// A SubjectPublicKeyInfo of `algorithm` (a whole AlgorithmIdentifier) over
// `keyBits`, the BIT STRING's bytes (no unused bits).
std::string publicKeyInfo(const std::string& algorithm, const std::string& keyBits);
// The SubjectPublicKeyInfo of a key, as libcrypto writes it.
std::string publicKeyInfoOf(EVP_PKEY* key);
// The certificate with its SubjectPublicKeyInfo replaced by `spki`, signed
// again by `issuerKey` (as resigned() above): keys no generator makes,
// properly signed.
std::string withPublicKeyInfo(const std::string& der, const std::string& spki, EVP_PKEY* issuerKey);
// A CERTIFICATE PEM block of `der` as it is, whatever it holds.
std::string pemOfDer(const std::string& der);

// The DER of an OBJECT IDENTIFIER given in dotted form.
std::string oidDer(const std::string& dotted);
// An Extension element; `critical` as written (empty: left out).
std::string extensionDer(const std::string& dotted, const std::string& value, const std::string& critical = "");
// The certificate (version 3) with its extensions replaced by these
// Extension elements; not signed again.
std::string withExtensionList(const std::string& der, const std::vector<std::string>& extensions);

}  // namespace factory
