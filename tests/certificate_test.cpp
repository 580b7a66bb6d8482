/*
 * Checks the certificate parser against libcrypto, with libcrypto's own readers as the reference
 * for fields and its decoder for what may be accepted. Valid certificates are minted and compared
 * field by field. For refusals, one minted leaf is taken apart, a single element is swapped, and
 * the result goes back to the parser, whose message must name the fault. Further tests cover
 * leniencies, very large input, random damage, the display of subjects and the public key shared
 * between threads.
 */
#include "certificate.h"

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "cert_factory.h"

namespace {

using factory::childrenOf;
using factory::extensionDer;
using factory::kIssuer;
using factory::kSubject;
using factory::tlv;
using factory::withExtensionList;
using factory::withTbsField;

// Positions among the children of the tbsCertificate, with the version at 0. They hold for the
// leaf used here, which writes its version out; a v1 certificate omits that field, and the rest
// would move up by one.
constexpr size_t kSerial = 1;
constexpr size_t kValidity = 4;

// libcrypto's own calendar arithmetic, from the epoch to `time`.
std::int64_t secondsOf(const ASN1_TIME* time) {
    // A null first argument makes ASN1_TIME_set allocate the time, which the owner frees.
    crypto::Owner<ASN1_TIME, ASN1_TIME_free> epoch(ASN1_TIME_set(nullptr, 0));
    int days = 0;
    int seconds = 0;
    EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, epoch.get(), time), 1);
    // The days are widened before the multiplication. As an int the product would overflow past
    // 24855 days, which is reached in January 2038.
    return std::int64_t{days} * 86400 + seconds;
}

// The encoding an i2d function writes into a buffer it allocates. The
// function runs before the buffer is read: as two arguments of one call,
// the order would be the compiler's (and differs between architectures).
template <class Encode>
std::string owned(Encode encode) {
    unsigned char* der = nullptr;
    // An i2d function given a null pointer allocates the buffer and returns its size. A failure
    // returns zero or less, which becomes an empty string here.
    const int size = encode(&der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(size > 0 ? size : 0));
    // The buffer comes from libcrypto's allocator, so it has to go back through OPENSSL_free.
    OPENSSL_free(der);
    return out;
}

// The parts the model keeps as spans are the bytes libcrypto reads, for
// every kind of certificate a bundle holds.
TEST(Certificate, SpansAreTheBytesLibcryptoReads) {
    // The chain is kept in a variable because the loop below holds raw pointers into it. The set
    // spans a v1 certificate without extensions and keys and signatures of different types.
    factory::Chain chain = factory::typicalChain({"www.example.test", "example.test"});
    crypto::KeyPtr ec = factory::ecKey();
    crypto::KeyPtr ed = factory::ed25519Key();
    crypto::X509Ptr old = factory::CertBuilder("old").version1().selfSigned();
    crypto::X509Ptr ecdsa = factory::CertBuilder("ec").key(ec.get()).signedBy(chain.inter.get(), chain.interKey.get());
    crypto::X509Ptr eddsa = factory::CertBuilder("ed").key(ed.get()).selfSigned();
    for (const X509* x509 : {chain.root.get(), chain.inter.get(), chain.leaf.get(), old.get(), ecdsa.get(), eddsa.get()}) {
        const std::string der = factory::der(x509);
        Result<CertificatePtr> parsed = Certificate::parse(der);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        const Certificate& cert = *parsed.value();
        SCOPED_TRACE(cert.subjectLine());
        // The model must keep the input unchanged; the spans compared below are then checked one
        // by one against what libcrypto encodes or stores.
        EXPECT_EQ(cert.der(), der);
        EXPECT_EQ(cert.tbsDer(),
                  owned([&](unsigned char** out) { return i2d_re_X509_tbs(const_cast<X509*>(x509), out); }));
        EXPECT_EQ(cert.spkiDer(),
                  owned([&](unsigned char** out) { return i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x509), out); }));
        EXPECT_EQ(cert.issuerDer(), factory::nameDer(X509_get_issuer_name(const_cast<X509*>(x509))));
        EXPECT_EQ(cert.subjectDer(), factory::nameDer(X509_get_subject_name(const_cast<X509*>(x509))));
        // libcrypto keeps the magnitude; the encoding of a positive serial
        // whose top bit is set (a random one, half the time) starts with 00.
        std::string_view serial = cert.serialDer();
        // A serial encoded 00 9c is compared as 9c. A lone 00, the serial zero, is left as it is,
        // because the size has to exceed one.
        if (serial.size() > 1 && serial[0] == '\0' && (static_cast<unsigned char>(serial[1]) & 0x80) != 0) {
            serial.remove_prefix(1);
        }
        EXPECT_EQ(serial, crypto::stringBytes(X509_get0_serialNumber(x509)));
        // libcrypto gives the number as encoded, 2 for v3, while the model counts from 1.
        EXPECT_EQ(cert.version(), X509_get_version(x509) + 1);
        EXPECT_EQ(cert.notBeforeSeconds(), secondsOf(X509_get0_notBefore(x509)));
        EXPECT_EQ(cert.notAfterSeconds(), secondsOf(X509_get0_notAfter(x509)));
        EXPECT_EQ(cert.keyAlgorithm(), EVP_PKEY_get_base_id(X509_get0_pubkey(x509)));
        // EVP_PKEY_eq reports mismatches and errors with zero or negative values, so the result is
        // compared with 1 and not just tested for being nonzero.
        EXPECT_EQ(EVP_PKEY_eq(cert.publicKey(), X509_get0_pubkey(x509)), 1);
        EXPECT_EQ(cert.subjectLine(), crypto::subjectLine(x509));
        EXPECT_EQ(X509_ALGOR_cmp(cert.signatureAlgorithm(), X509_get0_tbs_sigalg(x509)), 0);
        const ASN1_BIT_STRING* signature = nullptr;
        X509_get0_signature(&signature, nullptr, x509);
        EXPECT_EQ(cert.signatureBytes(), crypto::stringBytes(signature));
        // libcrypto keeps the count of unused bits in the low three bits of the string's flags.
        EXPECT_EQ(cert.signatureUnusedBits(), static_cast<unsigned>(signature->flags & 0x7));
        const STACK_OF(X509_EXTENSION)* expected = X509_get0_extensions(x509);
        // A certificate without extensions has a null stack, whose count is -1; max turns that
        // into 0. The assertion also guards the indexing in the loop.
        ASSERT_EQ(cert.extensions().size(), static_cast<size_t>(std::max(0, sk_X509_EXTENSION_num(expected))));
        for (size_t i = 0; i < cert.extensions().size(); ++i) {
            X509_EXTENSION* extension = sk_X509_EXTENSION_value(expected, static_cast<int>(i));
            EXPECT_EQ(cert.extensions()[i].oid, crypto::oidBytes(X509_EXTENSION_get_object(extension)));
            EXPECT_EQ(cert.extensions()[i].critical, X509_EXTENSION_get_critical(extension) == 1);
            EXPECT_EQ(cert.extensions()[i].value, crypto::stringBytes(X509_EXTENSION_get_data(extension)));
        }
        const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(const_cast<X509*>(x509));
        // An absent identifier reads as an empty view, not as an error.
        EXPECT_EQ(cert.subjectKeyId(), ski ? crypto::stringBytes(ski) : "");
        const ASN1_OCTET_STRING* aki = X509_get0_authority_key_id(const_cast<X509*>(x509));
        EXPECT_EQ(cert.authorityKeyId(), aki ? crypto::stringBytes(aki) : "");
    }
}

TEST(Certificate, ReadsTheHandledExtensions) {
    factory::Chain chain = factory::typicalChain({"www.example.test", "example.test"});
    CertificatePtr leaf = factory::model(chain.leaf);
    CertificatePtr inter = factory::model(chain.inter);
    EXPECT_FALSE(leaf->basicConstraints());
    ASSERT_TRUE(inter->basicConstraints());
    EXPECT_TRUE(inter->basicConstraints()->isCA);
    // Here 0 is a real limit, no further intermediate below this one, and differs from -1, which
    // means unlimited.
    EXPECT_EQ(inter->basicConstraints()->maxPathLength, 0);
    ASSERT_TRUE(leaf->keyUsage());
    EXPECT_TRUE(leaf->keyUsage()->allows(0));   // digitalSignature
    EXPECT_FALSE(leaf->keyUsage()->allows(5));  // keyCertSign
    EXPECT_TRUE(inter->keyUsage()->allows(5));
    // Bit 40 lies past the end of the encoded bits; asking for it must answer false and not read
    // beyond the value.
    EXPECT_FALSE(inter->keyUsage()->allows(40));
    ASSERT_TRUE(leaf->extendedKeyUsages());
    EXPECT_EQ(*leaf->extendedKeyUsages(), std::vector<std::string_view>{crypto::oidBytes(NID_server_auth)});
    EXPECT_FALSE(inter->extendedKeyUsages());
    // The link that issuer lookups rely on: the leaf's authority identifier holds the same bytes
    // as the intermediate's subject identifier.
    EXPECT_EQ(leaf->authorityKeyId(), inter->subjectKeyId());
}

// basicConstraints: { cA BOOLEAN, pathLenConstraint INTEGER }.
std::string constraints(const std::string& fields) { return tlv(0x30, fields); }
// DER writes TRUE as FF and accepts no other nonzero byte.
const std::string kCaTrue = tlv(0x01, "\xff");

TEST(Certificate, PathLengthsPastWhatWeCountAreUnlimited) {
    // The third value has a leading 00 because its top bit is set; without it the INTEGER would be
    // negative. It reads as 2^32 - 1, so limits wider than 32 bits of int are still counted
    // exactly. Values that need more than 64 bits give -1.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {tlv(0x02, std::string(1, '\0')), 0},
        {tlv(0x02, "\x7f"), 127},
        {tlv(0x02, std::string("\0\xff\xff\xff\xff", 5)), 4294967295},
        {tlv(0x02, std::string("\x01\0\0\0\0\0\0\0\0", 9)), -1},  // 2^64
        {tlv(0x02, "\x01" + std::string(100, '\0')), -1},
    };
    for (const auto& [pathLength, expected] : cases) {
        CertificatePtr cert = factory::model(factory::CertBuilder("CA")
                                                 .key(factory::ecKey().get())
                                                 .rawExtension("2.5.29.19", constraints(kCaTrue + pathLength), true)
                                                 .selfSigned());
        ASSERT_TRUE(cert->basicConstraints());
        EXPECT_EQ(cert->basicConstraints()->maxPathLength, expected);
    }
}

// Two leniencies inside handled values, which trusted roots and common
// issuers carry.
TEST(Certificate, TakesTheTwoLeniencies) {
    // FALSE is the default for cA, and strict DER would leave it out. It is taken here, whereas a
    // written-out critical FALSE or version v1 is refused in the cases below.
    CertificatePtr caFalse = factory::model(factory::CertBuilder("EE")
                                                .rawExtension("2.5.29.19", constraints(tlv(0x01, std::string(1, '\0'))), true)
                                                .selfSigned());
    ASSERT_TRUE(caFalse->basicConstraints());
    EXPECT_FALSE(caFalse->basicConstraints()->isCA);
    // keyCertSign and cRLSign, with a byte of trailing zero bits.
    CertificatePtr trailing = factory::model(
        factory::CertBuilder("CA").rawExtension("2.5.29.15", tlv(0x03, std::string("\x01\x06\x00", 3)), true).selfSigned());
    // The value's first byte says one bit is unused. 0x06 is 0000 0110, and bits count from the
    // top, so 5 and 6 are set; the 00 after it could have been dropped.
    ASSERT_TRUE(trailing->keyUsage());
    EXPECT_TRUE(trailing->keyUsage()->allows(5));
    EXPECT_TRUE(trailing->keyUsage()->allows(6));
}

// The name is a short label for the test's name, and `der` is the whole certificate to parse.
struct RefusalCase {
    const char* name;
    std::string der;
    std::string fault;  // a fragment of the message
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The fixtures: a minted leaf, its DER edited. The signature does not
// matter to a parse.
const std::string& leafDer() {
    // Minted once, so the cases edit the same bytes. Some combine pieces from several calls, which
    // would not belong together if each call made a new leaf.
    static const std::string der = factory::der(factory::typicalChain().leaf.get());
    return der;
}

std::string withExtension(const std::string& extension) {
    // The last tbs field is the explicit [3] wrapper. Its one child is the SEQUENCE of extensions,
    // whose children are the single extensions. The new one goes at the end, and the list is
    // rebuilt around it.
    std::vector<std::string> list = childrenOf(childrenOf(factory::tbsFieldsOf(leafDer()).back()).at(0));
    list.push_back(extension);
    return withExtensionList(leafDer(), list);
}

std::string withHeader(const std::string& der, const std::string& header, const std::string& trailer = "") {
    // Takes the three parts of a certificate, tbsCertificate, algorithm and signature, and puts
    // them behind a header of the caller's choice. With 30 80 as header the trailer supplies the
    // two zero bytes that end an indefinite length.
    const std::vector<std::string> outer = childrenOf(der);
    return header + outer[0] + outer[1] + outer[2] + trailer;
}

std::string withTime(const std::string& notBefore, const std::string& notAfter) {
    // Replaces both times together; the callers keep one of them well formed so that the message
    // must name the other.
    return withTbsField(leafDer(), kValidity, tlv(0x30, notBefore + notAfter));
}

// Tag 0x18 is a GeneralizedTime with a four-digit year, and 0x17 a UTCTime with two digits, so 25
// means 2025 here.
const std::string kLater = tlv(0x18, "21250101000000Z");
const std::string kEarlier = tlv(0x17, "250101000000Z");
const std::string kNotTime = "time is neither a UTCTime YYMMDDHHMMSSZ nor a GeneralizedTime YYYYMMDDHHMMSSZ";

std::vector<RefusalCase> refusals() {
    // Each case breaks one rule. The serial 02 81 01 05 spends two bytes on a length of 1, which
    // fits in one; the serial 00 7f has a leading zero its positive value does not need. Versions
    // are encoded from 0, so 03 would be v4. 250229 names 29 February 2025, which is not a leap
    // year. The fragments also name the element, so a fault reported in the wrong place fails the
    // test.
    std::vector<RefusalCase> cases = {
        {"OuterIndefinite", withHeader(leafDer(), "\x30\x80", std::string(2, '\0')),
         "indefinite length (BER, not DER) in the certificate"},
        {"CutShort", leafDer().substr(0, leafDer().size() - 1), "cut short in the certificate"},
        {"TrailingData", leafDer() + std::string(1, '\0'), "unexpected data after the certificate"},
        {"SerialLengthNotMinimal", withTbsField(leafDer(), kSerial, std::string("\x02\x81\x01\x05", 4)),
         "length not in its shortest form in the serialNumber"},
        {"SerialPadded", withTbsField(leafDer(), kSerial, tlv(0x02, std::string("\0\x7f", 2))),
         "INTEGER not in its shortest form in the serialNumber"},
        {"IssuerIndefinite",
         withTbsField(leafDer(), kIssuer,
                      "\x30\x80" + childrenOf(factory::tbsFieldsOf(leafDer())[kIssuer]).at(0) + std::string(2, '\0')),
         "indefinite length (BER, not DER) in the issuer"},
        {"SubjectStringConstructed",
         withTbsField(leafDer(), kSubject,
                      tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03") + tlv(0x2c, tlv(0x0c, "x")))))),
         "malformed attribute value (constructed string (BER, not DER)) in the subject"},
        {"SubjectBadUtf8",
         withTbsField(leafDer(), kSubject, tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03") + tlv(0x0c, "\xc0\x80"))))),
         "malformed attribute value (UTF8String that is not UTF-8) in the subject"},
        {"SubjectEmptyRdn", withTbsField(leafDer(), kSubject, tlv(0x30, tlv(0x31, ""))), "empty RDN in the subject"},
        {"SignatureAlgorithmParametersBer",
         withTbsField(leafDer(), 2, tlv(0x30, tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b") + "\x30\x80\x00\x00")),
         "indefinite length (BER, not DER) in the tbsCertificate's signature"},
        {"SignatureAlgorithmParametersInnerBer",
         withTbsField(leafDer(), 2, tlv(0x30, tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b") + tlv(0x30, tlv(0x01, "\x01")))),
         "malformed parameters (BOOLEAN other than 00 or FF) in the tbsCertificate's signature"},
        {"VersionOneWrittenOut", withTbsField(leafDer(), 0, tlv(0xa0, tlv(0x02, std::string(1, '\0')))),
         "DEFAULT value written out in the version (v1)"},
        {"VersionFour", withTbsField(leafDer(), 0, tlv(0xa0, tlv(0x02, "\x03"))), "the version is not v1, v2 or v3"},
        {"VersionMinusOne", withTbsField(leafDer(), 0, tlv(0xa0, tlv(0x02, "\xff"))), "the version is not v1, v2 or v3"},
        {"VersionLong", withTbsField(leafDer(), 0, tlv(0xa0, tlv(0x02, "\x01\x02"))), "the version is not v1, v2 or v3"},
        {"UtcTimeWithOffset", withTime(tlv(0x17, "250101000000+0100"), kLater), "the notBefore " + kNotTime},
        {"UtcTimeWithoutSeconds", withTime(tlv(0x17, "2501010000Z"), kLater), "the notBefore " + kNotTime},
        {"GeneralizedTimeFraction", withTime(kEarlier, tlv(0x18, "21250101000000.25Z")), "the notAfter " + kNotTime},
        {"GeneralizedTimeWithoutZ", withTime(kEarlier, tlv(0x18, "21250101000000")), "the notAfter " + kNotTime},
        {"NoSuchDay", withTime(tlv(0x17, "250229000000Z"), kLater), "the notBefore " + kNotTime},
        {"TimeAsString", withTime(tlv(0x13, "250101000000Z"), kLater), "wrong tag in notBefore"},
        {"CriticalFalseWrittenOut",
         withExtension(extensionDer("1.3.6.1.4.1.99999.1", tlv(0x05, ""), tlv(0x01, std::string(1, '\0')))),
         "DEFAULT value written out (critical FALSE) in an extension"},
        {"CriticalNotFF", withExtension(extensionDer("1.3.6.1.4.1.99999.1", tlv(0x05, ""), tlv(0x01, "\x01"))),
         "BOOLEAN other than 00 or FF in an extension"},
        {"ExtensionValueConstructed",
         withExtension(tlv(0x30, factory::oidDer("1.3.6.1.4.1.99999.1") + tlv(0x24, tlv(0x04, "x")))),
         "constructed form (BER, not DER) in an extension"},
        {"ExtensionValueTagInLongForm",
         withExtension(tlv(0x30, factory::oidDer("1.3.6.1.4.1.99999.1") + std::string("\x1f\x04\x00", 3))),
         "tag number not in its shortest form in an extension"},
        {"ExtensionIdentifierLengthNotMinimal",
         withExtension(tlv(0x30, std::string("\x06\x81\x03\x2a\x03\x04", 6) + tlv(0x04, ""))),
         "length not in its shortest form in an extension"},
        {"ExtensionListTrailing",
         withTbsField(leafDer(), 7, tlv(0xa3, tlv(0x30, "") + tlv(0x05, ""))), "unexpected data at the end in the extensions"},
        {"SignatureValueUnusedBitsSet", tlv(0x30, childrenOf(leafDer())[0] + childrenOf(leafDer())[1] + tlv(0x03, "\x01\x01")),
         "BIT STRING whose unused bits are not zero in the signatureValue"},
    };
    // A value that does not decode, for each handled extension, critical or not.
    const std::vector<std::pair<const char*, std::string>> handled = {
        {"2.5.29.15", "keyUsage"},           {"2.5.29.19", "basicConstraints"},
        {"2.5.29.17", "subjectAltName"},     {"2.5.29.30", "nameConstraints"},
        {"2.5.29.37", "extendedKeyUsage"},   {"2.5.29.32", "certificatePolicies"},
        {"2.5.29.31", "crlDistributionPoints"}, {"2.5.29.35", "authorityKeyIdentifier"},
        {"2.5.29.14", "subjectKeyIdentifier"}, {"1.3.6.1.5.5.7.1.1", "authorityInfoAccess"},
    };
    // Ten handled extensions, each with and without the critical mark, add 20 cases. The value is
    // an INTEGER, a type none of them starts with, so the tag is what fails. Not being critical
    // does not excuse a handled extension from decoding.
    for (const auto& [oid, name] : handled) {
        for (bool critical : {false, true}) {
            std::vector<std::string> list;
            // An empty string leaves the critical field out, which is how DER writes FALSE.
            list.push_back(extensionDer(oid, tlv(0x02, std::string(1, '\1')), critical ? tlv(0x01, "\xff") : ""));
            cases.push_back({"Undecodable", withExtensionList(leafDer(), list),
                             "the " + name + " (" + oid + ") extension does not decode: wrong tag"});
        }
    }
    return cases;
}

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NamesWhatIsWrong) {
    // The error queue belongs to the thread and outlives a test. It is emptied first so that what
    // is found at the end can come just from this parse.
    ERR_clear_error();
    Result<CertificatePtr> parsed = Certificate::parse(GetParam().der);
    ASSERT_FALSE(parsed.ok());
    // Looks for a fragment and not the whole message, so wording around it may differ.
    EXPECT_NE(parsed.error().message().find(GetParam().fault), std::string::npos) << parsed.error().message();
    EXPECT_EQ(ERR_peek_error(), 0U);  // nothing left behind for another message to pick up
}

INSTANTIATE_TEST_SUITE_P(Parse, Refusal, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                             // The index keeps the names unique, since the 20 generated cases are
                             // all called Undecodable.
                             return std::string(info.param.name) + std::to_string(info.index);
                         });

// Values inside handled extensions, each checked as its type: what decodes
// in DER is taken, anything else refused.
struct ValueCase {
    // Printed when an expectation fails and not used as a test name, so it may contain spaces.
    const char* name;
    const char* oid;
    std::string value;
    bool taken;
};

TEST(Certificate, HandledValuesMustDecode) {
    // GeneralName choices are context tags: 0x82 is choice 2, a DNS name, and 0x86 is choice 6, a
    // URI.
    const std::string dns = tlv(0x82, "a.test");
    const std::string uri = tlv(0x86, "http://a.test/");
    const std::string ocsp = tlv(0x06, "\x2b\x06\x01\x05\x05\x07\x30\x01");
    // The OID 2.5.29.32.0 ends in a zero byte, so its length of 4 is given explicitly.
    const std::string anyPolicy = tlv(0x06, std::string("\x55\x1d\x20\x00", 4));
    // Accepted and refused values stand side by side for each extension. In the key usage 07 81,
    // seven bits are declared unused, but the lowest bit of 81 is set, so it is refused. A name
    // constraint with minimum 0 is refused because 0 is the default and DER omits it. The last
    // entry is not even valid DER, yet it is taken, since the parser does not look inside
    // extensions it does not handle.
    const std::vector<ValueCase> cases = {
        {"SAN of a DNS name", "2.5.29.17", tlv(0x30, dns), true},
        {"SAN empty", "2.5.29.17", tlv(0x30, ""), true},
        {"SAN of every kind", "2.5.29.17",
         tlv(0x30, tlv(0xa0, tlv(0x06, "\x2a\x03") + tlv(0xa0, tlv(0x0c, "x"))) + tlv(0x81, "a@b") + dns +
                       tlv(0xa4, tlv(0x30, "")) + uri + tlv(0x87, "\x7f\0\0\x01") + tlv(0x88, "\x2a\x03")),
         true},
        {"SAN DNS name not IA5", "2.5.29.17", tlv(0x30, tlv(0x82, "\xc3\xa9")), false},
        {"SAN unknown choice", "2.5.29.17", tlv(0x30, tlv(0x89, "x")), false},
        {"SAN as an OCTET STRING", "2.5.29.17", tlv(0x04, ""), false},
        {"SAN trailing bytes", "2.5.29.17", tlv(0x30, dns) + "x", false},
        {"SAN directory name not a Name", "2.5.29.17", tlv(0x30, tlv(0xa4, tlv(0x31, ""))), false},
        {"name constraints", "2.5.29.30", tlv(0x30, tlv(0xa0, tlv(0x30, dns)) + tlv(0xa1, tlv(0x30, tlv(0x82, "b")))),
         true},
        {"name constraints minimum 0 written out", "2.5.29.30",
         tlv(0x30, tlv(0xa0, tlv(0x30, dns + tlv(0x80, std::string(1, '\0'))))), false},
        {"name constraints in the wrong order", "2.5.29.30", tlv(0x30, tlv(0xa1, tlv(0x30, dns)) + tlv(0xa0, tlv(0x30, dns))),
         false},
        {"EKU", "2.5.29.37", tlv(0x30, tlv(0x06, "\x2b\x06\x01\x05\x05\x07\x03\x01")), true},
        {"EKU of a string", "2.5.29.37", tlv(0x30, tlv(0x0c, "serverAuth")), false},
        {"policies with a qualifier", "2.5.29.32",
         tlv(0x30, tlv(0x30, anyPolicy + tlv(0x30, tlv(0x30, tlv(0x06, "\x2b\x06\x01\x05\x05\x07\x02\x01") +
                                                                   tlv(0x16, "http://cps.test/"))))),
         true},
        {"policies with a BER qualifier", "2.5.29.32",
         tlv(0x30, tlv(0x30, anyPolicy + tlv(0x30, tlv(0x30, tlv(0x06, "\x2b\x06\x01\x05\x05\x07\x02\x02") +
                                                                   "\x30\x80\x00\x00")))),
         false},
        {"CRL distribution point", "2.5.29.31", tlv(0x30, tlv(0x30, tlv(0xa0, tlv(0xa0, uri)))), true},
        {"CRL distribution point by RDN", "2.5.29.31",
         tlv(0x30, tlv(0x30, tlv(0xa0, tlv(0xa1, tlv(0x30, tlv(0x06, "\x55\x04\x03") + tlv(0x0c, "x")))))), true},
        {"CRL distribution point with reasons and issuer", "2.5.29.31",
         tlv(0x30, tlv(0x30, tlv(0x81, "\x07\x80") + tlv(0xa2, dns))), true},
        {"CRL distribution point as a string", "2.5.29.31", tlv(0x30, tlv(0x30, tlv(0xa0, tlv(0x16, "x")))), false},
        {"AKI with issuer and serial", "2.5.29.35", tlv(0x30, tlv(0x80, "id") + tlv(0xa1, dns) + tlv(0x82, "\x05")), true},
        {"AKI with a padded serial", "2.5.29.35", tlv(0x30, tlv(0x82, std::string("\0\x05", 2))), false},
        {"AKI fields out of order", "2.5.29.35", tlv(0x30, tlv(0x82, "\x05") + tlv(0x80, "id")), false},
        {"SKI as an INTEGER", "2.5.29.14", tlv(0x02, "\x05"), false},
        {"SKI with trailing bytes", "2.5.29.14", tlv(0x04, "id") + "x", false},
        {"AIA", "1.3.6.1.5.5.7.1.1", tlv(0x30, tlv(0x30, ocsp + uri)), true},
        {"AIA without location", "1.3.6.1.5.5.7.1.1", tlv(0x30, tlv(0x30, ocsp)), false},
        {"key usage with set unused bits", "2.5.29.15", tlv(0x03, "\x07\x81"), false},
        {"basic constraints negative path length", "2.5.29.19", tlv(0x30, kCaTrue + tlv(0x02, "\xff")), false},
        {"basic constraints in the wrong order", "2.5.29.19", tlv(0x30, tlv(0x02, "\x01") + kCaTrue), false},
        {"unhandled extension of any value", "1.3.6.1.4.1.99999.1", "\x30\x80 anything", true},
    };
    for (const ValueCase& c : cases) {
        // The list is replaced, not extended, so the extension under test cannot clash with one
        // the leaf already has.
        const std::string der = withExtensionList(leafDer(), {extensionDer(c.oid, c.value)});
        Result<CertificatePtr> parsed = Certificate::parse(der);
        EXPECT_EQ(parsed.ok(), c.taken) << c.name << (parsed.ok() ? "" : ": " + parsed.error().message());
    }
}

TEST(Certificate, RefusesAnExtensionTwiceNamingIt) {
    const std::string ski = extensionDer("2.5.29.14", tlv(0x04, "id"));
    const std::string other = extensionDer("1.3.6.1.4.1.99999.1", tlv(0x05, ""));
    // The second list puts another extension between the two copies, so comparing neighbours would
    // not be enough. It also shows that the rule covers unhandled extensions, named by OID alone.
    for (const auto& [list, name] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{ski, ski}, "subjectKeyIdentifier (2.5.29.14)"},
             {{other, ski, other}, "1.3.6.1.4.1.99999.1"}}) {
        Result<CertificatePtr> parsed = Certificate::parse(withExtensionList(leafDer(), list));
        ASSERT_FALSE(parsed.ok()) << name;
        EXPECT_EQ(parsed.error().message(), "the extension " + name + " appears more than once");
    }
}

// Unusual but DER: taken.
TEST(Certificate, TakesWhatDerAllows) {
    // Two-digit years from 50 on belong to the 1900s and lower ones to the 2000s, so the period
    // from 500101 to 491231 runs from 1950 to 2049 and is in order. The serial 80 is -128:
    // negative, but in its shortest form.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"GeneralizedTime before 2050", withTime(tlv(0x18, "20250101000000Z"), kLater)},
        {"UTCTime 1950", withTime(tlv(0x17, "500101000000Z"), tlv(0x17, "491231235959Z"))},
        {"negative serial", withTbsField(leafDer(), kSerial, tlv(0x02, "\x80"))},
        {"serial zero", withTbsField(leafDer(), kSerial, tlv(0x02, std::string(1, '\0')))},
        {"empty subject", withTbsField(leafDer(), kSubject, tlv(0x30, ""))},
        {"BMPString subject", withTbsField(leafDer(), kSubject,
                                           tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03") +
                                                                            tlv(0x1e, std::string("\0w\0\xe9", 4))))))},
        {"empty extension list", withExtensionList(leafDer(), {})},
    };
    for (const auto& [name, der] : cases) {
        Result<CertificatePtr> parsed = Certificate::parse(der);
        EXPECT_TRUE(parsed.ok()) << name << ": " << (parsed.ok() ? "" : parsed.error().message());
    }
}

// Size takes no other path: a certificate of 24 MiB, most of it one-byte
// DNS names, parses like any other.
TEST(Certificate, ParsesCertificatesOfAnySize) {
    std::string names;
    // Three bytes, 82 01 61, so 24 MiB is filled by exactly 8388608 names.
    const std::string entry = tlv(0x82, "a");
    names.reserve(24u << 20);
    while (names.size() < (24u << 20)) names += entry;
    const std::string der = withExtensionList(leafDer(), {extensionDer("2.5.29.17", tlv(0x30, names))});
    Result<CertificatePtr> parsed = Certificate::parse(der);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    // The value includes its own SEQUENCE header, one tag byte and five length bytes, so the
    // expected size is 25165824 + 6.
    EXPECT_EQ(parsed.value()->extensions().at(0).value.size(), tlv(0x30, names).size());
}

// A server's TLS stack builds every Name it loads and refuses a certificate
// whose Name it cannot build; a value of another type is refused here too.
TEST(Certificate, RefusesNameValuesThatAreNotStrings) {
    auto withCommonName = [](const std::string& value) {
        return withTbsField(leafDer(), kSubject, tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03") + value))));
    };
    const struct {
        const char* name;
        std::string value;
        const char* fragment;  // empty: parses
    } cases[] = {
        {"INTEGER", tlv(0x02, "\x05"), "attribute value that is not a string"},
        {"VisibleString", tlv(0x1a, "www"), "attribute value that is not a string"},
        {"UTF8String not UTF-8", tlv(0x0c, "\xc3\x28"), "UTF8String that is not UTF-8"},
        {"BMPString of a lone surrogate", tlv(0x1e, std::string("\xd8\x00", 2)), "malformed BMPString"},
        {"TeletexString", tlv(0x14, "www\xe9"), ""},
        {"BMPString", tlv(0x1e, std::string("\x00w\x00w", 4)), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string der = withCommonName(c.value);
        Result<CertificatePtr> parsed = Certificate::parse(der);
        // libcrypto judges the same bytes, so a case where the two disagree fails even before the
        // message is looked at.
        EXPECT_EQ(factory::libcryptoAccepts(der), parsed.ok());
        if (*c.fragment == '\0') {
            EXPECT_TRUE(parsed.ok()) << parsed.error().message();
        } else {
            // Must stop here when the parse succeeded, as there would be no error to read below.
            ASSERT_FALSE(parsed.ok());
            EXPECT_NE(parsed.error().message().find(c.fragment), std::string::npos) << parsed.error().message();
        }
    }
    // The refusals by libcrypto above may leave entries in this thread's error queue, which later
    // tests should not inherit.
    ERR_clear_error();
}

// A subject is shown as libcrypto prints it (RFC 2253's escapes, the
// backslash among them), with what it leaves raw escaped: a T61String's
// 0x9b (U+009B, a terminal's CSI), bidi controls, line separators.
TEST(Certificate, SubjectLineShowsNoCharacterThatActsOnATerminal) {
    const struct {
        const char* name;
        std::string value;
        const char* shown;
    } cases[] = {
        {"UTF-8", tlv(0x0c, "Z\xc3\xbcrich"), "CN=Z\xc3\xbcrich"},
        {"TeletexString CSI", tlv(0x14, "a\x9b" "2Jb"), R"(CN=a\u009b2Jb)"},
        {"NEL", tlv(0x0c, "a\xc2\x85" "b"), R"(CN=a\u0085b)"},
        {"bidi override", tlv(0x0c, "moc.\xe2\x80\xae" "evil"), R"(CN=moc.\u202eevil)"},
        {"bidi isolate", tlv(0x0c, "\xe2\x81\xa6x\xe2\x81\xa9"), R"(CN=\u2066x\u2069)"},
        {"line separator", tlv(0x0c, "a\xe2\x80\xa8" "b\xe2\x80\xa9"), R"(CN=a\u2028b\u2029)"},
        {"C0 control", tlv(0x0c, "a\x1b" "b\n"), R"(CN=a\1Bb\0A)"},
        {"a backslash written out", tlv(0x0c, R"(a\u009b)"), R"(CN=a\\u009b)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string der = withTbsField(leafDer(), kSubject, tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03") + c.value))));
        Result<CertificatePtr> parsed = Certificate::parse(der);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        EXPECT_EQ(parsed.value()->subjectLine(), c.shown);
    }
}

TEST(Certificate, RefusesWhatIsNotOneCertificate) {
    // The last input is a well-formed DER SEQUENCE, an RSA private key, so a check of the outer
    // tag alone would let it through.
    for (const std::string& input : {std::string(), std::string("garbage"), factory::traditionalDer(factory::rsaKey(0).get())}) {
        EXPECT_FALSE(Certificate::parse(input).ok());
    }
}

// Whatever libcrypto's own decoder refuses, this parser refuses too.
TEST(Certificate, NeverAcceptsWhatLibcryptoRefuses) {
    const std::string& der = leafDer();
    // A fixed seed makes the damage repeatable, so the round number in a failure is enough to find
    // the input again.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<size_t> position(0, der.size() - 1);
    for (int round = 0; round < 3000; ++round) {
        std::string mutated = der;
        // Rounds make one, two or three changes in turn. Even rounds flip a single bit, which
        // tends to give near misses in tags and lengths; odd rounds put a random byte in place.
        for (int flips = 1 + round % 3; flips > 0; --flips) {
            const size_t at = position(random);
            mutated[at] = static_cast<char>(round % 2 == 0 ? mutated[at] ^ (1 << random() % 8) : random());
        }
        // The rule runs one way: this parser may refuse more than libcrypto does, so its refusals
        // are skipped and just its acceptances are checked.
        if (!Certificate::parse(mutated).ok()) continue;
        EXPECT_TRUE(factory::libcryptoAccepts(mutated)) << "accepted a certificate libcrypto refuses, round " << round;
    }
}

// One certificate read by several threads at once, as batch runs share a CA.
TEST(Certificate, PublicKeyIsDecodedOnceForAllThreads) {
    CertificatePtr cert = factory::model(factory::typicalChain().root);
    // Sized before the threads start, so each one writes its own element and no lock is needed.
    std::vector<EVP_PKEY*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value, because the loop changes it while the threads run; the
        // rest is shared by reference.
        threads.emplace_back([&, i] { seen[i] = cert->publicKey(); });
    }
    // The joins have to come before the results are read, and before the vectors go out of scope.
    for (std::thread& thread : threads) thread.join();
    // Eight null pointers would also be equal, so the first is checked before the comparison.
    // Equal addresses then show that the threads got one shared key and not a decoded copy each.
    ASSERT_NE(seen[0], nullptr);
    for (EVP_PKEY* key : seen) EXPECT_EQ(key, seen[0]);
}

}  // namespace
