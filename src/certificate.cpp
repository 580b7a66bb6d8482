#include "certificate.h"

#include <cstdlib>
#include <ctime>
#include <optional>

#include <openssl/asn1t.h>
#include <openssl/err.h>

#include "certificate_walk.h"

// The certificate structure of RFC 5280, field for field as libcrypto's own
// X509 template declares it, except that the public key stays two plain
// fields (algorithm and bits) instead of being decoded on the spot.
struct CertificateKeyInfo {
    X509_ALGOR* algorithm;
    ASN1_BIT_STRING* bits;
};

// The names are decoded by one of two items (see Certificate::decode), so
// their fields hold whatever that item builds.
struct CertificateTbs {
    ASN1_INTEGER* version;
    ASN1_INTEGER* serialNumber;
    X509_ALGOR* signature;
    ASN1_VALUE* issuer;
    X509_VAL* validity;
    ASN1_VALUE* subject;
    CertificateKeyInfo* key;
    ASN1_BIT_STRING* issuerUID;
    ASN1_BIT_STRING* subjectUID;
    STACK_OF(X509_EXTENSION) * extensions;
    ASN1_ENCODING enc;  // the original encoding, which the signature covers
};

struct CertificateFields {
    CertificateTbs* tbs;
    X509_ALGOR* signatureAlgorithm;
    ASN1_BIT_STRING* signature;
};

// A Name as libcrypto's X509_NAME decoder reads it before anything else:
// the same SEQUENCE OF RDN, each a SET OF X509_NAME_ENTRY. X509_NAME then
// builds its lookup form and a canonical encoding (every string converted
// to UTF-8, folded and re-encoded), which costs far more than the decoding
// itself and is only needed for names the checks look at.
ASN1_ITEM_TEMPLATE(CertificateRdn) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SET_OF, 0, RDNS, X509_NAME_ENTRY)
static_ASN1_ITEM_TEMPLATE_END(CertificateRdn)

ASN1_ITEM_TEMPLATE(CertificateName) = ASN1_EX_TEMPLATE_TYPE(ASN1_TFLG_SEQUENCE_OF, 0, Name, CertificateRdn)
static_ASN1_ITEM_TEMPLATE_END(CertificateName)

ASN1_SEQUENCE(CertificateKeyInfo) = {
    ASN1_SIMPLE(CertificateKeyInfo, algorithm, X509_ALGOR),
    ASN1_SIMPLE(CertificateKeyInfo, bits, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(CertificateKeyInfo)

// Two items for one structure, alike but for the item of the names: the
// first with libcrypto's X509_NAME, exactly what d2i_X509 decodes; the
// second with the plain Name above. The fields of both must stay the same.
using ReferenceTbs = CertificateTbs;
ASN1_SEQUENCE_enc(ReferenceTbs, enc, 0) = {
    ASN1_EXP_OPT(CertificateTbs, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(CertificateTbs, serialNumber, ASN1_INTEGER),
    ASN1_SIMPLE(CertificateTbs, signature, X509_ALGOR),
    ASN1_SIMPLE(CertificateTbs, issuer, X509_NAME),
    ASN1_SIMPLE(CertificateTbs, validity, X509_VAL),
    ASN1_SIMPLE(CertificateTbs, subject, X509_NAME),
    ASN1_SIMPLE(CertificateTbs, key, CertificateKeyInfo),
    ASN1_IMP_OPT(CertificateTbs, issuerUID, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(CertificateTbs, subjectUID, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(CertificateTbs, extensions, X509_EXTENSION, 3),
} static_ASN1_SEQUENCE_END_ref(CertificateTbs, ReferenceTbs)

ASN1_SEQUENCE_enc(CertificateTbs, enc, 0) = {
    ASN1_EXP_OPT(CertificateTbs, version, ASN1_INTEGER, 0),
    ASN1_SIMPLE(CertificateTbs, serialNumber, ASN1_INTEGER),
    ASN1_SIMPLE(CertificateTbs, signature, X509_ALGOR),
    ASN1_SIMPLE(CertificateTbs, issuer, CertificateName),
    ASN1_SIMPLE(CertificateTbs, validity, X509_VAL),
    ASN1_SIMPLE(CertificateTbs, subject, CertificateName),
    ASN1_SIMPLE(CertificateTbs, key, CertificateKeyInfo),
    ASN1_IMP_OPT(CertificateTbs, issuerUID, ASN1_BIT_STRING, 1),
    ASN1_IMP_OPT(CertificateTbs, subjectUID, ASN1_BIT_STRING, 2),
    ASN1_EXP_SEQUENCE_OF_OPT(CertificateTbs, extensions, X509_EXTENSION, 3),
} static_ASN1_SEQUENCE_END_ref(CertificateTbs, CertificateTbs)

using ReferenceFields = CertificateFields;
ASN1_SEQUENCE(ReferenceFields) = {
    ASN1_SIMPLE(CertificateFields, tbs, ReferenceTbs),
    ASN1_SIMPLE(CertificateFields, signatureAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(CertificateFields, signature, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END_name(CertificateFields, ReferenceFields)

ASN1_SEQUENCE(CertificateFields) = {
    ASN1_SIMPLE(CertificateFields, tbs, CertificateTbs),
    ASN1_SIMPLE(CertificateFields, signatureAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(CertificateFields, signature, ASN1_BIT_STRING),
} static_ASN1_SEQUENCE_END(CertificateFields)

namespace {

using crypto::bytes;
using crypto::stringBytes;

// Reads one DER element at the front of `in`; returns its whole encoding
// (header and contents) and, in `contents`, the contents alone.
bool takeElement(std::string_view& in, std::string_view& element, std::string_view* contents = nullptr) {
    const unsigned char* cursor = bytes(in);
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    int flags = ASN1_get_object(&cursor, &length, &tag, &tagClass, static_cast<long>(in.size()));
    // 0x80 is an error, 0x21 an indefinite length: not DER, so the spans
    // below could not be told apart.
    if ((flags & 0x80) != 0 || (flags & 0x21) == 0x21) return false;
    auto header = static_cast<size_t>(cursor - bytes(in));
    if (length < 0 || header + static_cast<size_t>(length) > in.size()) return false;
    element = in.substr(0, header + static_cast<size_t>(length));
    if (contents != nullptr) *contents = in.substr(header, static_cast<size_t>(length));
    in.remove_prefix(element.size());
    return true;
}

// libcrypto's X509_NAME decoder refuses a name longer than this.
constexpr std::size_t kLongestName = std::size_t{1} << 20;

// Whether X509_NAME's canonical form surely converts this string to UTF-8.
// The one-byte string types map each byte to a code point, so they always
// do; the others are checked as libcrypto's conversion checks them. Any
// other type is left to libcrypto.
bool convertsToUtf8(const ASN1_STRING* value) {
    const std::string_view text = stringBytes(value);
    switch (ASN1_STRING_type(value)) {
        case V_ASN1_NUMERICSTRING:
        case V_ASN1_PRINTABLESTRING:
        case V_ASN1_T61STRING:
        case V_ASN1_IA5STRING:
        case V_ASN1_VISIBLESTRING: return true;
        case V_ASN1_UTF8STRING: return isUtf8(text);
        case V_ASN1_BMPSTRING: return isUcs(text, 2);
        case V_ASN1_UNIVERSALSTRING: return isUcs(text, 4);
        default: return false;
    }
}

// A Name decoded as a plain SEQUENCE OF SET OF X509_NAME_ENTRY.
bool nameConverts(const ASN1_VALUE* name) {
    const auto* rdns = reinterpret_cast<const OPENSSL_STACK*>(name);
    for (int i = 0; i < OPENSSL_sk_num(rdns); ++i) {
        const auto* rdn = static_cast<const STACK_OF(X509_NAME_ENTRY)*>(OPENSSL_sk_value(rdns, i));
        for (int j = 0; j < sk_X509_NAME_ENTRY_num(rdn); ++j) {
            if (!convertsToUtf8(X509_NAME_ENTRY_get_data(sk_X509_NAME_ENTRY_value(rdn, j)))) return false;
        }
    }
    return true;
}

// What the X509_NAME decoder refuses beyond the plain Name: a name over its
// size limit (a certificate within it cannot hold one), and a string its
// canonical form cannot convert. It can fail otherwise only for want of
// memory.
bool namesSurelyDecode(const CertificateFields& fields, std::size_t certificateSize) {
    return certificateSize <= kLongestName && nameConverts(fields.tbs->issuer) && nameConverts(fields.tbs->subject);
}

// The contents of an OCTET STRING with a short definite length at the start
// of `value`: libcrypto's decoding of it cannot fail and ignores what
// follows. Anything else is left to libcrypto.
std::optional<std::string_view> leadingOctets(std::string_view value) {
    if (value.size() < 2 || value.front() != 0x04) return std::nullopt;
    const auto length = static_cast<unsigned char>(value[1]);
    if (length >= 0x80 || length > value.size() - 2) return std::nullopt;
    return value.substr(2, length);
}

// An AuthorityKeyIdentifier that holds a key identifier alone, with short
// definite lengths, at the start of `value`: libcrypto's decoding of it
// cannot fail and ignores what follows. Anything else is left to libcrypto.
std::optional<std::string_view> leadingKeyIdentifier(std::string_view value) {
    if (value.size() < 4 || value[0] != 0x30 || value[2] != '\x80') return std::nullopt;
    const auto length = static_cast<unsigned char>(value[1]);
    const auto idLength = static_cast<unsigned char>(value[3]);
    if (length >= 0x80 || length != idLength + 2 || length > value.size() - 2) return std::nullopt;
    return value.substr(4, idLength);
}

std::optional<std::int64_t> secondsOf(const ASN1_TIME* time) {
    std::tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
    return secondsSinceEpoch(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                             parts.tm_sec);
}

const X509_NAME* decodedName(std::string_view der, crypto::NamePtr& cache) {
    if (!cache) {
        const unsigned char* cursor = bytes(der);
        cache.reset(d2i_X509_NAME(nullptr, &cursor, static_cast<long>(der.size())));
    }
    return cache.get();
}

}  // namespace

// A certificate in the walk's strict profile needs no decoding now: the
// walk has found what a bundle's certificates are looked up by, and the
// fields are decoded when a check first reads them. Any other goes through
// libcrypto's decoder at once.
Result<CertificatePtr> Certificate::parse(std::string der) {
    std::shared_ptr<Certificate> cert(new Certificate());
    cert->der_ = std::move(der);
    if (std::optional<CertificateLayout> layout = walkCertificate(cert->der_)) {
        cert->adopt(std::move(*layout));
    } else {
        if (Error decoded = cert->decode()) return decoded;
        if (Error located = cert->locateParts()) return located;
        cert->readDecodedFields();
    }
    cert->readKeyIdentifiers();
    return CertificatePtr(std::move(cert));
}

Certificate::~Certificate() {
    if (fields_ != nullptr) ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(fields_), fieldsItem_);
}

// The certificate is decoded with plain Names, and accepted when the
// X509_NAME decoder would surely build both names too. Otherwise the
// reference item, the one d2i_X509 uses, decides, and its fault is the one
// reported: the verdict and the message are d2i_X509's either way, and the
// costly decoding runs only for certificates that are refused or unusual.
Error Certificate::decode() const {
    const unsigned char* begin = bytes(der_);
    const long size = static_cast<long>(der_.size());
    const unsigned char* cursor = begin;
    ERR_set_mark();
    fieldsItem_ = ASN1_ITEM_rptr(CertificateFields);
    fields_ = reinterpret_cast<CertificateFields*>(ASN1_item_d2i(nullptr, &cursor, size, fieldsItem_));
    if (fields_ != nullptr && namesSurelyDecode(*fields_, der_.size())) {
        ERR_clear_last_mark();
    } else {
        ERR_pop_to_mark();
        const unsigned char* referenceCursor = begin;
        ASN1_VALUE* reference = ASN1_item_d2i(nullptr, &referenceCursor, size, ASN1_ITEM_rptr(ReferenceFields));
        if (reference == nullptr) return Error::failure(crypto::lastError("malformed certificate DER"));
        if (fields_ != nullptr) {
            ASN1_item_free(reference, ASN1_ITEM_rptr(ReferenceFields));
        } else {
            // Not expected: the plain Name reads whatever X509_NAME reads.
            fields_ = reinterpret_cast<CertificateFields*>(reference);
            fieldsItem_ = ASN1_ITEM_rptr(ReferenceFields);
            cursor = referenceCursor;
        }
    }
    if (cursor != begin + der_.size()) return Error::failure("unexpected data after the certificate");
    return {};
}

// The decoder accepted the structure; this finds the byte spans of the parts
// that are compared and hashed as encoded.
Error Certificate::locateParts() {
    std::string_view in = der_;
    std::string_view outer;
    std::string_view body;
    std::string_view field;
    if (!takeElement(in, outer, &body) || !takeElement(body, tbs_)) {
        return Error::failure("certificate is not DER encoded");
    }
    std::string_view tbsBody;
    std::string_view whole = tbs_;
    takeElement(whole, field, &tbsBody);
    std::string_view* spans[] = {nullptr, nullptr, &issuerDer_, &validityDer_, &subjectDer_, &spkiDer_};
    if (fields().tbs->version != nullptr && !takeElement(tbsBody, field)) {
        return Error::failure("certificate is not DER encoded");
    }
    for (std::string_view* span : spans) {
        if (!takeElement(tbsBody, field)) return Error::failure("certificate is not DER encoded");
        if (span != nullptr) *span = field;
    }
    return {};
}

void Certificate::adopt(CertificateLayout&& layout) {
    tbs_ = layout.tbs;
    issuerDer_ = layout.issuer;
    validityDer_ = layout.validity;
    subjectDer_ = layout.subject;
    spkiDer_ = layout.spki;
    version_ = layout.version;
    notBeforeSeconds_ = layout.notBefore;
    notAfterSeconds_ = layout.notAfter;
    extensions_ = std::move(layout.extensions);
}

void Certificate::readDecodedFields() {
    const CertificateTbs& tbs = *fields().tbs;
    version_ = tbs.version == nullptr ? 1 : ASN1_INTEGER_get(tbs.version) + 1;
    notBeforeSeconds_ = secondsOf(tbs.validity->notBefore);
    notAfterSeconds_ = secondsOf(tbs.validity->notAfter);
    for (int i = 0; i < sk_X509_EXTENSION_num(tbs.extensions); ++i) {
        X509_EXTENSION* extension = sk_X509_EXTENSION_value(tbs.extensions, i);
        extensions_.push_back({crypto::oidBytes(X509_EXTENSION_get_object(extension)),
                               X509_EXTENSION_get_critical(extension) == 1, stringBytes(X509_EXTENSION_get_data(extension))});
    }
}

// The walk accepts only what the decoder decodes, so this cannot fail but
// for want of memory, which leaves nothing sensible to answer.
const CertificateFields& Certificate::fields() const {
    if (fields_ == nullptr && decode()) std::abort();
    return *fields_;
}

// The key identifiers are read as libcrypto's extension lookup reads them:
// the value decoded as its type, bytes after it ignored.
void Certificate::readKeyIdentifiers() {
    int critical = 0;
    const CertificateExtension* ski = findExtension(NID_subject_key_identifier, &critical);
    if (std::optional<std::string_view> octets = ski ? leadingOctets(ski->value) : std::nullopt) {
        subjectKeyId_ = *octets;
    } else if (auto* id = static_cast<ASN1_OCTET_STRING*>(decodeExtension(NID_subject_key_identifier, &critical))) {
        subjectKeyId_ = stringBytes(id);
        ASN1_OCTET_STRING_free(id);
    }
    const CertificateExtension* aki = findExtension(NID_authority_key_identifier, &critical);
    if (std::optional<std::string_view> id = aki ? leadingKeyIdentifier(aki->value) : std::nullopt) {
        authorityKeyId_ = *id;
    } else if (auto* ids = static_cast<AUTHORITY_KEYID*>(decodeExtension(NID_authority_key_identifier, &critical))) {
        if (ids->keyid != nullptr) authorityKeyId_ = stringBytes(ids->keyid);
        AUTHORITY_KEYID_free(ids);
    }
}

long Certificate::version() const { return version_; }

const X509_NAME* Certificate::subject() const { return decodedName(subjectDer_, subject_); }
const X509_NAME* Certificate::issuer() const { return decodedName(issuerDer_, issuer_); }

// Read from its own span unless the whole certificate is decoded already.
const X509_VAL& Certificate::validity() const {
    if (fields_ != nullptr) return *fields_->tbs->validity;
    if (!validity_) {
        const unsigned char* cursor = bytes(validityDer_);
        validity_.reset(d2i_X509_VAL(nullptr, &cursor, static_cast<long>(validityDer_.size())));
    }
    // The walk has checked both times, so only a want of memory ends here.
    return validity_ ? *validity_ : *fields().tbs->validity;
}

const ASN1_TIME* Certificate::notBefore() const { return validity().notBefore; }
const ASN1_TIME* Certificate::notAfter() const { return validity().notAfter; }

// As libcrypto's lookup by NID finds an extension: a repeated one counts
// as undecodable. Identifiers are compared as encoded, which is how
// libcrypto tells them apart.
const CertificateExtension* Certificate::findExtension(int nid, int* critical) const {
    const std::string_view oid = crypto::oidBytes(nid);
    const CertificateExtension* found = nullptr;
    *critical = -1;
    for (const CertificateExtension& extension : extensions_) {
        if (extension.oid != oid) continue;
        if (found != nullptr) {
            *critical = -2;
            return nullptr;
        }
        found = &extension;
    }
    if (found != nullptr) *critical = found->critical ? 1 : 0;
    return found;
}

void* Certificate::decodeExtension(int nid, int* critical) const {
    const CertificateExtension* extension = findExtension(nid, critical);
    const X509V3_EXT_METHOD* method = X509V3_EXT_get_nid(nid);
    if (extension == nullptr || method == nullptr) return nullptr;
    const unsigned char* cursor = bytes(extension->value);
    const auto size = static_cast<long>(extension->value.size());
    if (method->it != nullptr) return ASN1_item_d2i(nullptr, &cursor, size, ASN1_ITEM_ptr(method->it));
    return method->d2i(nullptr, &cursor, size);
}

bool Certificate::hasExtension(int nid) const {
    int critical = 0;
    return findExtension(nid, &critical) != nullptr || critical == -2;
}

const X509_ALGOR* Certificate::signatureAlgorithm() const { return fields().signatureAlgorithm; }
const X509_ALGOR* Certificate::tbsSignatureAlgorithm() const { return fields().tbs->signature; }
const ASN1_BIT_STRING* Certificate::signature() const { return fields().signature; }

int Certificate::keyAlgorithm() const { return OBJ_obj2nid(fields().tbs->key->algorithm->algorithm); }
std::string_view Certificate::publicKeyBits() const { return stringBytes(fields().tbs->key->bits); }

EVP_PKEY* Certificate::publicKey() const {
    if (!publicKeyTried_) {
        publicKeyTried_ = true;
        const unsigned char* cursor = bytes(spkiDer_);
        publicKey_.reset(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spkiDer_.size())));
    }
    return publicKey_.get();
}

std::string Certificate::subjectLine() const { return crypto::nameLine(subject()); }
std::string Certificate::issuerLine() const { return crypto::nameLine(issuer()); }

const void* Certificate::tbsFields() const { return fields().tbs; }
const ASN1_ITEM* Certificate::tbsItem() { return ASN1_ITEM_rptr(CertificateTbs); }
