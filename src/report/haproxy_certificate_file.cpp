/*
 * Reads one certificate file, notes whether it holds a private key block, and collects the names
 * of its first certificate. The key flag is set before any certificate is parsed, so it can be
 * true while `read` stays false.
 */
#include "haproxy_certificate_file.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "certificate_names.h"
#include "certificate_source.h"
#include "file_reader.h"
#include "hostname.h"

namespace {

// HAProxy reads a PEM key from the same file before it looks beside it;
// any private key block counts ("PRIVATE KEY", "RSA PRIVATE KEY", ...).
bool holdsPrivateKeyBlock(std::string_view contents) {
    std::size_t at = 0;
    while ((at = contents.find("-----BEGIN ", at)) != std::string_view::npos) {
        const std::size_t lineEnd = contents.find('\n', at);
        // The search stays within the BEGIN line, so a certificate block is not taken for a key
        // because of a key further down. Without a line end the rest of the text is the line.
        const std::string_view line = contents.substr(at, lineEnd == std::string_view::npos ? lineEnd : lineEnd - at);
        if (line.find("PRIVATE KEY-----") != std::string_view::npos) return true;
        // Steps over the 11 characters of "-----BEGIN ".
        at += 11;
    }
    return false;
}

void addName(std::vector<std::string>& names, std::string_view name) {
    // Lowering comes before the comparison, so names differing only in case are kept once.
    std::string lowered = asciiLowered(name);
    if (lowered.empty() || std::find(names.begin(), names.end(), lowered) != names.end()) return;
    names.push_back(std::move(lowered));
}

}  // namespace

HaproxyCertificateFile readHaproxyCertificateFile(const std::string& path) {
    HaproxyCertificateFile file;
    std::string contents;
    if (readFile(path, contents, kMaxInputFileSize, FileKinds::regularOnly)) return file;
    // Must precede the next statement, which moves `contents` away.
    file.holdsKey = holdsPrivateKeyBlock(contents);
    CertificateSource source(path, std::move(contents), SourceNotes{false, nullptr}, SourceFormats{true, false});
    std::optional<SourcedEntry> first = source.next(KeyCheck::whenUsed);
    if (!first || !first->cert.ok()) return file;
    const Certificate& leaf = *first->cert.value();
    file.read = true;
    const CertificateNames names(leaf);
    (void)names.forEachAltName([&file](const GeneralName& name) {
        if (name.kind == GeneralNameKind::dnsName) addName(file.names, name.contents);
    });
    for (const std::string& commonName : names.commonNames()) addName(file.names, commonName);
    return file;
}
