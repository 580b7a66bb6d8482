#include "private_key.h"

#include <functional>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include "cert_factory.h"
#include "pem.h"
#include "run_tool.h"

namespace {

const std::string kInconsistent = "Server certificate is inconsistent with server key";
const std::string kPass = "correct horse";
const std::string kDesVectorPass = "des-vector-pass";  // rsa2048-3-des.pem, made with the openssl command line

PemBlock rawBlock(std::string label, std::string der) { return PemBlock{std::move(label), {}, std::move(der)}; }

crypto::X509Ptr certFor(EVP_PKEY* key) {
    return factory::CertBuilder("www.example.test").key(key).selfSigned();
}

// The whole private key must come through, not just its public half.
void expectSameKey(EVP_PKEY* loaded, EVP_PKEY* original) {
    EXPECT_EQ(EVP_PKEY_eq(loaded, original), 1);
    EXPECT_EQ(factory::traditionalDer(loaded), factory::traditionalDer(original));
}

TEST(LoadPrivateKey, EveryAcceptedFormLoadsTheKey) {
    crypto::KeyPtr rsa = factory::rsaKey(2);
    crypto::KeyPtr ec = factory::ecKey();
    crypto::KeyPtr ed = factory::ed25519Key();
    const struct {
        const char* name;
        EVP_PKEY* key;
        std::string pemText;
        std::string pass;
    } cases[] = {
        {"RSA PRIVATE KEY", rsa.get(), factory::traditionalPem(rsa.get()), ""},
        {"RSA PRIVATE KEY ignores -pass", rsa.get(), factory::traditionalPem(rsa.get()), kPass},
        {"PRIVATE KEY holding RSA", rsa.get(), factory::pkcs8Pem(rsa.get()), ""},
        {"PRIVATE KEY ignores -pass", rsa.get(), factory::pkcs8Pem(rsa.get()), kPass},
        {"RSA PRIVATE KEY under DEK-Info", rsa.get(),
         factory::legacyEncryptedPem(rsa.get(), EVP_aes_256_cbc(), kPass), kPass},
        {"ENCRYPTED PRIVATE KEY", rsa.get(), factory::encryptedPkcs8Pem(rsa.get(), kPass), kPass},
        {"EC PRIVATE KEY", ec.get(), factory::traditionalPem(ec.get()), kPass},
        {"EC PRIVATE KEY under DEK-Info", ec.get(),
         factory::legacyEncryptedPem(ec.get(), EVP_des_ede3_cbc(), kPass), kPass},
        {"PRIVATE KEY holding EC", ec.get(), factory::pkcs8Pem(ec.get()), ""},
        {"ENCRYPTED PRIVATE KEY holding EC", ec.get(), factory::encryptedPkcs8Pem(ec.get(), kPass), kPass},
        {"PRIVATE KEY holding Ed25519", ed.get(), factory::pkcs8Pem(ed.get()), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<crypto::KeyPtr> loaded = loadPrivateKey(factory::firstBlock(c.pemText), c.pass);
        ASSERT_TRUE(loaded.ok()) << loaded.error().message();
        expectSameKey(loaded.value().get(), c.key);
    }
}

TEST(LoadPrivateKey, SingleDesVectorMadeElsewhereLoads) {
    crypto::KeyPtr original = factory::rsaKey(3);
    Result<crypto::KeyPtr> loaded = loadPrivateKey(factory::firstBlock(factory::keyFile("rsa2048-3-des.pem")), kDesVectorPass);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    expectSameKey(loaded.value().get(), original.get());
}

std::string flipped(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    return bytes;
}

TEST(LoadPrivateKey, UnusableBlocksAreRefusedWithTheirReason) {
    crypto::KeyPtr rsa = factory::rsaKey(2);
    crypto::KeyPtr ec = factory::ecKey();
    crypto::KeyPtr x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    crypto::KeyPtr ed448(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED448"));
    const std::string pkcs1 = factory::traditionalDer(rsa.get());
    const std::string pkcs8 = factory::firstBlock(factory::pkcs8Pem(rsa.get())).body;
    const std::string sec1 = factory::traditionalDer(ec.get());
    PemBlock legacy = factory::firstBlock(factory::legacyEncryptedPem(rsa.get(), EVP_aes_128_cbc(), kPass));
    // Damage in the first cipher block garbles the DER header but leaves the padding intact.
    PemBlock legacyDamaged = legacy;
    legacyDamaged.body = flipped(legacy.body, 3);
    PemBlock badDekInfo = legacy;
    badDekInfo.headers["DEK-Info"] = "AES-128-CBC";
    PemBlock otherHeadersOnly = rawBlock("RSA PRIVATE KEY", legacy.body);
    otherHeadersOnly.headers["Proc-Type"] = "4,ENCRYPTED";
    otherHeadersOnly.headers["dek-info"] = legacy.headers.at("DEK-Info");
    const std::string sealed = factory::encryptedPkcs8Pem(rsa.get(), kPass);
    const std::string certPem = factory::pem(certFor(rsa.get()).get()) + factory::traditionalPem(rsa.get());

    const struct {
        const char* name;
        PemBlock block;
        std::string pass;
        const char* expected;
    } cases[] = {
        {"PKCS #1 damaged", rawBlock("RSA PRIVATE KEY", flipped(pkcs1, 0)), "", "damaged"},
        {"PKCS #1 cut short", rawBlock("RSA PRIVATE KEY", pkcs1.substr(0, pkcs1.size() - 1)), "", "damaged"},
        {"PKCS #1 with trailing data", rawBlock("RSA PRIVATE KEY", pkcs1 + '\0'), "", "unexpected data"},
        {"PKCS #8 damaged", rawBlock("PRIVATE KEY", pkcs8.substr(0, pkcs8.size() - 1)), "", "damaged"},
        {"PKCS #8 with trailing data", rawBlock("PRIVATE KEY", pkcs8 + "\x30\x00"), "", "unexpected data"},
        {"PKCS #8 labelled PKCS #1", rawBlock("RSA PRIVATE KEY", pkcs8), "", "damaged"},
        {"SEC 1 damaged", rawBlock("EC PRIVATE KEY", sec1.substr(0, 20)), "", "damaged"},
        // A fixed file: with a random IV, a wrong pass phrase yields valid-looking
        // padding about once in 256 files.
        {"legacy wrong pass phrase", factory::firstBlock(factory::keyFile("rsa2048-3-aes128.pem")), "wrong",
         "incorrect pass phrase"},
        {"legacy missing pass phrase", factory::firstBlock(factory::keyFile("rsa2048-3-des.pem")), "", "incorrect pass phrase"},
        {"legacy body damaged", legacyDamaged, kPass, "damaged"},
        {"legacy malformed DEK-Info", badDekInfo, kPass, "malformed DEK-Info"},
        {"only \"DEK-Info\" marks encryption", otherHeadersOnly, kPass, "damaged"},
        {"ENCRYPTED PRIVATE KEY wrong pass phrase", factory::firstBlock(sealed), "correct horse ", "incorrect pass phrase"},
        {"ENCRYPTED PRIVATE KEY missing pass phrase", factory::firstBlock(sealed), "", "(none was given)"},
        {"certificate block first", factory::firstBlock(certPem), "", "\"CERTIFICATE\" block, not a private key"},
        {"labels compare exactly", rawBlock("rsa private key", pkcs1), "", "\"rsa private key\""},
        {"X25519", factory::firstBlock(factory::pkcs8Pem(x25519.get())), "", "algorithm X25519"},
        {"Ed448", factory::firstBlock(factory::pkcs8Pem(ed448.get())), "", "algorithm ED448"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<crypto::KeyPtr> loaded = loadPrivateKey(c.block, c.pass);
        ASSERT_FALSE(loaded.ok());
        EXPECT_NE(loaded.error().message().find(c.expected), std::string::npos) << loaded.error().message();
    }
}

// rsaKey(2)'s modulus with another public exponent: still the certificate's key.
crypto::KeyPtr sameModulusOtherExponent(EVP_PKEY* rsa) {
    BIGNUM* n = nullptr;
    BIGNUM* d = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(rsa, OSSL_PKEY_PARAM_RSA_N, &n), 1);
    EXPECT_EQ(EVP_PKEY_get_bn_param(rsa, OSSL_PKEY_PARAM_RSA_D, &d), 1);
    crypto::BignumPtr modulus(n), privateExponent(d), exponent(BN_new());
    BN_set_word(exponent.get(), 3);
    crypto::Owner<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> build(OSSL_PARAM_BLD_new());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get());
    OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, privateExponent.get());
    crypto::Owner<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(build.get()));
    crypto::KeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx.get(), &made, EVP_PKEY_KEYPAIR, params.get()), 1);
    return crypto::KeyPtr(made);
}

// The certificate's public key is of an algorithm libcrypto cannot read.
crypto::X509Ptr certWithUnreadableKey() {
    crypto::KeyPtr key = factory::rsaKey(2);
    crypto::X509Ptr cert = certFor(key.get());
    unsigned char* der = nullptr;
    int size = i2d_X509(cert.get(), &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    const std::string rsaEncryption("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 11);
    bytes[bytes.find(rsaEncryption) + rsaEncryption.size() - 1] = '\x7f';
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    return crypto::X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size())));
}

TEST(CheckKeyBelongsTo, ComparesModuliForRsaAndPublicKeysOtherwise) {
    crypto::KeyPtr rsa = factory::rsaKey(2);
    crypto::KeyPtr otherRsa = factory::rsaKey(3);
    crypto::KeyPtr ec = factory::ecKey();
    crypto::KeyPtr otherEc = factory::ecKey();
    crypto::KeyPtr ecP384 = factory::ecKey(NID_secp384r1);
    crypto::KeyPtr ed = factory::ed25519Key();
    crypto::KeyPtr otherEd = factory::ed25519Key();
    crypto::KeyPtr rsaOtherExponent = sameModulusOtherExponent(rsa.get());
    crypto::X509Ptr unreadable = certWithUnreadableKey();
    ASSERT_TRUE(unreadable);
    const struct {
        const char* name;
        crypto::X509Ptr cert;
        EVP_PKEY* key;
        std::string expected;  // empty: the key belongs
    } cases[] = {
        {"RSA match", certFor(rsa.get()), rsa.get(), ""},
        {"RSA, same modulus, other exponent", certFor(rsa.get()), rsaOtherExponent.get(), ""},
        {"RSA, another key", certFor(rsa.get()), otherRsa.get(), kInconsistent},
        {"EC match", certFor(ec.get()), ec.get(), ""},
        {"EC, another key", certFor(ec.get()), otherEc.get(), kInconsistent},
        {"EC, another curve", certFor(ec.get()), ecP384.get(), kInconsistent},
        {"Ed25519 match", certFor(ed.get()), ed.get(), ""},
        {"Ed25519, another key", certFor(ed.get()), otherEd.get(), kInconsistent},
        {"EC certificate, RSA key", certFor(ec.get()), rsa.get(),
         "certificate key is EC P-256, private key is RSA 2048"},
        {"RSA certificate, Ed25519 key", certFor(rsa.get()), ed.get(),
         "certificate key is RSA 2048, private key is Ed25519"},
        {"unreadable certificate key", std::move(unreadable), rsa.get(),
         "the server certificate's public key cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Error error = checkKeyBelongsTo(*factory::model(c.cert), c.key);
        EXPECT_EQ(error.message(), c.expected);
        EXPECT_EQ(error.failed(), !c.expected.empty());
    }
}

TEST(CheckKeyBelongsTo, KeysLoadedFromEitherRsaFormMatch) {
    crypto::KeyPtr rsa = factory::rsaKey(2);
    crypto::X509Ptr cert = certFor(rsa.get());
    for (const std::string& pemText : {factory::traditionalPem(rsa.get()), factory::pkcs8Pem(rsa.get())}) {
        Result<crypto::KeyPtr> loaded = loadPrivateKey(factory::firstBlock(pemText), "");
        ASSERT_TRUE(loaded.ok()) << loaded.error().message();
        EXPECT_FALSE(checkKeyBelongsTo(*factory::model(cert), loaded.value().get()).failed());
    }
}

// Pair mode end to end: the key stage's outcomes as the operator sees them.
TEST(PairCheckRun, ReportsKeyOutcomes) {
    factory::Chain chain = factory::typicalChain();
    factory::TempDir dir;
    const std::string bundle =
        dir.write("bundle.pem", factory::pem(chain.leaf.get()) + factory::pem(chain.inter.get()));
    crypto::KeyPtr otherRsa = factory::rsaKey(3);
    crypto::KeyPtr ec = factory::ecKey();
    const struct {
        const char* name;
        std::string keyText;
        std::string pass;
        int exitStatus;
        std::string out;
    } cases[] = {
        {"matching key", factory::traditionalPem(chain.leafKey.get()), "", 0, "success\n0\n"},
        {"matching key, encrypted", factory::legacyEncryptedPem(chain.leafKey.get(), EVP_aes_192_cbc(), kPass), kPass,
         0, "success\n0\n"},
        {"key of another certificate", factory::pkcs8Pem(otherRsa.get()), "", 5, kInconsistent + "\n501\n"},
        {"key of another type", factory::traditionalPem(ec.get()), "", 5,
         "certificate key is RSA 2048, private key is EC P-256\n501\n"},
        {"wrong pass phrase", factory::keyFile("rsa2048-3-des.pem"), "nope", 2,
         "cannot decrypt the private key: incorrect pass phrase\n203\n"},
        {"certificate first", factory::pem(chain.leaf.get()) + factory::traditionalPem(chain.leafKey.get()), "", 2,
         "the key file's first block is a \"CERTIFICATE\" block, not a private key\n203\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string keyPath = dir.write("key.pem", c.keyText);
        std::vector<std::string> args = {"-cert", bundle, "-key", keyPath, "-host", "www.example.test", "-debug"};
        if (!c.pass.empty()) args.insert(args.end(), {"-pass", c.pass});
        ToolRun run = runCertcheck(args);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

// The CA file is read first: when it fails, a bad key file is never looked at.
TEST(PairCheckRun, UnreadableCaInFullCheckStopsBeforeTheKey) {
    factory::Chain chain = factory::typicalChain();
    factory::TempDir dir;
    const std::string bundle = dir.write("bundle.pem", factory::pem(chain.leaf.get()));
    const std::string key = dir.write("key.pem", factory::pem(chain.leaf.get()));
    ToolRun run = runCertcheck({"-ca", dir.path() + "/missing.pem", "-cert", bundle, "-key", key, "-host",
                                "www.example.test"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "201\n");
}

}  // namespace
