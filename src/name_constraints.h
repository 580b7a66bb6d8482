#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "certificate.h"
#include "error.h"
#include "hostname.h"

// The host name as name constraints see it: an address when it is an IP
// literal, otherwise a DNS name in lower case without its trailing dot.
struct ConstrainedHost {
    std::string text;  // as asked, for messages
    std::string dns;
    std::optional<IpAddress> ip;

    static ConstrainedHost from(std::string_view host);
};

// True when the DNS subtree admits `dns` (already lower case): equal, or a
// subdomain at a label boundary; a subtree with a leading dot admits
// subdomains only; an empty subtree admits every name. Case-insensitive.
bool dnsSubtreeAdmits(std::string_view subtree, std::string_view dns);

// True when `address` lies in the subtree given as address followed by mask
// of the same family.
bool ipSubtreeAdmits(std::string_view addressAndMask, const IpAddress& address);

// Fails, naming the certificate, when its name constraints do not admit the
// host. Only the host name is judged, never the leaf's other names; an
// address meets only iPAddress subtrees and a DNS name only dNSName subtrees,
// so a constraint on the other kind neither admits nor excludes it.
Error checkNameConstraints(const Certificate& cert, const ConstrainedHost& host);
