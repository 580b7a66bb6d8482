/*
 * Turns an httpd configuration into the list of certificate sets to check. readApacheSets reads
 * the variables, walks the configuration with them, lays each virtual host over the main server's
 * settings and passes the result to SiteSets, which appends to the SetList. With SSLEngine on,
 * each certificate of a host gives one entry for each distinct host name, or one without a host
 * where no name is usable; a host with no certificate gives a single error entry. What could not
 * be followed exactly is told in the entry's notes.
 */
#include "apache_config.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "apache_chain_completion.h"
#include "apache_names.h"
#include "apache_walk.h"
#include "file_reader.h"
#include "message_text.h"

namespace {

// "/etc/apache2/apache2.conf" gives "/etc/apache2", "/httpd.conf" gives "/" and a bare
// "httpd.conf" gives ".".
std::string directoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// lstat does not follow links, so an envvars link whose target is gone counts as present, and
// reading it then reports an error instead of the variables going missing unnoticed.
bool present(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The envvars file named, or the one beside the main file where there is
// one; never run, never the environment.
Result<ApacheVariables> readVariables(const std::string& path, const std::string& envvars) {
    ApacheVariables variables;
    const std::string file = envvars.empty() ? directoryOf(path) + "/envvars" : envvars;
    // Only the default file may be absent; one named by the caller goes on to readFile, whose
    // failure is returned.
    if (envvars.empty() && !present(file)) return variables;
    std::string contents;
    if (Error read = readFile(file, contents, kMaxInputFileSize, FileKinds::regularOnly)) {
        return Error::failure(std::string(read.message()));
    }
    variables.envvars = readEnvvars(contents);
    return variables;
}

// What a virtual host takes from the main server where it says nothing
// itself, as mod_ssl and the core merge them.
ApacheSite merged(ApacheSite host, const ApacheSite& main) {
    if (!host.sslEngine) host.sslEngine = main.sslEngine;
    // A list is taken whole or not at all: a host with one certificate of its own gets none of the
    // main server's, even if that has two. Certificates and keys are filled in separately.
    if (host.certificates.empty()) host.certificates = main.certificates;
    if (host.keys.empty()) host.keys = main.keys;
    if (!host.chain) host.chain = main.chain;
    if (!host.caFile) host.caFile = main.caFile;
    if (!host.caPath) host.caPath = main.caPath;
    // front() needs main.names to be non-empty whenever nameGiven is set. The name goes ahead of
    // the host's aliases.
    if (!host.nameGiven && main.nameGiven) host.names.insert(host.names.begin(), main.names.front());
    return host;
}

Finding note(FindingId id, std::string text) {
    return {id.name(), id.severity(), std::nullopt, {}, std::move(text), std::nullopt};
}

void noteUnresolved(const std::optional<ApachePath>& path, std::vector<Finding>& notes) {
    if (!path) return;
    for (const std::string& name : path->unresolved) {
        notes.push_back(note("server.variable",
                             escapedText(path->file) + ":" + std::to_string(path->line) + ": ${" + escapedText(name) +
                                 "} has no value from a Define or the envvars file (httpd would look in its environment, "
                                 "which is not read here): the path is checked as written, " +
                                 escapedText(path->path)));
    }
}

std::string text(const std::optional<ApachePath>& path) { return path ? path->path : std::string(); }

// Builds the entries for one site at a time. It holds references to the configuration, the
// defaults and the list, so it must not outlive them; of the three it changes only the list.
struct SiteSets {
    const ApacheConfig& config;
    const ManifestDefaults& defaults;
    std::string source;
    SetList& list;

    void add(const ApacheSite& site) {
        // An SSLEngine set nowhere is an empty optional, which compares unequal to "on", so the
        // host is skipped.
        if (site.sslEngine != "on") return;
        if (site.certificates.empty()) {
            ManifestEntry entry = base(site.file, site.line, "");
            entry.error = "the <VirtualHost> at " + escapedText(site.file) + ":" + std::to_string(site.line) +
                          " has SSLEngine on and no SSLCertificateFile";
            list.sets.push_back(std::move(entry));
            return;
        }
        for (std::size_t i = 0; i < site.certificates.size(); ++i) addPair(site, i);
    }

    void addPair(const ApacheSite& site, std::size_t index) {
        const ApachePath& certificate = site.certificates[index];
        // Keys pair with certificates by position, the second with the second. A certificate past
        // the end of the keys gets an empty keyPath.
        const std::optional<ApachePath> key =
            index < site.keys.size() ? std::optional<ApachePath>(site.keys[index]) : std::nullopt;
        std::vector<Finding> common = commonNotes(site, certificate, key);
        std::vector<std::pair<std::string, ApacheName>> served;
        for (const std::string& written : site.names) {
            ApacheName name = apacheName(written);
            // Names are compared after apacheName has cut them down: "example.com:443" and
            // "example.com" give one entry, under the spelling that came first.
            const bool again = std::any_of(served.begin(), served.end(),
                                           [&](const auto& other) { return other.second.host == name.host; });
            // The dereference relies on apacheName giving a hint with every empty host. The note
            // lands in common, and so in each entry made for this certificate.
            if (name.host.empty()) common.push_back(note("server.name-skipped", *name.hint));
            else if (!again) served.emplace_back(written, std::move(name));
        }
        if (served.empty()) {
            ManifestEntry entry = request(site, certificate, key, "", "");
            entry.request.checkHost = false;
            entry.notes = common;
            entry.notes.push_back(note("server.no-host", "the <VirtualHost> at " + escapedText(site.file) + ":" +
                                                             std::to_string(site.line) +
                                                             " names no host: checked without a host"));
            list.sets.push_back(std::move(entry));
            return;
        }
        // A site with two certificates and two distinct hosts ends up with four entries, two from
        // each call of addPair.
        for (const auto& [written, name] : served) {
            ManifestEntry entry = request(site, certificate, key, written, name.host);
            entry.notes = common;
            if (name.hint) entry.notes.push_back(note("server.wildcard-name", *name.hint));
            list.sets.push_back(std::move(entry));
        }
    }

    std::vector<Finding> commonNotes(const ApacheSite& site, const ApachePath& certificate,
                                     const std::optional<ApachePath>& key) const {
        std::vector<Finding> notes;
        noteUnresolved(certificate, notes);
        noteUnresolved(key, notes);
        noteUnresolved(site.chain, notes);
        noteUnresolved(site.caFile, notes);
        noteUnresolved(site.caPath, notes);
        const std::optional<ApachePath>& dialog = config.passPhraseDialog;
        if (dialog && dialog->path != "builtin") {
            notes.push_back(note("apache.pass-phrase-program",
                                 escapedText(dialog->file) + ":" + std::to_string(dialog->line) +
                                     ": SSLPassPhraseDialog " + escapedText(dialog->path) +
                                     " asks a program or a service for pass phrases, which is never run here"));
        }
        return notes;
    }

    ManifestEntry base(const std::string& file, std::size_t line, const std::string& name) const {
        ManifestEntry entry;
        entry.line = line;
        entry.id = escapedText("apache:" + file + ":" + std::to_string(line) + (name.empty() ? "" : " " + name));
        entry.source = source;
        CheckRequest& request = entry.request;
        applyDefaults(defaults, request);
        // The CA paths of the check come from the defaults; the site's own serve only to complete
        // the bundle.
        request.caPath = defaults.ca;
        request.caStorePath = defaults.caStore;
        return entry;
    }

    ManifestEntry request(const ApacheSite& site, const ApachePath& certificate, const std::optional<ApachePath>& key,
                          const std::string& written, const std::string& host) const {
        // The entry carries the certificate's own file and line, which differ from the virtual
        // host's where the certificate is inherited from the main server.
        ManifestEntry entry = base(certificate.file, certificate.line, written);
        CheckRequest& request = entry.request;
        request.certPath = certificate.path;
        request.keyPath = text(key);
        request.chainPath = text(site.chain);
        request.host = host;
        if (site.caFile || site.caPath) {
            // The lambda holds its own copies of both paths: the merged site is a temporary that
            // ends with the call to add, while the entry lives on in the list.
            request.completeBundle = [caFile = text(site.caFile), caPath = text(site.caPath)](const Certificate& leaf) {
                return completeFromCaPaths(leaf, caFile, caPath);
            };
        }
        return entry;
    }
};

}  // namespace

Result<SetList> readApacheSets(const std::string& path, const std::string& envvars, const ManifestDefaults& defaults) {
    Result<ApacheVariables> variables = readVariables(path, envvars);
    if (!variables.ok()) return variables.error();
    Result<ApacheConfig> config = walkApacheConfig(path, variables.value());
    if (!config.ok()) return config.error();
    SetList list;
    list.summary = config.value().summary;
    SiteSets sets{config.value(), defaults, "apache:" + path, list};
    for (const ApacheSite& host : config.value().virtualHosts) sets.add(merged(host, config.value().main));
    return list;
}
