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
    unsigned long code = ERR_get_error();
    if (code == 0) return fallback;
    // The earliest entry is the root cause; later ones only add context.
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? std::string(reason) : std::string(text);
}

std::string subjectLine(const X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return "(unknown subject)";
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0,
                       XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SPC_EQ);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0) return "(empty subject)";
    return std::string(data, static_cast<size_t>(size));
}

}  // namespace crypto
