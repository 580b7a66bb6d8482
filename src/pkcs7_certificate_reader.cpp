/*
 * Takes the certificates out of a PKCS #7 message and hands them over one at a time. The
 * constructor does all the work: it walks the DER, collects a view of each certificate and, on
 * request, works out which belongs to the server and moves it to the front. Reordering touches a
 * list of indices only, so each certificate keeps the number of its place in the message. A
 * failure in either step empties the lists, after which the reader yields nothing and keeps the
 * fault for the caller to ask for.
 */
#include "pkcs7_certificate_reader.h"

#include <numeric>
#include <unordered_map>
#include <utility>

#include "der.h"
#include "der_file.h"
#include "message_text.h"

namespace {

// 1.2.840.113549.1.7.2, id-signedData.
constexpr std::string_view kSignedData = "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02";
// A context-specific tag is 0x80, plus 0x20 for a constructed value, plus its number: [0] gives
// 0xa0 and [1] gives 0xa1.
constexpr unsigned char kExplicit0 = 0xa0;   // content, and SignedData's [0] IMPLICIT certificates
constexpr unsigned char kImplicit1 = 0xa1;   // SignedData's crls
constexpr std::size_t kMaxNamed = 10;

// A certificate without basic constraints counts as no CA.
bool isCa(const Certificate& cert) {
    const std::optional<BasicConstraints>& constraints = cert.basicConstraints();
    return constraints && constraints->isCA;
}

// Indices count from 0, the text from 1: {0, 2, 4} gives "1, 3 and 5". Twelve indices give the
// first ten separated by commas, then "and 2 more".
std::string blockList(const std::vector<std::size_t>& indices) {
    std::string text;
    for (std::size_t i = 0; i < indices.size() && i < kMaxNamed; ++i) {
        if (i > 0) text += i + 1 == indices.size() ? " and " : ", ";
        text += std::to_string(indices[i] + 1);
    }
    if (indices.size() > kMaxNamed) text += " and " + std::to_string(indices.size() - kMaxNamed) + " more";
    return text;
}

}  // namespace

Pkcs7CertificateReader::Pkcs7CertificateReader(const std::string& path, std::string der, bool serverFirst)
    : path_(path), der_(std::move(der)) {
    // Must run after der_ has its final value, since the views it collects point into that string.
    fault_ = readMessage();
    if (!fault_) {
        order_.resize(certificates_.size());
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        if (serverFirst) fault_ = placeServerFirst();
    }
    if (fault_) {
        // A fault found while ordering comes after the certificates were collected, so all the
        // lists are emptied here; next() then ends at once.
        certificates_.clear();
        order_.clear();
        parsed_.clear();
        fault_.about({path_, 0});
    }
}

Error Pkcs7CertificateReader::readMessage() {
    const std::string file = escapedText(path_);
    Result<std::string_view> whole = derFileElement(der_, path_, "its PKCS #7 message");
    if (!whole.ok()) {
        Error error = whole.error();
        return error.orId("der.malformed");
    }
    auto damaged = [&file](std::string_view part, const Error& why) {
        return Error::failure("pkcs7.malformed", file + " is not a PKCS #7 set of certificates: its " + std::string(part) +
                                                     " does not parse (" + why.message() + ")");
    };
    der::Reader message(der_);
    std::string_view contentInfo, type, content, signedData;
    if (Error bad = message.read(der::kSequence, contentInfo)) return damaged("ContentInfo", bad);
    der::Reader info(contentInfo);
    if (Error bad = info.read(der::kOid, type)) return damaged("content type", bad);
    if (type != kSignedData) {
        return Error::failure("pkcs7.malformed", file + " holds PKCS #7 content of another type than signedData, "
                                                        "which alone carries a set of certificates");
    }
    if (Error bad = info.read(kExplicit0, content)) return damaged("content", bad);
    // Checks that nothing follows the content inside the ContentInfo; the finish() calls below do
    // the same for their levels.
    if (Error bad = info.finish()) return damaged("ContentInfo", bad);
    der::Reader explicitContent(content);
    if (Error bad = explicitContent.read(der::kSequence, signedData)) return damaged("SignedData", bad);
    if (Error bad = explicitContent.finish()) return damaged("content", bad);

    der::Reader fields(signedData);
    std::string_view version, digests, encapsulated, certificates, crls, signers;
    bool withCertificates = false, withCrls = false;
    if (Error bad = fields.read(der::kInteger, version)) return damaged("version", bad);
    if (Error bad = fields.read(der::kSet, digests)) return damaged("digest algorithms", bad);
    if (Error bad = fields.read(der::kSequence, encapsulated)) return damaged("encapsulated content", bad);
    // The fields are read in the order SignedData fixes. When this optional one is absent, the
    // loop below has nothing to go through and the message is reported as holding no certificate.
    if (Error bad = fields.readOptional(kExplicit0, withCertificates, certificates)) return damaged("certificates", bad);
    // Read only to get past it: the signer infos come next and would otherwise meet the wrong tag.
    if (Error bad = fields.readOptional(kImplicit1, withCrls, crls)) return damaged("CRLs", bad);
    if (Error bad = fields.read(der::kSet, signers)) return damaged("signer infos", bad);
    if (Error bad = fields.finish()) return damaged("SignedData", bad);
    if (!signers.empty()) {
        return Error::failure("pkcs7.signed", file + " is a signed PKCS #7 message (it holds signer infos), not a "
                                                     "certs-only set of certificates");
    }
    for (der::Reader set(certificates); !set.empty();) {
        der::Element choice;
        if (Error bad = set.readAny(choice)) return damaged("certificates", bad);
        // An X.509 certificate is the one choice with a plain SEQUENCE tag; the others carry
        // context-specific tags.
        if (choice.tag != der::kSequence) {
            return Error::failure("pkcs7.malformed", file + " holds an entry of its certificates that is no X.509 "
                                                            "certificate (an attribute or other certificate)");
        }
        certificates_.push_back(choice.whole);
    }
    if (certificates_.empty()) {
        return Error::failure("pkcs7.no-certificate", file + " is a PKCS #7 message that holds no certificate");
    }
    return {};
}

// The issuers are counted once, in a map: the search is linear in the set.
Error Pkcs7CertificateReader::placeServerFirst() {
    // A lone certificate is accepted as it is, even if it is a CA, and is not parsed here.
    if (certificates_.size() < 2) return {};
    std::vector<CertificatePtr>& parsed = parsed_;
    for (std::string_view der : certificates_) {
        Result<CertificatePtr> cert = Certificate::parse(std::string(der));
        if (!cert.ok()) {
            // Dropped as a whole, because next() looks certificates up in parsed_ by index and a
            // partial list would serve only some of them. No fault is set, and order_ still holds
            // the stored order.
            parsed.clear();
            return {};
        }
        parsed.push_back(cert.take());
    }
    std::unordered_map<std::string_view, std::size_t> issued;
    // The keys are views, valid while parsed_ keeps the certificates alive.
    for (const CertificatePtr& cert : parsed) ++issued[cert->issuerDer()];
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const Certificate& cert = *parsed[i];
        // A self-issued certificate has counted itself once, which must not rule it out. With a
        // leaf from an intermediate from a self-signed root, the counts are leaf 0, intermediate
        // 1, root 2: only the leaf matches its own share of 0. A self-signed server certificate
        // that is no CA has count 1 and share 1, so it qualifies too.
        const std::size_t byItself = cert.issuerDer() == cert.subjectDer() ? 1 : 0;
        if (!isCa(cert) && issued[cert.subjectDer()] == byItself) candidates.push_back(i);
    }
    // Two copies of the same server certificate are two candidates, and so are refused as
    // ambiguous.
    if (candidates.size() != 1) {
        const std::string file = escapedText(path_);
        const std::string why = candidates.empty()
                                    ? "each of its certificates is a CA or issued another"
                                    : "blocks " + blockList(candidates) + " are each no CA and issued no other certificate";
        return Error::failure("pkcs7.leaf-ambiguous", "the PKCS #7 set of " + file + " holds no one server certificate: " +
                                                          why + "; give the bundle as PEM, the server's certificate first");
    }
    // order_ still counts 0, 1, 2 and so on at this point, so a certificate's index is also its
    // position. Taking it out and putting it in front keeps the rest in sequence: with candidate
    // 2, {0, 1, 2} becomes {2, 0, 1}.
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(candidates.front()));
    order_.insert(order_.begin(), candidates.front());
    return {};
}

std::optional<EncodedCertificate> Pkcs7CertificateReader::next() {
    if (given_ >= order_.size()) return std::nullopt;
    // The stored index, not the position in the output, gives both the number in the origin and
    // the slot in parsed_. In the order {2, 0, 1} the first certificate returned is numbered 3.
    const std::size_t index = order_[given_++];
    return EncodedCertificate{CertificateOrigin{{path_, index + 1}, 0, {}, CertificateFormat::pkcs7},
                              std::string(certificates_[index]), index < parsed_.size() ? parsed_[index] : nullptr};
}
