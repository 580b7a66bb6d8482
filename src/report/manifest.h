#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_run.h"

// One line of a batch manifest (JSON Lines): an object with `id` (any value,
// echoed back as written), `ca` or `ca_store`, `cert`, `key`, `host`, and optionally
// `pass_file`, `profile`, `margin_days` and `warn_days` or `renew_at`, `crl` and `ocsp` (a
// path or an array of paths). What the command line gives fills in what a line lacks.
struct ManifestDefaults {
    std::string ca, caStore;
    // The command line's --crl and --ocsp, for lines that name none.
    std::vector<std::string> crlPaths, ocspPaths;
    VerificationProfile profile;
    std::int64_t marginDays = 30;
    ExpiryBand expiryBand;
    std::string directory;       // a line's relative paths are read from here; the defaults' are not
    bool fromStandardInput = false;  // then no line may read its pass phrase there
    // Read once from --ct-log-list and shared by every line; none without it.
    std::shared_ptr<const CtLogList> ctLogs;
};

// Its default constructor makes a null id, which allocates nothing and
// cannot throw; the analyser sees the json constructor's throwing branches
// for other types.
struct ManifestEntry {  // NOLINT(bugprone-exception-escape)
    std::size_t line = 0;  // physical, from 1
    nlohmann::json id;     // the line's number (a scanned set's name)
    // The line's own id, when it has one, as JSON text with its numbers as
    // written (parsed, 18446744073709551617 would be rounded); the report
    // shows it in place of `id`.
    std::optional<std::string> writtenId;
    CheckRequest request;
    std::optional<std::string> passFile;
    // Every line of the pass file is a phrase to try, in order (nginx's
    // ssl_password_file), not its first line only.
    bool passFileLines = false;
    // The child of a scanned directory the set was found in; its host was
    // assumed from that name.
    std::string scannedName;
    // Why the line names no set to check: "line N: ..."; the set is then
    // reported as 1/101 at the manifest stage.
    std::optional<std::string> error;
    // Findings about the set from where it was read (a configuration's
    // variable, a name passed over), added to its report once it is
    // checked: a hint among the hints, a warning under its stage.
    std::vector<Finding> notes;
    // The source the set was read from ("nginx:/etc/nginx/nginx.conf"),
    // for a summary by source; empty for a manifest's or a scan's sets.
    std::string source;
    // The site of its source the set is one of (a server block's file and
    // line), for the summary's count of sites; empty: its own site.
    std::string site;
};

// What every set takes from the command line, whatever its source: the
// profile, the margin and band, and the revocation and transparency
// evidence. Its anchors are each source's to choose.
void applyDefaults(const ManifestDefaults& defaults, CheckRequest& request);

// Reads one non-blank line. `tooLong` marks a line over the length limit,
// whose text was not kept.
ManifestEntry readManifestLine(std::string_view text, bool tooLong, std::size_t line, const ManifestDefaults& defaults);

// True for a line that holds only blanks: skipped, but counted.
bool isBlankLine(std::string_view text);

// The report of a line that named no set: its id and the manifest stage's
// failure, every check not run.
CheckRun manifestFailure(const ManifestEntry& entry);
