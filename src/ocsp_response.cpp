/*
 * Takes the DER of an OCSP response apart, layer by layer, and leaves spans over the buffer the
 * object owns, so the buffer must be in place before the first read. Control runs downwards: the
 * envelope and its status, then the signed data with its responder and single responses, then the
 * signature and the certificates sent along. A layer's Reader yields the contents that the next
 * Reader walks. The first error stops the whole read and gains the name of each enclosing field on
 * its way up. The signature and the times are read here, not judged.
 */
#include "ocsp_response.h"

#include <array>

#include "der.h"
#include "extension_list.h"
#include "message_text.h"
#include "x509_name.h"

namespace {

using der::Reader;

// Prefixes nest as an error climbs: a bad serial in the first single response ends as "response 1
// of the responses: the certID: the serialNumber: ...", the innermost cause last.
Error in(const std::string& field, const Error& inner) { return Error::failure(field + ": " + inner.message()); }

// The identifier's contents without tag and length, the form in which Reader::read hands over an
// OID, so the two compare directly.
constexpr std::string_view kBasicResponse{"\x2b\x06\x01\x05\x05\x07\x30\x01\x01", 9};

// The code is the index into the table. Index 4 is a gap in the numbering, and its empty name
// gives the same answer as a code out of range: 3 gives "tryLater", while 4, 7 and -1 give "",
// which read() takes as undefined.
std::string_view statusName(std::int64_t status) {
    static constexpr std::array<std::string_view, 7> kNames = {
        "successful", "malformedRequest", "internalError", "tryLater", "", "sigRequired", "unauthorized"};
    if (status < 0 || status >= static_cast<std::int64_t>(kNames.size()) || kNames[static_cast<std::size_t>(status)].empty()) {
        return "";
    }
    return kNames[static_cast<std::size_t>(status)];
}

// Hands back two views: `whole` spans the complete element, tag and length included, while
// `identifier`, when asked for, gets the OID's contents alone. Parameters may be absent; when
// present they only go through der::checkAny and are not interpreted.
Error readAlgorithm(Reader& fields, std::string_view& whole, std::string_view* identifier = nullptr) {
    std::string_view contents;
    if (Error bad = fields.read(der::kSequence, contents, &whole)) return bad;
    Reader algorithm(contents);
    std::string_view oid;
    if (Error bad = algorithm.read(der::kOid, oid)) return bad;
    if (Error bad = der::checkOid(oid)) return bad;
    if (identifier != nullptr) *identifier = oid;
    if (!algorithm.empty()) return der::checkAny(algorithm.rest());
    return {};
}

// An optional [n] EXPLICIT Extensions: read, and refused when one is
// critical.
Error readExtensions(Reader& fields, unsigned char tag) {
    bool present = false;
    std::string_view wrapper;
    if (Error bad = fields.readOptional(tag, present, wrapper)) return bad;
    if (!present) return {};
    // EXPLICIT tagging wraps a complete SEQUENCE inside the [n] element, hence a second Reader,
    // and finish() so that nothing may follow the SEQUENCE within the wrapper.
    Reader outer(wrapper);
    std::string_view contents;
    if (Error bad = outer.read(der::kSequence, contents)) return bad;
    if (Error bad = outer.finish()) return bad;
    // The list lives only for this check: extensions that are not critical must still read, but
    // they are then dropped and the caller never sees them.
    std::vector<CertificateExtension> extensions;
    if (Error bad = readExtensionList(contents, extensions)) return bad;
    for (const CertificateExtension& extension : extensions) {
        if (extension.critical) {
            return Error::failure("critical extension " + oidText(extension.oid) + " is not one this reader acts on");
        }
    }
    return {};
}

// Fills `id` with views into the response's buffer. The serial stays as raw INTEGER contents
// because a certificate's serial may be longer than 64 bits; compare it byte by byte.
Error readCertId(std::string_view contents, OcspResponse::CertId& id) {
    Reader fields(contents);
    std::string_view algorithm;
    if (Error bad = readAlgorithm(fields, algorithm, &id.hashAlgorithm)) return in("the hashAlgorithm", bad);
    if (Error bad = fields.read(der::kOctetString, id.issuerNameHash)) return in("the issuerNameHash", bad);
    if (Error bad = fields.read(der::kOctetString, id.issuerKeyHash)) return in("the issuerKeyHash", bad);
    if (Error bad = fields.read(der::kInteger, id.serial)) return in("the serialNumber", bad);
    if (Error bad = der::checkInteger(id.serial)) return in("the serialNumber", bad);
    return fields.finish();
}

// RevokedInfo ::= SEQUENCE { revocationTime, revocationReason [0] EXPLICIT CRLReason OPTIONAL }
Error readRevokedInfo(std::string_view contents, OcspResponse::Single& single) {
    Reader fields(contents);
    if (Error bad = readGeneralizedTime(fields, single.revokedAt)) return in("the revocationTime", bad);
    bool present = false;
    std::string_view wrapper;
    // The tag number is 0 here, so context class plus the constructed bit is already the whole [0]
    // tag.
    if (Error bad = fields.readOptional(der::kContext | der::kConstructed, present, wrapper)) {
        return in("the revocationReason", bad);
    }
    if (present) {
        Reader reason(wrapper);
        std::string_view code;
        // CRLReason is an ENUMERATED, whose contents are encoded like an INTEGER's, so the integer
        // helpers below apply to it.
        if (Error bad = reason.read(0x0a, code)) return in("the revocationReason", bad);
        if (Error bad = reason.finish()) return in("the revocationReason", bad);
        if (Error bad = der::checkInteger(code)) return in("the revocationReason", bad);
        const std::optional<std::int64_t> number = der::nonNegativeValue(code);
        // CRLReason runs from 0 to 10 with 7 left unassigned: 4 is stored, 7 and 11 are refused,
        // and so is a code for which nonNegativeValue gives no number.
        if (!number || *number > 10 || *number == 7) {
            return Error::failure("the revocationReason: a reason RFC 5280 does not define");
        }
        // Without the optional field the reason stays at -1, which keeps "none given" apart from
        // reason 0.
        single.reason = static_cast<int>(*number);
    }
    return fields.finish();
}

// The three choices are tagged IMPLICIT: good and unknown are NULLs, hence primitive and empty,
// and one with contents falls through to the failure at the end. For revoked, the [1] tag replaces
// the SEQUENCE's own, so its contents go straight to readRevokedInfo with no inner SEQUENCE to
// open.
Error readStatus(Reader& fields, OcspResponse::Single& single) {
    der::Element status;
    if (Error bad = fields.readAny(status)) return bad;
    if (status.tag == (der::kContext | 0) && status.contents.empty()) {
        single.status = OcspResponse::Status::good;
        return {};
    }
    if (status.tag == (der::kContext | 2) && status.contents.empty()) {
        single.status = OcspResponse::Status::unknown;
        return {};
    }
    if (status.tag == (der::kContext | der::kConstructed | 1)) {
        single.status = OcspResponse::Status::revoked;
        return readRevokedInfo(status.contents, single);
    }
    return Error::failure("not good [0], revoked [1] or unknown [2]");
}

}  // namespace

Result<std::shared_ptr<const OcspResponse>> OcspResponse::parse(std::string der) {
    auto response = std::make_shared<OcspResponse>(Token());
    // The bytes must reach their final place before read() runs, since the views point into der_.
    // They stay valid because the object can't be copied and is handed out only through a
    // shared_ptr.
    response->der_ = std::move(der);
    if (Error bad = response->read()) return bad;
    return std::shared_ptr<const OcspResponse>(std::move(response));
}

Error OcspResponse::read() {
    Reader outer(der_);
    std::string_view body;
    if (Error bad = outer.read(der::kSequence, body)) return in("the OCSPResponse", bad);
    if (Error bad = outer.finish()) return in("the OCSPResponse", bad);
    Reader fields(body);
    std::string_view status;
    // The status comes before the responseBytes are looked for, so that a responder's refusal,
    // which normally carries none, is reported by name and not as a missing field.
    if (Error bad = fields.read(0x0a, status)) return in("the responseStatus", bad);
    if (Error bad = der::checkInteger(status)) return in("the responseStatus", bad);
    const std::optional<std::int64_t> code = der::nonNegativeValue(status);
    if (!code || statusName(*code).empty()) return Error::failure("the responseStatus: a status RFC 6960 does not define");
    // Any defined code but 0 stops here: code 3 gives "the responder answered tryLater, with no
    // status".
    if (*code != 0) return Error::failure("the responder answered " + std::string(statusName(*code)) + ", with no status");
    std::string_view wrapper;
    if (Error bad = fields.read(der::kContext | der::kConstructed, wrapper)) return in("the responseBytes", bad);
    if (Error bad = fields.finish()) return in("the OCSPResponse", bad);
    Reader bytes(wrapper);
    std::string_view responseBytes;
    if (Error bad = bytes.read(der::kSequence, responseBytes)) return in("the responseBytes", bad);
    if (Error bad = bytes.finish()) return in("the responseBytes", bad);
    Reader typed(responseBytes);
    std::string_view type, response;
    if (Error bad = typed.read(der::kOid, type)) return in("the responseType", bad);
    if (type != kBasicResponse) return Error::failure("the responseType: not id-pkix-ocsp-basic");
    if (Error bad = typed.read(der::kOctetString, response)) return in("the response", bad);
    if (Error bad = typed.finish()) return in("the responseBytes", bad);
    // The OCTET STRING's contents are themselves a DER encoding, so a new Reader starts on them.
    Reader basic(response);
    std::string_view basicContents;
    if (Error bad = basic.read(der::kSequence, basicContents)) return in("the BasicOCSPResponse", bad);
    if (Error bad = basic.finish()) return in("the BasicOCSPResponse", bad);
    return readBasic(basicContents);
}

Error OcspResponse::readBasic(std::string_view contents) {
    Reader fields(contents);
    std::string_view data;
    // Two views of one element: `data` is the contents to walk, responseData_ the whole encoding
    // with tag and length, because the signature is made over the latter.
    if (Error bad = fields.read(der::kSequence, data, &responseData_)) return in("the tbsResponseData", bad);
    if (Error bad = readResponseData(data)) return bad;
    if (Error bad = readAlgorithm(fields, algorithm_)) return in("the signatureAlgorithm", bad);
    if (Error bad = fields.read(der::kBitString, signatureBits_)) return in("the signature", bad);
    if (Error bad = der::checkBitString(signatureBits_)) return in("the signature", bad);
    bool present = false;
    std::string_view wrapper;
    if (Error bad = fields.readOptional(der::kContext | der::kConstructed, present, wrapper)) return in("the certs", bad);
    // Trailing data is refused before the certificates are parsed. With no certs field the
    // response is still accepted and certs_ stays empty.
    if (Error bad = fields.finish()) return in("the BasicOCSPResponse", bad);
    if (!present) return {};
    Reader outer(wrapper);
    std::string_view list;
    if (Error bad = outer.read(der::kSequence, list)) return in("the certs", bad);
    if (Error bad = outer.finish()) return in("the certs", bad);
    Reader certs(list);
    while (!certs.empty()) {
        der::Element cert;
        if (Error bad = certs.readAny(cert)) return in("the certs", bad);
        // The bound shared with the single responses is tested before each parse: 1,000
        // certificates pass, and the 1,001st fails unparsed.
        if (certs_.size() == kMaxResponses) return Error::failure("the certs: more than " + grouped(kMaxResponses));
        // The certificate gets its own copy of its bytes, not a view into this response's buffer.
        Result<CertificatePtr> parsed = Certificate::parse(std::string(cert.whole));
        if (!parsed.ok()) return in("certificate " + std::to_string(certs_.size() + 1) + " of the certs", parsed.error());
        certs_.push_back(parsed.take());
    }
    return {};
}

Error OcspResponse::readResponseData(std::string_view contents) {
    Reader fields(contents);
    // DER forbids writing out a DEFAULT value, so even a correct v1 here is an encoding error.
    if (fields.next(der::kContext | der::kConstructed | 0)) {
        return Error::failure("the version: written out, where v1 is the DEFAULT and the only version");
    }
    der::Element responder;
    if (Error bad = fields.readAny(responder)) return in("the responderID", bad);
    Reader choice(responder.contents);
    std::string_view inner;
    // The tag picks the form. Both are EXPLICIT, so `choice` opens the wrapper and its finish()
    // after the branches serves both. The name is kept as a whole element, the key hash as
    // contents only.
    if (responder.tag == (der::kContext | der::kConstructed | 1)) {
        if (Error bad = choice.read(der::kSequence, inner, &responderName_)) return in("the responderID", bad);
        if (Error bad = checkName(responderName_)) return in("the responderID", bad);
    } else if (responder.tag == (der::kContext | der::kConstructed | 2)) {
        if (Error bad = choice.read(der::kOctetString, responderKeyHash_)) return in("the responderID", bad);
        if (responderKeyHash_.size() != 20) return Error::failure("the responderID: a key hash not of 20 bytes");
    } else {
        return Error::failure("the responderID: neither byName [1] nor byKey [2]");
    }
    if (Error bad = choice.finish()) return in("the responderID", bad);
    if (Error bad = readGeneralizedTime(fields, producedAt_)) return in("the producedAt", bad);
    std::string_view list;
    if (Error bad = fields.read(der::kSequence, list)) return in("the responses", bad);
    Reader singles(list);
    while (!singles.empty()) {
        // readSingle appends to responses_, which drives both this bound and the number in the
        // message below: when the third entry fails, two are stored and the error says "response
        // 3".
        if (responses_.size() == kMaxResponses) return Error::failure("the responses: more than " + grouped(kMaxResponses));
        std::string_view single;
        if (Error bad = singles.read(der::kSequence, single)) return in("the responses", bad);
        if (Error bad = readSingle(single)) {
            return in("response " + std::to_string(responses_.size() + 1) + " of the responses", bad);
        }
    }
    // Callers may rely on a parsed response holding at least one entry.
    if (responses_.empty()) return Error::failure("the responses: none");
    if (Error bad = readExtensions(fields, der::kContext | der::kConstructed | 1)) return in("the responseExtensions", bad);
    return fields.finish();
}

// Builds the entry in a local and appends it only once every field has been read, so responses_
// never holds a half-read one.
Error OcspResponse::readSingle(std::string_view contents) {
    Reader fields(contents);
    Single single;
    std::string_view certId;
    if (Error bad = fields.read(der::kSequence, certId)) return in("the certID", bad);
    if (Error bad = readCertId(certId, single.certId)) return in("the certID", bad);
    if (Error bad = readStatus(fields, single)) return in("the certStatus", bad);
    if (Error bad = readGeneralizedTime(fields, single.thisUpdate)) return in("the thisUpdate", bad);
    bool present = false;
    std::string_view wrapper;
    if (Error bad = fields.readOptional(der::kContext | der::kConstructed | 0, present, wrapper)) {
        return in("the nextUpdate", bad);
    }
    if (present) {
        Reader next(wrapper);
        // An absent nextUpdate stays nullopt, so it can't be mistaken for a time of 0.
        std::int64_t seconds = 0;
        if (Error bad = readGeneralizedTime(next, seconds)) return in("the nextUpdate", bad);
        if (Error bad = next.finish()) return in("the nextUpdate", bad);
        single.nextUpdate = seconds;
    }
    if (Error bad = readExtensions(fields, der::kContext | der::kConstructed | 1)) return in("the singleExtensions", bad);
    if (Error bad = fields.finish()) return bad;
    responses_.push_back(single);
    return {};
}
