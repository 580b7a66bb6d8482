/*
 * Turns the results of a finished check run and the loaded certificate material into advice
 * findings, without changing either. findHints builds a Hints object for one use; its find runs
 * the rules one after another, each appending through add to a shared list, so the order of the
 * calls is the order of the hints. Rules return early when the material they need was not loaded.
 * Two of them take the last entry of the run's checks as the chain stage, so a run must hold at
 * least one check.
 */
#include "hints.h"

#include <algorithm>
#include <string>

#include "der.h"
#include "hostname.h"
#include "message_text.h"
#include "private_key.h"

namespace {

// The file name comes from the user, so it is escaped before it enters a message.
std::string blockName(const BlockRef& block) {
    return "block " + std::to_string(block.block) + " of " + escapedText(block.file);
}

// A path as one word of a shell command: in single quotes unless it holds
// only characters no shell treats specially, a quote in it as '"'"' (no
// backslash, which the message would show doubled).
std::string shellWord(const std::string& path) {
    constexpr std::string_view kPlain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@%=";
    // An empty path must be quoted too: as a bare word it would vanish from the command.
    if (!path.empty() && path.find_first_not_of(kPlain) == std::string::npos) return path;
    std::string quoted = "'";
    // A quote closes the single-quoted part, stands in double quotes, and opens a new part: it's
    // becomes 'it'"'"'s'.
    for (const char c : path) quoted += c == '\'' ? std::string("'\"'\"'") : std::string(1, c);
    return quoted + "'";
}

class Hints {
public:
    // Both arguments are kept by reference and must outlive the object.
    Hints(const CheckRun& report, const Certificates& material) : report_(report), c_(material) {}

    std::vector<Finding> find() {
        // The CA file is not a bundle, so the labels of its blocks are not judged.
        pemHints(c_.caPath, c_.caRecord, false, "the CA certificate");
        pemHints(c_.certPath, c_.bundleRecord, true, "the server certificate");
        pemHints(c_.chainPath, c_.chainRecord, true, "the bundle's next certificate");
        serverNotFirst();
        orderInferred();
        bundleContents();
        unusedBlocks();
        issuerUrl();
        keyOwner();
        keyParametersFirst();
        expiryHints();
        smallRsaKeys();
        // The list is moved out, so find gives its result once per object.
        return std::move(hints_);
    }

private:
    // The severity is set here, not taken from the id's declaration, so whatever is added is
    // listed as a hint. The line, where given, is the one in the PEM file that the hint is about.
    void add(FindingId id, std::string text, std::optional<BlockRef> block = std::nullopt,
             std::optional<std::size_t> line = std::nullopt) {
        hints_.push_back({id.name(), Severity::hint, std::move(block), {}, std::move(text), line});
    }

    // Empty when the report holds no certificate in the CA role.
    std::string caFingerprint() const {
        for (const CertificateFacts& facts : report_.certificates) {
            if (facts.role == Role::ca) return facts.sha256Hex;
        }
        return {};
    }

    // Null when the report has no facts for the block, which callers must test. The pointer goes
    // into the report's own list.
    const CertificateFacts* factsOf(const BlockRef& block) const {
        for (const CertificateFacts& facts : report_.certificates) {
            if (facts.ref == block) return &facts;
        }
        return nullptr;
    }

    void pemHints(const std::string& path, const PemFileRecord& file, bool bundle, std::string_view firstBlockRole) {
        // An empty path means there is no such file to speak of.
        if (path.empty()) return;
        if (file.byteOrderMark) {
            // The first block that was read is named, because with the marked block lost a later
            // one may have taken its role. Without the test for an empty list, front() would have
            // nothing to return.
            std::string taken = file.blocks.empty()
                                    ? "no block was read"
                                    : "the block at line " + std::to_string(file.blocks.front().line) +
                                          " was read as " + std::string(firstBlockRole);
            add("pem.byte-order-mark",
                escapedText(path) + " starts with a UTF-8 byte-order mark, so the BEGIN line after it does not start a line and "
                       "its block is not read here (other PEM readers may read it): " + taken,
                BlockRef{path, 0}, 1);
        }
        // These blocks have no number of their own, so the hint refers to block 0 of the file and
        // points with the line instead.
        for (std::size_t line : file.undecodableLines) {
            add("pem.block-skipped",
                "the PEM block at line " + std::to_string(line) + " of " + escapedText(path) +
                    " does not decode and was passed over; later blocks were numbered without it",
                BlockRef{path, 0}, line);
        }
        for (std::size_t line : file.abandonedLines) {
            add("pem.strict-readers-refuse",
                "the BEGIN line at line " + std::to_string(line) + " of " + escapedText(path) +
                    " is followed by another BEGIN line before its END line: OpenSSL's PEM reader refuses this, "
                    "so nginx, Apache and HAProxy would not start with the file",
                BlockRef{path, 0}, line);
        }
        for (std::size_t i = 0; i < file.blocks.size(); ++i) {
            const PemBlockRecord& block = file.blocks[i];
            // Block numbers start at 1, list positions at 0.
            const BlockRef ref{path, i + 1};
            if (block.hadHeaders && block.label == "CERTIFICATE") {
                add("pem.strict-readers-refuse",
                    blockName(ref) + " has header lines: OpenSSL's PEM reader refuses a certificate block with "
                                     "headers, so nginx, Apache and HAProxy would not start with the file",
                    ref, block.line);
            }
            if (bundle && block.label != "CERTIFICATE") notCertificate(ref, block);
        }
    }

    // The bundle's reader takes any label and parses the block as a
    // certificate: a block that holds one under an older label ("X509
    // CERTIFICATE") loads here, and only stricter readers mind the label.
    void notCertificate(const BlockRef& ref, const PemBlockRecord& block) {
        // This test comes before the others: the block that supplied the key is meant to be there,
        // and would otherwise be reported below as a private key out of place.
        if (c_.bundledKeyOrigin && c_.bundledKeyOrigin->ref == ref) {
            add("bundle.holds-key",
                blockName(ref) + " holds the server's private key (" + quoteExcerpt(block.label) +
                    "), read as the key since no key file was given; certcheck reads a key from --key only",
                ref, block.line);
            return;
        }
        // A block counts as a certificate only if it has facts without an error; a block with no
        // facts, or whose reading failed, gets the last message.
        const CertificateFacts* facts = factsOf(ref);
        if (facts != nullptr && !facts->error) {
            add("bundle.not-certificate",
                blockName(ref) + " holds a certificate under the label " + quoteExcerpt(block.label) +
                    ": this tool reads it, but other tools refuse or skip a block not labelled \"CERTIFICATE\" "
                    "(Go's crypto/tls reads no other); label it CERTIFICATE",
                ref, block.line);
            return;
        }
        // The suffix covers the typed labels as well, such as RSA PRIVATE KEY and ENCRYPTED
        // PRIVATE KEY.
        const bool key = block.label.ends_with("PRIVATE KEY");
        add("bundle.not-certificate",
            blockName(ref) + " is a " + quoteExcerpt(block.label) + " block, not a certificate" +
                (key ? ": a private key goes to --key, not into the bundle" : "") +
                " (this tool refuses the bundle; OpenSSL's reader skips such a block)",
            ref, block.line);
    }

    // Two signs of a misplaced server certificate are tried, and at most one hint is given: the
    // first block is a CA, or it does not match the host while a later block does.
    void serverNotFirst() {
        if (!c_.serverCert) return;
        const BlockRef first = c_.serverBlock();
        const std::optional<BasicConstraints>& constraints = c_.serverCert->basicConstraints();
        if (constraints && constraints->isCA) {
            add("bundle.server-not-first",
                blockName(first) + " is a CA certificate (basic constraints cA TRUE): the server's own certificate "
                                   "must come first in the bundle" + serverBlockText(),
                first);
            return;
        }
        // Without a host there is nothing to compare, and a first block that matches the host is
        // in its right place.
        if (report_.host.empty() || !c_.interCerts || !verifyHostname(*c_.serverCert, report_.host).failed()) return;
        const std::vector<CertificatePtr>& blocks = c_.interCerts->certificates();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // verifyHostname returns an Error, so true means no match.
            if (verifyHostname(*blocks[i], report_.host)) continue;
            // The intermediates leave out the server's certificate, so entry i among them is entry
            // i + 1 of the bundle.
            const BlockRef holder = c_.bundleBlock(i + 1);
            add("bundle.server-not-first",
                blockName(first) + " does not hold " + shownValue(report_.host) + " but " + blockName(holder) +
                    " does: the server's own certificate must come first in the bundle",
                holder);
            return;
        }
    }

    // A PKCS #7 set has no order: which certificate is the server's was
    // found, not read.
    void orderInferred() {
        // With a single certificate nothing had to be chosen.
        if (c_.bundle().size() < 2 || c_.bundle().front().origin.format != CertificateFormat::pkcs7) return;
        const BlockRef server = c_.serverBlock();
        add("bundle.order-inferred",
            "the certificates of the PKCS #7 set " + escapedText(server.file) + " are in no order: " + blockName(server) +
                " was taken as the server's, being the one that is no CA and issued no other, and the other " +
                std::to_string(c_.bundle().size() - 1) + " as intermediates",
            server);
    }

    // Where the server's certificate is when block 1 is a CA: the first
    // block for the host, or else the one certificate that is no CA and
    // issued no other block (by name: the hint needs no signature checks).
    std::string serverBlockText() const {
        // An empty result leaves the caller's message complete as it stands, so each case found
        // starts with its own semicolon.
        if (!c_.interCerts) return {};
        const std::vector<CertificatePtr>& blocks = c_.interCerts->certificates();
        if (!report_.host.empty()) {
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                if (verifyHostname(*blocks[i], report_.host)) continue;
                return "; " + blockName(c_.bundleBlock(i + 1)) + " holds a certificate for " + shownValue(report_.host) +
                       ": move it first";
            }
        }
        // Reached with no host, or with one that no block matches. The search goes through the
        // whole list, since a second candidate makes the first worthless.
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (!issuedNone(*blocks[i])) continue;
            if (found) return {};  // two candidates: no guess
            found = i;
        }
        if (!found) return {};
        return "; " + blockName(c_.bundleBlock(*found + 1)) +
               " is no CA and issued no other block, so it is likely the server's: move it first";
    }

    // Callers must have made sure that the server certificate and the intermediates are loaded, as
    // both are dereferenced here.
    bool issuedNone(const Certificate& cert) const {
        const std::optional<BasicConstraints>& constraints = cert.basicConstraints();
        if (constraints && constraints->isCA) return false;
        auto issued = [&cert](const Certificate& other) {
            // A certificate is not compared with itself, so a self-signed one that is no CA still
            // counts as having issued no other.
            return &other != &cert && other.issuerDer() == cert.subjectDer();
        };
        // The server certificate is not among the intermediates and is asked separately.
        if (issued(*c_.serverCert)) return false;
        const std::vector<CertificatePtr>& blocks = c_.interCerts->certificates();
        return std::none_of(blocks.begin(), blocks.end(), [&](const CertificatePtr& other) { return issued(*other); });
    }

    void bundleContents() {
        if (!c_.caCert || !c_.interCerts) return;
        const std::vector<CertificatePtr>& blocks = c_.interCerts->certificates();
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // Whole encodings are compared, so a cross-signed or renewed certificate of the same
            // CA is not taken for it.
            if (blocks[i]->der() != c_.caCert->der()) continue;
            const BlockRef ref = c_.bundleBlock(i + 1);
            add("bundle.contains-ca",
                blockName(ref) + " is the CA certificate itself; clients hold it already, so the bundle need not "
                                 "carry it",
                ref);
        }
    }

    // Only once a chain was found: a broken chain says nothing of what a
    // block is for.
    void unusedBlocks() {
        // The last check is the chain stage.
        if (report_.checks.back().status != StageStatus::passed) return;
        std::size_t raised = 0;
        for (const CertificateFacts& facts : report_.certificates) {
            // Certificates that did not read are left out: whether they are on the chain says
            // nothing about their use.
            if (facts.role != Role::intermediate || facts.error || facts.onChain) continue;
            if (c_.caCert && facts.sha256Hex == caFingerprint()) continue;  // bundle.contains-ca says it
            // The count goes up before the comparison, so exactly kMaxListedNames hints can be
            // given; blocks skipped above do not use up the allowance.
            if (++raised > kMaxListedNames) break;
            add("bundle.unused-block",
                blockName(facts.ref) + " (" + facts.subject + ") is on no chain to the CA; it can be left out",
                facts.ref);
        }
    }

    void issuerUrl() {
        const StageReport& chain = report_.checks.back();
        if (chain.status != StageStatus::failed || report_.chain.empty()) return;
        // Only the chain's first finding is looked at; a chain that failed first for another
        // reason gets no advice on fetching an issuer.
        if (chain.findings.empty() || chain.findings.front().id != "chain.no-issuer") return;
        // The last block of the chain is where the search for an issuer stopped.
        const CertificateFacts* top = factsOf(report_.chain.back());
        if (top == nullptr || top->caIssuers.empty()) return;
        // Only the first of the certificate's issuer addresses is shown.
        add("chain.issuer-url",
            "the issuer of " + blockName(top->ref) + " is missing; the certificate says it can be fetched from " +
                top->caIssuers.front() + ": add it to the bundle",
            top->ref);
    }

    void keyOwner() {
        if (!report_.key) return;
        const std::optional<BlockRef>& owner = report_.key->matches;
        if (!owner) {
            // There is no block to refer to, so the hint carries the file name in its text alone.
            add("key.matches-none",
                "the key in " + escapedText(report_.key->file) + " belongs to no certificate of the bundle and not to the CA");
        } else if (!(*owner == c_.serverBlock())) {
            // The owner may be the CA or an intermediate, so it is named with its file.
            add("key.matches-other-block",
                "the key in " + escapedText(report_.key->file) + " belongs to " + blockName(*owner) +
                    ", not to the server certificate (block " + std::to_string(c_.serverBlock().block) + ")",
                *owner);
        }
    }

    // `openssl ecparam -genkey` writes the curve's parameters before the key;
    // a key file's first block must be the key.
    void keyParametersFirst() {
        const std::vector<PemBlockRecord>& blocks = c_.keyRecord.blocks;
        // The first block must be the parameters and the last one a key; a file with the key first
        // needs no advice.
        if (blocks.size() < 2 || blocks.front().label != "EC PARAMETERS" || !isKeyLabel(blocks.back().label)) return;
        // The key is the last block, so the number of blocks is also its number.
        const BlockRef keyBlock{c_.keyPath, blocks.size()};
        // Quoting for the shell comes first and escaping for the message second, so the escaping
        // covers the finished word.
        const std::string path = escapedText(shellWord(c_.keyPath));
        // The suffix is added before quoting and so lies inside the quotes. The command writes to
        // this second file and moves it over the key only if openssl succeeded, so a failed run
        // leaves the key file as it was.
        const std::string newPath = escapedText(shellWord(c_.keyPath + ".new"));
        add("key.parameters-first",
            "block 1 of " + escapedText(c_.keyPath) + " holds the curve's parameters, not the key (openssl ecparam "
            "-genkey writes them first); the key is " + blockName(keyBlock) + ": drop the parameters with "
            "openssl ec -in " + path + " -out " + newPath + " && mv " + newPath + " " + path,
            keyBlock, blocks.back().line);
    }

    void expiryHints() {
        // A certificate near its end is the expiry stage's warning (expiry_band.h).
        for (const CertificateFacts& facts : report_.certificates) {
            if (facts.error) continue;
            // A certificate whose validity starts at the very second of the check is already valid
            // and gets no hint.
            if (facts.notBefore > report_.checkedAt) {
                add("expiry.not-yet-valid",
                    blockName(facts.ref) + " (" + facts.subject + ") is not valid before " +
                        der::isoTime(facts.notBefore),
                    facts.ref);
            }
        }
    }

    // Judges the certificates on the chain found and the private key, not the unused blocks of a
    // bundle. A small server key can therefore be named twice, once for its certificate and once
    // for its file.
    void smallRsaKeys() {
        auto small = [](const PublicKeyFacts& key) {
            // A key of 2048 bits passes and one of 2047 does not. Other key types, and keys of
            // unknown size, are never called small, so the size can be dereferenced below.
            return (key.type == "RSA" || key.type == "RSA-PSS") && key.bits && *key.bits < 2048;
        };
        for (const BlockRef& block : report_.chain) {
            const CertificateFacts* facts = factsOf(block);
            if (facts == nullptr || !small(facts->publicKey)) continue;
            add("key.rsa-small",
                blockName(block) + " (" + facts->subject + ") has a " + std::to_string(*facts->publicKey.bits) +
                    "-bit RSA key: keys under 2048 bits are refused by browsers and the CA/Browser Forum",
                block);
        }
        if (report_.key && small(report_.key->publicKey)) {
            add("key.rsa-small", "the key in " + escapedText(report_.key->file) + " is a " +
                                     std::to_string(*report_.key->publicKey.bits) +
                                     "-bit RSA key: keys under 2048 bits are refused by browsers and the "
                                     "CA/Browser Forum");
        }
    }

    const CheckRun& report_;
    const Certificates& c_;
    std::vector<Finding> hints_;
};

}  // namespace

std::vector<Finding> findHints(const CheckRun& report, const Certificates& material) {
    return Hints(report, material).find();
}
