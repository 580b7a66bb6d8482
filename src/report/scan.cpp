/*
 * Turns a directory of certificate directories into entries to check. listScanSets gives the
 * sorted names, and scanEntry builds a request from each, taking the file paths from what is there
 * and the host from the directory's name. That host is provisional: the hostForLeaf callback can
 * settle it once the leaf certificate is at hand, and noteAssumedHost then explains the choice in
 * the report.
 */
#include "scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "certificate_names.h"
#include "hostname.h"
#include "message_text.h"

namespace {

// Some file systems report DT_UNKNOWN, and a link's type says nothing of its target, so both are
// looked up with a stat that follows links. An entry whose lookup fails is kept as a set, so that
// it is not silently dropped from the scan.
bool isSetEntry(int directory, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
    struct stat info {};
    if (::fstatat(directory, entry.d_name, &info, 0) != 0) return true;  // dangling, or out of reach
    return S_ISDIR(info.st_mode);
}

// An entry that is there, even when it cannot be followed or read: reading
// it then fails with the reason, naming it.
bool present(const std::string& path) {
    struct stat info {};
    // lstat does not follow links, so a dangling one counts as present. So does any failure but
    // ENOENT, such as a refused permission.
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

Result<std::vector<std::string>> listScanSets(const std::string& directory) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) return Error::failure("cannot read the directory " + escapedText(directory) + ": " + std::strerror(errno));
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // must be zero before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && isSetEntry(::dirfd(dir.get()), *entry)) names.emplace_back(name);
        // The lookup in isSetEntry may have left an errno, for instance from a dangling link,
        // which would pass for a read error once the entries run out.
        errno = 0;
    }
    if (errno != 0) return Error::failure("cannot read the directory " + escapedText(directory) + ": " + std::strerror(errno));
    // readdir promises no order; sorting makes the sets' order repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Strips a dash and exactly four digits from the end: "example.com-0001" gives "example.com",
// while "example.com-01" and "app-12ab" stay whole. A name of five characters or fewer is kept, so
// the suffix alone never becomes an empty domain.
std::string lineageDomain(std::string_view name) {
    constexpr std::size_t kSuffix = 5;  // "-0001"
    if (name.size() <= kSuffix || name[name.size() - kSuffix] != '-') return std::string(name);
    const std::string_view digits = name.substr(name.size() - kSuffix + 1);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::string(name);
    return std::string(name.substr(0, name.size() - kSuffix));
}

std::string lineageHost(const Certificate& leaf, std::string_view domain) {
    bool holdsDomain = false, holdsWildcard = false;
    const std::string wanted = asciiLowered(domain);
    (void)CertificateNames(leaf).forEachAltName([&](const GeneralName& name) {
        if (name.kind != GeneralNameKind::dnsName) return;
        const std::string dns = asciiLowered(name.contents);
        holdsDomain = holdsDomain || dns == wanted;
        holdsWildcard = holdsWildcard || (dns.starts_with("*.") && dns.substr(2) == wanted);
    });
    return holdsWildcard && !holdsDomain ? "www." + std::string(domain) : std::string(domain);
}

ManifestEntry scanEntry(const std::string& directory, const std::string& name, std::size_t number,
                        const ManifestDefaults& defaults) {
    ManifestEntry entry;
    entry.line = number;
    // The name is bytes and the id is text: escaped, two names never
    // share an id.
    entry.id = escapedText(name);
    entry.scannedName = name;
    CheckRequest& request = entry.request;
    applyDefaults(defaults, request);
    request.caPath = defaults.ca;
    request.caStorePath = defaults.caStore;

    const std::string set = directory + (directory.ends_with('/') ? "" : "/") + name + "/";
    // The separate cert.pem and chain.pem are used only when fullchain.pem is absent and cert.pem
    // is there.
    if (!present(set + "fullchain.pem") && present(set + "cert.pem")) {
        request.certPath = set + "cert.pem";
        request.chainPath = set + "chain.pem";
    } else {
        request.certPath = set + "fullchain.pem";  // when neither is there, the failure names it
    }
    if (present(set + "privkey.pem")) request.keyPath = set + "privkey.pem";
    request.host = lineageDomain(name);
    // The domain is captured by value, because the callback outlives this function's locals.
    request.hostForLeaf = [domain = request.host](const Certificate& leaf) { return lineageHost(leaf, domain); };
    return entry;
}

void noteAssumedHost(CheckRun& report, const std::string& name) {
    // The domain is derived again from the name: a host equal to it came straight from the
    // directory, and any other is taken as lineageHost's www form.
    const std::string domain = lineageDomain(name);
    const std::string shownDomain = escapedText(domain), shownName = escapedText(name);
    std::string why = report.host == domain
                          ? "the name of the directory " + shownName
                          : "a name under the certificate's *." + shownDomain + ", which does not hold " + shownDomain +
                                " itself (the directory " + shownName + " names a wildcard lineage after its base domain)";
    report.hints.push_back({FindingId("scan.host-assumed").name(), Severity::hint, std::nullopt, {},
                            "no host was given: the set's host is " + escapedText(report.host) + ", " + why,
                            std::nullopt});
}
