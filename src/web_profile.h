#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "certificate.h"
#include "error.h"
#include "path_rules.h"

// What browsers and the CA/Browser Forum's Baseline Requirements ask of a
// public site's chain beyond the tool's own rules. Each failure is a finding
// with an id of its own ("web.san-required", ...) whose text names the
// certificate concerned. The path search applies these under the web
// profile (verification_profile.h); nothing here searches.

// The leaf's names, judged with the host: a subjectAltName is required (the
// common name is never matched), its entries are well formed (DNS names of
// LDH labels of 1 to 63 octets and at most 253 in all; "*" only as the whole
// leftmost label with two labels after it; addresses of 4 or 16 octets),
// and it is critical exactly when the subject is empty.
Error checkWebLeafNames(const Certificate& leaf);

// Advice on the leaf that changes no verdict, as warning findings: a common
// name that is not one of the alternative names exactly (a DNS name
// character for character, an address in its canonical text), and a
// validity period longer than the Baseline Requirements allow a leaf issued
// when it was (one table of dates in web_profile.cpp).
std::vector<Finding> webLeafWarnings(const Certificate& leaf);

// The certificate as the web findings name it: by its subject, or as the
// one with an empty subject.
std::string webCertificateName(const Certificate& cert);

// The place a certificate takes on a path.
enum class WebRole {
    leafAlone,     // the leaf given as its own CA: a chain of one
    leaf,          // the leaf under an issuer
    intermediate,
    anchor
};

// The rules that read one certificate alone, for its place on the path:
// - the leaf is a version 3 certificate and no CA (basic constraints absent
//   or cA FALSE, no keyCertSign), and an extended key usage lists
//   serverAuth itself; an intermediate's or anchor's lists serverAuth or
//   anyExtendedKeyUsage;
// - a leaf issued since 2019-07-01 has an extended key usage and is valid
//   for at most 825 days (Safari's rules); warnings: an older leaf without
//   one, a key usage beyond the Baseline Requirements' for its key;
// - warning: below the anchor, a serial number that is zero, negative or
//   longer than 20 octets;
// - an intermediate has critical CA basic constraints, a key usage with
//   keyCertSign, a subject and a subject key identifier; the anchor keeps
//   the standard tests only, since the roots browsers trust predate these;
// - below the anchor: an authority key identifier with a key identifier,
//   neither identifier critical, and an authority information access that
//   is not critical and holds an access description;
// - name constraints only in a CA, with subtrees, each DNS subtree a
//   well-formed name;
// - every key RSA of at least 2048 bits and a multiple of 8, or EC on
//   P-256, P-384 or P-521 (an RSA modulus odd, its exponent odd, at least 3
//   and below 2^33); every signature the search checks (all but the
//   anchor's own) PKCS #1 v1.5 or PSS over SHA-256, -384 or -512 (PSS with
//   MGF1 of the same digest and a salt of its length), or ECDSA over them.
// A chain of one is judged by the leaf's rules and its key only.
// Every failure (Severity::error) and warning these rules find, one for each
// rule at most, in the order above.
std::vector<Finding> webCertificateFindings(const Certificate& cert, WebRole role);
// The first failure of those, as the path search asks it.
Error checkWebCertificate(const Certificate& cert, WebRole role);

// The warning on the signature `issuer` made on `child` when the issuer's
// key is EC and the digest is not its curve's (P-256 with SHA-256, P-384
// with SHA-384, P-521 with SHA-512).
std::optional<Finding> webSignatureWarning(const Certificate& child, const Certificate& issuer);

// The key rule of the above alone, for a leaf judged without a chain.
Error checkWebKey(const Certificate& cert);

// Whether the certificate names itself as its issuer: such an intermediate
// is exempt from the constraints above it and from path-length counts.
bool isSelfIssued(const Certificate& cert);

// The name constraints of `ca` applied to the certificates below it on a
// path, `below` leaf first (RFC 5280 §6.1.3): every dNSName and iPAddress
// of their alternative names, the leaf's common name where it has no
// alternative names and the name is a DNS name or an address, and each
// subject but a self-issued intermediate's against directoryName subtrees.
// A wildcard must lie wholly inside a permitted subtree and fails when it
// could match a name inside an excluded one. A name of a kind that a
// critical extension constrains but that is not evaluated here (otherName,
// rfc822Name, URI) fails. directoryName subtrees match as a prefix of the
// subject's RDNs compared by their DER encodings, a simplification of
// RFC 5280 §7.1's comparison rules.
//
// Each comparison of a name with a subtree spends one unit of `budget`; once
// none is left the check fails with "web.nc-budget", whatever else it would
// find, so hostile certificates of thousands of names and subtrees end fast.
Error checkWebNameConstraints(const Certificate& ca, const std::vector<const Certificate*>& below,
                              ComparisonBudget& budget);

// The path search's questions answered by the rules above: the leaf's names
// and own rules, each candidate's rules for its place, the name constraints
// over the chain below a CA; and what those read of the chain below, which
// the search's states and pruning key on: the certificates whose names are
// judged (all but self-issued intermediates), which also fixes how many
// intermediates count toward path lengths. The two verdicts on server
// authentication keep states of their own.
const PathRules& webPathRules();
