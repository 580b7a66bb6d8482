#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "apache_variables.h"
#include "error.h"

// What an Apache httpd configuration says of its TLS sites, read as httpd
// reads it at start-up: its includes followed (relative to ServerRoot, with
// globs and directories), ${NAME} substituted line by line, <IfModule>,
// <IfDefine> and <IfFile> decided, every section closed in its own file.

// A directive that names a file, its path resolved against ServerRoot.
struct ApachePath {
    std::string path;
    std::string file;  // the configuration file it is written in
    std::size_t line = 0;
    std::set<std::string> unresolved;  // variables its line left as written
};

// A <VirtualHost>, or the main server (the directives outside any).
struct ApacheSite {
    std::string file;
    std::size_t line = 0;
    std::vector<std::string> names;  // ServerName, then ServerAlias, as written
    bool nameGiven = false;
    std::optional<std::string> sslEngine;  // "on", "off", "optional"
    // Each SSLCertificateFile and SSLCertificateKeyFile, in order: the n-th
    // key goes with the n-th certificate.
    std::vector<ApachePath> certificates, keys;
    std::optional<ApachePath> chain, caFile, caPath;
};

struct ApacheConfig {
    ApacheSite main;
    std::vector<ApacheSite> virtualHosts;
    std::optional<ApachePath> passPhraseDialog;  // its path is the dialog as written
    // What was passed over, for standard error.
    std::vector<std::string> summary;
};

// Bounds on what one configuration may make us read.
struct ApacheLimits {
    std::size_t depth = 32;               // includes within includes
    std::size_t files = 10000;            // files read, the main one too
    std::size_t bytes = std::size_t{64} << 20;  // every file's bytes together
};

// The modules Debian's apache2 2.4 has compiled in, which <IfModule> finds
// without a LoadModule line: `apache2 -l` on Debian 12 lists them as
// core.c, mod_so.c, mod_watchdog.c, http_core.c, mod_log_config.c,
// mod_logio.c, mod_version.c and mod_unixd.c. Each is named by its source
// file and by its module identifier.
const std::set<std::string, std::less<>>& compiledInApacheModules();

// Fails, naming the file and line, when the configuration cannot be read
// at all: an include that is missing or makes a cycle, a section left open
// or closed without being opened, a bound passed.
Result<ApacheConfig> walkApacheConfig(const std::string& path, const ApacheVariables& variables,
                                      const ApacheLimits& limits = {});
