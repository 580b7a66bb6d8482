// Signature verdicts shared between searches: kept by the exact pair of
// issuer key and signed certificate, and bounded.

#include "signature_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "cert_factory.h"
#include "signature.h"

namespace {

using factory::CertBuilder;

struct Certificates {
    CertificatePtr issuer, child, sibling;  // the child and its sibling share subject and issuer
    CertificatePtr otherIssuer;             // the issuer's name, another key
    CertificatePtr reissued;                // the issuer's key in another certificate
};

Certificates pairs() {
    crypto::KeyPtr issuerKey = factory::rsaKey(1), otherKey = factory::rsaKey(2);
    crypto::X509Ptr issuer = CertBuilder("Issuer").key(issuerKey.get()).asCA().selfSigned();
    crypto::X509Ptr other = CertBuilder("Issuer").key(otherKey.get()).asCA().selfSigned();
    crypto::X509Ptr reissued = CertBuilder("Issuer, again").key(issuerKey.get()).asCA().selfSigned();
    return {factory::model(issuer), factory::model(CertBuilder("child").signedBy(issuer.get(), issuerKey.get())),
            factory::model(CertBuilder("child").signedBy(issuer.get(), issuerKey.get())), factory::model(other),
            factory::model(reissued)};
}

TEST(SignatureCache, KeysTheExactIssuerKeyAndSignedCertificate) {
    const Certificates c = pairs();
    const SignatureCache::Key key = SignatureCache::keyOf(*c.child, *c.issuer);
    EXPECT_EQ(SignatureCache::keyOf(*factory::model(factory::libcryptoDecode(std::string(c.child->der()))), *c.issuer),
              key);
    EXPECT_NE(SignatureCache::keyOf(*c.sibling, *c.issuer), key);
    EXPECT_NE(SignatureCache::keyOf(*c.child, *c.otherIssuer), key);
    EXPECT_NE(SignatureCache::keyOf(*c.issuer, *c.child), key);
}

// The verdict is the issuer key's, not its certificate's: a key reissued
// under another name (a cross-certificate) finds the verdict already kept,
// and that verdict is the one the check gives for it.
TEST(SignatureCache, KeysTheIssuerByItsKeyAlone) {
    const Certificates c = pairs();
    ASSERT_NE(c.reissued->der(), c.issuer->der());
    EXPECT_EQ(SignatureCache::keyOf(*c.child, *c.reissued), SignatureCache::keyOf(*c.child, *c.issuer));
    EXPECT_EQ(verifySignature(*c.child, *c.reissued).failed(), verifySignature(*c.child, *c.issuer).failed());
    EXPECT_NE(SignatureCache::keyOf(*c.child, *c.otherIssuer), SignatureCache::keyOf(*c.child, *c.reissued));
}

// A verdict comes back as it went in, the failure's text included.
TEST(SignatureCache, GivesBackTheVerdictKept) {
    const Certificates c = pairs();
    SignatureCache cache;
    const SignatureCache::Key good = SignatureCache::keyOf(*c.child, *c.issuer);
    const SignatureCache::Key bad = SignatureCache::keyOf(*c.child, *c.otherIssuer);
    EXPECT_FALSE(cache.find(good));
    cache.put(good, verifySignature(*c.child, *c.issuer));
    cache.put(bad, verifySignature(*c.child, *c.otherIssuer));
    ASSERT_TRUE(cache.find(good));
    EXPECT_FALSE(*cache.find(good));
    ASSERT_TRUE(cache.find(bad));
    EXPECT_EQ(cache.find(bad)->message(), mismatchedSignature().message());
}

TEST(SignatureCache, ForgetsTheLeastRecentlyUsedBeyondItsBound) {
    const Certificates c = pairs();
    SignatureCache cache(2);
    const SignatureCache::Key a = SignatureCache::keyOf(*c.child, *c.issuer),
                              b = SignatureCache::keyOf(*c.sibling, *c.issuer),
                              d = SignatureCache::keyOf(*c.child, *c.otherIssuer);
    cache.put(a, {});
    cache.put(b, {});
    EXPECT_TRUE(cache.find(a));  // now used after b
    cache.put(d, mismatchedSignature());
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.find(a));
    EXPECT_FALSE(cache.find(b));
    EXPECT_TRUE(cache.find(d));
}

}  // namespace
