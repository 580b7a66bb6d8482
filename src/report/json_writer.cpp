/*
 * Streams a finished check run into one JSON object through a JsonOut, without building a document
 * first. Each jsonReport opens the object, puts the id first if there is one, lets writeReport add
 * the remaining fields and closes it. Most helpers write exactly one value and rely on the caller
 * having just written its key, so each of their branches must write something, null included. The
 * exceptions, writeReport, fileAndBlockOf and writeCertificateFacts, add whole members to an
 * object that is already open. Every object and array opened needs its own end call, since JsonOut
 * closes whichever is innermost.
 */
#include "json_writer.h"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "der.h"
#include "json_out.h"
#include "message_text.h"

namespace {

// Fields keep the order the schema lists them in, for people who read a
// report.

template <class T>
void orNull(JsonOut& out, const std::optional<T>& value) {
    if (!value) {
        out.null();
    } else if constexpr (std::is_integral_v<T>) {
        // The branch is chosen at compile time from T. A bool would count as integral too, but
        // std::to_chars does not accept one, so an optional bool cannot come through here;
        // writeSct writes its flag by hand.
        out.number(*value);
    } else {
        out.string(*value);
    }
}

void textOrNull(JsonOut& out, const std::string& text) {
    if (text.empty()) {
        out.null();
    } else {
        out.string(text);
    }
}

void strings(JsonOut& out, const std::vector<std::string>& texts) {
    out.array();
    for (const std::string& text : texts) out.string(text);
    out.end();
}

void stringsOrNull(JsonOut& out, const std::optional<std::vector<std::string>>& texts) {
    if (texts) {
        strings(out, *texts);
    } else {
        out.null();
    }
}

void writeBlock(JsonOut& out, const BlockRef& ref) {
    out.object().key("file").string(escapedText(ref.file)).key("block").number(ref.block).end();
}

// A finding or hint about a file as a whole (no certificate block loaded, a
// block the reader passed over) names block 0: the report gives its file
// and a null block.
void fileAndBlockOf(JsonOut& out, const std::optional<BlockRef>& ref) {
    // Both keys are written in each case. Without a reference both are null; with block 0 only the
    // block is.
    out.key("file");
    if (ref) {
        out.string(escapedText(ref->file));
    } else {
        out.null();
    }
    out.key("block");
    if (ref && ref->block != 0) {
        out.number(ref->block);
    } else {
        out.null();
    }
}

// A parameter given twice keeps its first place and its last value.
void writeParameters(JsonOut& out, const std::vector<std::pair<std::string, std::string>>& parameters) {
    // Holds views and pointers into parameters rather than copies, so it is usable only while that
    // vector stays unchanged. Given host=a, port=1, host=b, the second host finds the first entry
    // and redirects its pointer, and the result is {"host":"b","port":"1"}. Merging is needed
    // because JsonOut writes each key it is given, repeats included.
    std::vector<std::pair<std::string_view, const std::string*>> merged;
    for (const std::pair<std::string, std::string>& parameter : parameters) {
        const std::string_view name = parameter.first;
        auto same = std::find_if(merged.begin(), merged.end(), [name](const auto& kept) { return kept.first == name; });
        if (same == merged.end()) {
            merged.emplace_back(name, &parameter.second);
        } else {
            same->second = &parameter.second;
        }
    }
    out.object();
    for (const auto& [name, value] : merged) out.key(name).string(*value);
    out.end();
}

void writeFinding(JsonOut& out, const Finding& finding) {
    out.object().key("id").string(finding.id).key("severity").string(severityName(finding.severity));
    fileAndBlockOf(out, finding.certificate);
    out.key("text").string(finding.text).key("parameters");
    writeParameters(out, finding.parameters);
    out.end();
}

void writeCheck(JsonOut& out, const StageReport& check) {
    out.object().key("stage").string(stageName(check.stage)).key("status").string(statusName(check.status));
    out.key("findings").array();
    for (const Finding& finding : check.findings) writeFinding(out, finding);
    // The first end closes the findings array, the second the check's object.
    out.end().end();
}

void writeOutcome(JsonOut& out, const Outcome& outcome) {
    out.object().key("exit").number(outcome.exitStatus).key("code").number(outcome.code).key("stage");
    if (outcome.stage) {
        out.string(stageName(*outcome.stage));
    } else {
        out.null();
    }
    out.key("message").string(outcome.message).end();
}

void writePublicKey(JsonOut& out, const PublicKeyFacts& key) {
    out.object().key("type").string(key.type).key("bits");
    orNull(out, key.bits);
    out.key("curve");
    orNull(out, key.curve);
    out.end();
}

void writeTime(JsonOut& out, const std::optional<std::int64_t>& seconds) {
    if (seconds) {
        out.string(der::isoTime(*seconds));
    } else {
        out.null();
    }
}

void writeRevocation(JsonOut& out, const RevocationFacts& facts) {
    out.object().key("status").string(facts.status).key("source");
    orNull(out, facts.source);
    out.key("file");
    orNull(out, facts.file);
    out.key("this_update");
    writeTime(out, facts.thisUpdate);
    out.key("next_update");
    writeTime(out, facts.nextUpdate);
    out.key("revoked_at");
    writeTime(out, facts.revokedAt);
    out.key("reason");
    orNull(out, facts.reason);
    out.end();
}

void writeSct(JsonOut& out, const SctFacts& sct) {
    out.object().key("log_id").string(sct.logIdBase64).key("timestamp").number(sct.timestamp);
    // The same moment as the timestamp number before it, here as text made from seconds().
    out.key("time").string(der::isoTime(sct.seconds()));
    out.key("log");
    orNull(out, sct.log);
    out.key("operator");
    orNull(out, sct.operatorName);
    out.key("verified");
    // Three states: true, false, and null when no answer is held. Null must not be folded into
    // false.
    if (sct.verified) {
        out.boolean(*sct.verified);
    } else {
        out.null();
    }
    out.key("problem").string(sct.problem).end();
}

// The facts of a block that loaded; a block that did not has them all null.
void writeCertificateFacts(JsonOut& out, const CertificateFacts& facts) {
    const bool loaded = !facts.error;
    // Writes the key in either case but runs the callback only for a loaded block, so the facts of
    // a failed one are not read. A callback must write exactly one value, otherwise the next key
    // lands in the wrong place.
    auto fact = [&](const char* name, const auto& write) {
        out.key(name);
        if (loaded) {
            write();
        } else {
            out.null();
        }
    };
    fact("subject", [&] { out.string(facts.subject); });
    fact("issuer", [&] { out.string(facts.issuer); });
    fact("serial", [&] { out.string(facts.serialHex); });
    fact("not_before", [&] { out.string(der::isoTime(facts.notBefore)); });
    fact("not_after", [&] { out.string(der::isoTime(facts.notAfter)); });
    fact("seconds_left", [&] { out.number(facts.secondsLeft); });
    fact("sha256", [&] { out.string(facts.sha256Hex); });
    fact("public_key", [&] { writePublicKey(out, facts.publicKey); });
    fact("signature_algorithm", [&] {
        out.object().key("oid").string(facts.signatureAlgorithm.oid).key("name").string(facts.signatureAlgorithm.name).end();
    });
    fact("dns_names", [&] { strings(out, facts.dnsNames); });
    fact("ip_addresses", [&] { strings(out, facts.ipAddresses); });
    fact("san_count", [&] { out.number(facts.sanCount); });
    fact("is_ca", [&] { out.boolean(facts.isCa); });
    // Null here has two causes: the block did not load, or it loaded and the optional is empty.
    // The error field written by writeCertificate tells them apart.
    fact("path_length", [&] { orNull(out, facts.pathLength); });
    fact("key_usage", [&] { stringsOrNull(out, facts.keyUsage); });
    fact("extended_key_usage", [&] { stringsOrNull(out, facts.extendedKeyUsage); });
    fact("subject_key_id", [&] { orNull(out, facts.subjectKeyIdHex); });
    fact("authority_key_id", [&] { orNull(out, facts.authorityKeyIdHex); });
    fact("ca_issuers", [&] { strings(out, facts.caIssuers); });
    fact("on_chain", [&] { out.boolean(facts.onChain); });
    fact("revocation", [&] {
        if (facts.revocation) {
            writeRevocation(out, *facts.revocation);
        } else {
            out.null();
        }
    });
    fact("scts", [&] {
        out.array();
        for (const SctFacts& sct : facts.scts) writeSct(out, sct);
        out.end();
    });
}

void writeCertificate(JsonOut& out, const CertificateFacts& facts) {
    out.object().key("file").string(escapedText(facts.ref.file)).key("block").number(facts.ref.block);
    // An entry of a format of no lines (DER, PKCS #7) has none.
    out.key("line");
    // The explicit optional gives both arms one type, from which orNull can deduce T.
    orNull(out, facts.line == 0 ? std::nullopt : std::optional<std::size_t>(facts.line));
    out.key("role").string(roleName(facts.role)).key("error");
    orNull(out, facts.error);
    writeCertificateFacts(out, facts);
    out.end();
}

void writeKey(JsonOut& out, const std::optional<KeyFacts>& key) {
    // An absent key is a single null, not an object of nulls, so the function must return before
    // opening one.
    if (!key) {
        out.null();
        return;
    }
    out.object().key("file").string(escapedText(key->file)).key("label").string(escapedText(key->label)).key("format").string(key->format);
    out.key("encryption");
    orNull(out, key->encryption);
    out.key("public_key");
    writePublicKey(out, key->publicKey);
    out.key("matches");
    if (key->matches) {
        writeBlock(out, *key->matches);
    } else {
        out.null();
    }
    out.end();
}

void writeHint(JsonOut& out, const Finding& hint) {
    // Unlike writeFinding, this takes the text from hintText, leaves out severity and parameters,
    // and adds a line.
    out.object().key("id").string(hint.id).key("text").string(hintText(hint));
    fileAndBlockOf(out, hint.certificate);
    out.key("line");
    orNull(out, hint.line);
    out.end();
}

// Calls write(out, item) for each item, so the writers above can be passed by name. An empty
// vector gives [], not null.
template <class T, class Write>
void arrayOf(JsonOut& out, const std::vector<T>& items, Write write) {
    out.array();
    for (const T& item : items) write(out, item);
    out.end();
}

// Every field after the id.
void writeReport(JsonOut& out, const CheckRun& checkRun) {
    // Expects an object that is already open and leaves it open, which lets the batch form put its
    // id in front.
    out.key("schema_version").number(kReportSchemaVersion);
    out.key("tool").string("certcheck-report").key("version").string(CERTCHECK_VERSION);
    out.key("profile").string(profileName(checkRun.profile)).key("margin_days").number(checkRun.marginDays);
    out.key("checked_at").string(der::isoTime(checkRun.checkedAt)).key("mode");
    // A run without a mode is tested for here, so the report holds null rather than an empty name.
    if (checkRun.mode == CheckMode::none) {
        out.null();
    } else {
        out.string(modeName(checkRun.mode));
    }
    out.key("host");
    textOrNull(out, escapedText(checkRun.host));
    out.key("outcome");
    writeOutcome(out, checkRun.outcome);
    out.key("checks");
    arrayOf(out, checkRun.checks, writeCheck);
    out.key("certificates");
    arrayOf(out, checkRun.certificates, writeCertificate);
    out.key("chain");
    arrayOf(out, checkRun.chain, writeBlock);
    out.key("key");
    writeKey(out, checkRun.key);
    out.key("hints");
    arrayOf(out, checkRun.hints, writeHint);
}

// A starting capacity, not a limit: a longer report makes the string grow.
constexpr std::size_t kTypicalReport = 4096;

}  // namespace

std::string jsonReport(const CheckRun& checkRun) {
    std::string line;
    line.reserve(kTypicalReport);
    JsonOut out(line);
    out.object();
    writeReport(out, checkRun);
    out.end();
    return line;
}

IdText idText(const nlohmann::json& id) {
    // The id is whatever value the manifest held, its key order kept; a
    // scanned directory's name need not be UTF-8, and is shown as the rest
    // of the report shows such bytes.
    const std::string dumped = id.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
    IdText text;
    // The dump has already replaced bytes that are not UTF-8, so the parse does not fail on them.
    // The round trip also turns the value into the ordered_json that JsonOut::value takes, with
    // its members in the order dumped.
    JsonOut(text.json).value(nlohmann::ordered_json::parse(dumped));
    return text;
}

std::string jsonReport(const CheckRun& checkRun, const IdText& id) {
    std::string line;
    line.reserve(kTypicalReport);
    JsonOut out(line);
    // The id is inserted unchecked, so it has to be one complete JSON value already. An empty text
    // would give "id":, and break the line.
    out.object().key("id").raw(id.json);
    writeReport(out, checkRun);
    out.end();
    return line;
}

std::string jsonReport(const CheckRun& checkRun, const nlohmann::json& id) {
    // Converts the id anew on each call; a caller that reports the same id again can keep the
    // IdText and use the overload above.
    return jsonReport(checkRun, idText(id));
}
