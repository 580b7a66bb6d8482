#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certificate_extensions.h"
#include "error.h"

// One certificate revocation list (RFC 5280 §5), parsed once by our own
// strict DER reader into spans over the buffer that holds it, its entries
// sorted by serial number so that a certificate is looked up, never
// scanned for.
//
// What parse() accepts:
//   CertificateList ::= SEQUENCE { tbsCertList, signatureAlgorithm, signatureValue }
// in DER throughout, as Certificate::parse reads a certificate: a v2 (or
// versionless v1) TBSCertList, Times in RFC 5280's forms, no extension
// twice (in the list or in an entry), no critical extension this reader
// does not act on (RFC 5280 §5.2: such a CRL must not be used), at most
// kMaxEntries entries.
//
// Deliberate choices:
// - A delta CRL (deltaCRLIndicator) parses, and says so: the judge does not
//   use it, since only base CRLs are read.
// - In an indirect CRL (its issuing distribution point says indirectCRL),
//   the entries that a certificateIssuer extension gives to another CA are
//   dropped at parse: they concern certificates this CRL's issuer did not
//   sign. A certificateIssuer in a CRL that is not indirect is malformed.
// - Entries whose serial appears twice are kept; a look-up finds one.
// Immutable once parsed; any number of threads may read it.
class Crl {
public:
    static constexpr std::size_t kMaxEntries = 1'000'000;

    // The reason codes of RFC 5280 §5.3.1; 7 is unused.
    static constexpr int kCertificateHold = 6;
    static constexpr int kRemoveFromCrl = 8;

    struct Entry {
        std::string_view serial;  // the INTEGER's contents
        std::int64_t revokedAt = 0;
        int reason = -1;  // the CRLReason, or -1 when the entry has none
    };

    // The issuingDistributionPoint's flags (RFC 5280 §5.2.5), all false
    // when the CRL has none.
    struct Scope {
        bool onlyUserCerts = false, onlyCaCerts = false, onlyAttributeCerts = false;
        bool onlySomeReasons = false, indirect = false;
    };

    static Result<std::shared_ptr<const Crl>> parse(std::string der);

    struct Token {
        explicit Token() = default;
    };
    explicit Crl(Token) {}
    Crl(const Crl&) = delete;
    Crl& operator=(const Crl&) = delete;

    std::string_view tbsDer() const { return tbs_; }
    // The whole outer AlgorithmIdentifier, and the signature BIT STRING's
    // contents (the unused-bit count first).
    std::string_view signatureAlgorithmDer() const { return algorithm_; }
    std::string_view signatureBits() const { return signatureBits_; }
    std::string_view issuerDer() const { return issuer_; }  // the whole Name
    std::int64_t thisUpdate() const { return thisUpdate_; }
    std::optional<std::int64_t> nextUpdate() const { return nextUpdate_; }
    std::string_view authorityKeyId() const { return authorityKeyId_; }  // empty when absent
    const Scope& scope() const { return scope_; }
    bool isDelta() const { return delta_; }
    std::size_t entryCount() const { return entries_.size(); }

    // The entry for this serial (an INTEGER's contents), or null.
    const Entry* find(std::string_view serial) const;

private:
    Error read();
    Error readTbs(std::string_view contents);
    Error readEntries(std::string_view contents);
    Error readEntry(std::string_view contents, std::vector<bool>& foreign, bool& issuerNamed);
    Error readListExtensions(std::string_view wrapper);

    std::string der_;
    std::string_view tbs_, algorithm_, signatureBits_, issuer_, authorityKeyId_;
    std::int64_t thisUpdate_ = 0;
    std::optional<std::int64_t> nextUpdate_;
    Scope scope_;
    bool delta_ = false;
    std::vector<Entry> entries_;
};

using CrlPtr = std::shared_ptr<const Crl>;

// "keyCompromise", as RFC 5280 spells the reason; "unspecified" for an
// entry with none.
std::string_view crlReasonName(int reason);
