#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "cert_pool.h"
#include "certificate.h"
#include "certificate_source.h"
#include "error.h"
#include "file_reader.h"

// One anchor of a store, named by the first file and entry that hold it.
struct StoreAnchor {
    CertificatePtr cert;
    CertificateOrigin origin;
};

// A set of trust anchors read from a file of certificates (such as
// /etc/ssl/certs/ca-certificates.crt) or from the regular files directly in
// a directory (such as /etc/ssl/certs), links followed, entries read in
// sorted name order. An anchor whose DER occurs again counts once. What
// does not load (a dangling link, a file without certificates, an entry that
// is no certificate (a PEM block labelled otherwise), does not parse or
// holds a public key that does not decode, as checkPublicKeyDecodes judges
// it) is a warning finding ("store.entry-skipped") naming the file and
// entry: a system store holds odd entries.
//
// Anchors are ordered by notAfter, the latest first, so a search that tries
// them in order tries the one with the most validity left first; their own
// validity is not judged here. Each is parsed once and indexed by subject
// and key identifier in `pool`; no public key is decoded until a signature
// needs it (checking that it decodes costs far less).
struct TrustStore {
    std::vector<StoreAnchor> anchors;
    CertPool pool;
    std::vector<Finding> skipped;

    // The anchor this certificate of `pool` is, or null.
    const StoreAnchor* anchorOf(const Certificate* cert) const;
};

// Fails when the path cannot be read (the reader's own finding, or
// "store.unreadable" for a directory) or holds no usable anchor
// ("store.no-anchor").
// With regularOnly, a store file that is not a regular file (a FIFO no one
// writes to) is refused without waiting on it.
// With beyondPem, its files may be DER or PKCS #7 too.
Result<TrustStore> loadTrustStore(const std::string& path, FileKinds kinds = FileKinds::readable, bool beyondPem = false);
