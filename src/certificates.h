#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cert_pool.h"
#include "certificate.h"
#include "certificate_source.h"
#include "chain_verifier.h"
#include "crypto.h"
#include "error.h"
#include "file_reader.h"
#include "pem_file.h"
#include "pkcs12_file.h"
#include "private_key.h"
#include "trust_store.h"
#include "verification_profile.h"

class AnchorCache;
class SignatureCache;

// Everything a run knows: the host name and the material loaded from the
// files named on the command line. Loaders (get*) fill their own fields once;
// checks (check*) only read them. Failures carry stable ids and name the file
// and block they concern.
class Certificates {
public:
    std::string hostname;
    std::string caPath, certPath, keyPath;  // as given; set by the loaders
    // Where the bundle goes on when it is split in two files (an ACME
    // client's cert.pem and chain.pem); empty for one file.
    std::string chainPath;
    CertificatePtr caCert;
    CertificatePtr serverCert;
    std::optional<CertPool> interCerts;
    crypto::KeyPtr key;
    // Trust anchors in place of the CA file: the chain search tries them all,
    // and caCert becomes the one it reached.
    // Shared with the other sets of a batch when it comes from an
    // AnchorCache.
    std::shared_ptr<const TrustStore> store;
    VerificationProfile profile;  // the rules the chain is judged by

    // Less than this much validity left counts as expiring: renewal works to a
    // thirty-day window.
    static constexpr std::int64_t kExpiryMarginSeconds = 720LL * 3600;
    std::int64_t expiryMarginSeconds = kExpiryMarginSeconds;

    // Set before loading: which files the loaders take, and whether they
    // keep the records below.
    FileKinds fileKinds = FileKinds::readable;
    bool recordPem = false;
    // certcheck-report's loading, beyond certcheck's PEM files: with
    // beyondPem, certificate files may be DER or PKCS #7, a bundle may be a
    // PKCS #12 file, and key files DER, told apart by their contents; with
    // standardInput, "-" names standard input for the CA file, the bundle
    // and the key.
    bool beyondPem = false;
    bool standardInput = false;
    // Files held in memory, read in place of the file system's (see
    // file_reader.h); outliving the run.
    const MemoryFiles* memoryFiles = nullptr;
    PemFileRecord caRecord, bundleRecord, chainRecord;
    // The key file's blocks up to the first key, kept when its first block
    // is not one: a report can then say where the key is.
    PemFileRecord keyRecord;
    std::optional<KeyForm> keyForm;
    // Set before loading, by a report: a PKCS #12 bundle's MAC is verified
    // with passPhrase (asked once, when such a file is met; unset means
    // none); with keyFromBundle (no key file is given), the key a bundle
    // holds, a PEM key block beside the certificates or a PKCS #12 file's
    // key bag, is the run's key. certcheck sets neither: it reads PEM
    // certificates only.
    bool keyFromBundle = false;
    std::function<Result<std::string>()> passPhrase;
    // Where the bundle's key is, once getCerts found one.
    std::optional<CertificateOrigin> bundledKeyOrigin;
    // Set when getCerts failed on what is the key stage's to judge: a PKCS
    // #12 file's pass phrase, its MAC, its key, two keys in one bundle.
    bool bundleKeyFailed = false;
    // Set by getCerts when the bundle is a PKCS #12 file, a format made to
    // hold the key: one that fails to load still chooses the mode as a
    // bundle with its key, so that its damage is reported, not the want of
    // a key file.
    bool pkcs12Bundle = false;
    // Set before loading, both optional and outliving the run: parsed CA
    // files and stores shared between runs, and signature verdicts known
    // from earlier runs. Neither changes an outcome or a report.
    AnchorCache* anchors = nullptr;
    SignatureCache* signatures = nullptr;

    // The CA file's first entry becomes caCert.
    Error getCA(const std::string& path);
    // Every anchor of the store at `path` (see trust_store.h) goes into
    // store; caPath names it.
    Error getCAStore(const std::string& path);
    // The bundle's first entry becomes serverCert, every further entry goes
    // into interCerts, whatever its label. When an entry fails, interCerts
    // holds those before it. With `restPath`, the bundle goes on with every
    // entry of that file, each numbered in its own file.
    Error getCerts(const std::string& path, const std::string& restPath = {});
    // The key file's first block, decrypted with keyPass when it is
    // encrypted, becomes key.
    Error getKey(const std::string& path, const std::string& keyPass);
    // The key getCerts found in the bundle (bundledKeyOrigin), decrypted
    // with passPhrase when it is encrypted, becomes key; keyPath names the
    // bundle.
    Error getBundledKey();

    // The CA certificate (when loaded), then the server certificate, must stay
    // valid for at least the margin after `now`.
    Error checkExpiration(std::time_t now) const;
    // The server certificate must be valid for hostname.
    Error checkHostname() const;
    // The private key must belong to the server certificate. Worked out
    // once: the pair stage and a report's key owner both ask.
    Error checkPair() const;
    // The server certificate must chain through interCerts to caCert, the only
    // trust anchor, or to an anchor of the store, at time `now`, by the
    // profile's rules. A store's anchors are judged on their notBefore only:
    // the expiry stage tests the notAfter of the one reached.
    Error checkChain(std::time_t now) const { return findChain(now, hostname).error; }
    // The same with the chain found, or the deepest attempt; an empty host
    // leaves out the host-name test.
    ChainResult findChain(std::time_t now, std::string_view host) const { return findChain(now, host, profile); }
    // With `alongside`, the result also holds what a search by that profile
    // finds, where the one search can tell (chain_verifier.h).
    ChainResult findChain(std::time_t now, std::string_view host, const VerificationProfile& rules,
                          const VerificationProfile* alongside = nullptr) const;
    // The store's anchor that `chain` (found at `now`) reached; when it
    // failed, the one a chain reaches once no date is judged, nor the host
    // name nor the web profile's rules: the CA the expiry stage tests first,
    // as it tests --ca's whatever the chain. Null when no chain reaches the
    // store, or the search ran out of work.
    CertificatePtr storeAnchorOf(const ChainResult& chain, std::time_t now) const;

    // The block a loaded certificate came from; for a repeated block, the
    // first. Empty for a certificate not loaded here.
    std::optional<BlockRef> blockOf(const Certificate* cert) const;
    // Block `index` of the bundle, from 0 (the server certificate), named in
    // the file that holds it.
    BlockRef bundleBlock(std::size_t index) const;
    // The server certificate's block: block 1 but in a set of no order
    // (PKCS #7), where it is the one found.
    BlockRef serverBlock() const { return bundleBlock(0); }

    // Where the CA file's first entry stood, once one was read, whether it
    // loaded or not; the file named as caPath names it.
    const std::optional<CertificateOrigin>& caOrigin() const { return caOrigin_; }
    // The bundle's entries as read, the server's first, then those of
    // chainPath; the last has no certificate when it did not load, and
    // nothing after it was read.
    const std::vector<SourcedCertificate>& bundle() const { return bundle_; }

private:
    Error addToBundle(SourcedEntry&& entry);
    // The bundle's next certificate entry; a key block in between is noted
    // as the bundle's key when keyFromBundle is set.
    std::optional<SourcedEntry> nextBundleEntry(CertificateSource& source, KeyCheck check);
    Error noteBundledKey(const CertificateOrigin& origin);
    // A PKCS #12 file as the bundle: its key (when it has one) is loaded
    // here, since it picks the server's certificate; the source then reads
    // its certificates.
    Result<std::unique_ptr<CertificateSource>> openPkcs12(const std::string& path, std::string_view contents);
    static std::size_t pkcs12Leaf(const std::vector<Pkcs12Certificate>& certificates, const std::string& keyId,
                                  EVP_PKEY* fileKey);
    Error keyStageFailure(Error error);
    Error getDerKey(const std::string& contents, const std::string& keyPass);
    Error readIntermediates(CertificateSource& source, CertPool& pool);

    std::optional<CertificateOrigin> caOrigin_;
    std::vector<SourcedCertificate> bundle_;
    // A combined PEM bundle's contents, kept while keyFromBundle is set: its
    // key block is decoded again, headers and all, at the key stage.
    std::string bundleContents_;
    mutable std::optional<Error> pairVerdict_;
};
