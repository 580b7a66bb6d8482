/*
 * Reads a DER certificate revocation list into an object whose revoked serials can be searched,
 * and puts revocation reasons into words. Data moves inwards: parse hands the bytes to a new
 * object, which reads the outer sequence, then the signed part, then that part's extensions and
 * entries, and stops at the first error. What it keeps are mostly views into its own copy of the
 * bytes, so they live as long as the object. Entries are sorted only once all are read, and the
 * lookup depends on that order. The signature is split out here but not verified.
 */
#include "crl.h"

#include <algorithm>
#include <array>

#include "der.h"
#include "extension_list.h"
#include "general_names.h"
#include "message_text.h"
#include "x509_name.h"

namespace {

using der::Reader;

// Nested calls build a path from the outside in, such as "entry 3 of the revokedCertificates: the
// reasonCode: ...". Each caller names only its own level.
Error in(const char* field, const Error& inner) {
    return Error::failure(std::string(field) + ": " + inner.message());
}

namespace crloid {
// Each OID is held as its encoded contents, without tag and length, because that is the form
// extension.oid is compared in.
constexpr std::string_view kCrlNumber{"\x55\x1d\x14", 3};
constexpr std::string_view kReasonCode{"\x55\x1d\x15", 3};
constexpr std::string_view kHoldInstruction{"\x55\x1d\x17", 3};
constexpr std::string_view kInvalidityDate{"\x55\x1d\x18", 3};
constexpr std::string_view kDeltaIndicator{"\x55\x1d\x1b", 3};
constexpr std::string_view kIssuingDistributionPoint{"\x55\x1d\x1c", 3};
constexpr std::string_view kCertificateIssuer{"\x55\x1d\x1d", 3};
constexpr std::string_view kFreshestCrl{"\x55\x1d\x2e", 3};
}  // namespace crloid

// Shorter serials are smaller: DER INTEGERs of the same sign are minimal,
// so this orders positive serials by value and keeps equal ones together.
bool serialBefore(std::string_view a, std::string_view b) {
    // 127 is the single byte 7f, but 128 is 00 80, as a leading zero keeps it positive. Comparing
    // bytes alone would put 128 first; comparing lengths first puts 127 there.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// `whole` receives the complete encoding, tag and length included, while the checks below work on
// the contents.
Error readAlgorithm(Reader& fields, std::string_view& whole) {
    std::string_view contents;
    if (Error bad = fields.read(der::kSequence, contents, &whole)) return bad;
    Reader algorithm(contents);
    std::string_view identifier;
    if (Error bad = algorithm.read(der::kOid, identifier)) return bad;
    if (Error bad = der::checkOid(identifier)) return bad;
    // Parameters are optional and depend on the algorithm, so whatever follows the OID need only
    // be well-formed DER.
    if (!algorithm.empty()) return der::checkAny(algorithm.rest());
    return {};
}

// CRLReason ::= ENUMERATED, one of 0-6 or 8-10.
Error readReason(std::string_view value, int& reason) {
    // This Reader hides the function in() within this body, so errors leave without a field name
    // and readEntry adds "the reasonCode".
    Reader in(value);
    std::string_view code;
    if (Error bad = in.read(0x0a, code)) return bad;
    if (Error bad = in.finish()) return bad;
    // An ENUMERATED has the same contents encoding as an INTEGER, so the integer helpers serve for
    // both.
    if (Error bad = der::checkInteger(code)) return bad;
    const std::optional<std::int64_t> number = der::nonNegativeValue(code);
    // 6 and 8 pass; 7, 11 and a negative code are refused, the last because it yields no number.
    if (!number || *number > 10 || *number == 7) return Error::failure("a reasonCode RFC 5280 does not define");
    reason = static_cast<int>(*number);
    return {};
}

// Whether a certificateIssuer's GeneralNames name `issuer` as a directoryName.
Result<bool> namesIssuer(std::string_view value, std::string_view issuer) {
    // One matching name among several is enough. The comparison is byte for byte against the
    // issuer's whole encoding, so the same name encoded differently counts as another issuer.
    bool named = false;
    if (!forEachGeneralName(value, [&](const GeneralName& name) {
            if (name.kind == GeneralNameKind::directoryName && name.contents == issuer) named = true;
        })) {
        return Error::failure("a certificateIssuer that is not GeneralNames");
    }
    return named;
}

// The keyIdentifier [0] of an AuthorityKeyIdentifier, empty when absent.
Error readAuthorityKeyId(std::string_view value, std::string_view& keyId) {
    Reader outer(value);
    std::string_view contents;
    if (Error bad = outer.read(der::kSequence, contents)) return bad;
    if (Error bad = outer.finish()) return bad;
    Reader fields(contents);
    bool present = false;
    if (Error bad = fields.readOptional(der::kContext, present, keyId)) return bad;
    return {};
}

// A BOOLEAN [n] of the issuing distribution point: DEFAULT FALSE, so only
// TRUE may be written.
Error readFlag(Reader& fields, unsigned char tag, bool& flag) {
    // The flag is only ever raised, never cleared: an absent field leaves it as the caller set it.
    bool present = false;
    std::string_view value;
    if (Error bad = fields.readOptional(tag, present, value)) return bad;
    if (!present) return {};
    if (Error bad = der::checkBoolean(value)) return bad;
    // Reading the first byte relies on checkBoolean having run before.
    if (value.front() == 0) return Error::failure("DEFAULT value written out");
    flag = true;
    return {};
}

// The fields are optional but ordered, and each read takes its field only if it comes next. With
// [2] written before [1], the read of [1] finds nothing, [2] is taken, and the leftover [1] makes
// finish() fail.
Error readScope(std::string_view value, Crl::Scope& scope) {
    Reader outer(value);
    std::string_view contents;
    if (Error bad = outer.read(der::kSequence, contents)) return bad;
    if (Error bad = outer.finish()) return bad;
    Reader fields(contents);
    bool present = false;
    std::string_view part;
    std::string_view point;
    if (Error bad = fields.readOptional(der::kContext | der::kConstructed, present, part, &point)) return bad;
    // The distribution point's name is not matched against the
    // certificate's: it is only read as DER.
    if (present) {
        if (Error bad = der::checkAny(point)) return bad;
    }
    if (Error bad = readFlag(fields, der::kContext | 1, scope.onlyUserCerts)) return bad;
    if (Error bad = readFlag(fields, der::kContext | 2, scope.onlyCaCerts)) return bad;
    if (Error bad = fields.readOptional(der::kContext | 3, present, part)) return bad;
    if (present) {
        if (Error bad = der::checkBitString(part)) return bad;
        // Which reasons the list covers is not kept, only that it does not cover all of them.
        scope.onlySomeReasons = true;
    }
    if (Error bad = readFlag(fields, der::kContext | 4, scope.indirect)) return bad;
    if (Error bad = readFlag(fields, der::kContext | 5, scope.onlyAttributeCerts)) return bad;
    if (Error bad = fields.finish()) return bad;
    // Each of these flags limits the list to one kind of certificate, so two together would
    // contradict each other.
    if (int(scope.onlyUserCerts) + int(scope.onlyCaCerts) + int(scope.onlyAttributeCerts) > 1) {
        return Error::failure("more than one of onlyContainsUserCerts, onlyContainsCACerts and onlyContainsAttributeCerts");
    }
    return {};
}

}  // namespace

Result<std::shared_ptr<const Crl>> Crl::parse(std::string der) {
    auto crl = std::make_shared<Crl>(Token());
    // The bytes must be in place before read() runs, since the views it stores point into der_.
    // Views taken of the parameter could dangle after the move.
    crl->der_ = std::move(der);
    if (Error bad = crl->read()) return bad;
    return std::shared_ptr<const Crl>(std::move(crl));
}

Error Crl::read() {
    Reader outer(der_);
    std::string_view body;
    if (Error bad = outer.read(der::kSequence, body)) return in("the CertificateList", bad);
    if (Error bad = outer.finish()) return in("the CertificateList", bad);
    Reader fields(body);
    std::string_view tbsContents;
    // tbs_ keeps the tag and length too, because a signature covers the complete encoding.
    if (Error bad = fields.read(der::kSequence, tbsContents, &tbs_)) return in("the tbsCertList", bad);
    // Passed on without a prefix, as readTbs already names the field at fault.
    if (Error bad = readTbs(tbsContents)) return bad;
    if (Error bad = readAlgorithm(fields, algorithm_)) return in("the signatureAlgorithm", bad);
    if (Error bad = fields.read(der::kBitString, signatureBits_)) return in("the signatureValue", bad);
    if (Error bad = der::checkBitString(signatureBits_)) return in("the signatureValue", bad);
    if (Error bad = fields.finish()) return in("the CertificateList", bad);
    // find() searches by halves and needs this order. It cannot be made earlier: readEntries
    // matches entries to their issuers by position.
    std::sort(entries_.begin(), entries_.end(),
              [](const Entry& a, const Entry& b) { return serialBefore(a.serial, b.serial); });
    return {};
}

Error Crl::readTbs(std::string_view contents) {
    Reader fields(contents);
    bool v2 = false;
    std::string_view version;
    if (Error bad = fields.readOptional(der::kInteger, v2, version)) return in("the version", bad);
    // Version numbers are written one lower than their names, so v2 is the value 1. A v1 list
    // leaves the field out.
    if (v2 && version != std::string_view("\x01", 1)) return Error::failure("the version: not v2");
    std::string_view tbsAlgorithm;
    if (Error bad = readAlgorithm(fields, tbsAlgorithm)) return in("the tbsCertList's signature", bad);
    std::string_view name;
    if (Error bad = fields.read(der::kSequence, name, &issuer_)) return in("the issuer", bad);
    if (Error bad = checkName(issuer_)) return in("the issuer", bad);
    if (Error bad = readTime(fields, thisUpdate_)) return in("the thisUpdate", bad);
    // nextUpdate is optional and has no tag of its own, so either time type coming next means it
    // is there. Otherwise nextUpdate_ is left untouched.
    if (fields.next(der::kUtcTime) || fields.next(der::kGeneralizedTime)) {
        std::int64_t next = 0;
        if (Error bad = readTime(fields, next)) return in("the nextUpdate", bad);
        nextUpdate_ = next;
    }
    bool present = false;
    std::string_view list;
    // Only located here; its entries are read last, once the extensions are known.
    if (Error bad = fields.readOptional(der::kSequence, present, list)) return in("the revokedCertificates", bad);
    std::string_view extensions;
    bool extended = false;
    if (Error bad = fields.readOptional(der::kContext | der::kConstructed, extended, extensions)) {
        return in("the crlExtensions", bad);
    }
    if (Error bad = fields.finish()) return in("the tbsCertList", bad);
    if (!v2 && extended) return Error::failure("the crlExtensions: in a v1 CRL");
    // The scope (indirect or not) is read before the entries that it rules.
    if (extended) {
        if (Error bad = readListExtensions(extensions)) return bad;
    }
    // A list without this field revokes nothing and is still valid.
    if (present) return readEntries(list);
    return {};
}

Error Crl::readListExtensions(std::string_view wrapper) {
    Reader outer(wrapper);
    std::string_view contents;
    if (Error bad = outer.read(der::kSequence, contents)) return in("the crlExtensions", bad);
    if (Error bad = outer.finish()) return in("the crlExtensions", bad);
    std::vector<CertificateExtension> extensions;
    if (Error bad = readExtensionList(contents, extensions)) return in("the crlExtensions", bad);
    for (const CertificateExtension& extension : extensions) {
        if (extension.oid == oid::kAuthorityKeyId) {
            if (Error bad = readAuthorityKeyId(extension.value, authorityKeyId_)) return in("the authorityKeyIdentifier", bad);
        } else if (extension.oid == crloid::kIssuingDistributionPoint) {
            if (Error bad = readScope(extension.value, scope_)) return in("the issuingDistributionPoint", bad);
        } else if (extension.oid == crloid::kDeltaIndicator) {
            // The presence of the extension is all that is recorded; the base number it carries is
            // not read.
            delta_ = true;
        } else if (extension.critical && extension.oid != crloid::kCrlNumber && extension.oid != crloid::kFreshestCrl &&
                   extension.oid != oid::kAuthorityInfoAccess) {
            return Error::failure("the crlExtensions: critical extension " + oidText(extension.oid) +
                                  " is not one this reader acts on");
        }
    }
    return {};
}

Error Crl::readEntries(std::string_view contents) {
    Reader list(contents);
    std::vector<bool> foreign;
    bool issuerNamed = false;
    while (!list.empty()) {
        // Tested before the next entry is read, so a list of exactly kMaxEntries is accepted and
        // one more is refused.
        if (entries_.size() == kMaxEntries) {
            return Error::failure("the revokedCertificates: more than " + grouped(kMaxEntries) + " entries");
        }
        std::string_view entry;
        if (Error bad = list.read(der::kSequence, entry)) return in("the revokedCertificates", bad);
        if (Error bad = readEntry(entry, foreign, issuerNamed)) {
            // A failed entry has not been stored, so with two stored the message speaks of entry
            // 3.
            return in(("entry " + std::to_string(entries_.size() + 1) + " of the revokedCertificates").c_str(), bad);
        }
    }
    if (issuerNamed && !scope_.indirect) {
        return Error::failure("the revokedCertificates: a certificateIssuer in a CRL that is not indirect");
    }
    // An indirect CRL's entries of other CAs are not this issuer's to judge.
    std::size_t kept = 0;
    // Closes the gaps in place, keeping the order. With foreign = {false, true, false}, entry 0
    // stays, entry 2 moves to position 1, and resize leaves two. `kept` never passes i, so no
    // entry is overwritten before it is looked at.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!foreign[i]) entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
    return {};
}

Error Crl::readEntry(std::string_view contents, std::vector<bool>& foreign, bool& issuerNamed) {
    Reader fields(contents);
    Entry entry;
    if (Error bad = fields.read(der::kInteger, entry.serial)) return in("the userCertificate", bad);
    if (Error bad = der::checkInteger(entry.serial)) return in("the userCertificate", bad);
    if (Error bad = readTime(fields, entry.revokedAt)) return in("the revocationDate", bad);
    bool present = false;
    std::string_view list;
    if (Error bad = fields.readOptional(der::kSequence, present, list)) return in("the crlEntryExtensions", bad);
    if (Error bad = fields.finish()) return bad;
    // An entry's issuer is the last one an entry named, the CRL's until then
    // (RFC 5280 §5.3.3).
    bool isForeign = !foreign.empty() && foreign.back();
    // Stays empty when the entry has no extensions; the loop then does nothing and the entry keeps
    // the issuer it inherited.
    std::vector<CertificateExtension> extensions;
    if (present) {
        if (Error bad = readExtensionList(list, extensions)) return in("the crlEntryExtensions", bad);
    }
    for (const CertificateExtension& extension : extensions) {
        if (extension.oid == crloid::kReasonCode) {
            if (Error bad = readReason(extension.value, entry.reason)) return in("the reasonCode", bad);
        } else if (extension.oid == crloid::kCertificateIssuer) {
            Result<bool> named = namesIssuer(extension.value, issuer_);
            if (!named.ok()) return named.error();
            // This also holds for the entries that follow. If the second of four names another CA
            // and the fourth names this issuer again, the flags become false, true, true, false.
            isForeign = !named.value();
            // Set even when the name is this issuer's own, as readEntries refuses the extension
            // itself in a list that is not indirect.
            issuerNamed = true;
        } else if (extension.critical && extension.oid != crloid::kInvalidityDate &&
                   extension.oid != crloid::kHoldInstruction) {
            return Error::failure("critical extension " + oidText(extension.oid) + " is not one this reader acts on");
        }
    }
    // Both lists grow together, and only after every check has passed, so that an index means the
    // same entry in each.
    foreign.push_back(isForeign);
    entries_.push_back(entry);
    return {};
}

const Crl::Entry* Crl::find(std::string_view serial) const {
    // The search yields the first entry not before `serial`, which may be a larger one, hence the
    // equality test. `serial` must be INTEGER contents as encoded, leading zero included. Null
    // means not listed for this issuer, and the pointer is good only while this Crl lives.
    const auto found = std::lower_bound(entries_.begin(), entries_.end(), serial,
                                        [](const Entry& entry, std::string_view key) { return serialBefore(entry.serial, key); });
    return found != entries_.end() && found->serial == serial ? &*found : nullptr;
}

std::string_view crlReasonName(int reason) {
    // Indexed by reason code; the empty text at 7 holds the place of the undefined code, so that 8
    // gives "removeFromCRL".
    static constexpr std::array<std::string_view, 11> kNames = {
        "unspecified",          "keyCompromise",  "cACompromise",  "affiliationChanged",
        "superseded",           "cessationOfOperation", "certificateHold", "",
        "removeFromCRL",        "privilegeWithdrawn",   "aACompromise"};
    if (reason < 0 || reason >= static_cast<int>(kNames.size()) || kNames[static_cast<std::size_t>(reason)].empty()) {
        return "unspecified";
    }
    return kNames[static_cast<std::size_t>(reason)];
}
