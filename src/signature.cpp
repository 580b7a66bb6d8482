// RSA PKCS #1 v1.5 signatures over SHA-2, nearly every certificate there is,
// are checked with libcrypto's low-level RSA and digest functions: the
// generic path first activates the provider machinery, which costs more than
// all other work of a run. Other algorithms take the generic path, on the
// digest computed once per certificate.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "signature.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <openssl/rsa.h>

#include "digest.h"
#include "lru_cache.h"

namespace {

using crypto::bytes;

const char* forgeableDigestName(int digestNid) {
    switch (digestNid) {
        case NID_md2: return "MD2";
        case NID_md4: return "MD4";
        case NID_md5: return "MD5";
        case NID_md5_sha1: return "MD5-SHA1";
        case NID_sha1: return "SHA-1";
        default: return nullptr;
    }
}

using PssParams = crypto::Owner<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free>;

PssParams pssParams(const X509_ALGOR* algorithm) {
    const ASN1_TYPE* parameter = algorithm->parameter;
    if (parameter == nullptr || parameter->type != V_ASN1_SEQUENCE) return nullptr;
    return PssParams(
        static_cast<RSA_PSS_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_PSS_PARAMS), parameter)));
}

// RSA-PSS names its digest in the algorithm's parameters; where they leave
// it out, it is SHA-1.
int pssDigest(const RSA_PSS_PARAMS* params) {
    if (params == nullptr) return NID_undef;
    return params->hashAlgorithm == nullptr ? NID_sha1 : OBJ_obj2nid(params->hashAlgorithm->algorithm);
}

// The mask generation's digest, SHA-1 when left out; undefined for anything
// but MGF1.
int pssMaskDigest(const RSA_PSS_PARAMS* params) {
    const X509_ALGOR* mask = params->maskGenAlgorithm;
    if (mask == nullptr) return NID_sha1;
    if (OBJ_obj2nid(mask->algorithm) != NID_mgf1 || mask->parameter == nullptr ||
        mask->parameter->type != V_ASN1_SEQUENCE) {
        return NID_undef;
    }
    crypto::Owner<X509_ALGOR, X509_ALGOR_free> hash(
        static_cast<X509_ALGOR*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(X509_ALGOR), mask->parameter)));
    return hash ? OBJ_obj2nid(hash->algorithm) : NID_undef;
}

// The salt length, 20 when left out; negative when unusable. The trailer
// field has one defined value.
int pssSaltLength(const RSA_PSS_PARAMS* params) {
    if (params->trailerField != nullptr && ASN1_INTEGER_get(params->trailerField) != 1) return -1;
    if (params->saltLength == nullptr) return 20;
    const long length = ASN1_INTEGER_get(params->saltLength);
    return length < 0 || length > 0xffff ? -1 : static_cast<int>(length);
}

// The digest the signature algorithm names, and its key algorithm.
std::pair<int, int> signatureAlgorithms(const X509_ALGOR* algorithm) {
    int digestNid = NID_undef;
    int keyNid = NID_undef;
    const int signatureNid = OBJ_obj2nid(algorithm->algorithm);
    if (signatureNid == NID_rsassaPss) return {pssDigest(pssParams(algorithm).get()), NID_rsassaPss};
    OBJ_find_sigid_algs(signatureNid, &digestNid, &keyNid);
    return {digestNid, keyNid};
}

// The DER prefix of a PKCS #1 DigestInfo for each SHA-2 digest.
struct DigestInfo {
    int nid;
    std::string_view prefix;
};

const DigestInfo* digestInfoFor(int digestNid) {
    using namespace std::string_view_literals;
    static const std::array<DigestInfo, 4> table = {{
        {NID_sha224, "\x30\x2d\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x04\x05\x00\x04\x1c"sv},
        {NID_sha256, "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20"sv},
        {NID_sha384, "\x30\x41\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30"sv},
        {NID_sha512, "\x30\x51\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40"sv},
    }};
    for (const auto& info : table) {
        if (info.nid == digestNid) return &info;
    }
    return nullptr;
}


// Parameters of a PKCS #1 v1.5 signature algorithm must be absent or NULL.
bool hasNoParameters(const X509_ALGOR* algorithm) {
    int type = 0;
    const void* value = nullptr;
    X509_ALGOR_get0(nullptr, &type, &value, algorithm);
    return type == V_ASN1_UNDEF || type == V_ASN1_NULL;
}

// The signature algorithms that sign the message itself, key and all.
bool signsTheMessage(int keyNid) { return keyNid == NID_ED25519 || keyNid == NID_ED448; }

constexpr int kMaxRsaExponentBits = 33;
constexpr int kMaxDsaPrimeBits = 3072;
constexpr int kMaxDsaSubgroupBits = 256;

// Two moduli of twice the size cost four times the work; a larger exponent
// costs as many more squarings as it has bits beyond e = 65537's 17.
double exponentiationUnits(int modulusBits, int exponentBits) {
    const double size = modulusBits / 2048.0;
    return size * size * std::max(1.0, exponentBits / 17.0);
}

Error rsaSizeError(int bits) {
    return Error::failure("the issuer's " + std::to_string(bits) + "-bit RSA key is larger than the " +
                          std::to_string(OPENSSL_RSA_MAX_MODULUS_BITS) + " bits a signature can be checked with");
}

using SharedRsa = std::shared_ptr<RSA>;

SharedRsa decodedRsaKey(std::string_view keyBits) {
    const unsigned char* cursor = bytes(keyBits);
    SharedRsa rsa(d2i_RSAPublicKey(nullptr, &cursor, static_cast<long>(keyBits.size())), RSA_free);
    if (cursor != bytes(keyBits) + keyBits.size()) rsa.reset();
    return rsa;
}

// The runs of a batch check with the same few issuer keys again and again:
// their RSA keys are decoded once for the process, and keep the Montgomery
// setup of their modulus that every check with them would otherwise redo.
// libcrypto's public-key operations may share one key between threads.
// Keys up to 2 KiB are kept, the least recently used forgotten beyond the
// bound; none that did not decode.
SharedRsa rsaKeyOf(const Certificate& issuer) {
    constexpr std::size_t kLargestKept = 2048;
    const std::string_view keyBits = issuer.publicKeyBits();
    if (keyBits.size() > kLargestKept) return decodedRsaKey(keyBits);
    static SharedLruCache<std::string, SharedRsa> keys(256);
    return keys.get(std::string(keyBits), [keyBits] { return decodedRsaKey(keyBits); },
                    [](const SharedRsa& rsa) { return rsa != nullptr; });
}

// The figures are the model's; the key must also decode, as its checks
// will need it (decoded once, and kept: see rsaKeyOf).
KeyCost rsaCost(const Certificate& issuer) {
    const SubjectKeyFacts& key = issuer.keyFacts();
    if (!key.bits || !rsaKeyOf(issuer)) return {1, Error::failure("issuer's RSA public key cannot be decoded")};
    const int bits = *key.bits;
    const int exponentBits = key.exponentBits();
    KeyCost cost{exponentiationUnits(bits, exponentBits), {}};
    if (bits > OPENSSL_RSA_MAX_MODULUS_BITS) {
        cost.unusable = rsaSizeError(bits);
    } else if (!isOdd(key.exponent)) {
        cost.unusable = Error::failure("the issuer's RSA key has an even public exponent, which no CA's key has");
    } else if (exponentBits < 2) {
        cost.unusable = Error::failure("the issuer's RSA key has the public exponent 1, which no CA's key has");
    } else if (exponentBits > kMaxRsaExponentBits) {
        cost.unusable = Error::failure("the issuer's RSA key has a " + std::to_string(exponentBits) +
                                       "-bit public exponent, more than the " + std::to_string(kMaxRsaExponentBits) +
                                       " bits of any key a CA issues");
    }
    return cost;
}

// The domain parameters are the model's, read from the key's Dss-Parms:
// libcrypto's key decoders cost a millisecond each for the largest keys.
KeyCost dsaCost(const Certificate& issuer) {
    const SubjectKeyFacts& key = issuer.keyFacts();
    if (!key.bits || !key.subgroupBits) return {1, Error::failure("issuer's public key cannot be decoded")};
    const int primeBits = *key.bits;
    const int subgroupBits = *key.subgroupBits;
    KeyCost cost{exponentiationUnits(primeBits, subgroupBits), {}};
    if (primeBits > kMaxDsaPrimeBits || subgroupBits > kMaxDsaSubgroupBits) {
        cost.unusable = Error::failure("the issuer's DSA key (p of " + std::to_string(primeBits) + " bits, q of " +
                                       std::to_string(subgroupBits) + ") is larger than the " +
                                       std::to_string(kMaxDsaPrimeBits) + " and " +
                                       std::to_string(kMaxDsaSubgroupBits) + " bits of any key a CA issues");
    }
    return cost;
}

}  // namespace

Error mismatchedSignature() { return Error::failure("signature does not verify with the issuer's key"); }

bool signedWithForgeableDigest(const Certificate& cert) {
    return forgeableDigestName(signatureAlgorithms(cert.signatureAlgorithm()).first) != nullptr;
}

Error checkSignatureDigest(const Certificate& cert) {
    const char* weak = forgeableDigestName(signatureAlgorithms(cert.signatureAlgorithm()).first);
    if (weak == nullptr) return {};
    return Error::failure(cert.subjectLine() + " is signed with " + weak +
                          ", which is refused: such signatures can be forged");
}

SignatureScheme signatureScheme(const Certificate& cert) {
    const X509_ALGOR* algorithm = cert.signatureAlgorithm();
    SignatureScheme scheme;
    std::tie(scheme.digestNid, scheme.keyNid) = signatureAlgorithms(algorithm);
    if (scheme.keyNid != NID_rsassaPss) return scheme;
    PssParams params = pssParams(algorithm);
    if (!params) return scheme;
    scheme.maskDigestNid = pssMaskDigest(params.get());
    scheme.saltLength = pssSaltLength(params.get());
    return scheme;
}

KeyCost keyCost(const Certificate& issuer) {
    switch (issuer.keyAlgorithm()) {
        case NID_rsaEncryption:
        case NID_rsassaPss: return rsaCost(issuer);
        case NID_dsa: return dsaCost(issuer);
        default: return {};
    }
}

Result<CertificateSignature> CertificateSignature::of(const Certificate& child) {
    const X509_ALGOR* algorithm = child.signatureAlgorithm();
    if (X509_ALGOR_cmp(algorithm, child.tbsSignatureAlgorithm()) != 0) {
        return Error::failure("signature algorithm differs from the one the certificate names");
    }
    // A signature is a whole number of bytes.
    if (child.signatureUnusedBits() != 0) return mismatchedSignature();
    if (Error weak = checkSignatureDigest(child)) return weak;

    CertificateSignature signature(child);
    std::tie(signature.digestNid_, signature.keyNid_) = signatureAlgorithms(algorithm);
    if (signature.keyNid_ == NID_rsassaPss) {
        PssParams params = pssParams(algorithm);
        if (!params) return mismatchedSignature();
        signature.pss_ = true;
        signature.mgf1DigestNid_ = pssMaskDigest(params.get());
        signature.saltLength_ = pssSaltLength(params.get());
        if (signature.mgf1DigestNid_ == NID_undef || signature.saltLength_ < 0) return mismatchedSignature();
    }
    // RFC 4055 requires NULL, or tolerates absence; strict TLS stacks
    // refuse anything else, so the gate does too.
    if (signature.keyNid_ == NID_rsaEncryption && !hasNoParameters(algorithm)) {
        return Error::failure("the RSA signature algorithm has parameters, where only NULL or none are allowed");
    }
    signature.plainRsaPkcs1_ = signature.keyNid_ == NID_rsaEncryption && digestInfoFor(signature.digestNid_) != nullptr;
    if (signsTheMessage(signature.keyNid_)) return signature;
    // SHA-2, nearly every certificate's, cannot fail and waits for the first
    // check that needs it: a verdict recalled from a shared cache needs none.
    if (digestInfoFor(signature.digestNid_) != nullptr) return signature;
    signature.digest_ = digestOf(signature.digestNid_, child.tbsDer());
    if (signature.digest_->empty()) return mismatchedSignature();
    return signature;
}

const std::string& CertificateSignature::digest() const {
    if (!digest_) digest_ = digestOf(digestNid_, child_->tbsDer());
    return *digest_;
}

double CertificateSignature::cost(const KeyCost& key) const {
    if (!signsTheMessage(keyNid_)) return key.units;
    const std::size_t wholeBlocks = child_->tbsDer().size() / 65536;  // one more unit per 64 KiB of message
    return key.units + static_cast<double>(wholeBlocks);
}

Error CertificateSignature::verifyWith(const Certificate& issuer) const {
    if (plainRsaPkcs1_ && issuer.keyAlgorithm() == NID_rsaEncryption) return verifyRsaPkcs1(issuer);
    EVP_PKEY* key = issuer.publicKey();
    if (key == nullptr) return Error::failure("issuer's public key cannot be decoded");
    if (EVP_PKEY_is_a(key, "RSA") == 1 || EVP_PKEY_is_a(key, "RSA-PSS") == 1) {
        const int bits = issuer.keyFacts().bits.value_or(0);
        if (bits > OPENSSL_RSA_MAX_MODULUS_BITS) return rsaSizeError(bits);
    }
    if (!keyFits(key)) return mismatchedSignature();
    return signsTheMessage(keyNid_) ? verifyMessage(key) : verifyDigest(key);
}

bool CertificateSignature::keyFits(EVP_PKEY* key) const {
    switch (keyNid_) {
        case NID_rsaEncryption: return EVP_PKEY_is_a(key, "RSA") == 1;
        case NID_rsassaPss: return EVP_PKEY_is_a(key, "RSA") == 1 || EVP_PKEY_is_a(key, "RSA-PSS") == 1;
        case NID_X9_62_id_ecPublicKey: return EVP_PKEY_is_a(key, "EC") == 1;
        case NID_dsa: return EVP_PKEY_is_a(key, "DSA") == 1;
        case NID_ED25519: return EVP_PKEY_is_a(key, "ED25519") == 1;
        case NID_ED448: return EVP_PKEY_is_a(key, "ED448") == 1;
        default: return false;
    }
}

Error CertificateSignature::verifyRsaPkcs1(const Certificate& issuer) const {
    SharedRsa rsa = rsaKeyOf(issuer);
    if (!rsa) return Error::failure("issuer's RSA public key cannot be decoded");
    if (RSA_bits(rsa.get()) > OPENSSL_RSA_MAX_MODULUS_BITS) return rsaSizeError(RSA_bits(rsa.get()));
    const std::string_view signature = child_->signatureBytes();
    const int size = RSA_size(rsa.get());
    if (signature.size() != static_cast<size_t>(size)) return mismatchedSignature();

    std::string recovered(static_cast<size_t>(size), '\0');
    int recoveredSize = RSA_public_decrypt(size, bytes(signature),
                                           reinterpret_cast<unsigned char*>(recovered.data()), rsa.get(),
                                           RSA_PKCS1_PADDING);
    if (recoveredSize < 0) return mismatchedSignature();
    recovered.resize(static_cast<size_t>(recoveredSize));
    const std::string expected = std::string(digestInfoFor(digestNid_)->prefix) + digest();
    return recovered == expected ? Error() : mismatchedSignature();
}

Error CertificateSignature::verifyDigest(EVP_PKEY* key) const {
    crypto::KeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    const EVP_MD* md = EVP_get_digestbynid(digestNid_);
    if (!context || md == nullptr || EVP_PKEY_verify_init(context.get()) != 1) return mismatchedSignature();
    if (pss_) {
        const EVP_MD* mgf1 = EVP_get_digestbynid(mgf1DigestNid_);
        if (mgf1 == nullptr || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), mgf1) != 1) {
            return mismatchedSignature();
        }
    }
    if (EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1) return mismatchedSignature();
    if (pss_ && EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), saltLength_) != 1) return mismatchedSignature();
    const std::string_view signature = child_->signatureBytes();
    const std::string& signed_ = digest();
    const int verdict = EVP_PKEY_verify(context.get(), bytes(signature), signature.size(), bytes(signed_),
                                        signed_.size());
    return verdict == 1 ? Error() : mismatchedSignature();
}

Error CertificateSignature::verifyMessage(EVP_PKEY* key) const {
    crypto::MdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) != 1) {
        return mismatchedSignature();
    }
    const std::string_view signature = child_->signatureBytes();
    std::string_view tbs = child_->tbsDer();
    const int verdict = EVP_DigestVerify(context.get(), bytes(signature), signature.size(), bytes(tbs), tbs.size());
    return verdict == 1 ? Error() : mismatchedSignature();
}

Error verifySignature(const Certificate& child, const Certificate& issuer) {
    Result<CertificateSignature> signature = CertificateSignature::of(child);
    if (!signature.ok()) return signature.error();
    const KeyCost key = keyCost(issuer);
    if (key.unusable) return key.unusable;
    return signature.value().verifyWith(issuer);
}
