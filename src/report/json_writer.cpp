#include "json_writer.h"

#include <nlohmann/json.hpp>

#include "der.h"
#include "json_line.h"

namespace {

// Fields keep the order the schema lists them in, for people who read a
// report.
using Json = nlohmann::ordered_json;

template <class T>
Json orNull(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json textOrNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

Json blockJson(const BlockRef& ref) {
    return Json{{"file", ref.file}, {"block", ref.block}};
}

// A finding or hint about a file as a whole (no certificate block loaded, a
// block the reader passed over) names block 0: the report gives its file
// and a null block.
Json fileOf(const std::optional<BlockRef>& ref) {
    return ref ? Json(ref->file) : Json(nullptr);
}
Json blockOf(const std::optional<BlockRef>& ref) {
    return ref && ref->block != 0 ? Json(ref->block) : Json(nullptr);
}

Json findingJson(const Finding& finding) {
    Json parameters = Json::object();
    for (const auto& [name, value] : finding.parameters) parameters[name] = value;
    return Json{{"id", finding.id},
                {"severity", severityName(finding.severity)},
                {"file", fileOf(finding.certificate)},
                {"block", blockOf(finding.certificate)},
                {"text", finding.text},
                {"parameters", std::move(parameters)}};
}

Json checkJson(const StageReport& check) {
    Json findings = Json::array();
    for (const Finding& finding : check.findings) findings.push_back(findingJson(finding));
    return Json{{"stage", stageName(check.stage)}, {"status", statusName(check.status)}, {"findings", findings}};
}

Json outcomeJson(const Outcome& outcome) {
    return Json{{"exit", outcome.exitStatus},
                {"code", outcome.code},
                {"stage", outcome.stage ? Json(stageName(*outcome.stage)) : Json(nullptr)},
                {"message", outcome.message}};
}

Json publicKeyJson(const PublicKeyFacts& key) {
    return Json{{"type", key.type}, {"bits", orNull(key.bits)}, {"curve", orNull(key.curve)}};
}

// The facts of a block that loaded; a block that did not has them all null.
void addCertificateFacts(Json& entry, const CertificateFacts& facts) {
    const bool loaded = !facts.error;
    auto fact = [&](const char* name, Json value) { entry[name] = loaded ? std::move(value) : Json(nullptr); };
    fact("subject", facts.subject);
    fact("issuer", facts.issuer);
    fact("serial", facts.serialHex);
    fact("not_before", der::isoTime(facts.notBefore));
    fact("not_after", der::isoTime(facts.notAfter));
    fact("seconds_left", facts.secondsLeft);
    fact("sha256", facts.sha256Hex);
    fact("public_key", publicKeyJson(facts.publicKey));
    fact("signature_algorithm",
         Json{{"oid", facts.signatureAlgorithm.oid}, {"name", facts.signatureAlgorithm.name}});
    fact("dns_names", facts.dnsNames);
    fact("ip_addresses", facts.ipAddresses);
    fact("san_count", facts.sanCount);
    fact("is_ca", facts.isCa);
    fact("path_length", orNull(facts.pathLength));
    fact("key_usage", orNull(facts.keyUsage));
    fact("extended_key_usage", orNull(facts.extendedKeyUsage));
    fact("subject_key_id", orNull(facts.subjectKeyIdHex));
    fact("authority_key_id", orNull(facts.authorityKeyIdHex));
    fact("ca_issuers", facts.caIssuers);
    fact("on_chain", facts.onChain);
}

Json certificateJson(const CertificateFacts& facts) {
    Json entry{{"file", facts.ref.file},
               {"block", facts.ref.block},
               {"line", facts.line},
               {"role", roleName(facts.role)},
               {"error", orNull(facts.error)}};
    addCertificateFacts(entry, facts);
    return entry;
}

Json keyJson(const std::optional<KeyFacts>& key) {
    if (!key) return nullptr;
    return Json{{"file", key->file},
                {"label", key->label},
                {"format", key->format},
                {"encryption", orNull(key->encryption)},
                {"public_key", publicKeyJson(key->publicKey)},
                {"matches", key->matches ? blockJson(*key->matches) : Json(nullptr)}};
}

Json hintJson(const Hint& hint) {
    return Json{{"id", hint.id},
                {"text", hint.text},
                {"file", fileOf(hint.certificate)},
                {"block", blockOf(hint.certificate)},
                {"line", orNull(hint.line)}};
}

template <class T, class Convert>
Json arrayOf(const std::vector<T>& items, Convert convert) {
    Json array = Json::array();
    for (const T& item : items) array.push_back(convert(item));
    return array;
}

}  // namespace

Json reportDocument(const CheckRun& checkRun, std::string_view profile) {
    return Json{
        {"schema_version", kReportSchemaVersion},
        {"tool", "certcheck-report"},
        {"version", CERTCHECK_VERSION},
        {"profile", profile},
        {"margin_days", checkRun.marginDays},
        {"checked_at", der::isoTime(checkRun.checkedAt)},
        {"mode", checkRun.mode == CheckMode::none ? Json(nullptr) : Json(modeName(checkRun.mode))},
        {"host", textOrNull(checkRun.host)},
        {"outcome", outcomeJson(checkRun.outcome)},
        {"checks", arrayOf(checkRun.checks, checkJson)},
        {"certificates", arrayOf(checkRun.certificates, certificateJson)},
        {"chain", arrayOf(checkRun.chain, blockJson)},
        {"key", keyJson(checkRun.key)},
        {"hints", arrayOf(checkRun.hints, hintJson)},
    };
}

std::string jsonLine(const Json& document) {
    std::string line;
    line.reserve(4096);  // a typical report's size
    appendJsonLine(document, line);
    return line;
}

std::string jsonReport(const CheckRun& checkRun, std::string_view profile) {
    return jsonLine(reportDocument(checkRun, profile));
}

std::string jsonReport(const CheckRun& checkRun, std::string_view profile, const nlohmann::json& id) {
    Json report = Json::object();
    // The id is whatever value the manifest held, its key order kept.
    report["id"] = Json::parse(id.dump());
    // Moved in, not copied: the document is most of the work of a line.
    Json document = reportDocument(checkRun, profile);
    for (auto& [key, value] : document.items()) report.emplace(key, std::move(value));
    return jsonLine(report);
}
