#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "expiry_band.h"
#include "pass_phrase.h"
#include "verification_profile.h"

enum class ReportFormat { json, text, prometheus, junit, nagios, html };
enum class ColorChoice { automatic, always, never };

// What the command line asks of certcheck-report.
struct ReportOptions {
    enum class Action { run, help, version };
    Action action = Action::run;

    std::string caPath, certPath, keyPath, host;
    std::string caStorePath;  // in place of caPath: a file or directory of trust anchors
    PassPhraseSource passPhrase;
    // Revocation evidence: CRL files or directories, OCSP response files.
    // Each option adds a value every time it is given.
    std::vector<std::string> crlPaths, ocspPaths;
    std::int64_t marginDays = 30;
    ExpiryBand expiryBand;  // --warn-days or --renew-at
    VerificationProfile profile;
    // The Certificate Transparency log list to verify embedded SCTs
    // against; empty for none.
    std::string ctLogListPath;
    ReportFormat format = ReportFormat::json;
    ColorChoice color = ColorChoice::automatic;
    // Where the report goes in place of standard output; empty for none.
    std::string outputPath;

    // A batch: the manifest ("-" for standard input), the threads (0: one
    // per CPU) and whether to show progress (unset: when standard error is
    // a terminal).
    std::string batchPath;
    // In place of a manifest: the directory whose children are the sets,
    // laid out as ACME clients write them.
    std::string scanPath;
    // In place of a manifest: the sets of servers' configurations and of a
    // Kubernetes dump ("-" for standard input). Each configuration option
    // adds a file each time it is given.
    std::vector<std::string> nginxPaths, apachePaths, haproxyPaths;
    std::string apacheEnvvars;  // empty: the envvars file beside each main file
    std::string kubernetesPath;
    std::size_t jobs = 0;
    std::optional<bool> progress;
    // A batch's text lists the sets that passed too.
    bool verbose = false;

    // Whether the run checks many sets: a manifest's, a scanned directory's,
    // or those of configurations and a dump.
    bool manySets() const { return !batchPath.empty() || !scanPath.empty() || configuredSets(); }

    // Whether the sets come from configurations or a dump.
    bool configuredSets() const {
        return !nginxPaths.empty() || !apachePaths.empty() || !haproxyPaths.empty() || !kubernetesPath.empty();
    }
};

// The most days --margin-days takes: past every date a certificate can hold
// (9999-12-31), so no margin overflows the arithmetic on times.
inline constexpr std::int64_t kMaxMarginDays = 3'000'000;

// A margin as --margin-days and a manifest's margin_days take it: decimal
// digits only (no sign, no fraction, no exponent), at most kMaxMarginDays.
std::optional<std::int64_t> marginDaysValue(std::string_view text);

// A share of the lifetime as --renew-at and a manifest's renew_at take it:
// a whole percentage from 1 to 99, its sign optional ("66" or "66%").
std::optional<int> renewAtValue(std::string_view text);

// Whether the command line asks for --format nagios (its last --format
// before "--"), read before anything else is judged: a command line
// refused under that format is still the plugin's UNKNOWN.
bool asksForNagios(int argc, const char* const* argv);

// Reads GNU-style long options: "--name value" or "--name=value", "--" ends
// the options, and no other argument is taken. A malformed command line is
// an error whose message is the reason, for standard error. Reads no
// environment variable.
Result<ReportOptions> parseReportOptions(int argc, const char* const* argv);

// The text --help prints.
std::string reportUsage();
