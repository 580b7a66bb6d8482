/*
 * Turns one parsed certificate into the strings and numbers a report prints. certificateFacts
 * drives the work and the helpers each render one part of it; none of them returns an error, so
 * what cannot be read shows up as a zero, a shorter list or a fallback text. Two caches save
 * repeated work: the caller's table of name texts, used without a lock, and a process-wide table
 * of algorithm names behind a mutex.
 */
#include "certificate_facts.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "certificate_extensions.h"
#include "certificate_names.h"
#include "crypto.h"
#include "der.h"
#include "general_names.h"
#include "hostname.h"
#include "message_text.h"
#include "signature.h"
#include "x509_name.h"

namespace {

// The views are the certificates', which outlive the run's facts.
const std::string& nameText(std::string_view name, NameTexts& names) {
    // One lookup both finds and inserts, so nameLine runs once per distinct encoding. The returned
    // reference survives later insertions, since an unordered_map does not move its elements when
    // it rehashes.
    auto [found, added] = names.try_emplace(name);
    if (added) found->second = nameLine(name);
    return found->second;
}

// The serial's value, not its two's-complement encoding: the 00 octet a
// positive value with its top bit set carries is dropped.
std::string serialHex(std::string_view contents) {
    // 00 8f becomes "8f". A lone 00 stays "00" because of the size test, and 00 7f keeps both
    // octets.
    if (contents.size() > 1 && contents[0] == '\0' && (static_cast<unsigned char>(contents[1]) & 0x80) != 0) {
        contents.remove_prefix(1);
    }
    return hexOf(contents);
}

std::string dotted(const ASN1_OBJECT* object) {
    // The final 1 asks for digits even where libcrypto has a name. Longer text is cut to fit the
    // buffer.
    char text[128] = {};
    OBJ_obj2txt(text, sizeof text, object, 1);
    return text;
}

// The RFCs' names where libcrypto's differ from them.
AlgorithmFacts namedAlgorithmFacts(const ASN1_OBJECT* object) {
    AlgorithmFacts facts{dotted(object), {}};
    switch (OBJ_obj2nid(object)) {
        case NID_rsassaPss: facts.name = "id-RSASSA-PSS"; break;
        case NID_ED25519: facts.name = "id-Ed25519"; break;
        case NID_ED448: facts.name = "id-Ed448"; break;
        // Without a name, both fields show the dotted form.
        case NID_undef: facts.name = facts.oid; break;
        default: facts.name = OBJ_nid2ln(OBJ_obj2nid(object));
    }
    return facts;
}

// Those of an algorithm libcrypto knows are kept for the process (its
// table bounds them): a bundle's certificates share a few, and writing the
// dotted form costs thousands of instructions each time.
AlgorithmFacts algorithmFacts(const X509_ALGOR* algorithm) {
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
    const int nid = OBJ_obj2nid(object);
    // Unknown algorithms all share NID_undef, so caching them under it would give each one the
    // first one's text.
    if (nid == NID_undef) return namedAlgorithmFacts(object);
    static std::mutex guard;
    static std::map<int, AlgorithmFacts> known;
    // Held while the entry is filled too, so no other thread sees the blank one try_emplace
    // leaves. The result is copied out before the lock is released.
    const std::lock_guard<std::mutex> lock(guard);
    auto [found, added] = known.try_emplace(nid);
    if (added) found->second = namedAlgorithmFacts(object);
    return found->second;
}

void addNames(const Certificate& cert, CertificateFacts& facts) {
    (void)CertificateNames(cert).forEachAltName([&facts](const GeneralName& name) {
        // Counts entries of every kind, and goes on after the lists below are full, so the count
        // can exceed what is listed.
        ++facts.sanCount;
        if (name.kind == GeneralNameKind::dnsName && facts.dnsNames.size() < kMaxListedNames) {
            facts.dnsNames.push_back(shownValue(name.contents));
        } else if (name.kind == GeneralNameKind::ipAddress && facts.ipAddresses.size() < kMaxListedNames) {
            facts.ipAddresses.push_back(addressText(name.contents));
        }
    });
}

// The index is the bit number KeyUsage::allows takes, so the order is fixed: index 5 is
// keyCertSign.
constexpr std::array<const char*, 9> kKeyUsageNames = {
    "digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment", "keyAgreement",
    "keyCertSign",      "cRLSign",        "encipherOnly",    "decipherOnly"};

std::vector<std::string> keyUsageNames(const KeyUsage& usage) {
    std::vector<std::string> names;
    for (std::size_t bit = 0; bit < kKeyUsageNames.size(); ++bit) {
        if (usage.allows(static_cast<int>(bit))) names.emplace_back(kKeyUsageNames[bit]);
    }
    return names;
}

// RFC 5280's names are libcrypto's short names for the usages it defines.
std::string usageName(std::string_view usage) {
    switch (const int nid = nidOf(usage)) {
        case NID_server_auth:
        case NID_client_auth:
        case NID_code_sign:
        case NID_email_protect:
        case NID_time_stamp:
        case NID_OCSP_sign:
        case NID_anyExtendedKeyUsage: return OBJ_nid2sn(nid);
        // Also reached by usages libcrypto can name but that are not listed above, such as the
        // server gated crypto ones.
        default: return dottedOid(usage);
    }
}

// AuthorityInfoAccessSyntax: SEQUENCE OF { accessMethod, accessLocation };
// the caIssuers entries that are URIs. The parser has checked the form.
std::vector<std::string> caIssuerUrls(const Certificate& cert) {
    constexpr std::string_view kCaIssuers{"\x2b\x06\x01\x05\x05\x07\x30\x02", 8};
    std::vector<std::string> urls;
    for (const CertificateExtension& extension : cert.extensions()) {
        if (extension.oid != oid::kAuthorityInfoAccess) continue;
        der::Reader outer(extension.value);
        std::string_view entries;
        if (outer.read(der::kSequence, entries)) return urls;
        der::Reader list(entries);
        // The limit counts URLs collected, not entries passed over. An entry that does not read
        // ends the walk and keeps the URLs found so far.
        while (!list.empty() && urls.size() < kMaxListedNames) {
            std::string_view entry;
            std::string_view method;
            if (list.read(der::kSequence, entry)) break;
            der::Reader fields(entry);
            if (fields.read(der::kOid, method)) break;
            std::string_view rest = fields.rest();
            // What follows the method is the location. One that is not readable as a general name
            // only skips its entry, unlike the breaks above.
            std::optional<GeneralName> location = takeGeneralName(rest);
            if (method == kCaIssuers && location && location->kind == GeneralNameKind::uri) {
                urls.push_back(shownValue(location->contents));
            }
        }
    }
    return urls;
}

// The model's figures where it has them: decoding
// the key through libcrypto's providers costs more than the rest of the
// facts together, and a bundle may hold thousands of certificates.
PublicKeyFacts keyFactsOf(const Certificate& cert) {
    // An RSA key without a recorded size, an EC key without a known curve and any other algorithm
    // fall through to publicKeyFacts, the slow path. The type labels here match the ones it gives,
    // so a report reads the same either way.
    const SubjectKeyFacts& key = cert.keyFacts();
    switch (key.algorithm) {
        case NID_rsaEncryption:
        case NID_rsassaPss:
            if (key.bits) return {key.algorithm == NID_rsassaPss ? "RSA-PSS" : "RSA", key.bits, std::nullopt};
            break;
        case NID_X9_62_id_ecPublicKey:
            if (key.curve != NID_undef) return {"EC", key.bits, curveName(key.curve)};
            break;
        case NID_ED25519: return {"Ed25519", std::nullopt, std::nullopt};
        case NID_ED448: return {"Ed448", std::nullopt, std::nullopt};
        default: break;
    }
    return publicKeyFacts(cert.publicKey());
}

}  // namespace

std::string hexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    // The bytes are taken as unsigned because a negative char would index before the digits. For
    // a5 the indexes are 10 and 5, giving "a5".
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

PublicKeyFacts publicKeyFacts(const EVP_PKEY* key) {
    PublicKeyFacts facts;
    if (key == nullptr) return {"unreadable", std::nullopt, std::nullopt};
    for (const char* type : {"RSA", "RSA-PSS", "EC", "ED25519", "ED448", "DSA"}) {
        if (EVP_PKEY_is_a(key, type)) facts.type = type;
    }
    if (facts.type == "ED25519") facts.type = "Ed25519";
    if (facts.type == "ED448") facts.type = "Ed448";
    if (facts.type.empty()) facts.type = "other";
    if (facts.type == "EC") {
        char group[80] = {};
        // A curve with a NIST name is shown by it, so prime256v1 becomes P-256; others keep the
        // group name libcrypto reports.
        if (EVP_PKEY_get_group_name(key, group, sizeof group, nullptr) == 1) {
            const int nid = OBJ_sn2nid(group);
            const char* nist = EC_curve_nid2nist(nid);
            facts.curve = nist != nullptr ? nist : group;
        }
    }
    // The Edwards types have one fixed size each, so bits stays unset, as in keyFactsOf.
    if (facts.type != "Ed25519" && facts.type != "Ed448") facts.bits = EVP_PKEY_get_bits(key);
    // Failed libcrypto calls leave entries in the thread's error queue, which a later reader could
    // take for its own. This also drops entries queued before the call.
    ERR_clear_error();
    return facts;
}

CertificateFacts certificateFacts(const Certificate& cert, std::time_t now, NameTexts& names) {
    CertificateFacts facts;
    facts.subject = nameText(cert.subjectDer(), names);
    facts.issuer = nameText(cert.issuerDer(), names);
    facts.serialHex = serialHex(cert.serialDer());
    // A time that cannot be read counts as 0, the start of 1970.
    facts.notBefore = cert.notBeforeSeconds().value_or(0);
    facts.notAfter = cert.notAfterSeconds().value_or(0);
    // Negative once expired: notAfter 1000 with now 1600 gives -600.
    facts.secondsLeft = facts.notAfter - static_cast<std::int64_t>(now);
    facts.sha256Hex = hexOf(cert.derSha256());
    facts.publicKey = keyFactsOf(cert);
    facts.signatureAlgorithm = algorithmFacts(cert.signatureAlgorithm());
    addNames(cert, facts);
    if (const std::optional<BasicConstraints>& constraints = cert.basicConstraints()) {
        facts.isCa = constraints->isCA;
        // Zero is a real limit and is kept; a negative value means no limit and leaves the field
        // alone.
        if (constraints->isCA && constraints->maxPathLength >= 0) facts.pathLength = constraints->maxPathLength;
    }
    if (cert.keyUsage()) facts.keyUsage = keyUsageNames(*cert.keyUsage());
    if (const auto& usages = cert.extendedKeyUsages()) {
        // Set before the loop so that an extension listing no usages gives an empty list, distinct
        // from a missing extension.
        facts.extendedKeyUsage.emplace();
        for (std::string_view usage : *usages) facts.extendedKeyUsage->push_back(usageName(usage));
    }
    if (!cert.subjectKeyId().empty()) facts.subjectKeyIdHex = hexOf(cert.subjectKeyId());
    if (!cert.authorityKeyId().empty()) facts.authorityKeyIdHex = hexOf(cert.authorityKeyId());
    facts.caIssuers = caIssuerUrls(cert);
    return facts;
}
