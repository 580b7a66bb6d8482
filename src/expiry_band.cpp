#include "expiry_band.h"

#include <string>

#include "der.h"
#include "message_text.h"
#include "run_report.h"

namespace {

constexpr std::int64_t kDay = 86400;

// Rounded down, so an expired certificate's days are negative.
std::int64_t wholeDays(std::int64_t seconds) {
    return seconds >= 0 ? seconds / kDay : -((-seconds + kDay - 1) / kDay);
}

std::string daysText(std::int64_t days) {
    return std::to_string(days) + (days == 1 || days == -1 ? " day" : " days");
}

std::string blockName(const BlockRef& block) {
    return "block " + std::to_string(block.block) + " of " + escapedText(block.file);
}

}  // namespace

std::int64_t warningSeconds(const CertificateFacts& facts, const ExpiryBand& band, std::int64_t marginDays) {
    if (band.renewAtPercent) {
        // The share still to run, in whole seconds; lifetimes (at most ten
        // thousand years) times 100 stay far inside the type.
        const std::int64_t lifetime = facts.notAfter > facts.notBefore ? facts.notAfter - facts.notBefore : 0;
        return lifetime / 100 * (100 - *band.renewAtPercent) + lifetime % 100 * (100 - *band.renewAtPercent) / 100;
    }
    return band.warnDays.value_or(2 * marginDays) * kDay;
}

std::vector<Finding> expiryBandFindings(const CheckRun& report, const ExpiryBand& band) {
    std::vector<Finding> found;
    const std::int64_t margin = report.marginDays * kDay;
    for (const CertificateFacts& facts : report.certificates) {
        if (facts.error) continue;
        const bool staged = facts.role != Role::intermediate;  // the expiry stage judges these
        if (staged && facts.secondsLeft < margin) continue;
        // Warned while there is at most the band's share left: at two
        // thirds of a 90-day lifetime, 30 days left is inside.
        const std::int64_t limit = warningSeconds(facts, band, report.marginDays);
        const bool inside = band.renewAtPercent ? facts.secondsLeft <= limit : facts.secondsLeft < limit;
        if (!inside) continue;
        Finding near;
        near.id = FindingId("expiry.near").name();
        near.severity = FindingId("expiry.near").severity();
        near.certificate = facts.ref;
        near.parameters = {{"days_left", std::to_string(wholeDays(facts.secondsLeft))},
                           {"warn_days", std::to_string(wholeDays(limit))}};
        near.text = blockName(facts.ref) + " (" + facts.subject + ") expires on " + der::isoTime(facts.notAfter) +
                    ", in " + daysText(wholeDays(facts.secondsLeft)) + ": renew it soon";
        found.push_back(std::move(near));
    }
    return found;
}
