/*
 * Loads the CA file or trust store, the certificate bundle and the key into one set, then judges
 * that set. The loaders assign their path first, so a failed load still leaves it for error texts.
 * getCerts puts each entry it reads into bundle_, takes the first as the server's and the rest as
 * the intermediate pool; blockOf later turns a certificate's address back into its file and block.
 * The checks dereference serverCert, and findChain interCerts as well, without testing them, so
 * getCerts must have succeeded before they run.
 */
#include "certificates.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>

#include "anchor_cache.h"
#include "ca_file.h"
#include "der_file.h"
#include "file_reader.h"
#include "hostname.h"
#include "key_der.h"
#include "message_text.h"
#include "pem.h"
#include "pem_file.h"
#include "private_key.h"
#include "public_key_check.h"

namespace {

// The blocks of a key file from `first` up to and with the first key block.
void recordUpToKey(PemFileRecord& file, std::string_view contents, PemDecoded first) {
    LineCounter lines(contents);
    for (PemDecoded next = std::move(first);; next = decodePem(next.rest)) {
        record(file, lines, next);
        // Tested after recording, so the key block, or the final result without a block, is in the
        // record too.
        if (!next.block || isKeyLabel(next.block->label)) return;
    }
}

// Whole seconds from `now` to the certificate's notAfter; negative once it
// has passed.
std::int64_t secondsLeft(const Certificate& cert, std::time_t now) {
    // A certificate that gives no notAfter counts as ending at time 0: with now at 1,700,000,000
    // the result is -1,700,000,000, which is reported as expired.
    return cert.notAfterSeconds().value_or(0) - static_cast<std::int64_t>(now);
}

Error expiring(std::string_view role, const Certificate& cert, std::time_t now, BlockRef block) {
    const std::int64_t left = secondsLeft(cert, now);
    // The caller has already found the margin broken; this only picks the id. Zero seconds left is
    // still "soon", -1 is "expired".
    return Error::failure(left < 0 ? FindingId("expiry.expired") : FindingId("expiry.soon"),
                          std::string(role) + " certificate is expired or soon")
        .about(std::move(block))
        .with("seconds_left", std::to_string(left));
}

}  // namespace

Error Certificates::getCA(const std::string& path) {
    caPath = path;
    // What memory holds is the set's own, never shared by its name.
    const bool inMemory = memoryFiles != nullptr && memoryFiles->contains(path);
    const std::shared_ptr<const CaFile> file =
        anchors && !inMemory
            ? anchors->caFile(path, fileKinds, beyondPem)
            : std::make_shared<const CaFile>(loadCaFile(path, fileKinds, recordPem, beyondPem, standardInput, memoryFiles));
    // Copied before the error is returned, so a report has the record and origin of a CA file that
    // failed to load.
    caRecord = file->record;
    caCert = file->cert;
    caOrigin_ = file->origin;
    // A parse shared through the cache named the file as its first caller
    // spelled it; this set names it its own way.
    if (caOrigin_) caOrigin_->ref.file = path;
    return file->error;
}

Error Certificates::getCAStore(const std::string& path) {
    caPath = path;
    Result<std::shared_ptr<const TrustStore>> loaded =
        anchors ? anchors->trustStore(path, fileKinds, beyondPem) : loadSharedTrustStore(path, fileKinds, beyondPem);
    if (!loaded.ok()) return loaded.error();
    // Assigned on success only: findChain and storeAnchorOf choose between store and CA file by
    // whether this pointer is null.
    store = loaded.take();
    return {};
}

// An entry that fails ends the bundle: what follows it is never read.
Error Certificates::addToBundle(SourcedEntry&& entry) {
    if (!entry.cert.ok()) {
        // The failed entry stays in the bundle with a null certificate, so its place is known. The
        // origin is copied here, not moved, because the next line still reads it.
        bundle_.push_back({nullptr, entry.origin});
        return blockError(entry.origin.ref.block, entry.origin.ref.file, entry.cert.error());
    }
    bundle_.push_back({entry.cert.take(), std::move(entry.origin)});
    return {};
}

Error Certificates::readIntermediates(CertificateSource& source, CertPool& pool) {
    while (std::optional<SourcedEntry> entry = nextBundleEntry(source, KeyCheck::whenUsed)) {
        // This error belongs to the key stage and the entry is no certificate, so it must not
        // reach bundle_.
        if (bundleKeyFailed) return entry->cert.error();
        if (Error failed = addToBundle(std::move(*entry))) return failed;
        pool.add(bundle_.back().cert);
    }
    // The loop ends the same way at the end of the input and at a fault; only this call tells them
    // apart.
    return source.fault();
}

Error Certificates::getCerts(const std::string& path, const std::string& restPath) {
    certPath = path;
    chainPath = restPath;
    std::string contents;
    if (Error read = readInput(path, contents, fileKinds, standardInput, memoryFiles)) return inFile(read, path);
    std::unique_ptr<CertificateSource> opened;
    if (beyondPem && looksLikePkcs12(contents)) {
        pkcs12Bundle = true;
        Result<std::unique_ptr<CertificateSource>> pkcs12 = openPkcs12(path, contents);
        if (!pkcs12.ok()) return pkcs12.error();
        opened = pkcs12.take();
    } else {
        // Has to come before the contents are moved into the source below.
        if (keyFromBundle) bundleContents_ = contents;
        opened = std::make_unique<CertificateSource>(
            path, std::move(contents), SourceNotes{.lines = recordPem, .record = recordPem ? &bundleRecord : nullptr},
            SourceFormats{.beyondPem = beyondPem, .serverFirst = true});
    }
    CertificateSource& source = *opened;
    std::optional<SourcedEntry> leaf = nextBundleEntry(source, KeyCheck::atParse);
    if (leaf && bundleKeyFailed) return leaf->cert.error();
    if (!leaf) {
        if (Error fault = source.fault()) return fault;
        return Error::failure("pem.no-block", "Not a server certificate file").about({path, 0});
    }
    if (Error failed = addToBundle(std::move(*leaf))) return failed;
    // front() is the server's entry only because bundle_ was empty when loading began; nothing
    // here clears it for a second load.
    serverCert = bundle_.front().cert;

    CertPool interPool;
    Error failed = readIntermediates(source, interPool);
    // The second file is opened only when the first was read to its end without failure, so the
    // earliest failure is the one returned.
    if (!failed && !restPath.empty()) {
        std::string rest;
        if (Error read = readFile(restPath, rest, kMaxInputFileSize, fileKinds)) {
            failed = inFile(read, restPath);
        } else {
            CertificateSource chain(restPath, std::move(rest),
                                    {.lines = recordPem, .record = recordPem ? &chainRecord : nullptr},
                                    {.beyondPem = beyondPem});
            failed = readIntermediates(chain, interPool);
        }
    }
    // Assigned even when the pool is empty, since findChain needs the optional to hold a value.
    interCerts = std::move(interPool);  // on a failure, what loaded, for a report
    return failed;
}

Error Certificates::getKey(const std::string& path, const std::string& keyPass) {
    keyPath = path;
    std::string contents;
    if (Error read = readInput(path, contents, fileKinds, standardInput, memoryFiles)) return inFile(read, path);
    if (beyondPem && isDerFile(contents)) return getDerKey(contents, keyPass);
    PemDecoded first = decodePem(contents);
    if (!first.block) return Error::failure("pem.no-block", "Not a key file").about({path, 0});
    // Noted before the key is loaded, so a wrong pass phrase still leaves the form for a report.
    if (recordPem) keyForm = keyFormOf(*first.block);
    // The key loader reports libcrypto's reason for a failure: the queue must
    // hold its own errors only, not those a decode before it left behind.
    ERR_clear_error();
    Result<crypto::KeyPtr> loaded = loadPrivateKey(*first.block, keyPass);
    if (!loaded.ok()) {
        if (recordPem && !isKeyLabel(first.block->label)) recordUpToKey(keyRecord, contents, std::move(first));
        Error error = loaded.error();
        return inFile(error.orId("key.malformed"), path);
    }
    key = loaded.take();
    return {};
}

// A DER key is read as the PEM block its structure would be labelled, and
// reported with no label.
Error Certificates::getDerKey(const std::string& contents, const std::string& keyPass) {
    Result<std::string_view> element = derFileElement(contents, keyPath, "its DER key");
    if (!element.ok()) {
        Error error = element.error();
        return error.orId("key.malformed").about({keyPath, 0});
    }
    const std::optional<std::string_view> label = keyder::pemLabelOf(contents);
    if (!label) {
        return Error::failure("key.not-a-key", escapedText(keyPath) + " is DER of no private key (PKCS #1, SEC 1, PKCS #8 "
                                                                     "or encrypted PKCS #8)")
            .about({keyPath, 0});
    }
    PemBlock block;
    block.label = *label;
    // A copy, because the block is wiped below while the caller's contents are const.
    block.body = contents;
    if (recordPem) {
        keyForm = keyFormOf(block);
        keyForm->label.clear();
    }
    ERR_clear_error();
    Result<crypto::KeyPtr> loaded = loadPrivateKey(block, keyPass);
    // Wiped before the outcome is looked at, so both returns are covered. A plain memset on a
    // buffer about to be freed could be optimised away.
    OPENSSL_cleanse(block.body.data(), block.body.size());
    if (!loaded.ok()) {
        Error error = loaded.error();
        return inFile(error.orId("key.malformed"), keyPath);
    }
    key = loaded.take();
    return {};
}

Error Certificates::checkExpiration(std::time_t now) const {
    // The comparison is strict: with the default margin of 2,592,000 seconds, exactly that much
    // left passes and 2,591,999 fails. A null caCert skips the test.
    if (caCert && secondsLeft(*caCert, now) < expiryMarginSeconds) {
        return expiring("Root", *caCert, now, blockOf(caCert.get()).value_or(BlockRef{caPath, 1}));
    }
    if (secondsLeft(*serverCert, now) < expiryMarginSeconds) return expiring("Server", *serverCert, now, serverBlock());
    return {};
}

Error Certificates::checkHostname() const {
    Error error = verifyHostname(*serverCert, hostname);
    if (error) error.about(serverBlock()).with("host", hostname);
    return error;
}

Error Certificates::checkPair() const {
    // Success is kept as well as failure, and never worked out again, so the key and the server
    // certificate must both be in place before the first call.
    if (!pairVerdict_) {
        Error error = checkKeyBelongsTo(*serverCert, key.get());
        if (error) error.orId("pair.mismatch").about(serverBlock());
        pairVerdict_ = std::move(error);
    }
    return *pairVerdict_;
}

ChainResult Certificates::findChain(std::time_t now, std::string_view host, const VerificationProfile& rules,
                                    const VerificationProfile* alongside) const {
    VerifyPolicy policy;
    policy.now = now;
    policy.judgeAnchorExpiry = !store;
    policy.anchorsName = store ? "the store" : "the CA file";
    policy.signatureCache = signatures;
    CertPool caPool;
    if (!store) caPool.add(caCert);
    // The paths in the result are plain pointers to certificates, so the result must not be used
    // after this set is gone.
    ChainResult result = verifyChain(*serverCert, store ? store->pool : caPool, *interCerts, host, policy, rules, alongside);
    // Both verdicts get their place in a file. A failed path ends at the certificate where the
    // search stopped: for a leaf and one intermediate without an issuer, the error names the
    // intermediate's block.
    for (ChainResult* found : {&result, result.alongside.get()}) {
        if (found == nullptr || !found->error || found->path.empty()) continue;
        if (std::optional<BlockRef> top = blockOf(found->path.back())) found->error.about(*top);
    }
    return result;
}

namespace {

// The anchor a path ends at; only a complete chain, fit for a server or
// not, ends at one.
CertificatePtr anchorAtTop(const TrustStore& store, const ChainResult& chain) {
    const StoreAnchor* anchor = chain.path.empty() ? nullptr : store.anchorOf(chain.path.back());
    return anchor ? anchor->cert : nullptr;
}

// Both ids mean a search cut short, which says nothing about whether a chain exists. The verifier
// uses chain.work-limit for spent signature checks and for too many partial chains alike.
bool ranOutOfWork(const Error& error) { return error.id() == "chain.work-limit" || error.id() == "web.nc-budget"; }

}  // namespace

CertificatePtr Certificates::storeAnchorOf(const ChainResult& chain, std::time_t now) const {
    if (!store) return nullptr;
    if (CertificatePtr reached = anchorAtTop(*store, chain)) return reached;
    // A search without dates would not help a chain that succeeded, and one that ran out of work
    // is not tried again.
    if (!chain.error || ranOutOfWork(chain.error)) return nullptr;
    VerifyPolicy policy;
    policy.now = now;
    policy.judgeAnchorExpiry = false;
    policy.judgeValidity = false;
    policy.signatureCache = signatures;
    // Say an expired intermediate links the leaf to root R. The first search refuses it and its
    // path stops at the leaf, so no anchor is found there; this one ignores dates, gets through to
    // R and returns it for the expiry stage.
    return anchorAtTop(*store, verifyChain(*serverCert, store->pool, *interCerts, {}, policy));
}

std::optional<BlockRef> Certificates::blockOf(const Certificate* cert) const {
    // Needed before the loop: a bundle entry that failed to load holds a null certificate and
    // would match.
    if (cert == nullptr) return std::nullopt;
    for (const SourcedCertificate& entry : bundle_) {
        if (entry.cert.get() == cert) return entry.origin.ref;
    }
    // Asked before caCert, which in store mode can be one of the store's anchors and would
    // otherwise be placed at block 1 of caPath.
    if (store) {
        if (const StoreAnchor* anchor = store->anchorOf(cert)) return anchor->origin.ref;
    }
    if (cert == caCert.get()) return BlockRef{caPath, 1};
    return std::nullopt;
}

BlockRef Certificates::bundleBlock(std::size_t index) const {
    // A failed last entry counts here too. With nothing read, index 0 falls through to block 1 of
    // certPath, so serverBlock has an answer even then.
    if (index < bundle_.size()) return bundle_[index].origin.ref;
    return {certPath, index + 1};  // past what was read: numbered as in the bundle's first file
}
