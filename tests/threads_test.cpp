// Certificates, pools and the caches of a batch used by many threads at
// once, as runs that share one CA and one set of intermediates will: each
// thread decodes its own leaves from PEM and verifies them against the same
// root and intermediate pools. Built with ThreadSanitizer (make tsan), any unsynchronised write to
// shared state shows; in any build, every thread must still reach the
// verdict that one thread alone reaches.

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "anchor_cache.h"
#include "cert_factory.h"
#include "cert_pool.h"
#include "certificate.h"
#include "chain_verifier.h"
#include "pem.h"
#include "public_key_check.h"
#include "signature_cache.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 4;

struct VerifyCase {
    std::string name;
    std::string leafPem;
    std::string host;
    std::string fragment;  // empty when the chain must verify
};

Result<CertificatePtr> certificateFromPem(const std::string& text) {
    PemDecoded decoded = decodePem(text);
    if (!decoded.block) return Error::failure("no PEM block");
    return Certificate::parse(std::move(decoded.block->body));
}

CertPool poolFromPem(const std::string& text) {
    CertPool pool;
    for (PemDecoded next = decodePem(text); next.block; next = decodePem(next.rest)) {
        Result<CertificatePtr> cert = Certificate::parse(std::move(next.block->body));
        if (cert.ok()) pool.add(cert.take());
    }
    return pool;
}

// What one thread found: the first case that went otherwise, or nothing.
std::string runCases(const std::vector<VerifyCase>& cases, int first, const CertPool& roots,
                     const CertPool& intermediates, SignatureCache* cache) {
    VerifyPolicy policy;
    policy.now = std::time(nullptr);
    policy.signatureCache = cache;
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const VerifyCase& c = cases[(static_cast<std::size_t>(first) + i) % cases.size()];
            Result<CertificatePtr> leaf = certificateFromPem(c.leafPem);
            if (!leaf.ok()) return c.name + ": " + leaf.error().message();
            const Error verdict = verifyChain(*leaf.value(), roots, intermediates, c.host, policy).error;
            if (c.fragment.empty() && verdict) return c.name + ": " + verdict.message();
            if (!c.fragment.empty() && verdict.message().find(c.fragment) == std::string::npos) {
                return c.name + ": \"" + verdict.message() + "\" lacks \"" + c.fragment + "\"";
            }
        }
    }
    return "";
}

// With `cache`, the threads also share their signature verdicts.
void expectEveryThreadAgrees(SignatureCache* cache) {
    const factory::Chain chain = factory::typicalChain();
    const crypto::KeyPtr strangerKey = factory::ecKey();
    const crypto::X509Ptr stranger = factory::CertBuilder("Stranger CA").key(strangerKey.get()).asCA().selfSigned();

    auto leafPem = [](const std::string& host, X509* issuer, EVP_PKEY* issuerKey) {
        const crypto::KeyPtr key = factory::ecKey();
        const crypto::X509Ptr leaf =
            factory::CertBuilder(host).key(key.get()).dnsNames({host}).signedBy(issuer, issuerKey);
        return factory::pem(leaf.get());
    };
    std::vector<VerifyCase> cases;
    for (int i = 0; i < kThreads; ++i) {
        const std::string host = "host" + std::to_string(i) + ".example.test";
        cases.push_back({"Leaf" + std::to_string(i), leafPem(host, chain.inter.get(), chain.interKey.get()), host, ""});
    }
    cases.push_back({"LeafOfAStranger", leafPem("www.example.test", stranger.get(), strangerKey.get()),
                     "www.example.test", "no issuer found for CN=Stranger CA"});
    cases.push_back({"LeafForAnotherHost", cases.front().leafPem, "other.example.test", "not other.example.test"});

    // Made once, before any thread starts, and only read afterwards.
    const CertPool roots = poolFromPem(factory::pem(chain.root.get()));
    const CertPool intermediates = poolFromPem(factory::pem(chain.inter.get()) + factory::pem(stranger.get()));
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_EQ(intermediates.size(), 2u);

    std::vector<std::string> findings(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            findings[static_cast<std::size_t>(t)] = runCases(cases, t, roots, intermediates, cache);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(findings[static_cast<std::size_t>(t)], "") << "thread " << t;
}

TEST(Threads, VerifyDifferentLeavesAgainstOneSharedCaAndPool) { expectEveryThreadAgrees(nullptr); }

// Fewer entries than links: verdicts are put, found and forgotten at once.
TEST(Threads, ShareOneSignatureCache) {
    SignatureCache cache(4);
    expectEveryThreadAgrees(&cache);
}

// Threads that ask for one CA file at once get one parse, whichever
// spelling they ask by.
TEST(Threads, ShareOneParseOfACaFileAskedForAtOnce) {
    const factory::TempDir dir;
    const std::string path = dir.write("ca.pem", factory::pem(factory::typicalChain().root.get()));
    const std::string spellings[] = {path, dir.path() + "/./ca.pem"};
    AnchorCache cache;
    std::vector<std::shared_ptr<const CaFile>> loaded(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            loaded[static_cast<std::size_t>(t)] = cache.caFile(spellings[t % 2], FileKinds::regularOnly);
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_FALSE(loaded[0]->error) << loaded[0]->error.message();
    for (const auto& file : loaded) EXPECT_EQ(file.get(), loaded[0].get());
}

// Threads that check EC keys at once share each curve's group, built by
// the first that needs it: every key on the curve decodes, the one off it
// does not, in every thread.
TEST(Threads, CheckKeysOnOneSharedCurveGroup) {
    const crypto::KeyPtr signer = factory::rsaKey(1);
    const crypto::X509Ptr shape = factory::CertBuilder("Curve Test").key(factory::rsaKey(2).get()).selfSigned();
    std::vector<CertificatePtr> certs;
    for (int curve : {NID_X9_62_prime256v1, NID_secp384r1, NID_secp521r1}) {
        certs.push_back(factory::model(factory::CertBuilder("Curve Test").key(factory::ecKey(curve).get()).selfSigned()));
    }
    std::string offCurve = factory::publicKeyInfoOf(factory::ecKey(NID_secp384r1).get());
    offCurve.back() = static_cast<char>(offCurve.back() ^ 1);
    Result<CertificatePtr> broken =
        Certificate::parse(factory::withPublicKeyInfo(factory::der(shape.get()), offCurve, signer.get()));
    ASSERT_TRUE(broken.ok());
    certs.push_back(broken.take());
    std::vector<int> wrong(kThreads, 0);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t i = 0; i < certs.size(); ++i) {
                    const bool refused = checkPublicKeyDecodes(*certs[(i + static_cast<std::size_t>(t)) % certs.size()]).failed();
                    if (refused != ((i + static_cast<std::size_t>(t)) % certs.size() == certs.size() - 1)) {
                        ++wrong[static_cast<std::size_t>(t)];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
