// The key a bundle holds beside its certificates, for a report: a PEM key
// block in a combined file, or the key bag of a PKCS #12 file.

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "certificates.h"
#include "message_text.h"
#include "pem.h"
#include "pkcs12_certificate_reader.h"
#include "private_key.h"

namespace {

std::string blockText(const BlockRef& ref) {
    return "block " + std::to_string(ref.block) + " of " + escapedText(ref.file);
}

// Block `number` of `contents`, counted as the PEM reader counts them.
std::optional<PemBlock> pemBlock(std::string_view contents, std::size_t number) {
    // Counting starts at 1, so number 0 matches nothing and walks to the end of the input.
    std::string_view rest = contents;
    for (std::size_t i = 1;; ++i) {
        PemDecoded decoded = decodePem(rest);
        if (!decoded.block) return std::nullopt;
        if (i == number) return std::move(decoded.block);
        rest = decoded.rest;
    }
}

}  // namespace

// Marks the failure as the key's rather than the certificates', and ties it to certPath.
Error Certificates::keyStageFailure(Error error) {
    bundleKeyFailed = true;
    return inFile(std::move(error), certPath);
}

// Keeps the origin of the first key only; a second one is a failure that names both blocks, and
// the first origin stays as it was.
Error Certificates::noteBundledKey(const CertificateOrigin& origin) {
    if (bundledKeyOrigin) {
        return keyStageFailure(Error::failure("bundle.key-count", blockText(origin.ref) + " is a second private key, after " +
                                                                      blockText(bundledKeyOrigin->ref) +
                                                                      ": which one the server uses cannot be told"));
    }
    bundledKeyOrigin = origin;
    return {};
}

// Hands out the next certificate, stepping over a PEM key block on the way. The first key is only
// noted here, and getBundledKey decodes it later from the kept contents. A second key comes back
// as an entry holding the error, so the caller meets it where it would meet a bad certificate.
std::optional<SourcedEntry> Certificates::nextBundleEntry(CertificateSource& source, KeyCheck check) {
    if (!keyFromBundle) return source.next(check);
    while (std::optional<EncodedCertificate> entry = source.nextEncoded()) {
        if (entry->origin.format != CertificateFormat::pem || !isKeyLabel(entry->origin.label)) {
            Result<CertificatePtr> cert = parseEntry(std::move(*entry), check);
            return SourcedEntry{std::move(entry->origin), std::move(cert)};
        }
        // This copy of the key is not needed again, as only the block's origin is kept.
        OPENSSL_cleanse(entry->der.data(), entry->der.size());
        if (Error second = noteBundledKey(entry->origin)) return SourcedEntry{entry->origin, std::move(second)};
    }
    return std::nullopt;
}

// Loads the PEM key that nextBundleEntry noted, so the bundle has to be read first. It does
// nothing when no key was noted.
Error Certificates::getBundledKey() {
    if (key || !bundledKeyOrigin) return {};  // a PKCS #12 file's key loaded with its certificates
    keyPath = certPath;
    // The block must be taken before the next line wipes the contents it is decoded from.
    std::optional<PemBlock> block = pemBlock(bundleContents_, bundledKeyOrigin->ref.block);
    OPENSSL_cleanse(bundleContents_.data(), bundleContents_.size());
    if (!block) return Error::failure("key.malformed", blockText(bundledKeyOrigin->ref) + " does not decode");
    if (recordPem) keyForm = keyFormOf(*block);
    // Asked for only when the key is encrypted, as a key file's would be.
    std::string phrase;
    // PKCS #8 encryption shows in the label, the legacy PEM kind in a DEK-Info header. Any other
    // key loads with an empty phrase and nobody is asked.
    const bool encrypted = block->label == "ENCRYPTED PRIVATE KEY" || block->headers.count("DEK-Info") != 0;
    if (passPhrase && encrypted) {
        Result<std::string> read = passPhrase();
        if (!read.ok()) return read.error();
        phrase = read.take();
    }
    // Drops what earlier calls left in libcrypto's error queue, so that it cannot be mistaken for
    // a fault of this key.
    ERR_clear_error();
    Result<crypto::KeyPtr> loaded = loadPrivateKey(*block, phrase);
    OPENSSL_cleanse(phrase.data(), phrase.size());
    OPENSSL_cleanse(block->body.data(), block->body.size());
    if (!loaded.ok()) {
        Error error = loaded.error();
        return error.orId("key.malformed").about(bundledKeyOrigin->ref);
    }
    key = loaded.take();
    return {};
}

// Picks the server's certificate by the strongest evidence first: the key's local id, then a
// certificate the key belongs to, then the first stored. The result is a valid index only for a
// non-empty list, which openPkcs12 makes sure of before it calls.
std::size_t Certificates::pkcs12Leaf(const std::vector<Pkcs12Certificate>& certificates, const std::string& keyId,
                                     EVP_PKEY* fileKey) {
    // Without this test an empty id would match the first certificate that has no id of its own.
    if (!keyId.empty()) {
        for (std::size_t i = 0; i < certificates.size(); ++i) {
            if (certificates[i].localKeyId == keyId) return i;
        }
    }
    if (fileKey != nullptr) {
        for (std::size_t i = 0; i < certificates.size(); ++i) {
            Result<CertificatePtr> cert = parseCertificate(certificates[i].der, KeyCheck::whenUsed);
            // A certificate that does not parse is passed over here, not reported.
            if (cert.ok() && !checkKeyBelongsTo(*cert.value(), fileKey)) return i;
        }
    }
    return 0;  // no key to tell: the first stored, as a PEM bundle's
}

// Reads the whole file at once, certificates and key together, and returns a source that serves
// the certificates. Setting `key` here is what makes getBundledKey return early. The phrase is
// asked for whenever there is a way to ask, before the file is read.
Result<std::unique_ptr<CertificateSource>> Certificates::openPkcs12(const std::string& path, std::string_view contents) {
    std::string phrase;
    if (passPhrase) {
        Result<std::string> read = passPhrase();
        if (!read.ok()) return keyStageFailure(read.error());
        phrase = read.take();
    }
    Result<Pkcs12Contents> read = readPkcs12(contents, phrase, path);
    OPENSSL_cleanse(phrase.data(), phrase.size());
    if (!read.ok()) {
        // A fault of the key stage also sets bundleKeyFailed; any other is reported against the
        // file alone.
        if (isKeyStageFailure(read.error())) return keyStageFailure(read.error());
        return inFile(read.error(), path);
    }
    Pkcs12Contents& found = read.value();
    if (found.certificates.empty()) {
        return Error::failure("pem.no-block", escapedText(path) + " is a PKCS #12 file that holds no certificate").about({path, 0});
    }
    crypto::KeyPtr fileKey;
    // A file without a key is refused only when the key was to come from it and no CA is given;
    // otherwise fileKey stays null and the certificates are still served.
    if (!found.privateKeyInfo.empty()) {
        Result<crypto::KeyPtr> loaded =
            loadPkcs8PrivateKey(found.privateKeyInfo, "the private key in " + escapedText(path));
        OPENSSL_cleanse(found.privateKeyInfo.data(), found.privateKeyInfo.size());
        if (!loaded.ok()) {
            Error error = loaded.error();
            return keyStageFailure(error.orId("key.malformed"));
        }
        fileKey = loaded.take();
    } else if (keyFromBundle && caPath.empty()) {
        // Without a key file or a CA, the key is what the check needs.
        return keyStageFailure(Error::failure("bundle.key-count", escapedText(path) +
                                                                      " is a PKCS #12 file that holds no private key, "
                                                                      "and no key file was given"));
    }
    // Must come before fileKey is moved from. The key helps to choose the leaf even when
    // keyFromBundle is off and it is then discarded.
    const std::size_t leaf = pkcs12Leaf(found.certificates, found.keyLocalKeyId, fileKey.get());
    if (fileKey && keyFromBundle) {
        key = std::move(fileKey);
        keyPath = path;
        // Block 0 refers to the file as a whole, since the key has no PEM block to point to.
        bundledKeyOrigin = CertificateOrigin{{path, 0}, 0, {}, CertificateFormat::pkcs12};
        if (recordPem) keyForm = KeyForm{{}, "PKCS #12", std::nullopt};
    }
    return std::make_unique<CertificateSource>(
        std::make_unique<Pkcs12CertificateReader>(path, std::move(found.certificates), leaf));
}
