#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

// What the sets of each source (a server's configuration, a dump) came to:
// its sites, the names they serve, its sets and its failing sets by code.
// Sets of no source (a manifest's, a scan's) are not counted.
class SourceSummary {
public:
    // `site` empty counts the set's certificate and key as its site.
    void count(const std::string& source, const std::string& site, const std::string& host, unsigned code);

    // "SOURCE: 3 sites, 5 names, 7 sets, 2 failed (202: 1, 601: 1)", one a
    // source, in the order of their names; none when no set had a source.
    std::vector<std::string> lines() const;

private:
    struct Counts {
        std::set<std::string> sites, names;
        std::size_t sets = 0;
        std::map<unsigned, std::size_t> failedByCode;
    };
    std::map<std::string, Counts> sources_;
};
