// RSA PKCS #1 v1.5 signatures over SHA-2, nearly every certificate there is,
// are checked with libcrypto's low-level RSA and digest functions: the
// generic path first activates the provider machinery, which costs more than
// all other work of a run. Other algorithms take the generic path.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "signature.h"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include <openssl/rsa.h>
#include <openssl/sha.h>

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

// RSA-PSS names its digest in the algorithm's parameters; where they leave
// it out, it is SHA-1.
int pssDigest(const X509_ALGOR* algorithm) {
    const ASN1_TYPE* parameter = algorithm->parameter;
    if (parameter == nullptr || parameter->type != V_ASN1_SEQUENCE) return NID_undef;
    crypto::Owner<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free> params(
        static_cast<RSA_PSS_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(RSA_PSS_PARAMS), parameter)));
    if (!params) return NID_undef;
    return params->hashAlgorithm == nullptr ? NID_sha1 : OBJ_obj2nid(params->hashAlgorithm->algorithm);
}

// The digest the signature algorithm names, and its key algorithm.
std::pair<int, int> signatureAlgorithms(const X509_ALGOR* algorithm) {
    int digestNid = NID_undef;
    int keyNid = NID_undef;
    const int signatureNid = OBJ_obj2nid(algorithm->algorithm);
    if (signatureNid == NID_rsassaPss) return {pssDigest(algorithm), NID_rsassaPss};
    OBJ_find_sigid_algs(signatureNid, &digestNid, &keyNid);
    return {digestNid, keyNid};
}

// The low-level one-shot functions (SHA256() and friends) fetch the digest
// from the provider in 3.0; the context functions compute it directly.
template <class Context, int (*Init)(Context*), int (*Update)(Context*, const void*, size_t),
          int (*Final)(unsigned char*, Context*)>
void digestOf(std::string_view data, unsigned char* out) {
    Context ctx;
    Init(&ctx);
    Update(&ctx, data.data(), data.size());
    Final(out, &ctx);
}

// The DER prefix of a PKCS #1 DigestInfo for each SHA-2 digest, and the
// function that computes it.
struct DigestInfo {
    int nid;
    std::string_view prefix;
    void (*hash)(std::string_view, unsigned char*);
    size_t size;
};

const DigestInfo* digestInfoFor(int digestNid) {
    using namespace std::string_view_literals;
    static const std::array<DigestInfo, 4> table = {{
        {NID_sha224, "\x30\x2d\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x04\x05\x00\x04\x1c"sv,
         digestOf<SHA256_CTX, SHA224_Init, SHA224_Update, SHA224_Final>, 28},
        {NID_sha256, "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20"sv,
         digestOf<SHA256_CTX, SHA256_Init, SHA256_Update, SHA256_Final>, 32},
        {NID_sha384, "\x30\x41\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30"sv,
         digestOf<SHA512_CTX, SHA384_Init, SHA384_Update, SHA384_Final>, 48},
        {NID_sha512, "\x30\x51\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40"sv,
         digestOf<SHA512_CTX, SHA512_Init, SHA512_Update, SHA512_Final>, 64},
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

// libcrypto does no public-key operation with a larger RSA modulus.
Error checkRsaSize(int bits) {
    if (bits <= OPENSSL_RSA_MAX_MODULUS_BITS) return {};
    return Error::failure("the issuer's " + std::to_string(bits) + "-bit RSA key is larger than the " +
                          std::to_string(OPENSSL_RSA_MAX_MODULUS_BITS) + " bits a signature can be checked with");
}

Error verifyRsaPkcs1(const Certificate& child, const Certificate& issuer, const DigestInfo& info) {
    std::string_view keyBits = issuer.publicKeyBits();
    const unsigned char* cursor = bytes(keyBits);
    crypto::Owner<RSA, RSA_free> rsa(d2i_RSAPublicKey(nullptr, &cursor, static_cast<long>(keyBits.size())));
    if (!rsa || cursor != bytes(keyBits) + keyBits.size()) {
        return Error::failure("issuer's RSA public key cannot be decoded");
    }
    if (Error tooLarge = checkRsaSize(RSA_bits(rsa.get()))) return tooLarge;
    const ASN1_BIT_STRING* signature = child.signature();
    const int size = RSA_size(rsa.get());
    if (ASN1_STRING_length(signature) != size) return mismatchedSignature();

    std::string recovered(static_cast<size_t>(size), '\0');
    int recoveredSize = RSA_public_decrypt(size, ASN1_STRING_get0_data(signature),
                                           reinterpret_cast<unsigned char*>(recovered.data()), rsa.get(),
                                           RSA_PKCS1_PADDING);
    if (recoveredSize < 0) return mismatchedSignature();
    recovered.resize(static_cast<size_t>(recoveredSize));

    std::string expected(info.prefix);
    expected.resize(info.prefix.size() + info.size);
    std::string_view tbs = child.tbsDer();
    info.hash(tbs, reinterpret_cast<unsigned char*>(expected.data() + info.prefix.size()));
    return recovered == expected ? Error() : mismatchedSignature();
}

Error verifyGeneric(const Certificate& child, const Certificate& issuer) {
    EVP_PKEY* key = issuer.publicKey();
    if (key == nullptr) return Error::failure("issuer's public key cannot be decoded");
    if (EVP_PKEY_is_a(key, "RSA") == 1 || EVP_PKEY_is_a(key, "RSA-PSS") == 1) {
        if (Error tooLarge = checkRsaSize(EVP_PKEY_get_bits(key))) return tooLarge;
    }
    // libcrypto verifies over the signed bytes as encoded, which a decoded
    // X509 keeps.
    const unsigned char* cursor = bytes(child.der());
    crypto::X509Ptr decoded(d2i_X509(nullptr, &cursor, static_cast<long>(child.der().size())));
    int verdict = decoded ? X509_verify(decoded.get(), key) : 0;
    return verdict == 1 ? Error() : mismatchedSignature();
}

}  // namespace

Error mismatchedSignature() { return Error::failure("signature does not verify with the issuer's key"); }

Error checkSignatureDigest(const Certificate& cert) {
    const char* weak = forgeableDigestName(signatureAlgorithms(cert.signatureAlgorithm()).first);
    if (weak == nullptr) return {};
    return Error::failure(cert.subjectLine() + " is signed with " + weak +
                          ", which is refused: such signatures can be forged");
}

Error verifySignature(const Certificate& child, const Certificate& issuer) {
    const X509_ALGOR* algorithm = child.signatureAlgorithm();
    if (X509_ALGOR_cmp(algorithm, child.tbsSignatureAlgorithm()) != 0) {
        return Error::failure("signature algorithm differs from the one the certificate names");
    }
    // A signature is a whole number of bytes.
    if ((child.signature()->flags & 0x7) != 0) return mismatchedSignature();

    if (Error weak = checkSignatureDigest(child)) return weak;
    const auto [digestNid, keyNid] = signatureAlgorithms(algorithm);
    const DigestInfo* info = digestInfoFor(digestNid);
    if (keyNid == NID_rsaEncryption && info != nullptr && issuer.keyAlgorithm() == NID_rsaEncryption &&
        hasNoParameters(algorithm)) {
        return verifyRsaPkcs1(child, issuer, *info);
    }
    return verifyGeneric(child, issuer);
}
