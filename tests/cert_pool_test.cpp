#include "cert_pool.h"

#include <gtest/gtest.h>

#include "cert_factory.h"

namespace {

using factory::CertBuilder;

crypto::X509Ptr share(X509* cert) {
    X509_up_ref(cert);
    return crypto::X509Ptr(cert);
}

crypto::X509Ptr reparsed(const X509* cert) {
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    const unsigned char* cursor = der;
    crypto::X509Ptr copy(d2i_X509(nullptr, &cursor, size));
    OPENSSL_free(der);
    return copy;
}

// Two CAs of one name and an unrelated one; `child` was issued by `second`.
struct PoolFixture : testing::Test {
    crypto::KeyPtr firstKey = factory::ecKey();
    crypto::KeyPtr secondKey = factory::ecKey();
    crypto::X509Ptr first = CertBuilder("Example CA").key(firstKey.get()).asCA().selfSigned();
    crypto::X509Ptr second = CertBuilder("Example CA").key(secondKey.get()).asCA().selfSigned();
    crypto::X509Ptr other = CertBuilder("Other CA").key(firstKey.get()).asCA().selfSigned();
    CertPool pool;

    void SetUp() override {
        pool.add(share(first.get()));
        pool.add(share(second.get()));
        pool.add(share(other.get()));
    }
};

TEST_F(PoolFixture, AuthorityKeyIdentifierPicksTheIssuerAmongNamesakes) {
    crypto::X509Ptr child = CertBuilder("child").key(firstKey.get()).signedBy(second.get(), secondKey.get());
    EXPECT_EQ(pool.issuersOf(child.get()), std::vector<X509*>{second.get()});
}

TEST_F(PoolFixture, WithoutAKnownKeyIdentifierEveryNamesakeIsACandidate) {
    crypto::X509Ptr unknownIssuer =
        CertBuilder("Example CA").key(factory::ecKey().get()).asCA().selfSigned();  // a key the pool lacks
    crypto::X509Ptr withUnknownKeyId =
        CertBuilder("child").key(firstKey.get()).signedBy(unknownIssuer.get(), firstKey.get());
    crypto::X509Ptr withoutKeyId =
        CertBuilder("child").key(firstKey.get()).noKeyIdentifiers().signedBy(second.get(), secondKey.get());
    const std::vector<X509*> namesakes{first.get(), second.get()};
    EXPECT_EQ(pool.issuersOf(withUnknownKeyId.get()), namesakes);
    EXPECT_EQ(pool.issuersOf(withoutKeyId.get()), namesakes);
}

// "Other CA" shares the first CA's key identifier: the identifier wins, and
// telling the names apart is left to the verifier.
TEST_F(PoolFixture, KeyIdentifierMatchesRegardlessOfName) {
    crypto::X509Ptr child = CertBuilder("child").key(secondKey.get()).signedBy(first.get(), firstKey.get());
    EXPECT_EQ(pool.issuersOf(child.get()), (std::vector<X509*>{first.get(), other.get()}));
}

TEST_F(PoolFixture, UnknownIssuerHasNoCandidates) {
    crypto::X509Ptr stranger = CertBuilder("Stranger CA").key(secondKey.get()).noKeyIdentifiers().selfSigned();
    crypto::X509Ptr child =
        CertBuilder("child").noKeyIdentifiers().key(firstKey.get()).signedBy(stranger.get(), secondKey.get());
    EXPECT_TRUE(pool.issuersOf(child.get()).empty());
}

TEST_F(PoolFixture, LookupsSeeCertificatesAddedLater) {
    crypto::X509Ptr child =
        CertBuilder("child").key(firstKey.get()).noKeyIdentifiers().signedBy(other.get(), firstKey.get());
    ASSERT_EQ(pool.issuersOf(child.get()).size(), 1u);
    pool.add(CertBuilder("Other CA").key(secondKey.get()).asCA().selfSigned());
    EXPECT_EQ(pool.issuersOf(child.get()).size(), 2u);
}

TEST_F(PoolFixture, ContainsComparesEncodings) {
    EXPECT_TRUE(pool.contains(reparsed(second.get()).get()));
    crypto::X509Ptr lookalike = CertBuilder("Example CA").key(secondKey.get()).asCA().selfSigned();
    EXPECT_FALSE(pool.contains(lookalike.get()));
}

}  // namespace
