#pragma once

#include <string>
#include <vector>

#include "certificate.h"

// Where a certificate says its revocation status is published: the URIs of
// its CRL distribution points' full names (RFC 5280 §4.2.1.13) and the OCSP
// entries of its authority information access (§4.2.2.1), shown as
// messages show input, at most kMaxListedNames of each.
std::vector<std::string> crlDistributionUrls(const Certificate& cert);
std::vector<std::string> ocspUrls(const Certificate& cert);

// Whether the certificate's TLS Feature extension (RFC 7633) asks for
// status_request: a server that does not staple an OCSP response is
// refused by clients that honour it.
bool requiresStapling(const Certificate& cert);
