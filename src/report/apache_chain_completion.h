#pragma once

#include <string>

#include "check_run.h"

// mod_ssl hands OpenSSL its SSLCACertificateFile and SSLCACertificatePath
// as the store it verifies clients with, and OpenSSL, given a certificate
// with no chain of its own, builds the chain it sends from that store: the
// leaf's issuer, that one's issuer, and so on, the self-signed root left
// out. The same certificates join a set whose bundle holds the leaf alone;
// a hint names them. Either path may be empty.
BundleCompletion completeFromCaPaths(const Certificate& leaf, const std::string& caFile, const std::string& caPath);
