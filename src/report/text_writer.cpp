/*
 * Builds the plain-text report of one finished run and decides whether it is coloured. textReport
 * makes a Summary over the run and calls write, which appends to a single string: a status line
 * with details for each check, then the hints, then the outcome. The free functions above the
 * class word single facts such as the days left or an SCT, and the class chooses which facts stand
 * under which stage. Text taken from the run passes through shown on its way into the string; the
 * status words go around it, since their colour codes would be escaped too.
 */
#include "text_writer.h"

#include <algorithm>
#include <string_view>

#include "der.h"
#include "message_text.h"
#include "report_options.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::string_view kIndent = "       ";

// Negative input is rounded away from zero, so nothing is said to have expired 0 days ago: -1
// second gives (1 + 86399) / 86400 = 1 day ago and -86401 seconds give 2 days ago, while exactly 0
// seconds is still "0 days left".
std::string daysLeft(std::int64_t secondsLeft) {
    // Whole days, rounded down: 23 hours left is 0 days, not 1.
    const std::int64_t days = secondsLeft >= 0 ? secondsLeft / kSecondsPerDay
                                               : -((-secondsLeft + kSecondsPerDay - 1) / kSecondsPerDay);
    if (secondsLeft < 0) return "expired " + std::to_string(-days) + (days == -1 ? " day ago" : " days ago");
    return std::to_string(days) + (days == 1 ? " day left" : " days left");
}

// Block 0 is the file as a whole.
std::string blockName(const BlockRef& ref) {
    if (ref.block == 0) return escapedText(ref.file);
    return escapedText(ref.file) + " block " + std::to_string(ref.block);
}

std::string publicKeyName(const PublicKeyFacts& key) {
    // A curve says the size already: "EC P-256", "RSA 2048".
    if (key.curve) return key.type + " " + *key.curve;
    if (key.bits) return key.type + " " + std::to_string(*key.bits);
    return key.type;
}

// Linear search by ref. The pointer goes into checkRun.certificates and is null when no
// certificate there has that ref.
const CertificateFacts* findCertificate(const CheckRun& checkRun, const BlockRef& ref) {
    for (const CertificateFacts& facts : checkRun.certificates) {
        if (facts.ref == ref) return &facts;
    }
    return nullptr;
}

std::string certificateSummary(const CertificateFacts& facts) {
    if (facts.error) return "did not load: " + *facts.error;
    return facts.subject + ", " + daysLeft(facts.secondsLeft);
}

// "2026-12-01T10:00:00Z by Test log (Operator A): counts"; without a log
// list, the log's id and nothing judged.
std::string sctSummary(const SctFacts& sct) {
    std::string text = der::isoTime(sct.seconds()) + " by ";
    // verified has three states: unset when there was no log list to judge by, false with the
    // reason in problem, and true, where a problem that is not empty means verified and yet not
    // counted.
    if (!sct.verified) return text + "log " + sct.logIdBase64;
    text += sct.log ? *sct.log + " (" + sct.operatorName.value_or("") + ")" : "log " + sct.logIdBase64;
    if (!*sct.verified) return text + ": not verified: " + sct.problem;
    return text + (sct.problem.empty() ? ": counts" : ": verified, does not count: " + sct.problem);
}

// Holds a reference to the run, which must outlive it; out_ collects the report as the methods
// append.
class Summary {
public:
    Summary(const CheckRun& checkRun, bool color) : run_(checkRun), color_(color) {}

    std::string write() {
        for (const StageReport& check : run_.checks) writeCheck(check);
        for (const Finding& hint : run_.hints) writeHint(hint);
        out_ += shown("outcome: " + std::to_string(run_.outcome.code) + " " + run_.outcome.message) + "\n";
        // Moves the text out and leaves out_ in an unspecified state, so write is good for one
        // call per object.
        return std::move(out_);
    }

private:
    void writeCheck(const StageReport& check) {
        out_ += statusWord(check.status);
        out_ += " ";
        std::string stage(stageName(check.stage));
        // Pads the name to a fixed column: "load-cert" gets two spaces after it. A name longer
        // than 11 characters would be cut.
        stage.resize(11, ' ');
        out_ += stage;
        out_ += shown(check.status == StageStatus::failed  ? failureText(check)
                      : check.status == StageStatus::notRun ? std::string("not run")
                                                            : passFacts(check.stage));
        out_ += "\n";
        writeDetails(check);
        for (const Finding& finding : check.findings) {
            // Errors are left out here because the status line already carries the first of them
            // through failureText.
            if (finding.severity != Severity::error) line(std::string(severityName(finding.severity)) + ": " + finding.text);
        }
    }

    std::string statusWord(StageStatus status) const {
        const char* word = status == StageStatus::passed ? "PASS" : status == StageStatus::failed ? "FAIL" : "SKIP";
        if (!color_) return word;
        const char* ansi = status == StageStatus::passed ? "\x1b[32m" : status == StageStatus::failed ? "\x1b[31m" : "\x1b[2m";
        return std::string(ansi) + word + "\x1b[0m";
    }

    // The first error the check found, or the run's message when the check
    // is the one that decided the outcome and carried no finding.
    std::string failureText(const StageReport& check) const {
        for (const Finding& finding : check.findings) {
            if (finding.severity == Severity::error) return finding.text;
        }
        if (run_.outcome.stage == check.stage) return run_.outcome.message;
        return "failed";
    }

    std::string passFacts(Stage stage) const {
        switch (stage) {
            case Stage::loadCa: return caFacts();
            case Stage::loadCert: return bundleFacts();
            case Stage::loadKey: return keyFacts();
            case Stage::expiry:
                return "at least " + std::to_string(run_.marginDays) + " days left on each certificate checked";
            case Stage::host: return shownValue(run_.host);
            case Stage::pair: return pairFacts();
            case Stage::chain: return chainFacts();
            // These two stages have no facts to state, so a pass shows the status word and stage
            // name alone.
            case Stage::manifest:
            case Stage::mode: break;
        }
        return {};
    }

    std::string chainFacts() const {
        const std::size_t length = run_.chain.size();
        if (length == 1) return "1 certificate, its own CA";
        return std::to_string(length) + " certificates, leaf first";
    }

    std::string caFacts() const {
        // Shows the first certificate with the CA role; the text is empty when the run has none.
        for (const CertificateFacts& facts : run_.certificates) {
            if (facts.role == Role::ca) return escapedText(facts.ref.file) + ": " + certificateSummary(facts);
        }
        return {};
    }

    std::string bundleFacts() const {
        std::size_t count = 0;
        std::string file;
        for (const CertificateFacts& facts : run_.certificates) {
            // The CA stands in the same list but is no part of the bundle, so it is neither
            // counted nor allowed to set the file name. Of the others, the last one's file is
            // shown.
            if (facts.role == Role::ca) continue;
            ++count;
            file = facts.ref.file;
        }
        return escapedText(file) + ": " + std::to_string(count) + (count == 1 ? " certificate" : " certificates");
    }

    std::string keyFacts() const {
        if (!run_.key) return {};
        const KeyFacts& key = *run_.key;
        std::string facts = escapedText(key.file) + ": " + publicKeyName(key.publicKey) + ", " + key.format;
        if (key.encryption) facts += " (" + *key.encryption + ")";
        return facts;
    }

    std::string pairFacts() const {
        // Without a recorded match the wording falls back to the server certificate instead of
        // naming a block.
        if (!run_.key || !run_.key->matches) return "the key belongs to the server certificate";
        return "the key belongs to " + blockName(*run_.key->matches);
    }

    // The lists under a check: the bundle's blocks under load-cert, the
    // certificates judged under expiry, the path under chain (the deepest attempt when it failed).
    void writeDetails(const StageReport& check) {
        if (check.stage == Stage::loadCert && check.status != StageStatus::notRun) {
            for (const CertificateFacts& facts : run_.certificates) {
                if (facts.role == Role::ca) continue;
                std::string role(roleName(facts.role));
                role.resize(13, ' ');
                line(std::to_string(facts.ref.block) + "  " + role + certificateSummary(facts));
                for (const SctFacts& sct : facts.scts) line("   SCT " + sctSummary(sct));
            }
        }
        if (check.stage == Stage::expiry && check.status != StageStatus::notRun) writeExpiryDetails();
        if (check.stage == Stage::chain && check.status != StageStatus::notRun) {
            // run_.chain is listed whether the check passed or failed; the heading tells the
            // reader that a failed one is only as far as the search came.
            if (check.status == StageStatus::failed && !run_.chain.empty() && !onlyRevoked(check)) {
                line("deepest attempt:");
            }
            for (const BlockRef& ref : run_.chain) {
                const CertificateFacts* facts = findCertificate(run_, ref);
                // The subject is added only when the block's certificate is known and loaded;
                // otherwise the block name stands alone.
                line(blockName(ref) + (facts && !facts->error ? "  " + facts->subject + revocationNote(*facts) : std::string()));
            }
        }
    }

    // A chain found whole and failed only by a revocation is no attempt.
    static bool onlyRevoked(const StageReport& check) {
        return std::all_of(check.findings.begin(), check.findings.end(), [](const Finding& finding) {
            return finding.severity != Severity::error || finding.id == "revocation.revoked";
        });
    }

    // Said only where evidence spoke: an unchecked certificate has its hint.
    static std::string revocationNote(const CertificateFacts& facts) {
        if (!facts.revocation || !facts.revocation->source) return {};
        const RevocationFacts& status = *facts.revocation;
        // Gives for example "  [good by OCSP FILE]"; a known revocation time is added with its
        // reason in brackets.
        std::string note = "  [" + status.status + " by " + (*status.source == "crl" ? "CRL " : "OCSP ") + *status.file;
        if (status.revokedAt) note += ", revoked " + der::isoTime(*status.revokedAt) + " (" + status.reason.value_or("") + ")";
        return note + "]";
    }

    // What the stage judged, the CA first as it tests it: the days left or
    // how long ago each expired.
    void writeExpiryDetails() {
        // Walks the whole list once for each role, so the CA comes first wherever it stands in the
        // list. The break keeps the first certificate of the role that loaded; those with a load
        // error are passed over.
        for (Role judged : {Role::ca, Role::server}) {
            for (const CertificateFacts& facts : run_.certificates) {
                if (facts.role != judged || facts.error) continue;
                std::string role(roleName(facts.role));
                role.resize(13, ' ');
                line(role + certificateSummary(facts));
                break;
            }
        }
    }

    // The block name is put in front only when the hint concerns one certificate.
    void writeHint(const Finding& hint) {
        std::string text = "hint " + std::string(hint.id) + ": ";
        if (hint.certificate) text += blockName(*hint.certificate) + ": ";
        out_ += shown(text + hintText(hint)) + "\n";
    }

    void line(const std::string& text) {
        out_ += kIndent;
        out_ += shown(text);
        out_ += "\n";
    }

    // The core shows input text escaped already (message_text.h); a text
    // that slipped through still cannot reach the terminal raw. Escaped
    // text passes unchanged, its backslashes kept.
    static std::string shown(const std::string& text) { return escapedPrintedText(text); }

    const CheckRun& run_;
    bool color_;
    std::string out_;
};

}  // namespace

std::string textReport(const CheckRun& checkRun, bool color) {
    return Summary(checkRun, color).write();
}

bool colorWanted(ColorChoice choice, bool stdoutIsTerminal, const char* noColor) {
    switch (choice) {
        case ColorChoice::always: return true;
        case ColorChoice::never: return false;
        case ColorChoice::automatic: break;
    }
    // An empty NO_COLOR counts as unset, and the null test must come before the dereference.
    return stdoutIsTerminal && (noColor == nullptr || *noColor == '\0');
}
