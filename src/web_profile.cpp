/*
 * Applies the rules that browsers and the Baseline Requirements set for a TLS server's chain, and
 * gives each breach as an Error or a warning Finding. certificateFindings runs the rules on a
 * single certificate according to its role: checkWebCertificate has it stop at the first failure,
 * webCertificateFindings has it gather one fault per rule. Leaf names, name constraints and the
 * pairing of curve and digest have entry points of their own. WebPathRules hands the rules to the
 * path search, whose budget of comparisons is passed by reference and runs down from call to call.
 */
#include "web_profile.h"

#include <openssl/objects.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "certificate_names.h"
#include "crypto.h"
#include "der.h"
#include "general_names.h"
#include "hostname.h"
#include "message_text.h"
#include "name_constraints.h"
#include "signature.h"
#include "web_names.h"
#include "x509_name.h"

namespace {

using der::Reader;

// The place of keyCertSign in the key usage bit string, counted from 0; leafKeyUsageWarning
// indexes its table of usage names by the same count.
constexpr int kKeyCertSignBit = 5;
constexpr std::int64_t kDay = 86400;

// The longest validity of a public CA's leaf by the date it was issued
// (its notBefore on or after `since`), a period counted from notBefore to
// notAfter with both seconds included. Sources: the Baseline Requirements
// 6.3.2 and the versions before it (39 months from 2015-04-01, counted as
// 1,187 days; 825 days from 2018-03-01; 398 days from 2020-09-01) and the
// CA/Browser Forum's ballot SC-081 (200 days from 2026-03-15, 100 from
// 2027-03-15, 47 from 2029-03-15). Newest last. The one table of these dates.
struct ValidityLimit {
    int year, month, day;
    std::int64_t days;
};
// validityWarning takes the last row whose date has been reached, so the rows must stay in
// ascending order of date: an older row placed after a newer one would override it.
constexpr ValidityLimit kValidityLimits[] = {
    {2015, 4, 1, 1187}, {2018, 3, 1, 825}, {2020, 9, 1, 398}, {2026, 3, 15, 200}, {2027, 3, 15, 100}, {2029, 3, 15, 47},
};
// Safari's own bound (Apple's requirements, above): whatever the root.
constexpr std::int64_t kSafariMaxDays = 825;

// Apple's requirements for trusted certificates (iOS 13, macOS 10.15): a
// TLS server certificate issued on or after 2019-07-01 holds an extended
// key usage with serverAuth and is valid for at most 825 days, whatever its
// root, or Safari refuses it.
const std::int64_t kAppleRulesSince = der::secondsSinceEpoch(2019, 7, 1, 0, 0, 0);

// An empty Name is encoded as the two octets 30 00, a SEQUENCE tag and a length of zero, so the
// size of the encoding is enough to tell it.
bool isEmptyName(std::string_view nameDer) { return nameDer.size() == 2; }

// The certificate as messages name it: by its subject, or as the one
// without a subject.
std::string named(const Certificate& cert) {
    return isEmptyName(cert.subjectDer()) ? std::string("the certificate with an empty subject") : cert.subjectLine();
}

// The RDNs of a Name, each as its whole encoding.
std::vector<std::string_view> relativeNames(std::string_view nameDer) {
    std::vector<std::string_view> rdns;
    Reader outer(nameDer);
    std::string_view contents;
    // Reader's calls test true on failure, here and below, which is why success is written with a
    // `!`.
    if (outer.read(der::kSequence, contents)) return rdns;
    for (Reader in(contents); !in.empty();) {
        der::Element rdn;
        if (in.readAny(rdn)) break;
        rdns.push_back(rdn.whole);
    }
    return rdns;
}

bool isLdhLabel(std::string_view label) {
    // Hyphens are barred at the ends of a label only, so `xn--a` passes while `-a` does not; an
    // underscore fails the character test below.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Empty labels are kept, not skipped: `a..b` gives three labels with an empty one in the middle,
// and `a.b.` ends in an empty one, so isWellFormedDnsName refuses both. At least one label is
// returned even for an empty name, which the call of front() there relies on.
std::vector<std::string_view> labelsOf(std::string_view name) {
    std::vector<std::string_view> labels;
    for (std::size_t start = 0;;) {
        const std::size_t dot = name.find('.', start);
        labels.push_back(name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) return labels;
        start = dot + 1;
    }
}

// A DNS name as a certificate may carry it; `*` only as the whole leftmost
// label of a name of at least three labels.
bool isWellFormedDnsName(std::string_view name, bool wildcardAllowed) {
    if (name.empty() || name.size() > 253) return false;
    const std::vector<std::string_view> labels = labelsOf(name);
    const bool wildcard = labels.front() == "*";
    // `*.com` has two labels and is refused here; `*.co.uk` has three and passes, to be judged by
    // checkWildcardSuffixes. A partial wildcard such as `w*.example.com` is not taken for one and
    // fails as a label. The bases of name constraints are checked with `wildcardAllowed` false, so
    // an asterisk there makes no name.
    if (wildcard && (!wildcardAllowed || labels.size() < 3)) return false;
    return std::all_of(labels.begin() + (wildcard ? 1 : 0), labels.end(), isLdhLabel);
}

Error sanMalformed(const Certificate& leaf, const std::string& what) {
    return Error::failure("web.san-malformed", "the subject alternative names of " + named(leaf) + " " + what +
                                                   ": browsers refuse the certificate");
}

Error checkAltNameEntries(const Certificate& leaf) {
    std::optional<std::string> fault;
    std::size_t entries = 0;
    const bool read = CertificateNames(leaf).forEachAltName([&](const GeneralName& name) {
        ++entries;
        if (fault) return;
        if (name.kind == GeneralNameKind::dnsName && !isWellFormedDnsName(name.contents, true)) {
            fault = "hold " + quoteExcerpt(name.contents) + ", which is no well-formed DNS name";
        } else if (name.kind == GeneralNameKind::ipAddress && name.contents.size() != 4 && name.contents.size() != 16) {
            fault = "hold an IP address of " + std::to_string(name.contents.size()) + " octets, not 4 or 16";
        }
    });
    // The results are ranked after the walk: an extension that does not read outranks an empty
    // one, which outranks a bad entry. A walk that breaks off may have noted a fault already, and
    // the unreadable extension is still what gets reported.
    if (!read) return sanMalformed(leaf, "do not read");
    if (entries == 0) return sanMalformed(leaf, "are empty");
    if (fault) return sanMalformed(leaf, *fault);
    return {};
}

// A finding of a warning's id: the registry gives its severity.
Finding warning(FindingId id, std::string text) { return Error::failure(id, std::move(text)).finding(); }

// The text a common name must have to equal an alternative name exactly.
bool altNamesHold(const CertificateNames& names, const std::string& commonName) {
    bool held = false;
    (void)names.forEachAltName([&](const GeneralName& name) {
        if (name.kind == GeneralNameKind::dnsName) held = held || name.contents == commonName;
        if (name.kind == GeneralNameKind::ipAddress) held = held || addressText(name.contents) == commonName;
    });
    return held;
}

std::optional<Finding> commonNameWarning(const Certificate& leaf) {
    const CertificateNames names(leaf);
    if (!names.hasAltNames()) return std::nullopt;
    // Returns at the first common name without an equal, so a leaf gets at most one such warning,
    // and none when it has no common name.
    for (const std::string& name : names.commonNames()) {
        if (altNamesHold(names, name)) continue;
        return warning("web.cn-not-in-san", "the common name " + quoteExcerpt(name) + " of " + named(leaf) +
                                                " is none of its subject alternative names exactly, as the "
                                                "Baseline Requirements ask (7.1.4.3)");
    }
    return std::nullopt;
}

// A leaf valid from 00:00:00 to 23:59:59 of one day has dates 86,399 seconds apart and a period of
// 86,400, one whole day. Both the warning and Safari's bound compare this count with whole days.
std::int64_t validityPeriod(const Certificate& leaf) {
    return leaf.notAfterSeconds().value_or(0) - leaf.notBeforeSeconds().value_or(0) + 1;  // both ends included
}

// In whole days, a part of a day counted as one.
std::string daysText(std::int64_t period) { return grouped(static_cast<std::size_t>((period + kDay - 1) / kDay)); }

std::string dateText(const ValidityLimit& limit) {
    char text[16];
    (void)std::snprintf(text, sizeof text, "%04d-%02d-%02d", limit.year, limit.month, limit.day);
    return text;
}

std::optional<Finding> validityWarning(const Certificate& leaf) {
    const std::int64_t notBefore = leaf.notBeforeSeconds().value_or(0);
    const ValidityLimit* limit = nullptr;
    // The loop has no break, so `limit` ends on the newest row that applies. A leaf issued before
    // the first row's date leaves it null and is not judged.
    for (const ValidityLimit& candidate : kValidityLimits) {
        if (notBefore >= der::secondsSinceEpoch(candidate.year, candidate.month, candidate.day, 0, 0, 0)) limit = &candidate;
    }
    // A leaf issued in 2021 falls under the row of 2020-09-01: a period of 398 * 86,400 =
    // 34,387,200 seconds passes. One second more is a breach, and daysText, which rounds up,
    // prints 399, so the message does not show 398 days against a limit of 398.
    const std::int64_t period = validityPeriod(leaf);
    if (limit == nullptr || period <= limit->days * kDay) return std::nullopt;
    return warning("web.validity-too-long",
                   named(leaf) + " is valid for " + daysText(period) +
                       " days: the Baseline Requirements (6.3.2) allow leaves issued since " + dateText(*limit) +
                       " at most " + grouped(static_cast<std::size_t>(limit->days)) + " days");
}

// --- One certificate's own rules --------------------------------------

Error leafProfile(const Certificate& cert, const std::string& what) {
    return Error::failure("web.leaf-profile", named(cert) + " " + what + ": browsers refuse it as a server's certificate");
}

Error caProfile(const Certificate& cert, const std::string& what) {
    return Error::failure("web.ca-profile", named(cert) + " " + what + ": browsers refuse it as an intermediate CA");
}

// The caller must have made sure that extendedKeyUsages() is present, since it is dereferenced
// here; checkLeafProfile and checkIssuerUsage both test it first.
bool listsUsage(const Certificate& cert, int nid) {
    const std::vector<std::string_view>& usages = *cert.extendedKeyUsages();
    return std::find(usages.begin(), usages.end(), crypto::oidBytes(nid)) != usages.end();
}

// The first breach is returned, so the order of the tests ranks them. Basic constraints and the
// two usages are judged where they are present; a missing extended key usage passes here and is
// left to checkLeafEkuPresent and leafEkuWarning.
Error checkLeafProfile(const Certificate& cert) {
    if (cert.version() != 3) return leafProfile(cert, "is a version " + std::to_string(cert.version()) + " certificate");
    if (cert.basicConstraints() && cert.basicConstraints()->isCA) return leafProfile(cert, "is a CA (basic constraints cA TRUE)");
    if (cert.keyUsage() && cert.keyUsage()->allows(kKeyCertSignBit)) return leafProfile(cert, "may sign certificates (keyCertSign)");
    if (cert.extendedKeyUsages() && !listsUsage(cert, NID_server_auth)) {
        return leafProfile(cert, "has an extended key usage without serverAuth");
    }
    return {};
}

bool issuedSince(const Certificate& cert, std::int64_t date) { return cert.notBeforeSeconds().value_or(0) >= date; }

// Together with leafEkuWarning this splits one condition by date: a leaf without the extension
// fails here when issued on or after 2019-07-01 and is merely warned of there when older. A leaf
// cannot get both, as long as the two tests use the same date.
Error checkLeafEkuPresent(const Certificate& cert) {
    if (cert.extendedKeyUsages() || !issuedSince(cert, kAppleRulesSince)) return {};
    return Error::failure("web.leaf-eku-absent", named(cert) +
                                                     " has no extended key usage: Safari refuses a server's certificate "
                                                     "issued since 2019-07-01 without one holding serverAuth");
}

// Independent of validityWarning: a leaf issued in 2021 for 500 days exceeds the 398 days of its
// table row and is warned of there, yet passes here. One issued that year for 900 days breaks both
// rules.
Error checkValidityAccepted(const Certificate& cert) {
    const std::int64_t period = validityPeriod(cert);
    if (!issuedSince(cert, kAppleRulesSince) || period <= kSafariMaxDays * kDay) return {};
    return Error::failure("web.validity-refused", named(cert) + " is valid for " + daysText(period) +
                                                      " days: Safari refuses a server's certificate issued since "
                                                      "2019-07-01 valid for more than 825 days");
}

// Before Safari's rule, only the Baseline Requirements (7.1.2.7.10) asked it.
std::optional<Finding> leafEkuWarning(const Certificate& cert) {
    if (cert.extendedKeyUsages() || issuedSince(cert, kAppleRulesSince)) return std::nullopt;
    return warning("web.leaf-eku-missing", named(cert) +
                                               " has no extended key usage: the Baseline Requirements (7.1.2.7.10) "
                                               "ask one holding serverAuth");
}

// Runs for intermediates and anchors alike. Unlike a leaf, an issuer may hold anyExtendedKeyUsage
// in place of serverAuth, and one without the extension is not restricted. The failure carries the
// id of the leaf's profile although the certificate is an issuer.
Error checkIssuerUsage(const Certificate& cert) {
    if (!cert.extendedKeyUsages() || listsUsage(cert, NID_server_auth) || listsUsage(cert, NID_anyExtendedKeyUsage)) return {};
    return Error::failure("web.leaf-profile", named(cert) +
                                                  " has an extended key usage with neither serverAuth nor "
                                                  "anyExtendedKeyUsage: browsers refuse chains through it");
}

Error checkIntermediateProfile(const Certificate& cert) {
    const CertificateExtension* constraints = cert.extension(oid::kBasicConstraints);
    // The null test comes first because it guards two dereferences: that of basicConstraints() on
    // this line and that of `constraints` on the next.
    if (constraints == nullptr || !cert.basicConstraints()->isCA) return caProfile(cert, "has no CA basic constraints");
    if (!constraints->critical) return caProfile(cert, "has basic constraints that are not critical");
    if (!cert.keyUsage() || !cert.keyUsage()->allows(kKeyCertSignBit)) return caProfile(cert, "has no key usage with keyCertSign");
    if (isEmptyName(cert.subjectDer())) return caProfile(cert, "has an empty subject");
    if (cert.subjectKeyId().empty()) return caProfile(cert, "has no subject key identifier");
    return {};
}

Error checkKeyIdentifiers(const Certificate& cert) {
    const CertificateExtension* authority = cert.extension(oid::kAuthorityKeyId);
    const CertificateExtension* subject = cert.extension(oid::kSubjectKeyId);
    // An extension that is present but gives no keyIdentifier counts as missing. The test also
    // guards the dereference of `authority` below; the subject's identifier may be absent here,
    // since checkIntermediateProfile asks for it where it is required.
    if (authority == nullptr || cert.authorityKeyId().empty()) {
        return Error::failure("web.aki-required", named(cert) + " has no authority key identifier with a keyIdentifier");
    }
    if (authority->critical || (subject != nullptr && subject->critical)) {
        return Error::failure("web.aki-required", named(cert) + " marks a key identifier critical, which RFC 5280 forbids");
    }
    return {};
}

Error checkInfoAccess(const Certificate& cert) {
    const CertificateExtension* access = cert.extension(oid::kAuthorityInfoAccess);
    if (access == nullptr) return {};
    if (access->critical) return Error::failure("web.aia-malformed", named(cert) + " marks its authority information access critical");
    Reader in(access->value);
    std::string_view descriptions;
    // The value must be a SEQUENCE with something in it; the descriptions inside are not parsed
    // any further. A certificate without the extension has passed above.
    if (in.read(der::kSequence, descriptions) || descriptions.empty()) {
        return Error::failure("web.aia-malformed", named(cert) + " has an authority information access without an access description");
    }
    return {};
}

Error ncMalformed(const Certificate& cert, const std::string& what) {
    return Error::failure("web.nc-malformed", "the name constraints of " + named(cert) + " " + what);
}

// Counts the subtrees of each list and finds the first DNS base that is no name.
Error checkConstraintsForm(const Certificate& cert, std::string_view value) {
    std::size_t permitted = 0, excluded = 0;
    std::optional<std::string_view> badDns;
    const bool read = forEachNameSubtree(value, [&](bool isExcluded, const GeneralName& base) {
        ++(isExcluded ? excluded : permitted);
        // The base must be a whole name: an empty one fails, and so does `.example.com`, whose
        // leading dot makes an empty first label. Only the first such base is kept, and it is
        // reported after the faults of the structure.
        if (!badDns && base.kind == GeneralNameKind::dnsName && !isWellFormedDnsName(base.contents, false)) badDns = base.contents;
    });
    if (!read) return ncMalformed(cert, "do not read");
    if (permitted + excluded == 0) return ncMalformed(cert, "hold no subtree");
    // A list that is present holds a subtree: an empty one is "[0]" or "[1]" with nothing in it.
    Reader in(value);
    std::string_view constraints;
    (void)in.read(der::kSequence, constraints);
    Reader fields(constraints);
    // The total above cannot show an empty list beside a filled one: with one permitted subtree
    // and an excluded list encoded as a1 00 the total is 1, and the fault is found here. The tags
    // are tried in the order in which the two fields stand in the SEQUENCE.
    for (unsigned char tag : {static_cast<unsigned char>(0xa0), static_cast<unsigned char>(0xa1)}) {
        bool present = false;
        std::string_view list;
        if (!fields.readOptional(tag, present, list) && present && list.empty()) return ncMalformed(cert, "hold an empty list");
    }
    if (badDns) return ncMalformed(cert, "hold the DNS subtree " + quoteExcerpt(*badDns) + ", which is no well-formed name");
    return {};
}

Error checkConstraintsPlace(const Certificate& cert, WebRole role) {
    const CertificateExtension* constraints = cert.extension(oid::kNameConstraints);
    if (constraints == nullptr) return {};
    // For a leaf the mere presence of the extension is the fault, so its contents are not
    // examined. For CA certificates this looks at the form alone; what the subtrees mean for the
    // names below is judged by checkWebNameConstraints.
    if (role == WebRole::leaf || role == WebRole::leafAlone) {
        return ncMalformed(cert, "are in a certificate that is no CA: only CA certificates may carry them");
    }
    return checkConstraintsForm(cert, constraints->value);
}

// Baseline Requirements 7.1.2.7.11: an RSA leaf's key usage holds
// digitalSignature, keyEncipherment or both; an EC leaf's digitalSignature,
// keyAgreement allowed beside it. keyCertSign is a failure of its own.
std::optional<Finding> leafKeyUsageWarning(const Certificate& cert) {
    if (!cert.keyUsage()) return std::nullopt;
    enum { digitalSignature = 0, keyEncipherment = 2, keyAgreement = 4, lastBit = 8 };
    static constexpr std::string_view kUsageNames[] = {"digitalSignature", "nonRepudiation", "keyEncipherment",
                                                       "dataEncipherment", "keyAgreement",   "keyCertSign",
                                                       "cRLSign",          "encipherOnly",   "decipherOnly"};
    const bool rsa = cert.keyAlgorithm() == NID_rsaEncryption || cert.keyAlgorithm() == NID_rsassaPss;
    const bool ec = cert.keyAlgorithm() == NID_X9_62_id_ecPublicKey;
    // Keys of other types get no warning here because checkKey refuses them outright.
    if (!rsa && !ec) return std::nullopt;
    const KeyUsage& usage = *cert.keyUsage();
    std::string what;
    if (rsa && !usage.allows(digitalSignature) && !usage.allows(keyEncipherment)) {
        what = "holds neither digitalSignature nor keyEncipherment";
    } else if (ec && !usage.allows(digitalSignature)) {
        what = "of an EC key lacks digitalSignature";
    }
    // The loop runs only while nothing has been found, so a missing bit is reported ahead of a
    // surplus one, and of several surplus bits the lowest. An RSA key allowed digitalSignature and
    // keyAgreement passes the tests above and stops at bit 4 with "allows keyAgreement"; an EC key
    // with the same two bits gets no warning.
    for (int bit = 0; bit <= lastBit && what.empty(); ++bit) {
        const bool allowed = bit == digitalSignature || bit == kKeyCertSignBit || (rsa ? bit == keyEncipherment : bit == keyAgreement);
        if (!allowed && usage.allows(bit)) what = "allows " + std::string(kUsageNames[bit]);
    }
    if (what.empty()) return std::nullopt;
    return warning("web.leaf-key-usage", "the key usage of " + named(cert) + " " + what +
                                             ": the Baseline Requirements (7.1.2.7.11) ask digitalSignature or "
                                             "keyEncipherment of an RSA key, digitalSignature of an EC key");
}

// RFC 5280 §4.1.2.2: a positive integer of at most 20 octets. Verifiers
// that parse strictly refuse a negative one; browsers connect.
std::optional<Finding> serialWarning(const Certificate& cert) {
    const std::string_view serial = cert.serialDer();
    std::string what;
    // An empty serial number is reported as zero too, and testing for it here lets the next branch
    // call front().
    if (serial.empty() || std::all_of(serial.begin(), serial.end(), [](char octet) { return octet == '\0'; })) {
        what = "zero";
    } else if ((static_cast<unsigned char>(serial.front()) & 0x80) != 0) {
        what = "negative";
    } else if (serial.size() > 20) {
        what = std::to_string(serial.size()) + " octets long";
    } else {
        return std::nullopt;
    }
    return warning("web.serial-number", "the serial number of " + named(cert) + " is " + what +
                                            ": RFC 5280 (4.1.2.2) asks a positive integer of at most 20 octets");
}

// --- Keys and signatures ------------------------------------------------

constexpr std::string_view kAcceptedKeys =
    "browsers accept RSA keys of at least 2048 bits and EC keys on P-256, P-384 or P-521 only";

Error keyStrength(const Certificate& cert, const std::string& what, std::string_view why = kAcceptedKeys) {
    return Error::failure("web.key-strength", named(cert) + " has " + what + ": " + std::string(why));
}

// The curve of an EC key when it is one browsers accept, named; else none.
int acceptedCurve(const Certificate& cert) {
    const int curve = cert.keyFacts().curve;
    const bool accepted = curve == NID_X9_62_prime256v1 || curve == NID_secp384r1 || curve == NID_secp521r1;
    return accepted ? curve : NID_undef;
}

Error checkEcKey(const Certificate& cert) {
    if (acceptedCurve(cert) != NID_undef) return {};
    return keyStrength(cert, "an EC key that is not on a named curve browsers accept");
}

// The exponent as text: its value when it fits 64 bits, else its size.
std::string exponentText(const SubjectKeyFacts& key) {
    if (std::optional<std::uint64_t> value = key.exponentValue()) return std::to_string(*value);
    return "of " + std::to_string(key.exponentBits()) + " bits";
}

// Sizes as browsers take them; a modulus is odd, and the exponent odd, at
// least 3 and below 2^33 (the Baseline Requirements ask odd and at least 3,
// 6.1.6; verifiers bound it above so that a check stays cheap).
Error checkRsaKey(const Certificate& cert) {
    const SubjectKeyFacts& key = cert.keyFacts();
    // A key whose size is not known counts as 0 bits and is refused by the next test. That test
    // also asks for whole octets: 2,048 and 3,072 bits pass, 2,052 does not.
    const int bits = key.bits.value_or(0);
    if (bits < 2048 || bits % 8 != 0) return keyStrength(cert, "a " + std::to_string(bits) + "-bit RSA key");
    if (!isOdd(key.modulus)) return keyStrength(cert, "an RSA key whose modulus is even", "no RSA modulus is, and browsers refuse it");
    const int exponentBits = key.exponentBits();
    // The bounds are put as bit counts: 1 has one bit and fails, 3 has two and passes, 65,537 has
    // 17. The largest number of 33 bits is 2^33 - 1, so 34 bits mean 2^33 or more. The number 2
    // also has two bits and is refused for being even.
    if (!isOdd(key.exponent) || exponentBits < 2 || exponentBits > 33) {
        return keyStrength(cert, "an RSA key of public exponent " + exponentText(key),
                           "browsers accept an odd exponent of at least 3 and below 2^33 only");
    }
    return {};
}

// The algorithm of the key picks the rule. A type without a case, such as Ed25519, is refused
// whatever its strength.
Error checkKey(const Certificate& cert) {
    switch (cert.keyAlgorithm()) {
        case NID_rsaEncryption:
        case NID_rsassaPss: return checkRsaKey(cert);
        case NID_X9_62_id_ecPublicKey: return checkEcKey(cert);
        default: return keyStrength(cert, "a key of type " + std::string(OBJ_nid2sn(cert.keyAlgorithm())));
    }
}

// The length in octets of a digest browsers accept, or 0 for any other. acceptedScheme uses the 0
// as a refusal, so a signature over SHA-1 is turned down before its key type is looked at.
int digestLength(int nid) {
    switch (nid) {
        case NID_sha256: return 32;
        case NID_sha384: return 48;
        case NID_sha512: return 64;
        default: return 0;
    }
}

bool acceptedScheme(const SignatureScheme& scheme) {
    if (digestLength(scheme.digestNid) == 0) return false;
    switch (scheme.keyNid) {
        case NID_rsaEncryption:
        case NID_X9_62_id_ecPublicKey: return true;
        case NID_rsassaPss:
            // All three parts of PSS must agree: SHA-256 with MGF1 over SHA-256 and a salt of 32
            // octets passes, the same with a salt of 20 octets does not.
            return scheme.maskDigestNid == scheme.digestNid && scheme.saltLength == digestLength(scheme.digestNid);
        default: return false;
    }
}

// RFC 5758 §3.2 leaves the ECDSA algorithms without parameters, and the
// Baseline Requirements (7.1.3.2.2) fix their encodings byte for byte: a
// NULL written there is an encoding no public CA may issue, although
// deployed private CAs write it and the default rules take it.
bool parametersAbsent(const X509_ALGOR& algorithm) {
    // OpenSSL may show absence as a null pointer or as the type V_ASN1_UNDEF, so both are tested.
    // A written NULL has the type V_ASN1_NULL and counts as present.
    return algorithm.parameter == nullptr || algorithm.parameter->type == V_ASN1_UNDEF;
}

Error checkSignatureAlgorithm(const Certificate& cert) {
    const SignatureScheme scheme = signatureScheme(cert);
    const int nid = OBJ_obj2nid(cert.signatureAlgorithm()->algorithm);
    // Stands before the test of acceptedScheme, which looks at key type and digest alone and would
    // accept ECDSA over SHA-256 with a NULL written beside it.
    if (scheme.keyNid == NID_X9_62_id_ecPublicKey && !parametersAbsent(*cert.signatureAlgorithm())) {
        return Error::failure("web.signature-algorithm", named(cert) + " is signed with " + OBJ_nid2ln(nid) +
                                                             " written with parameters, which RFC 5758 and the "
                                                             "Baseline Requirements leave absent");
    }
    if (acceptedScheme(scheme)) return {};
    // OBJ_obj2nid gives NID_undef for an identifier OpenSSL does not know, and the library's name
    // for that would tell the reader nothing.
    const std::string name = nid == NID_undef ? std::string("an unknown algorithm") : std::string(OBJ_nid2ln(nid));
    return Error::failure("web.signature-algorithm",
                          named(cert) + " is signed with " + name +
                              (nid == NID_rsassaPss ? " of parameters" : "") +
                              " that browsers refuse: they accept PKCS #1 v1.5, PSS (MGF1 of the same digest, a salt of "
                              "its length) and ECDSA over SHA-256, SHA-384 or SHA-512");
}

// Baseline Requirements 7.1.3.2.2: a P-256 key signs with SHA-256, P-384
// with SHA-384, P-521 with SHA-512.
int digestOfCurve(int curve) {
    // The default stands for P-521: webSignatureWarning, the one caller, tests for a curve outside
    // the accepted three before it calls.
    switch (curve) {
        case NID_X9_62_prime256v1: return NID_sha256;
        case NID_secp384r1: return NID_sha384;
        default: return NID_sha512;
    }
}

}  // namespace

// Needs two certificates, the child for its signature algorithm and the issuer for the curve of
// its key, and so stands apart from certificateFindings. A curve browsers refuse gives no warning,
// since checkKey fails the issuer for it. An issuer on P-384 that signs over SHA-256 is warned of,
// although browsers accept both the curve and the digest.
std::optional<Finding> webSignatureWarning(const Certificate& child, const Certificate& issuer) {
    if (issuer.keyAlgorithm() != NID_X9_62_id_ecPublicKey) return std::nullopt;
    const int curve = acceptedCurve(issuer);
    const SignatureScheme scheme = signatureScheme(child);
    if (curve == NID_undef || scheme.keyNid != NID_X9_62_id_ecPublicKey || scheme.digestNid == digestOfCurve(curve)) {
        return std::nullopt;
    }
    const char* digest = scheme.digestNid == NID_undef ? "an unknown digest" : OBJ_nid2sn(scheme.digestNid);
    return warning("web.signature-curve-digest",
                   named(issuer) + " signs " + named(child) + " with its " + curveName(curve) + " key over " + digest +
                       ": the Baseline Requirements (7.1.3.2.2) pair P-256 with SHA-256, P-384 with SHA-384 and "
                       "P-521 with SHA-512");
}

// Returns the first fault. The missing extension comes first because `altNames` is dereferenced
// further down, and the entries are checked for form before the wildcards are looked up in the
// suffix list, so that lookup works on well-formed names.
Error checkWebLeafNames(const Certificate& leaf) {
    const CertificateExtension* altNames = CertificateNames(leaf).altNameExtension();
    if (altNames == nullptr) {
        return Error::failure("web.san-required", named(leaf) +
                                                      " has no subject alternative names: browsers never match the "
                                                      "host against the common name");
    }
    if (Error malformed = checkAltNameEntries(leaf)) return malformed;
    if (Error covering = checkWildcardSuffixes(leaf)) return covering;
    const bool emptySubject = isEmptyName(leaf.subjectDer());
    // The two flags must be equal: critical with an empty subject, not critical beside a filled
    // one. Either mismatch fails, and the message tells which of the two it is.
    if (altNames->critical != emptySubject) {
        return Error::failure("web.san-criticality",
                              "the subject alternative names of " + named(leaf) + " are " +
                                  (altNames->critical ? "critical beside a subject" : "not critical, yet the subject is empty") +
                                  ": RFC 5280 §4.2.1.6 makes them critical exactly when the subject is empty");
    }
    return {};
}

// The two rules do not depend on each other, so a leaf may get both warnings. The remaining
// warnings on a leaf come from certificateFindings and are not repeated here.
std::vector<Finding> webLeafWarnings(const Certificate& leaf) {
    std::vector<Finding> warnings;
    if (std::optional<Finding> name = commonNameWarning(leaf)) warnings.push_back(std::move(*name));
    if (std::optional<Finding> validity = validityWarning(leaf)) warnings.push_back(std::move(*validity));
    return warnings;
}

namespace {

// The rules of one certificate for its place, in order. With
// `firstFailureOnly`, as the search asks, it stops at the first failure and
// reads no warning; otherwise each rule gives its first fault, if any.
std::vector<Finding> certificateFindings(const Certificate& cert, WebRole role, bool firstFailureOnly) {
    std::vector<Finding> found;
    // True only for a failure in search mode. When everything is gathered the failure is recorded
    // and false is returned, so the `if (stop(...)) return found` lines below let the later rules
    // run.
    auto stop = [&](const Error& failure) {
        if (failure) found.push_back(failure.finding());
        return firstFailureOnly && failure;
    };
    // A rule is taken as a pointer to a function of one certificate, which makes an overloaded
    // name such as internalNameWarning resolve to the form that reads the installed suffix list.
    // In search mode the rule is not even called.
    auto warn = [&](std::optional<Finding> (*rule)(const Certificate&)) {
        if (firstFailureOnly) return;
        if (std::optional<Finding> warned = rule(cert)) found.push_back(std::move(*warned));
    };
    // The role decides how far a certificate gets through the steps below. A leaf alone is judged
    // on its profile, its warnings and its key; an anchor on its extended usage, its key and its
    // name constraints. A leaf in a chain and an intermediate go through to the signature, the
    // intermediate with its CA profile on the way.
    const bool leaf = role == WebRole::leaf || role == WebRole::leafAlone;
    if (stop(leaf ? checkLeafProfile(cert) : checkIssuerUsage(cert))) return found;
    if (leaf && (stop(checkLeafEkuPresent(cert)) || stop(checkValidityAccepted(cert)))) return found;
    if (role == WebRole::intermediate && stop(checkIntermediateProfile(cert))) return found;
    if (leaf) {
        warn(leafEkuWarning);
        warn(leafKeyUsageWarning);
        warn(internalNameWarning);
        warn(wildcardPrivateSuffixWarning);
        warn(suffixListWarning);
    }
    // The serial number is left out for an anchor and for a leaf judged without a chain.
    if (role == WebRole::leaf || role == WebRole::intermediate) warn(serialWarning);
    if (stop(checkKey(cert)) || role == WebRole::leafAlone) return found;
    // An anchor stops here, so its key identifiers, its information access and the algorithm of
    // its own signature are not judged.
    if (stop(checkConstraintsPlace(cert, role)) || role == WebRole::anchor) return found;
    if (stop(checkKeyIdentifiers(cert)) || stop(checkInfoAccess(cert))) return found;
    (void)stop(checkSignatureAlgorithm(cert));
    return found;
}

}  // namespace

std::vector<Finding> webCertificateFindings(const Certificate& cert, WebRole role) {
    return certificateFindings(cert, role, false);
}

Error checkWebCertificate(const Certificate& cert, WebRole role) {
    // In search mode no warning is gathered and the rules end at the first failure, so the list
    // holds one failure or nothing. Error::of makes an Error of that finding again.
    std::vector<Finding> first = certificateFindings(cert, role, true);
    if (first.empty()) return {};
    return Error::of(std::move(first.front()));
}

Error checkWebKey(const Certificate& cert) { return checkKey(cert); }

// web_names.cpp takes the name from here, so the messages of both files call a certificate the
// same.
std::string webCertificateName(const Certificate& cert) { return named(cert); }

// Compares the two encoded names byte for byte and says nothing about the signature: a CA that
// certifies its new key under its own name is self-issued without being self-signed.
bool isSelfIssued(const Certificate& cert) { return cert.subjectDer() == cert.issuerDer(); }

// --- Name constraints over the path -------------------------------------

namespace {

// The subtrees of one extension, read once, by list.
struct Subtrees {
    // The lists mix all kinds of names, so each reader filters by kind. `critical` matters to
    // unevaluated() alone; subtrees of the kinds evaluated here bind whether or not the extension
    // is critical.
    std::vector<GeneralName> permitted, excluded;
    bool critical = false;
};

using SubtreeTest = std::function<bool(std::string_view subtree)>;

// What one judgement of a name against the subtrees found.
enum class NameVerdict { inside, notPermitted, excluded, budgetSpent };

// Judges the certificates below one CA against that CA's subtrees. judge picks the certificates
// and judgeCertificate their names; judgeDns, judgeAddress and judgeSubject build the test for a
// kind, judgeKind runs it over both lists and charges the budget, and verdictFor words the
// outcome. The CA and the budget are held by reference and must outlive the object, which
// checkWebNameConstraints ensures by using a temporary within one call.
class ConstraintCheck {
public:
    ConstraintCheck(const Certificate& ca, Subtrees subtrees, ComparisonBudget& budget)
        : ca_(ca), subtrees_(std::move(subtrees)), budget_(budget) {}

    Error judge(const std::vector<const Certificate*>& below) {
        for (std::size_t i = 0; i < below.size(); ++i) {
            // `below` must start with the leaf. RFC 5280 exempts self-issued certificates from
            // name constraints except the last of the path, so a self-issued leaf is judged and a
            // self-issued intermediate is passed over.
            const bool isLeaf = i == 0;
            if (!isLeaf && isSelfIssued(*below[i])) continue;
            if (Error refused = judgeCertificate(*below[i], isLeaf)) return refused;
        }
        return {};
    }

private:
    Error judgeCertificate(const Certificate& cert, bool isLeaf) {
        if (!isEmptyName(cert.subjectDer())) {
            if (Error refused = verdictFor(judgeSubject(cert.subjectDer()), cert, "the subject")) return refused;
        }
        const CertificateNames names(cert);
        // Common names stand in for missing alternative names, and for the leaf alone: of a CA
        // certificate without alternative names nothing but the subject is judged.
        if (names.hasAltNames()) return judgeAltNames(cert, names);
        if (!isLeaf) return {};
        for (const std::string& name : names.commonNames()) {
            if (Error refused = judgeCommonName(cert, name)) return refused;
        }
        return {};
    }

    Error judgeCommonName(const Certificate& cert, const std::string& name) {
        if (const std::optional<IpAddress> address = parseIpAddress(name)) {
            return verdictFor(judgeAddress(*address), cert, "the common name " + quoteExcerpt(name));
        }
        if (!isWellFormedDnsName(name, true)) return {};
        return verdictFor(judgeDns(name), cert, "the common name " + quoteExcerpt(name));
    }

    Error judgeAltNames(const Certificate& cert, const CertificateNames& names) {
        Error refused;
        (void)names.forEachAltName([&](const GeneralName& name) {
            // After the first refusal the remaining names are neither judged nor charged to the
            // budget.
            if (!refused) refused = judgeAltName(cert, name);
        });
        return refused;
    }

    Error judgeAltName(const Certificate& cert, const GeneralName& name) {
        switch (name.kind) {
            case GeneralNameKind::dnsName:
                return verdictFor(judgeDns(name.contents), cert, "the DNS name " + quoteExcerpt(name.contents),
                                  name.contents.starts_with("*."));
            case GeneralNameKind::ipAddress:
                return verdictFor(judgeAddress(IpAddress(name.contents.begin(), name.contents.end())), cert,
                                  "the IP address " + addressText(name.contents));
            case GeneralNameKind::otherName:
            case GeneralNameKind::rfc822Name:
            case GeneralNameKind::uri: return unevaluated(cert, name.kind);
            default: return {};
        }
    }

    // A critical extension that constrains a kind of name not evaluated
    // here cannot be honoured for a certificate carrying such a name.
    Error unevaluated(const Certificate& cert, GeneralNameKind kind) {
        if (!subtrees_.critical) return {};
        auto sameKind = [kind](const GeneralName& base) { return base.kind == kind; };
        // Critical constraints on DNS names alone let a certificate with a mail address pass; one
        // rfc822Name subtree in either list refuses it, whatever the address, because no
        // comparison is made for that kind.
        if (std::none_of(subtrees_.permitted.begin(), subtrees_.permitted.end(), sameKind) &&
            std::none_of(subtrees_.excluded.begin(), subtrees_.excluded.end(), sameKind)) {
            return {};
        }
        return Error::failure("web.nc-all-names", "the critical name constraints of " + named(ca_) +
                                                      " constrain a kind of name that " + named(cert) +
                                                      " carries and that is not evaluated (otherName, rfc822Name or URI)");
    }

    // Takes one comparison off the budget, which is shared with the caller. The test comes first
    // so that the counter stops at 0.
    bool spend() {
        if (budget_.left == 0) return false;
        --budget_.left;
        return true;
    }

    // A name of this kind must lie in a permitted subtree of its kind, if
    // there is one, and in no excluded one.
    NameVerdict judgeKind(GeneralNameKind kind, const SubtreeTest& admits, const SubtreeTest& excludes) {
        bool permittedSeen = false, permitted = false;
        for (const GeneralName& base : subtrees_.permitted) {
            if (base.kind != kind) continue;
            if (!spend()) return NameVerdict::budgetSpent;
            permittedSeen = true;
            if (admits(base.contents)) {
                permitted = true;
                break;
            }
        }
        if (permittedSeen && !permitted) return NameVerdict::notPermitted;
        for (const GeneralName& base : subtrees_.excluded) {
            if (base.kind != kind) continue;
            if (!spend()) return NameVerdict::budgetSpent;
            if (excludes(base.contents)) return NameVerdict::excluded;
        }
        return NameVerdict::inside;
    }

    NameVerdict judgeDns(std::string_view name) {
        const std::string lower = asciiLowered(name);
        // A plain name is either in a subtree or not, so one test serves both lists. A wildcard
        // stands for many names: to be permitted all of them must lie inside, and to be excluded
        // one is enough, hence the two tests below.
        if (!lower.starts_with("*.")) {
            const SubtreeTest holds = [&lower](std::string_view subtree) { return dnsSubtreeAdmits(subtree, lower); };
            return judgeKind(GeneralNameKind::dnsName, holds, holds);
        }
        const std::string base = lower.substr(2);
        return judgeKind(
            GeneralNameKind::dnsName, [&base](std::string_view subtree) { return wildcardInside(subtree, base); },
            [&base](std::string_view subtree) { return wildcardMeets(subtree, base); });
    }

    static std::string_view withoutLeadingDot(std::string_view subtree) {
        return subtree.starts_with('.') ? subtree.substr(1) : subtree;
    }

    // Every name "x.base" lies inside the subtree.
    static bool wildcardInside(std::string_view subtree, const std::string& base) {
        // An empty subtree holds every name. The leading dot is dropped because the base itself
        // need not be inside, only the names one label longer: `*.example.com` lies wholly in
        // `.example.com` as well as in `example.com`.
        return subtree.empty() || dnsSubtreeAdmits(withoutLeadingDot(subtree), base);
    }

    // Some name "x.base" lies inside the subtree: all of them do, or the
    // subtree is one such name.
    static bool wildcardMeets(std::string_view subtree, const std::string& base) {
        if (wildcardInside(subtree, base)) return true;
        if (subtree.starts_with('.')) return false;
        const std::string lower = asciiLowered(subtree);
        const std::size_t dot = lower.find('.');
        return dot != std::string::npos && dot > 0 && std::string_view(lower).substr(dot + 1) == base;
    }

    NameVerdict judgeAddress(const IpAddress& address) {
        const SubtreeTest holds = [&address](std::string_view subtree) { return ipSubtreeAdmits(subtree, address); };
        return judgeKind(GeneralNameKind::ipAddress, holds, holds);
    }

    // The directoryName base is the Name inside its explicit wrapper.
    static bool namePrefix(std::string_view base, const std::vector<std::string_view>& subject) {
        Reader wrapper(base);
        der::Element name;
        if (wrapper.readAny(name)) return false;
        const std::vector<std::string_view> prefix = relativeNames(name.whole);
        // The RDNs are compared by their encodings, from the front: a base of C=DE, O=Example
        // holds the subject C=DE, O=Example, CN=host. The sizes must be compared first, because
        // std::equal would read past the end of a shorter subject.
        return prefix.size() <= subject.size() && std::equal(prefix.begin(), prefix.end(), subject.begin());
    }

    NameVerdict judgeSubject(std::string_view subjectDer) {
        // The subject is split once here and shared by the test for every subtree.
        const std::vector<std::string_view> rdns = relativeNames(subjectDer);
        const SubtreeTest holds = [&rdns](std::string_view base) { return namePrefix(base, rdns); };
        return judgeKind(GeneralNameKind::directoryName, holds, holds);
    }

    Error verdictFor(NameVerdict verdict, const Certificate& cert, const std::string& what, bool wildcard = false) {
        // A wildcard among the alternative names gets an id of its own, since it can be refused
        // where single names below its base would pass. A spent budget is reported under a third
        // id whatever the name.
        const FindingId id = wildcard ? FindingId("web.nc-wildcard") : FindingId("web.nc-all-names");
        const std::string subject = named(ca_);
        switch (verdict) {
            case NameVerdict::inside: return {};
            case NameVerdict::budgetSpent:
                // checkChainBelow compares against this id to tell a spent budget from a refused
                // name, so the two places must change together.
                return Error::failure("web.nc-budget", "checking the name constraints of " + subject + " against " +
                                                           named(cert) + " took more than the " +
                                                           grouped(budget_.total) +
                                                           " comparisons of a name with a subtree that a search may make");
            case NameVerdict::notPermitted:
                return Error::failure(id, "the name constraints of " + subject + " do not permit " + what + " of " +
                                              named(cert) +
                                              (wildcard ? " (a wildcard must lie wholly inside a permitted subtree)" : ""));
            case NameVerdict::excluded:
                return Error::failure(id, "the name constraints of " + subject + " exclude " + what + " of " +
                                              named(cert) +
                                              (wildcard ? " (the wildcard could match a name of an excluded subtree)" : ""));
        }
        return {};
    }

private:
    const Certificate& ca_;
    Subtrees subtrees_;
    ComparisonBudget& budget_;
};

}  // namespace

Error checkWebNameConstraints(const Certificate& ca, const std::vector<const Certificate*>& below,
                              ComparisonBudget& budget) {
    const CertificateExtension* extension = ca.extension(oid::kNameConstraints);
    if (extension == nullptr) return {};
    // A CA without the extension has returned by now and costs no budget. The budget is not reset
    // here: what this call spends is missing from the next one that shares it.
    Subtrees subtrees;
    subtrees.critical = extension->critical;
    (void)forEachNameSubtree(extension->value, [&subtrees](bool excluded, const GeneralName& base) {
        (excluded ? subtrees.excluded : subtrees.permitted).push_back(base);
    });
    return ConstraintCheck(ca, std::move(subtrees), budget).judge(below);
}

// --- The path search's questions ------------------------------------------

namespace {

WebRole roleOf(PathPlace place) {
    switch (place) {
        case PathPlace::leafAlone: return WebRole::leafAlone;
        case PathPlace::leaf: return WebRole::leaf;
        case PathPlace::intermediate: return WebRole::intermediate;
        case PathPlace::anchor: return WebRole::anchor;
    }
    return WebRole::leaf;
}

// Answers the path search's questions by the web rules. The object has no state of its own; what
// the search must remember of a chain travels in ChainBelow, which above() extends by one
// certificate at a time from the mark markOf gave it, and pruningKey turns that into the key of a
// search state.
class WebPathRules final : public PathRules {
public:
    Error checkLeafNames(const Certificate& leaf) const override { return checkWebLeafNames(leaf); }
    Error checkLeaf(const Certificate& leaf, PathPlace place) const override {
        return checkWebCertificate(leaf, roleOf(place));
    }
    Error checkCandidate(const Certificate& cert, PathPlace place) const override {
        return checkWebCertificate(cert, roleOf(place));
    }
    CandidateMark markOf(const Certificate& cert) const override {
        // The mark is a hash of the whole encoding, so it stands for the certificate itself and
        // not just for its name. The first member is false for a self-issued certificate, which
        // above() then leaves out.
        return {!isSelfIssued(cert), std::hash<std::string_view>{}(cert.der())};
    }
    BelowVerdict checkChainBelow(const Certificate& ca, const std::vector<const Certificate*>& below,
                                 ComparisonBudget& budget) const override {
        Error refused = checkWebNameConstraints(ca, below, budget);
        // Must be read before `refused` is moved from on the next line. The flag lets the caller
        // tell a spent budget from a chain that breaks a constraint.
        const bool spent = refused.id() == "web.nc-budget";
        return {std::move(refused), spent};
    }
    // A self-issued intermediate is exempt from the constraints above it and
    // from path-length counts: it changes nothing they read.
    ChainBelow above(const ChainBelow& below, const CandidateMark& cert) const override {
        if (!cert.counts) return below;
        // The multiplication makes the mark depend on order: adding A and then B gives ((m ^ A) *
        // k + 1 ^ B) * k + 1 from a mark m, in general another value than B before A. The unsigned
        // arithmetic wraps on overflow, which C++ defines.
        return {below.counted + 1, (below.mark ^ cert.mark) * 0x9e3779b97f4a7c15ULL + 1};
    }
    std::uint64_t pruningKey(const ChainBelow& state, bool serverAuth) const override {
        // The lowest bit holds `serverAuth`, so two states with the same mark and different flags
        // get different keys. The shift makes room for it by dropping the mark's top bit.
        return state.mark << 1 | (serverAuth ? 1U : 0U);
    }
    // Name constraints make the verdict on a CA depend on the names below it, so the same CA may
    // pass above one chain and fail above another.
    bool readsChainBelow() const override { return true; }
};

}  // namespace

const PathRules& webPathRules() {
    // Built on the first call and once only, even if several threads arrive together; callers
    // share this one object and may keep the reference.
    static const WebPathRules rules;
    return rules;
}
