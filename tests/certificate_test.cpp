#include "certificate.h"

#include <random>

#include <gtest/gtest.h>

#include "cert_factory.h"

namespace {

std::string derOf(const X509* cert) {
    unsigned char* der = nullptr;
    int size = i2d_X509(cert, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(size));
    OPENSSL_free(der);
    return out;
}

bool libcryptoAccepts(const std::string& der) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    crypto::X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    return cert && cursor == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
}

std::string nameDer(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    size_t size = 0;
    X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &size);
    return std::string(reinterpret_cast<const char*>(der), size);
}

TEST(Certificate, ReadsTheFieldsLibcryptoReads) {
    factory::Chain chain = factory::typicalChain({"www.example.test", "example.test"});
    std::string der = derOf(chain.leaf.get());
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
    EXPECT_EQ(cert.authorityKeyId(), Certificate::parse(derOf(chain.inter.get())).value()->subjectKeyId());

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

TEST(Certificate, VersionOneHasNoExtensions) {
    crypto::X509Ptr old = factory::CertBuilder("old").version1().selfSigned();
    Result<CertificatePtr> parsed = Certificate::parse(derOf(old.get()));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value()->version(), 1);
    EXPECT_EQ(parsed.value()->extensions(), nullptr);
    EXPECT_TRUE(parsed.value()->authorityKeyId().empty());
}

TEST(Certificate, RefusesWhatIsNotOneCertificate) {
    std::string der = derOf(factory::CertBuilder("leaf").selfSigned().get());
    for (const std::string& input : {std::string(), std::string("garbage"), der.substr(0, der.size() - 1),
                                     der + std::string(1, '\0'), factory::traditionalDer(factory::rsaKey(0).get())}) {
        EXPECT_FALSE(Certificate::parse(input).ok());
    }
}

// Whatever libcrypto's own certificate decoder refuses, this one refuses too:
// a bundle must never load here when it would not load there.
TEST(Certificate, NeverAcceptsWhatLibcryptoRefuses) {
    factory::Chain chain = factory::typicalChain();
    const std::string der = derOf(chain.leaf.get());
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

}  // namespace
