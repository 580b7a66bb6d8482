/*
 * Checks one signature over a run of bytes with libcrypto, in steps that each return their own
 * failure; an empty Error means it verified. The algorithm, the digest, the shape of the signature
 * and the cost of the key are all judged before the key is used.
 */
#include "signed_data.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "crypto.h"
#include "signature.h"

namespace {

using AlgorithmPtr = crypto::Owner<X509_ALGOR, X509_ALGOR_free>;

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

bool forgeable(int digestNid) {
    return digestNid == NID_md2 || digestNid == NID_md4 || digestNid == NID_md5 || digestNid == NID_sha1;
}

}  // namespace

Error verifySignedData(std::string_view algorithm, std::string_view signatureBits, std::string_view signedBytes,
                       const Certificate& signer) {
    const unsigned char* in = bytes(algorithm);
    AlgorithmPtr decoded(d2i_X509_ALGOR(nullptr, &in, static_cast<long>(algorithm.size())));
    if (!decoded) return Error::failure("its signature algorithm does not decode");
    const ASN1_OBJECT* type = nullptr;
    X509_ALGOR_get0(&type, nullptr, nullptr, decoded.get());
    int digestNid = NID_undef, keyNid = NID_undef;
    const int signatureNid = OBJ_obj2nid(type);
    // One signature identifier splits into a digest and a key type: sha256WithRSAEncryption gives
    // NID_sha256 and NID_rsaEncryption. Ed25519 leaves the digest at NID_undef, which is no
    // failure.
    if (signatureNid == NID_undef || OBJ_find_sigid_algs(signatureNid, &digestNid, &keyNid) != 1 ||
        keyNid == NID_rsassaPss) {
        return Error::failure("its signature algorithm is not one this tool verifies");
    }
    if (forgeable(digestNid)) return Error::failure(std::string("it is signed with ") + OBJ_nid2sn(digestNid));
    // The first octet counts unused bits, so 00 passes and 04 is refused; front() needs the empty
    // test before it.
    if (signatureBits.empty() || signatureBits.front() != 0) return Error::failure("its signature is not whole bytes");
    const KeyCost cost = keyCost(signer);
    if (cost.unusable) return cost.unusable;
    EVP_PKEY* key = signer.publicKey();
    if (key == nullptr) return Error::failure("the signer's public key does not decode");
    if (EVP_PKEY_get_base_id(key) != keyNid) return Error::failure("its signature algorithm does not fit the signer's key");
    // Ed25519 and Ed448 need a null digest here, so only a named digest that libcrypto cannot find
    // is a failure.
    const EVP_MD* md = digestNid == NID_undef ? nullptr : EVP_get_digestbynid(digestNid);
    if (digestNid != NID_undef && md == nullptr) return Error::failure("its digest is not one this tool knows");
    crypto::MdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, key) != 1) {
        return Error::failure("its signature algorithm does not fit the signer's key");
    }
    const std::string_view signature = signatureBits.substr(1);
    // Done in one call because Ed25519 has no update step. Errors can return a negative value, so
    // anything but 1 fails.
    if (EVP_DigestVerify(context.get(), bytes(signature), signature.size(), bytes(signedBytes), signedBytes.size()) !=
        1) {
        return Error::failure("its signature does not verify with the key of " + signer.subjectLine());
    }
    return {};
}
