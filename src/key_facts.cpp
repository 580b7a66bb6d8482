/*
 * Draws the facts about a public key (size, curve, RSA numbers, DSA subgroup) from its encoded
 * parameters and key bits. SubjectKeyFacts::read picks a reader by algorithm; a reader that meets
 * malformed input returns early, leaving its facts unset and reporting no error. Integers pass
 * through readIntegerSequence and then magnitude, in that order, because the second relies on the
 * first having refused empty ones. Curve groups come from a cache shared by all threads.
 */
#include "key_facts.h"

#include <array>
#include <map>
#include <mutex>

#include <openssl/err.h>

#include "certificate_extensions.h"
#include "crypto.h"
#include "der.h"

namespace {

// An INTEGER's contents as a magnitude; none for a negative one.
std::optional<std::string_view> magnitude(std::string_view integer) {
    // The sign is read before the zeros are stripped: 00 80 is +128, but its remaining octet 80
    // alone would look negative. Zero ends as an empty view.
    if ((static_cast<unsigned char>(integer.front()) & 0x80) != 0) return std::nullopt;
    while (!integer.empty() && integer.front() == '\0') integer.remove_prefix(1);
    return integer;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }.
void readRsaKey(std::string_view keyBits, SubjectKeyFacts& facts) {
    std::array<std::string_view, 2> numbers;
    if (readIntegerSequence(keyBits, numbers)) return;
    const std::optional<std::string_view> modulus = magnitude(numbers[0]), exponent = magnitude(numbers[1]);
    // Both numbers are checked before any fact is set, so a key is recorded completely or not at
    // all.
    if (!modulus || !exponent) return;
    facts.modulus = *modulus;
    facts.exponent = *exponent;
    facts.bits = bitCount(*modulus);
}

// The curves of nearly every EC key, sized without building their group.
std::optional<int> curveBits(int nid) {
    switch (nid) {
        case NID_X9_62_prime256v1: return 256;
        case NID_secp384r1: return 384;
        case NID_secp521r1: return 521;
        default: break;
    }
    const EC_GROUP* group = namedCurveGroup(nid);
    if (group == nullptr) return std::nullopt;
    return EC_GROUP_get_degree(group);
}

// The curves of nearly every EC key are known without building an object.
int curveOf(std::string_view oid) {
    for (int nid : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
        if (crypto::oidBytes(nid) == oid) return nid;
    }
    return nidOf(oid);
}

// ECParameters ::= CHOICE { namedCurve OBJECT IDENTIFIER, ... } (RFC 5480
// §2.1.1): a key of explicit or absent parameters names no curve.
void readEcKey(std::string_view parameters, SubjectKeyFacts& facts) {
    der::Reader reader(parameters);
    std::string_view oid;
    if (!reader.next(der::kOid) || reader.read(der::kOid, oid) || !reader.empty()) return;
    facts.curve = curveOf(oid);
    // A recognised curve whose group libcrypto cannot build keeps its identifier but has no size.
    if (facts.curve != NID_undef) facts.bits = curveBits(facts.curve);
}

// Dss-Parms ::= SEQUENCE { p INTEGER, q INTEGER, g INTEGER }; absent when the
// issuer's parameters are the key's (RFC 3279 §2.3.2).
void readDsaKey(std::string_view parameters, SubjectKeyFacts& facts) {
    std::array<std::string_view, 3> numbers;
    if (readIntegerSequence(parameters, numbers)) return;
    const std::optional<std::string_view> prime = magnitude(numbers[0]), subgroup = magnitude(numbers[1]);
    if (!prime || !subgroup) return;
    // The key's size is that of p, and q gives the subgroup's; g is read only because the
    // structure must hold all three.
    facts.bits = bitCount(*prime);
    facts.subgroupBits = bitCount(*subgroup);
}

}  // namespace

int bitCount(std::string_view magnitude) {
    while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
    if (magnitude.empty()) return 0;
    // For 01 00 01 the two lower octets give 16 and the loop adds 1 for the top octet, making 17.
    int bits = static_cast<int>(magnitude.size() - 1) * 8;
    for (auto top = static_cast<unsigned char>(magnitude.front()); top != 0; top >>= 1) ++bits;
    return bits;
}

bool isOdd(std::string_view magnitude) { return !magnitude.empty() && (magnitude.back() & 1) != 0; }

int SubjectKeyFacts::exponentBits() const { return bitCount(exponent); }

std::optional<std::uint64_t> SubjectKeyFacts::exponentValue() const {
    // magnitude has stripped leading zeros, so more than eight octets means a value that really
    // exceeds 64 bits.
    if (exponent.size() > sizeof(std::uint64_t)) return std::nullopt;
    std::uint64_t value = 0;
    // The cast keeps octets from 0x80 up from being sign-extended into the higher bits. 01 00 01
    // builds up as 1, 256, 65537.
    for (char octet : exponent) value = value << 8 | static_cast<unsigned char>(octet);
    return value;
}

SubjectKeyFacts SubjectKeyFacts::read(int algorithm, std::string_view parameters, std::string_view keyBits) {
    SubjectKeyFacts facts;
    facts.algorithm = algorithm;
    switch (algorithm) {
        case NID_rsaEncryption:
        case NID_rsassaPss: readRsaKey(keyBits, facts); break;
        case NID_X9_62_id_ecPublicKey: readEcKey(parameters, facts); break;
        case NID_dsa: readDsaKey(parameters, facts); break;
        default: break;
    }
    return facts;
}

Error readIntegerSequence(std::string_view encoding, std::span<std::string_view> integers) {
    der::Reader outer(encoding);
    std::string_view fields;
    if (Error bad = outer.read(der::kSequence, fields)) return bad;
    if (Error bad = outer.finish()) return bad;
    der::Reader numbers(fields);
    // Reads exactly as many INTEGERs as the span has places; finish() then refuses any extra. On
    // failure, earlier places may already be filled.
    for (std::string_view& number : integers) {
        if (Error bad = numbers.read(der::kInteger, number)) return bad;
        if (number.empty()) return Error::failure("empty INTEGER");
    }
    return numbers.finish();
}

std::string curveName(int nid) {
    const char* nist = EC_curve_nid2nist(nid);
    // Curves without a NIST name, unlike P-256, fall back to libcrypto's short name.
    return nist != nullptr ? nist : OBJ_nid2sn(nid);
}

const EC_GROUP* namedCurveGroup(int nid) {
    using GroupPtr = crypto::Owner<EC_GROUP, EC_GROUP_free>;
    static std::mutex guard;
    static std::map<int, GroupPtr> groups;
    const std::lock_guard<std::mutex> lock(guard);
    // The map keeps ownership and never erases an entry, so callers may hold the pointer but must
    // not free it. A failed build stays cached as null and is not tried again.
    auto [at, inserted] = groups.try_emplace(nid);
    if (inserted) {
        // The mark confines the cleanup to errors raised by this call, leaving the caller's
        // earlier ones queued.
        ERR_set_mark();
        at->second.reset(EC_GROUP_new_by_curve_name(nid));
        ERR_pop_to_mark();
    }
    return at->second.get();
}
