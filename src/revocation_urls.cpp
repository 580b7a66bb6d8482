/*
 * Pulls revocation URLs and the stapling request out of certificate extensions by nesting DER
 * readers, each over the contents the one before returned. The read calls return an error, so a
 * true condition is the failing branch. A missing extension gives an empty list or false, and the
 * URL functions keep what they collected before an entry that does not read.
 */
#include "revocation_urls.h"

#include "der.h"
#include "general_names.h"
#include "message_text.h"
#include "run_report.h"

namespace {

// Content bytes of the OIDs, without tag and length, the form in which the reader returns the
// method they are compared with.
constexpr std::string_view kOcspMethod{"\x2b\x06\x01\x05\x05\x07\x30\x01", 8};
constexpr std::string_view kTlsFeature{"\x2b\x06\x01\x05\x05\x07\x01\x18", 8};

void addUri(const GeneralName& name, std::vector<std::string>& urls) {
    // Only URIs count towards the limit; with 100 already listed, further ones are dropped.
    if (name.kind == GeneralNameKind::uri && urls.size() < kMaxListedNames) urls.push_back(shownValue(name.contents));
}

}  // namespace

// CRLDistributionPoints ::= SEQUENCE OF DistributionPoint, whose
// distributionPoint [0] holds fullName [0] GeneralNames. The certificate's
// parser has checked the form.
std::vector<std::string> crlDistributionUrls(const Certificate& cert) {
    std::vector<std::string> urls;
    const CertificateExtension* extension = cert.extension(oid::kCrlDistributionPoints);
    if (extension == nullptr) return urls;
    der::Reader outer(extension->value);
    std::string_view points;
    if (outer.read(der::kSequence, points)) return urls;
    der::Reader list(points);
    while (!list.empty()) {
        std::string_view point;
        if (list.read(der::kSequence, point)) break;
        der::Reader fields(point);
        bool present = false;
        std::string_view name;
        // The return value tells of a malformed field and present of an absent one. Either way
        // only this point is skipped, since list has already moved past it.
        if (fields.readOptional(der::kContext | der::kConstructed, present, name) || !present) continue;
        der::Reader choice(name);
        std::string_view fullName;
        // The name may instead be relative to the CRL issuer, under tag [1]; that form holds no
        // URL, so the point adds none.
        if (choice.readOptional(der::kContext | der::kConstructed, present, fullName) || !present) continue;
        (void)readGeneralNames(fullName, [&](const GeneralName& entry) { addUri(entry, urls); });
    }
    return urls;
}

std::vector<std::string> ocspUrls(const Certificate& cert) {
    std::vector<std::string> urls;
    const CertificateExtension* extension = cert.extension(oid::kAuthorityInfoAccess);
    if (extension == nullptr) return urls;
    der::Reader outer(extension->value);
    std::string_view entries;
    if (outer.read(der::kSequence, entries)) return urls;
    der::Reader list(entries);
    while (!list.empty()) {
        std::string_view entry, method;
        if (list.read(der::kSequence, entry)) break;
        der::Reader fields(entry);
        if (fields.read(der::kOid, method)) break;
        std::string_view rest = fields.rest();
        const std::optional<GeneralName> location = takeGeneralName(rest);
        // Entries with another access method, such as caIssuers, are passed over, as is a location
        // that did not read as a general name.
        if (method == kOcspMethod && location) addUri(*location, urls);
    }
    return urls;
}

// Features ::= SEQUENCE OF INTEGER; status_request is 5.
bool requiresStapling(const Certificate& cert) {
    const CertificateExtension* extension = cert.extension(kTlsFeature);
    if (extension == nullptr) return false;
    der::Reader outer(extension->value);
    std::string_view features;
    if (outer.read(der::kSequence, features)) return false;
    der::Reader list(features);
    while (!list.empty()) {
        std::string_view feature;
        if (list.read(der::kInteger, feature)) return false;
        // DER writes an INTEGER in its shortest form, so 5 is exactly the one byte 05; a feature
        // of 17 is the byte 11 in hex and does not match.
        if (feature == std::string_view("\x05", 1)) return true;
    }
    return false;
}
