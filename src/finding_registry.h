#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "stages.h"

// Every finding id the tools report, declared once, with its severity and
// the stages that report it. Scripts match on the ids, and the report's
// schema enumerates them (a test holds the schema and this list equal), so
// an id is never written where it arises: a FindingId made from a literal
// that is not declared here does not compile.

// How much a finding weighs: an error decides the outcome of its check (a
// failure: what the verifier or browsers refuse); a warning is what the
// rules forbid an issuer while clients still connect; a hint is advice about
// the material. Neither of the last two changes an outcome.
enum class Severity { error, warning, hint };

using StageSet = std::uint32_t;
constexpr StageSet stageSet(Stage stage) { return StageSet{1} << static_cast<unsigned>(stage); }
constexpr StageSet operator|(Stage a, Stage b) { return stageSet(a) | stageSet(b); }
constexpr StageSet operator|(StageSet a, Stage b) { return a | stageSet(b); }

struct FindingKind {
    std::string_view id;
    Severity severity;
    // Where a check lists it; none for a hint, which the report lists apart
    // from every check. A warning has exactly one stage.
    StageSet stages;
};

namespace findings {

inline constexpr StageSet kAdvice = 0;
inline constexpr StageSet kFileLoads = Stage::loadCa | Stage::loadCert | Stage::loadKey;
inline constexpr StageSet kCertificateLoads = Stage::loadCa | Stage::loadCert;

// Grouped by what they concern; the order is the schema's.
inline constexpr FindingKind kAll[] = {
    // Reading the files.
    {"file.unreadable", Severity::error, kFileLoads},
    {"pem.no-block", Severity::error, kFileLoads},
    {"certificate.malformed", Severity::error, kCertificateLoads},
    {"pkcs12.malformed", Severity::error, stageSet(Stage::loadCert)},
    {"pkcs12.unsupported-bag", Severity::error, stageSet(Stage::loadCert)},
    {"pkcs12.no-mac", Severity::error, stageSet(Stage::loadKey)},
    {"bundle.key-count", Severity::error, stageSet(Stage::loadKey)},
    {"store.unreadable", Severity::error, stageSet(Stage::loadCa)},
    {"store.no-anchor", Severity::error, stageSet(Stage::loadCa)},
    {"store.entry-skipped", Severity::warning, stageSet(Stage::loadCa)},
    {"der.malformed", Severity::error, kCertificateLoads},
    {"pkcs7.malformed", Severity::error, kCertificateLoads},
    {"pkcs7.signed", Severity::error, kCertificateLoads},
    {"pkcs7.no-certificate", Severity::error, kCertificateLoads},
    {"pkcs7.leaf-ambiguous", Severity::error, stageSet(Stage::loadCert)},
    // The private key.
    {"key.not-a-key", Severity::error, stageSet(Stage::loadKey)},
    {"key.malformed", Severity::error, stageSet(Stage::loadKey)},
    {"key.inconsistent", Severity::error, stageSet(Stage::loadKey)},
    {"key.unsupported", Severity::error, stageSet(Stage::loadKey)},
    {"key.over-limit", Severity::error, stageSet(Stage::loadKey)},
    {"key.wrong-pass-phrase", Severity::error, stageSet(Stage::loadKey)},
    {"key.pass-phrase-unreadable", Severity::error, stageSet(Stage::loadKey)},
    // Validity left.
    {"expiry.expired", Severity::error, stageSet(Stage::expiry)},
    {"expiry.soon", Severity::error, stageSet(Stage::expiry)},
    {"expiry.near", Severity::warning, stageSet(Stage::expiry)},
    // The host name.
    {"host.mismatch", Severity::error, stageSet(Stage::host)},
    {"host.malformed-names", Severity::error, stageSet(Stage::host)},
    // The key pair.
    {"pair.mismatch", Severity::error, stageSet(Stage::pair)},
    {"pair.no-key", Severity::error, stageSet(Stage::pair)},
    {"pair.unreadable", Severity::error, stageSet(Stage::pair)},
    // The chain.
    {"chain.no-issuer", Severity::error, stageSet(Stage::chain)},
    {"chain.bad-signature", Severity::error, stageSet(Stage::chain)},
    {"chain.weak-digest", Severity::error, stageSet(Stage::chain)},
    {"chain.expired", Severity::error, stageSet(Stage::chain)},
    {"chain.not-yet-valid", Severity::error, stageSet(Stage::chain)},
    {"chain.not-ca", Severity::error, stageSet(Stage::chain)},
    {"chain.key-usage", Severity::error, stageSet(Stage::chain)},
    {"chain.server-auth", Severity::error, stageSet(Stage::chain)},
    {"chain.path-length", Severity::error, stageSet(Stage::chain)},
    {"chain.name-constraints", Severity::error, stageSet(Stage::chain)},
    {"chain.critical-extension", Severity::error, stageSet(Stage::chain)},
    {"chain.too-long", Severity::error, stageSet(Stage::chain)},
    {"chain.work-limit", Severity::error, stageSet(Stage::chain)},
    // The web profile; under the default profile they are listed as hints.
    {"web.san-required", Severity::error, stageSet(Stage::host)},
    {"web.san-malformed", Severity::error, stageSet(Stage::host)},
    {"web.san-criticality", Severity::error, stageSet(Stage::host)},
    {"web.cn-not-in-san", Severity::warning, stageSet(Stage::host)},
    {"web.key-strength", Severity::error, Stage::pair | Stage::chain},
    {"web.signature-algorithm", Severity::error, stageSet(Stage::chain)},
    {"web.leaf-profile", Severity::error, stageSet(Stage::chain)},
    {"web.ca-profile", Severity::error, stageSet(Stage::chain)},
    {"web.aki-required", Severity::error, stageSet(Stage::chain)},
    {"web.aia-malformed", Severity::error, stageSet(Stage::chain)},
    {"web.nc-all-names", Severity::error, stageSet(Stage::chain)},
    {"web.nc-wildcard", Severity::error, stageSet(Stage::chain)},
    {"web.nc-malformed", Severity::error, stageSet(Stage::chain)},
    {"web.nc-budget", Severity::error, stageSet(Stage::chain)},
    {"web.validity-too-long", Severity::warning, stageSet(Stage::expiry)},
    {"web.validity-refused", Severity::error, stageSet(Stage::chain)},
    {"web.serial-number", Severity::warning, stageSet(Stage::chain)},
    {"web.leaf-key-usage", Severity::warning, stageSet(Stage::chain)},
    {"web.leaf-eku-absent", Severity::error, stageSet(Stage::chain)},
    {"web.leaf-eku-missing", Severity::warning, stageSet(Stage::chain)},
    {"web.signature-curve-digest", Severity::warning, stageSet(Stage::chain)},
    {"web.internal-name", Severity::warning, stageSet(Stage::chain)},
    {"web.wildcard-private-suffix", Severity::warning, stageSet(Stage::chain)},
    {"web.suffix-list-missing", Severity::warning, stageSet(Stage::chain)},
    // Advice about the material.
    {"pem.byte-order-mark", Severity::hint, kAdvice},
    {"pem.block-skipped", Severity::hint, kAdvice},
    {"pem.strict-readers-refuse", Severity::hint, kAdvice},
    {"bundle.not-certificate", Severity::hint, kAdvice},
    {"bundle.holds-key", Severity::hint, kAdvice},
    {"bundle.order-inferred", Severity::hint, kAdvice},
    {"bundle.server-not-first", Severity::hint, kAdvice},
    {"bundle.contains-ca", Severity::hint, kAdvice},
    {"bundle.unused-block", Severity::hint, kAdvice},
    {"chain.issuer-url", Severity::hint, kAdvice},
    {"key.matches-none", Severity::hint, kAdvice},
    {"key.matches-other-block", Severity::hint, kAdvice},
    {"key.rsa-small", Severity::hint, kAdvice},
    {"key.parameters-first", Severity::hint, kAdvice},
    {"expiry.not-yet-valid", Severity::hint, kAdvice},
    {"scan.host-assumed", Severity::hint, kAdvice},
    // Revocation: the CRLs and OCSP responses a run is handed.
    {"revocation.revoked", Severity::error, stageSet(Stage::chain)},
    {"revocation.crl-stale", Severity::warning, stageSet(Stage::chain)},
    {"revocation.evidence-unusable", Severity::warning, stageSet(Stage::chain)},
    {"revocation.unknown", Severity::warning, stageSet(Stage::chain)},
    {"revocation.must-staple", Severity::warning, stageSet(Stage::chain)},
    {"revocation.not-checked", Severity::hint, kAdvice},
    // Certificate Transparency, judged with a log list: under the web
    // profile a failure of the chain stage, under the default one a hint.
    {"ct.policy", Severity::error, stageSet(Stage::chain)},
    // Sets read from a server's configuration (nginx, Apache, HAProxy).
    {"server.no-host", Severity::hint, kAdvice},
    {"server.wildcard-name", Severity::hint, kAdvice},
    {"server.name-skipped", Severity::hint, kAdvice},
    {"server.name-pattern", Severity::warning, stageSet(Stage::host)},
    {"server.variable", Severity::warning, stageSet(Stage::loadCert)},
    // Reading an Apache httpd configuration.
    {"apache.pass-phrase-program", Severity::warning, stageSet(Stage::loadKey)},
    {"apache.chain-from-ca", Severity::hint, kAdvice},
    // What a HAProxy configuration's reading found about a set.
    {"haproxy.names-from-certificate", Severity::hint, kAdvice},
    {"haproxy.condition-not-evaluated", Severity::warning, stageSet(Stage::loadCert)},
    // Kubernetes dumps: a secret's values, and the secrets Ingresses name.
    {"kubernetes.value-missing", Severity::error, kFileLoads},
    {"kubernetes.value-undecodable", Severity::error, kFileLoads},
    {"kubernetes.secret-missing", Severity::error, stageSet(Stage::loadCert)},
    {"kubernetes.no-host", Severity::hint, kAdvice},
};

// The declared kind of this id, or null.
const FindingKind* kindOf(std::string_view id);

// The stage whose check lists a finding of this id: a warning's one stage,
// the first in the stage order of an error's; none for advice or an id not
// declared.
std::optional<Stage> listingStage(std::string_view id);

}  // namespace findings

// A declared finding id, or none (a helper's failure, which the check that
// reports it names). Made from a literal at compile time only, so every id
// in the code is one of the list above.
class FindingId {
public:
    constexpr FindingId() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): ids are written as literals
    consteval FindingId(const char* id) : index_(indexOf(id)) {}

    bool empty() const { return index_ < 0; }
    std::string_view name() const { return empty() ? std::string_view() : findings::kAll[index_].id; }
    // Severity::error for none.
    Severity severity() const { return empty() ? Severity::error : findings::kAll[index_].severity; }

private:
    static consteval int indexOf(std::string_view id) {
        for (std::size_t i = 0; i < std::size(findings::kAll); ++i) {
            if (findings::kAll[i].id == id) return static_cast<int>(i);
        }
        // Reached only for an undeclared id, which then fails to compile.
        throw "a finding id that finding_registry.h does not declare";
    }

    int index_ = -1;
};
