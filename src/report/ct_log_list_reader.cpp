/*
 * Parses a JSON log list into a CtLogList, accepting it whole or returning the first error met.
 * readCtLogList bounds the file size and passes the text to parseCtLogList, which walks the
 * operators and their logs down to each key and state. An Error that tests false means success
 * throughout. Within a log the key is read first, since the log id is checked against the key's
 * decoded bytes. Sorting comes last, when all operators' logs are in.
 */
#include "ct_log_list_reader.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "der.h"
#include "digest.h"
#include "file_reader.h"

namespace {

using nlohmann::json;

Error refused(const std::string& why) { return Error::failure("CT log list: " + why); }

// Standard base64 with its padding, nothing else.
std::optional<std::string> base64Decoded(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    // EVP_DecodeBlock skips white space around its input, so the alphabet is checked here first.
    if (text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") != std::string::npos) {
        return std::nullopt;
    }
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    // The first "=" must lie within the final padding. "A=B=" has padding 1 but its first "=" at
    // 1, before 3, and is refused; with no "=" at all find gives npos, which passes.
    if (text.find('=') < text.size() - padding) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (size < 0 || static_cast<std::size_t>(size) != out.size()) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes: "QQ==" decodes to three bytes, and dropping
    // two leaves the single byte "A".
    out.resize(out.size() - padding);
    return out;
}

// Decimal digits only, as many as the field has.
std::optional<int> digitsAt(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        // Running past the end counts as a missing digit, so callers need not check the length for
        // this.
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "2024-05-01T00:00:00Z", a fraction of a second allowed and dropped.
std::optional<std::int64_t> rfc3339Seconds(std::string_view text) {
    // The minimum of 20 characters also keeps the fixed positions read below within the text.
    if (text.size() < 20 || text.size() > 40 || text.back() != 'Z') return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') return std::nullopt;
    const std::optional<int> year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2),
                             hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    // What stands between the seconds and the "Z": empty at 20 characters, ".25" for
    // "2024-05-01T00:00:00.25Z". A lone "." is refused.
    const std::string_view rest = text.substr(19, text.size() - 20);
    if (!rest.empty() && (rest.front() != '.' || rest.size() < 2 ||
                          rest.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
        return std::nullopt;
    }
    // A leap second, written as 60, is refused too.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const std::int64_t seconds = der::secondsSinceEpoch(*year, *month, *day, *hour, *minute, *second);
    // A day past its month's end (02-30) comes back as another date.
    if (der::isoTime(seconds) != std::string(text.substr(0, 19)) + "Z") return std::nullopt;
    return seconds;
}

// A member of another type is treated like a missing one. The pointer refers into `object` and
// holds only while that value lives unchanged.
const std::string* stringAt(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

constexpr std::array<std::pair<std::string_view, CtLogState>, 6> kStates = {{
    {"pending", CtLogState::pending},
    {"qualified", CtLogState::qualified},
    {"usable", CtLogState::usable},
    {"readonly", CtLogState::readOnly},
    {"retired", CtLogState::retired},
    {"rejected", CtLogState::rejected},
}};

// The state's name is the key of the object's single member, as in {"usable": {"timestamp":
// "..."}}, so two members would be ambiguous. Messages carry no list prefix here because readLog
// wraps them with refused. `out` is written only after every check has passed.
Error readState(const json& log, CtLog& out) {
    const auto state = log.find("state");
    if (state == log.end() || !state->is_object() || state->size() != 1) return Error::failure("a state must name one state");
    const std::string& name = state->begin().key();
    const json& value = state->begin().value();
    const auto* known = std::find_if(kStates.begin(), kStates.end(), [&name](const auto& s) { return s.first == name; });
    if (known == kStates.end()) return Error::failure("unknown log state \"" + name + "\"");
    const std::string* timestamp = value.is_object() ? stringAt(value, "timestamp") : nullptr;
    const std::optional<std::int64_t> since = timestamp ? rfc3339Seconds(*timestamp) : std::nullopt;
    if (!since) return Error::failure("the \"" + name + "\" state has no RFC 3339 timestamp");
    out.state = known->second;
    out.stateSince = *since;
    return {};
}

Error readKey(const std::string& base64, CtLog& out) {
    std::optional<std::string> der = base64Decoded(base64);
    if (!der) return refused("a key is not base64");
    const auto* bytes = reinterpret_cast<const unsigned char*>(der->data());
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &bytes, static_cast<long>(der->size()));
    // d2i_PUBKEY moves `bytes` past what it parsed, so a pointer short of the end means trailing
    // data, which is refused as well.
    if (key == nullptr || bytes != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) {
        // Covers both failures: EVP_PKEY_free does nothing on null.
        EVP_PKEY_free(key);
        return refused("a key is not a SubjectPublicKeyInfo");
    }
    // From here `out` owns the key and frees it through the given deleter.
    out.key.reset(key, EVP_PKEY_free);
    out.keyDer = std::move(*der);
    return {};
}

Error readLog(const json& log, const std::string& operatorName, CtLogList& list) {
    if (!log.is_object()) return refused("a log is not an object");
    CtLog out;
    out.operatorName = operatorName;
    const std::string* description = stringAt(log, "description");
    const std::string* logId = stringAt(log, "log_id");
    const std::string* key = stringAt(log, "key");
    if (!logId || !key) return refused("a log of \"" + operatorName + "\" has no \"log_id\" or \"key\"");
    if (description) out.description = *description;
    // Has to come before the id check, since it fills the keyDer that is hashed there.
    if (Error e = readKey(*key, out)) return e;
    const std::optional<std::string> id = base64Decoded(*logId);
    // Both sides are raw digest bytes; the base64 form is used only in messages.
    if (!id || *id != digestOf(NID_sha256, out.keyDer)) return refused("log id " + *logId + " is not its key's SHA-256");
    out.logId = *id;
    if (Error e = readState(log, out)) return refused(e.message() + " (log " + *logId + ")");
    list.logs.push_back(std::move(out));
    return {};
}

Error readOperator(const json& entry, CtLogList& list) {
    const std::string* name = entry.is_object() ? stringAt(entry, "name") : nullptr;
    if (!name) return refused("an operator has no \"name\"");
    // Both members are optional; an operator with neither adds no logs and is no error.
    for (const char* member : {"logs", "tiled_logs"}) {
        const auto logs = entry.find(member);
        if (logs == entry.end()) continue;
        if (!logs->is_array()) return refused(std::string("\"") + member + "\" of \"" + *name + "\" is not an array");
        for (const json& log : *logs) {
            if (Error e = readLog(log, *name, list)) return e;
        }
    }
    return {};
}

}  // namespace

Result<CtLogList> parseCtLogList(std::string_view text) {
    bool tooDeep = false;
    // Values nested past the bound are dropped as they are read, so no
    // deep tree is ever built (or torn down, which recurses).
    const json::parser_callback_t bounded = [&tooDeep](int depth, json::parse_event_t, json&) {
        // Depth 16 is kept; at 17 the value is dropped and the flag set.
        if (static_cast<std::size_t>(depth) <= kMaxCtLogListNesting) return true;
        tooDeep = true;
        return false;
    };
    const json root = json::parse(text.begin(), text.end(), bounded, /*allow_exceptions=*/false);
    // Checked before the tree is used, since dropped values leave it incomplete although the text
    // may be valid JSON.
    if (tooDeep) return refused("nested deeper than " + std::to_string(kMaxCtLogListNesting));
    // With exceptions off, a syntax error shows up as a discarded value.
    if (root.is_discarded()) return refused("not JSON");
    const auto operators = root.is_object() ? root.find("operators") : root.end();
    if (!root.is_object() || operators == root.end() || !operators->is_array()) {
        return refused("no \"operators\" array");
    }
    CtLogList list;
    for (const json& entry : *operators) {
        if (Error e = readOperator(entry, list)) return e;
    }
    // Done once over the whole list, so an id shared by two operators is found too.
    if (!list.sortById()) return refused("a log id appears twice");
    return list;
}

Result<CtLogList> readCtLogList(const std::string& path) {
    std::string text;
    if (Error e = readFile(path, text, kMaxCtLogListSize)) return e;
    Result<CtLogList> list = parseCtLogList(text);
    // The parser knows only the text, so the path is added here.
    if (!list.ok()) return Error::failure(path + ": " + list.error().message());
    return list;
}
