/*
 * Wraps the libcrypto calls behind start-up and message text. Whatever text comes back is a
 * std::string copy, so callers hold no libcrypto buffer.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace crypto {

void initialise(bool withErrorStrings) {
    uint64_t options = OPENSSL_INIT_NO_LOAD_CONFIG;
    if (!withErrorStrings) options |= OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS;
    OPENSSL_init_crypto(options, nullptr);
}

std::string lastError(const std::string& fallback) {
    // The earliest entry is the root cause; later ones only add context.
    unsigned long code = ERR_peek_error();
    // The code is already held by value, so emptying the queue does not lose the reason looked up
    // below.
    ERR_clear_error();
    if (code == 0) return fallback;
    if (const char* reason = ERR_reason_error_string(code)) return reason;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::string nameLine(const X509_NAME* name) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return "(unknown name)";
    // Without ESC_MSB escaping, bytes above 0x7f print as they are; without SPC_EQ the text is
    // "CN=x", not "CN = x".
    X509_NAME_print_ex(bio.get(), name, 0,
                       XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SPC_EQ);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0) return "(empty name)";
    // The bytes belong to the BIO, which is freed on return.
    return std::string(data, static_cast<size_t>(size));
}

std::string objectName(const ASN1_OBJECT* object, const char* (*nameOfNid)(int nid)) {
    constexpr std::size_t kLongestNamedOid = 64;
    const auto size = static_cast<std::size_t>(OBJ_length(object));
    if (size > kLongestNamedOid) return "of an identifier " + std::to_string(size) + " bytes long";
    const int nid = OBJ_obj2nid(object);
    if (nid != NID_undef) return nameOfNid(nid);
    char dotted[128] = {};
    // The final 1 asks for digits even where a name exists.
    OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    return dotted;
}

}  // namespace crypto
