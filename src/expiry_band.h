#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "error.h"

struct CheckRun;
struct CertificateFacts;

// The warning band before the expiry margin: a certificate warns
// (expiry.near) once it has less than `warnDays` left, or, with
// `renewAtPercent`, once that share of its lifetime has passed (the two
// exclude each other; neither given: twice the margin).
struct ExpiryBand {
    std::optional<std::int64_t> warnDays;
    std::optional<int> renewAtPercent;
};

// The most validity left, in seconds, at which `facts` warns under the
// band and the margin; a certificate warns below it.
std::int64_t warningSeconds(const CertificateFacts& facts, const ExpiryBand& band, std::int64_t marginDays);

// expiry.near for every certificate that loaded and is inside the band but
// not failed by the expiry stage itself (the CA and the server certificate
// below the margin); intermediates warn too, since a chain breaks with them.
std::vector<Finding> expiryBandFindings(const CheckRun& report, const ExpiryBand& band);
