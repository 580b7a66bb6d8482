/*
 * Checks the values of a certificate's extensions and takes out those that other code asks for.
 * readExtensions() first refuses a repeated identifier, then hands each extension to readOne(),
 * which chooses a reader by OID. Basic constraints, key usage, extended key usages and the two key
 * identifiers are returned in HandledExtensions; the other handled extensions are checked for form
 * and nothing of them is kept. Usages and identifiers are views into the certificate's buffer and
 * must not outlive it. The functions at the end turn an OID into libcrypto's number or into text
 * for messages.
 */
#include "certificate_extensions.h"

#include <algorithm>
#include <iterator>

#include <openssl/objects.h>

#include "crypto.h"
#include "der.h"
#include "general_names.h"
#include "x509_name.h"

namespace {

using der::Reader;

// isHandledExtension() answers from this table, while readOne() has a branch for each entry. The
// two must be changed together, or an extension would be called handled without having been read.
constexpr std::string_view kHandled[] = {
    oid::kKeyUsage,           oid::kBasicConstraints,       oid::kSubjectAltName, oid::kNameConstraints,
    oid::kExtendedKeyUsage,   oid::kCertificatePolicies,    oid::kCrlDistributionPoints,
    oid::kAuthorityKeyId,     oid::kSubjectKeyId,           oid::kAuthorityInfoAccess,
};

// Each element of a SEQUENCE OF (or SET OF), read by `readOne`.
template <class ReadOne>
Error forEach(std::string_view contents, ReadOne readOne) {
    // `readOne` has to move the reader on or return an error, since the loop ends only on an empty
    // reader. Empty contents pass with no call made.
    for (Reader in(contents); !in.empty();) {
        if (Error bad = readOne(in)) return bad;
    }
    return {};
}

// The parse only checks the names; the checks that read them walk them again.
Error checkGeneralName(Reader& in) {
    GeneralName unused{};
    return readGeneralName(in, unused);
}

Error checkGeneralNames(std::string_view entries) {
    // The callback does nothing: walking the names is itself the check, and its error is the
    // result.
    return readGeneralNames(entries, [](const GeneralName&) {});
}

Error readSequenceOf(std::string_view value, std::string_view& contents) {
    Reader in(value);
    if (Error bad = in.read(der::kSequence, contents)) return bad;
    // The value has to be one SEQUENCE and nothing more; bytes behind it are refused here. What
    // the caller gets is the inside, without tag and length.
    return in.finish();
}

Error readOidElement(Reader& in, std::string_view* oid = nullptr) {
    std::string_view contents;
    if (Error bad = in.read(der::kOid, contents)) return bad;
    // Handed out before the check below, so a caller may use it only when no error comes back.
    if (oid != nullptr) *oid = contents;
    return der::checkOid(contents);
}

Error readAltNames(std::string_view value) {
    std::string_view names;
    if (Error bad = readSequenceOf(value, names)) return bad;
    return checkGeneralNames(names);
}

// GeneralSubtree { base GeneralName, minimum [0] DEFAULT 0, maximum [1] OPTIONAL }.
Error readSubtrees(std::string_view subtrees) {
    return forEach(subtrees, [](Reader& in) {
        std::string_view subtree;
        if (Error bad = in.read(der::kSequence, subtree)) return bad;
        Reader fields(subtree);
        if (Error bad = checkGeneralName(fields)) return bad;
        bool present = false;
        std::string_view minimum;
        std::string_view maximum;
        if (Error bad = fields.readOptional(0x80, present, minimum)) return bad;
        // A minimum of 0 is the default and must be left out: contents 00 are refused, contents 05
        // go on to checkInteger(). The explicit length 1 matters, as the literal alone would
        // convert to an empty view.
        if (present && minimum == std::string_view("\0", 1)) return Error::failure("DEFAULT value written out");
        if (present) {
            if (Error bad = der::checkInteger(minimum)) return bad;
        }
        if (Error bad = fields.readOptional(0x81, present, maximum)) return bad;
        if (present) {
            if (Error bad = der::checkInteger(maximum)) return bad;
        }
        return fields.finish();
    });
}

Error readNameConstraints(std::string_view value) {
    std::string_view contents;
    if (Error bad = readSequenceOf(value, contents)) return bad;
    Reader fields(contents);
    bool present = false;
    std::string_view subtrees;
    // The permitted subtrees (0xa0) come before the excluded ones (0xa1), and either may be
    // absent. In the reverse order the 0xa0 field is still unread after the loop, and finish()
    // refuses it.
    for (unsigned char tag : {0xa0, 0xa1}) {
        if (Error bad = fields.readOptional(tag, present, subtrees)) return bad;
        if (present) {
            if (Error bad = readSubtrees(subtrees)) return bad;
        }
    }
    return fields.finish();
}

Result<std::vector<std::string_view>> readExtendedKeyUsage(std::string_view value) {
    std::string_view contents;
    if (Error bad = readSequenceOf(value, contents)) return bad;
    std::vector<std::string_view> usages;
    Error bad = forEach(contents, [&](Reader& in) {
        std::string_view usage;
        if (Error wrong = readOidElement(in, &usage)) return wrong;
        usages.push_back(usage);
        // Written as Error() because a lambda's return type cannot be deduced from empty braces,
        // and it has to match the return above.
        return Error();
    });
    if (bad) return bad;
    // An empty SEQUENCE gives an empty vector, which readOne() stores as present. That is a
    // different state from a certificate without the extension, where the optional stays unset.
    return usages;
}

// PolicyInformation { policyIdentifier, policyQualifiers SEQUENCE OF
// PolicyQualifierInfo { OBJECT IDENTIFIER, ANY } OPTIONAL }.
Error readPolicies(std::string_view value) {
    std::string_view policies;
    if (Error bad = readSequenceOf(value, policies)) return bad;
    return forEach(policies, [](Reader& in) {
        std::string_view policy;
        if (Error bad = in.read(der::kSequence, policy)) return bad;
        Reader fields(policy);
        if (Error bad = readOidElement(fields)) return bad;
        bool present = false;
        std::string_view qualifiers;
        if (Error bad = fields.readOptional(der::kSequence, present, qualifiers)) return bad;
        if (Error bad = fields.finish()) return bad;
        // `present` needs no test: without qualifiers the view is empty and forEach() returns
        // success at once. The fields of the policy are finished first, so stray data behind the
        // qualifiers is reported before a fault within them.
        return forEach(qualifiers, [](Reader& list) {
            std::string_view qualifier;
            if (Error bad = list.read(der::kSequence, qualifier)) return bad;
            Reader parts(qualifier);
            der::Element any;
            if (Error bad = readOidElement(parts)) return bad;
            if (Error bad = parts.readAny(any)) return bad;
            if (Error bad = parts.finish()) return bad;
            // The qualifier's type is open, so it is checked as general DER from its own tag on,
            // whatever the OID before it says.
            return der::checkAny(any.whole);
        });
    });
}

// DistributionPoint { distributionPoint [0] EXPLICIT CHOICE { fullName [0]
// GeneralNames, nameRelativeToCRLIssuer [1] RDN } OPTIONAL, reasons [1] BIT
// STRING OPTIONAL, cRLIssuer [2] GeneralNames OPTIONAL }.
Error readDistributionPoints(std::string_view value) {
    std::string_view points;
    if (Error bad = readSequenceOf(value, points)) return bad;
    return forEach(points, [](Reader& in) {
        std::string_view point;
        if (Error bad = in.read(der::kSequence, point)) return bad;
        Reader fields(point);
        bool present = false;
        std::string_view name;
        if (Error bad = fields.readOptional(0xa0, present, name)) return bad;
        if (present) {
            // The name is a CHOICE, so its [0] tag wraps a complete element instead of replacing
            // that element's tag. This second reader opens the wrapper.
            Reader choice(name);
            std::string_view names;
            // next() only looks at the tag. Whatever is not 0xa0 is read as 0xa1, so a tag that
            // fits neither alternative fails in that read, and finish() below refuses a second
            // alternative.
            if (choice.next(0xa0)) {
                if (Error bad = choice.read(0xa0, names)) return bad;
                if (Error bad = checkGeneralNames(names)) return bad;
            } else {
                std::string_view rdn;
                if (Error bad = choice.read(0xa1, rdn)) return bad;
                if (Error bad = checkRelativeName(rdn)) return bad;
            }
            if (Error bad = choice.finish()) return bad;
        }
        std::string_view reasons;
        if (Error bad = fields.readOptional(0x81, present, reasons)) return bad;
        if (present) {
            // The tag [1] replaces the BIT STRING tag, so these contents begin with the count of
            // unused bits. The reasons are not kept.
            if (Error bad = der::checkBitString(reasons)) return bad;
        }
        std::string_view issuer;
        if (Error bad = fields.readOptional(0xa2, present, issuer)) return bad;
        if (present) {
            if (Error bad = checkGeneralNames(issuer)) return bad;
        }
        return fields.finish();
    });
}

// AuthorityKeyIdentifier { keyIdentifier [0] OPTIONAL, authorityCertIssuer
// [1] GeneralNames OPTIONAL, authorityCertSerialNumber [2] INTEGER OPTIONAL }.
Error readAuthorityKeyId(std::string_view value, std::string_view& keyId) {
    std::string_view contents;
    if (Error bad = readSequenceOf(value, contents)) return bad;
    Reader fields(contents);
    bool present = false;
    std::string_view issuer;
    std::string_view serial;
    // Written straight into the caller's result. When the field is absent the identifier stays
    // empty, and CertPool::issuersOf() then looks issuers up by name instead.
    if (Error bad = fields.readOptional(0x80, present, keyId)) return bad;
    // Issuer and serial number are checked for form and dropped; the pool's lookup uses the key
    // identifier alone.
    if (Error bad = fields.readOptional(0xa1, present, issuer)) return bad;
    if (present) {
        if (Error bad = checkGeneralNames(issuer)) return bad;
    }
    if (Error bad = fields.readOptional(0x82, present, serial)) return bad;
    if (present) {
        if (Error bad = der::checkInteger(serial)) return bad;
    }
    return fields.finish();
}

Error readSubjectKeyId(std::string_view value, std::string_view& keyId) {
    Reader in(value);
    // The extension's value holds an OCTET STRING of its own, and the identifier is what lies
    // inside it. CertPool::add() puts no certificate with an empty identifier into its key index.
    if (Error bad = in.read(der::kOctetString, keyId)) return bad;
    return in.finish();
}

// AccessDescription { accessMethod OBJECT IDENTIFIER, accessLocation GeneralName }.
Error readInfoAccess(std::string_view value) {
    std::string_view descriptions;
    if (Error bad = readSequenceOf(value, descriptions)) return bad;
    return forEach(descriptions, [](Reader& in) {
        std::string_view description;
        if (Error bad = in.read(der::kSequence, description)) return bad;
        Reader fields(description);
        // Method and location are checked in their fixed order, and neither is kept.
        if (Error bad = readOidElement(fields)) return bad;
        if (Error bad = checkGeneralName(fields)) return bad;
        return fields.finish();
    });
}

// { cA BOOLEAN DEFAULT FALSE, pathLenConstraint INTEGER (0..MAX) OPTIONAL };
// `cA FALSE` written out is taken, as issuers write it.
Result<BasicConstraints> readBasicConstraints(std::string_view value) {
    std::string_view contents;
    if (Error bad = readSequenceOf(value, contents)) return bad;
    Reader fields(contents);
    BasicConstraints constraints;
    bool present = false;
    std::string_view flag;
    std::string_view pathLength;
    if (Error bad = fields.readOptional(der::kBoolean, present, flag)) return bad;
    if (present) {
        if (Error bad = der::checkBoolean(flag)) return bad;
        // checkBoolean() has to come first: it leaves a single octet of 00 or FF, so the index is
        // in range and nonzero means true.
        constraints.isCA = flag[0] != 0;
    }
    if (Error bad = fields.readOptional(der::kInteger, present, pathLength)) return bad;
    if (present) {
        if (Error bad = der::checkInteger(pathLength)) return bad;
        // Refused before the value is taken, so that the -1 stored below can only mean that
        // nonNegativeValue() gave no value, never that the certificate said -1.
        if (der::isNegative(pathLength)) return Error::failure("negative pathLenConstraint");
        constraints.maxPathLength = der::nonNegativeValue(pathLength).value_or(-1);
    }
    if (Error bad = fields.finish()) return bad;
    return constraints;
}

// Trailing zero bits are taken: two roots in Debian's store carry them.
Result<KeyUsage> readKeyUsage(std::string_view value) {
    Reader in(value);
    std::string_view bits;
    if (Error bad = in.read(der::kBitString, bits)) return bad;
    if (Error bad = in.finish()) return bad;
    if (Error bad = der::checkBitString(bits)) return bad;
    // The octet that counts unused bits stays at the front of the view; allows() steps over it.
    return KeyUsage{bits};
}

Error readOne(const CertificateExtension& extension, HandledExtensions& out) {
    const std::string_view id = extension.oid;
    const std::string_view value = extension.value;
    if (id == oid::kBasicConstraints) {
        Result<BasicConstraints> read = readBasicConstraints(value);
        // `out` is set only from a reading that succeeded. The key identifier readers below write
        // to it directly, which does no harm because readExtensions() drops the whole result on an
        // error.
        if (!read.ok()) return read.error();
        out.basicConstraints = read.value();
        return {};
    }
    if (id == oid::kKeyUsage) {
        Result<KeyUsage> read = readKeyUsage(value);
        if (!read.ok()) return read.error();
        out.keyUsage = read.value();
        return {};
    }
    if (id == oid::kExtendedKeyUsage) {
        Result<std::vector<std::string_view>> read = readExtendedKeyUsage(value);
        if (!read.ok()) return read.error();
        out.extendedKeyUsages = read.take();
        return {};
    }
    if (id == oid::kSubjectKeyId) return readSubjectKeyId(value, out.subjectKeyId);
    if (id == oid::kAuthorityKeyId) return readAuthorityKeyId(value, out.authorityKeyId);
    if (id == oid::kSubjectAltName) return readAltNames(value);
    if (id == oid::kNameConstraints) return readNameConstraints(value);
    if (id == oid::kCertificatePolicies) return readPolicies(value);
    if (id == oid::kCrlDistributionPoints) return readDistributionPoints(value);
    if (id == oid::kAuthorityInfoAccess) return readInfoAccess(value);
    // An extension with another OID passes unread. Whether it was critical plays no part here;
    // isHandledExtension() lets a caller tell such extensions apart.
    return {};
}

// Sorted, so that a certificate of many extensions costs n log n; a few
// are compared pairwise, which allocates nothing.
const std::string_view* firstRepeated(const std::vector<CertificateExtension>& extensions,
                                      std::vector<std::string_view>& oids) {
    constexpr std::size_t kFew = 16;
    // With 16 extensions the pairwise search makes at most 16 * 15 / 2 = 120 comparisons.
    if (extensions.size() <= kFew) {
        for (std::size_t i = 0; i < extensions.size(); ++i) {
            for (std::size_t j = i + 1; j < extensions.size(); ++j) {
                if (extensions[i].oid == extensions[j].oid) return &extensions[i].oid;
            }
        }
        return nullptr;
    }
    // The identifiers are sorted in a copy, so the extensions keep their order. The copy belongs
    // to the caller because the pointer returned may lead into it; a local vector would be gone by
    // the time the message is made.
    oids.reserve(extensions.size());
    for (const CertificateExtension& extension : extensions) oids.push_back(extension.oid);
    std::sort(oids.begin(), oids.end());
    // Sorting has brought equal identifiers together, so comparing neighbours finds a repeat.
    auto repeated = std::adjacent_find(oids.begin(), oids.end());
    return repeated == oids.end() ? nullptr : &*repeated;
}

}  // namespace

bool KeyUsage::allows(int bit) const {
    // Octet 0 counts unused bits, so the flags start at octet 1, highest bit first. Bit 5 is octet
    // 1 with mask 0x80 >> 5 = 0x04; bit 8 is octet 2 with mask 0x80. A bit beyond the encoded
    // octets reads as not set, since DER leaves trailing zeros out. `bit` must not be negative.
    const std::size_t byte = 1 + static_cast<std::size_t>(bit) / 8;
    return byte < bits.size() && (static_cast<unsigned char>(bits[byte]) & (0x80 >> (bit % 8))) != 0;
}

Result<HandledExtensions> readExtensions(const std::vector<CertificateExtension>& extensions) {
    std::vector<std::string_view> oids;
    // Comes before the reading, where a second extension of the same OID would overwrite what the
    // first one left in `handled`.
    if (const std::string_view* repeated = firstRepeated(extensions, oids)) {
        return Error::failure("the extension " + oidText(*repeated) + " appears more than once");
    }
    HandledExtensions handled;
    for (const CertificateExtension& extension : extensions) {
        if (Error bad = readOne(extension, handled)) {
            return Error::failure("the " + oidText(extension.oid) + " extension does not decode: " + bad.message());
        }
    }
    return handled;
}

bool isHandledExtension(std::string_view oid) {
    return std::find(std::begin(kHandled), std::end(kHandled), oid) != std::end(kHandled);
}

namespace {

// ASN1_OBJECT_create copies the bytes it is given.
crypto::ObjectPtr objectOf(std::string_view oid) {
    auto* data = const_cast<unsigned char*>(crypto::bytes(oid));
    // The object carries only the encoded bytes, with no number and no names, so it can be made
    // for an OID that libcrypto does not know.
    return crypto::ObjectPtr(ASN1_OBJECT_create(NID_undef, data, static_cast<int>(oid.size()), nullptr, nullptr));
}

}  // namespace

int nidOf(std::string_view oid) {
    crypto::ObjectPtr object = objectOf(oid);
    // OBJ_obj2nid finds the number by comparing the encoded bytes with libcrypto's table. An
    // object that could not be made gives NID_undef, the same answer as an unknown OID.
    return object ? OBJ_obj2nid(object.get()) : NID_undef;
}

std::string dottedOid(std::string_view oid) {
    crypto::ObjectPtr object = objectOf(oid);
    if (!object) return "an unreadable object identifier";
    char dotted[128];
    // The last argument asks for digits even where libcrypto knows a name. The text is cut to fit
    // the buffer, at 127 characters and the final zero.
    OBJ_obj2txt(dotted, sizeof dotted, object.get(), 1);
    return dotted;
}

std::string oidText(std::string_view oid) {
    const int nid = nidOf(oid);
    if (nid == NID_undef) return dottedOid(oid);
    return std::string(OBJ_nid2sn(nid)) + " (" + dottedOid(oid) + ")";
}
