// The certificate model against libcrypto's own decoder: whatever the model
// accepts, d2i_X509 must accept, every field must then be readable, and
// what the model reads without decoding must be what libcrypto decodes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificate.h"
#include "crypto.h"

namespace {

// libcrypto's reading of a time, in seconds since the epoch.
std::optional<std::int64_t> secondsOf(const ASN1_TIME* time) {
    static const crypto::Owner<ASN1_TIME, ASN1_TIME_free> epoch(ASN1_TIME_set(nullptr, 0));
    int days = 0;
    int seconds = 0;
    if (ASN1_TIME_diff(&days, &seconds, epoch.get(), time) != 1) return std::nullopt;
    return std::int64_t{days} * 86400 + seconds;
}

bool sameExtensions(const std::vector<CertificateExtension>& ours, const STACK_OF(X509_EXTENSION)* theirs) {
    if (ours.size() != static_cast<std::size_t>(std::max(0, sk_X509_EXTENSION_num(theirs)))) return false;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        X509_EXTENSION* extension = sk_X509_EXTENSION_value(theirs, static_cast<int>(i));
        if (ours[i].oid != crypto::oidBytes(X509_EXTENSION_get_object(extension)) ||
            ours[i].critical != (X509_EXTENSION_get_critical(extension) == 1) ||
            ours[i].value != crypto::stringBytes(X509_EXTENSION_get_data(extension))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = (crypto::initialise(false), true);
    (void)initialised;
    std::string der(reinterpret_cast<const char*>(data), size);
    Result<CertificatePtr> parsed = Certificate::parse(der);
    if (!parsed.ok()) return 0;
    const unsigned char* cursor = data;
    crypto::X509Ptr reference(d2i_X509(nullptr, &cursor, static_cast<long>(size)));
    if (!reference || cursor != data + size) __builtin_trap();  // accepted what libcrypto refuses
    const Certificate& cert = *parsed.value();
    if (cert.subject() == nullptr || cert.issuer() == nullptr || cert.notAfter() == nullptr) __builtin_trap();
    if (cert.der() != der) __builtin_trap();
    if (cert.version() != X509_get_version(reference.get()) + 1) __builtin_trap();
    if (ASN1_STRING_cmp(cert.notBefore(), X509_get0_notBefore(reference.get())) != 0) __builtin_trap();
    if (ASN1_STRING_cmp(cert.notAfter(), X509_get0_notAfter(reference.get())) != 0) __builtin_trap();
    if (cert.notBeforeSeconds() != secondsOf(X509_get0_notBefore(reference.get()))) __builtin_trap();
    if (cert.notAfterSeconds() != secondsOf(X509_get0_notAfter(reference.get()))) __builtin_trap();
    if (!sameExtensions(cert.extensions(), X509_get0_extensions(reference.get()))) __builtin_trap();
    (void)cert.subjectLine();
    (void)cert.publicKey();
    return 0;
}
