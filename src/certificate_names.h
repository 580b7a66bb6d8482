#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "certificate.h"
#include "general_names.h"

// The names a certificate is issued for, as every check and report reads
// them: the entries of its subject alternative name extension and the
// common names of its subject. A view over the certificate's own spans,
// which it must not outlive; nothing is gathered ahead, since a certificate
// of a few megabytes can hold millions of entries.
class CertificateNames {
public:
    explicit CertificateNames(const Certificate& cert);

    // The subjectAltName extension (its criticality, its value), or null
    // when the certificate carries none.
    const CertificateExtension* altNameExtension() const { return altNames_; }
    bool hasAltNames() const { return altNames_ != nullptr; }

    // Visits the entries in order. False when they do not read as one DER
    // GeneralNames, which the parse has refused already; true, visiting
    // nothing, without the extension.
    bool forEachAltName(const std::function<void(const GeneralName&)>& visit) const;

    // Every common name of the subject as text, in order; a value without
    // a text form is left out.
    std::vector<std::string> commonNames() const;
    // The subject's last common name, the most specific one; none when it
    // has none or the last has no text form.
    std::optional<std::string> lastCommonName() const;

private:
    const Certificate& cert_;
    const CertificateExtension* altNames_;
};
