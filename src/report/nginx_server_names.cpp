/*
 * Sorts the server_name entries of one server into hosts to check and findings about the rest.
 * Names::add tests an entry's form in a fixed order and ends in host, wildcard, skip or warn;
 * wildcard itself ends in host, so both kinds of name pass the same test for duplicates.
 */
#include "nginx_server_names.h"

#include <algorithm>
#include <set>

#include "finding_registry.h"
#include "message_text.h"

namespace {

Finding note(FindingId id, std::string text) {
    return {id.name(), id.severity(), std::nullopt, {}, std::move(text), std::nullopt};
}

std::string lowered(std::string name) {
    // Only A to Z change, whatever the locale; other bytes stay as they are.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return name;
}

class Names {
public:
    NginxNames take() { return std::move(names_); }

    void add(const std::string& entry) {
        // The test for an empty entry must come first, as front() and back() below need a
        // character.
        if (entry.empty() || entry == "_") return skip(entry, "names no host: it only makes the server a catch-all");
        if (entry.front() == '~') {
            return warn("server.name-pattern", "server_name " + quoteExcerpt(entry) +
                                                   " is a regular expression: no name it matches is checked");
        }
        if (entry == "$hostname") {
            return warn("server.variable", "server_name $hostname is the name of the machine nginx runs on, "
                                           "which a reading of its configuration cannot know: not checked");
        }
        const std::string name = lowered(entry);
        if (name.back() == '*' || name.find('*', 1) != std::string::npos) {
            return skip(entry, "matches names by their first labels, which no certificate's names do");
        }
        if (name.front() == '.') {
            host(name.substr(1), name.substr(1), {});
            return wildcard("*" + name, entry);
        }
        if (name.rfind("*.", 0) == 0) return wildcard(name, entry);
        host(name, name, {});
    }

private:
    void host(const std::string& checked, const std::string& written, std::vector<Finding> notes) {
        // The first entry wins and a later one is dropped with its notes: ".example.com" followed
        // by "*.example.com" gives two hosts, not three.
        if (!seen_.insert(checked).second) return;
        names_.hosts.push_back({checked, written, std::move(notes)});
    }

    void wildcard(const std::string& written, const std::string& entry) {
        // `written` must begin with "*.": from "*.example.com", substr(1) leaves ".example.com"
        // and the name checked is "any-name.example.com".
        const std::string checked = std::string(kNginxWildcardLabel) + written.substr(1);
        host(checked, written,
             {note("server.wildcard-name",
                   "server_name " + quoteExcerpt(entry) + " matches names of any depth below " +
                       shownValue(written.substr(2)) + ", a certificate's wildcard names of one label only: checked as " +
                       shownValue(checked))});
    }

    // Adds no host: when no entry of a server yields one, SetMaker makes its sets without a host
    // check.
    void skip(const std::string& entry, const std::string& why) {
        names_.serverNotes.push_back(note("server.name-skipped", "server_name " + quoteExcerpt(entry) + " " + why));
    }

    void warn(FindingId id, std::string text) { names_.serverNotes.push_back(note(id, std::move(text))); }

    NginxNames names_;
    std::set<std::string> seen_;
};

}  // namespace

NginxNames nginxServerNames(const std::vector<std::string>& entries) {
    Names names;
    for (const std::string& entry : entries) names.add(entry);
    return names.take();
}
