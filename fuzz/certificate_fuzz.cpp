// The certificate model against libcrypto's own decoder: whatever the model
// accepts, d2i_X509 must accept, and every field must then be readable.
#include <cstddef>
#include <cstdint>
#include <string>

#include "certificate.h"
#include "crypto.h"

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
    (void)cert.subjectLine();
    (void)cert.extensions();
    (void)cert.publicKey();
    return 0;
}
