/*
 * Checks an embedded SCT's signature by rebuilding the bytes its log signed. The leaf's
 * TBSCertificate is taken apart, the SCT list extension left out and the rest put back together,
 * then framed with the SCT's fields and the issuer's key hash. Whatever is kept is copied in its
 * original encoding, because a single changed byte would make the signature fail. The SCT's
 * version and the fit of the log's key are settled before any of the signed data is assembled.
 */
#include "sct_verifier.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <vector>

#include "crypto.h"
#include "der.h"

namespace {

// DER's length: one byte below 128, otherwise a count of length bytes with the top bit set, then
// the length itself. 300 becomes 82 01 2c.
std::string lengthOctets(std::size_t size) {
    if (size < 0x80) return std::string(1, static_cast<char>(size));
    std::string octets;
    // Inserting at the front puts the highest byte first, and stopping at zero leaves no leading
    // zero bytes, as DER's shortest form requires.
    for (std::size_t rest = size; rest != 0; rest >>= 8) octets.insert(octets.begin(), static_cast<char>(rest & 0xff));
    return static_cast<char>(0x80 | octets.size()) + octets;
}

std::string element(unsigned char tag, std::string_view contents) {
    return static_cast<char>(tag) + lengthOctets(contents.size()) + std::string(contents);
}

// The Extensions SEQUENCE's contents without the SCT list.
Result<std::string> extensionsWithoutScts(std::string_view explicitContents) {
    der::Reader outer(explicitContents);
    std::string_view list;
    if (Error e = outer.read(der::kSequence, list)) return e;
    der::Reader entries(list);
    std::string kept;
    while (!entries.empty()) {
        std::string_view extension, whole;
        // The whole element, tag and length included, is what gets kept; the contents serve only
        // to find its OID.
        if (Error e = entries.read(der::kSequence, extension, &whole)) return e;
        der::Reader fields(extension);
        std::string_view oid;
        if (Error e = fields.read(der::kOid, oid)) return e;
        if (oid != kSctListOid) kept += whole;
    }
    return kept;
}

void appendNumber(std::string& out, std::uint64_t value, std::size_t width) {
    // Highest byte first: 300 in a width of 2 gives 01 2c. Bits above the width are dropped, so
    // the value must fit.
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool isP256(EVP_PKEY* key) {
    char curve[64] = {};
    std::size_t size = 0;
    // A key whose group name cannot be read counts as not P-256.
    return EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &size) == 1 &&
           OBJ_sn2nid(curve) == NID_X9_62_prime256v1;
}

Error keyFits(const Sct& sct, EVP_PKEY* key) {
    constexpr unsigned kSha256 = 4, kRsa = 1, kEcdsa = 3;
    if (sct.hashAlgorithm != kSha256) return Error::failure("hash algorithm " + std::to_string(sct.hashAlgorithm) + " is not SHA-256");
    const int type = EVP_PKEY_get_base_id(key);
    // The SCT's named algorithm and the key's type must agree; ECDSA named beside an RSA key falls
    // through to the last error.
    if (sct.signatureAlgorithm == kEcdsa && type == EVP_PKEY_EC) {
        return isP256(key) ? Error() : Error::failure("the log's EC key is not on P-256");
    }
    if (sct.signatureAlgorithm == kRsa && type == EVP_PKEY_RSA) {
        return EVP_PKEY_get_bits(key) >= 2048 ? Error() : Error::failure("the log's RSA key is under 2048 bits");
    }
    return Error::failure("signature algorithm " + std::to_string(sct.signatureAlgorithm) + " does not match the log's key");
}

}  // namespace

Result<std::string> precertificateTbs(const Certificate& leaf) {
    der::Reader outer(leaf.tbsDer());
    std::string_view fields;
    if (Error e = outer.read(der::kSequence, fields)) return e;
    der::Reader in(fields);
    std::string rebuilt;
    // Tag [3] of the TBSCertificate, the explicit wrapper around its extensions.
    constexpr unsigned char kExtensionsTag = der::kContext | der::kConstructed | 3;
    while (!in.empty()) {
        der::Element field;
        if (Error e = in.readAny(field)) return e;
        if (field.tag != kExtensionsTag) {
            rebuilt += field.whole;
            continue;
        }
        Result<std::string> kept = extensionsWithoutScts(field.contents);
        if (!kept.ok()) return kept.error();
        // Both the SEQUENCE and its wrapper are encoded anew, since their lengths shrink with the
        // removed extension.
        if (!kept.value().empty()) rebuilt += element(kExtensionsTag, element(der::kSequence, kept.value()));
    }
    return element(der::kSequence, rebuilt);
}

std::string sctSignedData(const Sct& sct, std::string_view issuerKeyHash, std::string_view precertTbs) {
    constexpr unsigned kCertificateTimestamp = 0, kPrecertEntry = 1;
    std::string data;
    data.reserve(precertTbs.size() + sct.extensions.size() + 48);
    appendNumber(data, sct.version, 1);
    appendNumber(data, kCertificateTimestamp, 1);
    appendNumber(data, sct.timestamp, 8);
    appendNumber(data, kPrecertEntry, 2);
    // Written without a length, so this must be the raw 32-byte digest, not a text form of it.
    data += issuerKeyHash;
    // The length takes three bytes, so the TBSCertificate must be shorter than 2^24 bytes.
    appendNumber(data, precertTbs.size(), 3);
    data += precertTbs;
    appendNumber(data, sct.extensions.size(), 2);
    data += sct.extensions;
    return data;
}

Error verifySct(const Sct& sct, std::string_view issuerKeyHash, std::string_view precertTbs, EVP_PKEY* logKey) {
    // Versions are encoded from zero, hence the + 1: an encoded 1 is reported as version 2. The
    // layout built below is v1's.
    if (sct.version != 0) return Error::failure("SCT version " + std::to_string(sct.version + 1) + " is not v1");
    if (Error e = keyFits(sct, logKey)) return e;
    const std::string data = sctSignedData(sct, issuerKeyHash, precertTbs);
    const crypto::MdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, logKey) != 1) {
        return Error::failure("the log's key cannot verify");
    }
    const int verified = EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(sct.signature.data()),
                                          sct.signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                                          data.size());
    // EVP_DigestVerify gives 0 for a wrong signature and may give a negative value for other
    // errors; only 1 is success.
    if (verified != 1) {
        ERR_clear_error();
        return Error::failure("the signature does not verify");
    }
    // An empty Error means success; callers test it as a condition.
    return {};
}
