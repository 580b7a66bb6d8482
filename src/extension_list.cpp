/*
 * Reads extension lists and times from a der::Reader, which each successful read moves past the
 * element taken. Errors from the reader and the contents checks are passed up unchanged, and the
 * first one ends the read. Extensions are stored as spans, so the encoded bytes must outlive them.
 */
#include "extension_list.h"

#include <algorithm>

// One Extension { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }.
Error readExtension(der::Reader& list, CertificateExtension& extension) {
    std::string_view contents;
    if (Error bad = list.read(der::kSequence, contents)) return bad;
    der::Reader fields(contents);
    if (Error bad = fields.read(der::kOid, extension.oid)) return bad;
    if (Error bad = der::checkOid(extension.oid)) return bad;
    bool present = false;
    std::string_view critical;
    if (Error bad = fields.readOptional(der::kBoolean, present, critical)) return bad;
    if (present) {
        if (Error bad = der::checkBoolean(critical)) return bad;
        // checkBoolean has made sure of exactly one byte, 00 or FF, so critical[0] exists and
        // anything but 0 is TRUE.
        if (critical[0] == 0) return Error::failure("DEFAULT value written out (critical FALSE)");
        // Set here but never cleared, so the caller passes a fresh extension, as readExtensionList
        // does.
        extension.critical = true;
    }
    if (Error bad = fields.read(der::kOctetString, extension.value)) return bad;
    return fields.finish();
}

Error readExtensionList(std::string_view contents, std::vector<CertificateExtension>& extensions) {
    der::Reader list(contents);
    while (!list.empty()) {
        CertificateExtension extension;
        if (Error bad = readExtension(list, extension)) return bad;
        // Comparing raw bytes is enough: checkOid accepts only shortest-form components, so one
        // identifier has one encoding. Entries already in `extensions` on entry count as seen.
        const bool repeated = std::any_of(extensions.begin(), extensions.end(),
                                          [&](const CertificateExtension& seen) { return seen.oid == extension.oid; });
        if (repeated) return Error::failure("extension " + oidText(extension.oid) + " appears twice");
        extensions.push_back(extension);
    }
    return {};
}

Error readGeneralizedTime(der::Reader& in, std::int64_t& seconds) {
    std::string_view text;
    if (Error bad = in.read(der::kGeneralizedTime, text)) return bad;
    const std::optional<std::int64_t> value = der::generalizedTimeSeconds(text);
    if (!value) return Error::failure("a GeneralizedTime not of the form YYYYMMDDHHMMSSZ");
    // Written only on success; after a failure the caller's value is unchanged.
    seconds = *value;
    return {};
}

Error readTime(der::Reader& in, std::int64_t& seconds) {
    // Peeks at the tag without consuming it. Any tag other than GeneralizedTime falls through to
    // the UTCTime read, which rejects it if it is not UTCTime either.
    if (in.next(der::kGeneralizedTime)) return readGeneralizedTime(in, seconds);
    std::string_view text;
    if (Error bad = in.read(der::kUtcTime, text)) return bad;
    const std::optional<std::int64_t> value = der::utcTimeSeconds(text);
    if (!value) return Error::failure("a UTCTime not of the form YYMMDDHHMMSSZ");
    seconds = *value;
    return {};
}
