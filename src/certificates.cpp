#include "certificates.h"

#include <openssl/err.h>

#include "chain_verifier.h"
#include "file_reader.h"
#include "hostname.h"
#include "pem.h"
#include "private_key.h"

namespace {

// Blocks are numbered as they are decoded: one passed over as undecodable
// takes no number.
Error blockError(std::size_t number, const std::string& path, const Error& cause) {
    return Error::failure("block " + std::to_string(number) + " of " + path +
                          " is not a valid X.509 certificate: " + cause.message());
}

// Whole seconds from `now` to the certificate's notAfter; negative once it
// has passed. Counted on calendar dates, so any year from 0000 to 9999
// works and no time zone enters. A fractional notAfter is cut to the whole
// second below it, which cannot move a whole-second `now` across the
// margin. A notAfter that does not parse is an error.
Result<std::int64_t> secondsLeft(const Certificate* cert, std::time_t now) {
    if (cert == nullptr) return Error::failure("no certificate");
    const std::optional<std::int64_t> notAfter = cert->notAfterSeconds();
    if (!notAfter) return Error::failure("unreadable notAfter time");
    return *notAfter - static_cast<std::int64_t>(now);
}

// A certificate whose end of validity cannot be read is not known to last
// the margin, so it counts as expiring.
bool expiresWithinMargin(const Certificate* cert, std::time_t now) {
    Result<std::int64_t> left = secondsLeft(cert, now);
    return !left.ok() || left.value() < Certificates::kExpiryMarginSeconds;
}

}  // namespace

Error Certificates::getCA(const std::string& caPath) {
    std::string contents;
    if (Error read = readFile(caPath, contents)) return read;
    PemDecoded first = decodePem(contents);
    if (!first.block) return Error::failure("Not a ca certificate file");
    Result<CertificatePtr> cert = Certificate::parse(std::move(first.block->body));
    if (!cert.ok()) return blockError(1, caPath, cert.error());
    caCert = cert.take();
    return {};
}

Error Certificates::getCerts(const std::string& certPath) {
    std::string contents;
    if (Error read = readFile(certPath, contents)) return read;
    PemDecoded next = decodePem(contents);
    if (!next.block) return Error::failure("Not a server certificate file");
    Result<CertificatePtr> leaf = Certificate::parse(std::move(next.block->body));
    if (!leaf.ok()) return blockError(1, certPath, leaf.error());
    serverCert = leaf.take();

    CertPool interPool;
    std::size_t number = 1;
    for (next = decodePem(next.rest); next.block; next = decodePem(next.rest)) {
        ++number;
        Result<CertificatePtr> cert = Certificate::parse(std::move(next.block->body));
        if (!cert.ok()) return blockError(number, certPath, cert.error());
        interPool.add(cert.take());
    }
    interCerts = std::move(interPool);
    return {};
}

Error Certificates::getKey(const std::string& keyPath, const std::string& keyPass) {
    std::string contents;
    if (Error read = readFile(keyPath, contents)) return read;
    PemDecoded first = decodePem(contents);
    if (!first.block) return Error::failure("Not a key file");
    // The key loader reports libcrypto's reason for a failure: the queue must
    // hold its own errors only, not those a decode before it left behind.
    ERR_clear_error();
    Result<crypto::KeyPtr> loaded = loadPrivateKey(*first.block, keyPass);
    if (!loaded.ok()) return loaded.error();
    key = loaded.take();
    return {};
}

Error Certificates::checkExpiration(std::time_t now) const {
    if (caCert && expiresWithinMargin(caCert.get(), now)) {
        return Error::failure("Root certificate is expired or soon");
    }
    if (expiresWithinMargin(serverCert.get(), now)) {
        return Error::failure("Server certificate is expired or soon");
    }
    return {};
}

Error Certificates::checkHostname() const { return verifyHostname(*serverCert, hostname); }

Error Certificates::checkPair() const { return checkKeyBelongsTo(*serverCert, key.get()); }

Error Certificates::checkChain(std::time_t now) const {
    CertPool caPool;
    caPool.add(caCert);
    VerifyPolicy policy;
    policy.now = now;
    return verifyChain(*serverCert, caPool, *interCerts, hostname, policy).error;
}
