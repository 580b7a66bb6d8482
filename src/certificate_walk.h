#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// One extension as encoded: the contents of its identifier and of its value
// (the OCTET STRING's), and whether it is marked critical.
struct CertificateExtension {
    std::string_view oid;
    bool critical = false;
    std::string_view value;
};

// The parts of a certificate that are compared, hashed or looked up as
// encoded, as spans of its DER, and what the checks of a path need to read
// without decoding the rest.
struct CertificateLayout {
    std::string_view tbs, issuer, validity, subject, spki;
    long version = 1;
    std::int64_t notBefore = 0, notAfter = 0;  // seconds since 1970-01-01T00:00:00Z
    std::vector<CertificateExtension> extensions;  // in the certificate's order
};

// Walks a certificate that keeps to a narrow, strict DER profile: minimal
// definite lengths, primitive strings, positive minimal integers, version
// 1 to 3, algorithm parameters absent, NULL or an object identifier, times
// in their fixed forms, names of PrintableString, IA5String or valid UTF-8,
// no unique identifiers, at most 1 MiB in all. Every field is checked by
// the rules libcrypto's decoder applies to it, or stricter ones, so
// libcrypto decodes whatever this accepts; what it does not accept is left
// to libcrypto's decoder to judge. About a hundred times cheaper than that
// decoder, and building nothing.
std::optional<CertificateLayout> walkCertificate(std::string_view der);

// Seconds from 1970-01-01T00:00:00Z to this UTC time of the proleptic
// Gregorian calendar; negative before. Exact for any year from 0 to 9999.
std::int64_t secondsSinceEpoch(int year, int month, int day, int hour, int minute, int second);

// UTF-8 as libcrypto's string conversion reads it: no overlong form, no
// surrogate, nothing above U+10FFFF, no sequence cut short.
bool isUtf8(std::string_view text);
// A BMPString (two bytes a character) or UniversalString (four), as
// libcrypto's conversion reads it: whole characters, no surrogate, nothing
// above U+10FFFF.
bool isUcs(std::string_view text, std::size_t width);
