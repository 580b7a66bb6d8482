/*
 * Decrypts password-protected PKCS #8 keys and describes how they are encrypted. Decryption runs
 * in a fixed order: locate the fields, let libcrypto decode the algorithm, check the cost of the
 * key derivation, and only then derive and decrypt, through the scrypt path or libcrypto's PBE
 * table. The result must parse as a PrivateKeyInfo before it is returned. The describing function
 * shares the first two steps but derives nothing, so it needs no pass phrase and also works for
 * keys whose cost would be refused.
 */
#include "key_encryption.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "crypto.h"
#include "key_der.h"
#include "scrypt_decryption.h"

namespace {

const std::string kBlock = "the ENCRYPTED PRIVATE KEY block (PKCS #8)";
// Marks a count or product too large for 64 bits. Being the largest value, it fails every limit
// comparison without a separate overflow flag.
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

using AlgorithmPtr = crypto::Owner<X509_ALGOR, X509_ALGOR_free>;

// Gives null both when the parameter is absent and when it is not a SEQUENCE that decodes as
// `item`; callers report the two alike. The error queue is cleared so that a failed decoding is
// not mistaken for the error of a later libcrypto call.
template <class T, void (*Free)(T*)>
crypto::Owner<T, Free> unpack(const ASN1_TYPE* parameter, const ASN1_ITEM* item) {
    if (parameter == nullptr) return nullptr;
    crypto::Owner<T, Free> unpacked(static_cast<T*>(ASN1_TYPE_unpack_sequence(item, parameter)));
    ERR_clear_error();
    return unpacked;
}

Error unreadable(const std::string& what) {
    return Error::failure("cannot decrypt " + kBlock + ": its " + what + " parameters do not parse");
}

// A count that does not fit 64 bits is above every limit; a negative one is
// damage.
std::optional<std::uint64_t> countOf(const ASN1_INTEGER* value) {
    // The sign is tested first because the conversion below also fails for negative numbers, and
    // that failure would turn damage into an over-limit count.
    if (value == nullptr || ASN1_STRING_type(value) == V_ASN1_NEG_INTEGER) return std::nullopt;
    std::uint64_t count = 0;
    if (ASN1_INTEGER_get_uint64(&count, value) != 1) count = kSaturated;
    ERR_clear_error();
    return count;
}

std::string shown(std::uint64_t count) {
    return count == kSaturated ? "more than 64 bits" : std::to_string(count);
}

std::uint64_t product(std::uint64_t a, std::uint64_t b) {
    // Dividing first detects the overflow before it happens, and the test for zero guards that
    // division. For a = b = 2^40, kSaturated / a is 2^24 - 1, which b exceeds, so the result
    // saturates instead of wrapping to 0 and slipping under a limit.
    return a != 0 && b > kSaturated / a ? kSaturated : a * b;
}

Error checkIterations(const ASN1_INTEGER* iterations, const std::string& scheme) {
    const std::optional<std::uint64_t> count = countOf(iterations);
    if (!count) return unreadable(scheme);
    // The limit is inclusive: 1,000,000 iterations pass and 1,000,001 are refused.
    if (*count <= kMaxIterations) return {};
    return Error::failure("key.over-limit", kBlock + " asks for a " + scheme + " iteration count of " + shown(*count) +
                          ", above the limit of " + std::to_string(kMaxIterations) +
                          ": refused before deriving the key");
}

Error checkScrypt(const ASN1_TYPE* parameter) {
    using Params = crypto::Owner<SCRYPT_PARAMS, SCRYPT_PARAMS_free>;
    Params params = unpack<SCRYPT_PARAMS, SCRYPT_PARAMS_free>(parameter, ASN1_ITEM_rptr(SCRYPT_PARAMS));
    if (!params) return unreadable("scrypt");
    const std::optional<std::uint64_t> n = countOf(params->costParameter);
    const std::optional<std::uint64_t> r = countOf(params->blockSize);
    const std::optional<std::uint64_t> p = countOf(params->parallelizationParameter);
    if (!n || !r || !p) return unreadable("scrypt");
    // N = 2^14, r = 8, p = 1 gives 2^17, well under the limit of 2^21. Saturating products matter
    // here, as the three factors come straight from the key file.
    const std::uint64_t work = product(product(*n, *r), *p);
    if (work > kMaxScryptWork) {
        return Error::failure("key.over-limit", kBlock + " asks for scrypt work N*r*p of " + shown(work) + ", above the limit of " +
                              std::to_string(kMaxScryptWork) + ": refused before deriving the key");
    }
    // p is left out because it adds to the work and not to this figure. The same N = 2^14 and r =
    // 8 give 128 * 2^17 = 2^24 bytes, or 16 MiB.
    const std::uint64_t memory = product(128, product(*n, *r));
    if (memory > kMaxScryptMemory) {
        return Error::failure("key.over-limit", kBlock + " asks for scrypt memory 128*N*r of " + shown(memory) +
                              " bytes, above the limit of " + std::to_string(kMaxScryptMemory) +
                              " bytes (256 MiB): refused before deriving the key");
    }
    return {};
}

std::string nameOf(const ASN1_OBJECT* algorithm) { return crypto::objectName(algorithm, OBJ_nid2ln); }

Error unsupported(const ASN1_OBJECT* algorithm) {
    return Error::failure("key.unsupported", "cannot decrypt " + kBlock + ": unsupported encryption algorithm " + nameOf(algorithm));
}

// PBES2 names its key derivation in its parameters: PBKDF2 or scrypt.
Error checkPbes2(const ASN1_TYPE* parameter) {
    using Params = crypto::Owner<PBE2PARAM, PBE2PARAM_free>;
    Params pbes2 = unpack<PBE2PARAM, PBE2PARAM_free>(parameter, ASN1_ITEM_rptr(PBE2PARAM));
    // unpack may return null, and the switch below dereferences keyfunc, so both are tested here.
    if (!pbes2 || pbes2->keyfunc == nullptr) return unreadable("PBES2");
    const X509_ALGOR* derivation = pbes2->keyfunc;
    switch (OBJ_obj2nid(derivation->algorithm)) {
        case NID_id_pbkdf2: {
            using Pbkdf2 = crypto::Owner<PBKDF2PARAM, PBKDF2PARAM_free>;
            Pbkdf2 pbkdf2 = unpack<PBKDF2PARAM, PBKDF2PARAM_free>(derivation->parameter, ASN1_ITEM_rptr(PBKDF2PARAM));
            if (!pbkdf2) return unreadable("PBKDF2");
            return checkIterations(pbkdf2->iter, "PBKDF2");
        }
        case NID_id_scrypt: return checkScrypt(derivation->parameter);
        // A derivation whose cost cannot be judged is refused, so no unknown one gets past the
        // limits.
        default: return unsupported(derivation->algorithm);
    }
}

// The older schemes (PKCS #5 v1.5, PKCS #12) share one parameter structure.
Error checkPbe(const X509_ALGOR* algorithm) {
    using Params = crypto::Owner<PBEPARAM, PBEPARAM_free>;
    Params pbe = unpack<PBEPARAM, PBEPARAM_free>(algorithm->parameter, ASN1_ITEM_rptr(PBEPARAM));
    if (!pbe) return unreadable(nameOf(algorithm->algorithm));
    return checkIterations(pbe->iter, nameOf(algorithm->algorithm));
}

Error checkDerivationBounds(const X509_ALGOR* algorithm) {
    const int nid = OBJ_obj2nid(algorithm->algorithm);
    // PBES2 must branch off first: its parameters nest a derivation and a cipher, while checkPbe
    // expects a salt and an iteration count. An algorithm that libcrypto's table lacks is refused
    // before any attempt to decrypt.
    if (nid == NID_pbes2) return checkPbes2(algorithm->parameter);
    const bool known = EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, nullptr, nullptr, nullptr) == 1;
    ERR_clear_error();
    return known ? checkPbe(algorithm) : unsupported(algorithm->algorithm);
}

// libcrypto cannot tell a wrong pass phrase from a cipher it does not offer
// (single DES and RC2 live in its legacy provider, which is never loaded).
Error wrongPassPhrase(std::string_view passPhrase) {
    // Used both when decryption fails and when it yields noise, so the caller sees one answer for
    // either.
    return Error::failure("key.wrong-pass-phrase",
                          std::string("cannot decrypt the ENCRYPTED PRIVATE KEY block: incorrect pass phrase") +
                          (passPhrase.empty() ? " (none was given)" : "") + " or unsupported encryption");
}

// Every other scheme through libcrypto's table of them.
std::optional<std::string> decryptWithPbe(const X509_ALGOR* algorithm, std::string_view passPhrase,
                                          std::string_view data) {
    const std::string passText(passPhrase);  // libcrypto wants a pointer even for an empty phrase
    unsigned char* plain = nullptr;
    int plainSize = 0;
    // The final 0 selects decryption. On success libcrypto allocates `plain`, which this function
    // then has to free.
    const bool decrypted = PKCS12_pbe_crypt(algorithm, passText.c_str(), static_cast<int>(passText.size()),
                                            crypto::bytes(data), static_cast<int>(data.size()), &plain, &plainSize,
                                            0) != nullptr;
    ERR_clear_error();
    if (!decrypted) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(plain), static_cast<std::size_t>(plainSize));
    // The buffer holds the decrypted private key, so it is wiped as it is freed; from here on the
    // copy in `out` is the one to look after.
    OPENSSL_clear_free(plain, static_cast<std::size_t>(plainSize));
    return out;
}

// The encryption algorithm as libcrypto decodes it; null when it does not.
AlgorithmPtr algorithmOf(const keyder::EncryptedPrivateKeyInfo& sealed) {
    const std::string_view der = sealed.algorithm.whole;
    // d2i_X509_ALGOR advances the pointer it is given, hence the separate cursor.
    const unsigned char* cursor = crypto::bytes(der);
    AlgorithmPtr algorithm(d2i_X509_ALGOR(nullptr, &cursor, static_cast<long>(der.size())));
    ERR_clear_error();
    return algorithm;
}

}  // namespace

Result<std::string> decryptPrivateKeyInfo(std::string_view der, std::string_view passPhrase) {
    Result<keyder::EncryptedPrivateKeyInfo> sealed = keyder::readEncryptedPrivateKeyInfo(der, kBlock);
    if (!sealed.ok()) return sealed.error();
    AlgorithmPtr algorithm = algorithmOf(sealed.value());
    if (!algorithm) return Error::failure(kBlock + " is damaged: its encryption algorithm does not parse");
    // This has to stay ahead of both decryption paths, since each of them runs the key derivation
    // with the parameters taken from the file.
    if (Error bounds = checkDerivationBounds(algorithm.get())) return bounds;

    const std::string_view data = sealed.value().encryptedData;
    std::optional<std::string> plain = derivesWithScrypt(algorithm.get())
                                           ? decryptWithScrypt(algorithm.get(), passPhrase, data)
                                           : decryptWithPbe(algorithm.get(), passPhrase, data);
    if (!plain) return wrongPassPhrase(passPhrase);
    std::string out = std::move(*plain);
    // A wrong key ends in valid-looking padding about once in 256 tries; what
    // it decrypts to is then noise, not a damaged key.
    if (!keyder::readPrivateKeyInfo(out, kBlock).ok()) {
        // The bytes may still be real key material in a form that does not parse, so they are
        // wiped before being dropped.
        OPENSSL_cleanse(out.data(), out.size());
        return wrongPassPhrase(passPhrase);
    }
    return out;
}

std::string encryptionSchemeOf(std::string_view der) {
    Result<keyder::EncryptedPrivateKeyInfo> sealed = keyder::readEncryptedPrivateKeyInfo(der, kBlock);
    if (!sealed.ok()) return "unreadable";
    AlgorithmPtr algorithm = algorithmOf(sealed.value());
    if (!algorithm) return "unreadable";
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) return nameOf(algorithm->algorithm);
    using Params = crypto::Owner<PBE2PARAM, PBE2PARAM_free>;
    Params pbes2 = unpack<PBE2PARAM, PBE2PARAM_free>(algorithm->parameter, ASN1_ITEM_rptr(PBE2PARAM));
    // The scheme is already known to be PBES2, so unreadable parameters shorten the description
    // instead of making it "unreadable".
    if (!pbes2 || pbes2->keyfunc == nullptr || pbes2->encryption == nullptr) return "PBES2";
    return "PBES2 (" + nameOf(pbes2->keyfunc->algorithm) + ", " +
           crypto::objectName(pbes2->encryption->algorithm, OBJ_nid2sn) + ")";
}
