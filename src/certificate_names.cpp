/*
 * Reads a certificate's names on demand: construction only looks up the alternative names
 * extension, and each later call walks the encoded spans afresh.
 */
#include "certificate_names.h"

#include "x509_name.h"

namespace {

constexpr std::string_view kCommonName{"\x55\x04\x03", 3};

}  // namespace

CertificateNames::CertificateNames(const Certificate& cert)
    : cert_(cert), altNames_(cert.extension(oid::kSubjectAltName)) {}

bool CertificateNames::forEachAltName(const std::function<void(const GeneralName&)>& visit) const {
    // The null test comes first, so a missing extension counts as success and is never
    // dereferenced.
    return altNames_ == nullptr || forEachGeneralName(altNames_->value, visit);
}

std::vector<std::string> CertificateNames::commonNames() const {
    std::vector<std::string> names;
    for (const der::Element& value : attributeValues(cert_.subjectDer(), kCommonName)) {
        if (std::optional<std::string> text = attributeText(value)) names.push_back(std::move(*text));
    }
    return names;
}

std::optional<std::string> CertificateNames::lastCommonName() const {
    // Only the last attribute is tried; there is no falling back to an earlier common name.
    const std::optional<der::Element> value = lastAttribute(cert_.subjectDer(), kCommonName);
    if (!value) return std::nullopt;
    return attributeText(*value);
}
