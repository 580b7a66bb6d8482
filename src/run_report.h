#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check_mode.h"
#include "error.h"
#include "expiry_band.h"
#include "revocation_facts.h"
#include "stages.h"
#include "verification_profile.h"

// What a run of every check found on one certificate set, as data: each
// stage's status and findings, the outcome, the certificates' and the key's
// facts, the chain and the hints. The runner (check_run.h) fills it, and
// the facts and hints that stand below the runner fill their parts; the
// writers read it and nothing else.

inline constexpr Stage kCheckedStages[] = {Stage::loadCa, Stage::loadCert, Stage::loadKey, Stage::expiry,
                                           Stage::host,   Stage::pair,     Stage::chain};

enum class StageStatus { passed, failed, notRun };

struct StageReport {
    Stage stage = Stage::mode;
    StageStatus status = StageStatus::notRun;
    std::vector<Finding> findings;
};

// The exit status, the code and the message of the run, and the stage that
// failed (none on success).
struct Outcome {
    int exitStatus = 0;
    unsigned code = 0;
    std::optional<Stage> stage;
    std::string message;
};

// A public key as a report names it: type "RSA", "RSA-PSS", "EC", "Ed25519",
// "Ed448" or "DSA"; bits where the type has a size; the curve's NIST name
// ("P-256") where it has one, else its SECG name.
struct PublicKeyFacts {
    std::string type;
    std::optional<int> bits;
    std::optional<std::string> curve;
};

struct AlgorithmFacts {
    std::string oid;   // dotted
    std::string name;  // as the RFCs spell it: "sha256WithRSAEncryption"
};

enum class Role { ca, server, intermediate };

// An SCT the certificate carries, as a report shows it. Without a log list
// nothing is checked: log, operator and verified are absent.
struct SctFacts {
    std::string logIdBase64;
    std::uint64_t timestamp = 0;  // milliseconds since the epoch
    std::optional<std::string> log, operatorName;  // the list's description and operator
    std::optional<bool> verified;
    std::string problem;  // why it is not verified, or does not count; empty when it does

    // The timestamp in whole seconds, at most 9999-12-31T23:59:59Z, the
    // last time a report writes.
    std::int64_t seconds() const {
        constexpr std::uint64_t kLastSecond = 253402300799;
        return static_cast<std::int64_t>(timestamp / 1000 < kLastSecond ? timestamp / 1000 : kLastSecond);
    }
};

// One block of the CA file (its first only) or of the bundle. A block that
// did not load has `error` and nothing else; the blocks after it are not
// listed.
struct CertificateFacts {
    BlockRef ref;
    std::size_t line = 0;  // of its BEGIN line, from 1
    Role role = Role::server;
    std::optional<std::string> error;

    std::string subject, issuer;  // as messages print names
    std::string serialHex;        // lower case, no separators
    std::int64_t notBefore = 0, notAfter = 0;  // seconds since the epoch
    std::int64_t secondsLeft = 0;              // to notAfter from the run's time
    std::string sha256Hex;                     // of the DER
    PublicKeyFacts publicKey;
    AlgorithmFacts signatureAlgorithm;
    std::vector<std::string> dnsNames, ipAddresses;  // at most kMaxListedNames each
    std::size_t sanCount = 0;                        // entries of every type
    bool isCa = false;
    std::optional<std::int64_t> pathLength;                       // absent: no limit
    std::optional<std::vector<std::string>> keyUsage;             // absent: no extension
    std::optional<std::vector<std::string>> extendedKeyUsage;     // RFC names, or dotted
    std::optional<std::string> subjectKeyIdHex, authorityKeyIdHex;
    std::vector<std::string> caIssuers;  // authority information access URLs
    bool onChain = false;
    // For a certificate below the anchor on the chain (the leaf alone in a
    // pair check): what the revocation evidence given says of it.
    std::optional<RevocationFacts> revocation;
    std::vector<SctFacts> scts;  // those embedded in the certificate (RFC 6962 §3.3)
};
inline constexpr std::size_t kMaxListedNames = 100;

struct KeyFacts {
    std::string file;
    std::string label;                      // of its PEM block
    std::string format;                     // "PKCS #1", "PKCS #8", "SEC 1", "encrypted PKCS #8"
    std::optional<std::string> encryption;  // the DEK-Info cipher or the PBES2 scheme
    PublicKeyFacts publicKey;
    std::optional<BlockRef> matches;  // the certificate whose public key it is
};

struct CheckRun {
    CheckMode mode = CheckMode::none;
    VerificationProfile::Kind profile = VerificationProfile::Kind::standard;
    std::string host;
    std::int64_t marginDays = 30;
    ExpiryBand expiryBand;  // the warning band before the margin
    std::time_t checkedAt = 0;
    Outcome outcome;
    std::vector<StageReport> checks;  // the seven of kCheckedStages, in order
    std::vector<CertificateFacts> certificates;
    std::vector<BlockRef> chain;  // leaf first, anchor last; on failure the deepest attempt
    std::optional<KeyFacts> key;
    // Advice that changes no outcome: findings of Severity::hint.
    std::vector<Finding> hints;
};

// Names as reports and scripts spell them.
std::string_view stageName(Stage stage);        // "load-ca"
std::string_view statusName(StageStatus status);  // "not-run"
std::string_view modeName(CheckMode mode);      // "full"; "" for none
std::string_view roleName(Role role);
std::string_view severityName(Severity severity);
std::string_view profileName(VerificationProfile::Kind profile);  // "default", "web"

// A hint's text as reports show it. A rule of the web profile, which a run
// under the default profile lists as a hint, says first what browsers make
// of it, by the severity its id is declared with.
std::string hintText(const Finding& hint);
