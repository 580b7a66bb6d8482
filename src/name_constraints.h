#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "certificate.h"
#include "error.h"
#include "general_names.h"
#include "hostname.h"

// Name constraints judge the host in the same form as the match against
// the certificate's names.
using ConstrainedHost = HostName;

// True when the DNS subtree admits `dns` (already lower case): equal, or a
// subdomain at a label boundary; a subtree with a leading dot admits
// subdomains only; an empty subtree admits every name. Case-insensitive.
bool dnsSubtreeAdmits(std::string_view subtree, std::string_view dns);

// True when `address` lies in the subtree given as address followed by mask
// of the same family.
bool ipSubtreeAdmits(std::string_view addressAndMask, const IpAddress& address);

// Reads a NameConstraints value (the extension's contents) as DER and visits
// every subtree's base, permitted ones first; false when it does not read.
// One pass, nothing built: an extension may hold millions of subtrees.
bool forEachNameSubtree(std::string_view der, const std::function<void(bool excluded, const GeneralName& base)>& visit);

// Fails, naming the certificate, when its name constraints do not admit the
// host. Only the host name is judged, never the leaf's other names; an
// address meets only iPAddress subtrees and a DNS name only dNSName subtrees,
// so a constraint on the other kind neither admits nor excludes it.
//
// An IPv4-mapped IPv6 address reaches the IPv4 address inside it, so it is
// judged twice, each form by the subtrees of its own family: it fails when
// an excluded subtree of either family holds it, or when a family has
// permitted subtrees and none of them holds it. Any other address is judged
// by every iPAddress subtree (one of the other family never holds it).
// A name with an empty label is no host name: any dNSName subtree refuses it.
//
// The extension is read from its encoding in one pass, however many
// subtrees it holds; one that does not read as DER, or is there twice, fails
// as malformed. The distances (minimum, maximum) are read but not applied.
Error checkNameConstraints(const Certificate& cert, const ConstrainedHost& host);
