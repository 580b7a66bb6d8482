#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// One extension as encoded: the contents of its identifier and of its value
// (the OCTET STRING's), and whether it is marked critical.
struct CertificateExtension {
    std::string_view oid;
    bool critical = false;
    std::string_view value;
};

// basicConstraints as read: whether the subject is a CA, and the most
// intermediates it allows below it (negative: no limit, which is also what
// a pathLenConstraint larger than we count means).
struct BasicConstraints {
    bool isCA = false;
    std::int64_t maxPathLength = -1;
};

// keyUsage's bits as encoded (the BIT STRING's contents, unused-bit count
// first). Bit 0 is digitalSignature, 5 keyCertSign.
struct KeyUsage {
    std::string_view bits;
    bool allows(int bit) const;
};

// What the checks read of the handled extensions, as spans of the
// certificate; absent where the certificate does not carry the extension.
struct HandledExtensions {
    std::optional<BasicConstraints> basicConstraints;
    std::optional<KeyUsage> keyUsage;
    std::optional<std::vector<std::string_view>> extendedKeyUsages;  // identifiers' contents
    std::string_view subjectKeyId, authorityKeyId;                   // empty when absent
};

// Reads a certificate's extensions: no identifier may appear twice (RFC 5280
// §4.2), and the value of every extension the verifier handles (key usage,
// basic constraints, subject alternative names, name constraints, extended
// key usage, certificate policies, CRL distribution points, authority and
// subject key identifiers, authority information access) must decode as
// its type, in DER, critical or not. Two leniencies that trusted roots
// carry are accepted: a keyUsage BIT STRING with trailing zero bits, and
// basicConstraints with `cA FALSE` written out. SIZE (1..MAX) bounds are
// left to the checks that read the values. Other extensions are not decoded.
Result<HandledExtensions> readExtensions(const std::vector<CertificateExtension>& extensions);

// Whether the verifier acts on an extension of this identifier.
bool isHandledExtension(std::string_view oid);

// libcrypto's NID for an identifier (its contents), NID_undef when it has none.
int nidOf(std::string_view oid);

// "keyUsage (2.5.29.15)", or the dotted identifier alone when libcrypto has
// no name for it; for messages.
std::string oidText(std::string_view oid);

// "2.5.29.15": an identifier (its contents) in dotted form.
std::string dottedOid(std::string_view oid);

// Identifiers of the handled extensions, as encoded.
namespace oid {
inline constexpr std::string_view kSubjectKeyId{"\x55\x1d\x0e", 3};
inline constexpr std::string_view kKeyUsage{"\x55\x1d\x0f", 3};
inline constexpr std::string_view kSubjectAltName{"\x55\x1d\x11", 3};
inline constexpr std::string_view kBasicConstraints{"\x55\x1d\x13", 3};
inline constexpr std::string_view kNameConstraints{"\x55\x1d\x1e", 3};
inline constexpr std::string_view kCrlDistributionPoints{"\x55\x1d\x1f", 3};
inline constexpr std::string_view kCertificatePolicies{"\x55\x1d\x20", 3};
inline constexpr std::string_view kAuthorityKeyId{"\x55\x1d\x23", 3};
inline constexpr std::string_view kExtendedKeyUsage{"\x55\x1d\x25", 3};
inline constexpr std::string_view kAuthorityInfoAccess{"\x2b\x06\x01\x05\x05\x07\x01\x01", 8};
}  // namespace oid
