#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "certificate.h"
#include "check_run.h"
#include "error.h"
#include "manifest.h"

// Certificate sets as ACME clients lay them out: each direct child DIR/NAME
// of the scanned directory (a directory or a link to one) holds
// fullchain.pem, or else cert.pem followed by chain.pem, as the bundle, and
// privkey.pem as the key; any of them may be a symbolic link (certbot's
// live/ entries are). A set's id is NAME and its host comes from NAME.

// The names of the children that are sets, in byte order: directories,
// links to directories, and entries that cannot be told (a dangling link),
// which then fail as sets of their own. Regular files (certbot's README)
// are no sets. Fails when the directory cannot be read.
Result<std::vector<std::string>> listScanSets(const std::string& directory);

// The set of child `name`, found `number`th: with a CA or store among the
// defaults a full check, or a chain check where privkey.pem is missing;
// without one a pair check. Looks at the child's entries, so it belongs on
// the thread that checks the set.
ManifestEntry scanEntry(const std::string& directory, const std::string& name, std::size_t number,
                        const ManifestDefaults& defaults);

// certbot names a lineage after its first domain and a second lineage of the
// same name NAME-0001 (then -0002, ...): the domain is NAME without it.
std::string lineageDomain(std::string_view name);

// The host a lineage's leaf is checked for: its domain, or www. before it
// when the leaf holds *.domain and not the domain itself (certbot names a
// wildcard lineage after its base domain).
std::string lineageHost(const Certificate& leaf, std::string_view domain);

// Says which host a scanned set was checked for, and why ("scan.host-assumed").
void noteAssumedHost(CheckRun& report, const std::string& name);
