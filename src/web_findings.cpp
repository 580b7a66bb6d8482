#include "web_findings.h"

#include "web_profile.h"

namespace {

BlockRef leafBlock(const Certificates& c) { return {c.certPath, 1}; }

void keepWebFinding(const Error& error, std::vector<Finding>& findings) {
    if (error && error.id().starts_with("web.")) findings.push_back(error.finding());
}

}  // namespace

Error webHostCheck(const Certificates& c) {
    Error names = checkWebLeafNames(*c.serverCert);
    if (!names) return c.checkHostname();
    names.about(leafBlock(c)).with("host", c.hostname);
    return names;
}

Error webPairCheck(const Certificates& c) {
    if (Error pair = c.checkPair()) return pair;
    Error key = checkWebKey(*c.serverCert);
    if (key) key.about(leafBlock(c));
    return key;
}

std::vector<Finding> webWarnings(const Certificates& c) {
    std::vector<Finding> warnings = webLeafWarnings(*c.serverCert);
    for (Finding& warning : warnings) warning.certificate = leafBlock(c);
    return warnings;
}

std::vector<Finding> webFindings(const Certificates& c, CheckMode mode, std::time_t now) {
    std::vector<Finding> findings;
    const Error host = webHostCheck(c);
    keepWebFinding(host, findings);
    if (mode == CheckMode::pair) keepWebFinding(webPairCheck(c), findings);
    if (mode == CheckMode::full || mode == CheckMode::chain) {
        keepWebFinding(c.findChain(now, host ? std::string_view() : std::string_view(c.hostname), VerificationProfile::webPki()).error,
                       findings);
    }
    for (Finding& warning : webWarnings(c)) findings.push_back(std::move(warning));
    return findings;
}
