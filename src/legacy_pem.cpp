// The low-level MD5, DES and AES calls are deprecated, but going through EVP
// costs a cipher fetch that is many times the whole decryption.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "legacy_pem.h"

#include <algorithm>
#include <array>
#include <vector>
#include <optional>

#include <openssl/aes.h>
#include <openssl/crypto.h>
#include <openssl/des.h>
#include <openssl/md5.h>

#include "message_text.h"

namespace {

// Turns a DEK-Info value, an encrypted body and a pass phrase into the plain key bytes, or an
// Error. The header is parsed first and fixes the cipher and an IV of the right length, then the
// body's length is checked, and only then are the key derived and the blocks decrypted. The
// decryption steps check no sizes themselves, so they depend on that order. Removing the padding
// comes last and doubles as the test of the pass phrase, as no earlier step can notice a wrong
// key.
enum class Algorithm { des, desEde3, aes };

// Sizes are in bytes. The block size is also the IV length the header must give and the largest
// padding accepted.
struct Cipher {
    std::string_view name;
    Algorithm algorithm;
    std::size_t keySize;
    std::size_t blockSize;
};

// A new row must keep its key size within kMaxKeySize and its block size between kSaltSize and
// kMaxBlockSize: the fixed buffers and the salt read in deriveKey rely on it.
constexpr std::array<Cipher, 5> kCiphers{{
    {"DES-CBC", Algorithm::des, 8, 8},
    {"DES-EDE3-CBC", Algorithm::desEde3, 24, 8},
    {"AES-128-CBC", Algorithm::aes, 16, 16},
    {"AES-192-CBC", Algorithm::aes, 24, 16},
    {"AES-256-CBC", Algorithm::aes, 32, 16},
}};

// The salt is the start of the IV, so the last 8 bytes of a 16-byte AES IV do not affect the key.
constexpr std::size_t kSaltSize = 8;
constexpr std::size_t kMaxKeySize = 32;
constexpr std::size_t kMaxBlockSize = 16;

using Bytes = std::vector<unsigned char>;

// Key material must not outlive the decryption in freed memory.
template <class T>
struct Wiped {
    T value{};
    // A plain memset on a dying object may be optimised away; OPENSSL_cleanse is not. It clears
    // only the object's own bytes, so T must hold its data inline, as an array does and a vector
    // does not.
    ~Wiped() { OPENSSL_cleanse(&value, sizeof value); }
};

// Matches the name exactly, case included. The pointer is into the static table and stays valid.
const Cipher* findCipher(std::string_view name) {
    for (const Cipher& cipher : kCiphers) {
        if (cipher.name == name) return &cipher;
    }
    return nullptr;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty text gives an empty result, not nullopt; parseDekInfo's length check then refuses it.
std::optional<Bytes> decodeHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = hexDigit(text[i]);
        int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<unsigned char>(high << 4 | low));
    }
    return out;
}

// EVP_BytesToKey with MD5 and one iteration, as RFC 1421 encryption has
// always used it: D1 = MD5(pass | salt), Dn = MD5(Dn-1 | pass | salt).
void deriveKey(std::string_view pass, const unsigned char* salt, std::size_t keySize, unsigned char* key) {
    Wiped<std::array<unsigned char, MD5_DIGEST_LENGTH>> digest;
    std::size_t filled = 0;
    // Each round yields 16 bytes: an 8-byte key takes half of one digest, a 24-byte key one digest
    // and 8 bytes of the next, a 32-byte key two.
    for (bool first = true; filled < keySize; first = false) {
        Wiped<MD5_CTX> ctx;
        MD5_Init(&ctx.value);
        if (!first) MD5_Update(&ctx.value, digest.value.data(), digest.value.size());
        MD5_Update(&ctx.value, pass.data(), pass.size());
        MD5_Update(&ctx.value, salt, kSaltSize);
        MD5_Final(digest.value.data(), &ctx.value);
        for (std::size_t i = 0; i < digest.value.size() && filled < keySize; ++i) key[filled++] = digest.value[i];
    }
}

// The CBC functions below update the IV in place; callers pass a copy.
void decryptDes(unsigned char* key, unsigned char* iv, const unsigned char* in, unsigned char* out, std::size_t size) {
    Wiped<DES_key_schedule> schedule;
    // The derived bytes carry no DES parity, which a checked key setup could refuse.
    DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key), &schedule.value);
    DES_ncbc_encrypt(in, out, static_cast<long>(size), &schedule.value, reinterpret_cast<DES_cblock*>(iv), DES_DECRYPT);
}

void decryptDesEde3(unsigned char* key, unsigned char* iv, const unsigned char* in, unsigned char* out,
                    std::size_t size) {
    Wiped<std::array<DES_key_schedule, 3>> schedules;
    for (std::size_t i = 0; i < 3; ++i) {
        DES_set_key_unchecked(reinterpret_cast<DES_cblock*>(key + 8 * i), &schedules.value[i]);
    }
    // The schedules go in encryption order, from key offsets 0, 8 and 16; DES_DECRYPT makes the
    // library apply them in reverse.
    DES_ede3_cbc_encrypt(in, out, static_cast<long>(size), &schedules.value[0], &schedules.value[1],
                         &schedules.value[2], reinterpret_cast<DES_cblock*>(iv), DES_DECRYPT);
}

void decryptAes(const unsigned char* key, std::size_t keySize, unsigned char* iv, const unsigned char* in,
                unsigned char* out, std::size_t size) {
    Wiped<AES_KEY> schedule;
    // The length is in bits, so 24 bytes become 192. CBC decryption needs this inverse schedule,
    // not the encryption one.
    AES_set_decrypt_key(key, static_cast<int>(keySize * 8), &schedule.value);
    AES_cbc_encrypt(in, out, size, &schedule.value, iv, AES_DECRYPT);
}

// CBC decryption of whole blocks, no padding removed.
std::string decryptBlocks(const Cipher& cipher, const Bytes& iv, std::string_view pass, std::string_view body) {
    Wiped<std::array<unsigned char, kMaxKeySize>> key;
    deriveKey(pass, iv.data(), cipher.keySize, key.value.data());
    Wiped<std::array<unsigned char, kMaxBlockSize>> chain;
    std::copy(iv.begin(), iv.end(), chain.value.begin());

    std::string plain(body.size(), '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(body.data());
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    unsigned char* k = key.value.data();
    unsigned char* v = chain.value.data();
    switch (cipher.algorithm) {
        case Algorithm::des: decryptDes(k, v, in, out, body.size()); break;
        case Algorithm::desEde3: decryptDesEde3(k, v, in, out, body.size()); break;
        case Algorithm::aes: decryptAes(k, cipher.keySize, v, in, out, body.size()); break;
    }
    return plain;
}

// RFC 1423 padding: n bytes of value n, 1 <= n <= block size. Anything else
// after decryption is what a wrong key produces.
bool stripPadding(std::string& plain, std::size_t blockSize) {
    if (plain.empty()) return false;
    const std::size_t n = static_cast<unsigned char>(plain.back());
    if (n < 1 || n > blockSize || n > plain.size()) return false;
    // Data of 11 bytes in a 16-byte block ends in five bytes of value 5, and all five must match.
    // A full block of padding is valid too, so the result may be empty.
    for (std::size_t i = plain.size() - n; i < plain.size(); ++i) {
        if (static_cast<unsigned char>(plain[i]) != n) return false;
    }
    plain.resize(plain.size() - n);
    return true;
}

struct DekInfo {
    const Cipher* cipher;
    Bytes iv;
};

// "CIPHER,HEXIV", the IV one cipher block long.
Result<DekInfo> parseDekInfo(std::string_view value) {
    // Splits at the first comma; a second one lands in the hexadecimal part and fails there.
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos) {
        return Error::failure("malformed DEK-Info header " + quoteExcerpt(value) +
                              ": expected a cipher name, a comma and the IV in hexadecimal");
    }
    const std::string_view cipherName = value.substr(0, comma);
    const Cipher* cipher = findCipher(cipherName);
    if (cipher == nullptr) {
        return Error::failure("key.unsupported", "unsupported key encryption cipher " + quoteExcerpt(cipherName));
    }
    std::optional<Bytes> iv = decodeHex(value.substr(comma + 1));
    if (!iv || iv->size() != cipher->blockSize) {
        return Error::failure("the IV in the DEK-Info header must be " + std::to_string(cipher->blockSize) +
                              " bytes in hexadecimal for " + std::string(cipher->name));
    }
    return DekInfo{cipher, std::move(*iv)};
}

}  // namespace

Result<std::string> decryptLegacyPem(std::string_view dekInfo, std::string_view body, std::string_view passPhrase) {
    Result<DekInfo> info = parseDekInfo(dekInfo);
    if (!info.ok()) return info.error();
    const std::size_t blockSize = info.value().cipher->blockSize;
    // Padding adds at least one byte, so an empty body is never valid. 40 bytes pass for an 8-byte
    // block but not for a 16-byte one.
    if (body.empty() || body.size() % blockSize != 0) {
        return Error::failure("the encrypted key is " + std::to_string(body.size()) +
                              " bytes long, not a whole number of " + std::to_string(blockSize) +
                              "-byte cipher blocks");
    }
    std::string plain = decryptBlocks(*info.value().cipher, info.value().iv, passPhrase, body);
    if (!stripPadding(plain, blockSize)) {
        // A failed stripPadding leaves the size unchanged, so this clears the whole buffer before
        // it is freed.
        OPENSSL_cleanse(plain.data(), plain.size());
        return Error::failure("key.wrong-pass-phrase",
                              passPhrase.empty()
                                  ? "cannot decrypt the private key: incorrect pass phrase (none was given)"
                                  : "cannot decrypt the private key: incorrect pass phrase");
    }
    return plain;
}
