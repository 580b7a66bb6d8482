#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "nginx_syntax.h"

// A value of a directive with where it was written, as nginx takes it
// (relative paths not yet resolved).
struct NginxValue {
    std::string text;
    std::shared_ptr<const std::string> file;
    std::size_t line = 0;
};

// A certificate and the key nginx pairs with it (the ssl_certificate_key of
// the same rank).
struct NginxPair {
    NginxValue certificate, key;
};

// A server that serves TLS: an http server listening with `ssl` or
// `quic` (itself, or another server on the same address and port), or
// under `ssl on`, or a stream server listening with `ssl`. Its pairs and
// pass phrase file are its own or, where it has none, its block's
// (`http` or `stream`), as nginx merges them.
struct NginxSite {
    bool stream = false;
    std::shared_ptr<const std::string> file;
    std::size_t line = 0;
    std::vector<NginxPair> pairs;
    std::vector<std::string> names;  // every server_name entry, in order
    std::vector<NginxValue> passwordFiles;
    bool inherited = false;  // the pairs are the block's
};

struct NginxSites {
    std::vector<NginxSite> sites;
    // What was passed over, and why (a TLS server with no certificate).
    std::vector<std::string> passedOver;
};

// The directives the sites are read from; the reader keeps no other.
bool nginxSiteDirective(const NginxDirective& directive);

// Fails where nginx would refuse the directives read (a wrong number of
// arguments).
Result<NginxSites> findNginxSites(const std::vector<NginxDirective>& top);
