#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>

// httpd's own reading of a configuration (`apache2 -t`), which every
// configuration a test reads is put to first: the tests judge our reading
// of what httpd accepts, not of our idea of it. Its environment is
// `environment` alone, as the stock apache2.conf wants its APACHE_* names.
struct ApacheVerdict {
    bool accepted = false;
    std::string said;  // what it printed, standard error too
};

inline constexpr const char* kApacheBinary = "/usr/sbin/apache2";

inline bool apacheInstalled() {
    struct stat info {};
    return ::stat(kApacheBinary, &info) == 0;
}

inline ApacheVerdict apacheCheck(const std::string& config, const std::string& serverRoot,
                                 const std::vector<std::string>& environment = {}) {
    std::string command = "env -i";
    for (const std::string& entry : environment) command += " '" + entry + "'";
    command += std::string(" ") + kApacheBinary + " -t -f '" + config + "' -d '" + serverRoot + "' 2>&1";
    ApacheVerdict verdict;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return verdict;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) verdict.said.append(buffer, got);
    verdict.accepted = ::pclose(pipe) == 0;
    return verdict;
}
