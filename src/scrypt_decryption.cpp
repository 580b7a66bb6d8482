/*
 * Decrypts data protected by PBES2 whose key comes from a pass phrase through scrypt. Both entry
 * points unpack the algorithm's parameters afresh, so neither needs the other to have run first.
 * Decryption sets up one cipher context in two passes, cipher and IV first and the derived key
 * second, then runs the data through it. Both entry points clear OpenSSL's per-thread error queue,
 * so a failed parse leaves no entry there for later calls to find.
 */
#include "scrypt_decryption.h"

#include <cstdint>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "crypto.h"

namespace {

using Pbes2Ptr = crypto::Owner<PBE2PARAM, PBE2PARAM_free>;
using ScryptPtr = crypto::Owner<SCRYPT_PARAMS, SCRYPT_PARAMS_free>;
using CipherCtxPtr = crypto::Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

template <class T>
T* unpacked(const ASN1_TYPE* parameter, const ASN1_ITEM* item) {
    // Absent parameters and parameters that are not a SEQUENCE both come out null, so callers have
    // one case to test. Anything else is newly allocated and must be given an owner.
    if (parameter == nullptr) return nullptr;
    return static_cast<T*>(ASN1_TYPE_unpack_sequence(item, parameter));
}

Pbes2Ptr pbes2Of(const X509_ALGOR* algorithm) {
    if (OBJ_obj2nid(algorithm->algorithm) != NID_pbes2) return nullptr;
    return Pbes2Ptr(unpacked<PBE2PARAM>(algorithm->parameter, ASN1_ITEM_rptr(PBE2PARAM)));
}

bool readCount(const ASN1_INTEGER* value, std::uint64_t& count) {
    // The type test refuses negative integers, which carry a type of their own, and the conversion
    // fails on values beyond 64 bits. The count may be used only when this returns true.
    return value != nullptr && ASN1_STRING_type(value) == V_ASN1_INTEGER && ASN1_INTEGER_get_uint64(&count, value) == 1;
}

// What libcrypto's scrypt allocates: the p blocks of 128·r bytes and the
// table of N + 2 of them.
std::uint64_t memoryFor(std::uint64_t n, std::uint64_t r, std::uint64_t p) { return 128 * r * (n + 2 + p); }

// The cipher set up with its IV from the parameters and the key derived
// from the pass phrase.
bool initCipher(EVP_CIPHER_CTX* context, const PBE2PARAM& pbes2, std::string_view passPhrase) {
    const EVP_CIPHER* cipher = EVP_get_cipherbyobj(pbes2.encryption->algorithm);
    // The cipher has to be in the context before its ASN.1 parameters can be read into it; the
    // final 0 selects decryption.
    if (cipher == nullptr || EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, 0) != 1 ||
        EVP_CIPHER_asn1_to_param(context, pbes2.encryption->parameter) <= 0) {
        return false;
    }
    ScryptPtr params(unpacked<SCRYPT_PARAMS>(pbes2.keyfunc->parameter, ASN1_ITEM_rptr(SCRYPT_PARAMS)));
    std::uint64_t n = 0, r = 0, p = 0, keyLength = 0;
    if (!params || !readCount(params->costParameter, n) || !readCount(params->blockSize, r) ||
        !readCount(params->parallelizationParameter, p)) {
        return false;
    }
    // Read after the parameters are applied, since for some ciphers they set the key length.
    const int cipherKeyLength = EVP_CIPHER_CTX_get_key_length(context);
    // The length is optional in scrypt's parameters, but one that is given must agree: 16 beside a
    // 32-byte cipher key is refused.
    if (params->keyLength != nullptr &&
        (!readCount(params->keyLength, keyLength) || keyLength != static_cast<std::uint64_t>(cipherKeyLength))) {
        return false;
    }
    std::string key(static_cast<std::size_t>(cipherKeyLength), '\0');
    // The memory cap equals the need: N = 16384, r = 8, p = 1 give 1024 · 16387 = 16780288 bytes.
    const bool derived = EVP_PBE_scrypt_ex(passPhrase.data(), passPhrase.size(), ASN1_STRING_get0_data(params->salt),
                                           static_cast<std::size_t>(ASN1_STRING_length(params->salt)), n, r, p,
                                           memoryFor(n, r, p), reinterpret_cast<unsigned char*>(key.data()),
                                           key.size(), nullptr, nullptr) == 1;
    // The null cipher and IV keep what the first pass set; only the key is added.
    const bool keyed = derived && EVP_CipherInit_ex(context, nullptr, nullptr, crypto::bytes(key), nullptr, 0) == 1;
    // Wiped whether or not the derivation worked, before the string's memory is released.
    OPENSSL_cleanse(key.data(), key.size());
    return keyed;
}

}  // namespace

bool derivesWithScrypt(const X509_ALGOR* algorithm) {
    Pbes2Ptr pbes2 = pbes2Of(algorithm);
    ERR_clear_error();
    return pbes2 && pbes2->keyfunc != nullptr && OBJ_obj2nid(pbes2->keyfunc->algorithm) == NID_id_scrypt;
}

std::optional<std::string> decryptWithScrypt(const X509_ALGOR* algorithm, std::string_view passPhrase,
                                             std::string_view data) {
    Pbes2Ptr pbes2 = pbes2Of(algorithm);
    CipherCtxPtr context(EVP_CIPHER_CTX_new());
    // The null tests must come before initCipher, which dereferences both fields.
    if (!pbes2 || pbes2->keyfunc == nullptr || pbes2->encryption == nullptr || !context ||
        !initCipher(context.get(), *pbes2, passPhrase)) {
        ERR_clear_error();
        return std::nullopt;
    }
    // Decryption may need up to a block more room than the input while it runs.
    std::string plain(data.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0;
    int last = 0;
    const bool decrypted =
        EVP_DecryptUpdate(context.get(), out, &written, crypto::bytes(data), static_cast<int>(data.size())) == 1 &&
        EVP_DecryptFinal_ex(context.get(), out + written, &last) == 1;
    ERR_clear_error();
    if (!decrypted) {
        // Output may already be written by the time the last block's padding fails, so the whole
        // buffer is wiped.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    // With AES-CBC, 32 bytes holding 20 of plaintext give 16 from the update and 4 from the final
    // call.
    plain.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
    return plain;
}
