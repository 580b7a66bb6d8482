#include "manifest.h"
#include "message_text.h"

#include <algorithm>
#include <array>
#include <vector>

#include "json_as_written.h"
#include "report_options.h"

namespace {

using nlohmann::json;

// Far beyond any id a manifest needs, far below what the stack holds.
constexpr std::size_t kMaxNesting = 64;

constexpr std::array<std::string_view, 13> kKeys = {"id",   "ca",        "ca_store", "cert",        "key",      "host",
                                                    "pass_file", "profile", "margin_days", "warn_days", "renew_at",
                                                    "crl",       "ocsp"};

bool knownKey(std::string_view key) {
    for (std::string_view known : kKeys) {
        if (key == known) return true;
    }
    return false;
}

// A path as given, or the manifest's directory before a relative one.
std::string resolved(const std::string& path, const ManifestDefaults& defaults) {
    if (path.empty() || path.front() == '/' || defaults.directory.empty()) return path;
    return defaults.directory + "/" + path;
}

// The field's text, if it is there and a string; `wrong` names the fault.
std::optional<std::string> text(const json& object, const char* key, std::string& wrong) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (!found->is_string()) {
        wrong = std::string("\"") + key + "\" must be a string";
        return std::nullopt;
    }
    // A path or name ends at a NUL for the system: "bundle.pem\u0000x"
    // would check bundle.pem under another name.
    const std::string& value = found->get_ref<const std::string&>();
    if (value.find('\0') != std::string::npos) {
        wrong = std::string("\"") + key + "\" holds a NUL character";
        return std::nullopt;
    }
    return value;
}

// How deeply arrays and objects nest in a JSON text, counted outside
// strings. The parsed value is copied and written out recursively, so a
// line of a million brackets would overflow the stack.
std::size_t nestingDepth(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// What a line holds that is read as written, not as the parser reads it,
// and the line as the parser is given it: those values are null there, so
// that one beyond a double's range fails no parse. The id is echoed with
// its digits; margin_days is read by the option's own parser.
struct WrittenFields {
    std::string parsable;
    std::optional<std::string> id, marginDays, warnDays, renewAt;
};

std::optional<WrittenFields> readWritten(std::string_view text) {
    const std::optional<std::vector<WrittenMember>> members = objectMembers(text);
    if (!members) return std::nullopt;
    WrittenFields written{std::string(text), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    // From the last member back, so the spans before stay where they are;
    // the last of a repeated name counts, as in the parser.
    for (auto member = members->rbegin(); member != members->rend(); ++member) {
        std::optional<std::string>* field = member->name == "id"            ? &written.id
                                            : member->name == "margin_days" ? &written.marginDays
                                            : member->name == "warn_days"   ? &written.warnDays
                                            : member->name == "renew_at"    ? &written.renewAt
                                                                            : nullptr;
        if (!field) continue;
        const std::string_view value = text.substr(member->begin, member->end - member->begin);
        // Each is checked as the parser would have, the one kept or not.
        std::optional<std::string> compact = compactAsWritten(value);
        if (!compact) return std::nullopt;
        if (!*field) *field = std::move(compact);
        written.parsable.replace(member->begin, value.size(), "null");
    }
    return written;
}

// A path or an array of paths, each resolved as the line's other paths;
// the command line's when the line has none.
std::optional<std::string> readPaths(const json& object, const char* key, const std::vector<std::string>& fallback,
                                     const ManifestDefaults& defaults, std::vector<std::string>& paths) {
    const auto found = object.find(key);
    if (found == object.end()) {
        paths = fallback;
        return std::nullopt;
    }
    const std::string wrongType = std::string("\"") + key + "\" must be a string or an array of strings";
    std::vector<json> values;
    if (found->is_array()) {
        values.assign(found->begin(), found->end());
    } else {
        values.push_back(*found);
    }
    for (const json& value : values) {
        if (!value.is_string()) return wrongType;
        const std::string& path = value.get_ref<const std::string&>();
        if (path.empty()) return std::string("\"") + key + "\" holds an empty path";
        if (path.find('\0') != std::string::npos) return std::string("\"") + key + "\" holds a NUL character";
        paths.push_back(resolved(path, defaults));
    }
    return std::nullopt;
}

std::string fault(const ManifestEntry& entry, const std::string& why) {
    return "line " + std::to_string(entry.line) + ": " + why;
}

// A line's band replaces the command line's whole: its warn_days is not
// also under the command line's --renew-at.
std::optional<std::string> readExpiryBand(const WrittenFields& written, ManifestEntry& entry) {
    if (written.warnDays && written.renewAt) return "\"warn_days\" and \"renew_at\" exclude each other";
    if (written.warnDays) {
        const std::optional<std::int64_t> days = marginDaysValue(*written.warnDays);
        if (!days) return "\"warn_days\" must be a whole number of days from 0 to " + std::to_string(kMaxMarginDays);
        entry.request.expiryBand = {days, std::nullopt};
    }
    if (written.renewAt) {
        const std::optional<int> percent = renewAtValue(*written.renewAt);
        if (!percent) return "\"renew_at\" must be a whole percentage from 1 to 99";
        entry.request.expiryBand = {std::nullopt, percent};
    }
    return std::nullopt;
}

std::optional<std::string> readFields(const json& object, const WrittenFields& written, ManifestEntry& entry,
                                      const ManifestDefaults& defaults) {
    for (const auto& [key, value] : object.items()) {
        if (!knownKey(key)) return "unknown key " + quoteExcerpt(key);
    }
    std::string wrong;
    const std::optional<std::string> ca = text(object, "ca", wrong);
    const std::optional<std::string> caStore = text(object, "ca_store", wrong);
    const std::optional<std::string> cert = text(object, "cert", wrong);
    const std::optional<std::string> key = text(object, "key", wrong);
    const std::optional<std::string> host = text(object, "host", wrong);
    const std::optional<std::string> passFile = text(object, "pass_file", wrong);
    const std::optional<std::string> profile = text(object, "profile", wrong);
    if (!wrong.empty()) return wrong;
    if (ca && caStore) return "\"ca\" and \"ca_store\" exclude each other";
    if (written.marginDays) {
        // The option's own reading: a line's value is its default for the line.
        const std::optional<std::int64_t> days = marginDaysValue(*written.marginDays);
        if (!days) {
            return "\"margin_days\" must be a whole number of days from 0 to " + std::to_string(kMaxMarginDays);
        }
        entry.request.marginDays = *days;
    }
    if (std::optional<std::string> why = readExpiryBand(written, entry)) return why;
    entry.request.profile = defaults.profile;
    entry.request.ctLogs = defaults.ctLogs;
    if (profile) {
        const std::optional<VerificationProfile> named = VerificationProfile::named(*profile);
        if (!named) return "\"profile\" must be \"default\" or \"web\"";
        entry.request.profile = *named;
    }
    const bool lineHasCa = ca || caStore;
    // The command line's CA or store was given relative to the working
    // directory; only the line's own paths are the manifest's.
    entry.request.caPath = lineHasCa ? resolved(ca.value_or(""), defaults) : defaults.ca;
    entry.request.caStorePath = lineHasCa ? resolved(caStore.value_or(""), defaults) : defaults.caStore;
    entry.request.certPath = resolved(cert.value_or(""), defaults);
    entry.request.keyPath = resolved(key.value_or(""), defaults);
    entry.request.host = host.value_or("");
    if (std::optional<std::string> why = readPaths(object, "crl", defaults.crlPaths, defaults, entry.request.crlPaths)) {
        return why;
    }
    if (std::optional<std::string> why = readPaths(object, "ocsp", defaults.ocspPaths, defaults, entry.request.ocspPaths)) {
        return why;
    }
    if (passFile) {
        if (*passFile == "-" && defaults.fromStandardInput) {
            return "\"pass_file\" cannot be \"-\": the manifest itself is standard input";
        }
        entry.passFile = *passFile == "-" ? *passFile : resolved(*passFile, defaults);
    }
    const bool anyCa = !entry.request.caPath.empty() || !entry.request.caStorePath.empty();
    // Without a key, the bundle may hold one: the check chooses the mode
    // once it has read the bundle, as a single run's does.
    const bool keyMayBeInBundle = !entry.request.certPath.empty() && !entry.request.host.empty();
    if (!keyMayBeInBundle && chooseMode(anyCa, !entry.request.certPath.empty(), !entry.request.keyPath.empty(),
                                        !entry.request.host.empty()) == CheckMode::none) {
        return "no check mode: a line needs \"cert\" and \"host\", and \"ca\" (or \"ca_store\") or \"key\" or both";
    }
    return std::nullopt;
}

}  // namespace

bool isBlankLine(std::string_view text) {
    return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

void applyDefaults(const ManifestDefaults& defaults, CheckRequest& request) {
    request.profile = defaults.profile;
    request.marginDays = defaults.marginDays;
    request.expiryBand = defaults.expiryBand;
    request.crlPaths = defaults.crlPaths;
    request.ocspPaths = defaults.ocspPaths;
    request.ctLogs = defaults.ctLogs;
}

ManifestEntry readManifestLine(std::string_view text, bool tooLong, std::size_t line,
                               const ManifestDefaults& defaults) {
    ManifestEntry entry;
    entry.line = line;
    entry.id = line;
    entry.request.marginDays = defaults.marginDays;
    entry.request.expiryBand = defaults.expiryBand;
    if (tooLong) {
        entry.error = fault(entry, "longer than 1 MiB");
        return entry;
    }
    // JSON text holds no NUL byte; the parser would end the text at one and
    // check what came before it.
    if (text.find('\0') != std::string_view::npos) {
        entry.error = fault(entry, "holds a NUL byte");
        return entry;
    }
    if (nestingDepth(text) > kMaxNesting) {
        entry.error = fault(entry, "nested deeper than " + std::to_string(kMaxNesting) + " levels");
        return entry;
    }
    const std::optional<WrittenFields> written = readWritten(text);
    const json object = written ? json::parse(written->parsable, nullptr, false) : json();
    if (!written || object.is_discarded() || !object.is_object()) {
        entry.error = fault(entry, "not a JSON object");
        return entry;
    }
    entry.writtenId = written->id;
    if (std::optional<std::string> why = readFields(object, *written, entry, defaults)) entry.error = fault(entry, *why);
    return entry;
}

CheckRun manifestFailure(const ManifestEntry& entry) {
    CheckRun report;
    report.host = entry.request.host;
    report.profile = entry.request.profile.kind;
    report.marginDays = entry.request.marginDays;
    report.expiryBand = entry.request.expiryBand;
    report.checkedAt = entry.request.now;
    for (Stage stage : kCheckedStages) report.checks.push_back({stage, StageStatus::notRun, {}});
    report.outcome = {outcomeOf(Stage::manifest).exitStatus, outcomeOf(Stage::manifest).code, Stage::manifest,
                      entry.error.value_or("")};
    return report;
}
