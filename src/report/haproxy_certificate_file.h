#pragma once

#include <string>
#include <vector>

// What HAProxy takes from a certificate file before any client connects:
// the names it indexes the certificate under, when no SNI filter gives
// them, and whether the file holds the key itself.
struct HaproxyCertificateFile {
    bool read = false;  // false when the file or its first certificate does not load
    // The first certificate's DNS subject alternative names, then every
    // common name of its subject, lowered and each once.
    std::vector<std::string> names;
    bool holdsKey = false;
};

// Reads a regular file only, no larger than a certificate file may be.
HaproxyCertificateFile readHaproxyCertificateFile(const std::string& path);
