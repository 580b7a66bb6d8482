#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificate.h"
#include "ct_log_list.h"
#include "file_reader.h"
#include "run_report.h"
#include "verification_profile.h"

class AnchorCache;
class SignatureCache;

// A run of every check on one certificate set, kept as data for a report.
// Its files may be PEM, DER or PKCS #7 (certificate_source.h), and DER keys.
// Loading stops at the first file that fails to load (no later file is
// opened); once everything has loaded, every check of the mode runs,
// whatever the others found. The outcome is the first failure in the stage
// order, so it is the one the stage-by-stage driver gives for the same
// inputs.

struct BundleCompletion {
    std::vector<CertificatePtr> issuers;
    std::vector<Finding> hints;
};

struct CheckRequest {
    std::string caPath, certPath, keyPath, host;
    // The rest of the bundle, when it is split in two files; its blocks are
    // numbered in their own file.
    std::string chainPath;
    // For sets named after their domain rather than given a host: once the
    // bundle has loaded, the host to check in place of `host`, which chose
    // the mode.
    std::function<std::string(const Certificate& leaf)> hostForLeaf;
    // False for a set that serves no name of its own (a catch-all server,
    // a secret no name points at): the mode is chosen as though a host were
    // given, and the host stage does not run.
    bool checkHost = true;
    // For a server that completes a lone leaf's chain from certificates of
    // its own (Apache's SSLCACertificateFile): asked once the bundle has
    // loaded with nothing beyond the leaf, the certificates that join the
    // rest of the bundle, with advice that says where they came from.
    std::function<BundleCompletion(const Certificate& leaf)> completeBundle;
    // A store of trust anchors in place of caPath (see trust_store.h); it
    // counts as a CA for the mode, and the anchor the chain search reaches
    // is the run's CA for the expiry stage and the report.
    std::string caStorePath;
    // The rules of the host, pair and chain stages. Under the standard
    // profile, what the web profile would refuse is listed as hints with
    // its "web.*" ids and changes no outcome.
    VerificationProfile profile;
    // Asked for the pass phrase at the key stage, only when a key file is
    // given and the files before it have loaded; unset means none. A failure
    // is the key stage's (2/203). The phrase is wiped once the key is read.
    std::function<Result<std::string>()> passPhrase;
    // CRL files or directories and OCSP response files, read once the
    // chain stage is reached; evidence that cannot be used is a warning.
    std::vector<std::string> crlPaths, ocspPaths;
    // The Certificate Transparency logs to verify the leaf's embedded SCTs
    // against, shared by the sets of a batch; none lists the SCTs and
    // checks nothing about them. Under the web profile, Chrome's CT policy
    // not met fails the chain stage ("ct.policy"); under the standard
    // profile it is a hint.
    std::shared_ptr<const CtLogList> ctLogs;
    // Pass phrases tried in order on the key file until one opens it, as a
    // server that reads a file of them does; asked in place of
    // `passPhrase` for the key file when set.
    std::function<Result<std::vector<std::string>>()> passPhrases;
    std::int64_t marginDays = 30;
    // Where expiry.near warns before the margin fails.
    ExpiryBand expiryBand;
    std::time_t now = 0;
    // A batch takes regular files only: a FIFO no one writes to must not
    // hold it up.
    bool regularFilesOnly = false;
    // A single run's: "-" as caPath, certPath or keyPath names standard
    // input. A batch's sets never read it (a manifest may come from it).
    bool standardInput = false;
    // Material held in memory under the names caPath, certPath and keyPath
    // give (a Kubernetes secret's values), read in place of files of those
    // names; none for files only.
    std::shared_ptr<const MemoryFiles> memoryFiles;
    // Shared by the sets of a batch, and outliving it; none (each set
    // loads and verifies on its own) for a single run. They change no
    // outcome and no report.
    AnchorCache* anchors = nullptr;
    SignatureCache* signatures = nullptr;
};

CheckRun runChecks(const CheckRequest& request);
