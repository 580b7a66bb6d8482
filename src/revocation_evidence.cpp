/*
 * Gathers CRLs and OCSP responses from the given paths into one RevocationEvidence, which the
 * helpers receive by reference and append to. A CRL path that is a directory is first expanded to
 * its files; readCrlFile then cuts each file into DER bodies for addCrl, while an OCSP path goes
 * straight to readOcspFile. What fails becomes an entry in unreadable and reading goes on with the
 * next item, so the caller gets a result in every case.
 */
#include "revocation_evidence.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "message_text.h"
#include "pem.h"

namespace {

// stat follows symbolic links, so a link to a directory counts as one. A path that stat can't
// reach gives false and is left for readCrlFile to read or report.
bool isDirectory(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The regular files of a directory, by name; "." and ".." and
// subdirectories left out.
Result<std::vector<std::string>> directoryFiles(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return Error::failure("the directory does not open");
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat status {};
        std::string full = path;
        full += '/';
        full += name;
        if (::stat(full.c_str(), &status) == 0 && S_ISREG(status.st_mode)) names.push_back(full);
    }
    ::closedir(dir);
    // readdir gives names in no set order; sorting keeps the evidence in the same order from run
    // to run.
    std::sort(names.begin(), names.end());
    return names;
}

void addCrl(const std::string& file, std::string der, RevocationEvidence& evidence) {
    Result<CrlPtr> crl = Crl::parse(std::move(der));
    if (!crl.ok()) {
        evidence.unreadable.push_back(unusableEvidence(file, "not a CRL (" + crl.error().message() + ")"));
        return;
    }
    evidence.crls.push_back({file, crl.take()});
}

void readCrlFile(const std::string& path, FileKinds kinds, RevocationEvidence& evidence) {
    std::string contents;
    if (Error bad = readFile(path, contents, kMaxInputFileSize, kinds)) {
        evidence.unreadable.push_back(unusableEvidence(path, bad.message()));
        return;
    }
    // 0x30 is the DER tag of a SEQUENCE, which a CRL opens with, while a PEM BEGIN line opens with
    // a dash. An empty file has no front() to look at, so it falls through to the PEM loop, finds
    // no block and is reported.
    if (!contents.empty() && contents.front() == '\x30') {
        addCrl(path, std::move(contents), evidence);
        return;
    }
    std::string_view rest = contents;
    std::size_t block = 0;
    std::vector<std::string> bodies;
    while (true) {
        PemDecoded decoded = decodePem(rest);
        if (!decoded.block) break;
        rest = decoded.rest;
        ++block;
        // Blocks with other labels are passed over, so a file may mix certificates and CRLs.
        if (decoded.block->label == "X509 CRL") bodies.push_back(std::move(decoded.block->body));
    }
    if (bodies.empty()) {
        evidence.unreadable.push_back(unusableEvidence(path, "neither DER nor a PEM file of X509 CRL blocks"));
        return;
    }
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // The number counts CRL blocks only: a certificate followed by two CRLs gives "(CRL 1)"
        // and "(CRL 2)". Each body is parsed alone, so a bad one doesn't cost the others.
        addCrl(bodies.size() == 1 ? path : path + " (CRL " + std::to_string(i + 1) + ")", std::move(bodies[i]), evidence);
    }
}

void readOcspFile(const std::string& path, FileKinds kinds, RevocationEvidence& evidence) {
    std::string contents;
    if (Error bad = readFile(path, contents, kMaxInputFileSize, kinds)) {
        evidence.unreadable.push_back(unusableEvidence(path, bad.message()));
        return;
    }
    Result<OcspResponsePtr> response = OcspResponse::parse(std::move(contents));
    if (!response.ok()) {
        evidence.unreadable.push_back(
            unusableEvidence(path, "not an OCSP response (" + response.error().message() + ")"));
        return;
    }
    evidence.responses.push_back({path, response.take()});
}

}  // namespace

Finding unusableEvidence(const std::string& file, const std::string& why) {
    Finding finding = Error::failure("revocation.evidence-unusable", escapedText(file) + ": " + why).finding();
    finding.parameters.emplace_back("file", escapedText(file));
    return finding;
}

RevocationEvidence readRevocationEvidence(const std::vector<std::string>& crlPaths,
                                          const std::vector<std::string>& ocspPaths, FileKinds kinds) {
    RevocationEvidence evidence;
    // Set from the paths and not from what was read, so it stays true when every file fails or a
    // directory is empty.
    evidence.given = !crlPaths.empty() || !ocspPaths.empty();
    for (const std::string& path : crlPaths) {
        if (!isDirectory(path)) {
            readCrlFile(path, kinds, evidence);
            continue;
        }
        Result<std::vector<std::string>> files = directoryFiles(path);
        if (!files.ok()) {
            evidence.unreadable.push_back(unusableEvidence(path, files.error().message()));
            continue;
        }
        // The caller's kinds governs the paths it named; files found by listing were picked for
        // being regular and are read under that rule.
        for (const std::string& file : files.value()) readCrlFile(file, FileKinds::regularOnly, evidence);
    }
    for (const std::string& path : ocspPaths) readOcspFile(path, kinds, evidence);
    return evidence;
}
