/*
 * Turns the TLS servers of an nginx configuration into sets to check. readNginxSets reads the
 * directives with nginxSiteDirective as the filter, lets findNginxSites pick the servers, and
 * hands each site to SetMaker, which adds a set for each certificate pair and host, or one for the
 * pair alone when no host is left. A failure to read or to interpret the configuration ends the
 * run with that error and no partial list.
 */
#include "nginx_config.h"

#include <utility>

#include "finding_registry.h"
#include "message_text.h"
#include "nginx_includes.h"
#include "nginx_server_names.h"
#include "nginx_sites.h"

namespace {

Finding note(FindingId id, std::string text) {
    return {id.name(), id.severity(), std::nullopt, {}, std::move(text), std::nullopt};
}

// nginx resolves a variable in a certificate's path at each handshake,
// from the name the client asks for: read offline, the path stays as
// written and the set says so, never a guessed value.
void noteVariable(const char* directive, const NginxValue& value, std::vector<Finding>& notes) {
    // A '$' anywhere in the value counts: "/etc/ssl/$ssl_server_name.crt" gets the note,
    // "/etc/ssl/site.crt" none.
    if (value.text.find('$') == std::string::npos) return;
    notes.push_back(note("server.variable", nginxPlace(*value.file, value.line) + ": " + directive + " " +
                                                quoteExcerpt(value.text) +
                                                " holds a variable, which nginx resolves at each handshake: the "
                                                "path is read as written"));
}

class SetMaker {
public:
    SetMaker(std::string source, std::string prefix, const ManifestDefaults& defaults)
        : source_(std::move(source)), prefix_(std::move(prefix)), defaults_(defaults) {}

    // Pairs multiply with hosts: a server with two certificates and three names gives six sets.
    void site(const NginxSite& site, std::vector<ManifestEntry>& sets) const {
        // The names of a stream server are not read at all, so each of its pairs takes the branch
        // without a host below.
        const NginxNames names = site.stream ? NginxNames{} : nginxServerNames(site.names);
        for (const NginxPair& pair : site.pairs) {
            // A fresh copy for each pair, as the notes on variables concern this pair's paths and
            // must not reach the sets of the next one.
            std::vector<Finding> notes = names.serverNotes;
            noteVariable("ssl_certificate", pair.certificate, notes);
            noteVariable("ssl_certificate_key", pair.key, notes);
            const std::string where = "nginx:" + *pair.certificate.file + ":" + std::to_string(pair.certificate.line);
            if (names.hosts.empty()) {
                ManifestEntry entry = base(site, pair, notes);
                // Servers that inherit a certificate share its line, so the place of the server
                // block is added to tell their ids apart; a server with its own certificate needs
                // no more than that line.
                entry.id = escapedText(where + (site.inherited ? " server " + *site.file + ":" + std::to_string(site.line) : ""));
                entry.request.checkHost = false;
                entry.notes.push_back(note("server.no-host", noHostText(site)));
                sets.push_back(std::move(entry));
                continue;
            }
            for (const NginxHost& host : names.hosts) {
                ManifestEntry entry = base(site, pair, notes);
                entry.id = escapedText(where + " " + host.written);
                // The id shows the name as written and the request takes the name to check: for
                // "*.example.com" the id ends in "*.example.com" while "any-name.example.com" is
                // checked.
                entry.request.host = host.host;
                for (const Finding& hint : host.notes) entry.notes.push_back(hint);
                sets.push_back(std::move(entry));
            }
        }
    }

private:
    static std::string noHostText(const NginxSite& site) {
        const std::string place = nginxPlace(*site.file, site.line);
        if (site.stream) return "the stream server at " + place + " has no server_name: its host is not checked";
        return "the server at " + place + " answers to no name a certificate can hold: its host is not checked";
    }

    // What manifest.cpp gives a line that names no CA, profile or margin.
    ManifestEntry base(const NginxSite& site, const NginxPair& pair, const std::vector<Finding>& notes) const {
        ManifestEntry entry;
        // The line is that of the ssl_certificate directive, which may stand outside the server
        // block; `site` below holds the place of the block itself.
        entry.line = pair.certificate.line;
        entry.source = source_;
        entry.site = *site.file + ":" + std::to_string(site.line);
        entry.notes = notes;
        CheckRequest& request = entry.request;
        request.caPath = defaults_.ca;
        request.caStorePath = defaults_.caStore;
        applyDefaults(defaults_, request);
        request.certPath = nginxFullPath(prefix_, pair.certificate.text);
        request.keyPath = nginxFullPath(prefix_, pair.key.text);
        // readTls keeps one ssl_password_file for a block, the last, so the front is the whole
        // list.
        if (!site.passwordFiles.empty()) {
            entry.passFile = nginxFullPath(prefix_, site.passwordFiles.front().text);
            entry.passFileLines = true;
        }
        return entry;
    }

    std::string source_, prefix_;
    // A reference: the defaults must outlive the maker.
    const ManifestDefaults& defaults_;
};

}  // namespace

Result<SetList> readNginxSets(const std::string& path, const ManifestDefaults& defaults) {
    Result<NginxConfiguration> read = readNginxConfiguration(path, nginxSiteDirective);
    if (!read.ok()) return read.error();
    const NginxConfiguration& configuration = read.value();
    Result<NginxSites> found = findNginxSites(configuration.directives);
    if (!found.ok()) return found.error();
    SetList list;
    // Servers left unchecked make no set; their lines in the summary are how they still show.
    list.summary = found.value().passedOver;
    const SetMaker maker("nginx:" + path, configuration.prefix, defaults);
    for (const NginxSite& site : found.value().sites) maker.site(site, list.sets);
    return list;
}
