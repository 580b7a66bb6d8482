#pragma once

#include <cstddef>
#include <ctime>
#include <string_view>

#include <openssl/x509.h>

#include "cert_pool.h"
#include "error.h"

// What verification takes from outside: the time it checks validity at and
// the limits that keep a hostile bundle from making the search explode.
struct VerifyPolicy {
    std::time_t now = 0;
    std::size_t maxDepth = 32;             // certificates in one chain
    std::size_t maxSignatureChecks = 256;  // over the whole search
};

// Verifies that `leaf` is a TLS server certificate for `hostname` that
// chains, through certificates of `intermediates`, to a certificate of
// `roots`. On failure the message names the certificate that failed and why.
Error verifyChain(X509* leaf, const CertPool& roots, const CertPool& intermediates,
                  std::string_view hostname, const VerifyPolicy& policy);
