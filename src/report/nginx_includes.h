#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "nginx_syntax.h"

// What a configuration may make the reader read: beyond any real server's,
// and bounded so that a hostile one (a glob over a huge directory, a file
// of gigabytes) ends with a message, not with the memory.
struct NginxReadLimits {
    std::size_t files = 50'000;
    std::size_t totalBytes = std::size_t{256} << 20;
    std::size_t directives = 1'000'000;
};

// An nginx configuration read as nginx reads it with `-c FILE`: every
// include followed where it stands, each relative path (of an include, a
// certificate, a pass phrase file) taken from the directory of the main
// file, never from the including file's. `prefix` is that directory with
// its slash ("" for a main file named without one).
struct NginxConfiguration {
    std::vector<NginxDirective> directives;
    std::string prefix;
    std::size_t files = 0;
};

// A path of the configuration as nginx resolves it.
std::string nginxFullPath(const std::string& prefix, const std::string& path);

// Reads the main file and all it includes, keeping the directives `kept`
// accepts. Fails, naming the file and line, where nginx would refuse to
// start: a missing or unreadable file, a fault of the text, and an include
// cycle (on which nginx 1.22 itself overflows its stack and crashes); and
// where a limit is passed.
Result<NginxConfiguration> readNginxConfiguration(const std::string& mainPath,
                                                  const std::function<bool(const NginxDirective&)>& kept,
                                                  const NginxReadLimits& limits = {});
