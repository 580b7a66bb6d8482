/*
 * Turns one DER encoding into a Certificate whose fields are views into its own buffer. parse()
 * puts the buffer in place, then readCertificate() reads the outer fields and readTbs() the signed
 * ones, with separate readers for validity, key and extensions. Once the structure has passed, the
 * extensions are interpreted and both signature algorithms decoded. An Error tests true when
 * something failed, so the first fault ends the parse and travels up with the name of its field.
 * The public key and the digests are worked out later, on first request.
 */
#include "certificate.h"

#include <utility>

#include <openssl/err.h>

#include "der.h"
#include "extension_list.h"
#include "digest.h"
#include "x509_name.h"

namespace {

using crypto::bytes;
using der::Reader;

// "wrong tag in the issuer".
Error in(const char* field, const Error& fault) { return Error::failure(fault.message() + " in " + field); }

// AlgorithmIdentifier { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }.
Error checkAlgorithm(std::string_view contents) {
    Reader fields(contents);
    std::string_view oid;
    if (Error bad = fields.read(der::kOid, oid)) return bad;
    if (Error bad = der::checkOid(oid)) return bad;
    // Parameters may be absent or a single element of whatever type. They go to checkAny() whole,
    // tag and length included, and finish() refuses a second element after them.
    if (!fields.empty()) {
        der::Element parameters;
        if (Error bad = fields.readAny(parameters)) return bad;
        if (Error bad = der::checkAny(parameters.whole)) {
            return Error::failure("malformed parameters (" + bad.message() + ")");
        }
    }
    return fields.finish();
}

Error readAlgorithm(Reader& fields, const char* field, std::string_view& whole) {
    std::string_view contents;
    // Two views come from one read: the contents are checked here, while `whole` keeps tag and
    // length, which sharedAlgorithm() compares and d2i_X509_ALGOR needs.
    if (Error bad = fields.read(der::kSequence, contents, &whole)) return in(field, bad);
    if (Error bad = checkAlgorithm(contents)) return in(field, bad);
    return {};
}

Error readTime(Reader& times, const char* field, std::int64_t& seconds) {
    std::string_view text;
    std::optional<std::int64_t> read;
    // The tag picks the form. A tag that is neither of the two falls to the GeneralizedTime
    // branch, whose read then reports it.
    if (times.next(der::kUtcTime)) {
        if (Error bad = times.read(der::kUtcTime, text)) return in(field, bad);
        read = der::utcTimeSeconds(text);
    } else {
        if (Error bad = times.read(der::kGeneralizedTime, text)) return in(field, bad);
        read = der::generalizedTimeSeconds(text);
    }
    if (!read) {
        return Error::failure(std::string("the ") + field +
                              " time is neither a UTCTime YYMMDDHHMMSSZ nor a GeneralizedTime YYYYMMDDHHMMSSZ");
    }
    seconds = *read;
    return {};
}

// The [0] EXPLICIT version: absent for v1, which DER does not write out.
Error readVersion(Reader& fields, long& version) {
    bool present = false;
    std::string_view wrapper;
    if (Error bad = fields.readOptional(0xa0, present, wrapper)) return in("the version", bad);
    // An absent version leaves the caller's value alone, so the member's initial 1 stands for v1.
    if (!present) return {};
    Reader inner(wrapper);
    std::string_view number;
    if (Error bad = inner.read(der::kInteger, number)) return in("the version", bad);
    if (Error bad = inner.finish()) return in("the version", bad);
    if (Error bad = der::checkInteger(number)) return in("the version", bad);
    // Read as an octet: a negative version (0x80 and up) is then above 2 too.
    const auto value = number.size() == 1 ? static_cast<unsigned char>(number[0]) : 0xff;
    // The encoded number is one less than the version: contents 02 give value 2 and version 3. A
    // number of two or more octets was mapped to 0xff above and is refused here as well.
    if (value > 2) return Error::failure("the version is not v1, v2 or v3");
    if (value == 0) return Error::failure("DEFAULT value written out in the version (v1)");
    version = value + 1;
    return {};
}

Error readName(Reader& fields, const char* field, std::string_view& whole) {
    std::string_view contents;
    if (Error bad = fields.read(der::kSequence, contents, &whole)) return in(field, bad);
    if (Error bad = checkName(whole)) return in(field, bad);
    return {};
}

// The identifier is checked for form and then dropped. Its tag replaces the BIT STRING tag, so the
// contents start at once with the count of unused bits.
Error readUniqueId(Reader& fields, unsigned char tag, const char* field) {
    bool present = false;
    std::string_view bits;
    if (Error bad = fields.readOptional(tag, present, bits)) return in(field, bad);
    if (present) {
        if (Error bad = der::checkBitString(bits)) return in(field, bad);
    }
    return {};
}

// Decodes one libcrypto object from its span; the parse above has checked
// the DER, so only a want of memory fails here.
template <class T, T* (*Decode)(T**, const unsigned char**, long)>
T* decoded(std::string_view whole) {
    const unsigned char* cursor = bytes(whole);
    // A failed decode pushes entries on the thread's libcrypto error queue. Popping back to the
    // mark removes just those, so earlier errors of the caller stay and the null result alone
    // tells of the failure.
    ERR_set_mark();
    T* value = Decode(nullptr, &cursor, static_cast<long>(whole.size()));
    ERR_pop_to_mark();
    return value;
}

// The algorithm identifiers nearly every certificate carries, decoded once
// and shared by all certificates: decoding them for each one would cost as
// much as the rest of its parse. Built on first use, under the static's
// own guard, and never changed afterwards.
const X509_ALGOR* sharedAlgorithm(std::string_view der) {
    using AlgorithmPtr = crypto::Owner<X509_ALGOR, X509_ALGOR_free>;
    static const std::vector<std::pair<std::string_view, AlgorithmPtr>> common = [] {
        using namespace std::string_view_literals;
        std::vector<std::pair<std::string_view, AlgorithmPtr>> table;
        // The sv suffix takes the length from the literal. The RSA encodings end in a zero byte,
        // which a conversion from a plain C string would cut off.
        for (std::string_view encoding : {
                 "\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b\x05\x00"sv,  // sha256WithRSAEncryption
                 "\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0c\x05\x00"sv,  // sha384WithRSAEncryption
                 "\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0d\x05\x00"sv,  // sha512WithRSAEncryption
                 "\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x05\x05\x00"sv,  // sha1WithRSAEncryption
                 "\x30\x0a\x06\x08\x2a\x86\x48\xce\x3d\x04\x03\x02"sv,                  // ecdsa-with-SHA256
                 "\x30\x0a\x06\x08\x2a\x86\x48\xce\x3d\x04\x03\x03"sv,                  // ecdsa-with-SHA384
                 "\x30\x0a\x06\x08\x2a\x86\x48\xce\x3d\x04\x03\x04"sv,                  // ecdsa-with-SHA512
                 "\x30\x05\x06\x03\x2b\x65\x70"sv,                                          // Ed25519
             }) {
            table.emplace_back(encoding, AlgorithmPtr(decoded<X509_ALGOR, d2i_X509_ALGOR>(encoding)));
        }
        return table;
    }();
    // The match is on the exact bytes, so the same algorithm with other parameters is not found.
    // The pointer returned belongs to the table and must not be freed; on null, algorithm()
    // decodes an object of its own.
    for (const auto& [encoding, value] : common) {
        if (encoding == der) return value.get();
    }
    return nullptr;
}

// The key algorithms of nearly every certificate, looked up without
// building an object.
int keyAlgorithmOf(std::string_view oid) {
    // These comparisons need only the OID's bytes; an OID outside the list goes to nidOf(), which
    // allocates an object for its lookup.
    for (int nid : {NID_rsaEncryption, NID_X9_62_id_ecPublicKey, NID_ED25519, NID_rsassaPss}) {
        if (crypto::oidBytes(nid) == oid) return nid;
    }
    return nidOf(oid);
}

}  // namespace

Result<CertificatePtr> Certificate::parse(std::string der) {
    // The spans point into der_, which never moves once it is in place.
    // One allocation for the certificate and its count of owners.
    std::shared_ptr<Certificate> cert = std::make_shared<Certificate>(Token());
    cert->der_ = std::move(der);
    if (Error bad = cert->readCertificate()) return bad;
    // The pointer becomes one to const only here, after the fields are filled; from then on
    // callers can only read.
    return CertificatePtr(std::move(cert));
}

Error Certificate::readCertificate() {
    Reader top(der_);
    std::string_view body;
    if (Error bad = top.read(der::kSequence, body)) return in("the certificate", bad);
    if (!top.empty()) return Error::failure("unexpected data after the certificate");
    Reader fields(body);
    std::string_view tbsContents;
    if (Error bad = fields.read(der::kSequence, tbsContents, &tbs_)) return in("the tbsCertificate", bad);
    std::string_view tbsAlgorithm;
    if (Error bad = readTbs(tbsContents, tbsAlgorithm)) return bad;
    std::string_view algorithm;
    if (Error bad = readAlgorithm(fields, "the signatureAlgorithm", algorithm)) return bad;
    // The view keeps the leading octet that counts unused bits. signatureUnusedBits() and
    // signatureBytes() index past it without a test, so checkBitString() has to pass before a
    // certificate leaves parse().
    if (Error bad = fields.read(der::kBitString, signatureBits_)) return in("the signatureValue", bad);
    if (Error bad = der::checkBitString(signatureBits_)) return in("the signatureValue", bad);
    if (Error bad = fields.finish()) return in("the certificate", bad);
    // Comes after the last structural check and needs extensions_ as readTbs() filled it. Without
    // an extensions field the list is empty and handled_ holds nothing.
    Result<HandledExtensions> handled = readExtensions(extensions_);
    if (!handled.ok()) return handled.error();
    handled_ = handled.take();
    return decodeAlgorithms(tbsAlgorithm, algorithm);
}

// The fields have no names in the encoding, only positions, so these reads must stay in this
// order. The signature algorithm goes back to the caller as a span, to be decoded together with
// the outer one.
Error Certificate::readTbs(std::string_view contents, std::string_view& algorithm) {
    Reader fields(contents);
    std::string_view validity;
    std::string_view keyInfo;
    if (Error bad = readVersion(fields, version_)) return bad;
    if (Error bad = fields.read(der::kInteger, serial_)) return in("the serialNumber", bad);
    if (Error bad = der::checkInteger(serial_)) return in("the serialNumber", bad);
    if (Error bad = readAlgorithm(fields, "the tbsCertificate's signature", algorithm)) return bad;
    if (Error bad = readName(fields, "the issuer", issuer_)) return bad;
    if (Error bad = fields.read(der::kSequence, validity)) return in("the validity", bad);
    if (Error bad = readValidity(validity)) return bad;
    if (Error bad = readName(fields, "the subject", subject_)) return bad;
    // spki_ keeps the whole encoding, over which spkiSha256() is taken and from which publicKey()
    // decodes; readKeyInfo() gets the contents alone.
    if (Error bad = fields.read(der::kSequence, keyInfo, &spki_)) return in("the subjectPublicKeyInfo", bad);
    if (Error bad = readKeyInfo(keyInfo)) return bad;
    if (Error bad = readUniqueId(fields, 0x81, "the issuerUniqueID")) return bad;
    if (Error bad = readUniqueId(fields, 0x82, "the subjectUniqueID")) return bad;
    bool present = false;
    std::string_view wrapper;
    if (Error bad = fields.readOptional(0xa3, present, wrapper)) return in("the extensions", bad);
    if (present) {
        if (Error bad = readExtensionList(wrapper)) return bad;
    }
    if (Error bad = fields.finish()) return in("the tbsCertificate", bad);
    return {};
}

Error Certificate::readValidity(std::string_view contents) {
    Reader times(contents);
    if (Error bad = readTime(times, "notBefore", notBefore_)) return bad;
    if (Error bad = readTime(times, "notAfter", notAfter_)) return bad;
    if (Error bad = times.finish()) return in("the validity", bad);
    return {};
}

Error Certificate::readKeyInfo(std::string_view contents) {
    Reader fields(contents);
    std::string_view algorithm;
    std::string_view bits;
    if (Error bad = fields.read(der::kSequence, algorithm)) return in("the subjectPublicKeyInfo", bad);
    if (Error bad = checkAlgorithm(algorithm)) return in("the subjectPublicKeyInfo", bad);
    if (Error bad = fields.read(der::kBitString, bits)) return in("the subjectPublicKeyInfo", bad);
    if (Error bad = der::checkBitString(bits)) return in("the subjectPublicKeyInfo", bad);
    if (Error bad = fields.finish()) return in("the subjectPublicKeyInfo", bad);
    // Drops the octet that counts unused bits. checkBitString() has made sure it is there; on an
    // empty view substr(1) would throw.
    publicKeyBits_ = bits.substr(1);
    // A second walk over the algorithm, to split it. checkAlgorithm() has already read this OID
    // without fault, so the result can be ignored, and what is left behind it is the whole
    // encoding of the parameters, or nothing.
    Reader oid(algorithm);
    std::string_view identifier;
    (void)oid.read(der::kOid, identifier);
    keyParameters_ = oid.rest();
    keyFacts_ = SubjectKeyFacts::read(keyAlgorithmOf(identifier), keyParameters_, publicKeyBits_);
    return {};
}

// [3] EXPLICIT SEQUENCE OF Extension.
Error Certificate::readExtensionList(std::string_view wrapper) {
    Reader outer(wrapper);
    std::string_view list;
    if (Error bad = outer.read(der::kSequence, list)) return in("the extensions", bad);
    if (Error bad = outer.finish()) return in("the extensions", bad);
    // Sized exactly: a bundle holds many certificates, and room for a
    // typical count would be wasted on most of them.
    std::size_t count = 0;
    der::Element skipped;
    // The condition reads an element and the step counts it. An unreadable element ends the count
    // without a report: with the third of three broken, count is 2, and the loop below meets the
    // same element and returns the error.
    for (Reader counter(list); !counter.empty() && !counter.readAny(skipped); ++count) {
    }
    extensions_.reserve(count);
    for (Reader extensions(list); !extensions.empty();) {
        CertificateExtension extension;
        if (Error bad = readExtension(extensions, extension)) return in("an extension", bad);
        extensions_.push_back(extension);
    }
    return {};
}

// A common algorithm leaves `owner` empty; otherwise `owner` keeps the decoded object. Either way
// the raw pointer returned stays valid as long as the certificate.
const X509_ALGOR* Certificate::algorithm(std::string_view der, AlgorithmPtr& owner) {
    if (const X509_ALGOR* shared = sharedAlgorithm(der)) return shared;
    owner.reset(decoded<X509_ALGOR, d2i_X509_ALGOR>(der));
    return owner.get();
}

Error Certificate::decodeAlgorithms(std::string_view tbsAlgorithm, std::string_view algorithm) {
    // Each algorithm has its own slot, since an uncommon one is decoded twice even when both spans
    // are equal.
    tbsSignatureAlgorithm_ = Certificate::algorithm(tbsAlgorithm, ownedAlgorithms_[0]);
    signatureAlgorithm_ = Certificate::algorithm(algorithm, ownedAlgorithms_[1]);
    if (tbsSignatureAlgorithm_ == nullptr || signatureAlgorithm_ == nullptr) {
        return Error::failure("libcrypto cannot read the signature algorithm");
    }
    return {};
}

// The pointer leads into extensions_, which does not change after the parse, so it lasts as long
// as the certificate.
const CertificateExtension* Certificate::extension(std::string_view oid) const {
    for (const CertificateExtension& extension : extensions_) {
        if (extension.oid == oid) return &extension;
    }
    return nullptr;
}

EVP_PKEY* Certificate::publicKey() const {
    // Threads that come during the first call wait for it to end. A null key counts as a result
    // too and is not tried again; only an exception leaves the flag unset for the next caller.
    std::call_once(publicKeyOnce_,
                   [this] { publicKey_ = sharedPublicKey(spki_, keyFacts_, keyParameters_, publicKeyBits_); });
    return publicKey_.get();
}

const std::string& Certificate::derSha256() const {
    // The flag guards the write, so the reference returned is to a string that no later call
    // changes.
    std::call_once(sha256Once_, [this] { sha256_ = digestOf(NID_sha256, der_); });
    return sha256_;
}

const std::string& Certificate::spkiSha256() const {
    std::call_once(spkiSha256Once_, [this] { spkiSha256_ = digestOf(NID_sha256, spki_); });
    return spkiSha256_;
}

std::string Certificate::subjectLine() const { return nameLine(subject_); }
std::string Certificate::issuerLine() const { return nameLine(issuer_); }
