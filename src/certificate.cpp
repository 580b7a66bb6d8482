#include "certificate.h"

#include <openssl/asn1t.h>

// The certificate structure of RFC 5280, field for field as libcrypto's own
// X509 template declares it, except that the public key stays two plain
// fields (algorithm and bits) instead of being decoded on the spot.
struct CertificateKeyInfo {
    X509_ALGOR* algorithm;
    ASN1_BIT_STRING* bits;
};

struct CertificateTbs {
    ASN1_INTEGER* version;
    ASN1_INTEGER* serialNumber;
    X509_ALGOR* signature;
    X509_NAME* issuer;
    X509_VAL* validity;
    X509_NAME* subject;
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

DECLARE_ASN1_FUNCTIONS(CertificateKeyInfo)
DECLARE_ASN1_FUNCTIONS(CertificateTbs)
DECLARE_ASN1_FUNCTIONS(CertificateFields)

ASN1_SEQUENCE(CertificateKeyInfo) = {
    ASN1_SIMPLE(CertificateKeyInfo, algorithm, X509_ALGOR),
    ASN1_SIMPLE(CertificateKeyInfo, bits, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(CertificateKeyInfo)

ASN1_SEQUENCE_enc(CertificateTbs, enc, 0) = {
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
} ASN1_SEQUENCE_END_enc(CertificateTbs, CertificateTbs)

ASN1_SEQUENCE(CertificateFields) = {
    ASN1_SIMPLE(CertificateFields, tbs, CertificateTbs),
    ASN1_SIMPLE(CertificateFields, signatureAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(CertificateFields, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(CertificateFields)

IMPLEMENT_ASN1_FUNCTIONS(CertificateKeyInfo)
IMPLEMENT_ASN1_FUNCTIONS(CertificateTbs)
IMPLEMENT_ASN1_FUNCTIONS(CertificateFields)

namespace {

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string_view view(const ASN1_STRING* s) {
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s))};
}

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

}  // namespace

Result<CertificatePtr> Certificate::parse(std::string_view der) {
    std::shared_ptr<Certificate> cert(new Certificate());
    cert->der_.assign(der);
    const unsigned char* cursor = bytes(cert->der_);
    cert->fields_ = d2i_CertificateFields(nullptr, &cursor, static_cast<long>(cert->der_.size()));
    if (cert->fields_ == nullptr) return Error::failure(crypto::lastError("malformed certificate DER"));
    if (cursor != bytes(cert->der_) + cert->der_.size()) {
        return Error::failure("unexpected data after the certificate");
    }
    if (Error located = cert->locateParts()) return located;
    cert->readKeyIdentifiers();
    return CertificatePtr(std::move(cert));
}

Certificate::~Certificate() { CertificateFields_free(fields_); }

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
    std::string_view* spans[] = {nullptr, nullptr, &issuerDer_, nullptr, &subjectDer_, &spkiDer_};
    if (fields_->tbs->version != nullptr && !takeElement(tbsBody, field)) {
        return Error::failure("certificate is not DER encoded");
    }
    for (std::string_view* span : spans) {
        if (!takeElement(tbsBody, field)) return Error::failure("certificate is not DER encoded");
        if (span != nullptr) *span = field;
    }
    return {};
}

void Certificate::readKeyIdentifiers() {
    int critical = 0;
    if (auto* ski = static_cast<ASN1_OCTET_STRING*>(decodeExtension(NID_subject_key_identifier, &critical))) {
        subjectKeyId_ = view(ski);
        ASN1_OCTET_STRING_free(ski);
    }
    if (auto* aki = static_cast<AUTHORITY_KEYID*>(decodeExtension(NID_authority_key_identifier, &critical))) {
        if (aki->keyid != nullptr) authorityKeyId_ = view(aki->keyid);
        AUTHORITY_KEYID_free(aki);
    }
}

long Certificate::version() const {
    return fields_->tbs->version == nullptr ? 1 : ASN1_INTEGER_get(fields_->tbs->version) + 1;
}

const X509_NAME* Certificate::subject() const { return fields_->tbs->subject; }
const X509_NAME* Certificate::issuer() const { return fields_->tbs->issuer; }
const ASN1_TIME* Certificate::notBefore() const { return fields_->tbs->validity->notBefore; }
const ASN1_TIME* Certificate::notAfter() const { return fields_->tbs->validity->notAfter; }
const STACK_OF(X509_EXTENSION) * Certificate::extensions() const { return fields_->tbs->extensions; }

void* Certificate::decodeExtension(int nid, int* critical) const {
    *critical = -1;
    if (fields_->tbs->extensions == nullptr) return nullptr;
    return X509V3_get_d2i(fields_->tbs->extensions, nid, critical, nullptr);
}

bool Certificate::hasExtension(int nid) const {
    return fields_->tbs->extensions != nullptr && X509v3_get_ext_by_NID(fields_->tbs->extensions, nid, -1) >= 0;
}

const X509_ALGOR* Certificate::signatureAlgorithm() const { return fields_->signatureAlgorithm; }
const X509_ALGOR* Certificate::tbsSignatureAlgorithm() const { return fields_->tbs->signature; }
const ASN1_BIT_STRING* Certificate::signature() const { return fields_->signature; }

int Certificate::keyAlgorithm() const { return OBJ_obj2nid(fields_->tbs->key->algorithm->algorithm); }
std::string_view Certificate::publicKeyBits() const { return view(fields_->tbs->key->bits); }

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

const void* Certificate::tbsFields() const { return fields_->tbs; }
const ASN1_ITEM* Certificate::tbsItem() { return ASN1_ITEM_rptr(CertificateTbs); }
