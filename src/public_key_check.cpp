#include "public_key_check.h"

#include <array>
#include <string>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/rsa.h>

#include "der.h"
#include "key_facts.h"

namespace {

using crypto::bytes;
using der::Reader;

constexpr std::string_view kNullParameters{"\x05\x00", 2};
constexpr std::size_t kEd25519KeySize = 32;

Error doesNotDecode(const std::string& why) { return Error::failure("the public key does not decode: " + why); }

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }.
// The values are not judged here: a key's size and exponent are, where it is
// used.
Error checkRsaKey(std::string_view bits) {
    std::array<std::string_view, 2> numbers;
    if (Error bad = readIntegerSequence(bits, numbers)) return doesNotDecode("the RSA key is no RSAPublicKey (" + bad.message() + ")");
    return {};
}

// Absent, or RSASSA-PSS-params whose mask generation, when named, is MGF1
// over a readable digest identifier: what libcrypto needs to make the key.
bool pssParametersDecode(std::string_view parameters) {
    if (parameters.empty()) return true;
    using PssParams = crypto::Owner<RSA_PSS_PARAMS, RSA_PSS_PARAMS_free>;
    using Algorithm = crypto::Owner<X509_ALGOR, X509_ALGOR_free>;
    const unsigned char* cursor = bytes(parameters);
    ERR_set_mark();
    PssParams params(d2i_RSA_PSS_PARAMS(nullptr, &cursor, static_cast<long>(parameters.size())));
    bool decodes = params && cursor == bytes(parameters) + parameters.size();
    if (decodes && params->maskGenAlgorithm != nullptr) {
        const ASN1_TYPE* mask = params->maskGenAlgorithm->parameter;
        decodes = OBJ_obj2nid(params->maskGenAlgorithm->algorithm) == NID_mgf1 && mask != nullptr &&
                  mask->type == V_ASN1_SEQUENCE &&
                  Algorithm(static_cast<X509_ALGOR*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(X509_ALGOR), mask)));
    }
    ERR_pop_to_mark();
    return decodes;
}

Error checkPssKey(std::string_view parameters, std::string_view bits) {
    if (Error bad = checkRsaKey(bits)) return bad;
    if (!pssParametersDecode(parameters)) return doesNotDecode("the RSASSA-PSS parameters are no RSASSA-PSS-params");
    return {};
}

// The point, on the curve its namedCurve parameter names.
Error checkEcKey(const SubjectKeyFacts& key, std::string_view bits) {
    const int nid = key.curve;
    const EC_GROUP* group = nid == NID_undef ? nullptr : namedCurveGroup(nid);
    if (group == nullptr) return {};  // no named curve, or one libcrypto cannot build: judged where used
    crypto::Owner<EC_POINT, EC_POINT_free> point(EC_POINT_new(group));
    if (!point) return {};
    ERR_set_mark();
    const bool decoded = EC_POINT_oct2point(group, point.get(), bytes(bits), bits.size(), nullptr) == 1;
    const int reason = ERR_GET_REASON(ERR_peek_last_error());
    ERR_pop_to_mark();
    if (!decoded && (reason == EC_R_POINT_IS_NOT_ON_CURVE || reason == EC_R_INVALID_COMPRESSED_POINT)) {
        return doesNotDecode("the point is not on the curve " + curveName(nid));
    }
    if (!decoded) return doesNotDecode("the point is not encoded as a point of the curve " + curveName(nid));
    if (EC_POINT_is_at_infinity(group, point.get()) == 1) {
        return doesNotDecode("the point is the point at infinity of the curve " + curveName(nid));
    }
    return {};
}

// RFC 8410 §3: no parameters, and the key is the 32 bytes of the point.
Error checkEd25519Key(std::string_view parameters, std::string_view bits) {
    if (!parameters.empty()) return doesNotDecode("the Ed25519 key has parameters, where it has none");
    if (bits.size() != kEd25519KeySize) {
        return doesNotDecode("the Ed25519 key is " + std::to_string(bits.size()) + " bytes, not 32");
    }
    return {};
}

// DSAPublicKey ::= INTEGER, under Dss-Parms ::= SEQUENCE { p, q, g INTEGER }
// or under none (or NULL), where the issuer's parameters are the key's.
Error checkDsaKey(std::string_view parameters, std::string_view bits) {
    if (!parameters.empty() && parameters != kNullParameters) {
        std::array<std::string_view, 3> numbers;
        if (Error bad = readIntegerSequence(parameters, numbers)) {
            return doesNotDecode("the DSA parameters are no Dss-Parms (" + bad.message() + ")");
        }
    }
    Reader key(bits);
    std::string_view number;
    Error bad = key.read(der::kInteger, number);
    if (!bad && number.empty()) bad = Error::failure("empty INTEGER");
    if (!bad) bad = key.finish();
    if (bad) return doesNotDecode("the DSA key is no INTEGER (" + bad.message() + ")");
    return {};
}

}  // namespace

Error checkPublicKeyDecodes(const Certificate& cert) {
    const std::string_view parameters = cert.keyParametersDer();
    const std::string_view bits = cert.publicKeyBits();
    switch (cert.keyAlgorithm()) {
        case NID_rsaEncryption: return checkRsaKey(bits);
        case NID_rsassaPss: return checkPssKey(parameters, bits);
        case NID_X9_62_id_ecPublicKey: return checkEcKey(cert.keyFacts(), bits);
        case NID_ED25519: return checkEd25519Key(parameters, bits);
        case NID_dsa: return checkDsaKey(parameters, bits);
        default: return {};
    }
}
