/*
 * Loads trust anchors from one file or a directory into a TrustStore. loadTrustStore picks the
 * route, and both feed a StoreReader, which keeps each new certificate as an anchor and turns each
 * entry it cannot use into a warning. Its finish() then sorts the anchors, fills the pool and
 * hands everything over. An unreadable path or a store left without anchors fails the whole load.
 */
#include "trust_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "file_reader.h"
#include "message_text.h"

namespace {

namespace fs = std::filesystem;

// Block 0 stands for the whole file: "a.pem was passed over", against "block 2 of a.pem was passed
// over". The text escapes the file name, while the reference keeps it as given.
Error skippedEntry(const std::string& file, std::size_t block, const std::string& why) {
    Error error = Error::failure("store.entry-skipped", (block == 0 ? escapedText(file) : "block " + std::to_string(block) + " of " + escapedText(file)) +
                                                            " was passed over: " + why);
    error.about({file, block});
    return error;
}

// Collects anchors and warnings over any number of files, so duplicates are found across files
// too. finish() moves both lists out and must be the last call.
class StoreReader {
public:
    explicit StoreReader(bool beyondPem) : beyondPem_(beyondPem) {}

    void readFileEntry(const std::string& path) {
        std::string contents;
        if (Error read = readFile(path, contents)) return skip(path, 0, read.message());
        readContents(path, std::move(contents));
    }

    // Entries are numbered as the bundle's are: a block that does not
    // decode takes no number.
    void readContents(const std::string& path, std::string contents) {
        CertificateSource source(path, std::move(contents), {}, {.beyondPem = beyondPem_});
        bool any = false;
        while (std::optional<EncodedCertificate> entry = source.nextEncoded()) {
            any = true;
            readEntry(std::move(*entry));
        }
        // Anchors read before the fault are kept; the warning names the file as a whole. Returning
        // here also avoids a second warning that it holds no certificate.
        if (Error fault = source.fault()) return skip(path, 0, fault.message());
        if (!any) skip(path, 0, "it holds no certificate");
    }

    void skip(const std::string& file, std::size_t block, const std::string& why) {
        skipped_.push_back(skippedEntry(file, block, why).finding());
        skipped_.back().severity = Severity::warning;
    }

    TrustStore finish() {
        // A certificate without a readable notAfter counts as 0, the start of 1970, and so sorts
        // behind current ones. Equal dates keep their reading order.
        std::stable_sort(anchors_.begin(), anchors_.end(), [](const StoreAnchor& a, const StoreAnchor& b) {
            return a.cert->notAfterSeconds().value_or(0) > b.cert->notAfterSeconds().value_or(0);
        });
        TrustStore store;
        // The pool must be filled before anchors_ is moved from. It gets the same certificates,
        // which anchorOf later finds by address.
        for (const StoreAnchor& anchor : anchors_) store.pool.add(anchor.cert);
        store.anchors = std::move(anchors_);
        store.skipped = std::move(skipped_);
        return store;
    }

private:
    void readEntry(EncodedCertificate entry) {
        const BlockRef& ref = entry.origin.ref;
        if (labelledOtherThanCertificate(entry.origin)) {
            return skip(ref.file, ref.block, "a " + entry.origin.label + " block is no certificate");
        }
        // Only entries that parsed are in seen_, so a broken entry that occurs twice is reported
        // twice.
        if (seen_.contains(entry.der)) return;  // named by its first entry, and parsed once
        Result<CertificatePtr> cert = parseCertificate(std::move(entry.der), KeyCheck::atParse);
        if (!cert.ok()) return skip(ref.file, ref.block, "not a valid X.509 certificate: " + cert.error().message());
        // The view must point into the parsed certificate, since entry.der has been moved from.
        // The anchor added next keeps that certificate alive.
        seen_.insert(cert.value()->der());
        anchors_.push_back({cert.take(), std::move(entry.origin)});
    }

    bool beyondPem_;
    std::vector<StoreAnchor> anchors_;
    std::vector<Finding> skipped_;
    std::unordered_set<std::string_view> seen_;  // into the anchors kept
};

// Directory order is unspecified; sorting fixes which file names an anchor found in several. An
// error ends the listing early and is left in `failed`, on which loadTrustStore refuses the whole
// store.
std::vector<std::string> sortedEntries(const std::string& directory, std::error_code& failed) {
    std::vector<std::string> names;
    for (fs::directory_iterator it(directory, failed), end; !failed && it != end; it.increment(failed)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A system store names each root two or three times (its file, a link by
// name, a link by subject hash): a file already read is not read again.
void readDirectory(const std::string& directory, StoreReader& reader, std::error_code& failed) {
    const std::string prefix = directory.ends_with('/') ? directory : directory + "/";
    std::set<std::pair<dev_t, ino_t>> filesRead;
    for (const std::string& name : sortedEntries(directory, failed)) {
        const std::string path = prefix + name;
        struct stat target {};
        // A name that cannot be reached gets a warning only if it is itself a link; others, such
        // as a file removed since the listing, are passed over silently.
        if (::stat(path.c_str(), &target) != 0) {  // links followed
            struct stat link {};
            if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) reader.skip(path, 0, "a link to nothing");
            continue;
        }
        // Inode numbers are unique only within one device, hence the pair. If a link leads to a
        // file already read, emplace reports no insertion and the file is not opened again. The
        // type test comes first, so FIFOs and subdirectories are never opened.
        if (S_ISREG(target.st_mode) && filesRead.emplace(target.st_dev, target.st_ino).second) reader.readFileEntry(path);
    }
}

}  // namespace

// Compares addresses, not DER: an equal certificate parsed elsewhere gives null. The result points
// into `anchors` and is valid only while that vector is unchanged.
const StoreAnchor* TrustStore::anchorOf(const Certificate* cert) const {
    for (const StoreAnchor& anchor : anchors) {
        if (anchor.cert.get() == cert) return &anchor;
    }
    return nullptr;
}

Result<TrustStore> loadTrustStore(const std::string& path, FileKinds kinds, bool beyondPem) {
    StoreReader reader(beyondPem);
    std::error_code failed;
    // A path that does not exist is no directory either, so it falls to readFile, which reports
    // the failure.
    if (fs::is_directory(path, failed)) {
        readDirectory(path, reader, failed);
        if (failed) {
            return Error::failure("store.unreadable", "cannot read the store " + escapedText(path) + ": " + failed.message()).about({path, 0});
        }
    } else {
        std::string contents;
        if (Error read = readFile(path, contents, kMaxInputFileSize, kinds)) {
            Error error = read;
            return error.orId("store.unreadable").about({path, 0});
        }
        reader.readContents(path, std::move(contents));
    }
    TrustStore store = reader.finish();
    if (store.anchors.empty()) {
        return Error::failure("store.no-anchor", "the store " + escapedText(path) + " holds no usable trust anchor").about({path, 0});
    }
    return store;
}
