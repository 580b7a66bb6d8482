#pragma once

#include <string>
#include <vector>

#include "error.h"

// A name a server answers to, as a set checks it: `host` the name checked,
// `written` the server_name entry it stands for (in the set's id), `hint`
// why a representative was checked in its place, if one was.
struct NginxHost {
    std::string host;
    std::string written;
    std::vector<Finding> notes;
};

// The hosts of a server's server_name entries, in order, each once, and
// the findings about the server's names that every one of its sets
// carries: entries no certificate can answer for (`_`, "", `mail.*`) are
// passed over with a hint, a regular expression or `$hostname` with a
// warning, as nothing offline can say what it matches. nginx matches
// `*.example.com` over any number of labels and a certificate's wildcard
// over one: it is checked with a one-label representative and a hint;
// `.example.com` as `example.com` and that representative.
struct NginxNames {
    std::vector<NginxHost> hosts;
    std::vector<Finding> serverNotes;
};
NginxNames nginxServerNames(const std::vector<std::string>& entries);

// The label a wildcard name is checked with, under its base domain.
inline constexpr const char* kNginxWildcardLabel = "any-name";
