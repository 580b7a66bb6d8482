#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What a report says of one certificate's revocation status: "good",
// "revoked" or "unknown" by the evidence named, or "not-checked" when no
// usable evidence spoke for it. Dates are seconds since the epoch; the
// evidence's (thisUpdate, nextUpdate) and the revocation's.
struct RevocationFacts {
    std::string status = "not-checked";
    std::optional<std::string> source;  // "crl" or "ocsp"
    std::optional<std::string> file;
    std::optional<std::int64_t> thisUpdate, nextUpdate, revokedAt;
    std::optional<std::string> reason;  // as RFC 5280 spells it
};
