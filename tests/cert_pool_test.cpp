/*
 * Checks which certificates a pool offers as possible issuers of a child, and how it counts and
 * recognises what it holds. A fixture fills one pool with two CAs of the same name and a third
 * that shares a key with the first. The tests mint a child, pass its parsed model to the lookup
 * and compare the returned pointers, in order, with the models that were added.
 */
#include "cert_pool.h"

#include <gtest/gtest.h>

#include "cert_factory.h"

namespace {

using factory::CertBuilder;

// Two CAs of one name and an unrelated one; `child` was issued by `second`.
struct PoolFixture : testing::Test {
    // Members initialise in declaration order, so the keys must stay above the certificates, and
    // the certificates above their models.
    crypto::KeyPtr firstKey = factory::ecKey();
    crypto::KeyPtr secondKey = factory::ecKey();
    crypto::X509Ptr first = CertBuilder("Example CA").key(firstKey.get()).asCA().selfSigned();
    crypto::X509Ptr second = CertBuilder("Example CA").key(secondKey.get()).asCA().selfSigned();
    // Built on the first CA's key, so both carry one key identifier under two names.
    crypto::X509Ptr other = CertBuilder("Other CA").key(firstKey.get()).asCA().selfSigned();
    CertificatePtr firstHeld = factory::model(first);
    CertificatePtr secondHeld = factory::model(second);
    CertificatePtr otherHeld = factory::model(other);
    CertPool pool;

    void SetUp() override {
        // The expected lists follow this order of adding, since comparing vectors compares
        // positions too.
        pool.add(firstHeld);
        pool.add(secondHeld);
        pool.add(otherHeld);
    }
};

TEST_F(PoolFixture, AuthorityKeyIdentifierPicksTheIssuerAmongNamesakes) {
    crypto::X509Ptr child = CertBuilder("child").key(firstKey.get()).signedBy(second.get(), secondKey.get());
    EXPECT_EQ(pool.issuersOf(*factory::model(child)), std::vector<const Certificate*>{secondHeld.get()});
}

TEST_F(PoolFixture, WithoutAKnownKeyIdentifierEveryNamesakeIsACandidate) {
    crypto::X509Ptr unknownIssuer =
        CertBuilder("Example CA").key(factory::ecKey().get()).asCA().selfSigned();  // a key the pool lacks
    // The signing key is not the issuer's own; the lookup goes by names and identifiers, so the
    // signature plays no part.
    crypto::X509Ptr withUnknownKeyId =
        CertBuilder("child").key(firstKey.get()).signedBy(unknownIssuer.get(), firstKey.get());
    crypto::X509Ptr withoutKeyId =
        CertBuilder("child").key(firstKey.get()).noKeyIdentifiers().signedBy(second.get(), secondKey.get());
    const std::vector<const Certificate*> namesakes{firstHeld.get(), secondHeld.get()};
    EXPECT_EQ(pool.issuersOf(*factory::model(withUnknownKeyId)), namesakes);
    EXPECT_EQ(pool.issuersOf(*factory::model(withoutKeyId)), namesakes);
}

// "Other CA" shares the first CA's key identifier: the identifier wins, and
// telling the names apart is left to the verifier.
TEST_F(PoolFixture, KeyIdentifierMatchesRegardlessOfName) {
    crypto::X509Ptr child = CertBuilder("child").key(secondKey.get()).signedBy(first.get(), firstKey.get());
    EXPECT_EQ(pool.issuersOf(*factory::model(child)), (std::vector<const Certificate*>{firstHeld.get(), otherHeld.get()}));
}

TEST_F(PoolFixture, UnknownIssuerHasNoCandidates) {
    // This CA uses secondKey, so an authority key identifier in the child would match `second`.
    // Leaving identifiers out on both sides leaves just the unknown name.
    crypto::X509Ptr stranger = CertBuilder("Stranger CA").key(secondKey.get()).noKeyIdentifiers().selfSigned();
    crypto::X509Ptr child =
        CertBuilder("child").noKeyIdentifiers().key(firstKey.get()).signedBy(stranger.get(), secondKey.get());
    EXPECT_TRUE(pool.issuersOf(*factory::model(child)).empty());
}

TEST_F(PoolFixture, LookupsSeeCertificatesAddedLater) {
    crypto::X509Ptr child =
        CertBuilder("child").key(firstKey.get()).noKeyIdentifiers().signedBy(other.get(), firstKey.get());
    // This lookup runs before the next add, so a result remembered from it would show up as a
    // stale count below.
    ASSERT_EQ(pool.issuersOf(*factory::model(child)).size(), 1u);
    pool.add(factory::model(CertBuilder("Other CA").key(secondKey.get()).asCA().selfSigned()));
    EXPECT_EQ(pool.issuersOf(*factory::model(child)).size(), 2u);
}

// Copies of one block, as separate certificates: the pool holds each, the
// lookups name one.
TEST_F(PoolFixture, IdenticalBlocksAreOneCandidate) {
    crypto::X509Ptr child = CertBuilder("child").key(firstKey.get()).signedBy(second.get(), secondKey.get());
    pool.add(factory::model(second));
    pool.add(factory::model(second));
    // Three from SetUp and two copies make 5, while the lookup names the copy added first.
    EXPECT_EQ(pool.size(), 5u);
    EXPECT_EQ(pool.issuersOf(*factory::model(child)), std::vector<const Certificate*>{secondHeld.get()});
    EXPECT_TRUE(pool.contains(*factory::model(second)));
}

TEST(CertPool, BuiltFromAListIsIndexedAlike) {
    crypto::KeyPtr key = factory::ecKey();
    crypto::X509Ptr ca = CertBuilder("Example CA").key(key.get()).asCA().selfSigned();
    CertificatePtr held = factory::model(ca);
    const CertPool pool({held, factory::model(ca)});
    crypto::X509Ptr child = CertBuilder("child").key(key.get()).signedBy(ca.get(), key.get());
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_EQ(pool.issuersOf(*factory::model(child)), std::vector<const Certificate*>{held.get()});
}

TEST_F(PoolFixture, ContainsComparesEncodings) {
    EXPECT_TRUE(pool.contains(*factory::model(second)));
    // Same name and key, but an ECDSA signature takes fresh randomness, so the encodings differ.
    crypto::X509Ptr lookalike = CertBuilder("Example CA").key(secondKey.get()).asCA().selfSigned();
    EXPECT_FALSE(pool.contains(*factory::model(lookalike)));
}

}  // namespace
