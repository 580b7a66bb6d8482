#pragma once

#include <optional>

#include "certificate.h"
#include "error.h"
#include "public_suffix_list.h"

// The names on a leaf that a public CA may not certify (Baseline
// Requirements 4.2.2 and 7.1.2.7.12), which browsers still accept: an
// address of a reserved block (reserved_address.h), and a DNS name that is a
// single label or whose top-level label is no suffix of the public suffix
// list's ICANN section (`host.local`, `db.internal`). A warning,
// "web.internal-name", for the first such alternative name; the DNS rule
// needs the list and is left out where it did not load.
std::optional<Finding> internalNameWarning(const Certificate& leaf, const PublicSuffixList& list);
std::optional<Finding> internalNameWarning(const Certificate& leaf);

// A wildcard directly below a suffix of the list's ICANN section
// (`*.co.uk`) would match every site registered there: Chrome refuses it, a
// failure ("web.san-malformed"). Below a suffix of the private section
// (`*.github.io`) browsers accept it, and the Baseline Requirements (3.2.2.6)
// ask CAs to consult the ICANN section only: a warning,
// "web.wildcard-private-suffix". Each for the first such name; neither is
// judged where the list did not load.
Error checkWildcardSuffixes(const Certificate& leaf, const PublicSuffixList& list);
Error checkWildcardSuffixes(const Certificate& leaf);
std::optional<Finding> wildcardPrivateSuffixWarning(const Certificate& leaf, const PublicSuffixList& list);
std::optional<Finding> wildcardPrivateSuffixWarning(const Certificate& leaf);

// The warning that the list did not load, so the rules that read it were
// not applied ("web.suffix-list-missing"); none where it did.
std::optional<Finding> suffixListWarning(const PublicSuffixList& list);
std::optional<Finding> suffixListWarning(const Certificate& leaf);
