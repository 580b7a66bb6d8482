/*
 * Reads a HAProxy configuration from top to bottom and turns the certificates its TLS binds name
 * into sets to check. A line is cut into words, passes the conditional directives, and may then
 * open a section, change a global setting or be read as a bind. A bind's sources go through
 * useCertificate or readCrtList to useFile, which picks the names and calls addSet for each.
 * Global settings reach only the binds read after them. A fault of the configuration itself goes
 * to failure_ and replaces the whole result, while a bad crt-list line becomes a set carrying its
 * error.
 */
#include "haproxy_config.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include "file_reader.h"
#include "haproxy_certificate_file.h"
#include "haproxy_conditions.h"
#include "haproxy_crt_list.h"
#include "haproxy_words.h"
#include "hostname.h"
#include "message_text.h"

namespace {

// Far beyond a hand-written configuration or crt-list, far below memory.
constexpr std::size_t kMaxConfigurationBytes = std::size_t{16} << 20;
// A configuration's sets are held whole before the first is checked.
constexpr std::size_t kMaxSets = 100000;
// Lines on standard error that name a crt-list line each, at most.
constexpr std::size_t kNamedLines = 10;

// ssl-load-extra-files: what HAProxy looks for beside a certificate file.
constexpr unsigned kExtraBundle = 1, kExtraKey = 2, kExtraAll = 0x1f;

// A word absent from this list does not end the section before it, so an unlisted section after a
// frontend would still have its bind lines read.
constexpr std::array<std::string_view, 15> kSections = {
    "global", "defaults", "frontend", "backend", "listen", "peers", "resolvers", "userlist",
    "mailers", "program", "http-errors", "ring", "cache", "log-forward", "fcgi-app"};

// The key types of a certificate bundle, in the order HAProxy 2.6 tries them.
constexpr std::array<std::string_view, 3> kBundleTypes = {".dsa", ".ecdsa", ".rsa"};

bool isSection(std::string_view word) {
    return std::find(kSections.begin(), kSections.end(), word) != kSections.end();
}

bool relative(const std::string& path) { return !path.empty() && path.front() != '/'; }

// An absolute or empty path comes back unchanged, so callers need not test for either;
// "/etc/certs" and "a.pem" give "/etc/certs/a.pem".
std::string joined(const std::string& directory, const std::string& path) {
    if (!relative(path) || directory.empty()) return path;
    return directory + (directory.ends_with('/') ? "" : "/") + path;
}

// "/etc/haproxy/haproxy.cfg" gives "/etc/haproxy", "/haproxy.cfg" gives "/", and a bare
// "haproxy.cfg" gives ".".
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Finding note(FindingId id, std::string text) {
    return {id.name(), id.severity(), std::nullopt, {}, std::move(text), std::nullopt};
}

// Where a set comes from: the line that named its certificate.
struct Place {
    std::string file;
    std::size_t line = 0;
    std::string where() const { return file + ":" + std::to_string(line); }
};

// A certificate file to check, with what its naming line gave it.
struct CertificateUse {
    Place place;
    std::string path;
    bool showPath = false;  // a file HAProxy found itself (in a directory, a bundle's member)
    // Unset for a file that a bind names itself, an empty vector for a crt-list line without
    // filters. useFile treats both alike and takes the certificate's own names.
    std::optional<std::vector<std::string>> filters;
    std::vector<Finding> notes;
};

struct GlobalSettings {
    std::string crtBase;
    bool crtBaseHoldsVariable = false;
    std::string baseDirectory;  // default-path's; empty for the working directory
    unsigned extraFiles = kExtraAll;
    bool deleteExtension = false;
};

// The names a crt-list line's filters serve: its names less its exclusions.
std::vector<std::string> filteredNames(const std::vector<std::string>& filters) {
    std::vector<std::string> names, excluded;
    for (const std::string& filter : filters) {
        if (filter.starts_with('!')) excluded.push_back(asciiLowered(filter.substr(1)));
    }
    for (const std::string& filter : filters) {
        if (filter.starts_with('!')) continue;
        std::string name = asciiLowered(filter);
        if (std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

// A name a wildcard serves, one label in place of '*', that the line's
// exclusions leave to it.
std::string wildcardRepresentative(const std::string& wildcard, const std::optional<std::vector<std::string>>& filters) {
    const std::string base = wildcard.substr(1);
    for (const char* label : {"www", "wildcard", "a"}) {
        std::string name = label + base;
        const bool excluded = filters && std::any_of(filters->begin(), filters->end(), [&name](const std::string& filter) {
                                  return filter.starts_with('!') && asciiLowered(filter.substr(1)) == name;
                              });
        if (!excluded) return name;
    }
    return "a" + base;
}

class HaproxyReader {
public:
    // Keeps a reference to `defaults`, which must outlive the reader. source_ is built from path_,
    // which therefore has to stay declared before it.
    HaproxyReader(std::string path, const ManifestDefaults& defaults)
        : path_(std::move(path)), defaults_(defaults), source_("haproxy:" + path_) {}

    Result<SetList> read() {
        std::string contents;
        if (Error failed = readFile(path_, contents, kMaxConfigurationBytes)) return failed;
        std::size_t number = 0;
        for (std::size_t start = 0; start < contents.size() && !failure_;) {
            // Without a further line feed `find` gives npos, cut down to the size, so the last
            // line is still read and `end + 1` then ends the loop.
            const std::size_t end = std::min(contents.find('\n', start), contents.size());
            std::string_view line(contents.data() + start, end - start);
            if (line.ends_with('\r')) line.remove_suffix(1);
            readLine(line, ++number);
            start = end + 1;
        }
        if (!failure_ && conditions_.openLine() != 0) fail(conditions_.openLine(), "'.if' is never closed by '.endif'");
        // A failure discards the sets gathered so far: the caller gets the error or the full list,
        // not a part of it.
        if (failure_) return *failure_;
        if (servingNoName_ > kNamedLines) {
            sets_.summary.push_back("haproxy: " + std::to_string(servingNoName_ - kNamedLines) +
                                    " more crt-list lines of " + escapedText(path_) + " serve no name");
        }
        return std::move(sets_);
    }

private:
    void fail(std::size_t line, const std::string& why) {
        failure_ = Error::failure(escapedText(Place{path_, line}.where()) + ": " + why);
    }

    void readLine(std::string_view line, std::size_t number) {
        if (line.find('\0') != std::string_view::npos) return fail(number, "holds a NUL byte");
        std::string fault;
        // Words are cut before the conditions are asked, so a quoting fault inside a skipped
        // branch still fails the reading.
        const std::vector<HaproxyWord> words = haproxyWords(line, fault);
        if (!fault.empty()) return fail(number, fault);
        if (words.empty()) return;
        // Directives are handled ahead of the active() test: a skipped branch must still see its
        // .elif, .else and .endif, or it would never end.
        if (conditions_.handle(words, number, fault)) {
            if (!fault.empty()) fail(number, fault);
            return;
        }
        if (!conditions_.active()) return;
        const std::string& keyword = words.front().text;
        if (isSection(keyword)) {
            section_ = keyword;
        } else if (section_ == "global") {
            readGlobal(words);
        } else if ((section_ == "frontend" || section_ == "listen") && keyword == "bind") {
            readBind(words, number);
        }
    }

    void readGlobal(const std::vector<HaproxyWord>& words) {
        const std::string& keyword = words.front().text;
        if (keyword == "crt-base" && words.size() > 1) {
            global_.crtBase = words[1].text;
            global_.crtBaseHoldsVariable = words[1].holdsVariable;
        } else if (keyword == "default-path" && words.size() > 1) {
            readDefaultPath(words);
        } else if (keyword == "ssl-load-extra-del-ext") {
            global_.deleteExtension = true;
        } else if (keyword == "ssl-load-extra-files") {
            // The words listed replace the default rather than add to it. Words other than the
            // three below set no bit, so "ssl-load-extra-files bundle" turns off the search for a
            // key file.
            global_.extraFiles = 0;
            for (std::size_t i = 1; i < words.size(); ++i) {
                const std::string& kind = words[i].text;
                if (kind == "all") global_.extraFiles = kExtraAll;
                else if (kind == "bundle") global_.extraFiles |= kExtraBundle;
                else if (kind == "key") global_.extraFiles |= kExtraKey;
            }
        }
    }

    // HAProxy changes its working directory here: what follows reads
    // relative paths from there.
    void readDefaultPath(const std::vector<HaproxyWord>& words) {
        // "origin" is joined to the directory in force so far, so "origin /etc" followed by
        // "origin haproxy" gives "/etc/haproxy"; "current" leaves paths relative to the working
        // directory of this process.
        const std::string& kind = words[1].text;
        if (kind == "current") global_.baseDirectory.clear();
        else if (kind == "config") global_.baseDirectory = directoryOf(path_);
        else if (kind == "parent") global_.baseDirectory = directoryOf(path_) + "/..";
        else if (kind == "origin" && words.size() > 2) global_.baseDirectory = joined(global_.baseDirectory, words[2].text);
    }

    void readBind(const std::vector<HaproxyWord>& words, std::size_t number) {
        bool ssl = false;
        std::vector<std::pair<bool, const HaproxyWord*>> sources;  // (a crt-list, its word)
        for (std::size_t i = 2; i < words.size(); ++i) {
            const std::string& option = words[i].text;
            if (option == "ssl") ssl = true;
            if ((option == "crt" || option == "crt-list") && i + 1 < words.size()) {
                // Steps over the path as well, so a file called "ssl" is not taken for the option.
                // Sources are only collected here because "ssl" may come after them on the line.
                sources.emplace_back(option == "crt-list", &words[++i]);
            }
        }
        if (!ssl) return;
        const Place place{path_, number};
        // Ids name the file too where one line names several (a crt-list's
        // ids name its own lines).
        const bool several = std::count_if(sources.begin(), sources.end(), [](const auto& s) { return !s.first; }) > 1;
        for (const auto& [list, word] : sources) {
            // crt-base does not apply to the path of a crt-list itself, only to certificate paths,
            // hence `!list`.
            std::vector<Finding> notes = readingNotes(*word, !list);
            if (list) readCrtList(place, joined(global_.baseDirectory, word->text), notes);
            else useCertificate(place, certificatePath(word->text), std::nullopt, true, notes, several);
            if (failure_) return;
        }
    }

    // crt-base comes first, then default-path: "a.pem" with crt-base "certs" and base directory
    // "/etc/haproxy" gives "/etc/haproxy/certs/a.pem". With an absolute crt-base the second join
    // changes nothing.
    std::string certificatePath(const std::string& written) const {
        const std::string based = relative(written) && !global_.crtBase.empty() ? joined(global_.crtBase, written) : written;
        return joined(global_.baseDirectory, based);
    }

    // What every set a word names carries: its variable, an unevaluated condition.
    std::vector<Finding> readingNotes(const HaproxyWord& word, bool underCrtBase) const {
        std::vector<Finding> notes;
        if (word.holdsVariable) {
            notes.push_back(note("server.variable", "the path " + escapedText(word.text) +
                                                         " holds an environment variable, which is not resolved: "
                                                         "the environment is never read"));
        }
        if (underCrtBase && global_.crtBaseHoldsVariable && relative(word.text)) {
            notes.push_back(note("server.variable", "crt-base " + escapedText(global_.crtBase) +
                                                         " holds an environment variable, which is not resolved: "
                                                         "the environment is never read"));
        }
        if (const std::size_t line = conditions_.undecidedLine()) {
            notes.push_back(note("haproxy.condition-not-evaluated",
                                 "the line is governed by the condition at " + escapedText(Place{path_, line}.where()) +
                                     ", which is not evaluated offline: read as though it held"));
        }
        return notes;
    }

    void readCrtList(const Place& place, const std::string& listPath, const std::vector<Finding>& notes) {
        std::string contents;
        // A crt-list that cannot be read costs one set, not the whole reading; the binds after it
        // are still read.
        if (Error failed = readFile(listPath, contents, kMaxConfigurationBytes, FileKinds::regularOnly)) {
            struct stat info {};
            if (::stat(listPath.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                return addFailedSet(place, notes, failed.message());
            }
            // Missing, unreadable or not a file: the loader names the file
            // and the reason, as it does for a certificate file.
            return addSet(CertificateUse{place, listPath, true, std::nullopt, notes}, "", {}, std::nullopt);
        }
        std::size_t number = 0;
        for (std::size_t start = 0; start < contents.size() && !failure_;) {
            const std::size_t end = std::min(contents.find('\n', start), contents.size());
            CrtListLine line = readCrtListLine(std::string_view(contents.data() + start, end - start));
            start = end + 1;
            const Place at{listPath, ++number};
            // `end` equals the size only when no line feed closes the line. A last line that is
            // blank or a comment has no certPath and is let through.
            if (end == contents.size() && !line.certPath.empty()) {
                line.fault = "Missing LF on last line, file might have been truncated";
            }
            // A refused line becomes a set holding its error, and the lines after it are still
            // read.
            if (!line.fault.empty()) {
                addFailedSet(at, notes, "HAProxy refuses the line: " + line.fault);
            } else if (!line.certPath.empty()) {
                useCertificate(at, certificatePath(line.certPath), line.filters, false, notes);
            }
        }
    }

    // A file, a directory (with `directories`) or a bundle's members.
    void useCertificate(const Place& place, const std::string& path, const std::optional<std::vector<std::string>>& filters,
                        bool directories, const std::vector<Finding>& notes, bool showPath = false) {
        struct stat info {};
        const bool found = ::stat(path.c_str(), &info) == 0;
        if (found && directories && S_ISDIR(info.st_mode)) return useDirectory(place, path, notes);
        // Bundle members are looked for only when the plain path is not found: with "site.pem"
        // missing and "site.pem.ecdsa" and "site.pem.rsa" present, two uses follow in that order.
        if (!found && (global_.extraFiles & kExtraBundle) != 0) {
            bool member = false;
            for (std::string_view type : kBundleTypes) {
                const std::string typed = path + std::string(type);
                if (::stat(typed.c_str(), &info) != 0) continue;
                member = true;
                useFile(CertificateUse{place, typed, true, filters, notes});
            }
            if (member) return;
        }
        // Reached with a missing path too, so a certificate that is not there is carried on to
        // useFile rather than dropped.
        useFile(CertificateUse{place, path, showPath, filters, notes});
    }

    // Every file HAProxy 2.6 loads from a directory, in its order: names in
    // byte order, those starting with a dot and the sidecars passed over,
    // only regular files (links followed).
    void useDirectory(const Place& place, const std::string& directory, const std::vector<Finding>& notes) {
        std::vector<std::string> names;
        if (DIR* listing = ::opendir(directory.c_str())) {
            while (const dirent* entry = ::readdir(listing)) {
                // Bounds the memory a huge directory takes: collection stops once more than
                // kMaxSets names are held.
                if (names.size() > kMaxSets) break;
                names.emplace_back(entry->d_name);
            }
            ::closedir(listing);
        } else {
            // The path was seen as a directory but cannot be listed; it is handed on as a
            // certificate path, so that the bind is not passed over.
            return useFile(CertificateUse{place, directory, true, std::nullopt, notes});
        }
        // readdir promises no order, so sorting is what gives the byte order and keeps the sets in
        // the same order from run to run.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            // Only the last extension counts, so "a.pem.key" is passed over. The entries "." and
            // ".." fall to the leading-dot test.
            const std::size_t dot = name.rfind('.');
            if (dot != std::string::npos) {
                const std::string_view extension = std::string_view(name).substr(dot);
                if (name.front() == '.' || extension == ".issuer" || extension == ".ocsp" || extension == ".sctl" ||
                    extension == ".key") {
                    continue;
                }
            }
            const std::string file = joined(directory, name);
            struct stat info {};
            // A failed stat does not skip the name: a dangling link goes on to useFile and is not
            // silently lost.
            if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) continue;
            useFile(CertificateUse{place, file, true, std::nullopt, notes});
            if (failure_) return;
        }
    }

    // Builds the path without looking whether it exists. "a.crt" gives "a.crt.key", or "a.key"
    // with deleteExtension; "a.pem" gives "a.pem.key" either way. The result is empty when key
    // files are not to be looked for.
    std::string keyBeside(const std::string& certPath) const {
        if ((global_.extraFiles & kExtraKey) == 0) return "";
        if (global_.deleteExtension && certPath.ends_with(".crt")) {
            return certPath.substr(0, certPath.size() - 4) + ".key";
        }
        return certPath + ".key";
    }

    // A path is read once, however many lines name it. The reference stays valid while files_
    // grows, as std::map does not move its elements.
    const HaproxyCertificateFile& certificateFile(const std::string& path) {
        auto found = files_.find(path);
        if (found == files_.end()) found = files_.emplace(path, readHaproxyCertificateFile(path)).first;
        return found->second;
    }

    void useFile(const CertificateUse& use) {
        const HaproxyCertificateFile& file = certificateFile(use.path);
        const std::string keyPath = file.holdsKey ? "" : keyBeside(use.path);
        // Filters on the line take the place of the certificate's names. A filter list that leaves
        // no name yields a summary line or a count, and no set.
        if (use.filters && !use.filters->empty()) {
            const std::vector<std::string> names = filteredNames(*use.filters);
            if (names.empty()) return noteServesNoName(use.place);
            for (const std::string& name : names) addSet(use, keyPath, {}, name);
            return;
        }
        if (file.names.empty()) {
            const std::string why = file.read ? "its certificate names no host HAProxy indexes (no DNS subject "
                                                "alternative name, no common name)"
                                              : "no name could be read from its certificate";
            return addSet(use, keyPath, {note("server.no-host", why + ": the host stage does not run")}, std::nullopt);
        }
        for (const std::string& name : file.names) {
            const std::string why = "HAProxy serves the certificate under its own names, as a crt without SNI filter: " +
                                    escapedText(name) + " is one of the " + std::to_string(file.names.size()) +
                                    " its DNS subject alternative names and common names give";
            addSet(use, keyPath, {note("haproxy.names-from-certificate", why)}, name);
        }
    }

    // The first few lines are named; the rest are counted.
    void noteServesNoName(const Place& place) {
        // The count runs on past the limit because read() reports the remainder: of 12 such lines,
        // 10 are named and the last message says 2 more.
        if (++servingNoName_ <= kNamedLines) {
            sets_.summary.push_back("haproxy: " + escapedText(place.where()) +
                                    ": every SNI filter of the line is an exclusion: it serves no name, and no "
                                    "set is checked");
        }
    }

    ManifestEntry entryFor(const Place& place, const std::string& idText) const {
        ManifestEntry entry;
        entry.line = place.line;
        entry.id = escapedText(idText);
        entry.source = source_;
        applyDefaults(defaults_, entry.request);
        entry.request.caPath = defaults_.ca;
        entry.request.caStorePath = defaults_.caStore;
        return entry;
    }

    // Must be asked before each push. The set after the 100000th puts an error in failure_, and
    // the loops over lines and directory files stop on it.
    bool roomForSet() {
        if (sets_.sets.size() < kMaxSets) return true;
        failure_ = Error::failure(escapedText(path_) + ": more than " + std::to_string(kMaxSets) +
                                  " certificate sets; a configuration this large is not read");
        return false;
    }

    // The set names no certificate or key of its own, only the error, and still takes a place
    // against kMaxSets.
    void addFailedSet(const Place& place, const std::vector<Finding>& notes, const std::string& why) {
        if (!roomForSet()) return;
        ManifestEntry entry = entryFor(place, "haproxy:" + place.where());
        entry.error = escapedText(place.where()) + ": " + why;
        entry.notes = notes;
        sets_.sets.push_back(std::move(entry));
    }

    void addSet(const CertificateUse& use, const std::string& keyPath, std::vector<Finding> notes,
                const std::optional<std::string>& name) {
        if (!roomForSet()) return;
        // The id grows by what tells the sets of one line apart: "haproxy:/etc/haproxy.cfg:12",
        // then the file where showPath asks for it, then the name.
        std::string id = "haproxy:" + use.place.where();
        if (use.showPath) id += " " + use.path;
        if (name) id += " " + *name;
        ManifestEntry entry = entryFor(use.place, id);
        entry.request.certPath = use.path;
        entry.request.keyPath = keyPath;
        entry.notes = use.notes;
        if (name && name->starts_with("*.")) {
            entry.request.host = wildcardRepresentative(*name, use.filters);
            notes.push_back(note("server.wildcard-name", "HAProxy serves " + escapedText(*name) +
                                                              " for any one label in place of '*': checked as " +
                                                              escapedText(entry.request.host)));
        } else {
            entry.request.host = name.value_or("");
        }
        // False without a name, since the host is then an empty string and there is nothing to
        // match.
        entry.request.checkHost = name.has_value();
        for (Finding& finding : notes) entry.notes.push_back(std::move(finding));
        sets_.sets.push_back(std::move(entry));
    }

    std::string path_;
    const ManifestDefaults& defaults_;
    std::string source_;
    GlobalSettings global_;
    HaproxyConditions conditions_;
    // Empty until the first section keyword, so lines above it have no effect apart from
    // conditional directives.
    std::string section_;
    std::map<std::string, HaproxyCertificateFile> files_;
    SetList sets_;
    std::optional<Error> failure_;
    std::size_t servingNoName_ = 0;
};

}  // namespace

// A reader is spent after one read(), which moves its list out, so a fresh one is made for each
// call.
Result<SetList> readHaproxySets(const std::string& path, const ManifestDefaults& defaults) {
    return HaproxyReader(path, defaults).read();
}
