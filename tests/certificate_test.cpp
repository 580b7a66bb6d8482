#include "certificate.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "cert_factory.h"

namespace {

using factory::childrenOf;
using factory::kIssuer;
using factory::kSubject;
using factory::tlv;
using factory::withTbsField;

using factory::libcryptoAccepts;
using factory::nameDer;

// A Name of one RDN holding one common name of this string type and value.
std::string commonName(unsigned char stringTag, const std::string& value) {
    return tlv(0x30, tlv(0x31, tlv(0x30, std::string("\x06\x03\x55\x04\x03", 5) + tlv(stringTag, value))));
}

// The contents of an OCTET STRING; empty for none.
std::string octets(const ASN1_OCTET_STRING* value) {
    return value == nullptr ? std::string() : std::string(crypto::stringBytes(value));
}

// Whether both decoders agree, and when they refuse, report the same fault.
void expectSameVerdict(const std::string& der, const std::string& what) {
    ERR_clear_error();
    const bool accepted = libcryptoAccepts(der);
    const unsigned long fault = ERR_peek_error();
    ERR_clear_error();
    Result<CertificatePtr> parsed = Certificate::parse(der);
    ASSERT_EQ(parsed.ok(), accepted) << what;
    if (accepted) {
        EXPECT_NE(parsed.value()->signature(), nullptr) << what;  // decodes the fields
    }
    if (!accepted && fault != 0 && ERR_reason_error_string(fault) != nullptr) {
        EXPECT_EQ(parsed.error().message(), ERR_reason_error_string(fault)) << what;
    }
}

TEST(Certificate, ReadsTheFieldsLibcryptoReads) {
    factory::Chain chain = factory::typicalChain({"www.example.test", "example.test"});
    std::string der = factory::der(chain.leaf.get());
    Result<CertificatePtr> parsed = Certificate::parse(der);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    const Certificate& cert = *parsed.value();

    EXPECT_EQ(cert.der(), der);
    EXPECT_EQ(cert.version(), 3);
    EXPECT_EQ(cert.subjectDer(), nameDer(X509_get_subject_name(chain.leaf.get())));
    EXPECT_EQ(cert.issuerDer(), nameDer(X509_get_subject_name(chain.inter.get())));
    EXPECT_EQ(ASN1_TIME_compare(cert.notAfter(), X509_get0_notAfter(chain.leaf.get())), 0);
    EXPECT_EQ(cert.subjectLine(), "CN=www.example.test");
    EXPECT_EQ(cert.keyAlgorithm(), NID_rsaEncryption);
    EXPECT_EQ(EVP_PKEY_eq(cert.publicKey(), X509_get0_pubkey(chain.leaf.get())), 1);
    EXPECT_FALSE(cert.subjectKeyId().empty());
    EXPECT_EQ(cert.authorityKeyId(), Certificate::parse(factory::der(chain.inter.get())).value()->subjectKeyId());

    // The signed part is the exact bytes libcrypto hashes.
    unsigned char* tbs = nullptr;
    int tbsSize = i2d_re_X509_tbs(chain.leaf.get(), &tbs);
    EXPECT_EQ(cert.tbsDer(), std::string(reinterpret_cast<char*>(tbs), static_cast<size_t>(tbsSize)));
    OPENSSL_free(tbs);

    int critical = 0;
    auto* names = static_cast<GENERAL_NAMES*>(cert.decodeExtension(NID_subject_alt_name, &critical));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(sk_GENERAL_NAME_num(names), 2);
    EXPECT_EQ(critical, 0);
    GENERAL_NAMES_free(names);
    EXPECT_EQ(cert.decodeExtension(NID_name_constraints, &critical), nullptr);
    EXPECT_EQ(critical, -1);
}

// What a path search reads of every candidate, without decoding it whole,
// is what libcrypto decodes: for a certificate the walk takes and for one
// it leaves to libcrypto's decoder (a BMPString subject).
TEST(Certificate, ReadsExtensionsAndValidityAsLibcryptoDoes) {
    crypto::X509Ptr built = factory::CertBuilder("leaf")
                                .asCA(2)
                                .validityText("20250101000000Z", "491231235959Z")
                                .dnsNames({"www.example.test"})
                                .rawExtension("1.3.6.1.4.1.99999.1", tlv(0x05, ""), true)
                                .rawExtension("2.5.29.17", tlv(0x30, ""), false)
                                .selfSigned();
    const std::string walked = factory::der(built.get());
    const std::string decoded = withTbsField(walked, kSubject, commonName(V_ASN1_BMPSTRING, std::string("\0x", 2)));
    for (const std::string& der : {walked, decoded}) {
        const bool isWalked = &der == &walked;
        crypto::X509Ptr reference = factory::libcryptoDecode(der);
        ASSERT_TRUE(reference) << isWalked;
        Result<CertificatePtr> parsed = Certificate::parse(der);
        ASSERT_TRUE(parsed.ok()) << isWalked;
        const Certificate& cert = *parsed.value();
        EXPECT_EQ(cert.version(), 3);
        EXPECT_EQ(ASN1_STRING_cmp(cert.notBefore(), X509_get0_notBefore(reference.get())), 0) << isWalked;
        EXPECT_EQ(ASN1_STRING_cmp(cert.notAfter(), X509_get0_notAfter(reference.get())), 0) << isWalked;
        EXPECT_EQ(cert.notBeforeSeconds(), 1735689600) << isWalked;  // 2025-01-01T00:00:00Z
        EXPECT_EQ(cert.notAfterSeconds(), 2524607999) << isWalked;   // 2049-12-31T23:59:59Z
        const STACK_OF(X509_EXTENSION)* expected = X509_get0_extensions(reference.get());
        ASSERT_EQ(cert.extensions().size(), static_cast<size_t>(sk_X509_EXTENSION_num(expected)));
        for (size_t i = 0; i < cert.extensions().size(); ++i) {
            X509_EXTENSION* extension = sk_X509_EXTENSION_value(expected, static_cast<int>(i));
            EXPECT_EQ(cert.extensions()[i].oid, crypto::oidBytes(X509_EXTENSION_get_object(extension)));
            EXPECT_EQ(cert.extensions()[i].critical, X509_EXTENSION_get_critical(extension) == 1);
            EXPECT_EQ(cert.extensions()[i].value, octets(X509_EXTENSION_get_data(extension)));
        }
        int critical = 0;
        auto* constraints = static_cast<BASIC_CONSTRAINTS*>(cert.decodeExtension(NID_basic_constraints, &critical));
        ASSERT_NE(constraints, nullptr);
        EXPECT_EQ(critical, 1);
        EXPECT_EQ(ASN1_INTEGER_get(constraints->pathlen), 2);
        BASIC_CONSTRAINTS_free(constraints);
        // Repeated, as libcrypto's lookup by NID has it: present, yet no value.
        EXPECT_EQ(cert.decodeExtension(NID_subject_alt_name, &critical), nullptr);
        EXPECT_EQ(critical, -2);
        EXPECT_TRUE(cert.hasExtension(NID_subject_alt_name));
        EXPECT_FALSE(cert.hasExtension(NID_name_constraints));
    }
}

// Times outside the fixed forms leave the certificate to libcrypto's
// decoder; they are read as libcrypto's own calendar arithmetic reads them,
// or not at all where it cannot.
TEST(Certificate, ReadsOtherTimeFormsAsLibcryptoDoes) {
    const std::string der = factory::der(factory::CertBuilder("leaf").selfSigned().get());
    const std::string later = tlv(0x18, "21250101000000Z");
    const std::vector<std::string> times = {
        tlv(0x18, "20250101000000.5Z"), tlv(0x18, "20250101000000.999Z"), tlv(0x17, "250101000000+0130"),
        tlv(0x18, "20250101000000-0800"), tlv(0x17, "2501010000Z"),        tlv(0x17, "250101000000"),
        tlv(0x18, "2025010100Z"),         tlv(0x17, "25X101000000Z"),       tlv(0x17, ""),
    };
    crypto::Owner<ASN1_TIME, ASN1_TIME_free> epoch(ASN1_TIME_set(nullptr, 0));
    for (const std::string& time : times) {
        const std::string edited = withTbsField(der, kIssuer + 1, tlv(0x30, time + later));
        crypto::X509Ptr reference = factory::libcryptoDecode(edited);
        Result<CertificatePtr> parsed = Certificate::parse(edited);
        ASSERT_EQ(parsed.ok(), reference != nullptr) << time.substr(2);
        if (!reference) continue;
        int days = 0;
        int seconds = 0;
        std::optional<std::int64_t> expected;
        if (ASN1_TIME_diff(&days, &seconds, epoch.get(), X509_get0_notBefore(reference.get())) == 1) {
            expected = std::int64_t{days} * 86400 + seconds;
        }
        EXPECT_EQ(parsed.value()->notBeforeSeconds(), expected) << time.substr(2);
    }
}

// The key identifiers are read as libcrypto reads them, in whatever encoding
// the extension holds them.
TEST(Certificate, ReadsKeyIdentifiersAsLibcryptoDoes) {
    const std::string id(20, '\x5a');
    const std::string keyId = tlv(0x80, id);
    const std::vector<std::string> subjectValues = {
        tlv(0x04, id),
        tlv(0x04, id) + "trailing",
        std::string("\x04\x81\x14", 3) + id,
        std::string("\x24\x80", 2) + tlv(0x04, id.substr(0, 5)) + tlv(0x04, id.substr(5)) + std::string(2, '\0'),
        tlv(0x02, "\x05"),
        tlv(0x04, ""),
    };
    const std::vector<std::string> authorityValues = {
        tlv(0x30, keyId),
        tlv(0x30, keyId) + "trailing",
        tlv(0x30, tlv(0x80, "")),
        tlv(0x30, ""),
        std::string("\x30\x81\x16", 3) + keyId,
        tlv(0x30, std::string("\x80\x81\x14", 3) + id),
        tlv(0x30, keyId + tlv(0x82, "\x01")),
        tlv(0x30, keyId + tlv(0x82, "")),
        tlv(0x30, keyId + "x"),
        tlv(0x30, tlv(0xa0, tlv(0x04, id))),
        tlv(0x31, keyId),
        tlv(0x30, keyId).substr(0, 10),
    };
    for (size_t i = 0; i < subjectValues.size() + authorityValues.size(); ++i) {
        const bool subject = i < subjectValues.size();
        crypto::X509Ptr cert =
            factory::CertBuilder("leaf")
                .noKeyIdentifiers()
                .rawExtension(subject ? "2.5.29.14" : "2.5.29.35",
                              subject ? subjectValues[i] : authorityValues[i - subjectValues.size()], false)
                .selfSigned();
        Result<CertificatePtr> parsed = Certificate::parse(factory::der(cert.get()));
        ASSERT_TRUE(parsed.ok()) << "value " << i;
        if (subject) {
            EXPECT_EQ(parsed.value()->subjectKeyId(), octets(X509_get0_subject_key_id(cert.get()))) << "value " << i;
        } else {
            EXPECT_EQ(parsed.value()->authorityKeyId(), octets(X509_get0_authority_key_id(cert.get())))
                << "value " << i;
        }
    }
}

TEST(Certificate, VersionOneHasNoExtensions) {
    crypto::X509Ptr old = factory::CertBuilder("old").version1().selfSigned();
    Result<CertificatePtr> parsed = Certificate::parse(factory::der(old.get()));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value()->version(), 1);
    EXPECT_TRUE(parsed.value()->extensions().empty());
    EXPECT_TRUE(parsed.value()->authorityKeyId().empty());
}

TEST(Certificate, RefusesWhatIsNotOneCertificate) {
    std::string der = factory::der(factory::CertBuilder("leaf").selfSigned().get());
    for (const std::string& input : {std::string(), std::string("garbage"), der.substr(0, der.size() - 1),
                                     der + std::string(1, '\0'), factory::traditionalDer(factory::rsaKey(0).get())}) {
        EXPECT_FALSE(Certificate::parse(input).ok());
    }
}

// Whatever libcrypto's own certificate decoder refuses, this one refuses too:
// a bundle must never load here when it would not load there.
TEST(Certificate, NeverAcceptsWhatLibcryptoRefuses) {
    factory::Chain chain = factory::typicalChain();
    const std::string der = factory::der(chain.leaf.get());
    std::mt19937 random(20261215);
    std::uniform_int_distribution<size_t> position(0, der.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    for (int round = 0; round < 3000; ++round) {
        std::string mutated = der;
        for (int flips = 1 + round % 3; flips > 0; --flips) {
            mutated[position(random)] = static_cast<char>(value(random));
        }
        if (Certificate::parse(mutated).ok()) {
            ASSERT_TRUE(libcryptoAccepts(mutated)) << "accepted a certificate libcrypto refuses, round " << round;
        }
    }
}

// Mutations aimed at the parts decoded with the most rules: the names
// (tags, lengths, strings) and the extensions. Both ways: what libcrypto
// refuses is refused, and what it accepts is accepted unless its framing is
// not DER (indefinite lengths and the like), which the byte spans rest on.
TEST(Certificate, AgreesWithLibcryptoOnDamagedNamesAndExtensions) {
    const std::string der = factory::der(factory::typicalChain().leaf.get());
    const std::vector<std::string> tbs = childrenOf(childrenOf(der)[0]);
    std::mt19937 random(20261217);
    for (const std::string& part : {tbs[kIssuer], tbs[kSubject], tbs.back()}) {
        const size_t start = der.find(part);
        ASSERT_NE(start, std::string::npos);
        std::uniform_int_distribution<size_t> position(start, start + part.size() - 1);
        for (int round = 0; round < 2000; ++round) {
            std::string mutated = der;
            for (int flips = 1 + round % 2; flips > 0; --flips) {
                const size_t at = position(random);
                mutated[at] = static_cast<char>(round % 3 == 0 ? mutated[at] ^ (1 << random() % 8) : random());
            }
            Result<CertificatePtr> parsed = Certificate::parse(mutated);
            const bool accepted = libcryptoAccepts(mutated);
            if (parsed.ok()) {
                ASSERT_TRUE(accepted) << "accepted a certificate libcrypto refuses, round " << round;
                EXPECT_NE(parsed.value()->signature(), nullptr);  // decodes the fields
            } else if (accepted) {
                EXPECT_EQ(parsed.error().message(), "certificate is not DER encoded") << "round " << round;
            }
        }
    }
}

// Names are checked without building libcrypto's X509_NAME, which converts
// every string to UTF-8: whatever that conversion refuses must be refused
// here, with the same fault, and everything else accepted.
TEST(Certificate, NameStringsGetLibcryptosVerdict) {
    const std::string der = factory::der(factory::CertBuilder("leaf").selfSigned().get());
    const unsigned char tags[] = {V_ASN1_UTF8STRING,      V_ASN1_BMPSTRING,     V_ASN1_UNIVERSALSTRING,
                                  V_ASN1_PRINTABLESTRING, V_ASN1_T61STRING,     V_ASN1_IA5STRING,
                                  V_ASN1_VISIBLESTRING,   V_ASN1_NUMERICSTRING, V_ASN1_GENERALSTRING,
                                  V_ASN1_GRAPHICSTRING,   V_ASN1_VIDEOTEXSTRING, V_ASN1_OCTET_STRING,
                                  V_ASN1_SEQUENCE | 0x20, V_ASN1_OBJECT_DESCRIPTOR};
    // Bytes at the edges of UTF-8 sequences, surrogates and U+10FFFF.
    const unsigned char edges[] = {0x00, 0x10, 0x11, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                   0xc0, 0xc1, 0xc2, 0xd8, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5,
                                   0xf7, 0xf8, 0xfe, 0xff};
    std::mt19937 random(20261216);
    for (int round = 0; round < 4000; ++round) {
        std::string value(random() % 9, '\0');
        for (char& c : value) c = static_cast<char>(edges[random() % sizeof edges]);
        const unsigned char tag = tags[random() % sizeof tags];
        const size_t field = round % 2 == 0 ? kSubject : kIssuer;
        expectSameVerdict(withTbsField(der, field, commonName(tag, value)), "round " + std::to_string(round));
    }
}

TEST(Certificate, NameShapesGetLibcryptosVerdict) {
    const std::string der = factory::der(factory::CertBuilder("leaf").selfSigned().get());
    const std::string cn = std::string("\x06\x03\x55\x04\x03", 5);
    const std::string entry = tlv(0x30, cn + tlv(V_ASN1_UTF8STRING, "x"));
    const std::string badEntry = tlv(0x30, cn + tlv(V_ASN1_UTF8STRING, "\xc0\x80"));
    const std::string badBmp = tlv(0x30, cn + tlv(V_ASN1_BMPSTRING, std::string("\xd8\x00", 2)));
    const std::vector<std::pair<const char*, std::string>> names = {
        {"empty name", tlv(0x30, "")},
        {"empty RDN", tlv(0x30, tlv(0x31, ""))},
        {"two entries in one RDN", tlv(0x30, tlv(0x31, entry + entry))},
        {"bad entry after a good one", tlv(0x30, tlv(0x31, entry) + tlv(0x31, entry + badEntry))},
        {"surrogate in a BMPString", tlv(0x30, tlv(0x31, badBmp))},
        {"entry without value", tlv(0x30, tlv(0x31, tlv(0x30, cn)))},
        {"RDN as SEQUENCE", tlv(0x30, tlv(0x30, entry))},
        {"name as SET", tlv(0x31, tlv(0x31, entry))},
        {"value as INTEGER", tlv(0x30, tlv(0x31, tlv(0x30, cn + tlv(V_ASN1_INTEGER, "\x01"))))},
        {"context-tagged value", tlv(0x30, tlv(0x31, tlv(0x30, cn + tlv(0x80, "x"))))},
        {"constructed UTF8String",
         tlv(0x30, tlv(0x31, tlv(0x30, cn + tlv(0x2c, tlv(0x0c, "\xc3") + tlv(0x0c, "\xa9")))))},
    };
    for (const auto& [what, name] : names) {
        expectSameVerdict(withTbsField(der, kSubject, name), what);
        expectSameVerdict(withTbsField(der, kIssuer, name), what);
    }
    const std::vector<std::pair<unsigned char, std::string>> strings = {
        {V_ASN1_UTF8STRING, "\xc0\x80"},           {V_ASN1_UTF8STRING, "\xe0\x80\x80"},
        {V_ASN1_UTF8STRING, "\xf0\x80\x80\x80"},   {V_ASN1_UTF8STRING, "\xed\xa0\x80"},
        {V_ASN1_UTF8STRING, "\xed\x9f\xbf"},       {V_ASN1_UTF8STRING, "\xee\x80\x80"},
        {V_ASN1_UTF8STRING, "\xf4\x8f\xbf\xbf"},   {V_ASN1_UTF8STRING, "\xf4\x90\x80\x80"},
        {V_ASN1_UTF8STRING, "\xf0\x9f\x98\x80"},   {V_ASN1_UTF8STRING, "a\xc3"},
        {V_ASN1_UTF8STRING, "\xe2\x82"},           {V_ASN1_UTF8STRING, "\xf8\x88\x80\x80\x80"},
        {V_ASN1_BMPSTRING, std::string("\xd7\xff\xd8\x00", 4)}, {V_ASN1_BMPSTRING, std::string("\xdf\xff", 2)},
        {V_ASN1_BMPSTRING, std::string("\xe0\x00", 2)},         {V_ASN1_BMPSTRING, std::string("\0a\0", 3)},
        {V_ASN1_UNIVERSALSTRING, std::string("\0\x10\xff\xff", 4)},
        {V_ASN1_UNIVERSALSTRING, std::string("\0\x11\0\0", 4)},
        {V_ASN1_UNIVERSALSTRING, std::string("\0\0\xd8\0", 4)},
        {V_ASN1_UNIVERSALSTRING, std::string("\0\0\0a\0\0", 6)},
    };
    for (const auto& [tag, value] : strings) {
        expectSameVerdict(withTbsField(der, kSubject, commonName(tag, value)), "string " + std::to_string(tag));
    }
    // The issuer's fault is the one reported when both names are bad.
    const std::string bothBad = withTbsField(withTbsField(der, kIssuer, tlv(0x30, tlv(0x31, badBmp))), kSubject,
                                             tlv(0x30, tlv(0x31, tlv(0x30, cn))));
    expectSameVerdict(bothBad, "both names bad");
}

// libcrypto refuses a Name of more than 1 MiB.
TEST(Certificate, LongNamesGetLibcryptosVerdict) {
    const std::string der = factory::der(factory::CertBuilder("leaf").selfSigned().get());
    const size_t limit = 1024 * 1024;
    const size_t overhead = commonName(V_ASN1_UTF8STRING, std::string(limit, 'x')).size() - limit;
    for (size_t nameSize : {limit - 1, limit, limit + 1}) {
        const std::string name = commonName(V_ASN1_UTF8STRING, std::string(nameSize - overhead, 'x'));
        ASSERT_EQ(name.size(), nameSize);
        expectSameVerdict(withTbsField(der, kSubject, name), "name of " + std::to_string(nameSize) + " bytes");
    }
}

TEST(Certificate, NamesReadAsLibcryptoReadsThem) {
    const std::string der = factory::der(factory::CertBuilder("leaf").subjectEntry("O", "Example").selfSigned().get());
    const std::string bmp = tlv(0x30, tlv(0x31, tlv(0x30, std::string("\x06\x03\x55\x04\x03", 5) +
                                                              tlv(V_ASN1_BMPSTRING, std::string("\0w\0w\0\xe9", 6)))));
    const std::string mutated = withTbsField(der, kSubject, bmp);
    Result<CertificatePtr> parsed = Certificate::parse(mutated);
    ASSERT_TRUE(parsed.ok());
    const auto* cursor = reinterpret_cast<const unsigned char*>(mutated.data());
    crypto::X509Ptr reference(d2i_X509(nullptr, &cursor, static_cast<long>(mutated.size())));
    ASSERT_TRUE(reference);
    EXPECT_EQ(X509_NAME_cmp(parsed.value()->subject(), X509_get_subject_name(reference.get())), 0);
    EXPECT_EQ(X509_NAME_cmp(parsed.value()->issuer(), X509_get_issuer_name(reference.get())), 0);
    EXPECT_EQ(parsed.value()->subjectLine(), crypto::subjectLine(reference.get()));
    EXPECT_EQ(parsed.value()->subjectLine(), "CN=ww\u00e9");
}

}  // namespace
