/*
 * Checks the decryption of private keys in the old PEM encryption, where a DEK-Info header names
 * the cipher and the IV and the key comes from a pass phrase. The input is encrypted by the
 * factory, read from checked-in key files, or put together by hand, and it reaches
 * decryptLegacyPem directly or through decryptBlock. Good input must give back the exact
 * plaintext; bad input must give an error with a certain fragment of text. For the padding tests,
 * encryptRaw repeats the key derivation itself, so it has to stay in step with the code under
 * test.
 */
#include "legacy_pem.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "cert_factory.h"
#include "pem.h"

namespace {

// Pass phrases are bytes: spaces and UTF-8 must reach the key derivation untouched.
const std::string kPass = " pass phr\xc3\xa4se ";

// Made once with the openssl command line (single DES needs its legacy provider).
const std::string kDesVectorPass = "des-vector-pass";
const std::string kAesVectorPass = "aes vector pass";

// at() throws if the block has no DEK-Info header, so this is for encrypted blocks only.
Result<std::string> decryptBlock(const PemBlock& block, const std::string& pass) {
    return decryptLegacyPem(block.headers.at("DEK-Info"), block.body, pass);
}

struct CipherCase {
    // Serves as the trace label and also as the start that the block's DEK-Info value must have.
    const char* name;
    PemBlock encrypted;
    std::string pass;
    std::string expectedDer;
};

// Four ciphers encrypt one key at run time. The DES-CBC row comes from a file instead, so that
// these tests run without the legacy provider.
std::vector<CipherCase> cipherCases() {
    std::vector<CipherCase> cases;
    crypto::KeyPtr key = factory::rsaKey(5);
    const std::string der = factory::traditionalDer(key.get());
    const std::vector<std::pair<const char*, const EVP_CIPHER*>> minted = {
        {"DES-EDE3-CBC", EVP_des_ede3_cbc()},
        {"AES-128-CBC", EVP_aes_128_cbc()},
        {"AES-192-CBC", EVP_aes_192_cbc()},
        {"AES-256-CBC", EVP_aes_256_cbc()},
    };
    for (const auto& [name, cipher] : minted) {
        cases.push_back({name, factory::firstBlock(factory::legacyEncryptedPem(key.get(), cipher, kPass)), kPass, der});
    }
    crypto::KeyPtr vectorKey = factory::rsaKey(3);
    // The file must hold the same key as rsaKey(3), because the expected plaintext is taken from
    // there and not from the file.
    cases.push_back({"DES-CBC", factory::firstBlock(factory::keyFile("rsa2048-3-des.pem")), kDesVectorPass,
                     factory::traditionalDer(vectorKey.get())});
    return cases;
}

TEST(DecryptLegacyPem, EveryCipherRecoversTheKeyWithTheRightPassPhrase) {
    for (const CipherCase& c : cipherCases()) {
        SCOPED_TRACE(c.name);
        // Makes sure the block really uses the cipher the row is named after; otherwise a row
        // could pass while testing a different one.
        ASSERT_EQ(c.encrypted.headers.at("DEK-Info").substr(0, std::string(c.name).size()), c.name);
        Result<std::string> plain = decryptBlock(c.encrypted, c.pass);
        ASSERT_TRUE(plain.ok()) << plain.error().message();
        EXPECT_EQ(plain.value(), c.expectedDer);
    }
}

// Checked-in vectors, so a wrong key can never hit valid padding by chance.
TEST(DecryptLegacyPem, WrongOrMissingPassPhraseIsReported) {
    // The wrong phrases are near misses: one character short, a newline added, other letter case,
    // a space in front. They would be accepted if the phrase were trimmed or folded. With a
    // freshly made file, a wrong key would end in a valid 0x01 padding byte about once in 256
    // runs.
    const struct {
        const char* file;
        std::string rightPass;
        std::string wrongPass;
        const char* expected;
    } cases[] = {
        {"rsa2048-3-des.pem", kDesVectorPass, "des-vector-pas", "incorrect pass phrase"},
        {"rsa2048-3-des.pem", kDesVectorPass, kDesVectorPass + "\n", "incorrect pass phrase"},
        {"rsa2048-3-des.pem", kDesVectorPass, "", "incorrect pass phrase (none was given)"},
        {"rsa2048-3-aes128.pem", kAesVectorPass, "AES vector pass", "incorrect pass phrase"},
        {"rsa2048-3-aes128.pem", kAesVectorPass, " " + kAesVectorPass, "incorrect pass phrase"},
        {"rsa2048-3-aes128.pem", kAesVectorPass, "", "incorrect pass phrase (none was given)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " with \"" + c.wrongPass + "\"");
        PemBlock block = factory::firstBlock(factory::keyFile(c.file));
        // The right phrase must work first. Only then does the failure below come from the phrase
        // and not from a damaged file.
        ASSERT_TRUE(decryptBlock(block, c.rightPass).ok());
        Result<std::string> plain = decryptBlock(block, c.wrongPass);
        ASSERT_FALSE(plain.ok());
        EXPECT_NE(plain.error().message().find(c.expected), std::string::npos) << plain.error().message();
    }
}

TEST(DecryptLegacyPem, MalformedHeaderOrBodyIsRefused) {
    // 32 hex digits give the 16 bytes of an AES IV; the DES ciphers take 16 digits for 8 bytes.
    // The rows on IV length swap the two sizes or leave a digit over.
    const std::string aesIv = "00112233445566778899AABBCCDDEEFF";
    const std::string block16(16, 'x');
    // Most rows pair one fault with an otherwise good header and a body of one whole AES block, so
    // that the fault named is the one reported. Quoted values stop at 200 bytes without splitting
    // a character: after 199 letters a two-byte character would reach 201, so the cut falls at
    // 199, and the full size is given as 199 + 2 + 50 = 251.
    const struct {
        const char* name;
        std::string dekInfo;
        std::string body;
        std::string expected;
    } cases[] = {
        {"no comma", "AES-128-CBC " + aesIv, block16, "malformed DEK-Info"},
        {"unknown cipher", "AES-512-CBC," + aesIv, block16, "\"AES-512-CBC\""},
        {"empty cipher", "," + aesIv, block16, "unsupported"},
        {"short IV", "AES-128-CBC,0011223344556677", block16, "IV"},
        {"IV of DES length for AES", "AES-256-CBC,0011223344556677", block16, "IV"},
        {"long IV", "DES-EDE3-CBC," + aesIv, block16, "IV"},
        {"odd hex digits", "AES-128-CBC," + aesIv + "0", block16, "IV"},
        {"non-hex IV", "DES-EDE3-CBC,00112233445566zz", block16, "IV"},
        {"lower-case hex is fine, the body is not", "AES-128-CBC,00112233445566778899aabbccddeeff",
         std::string(17, 'x'), "not a whole number of 16-byte"},
        {"DES body not a block multiple", "DES-EDE3-CBC,0011223344556677", std::string(12, 'x'), "8-byte"},
        {"empty body", "AES-128-CBC," + aesIv, "", "0 bytes long"},
        {"a megabyte without a comma", std::string(1 << 20, 'A'),
         block16, "\"" + std::string(200, 'A') + "\"... (1048576 bytes): expected a cipher name"},
        {"a long cipher name", std::string(300, 'C') + "," + aesIv, block16,
         "\"" + std::string(200, 'C') + "\"... (300 bytes)"},
        {"cut before a character that does not fit", std::string(199, 'A') + "\xc3\xa4" + std::string(50, 'A'),
         block16, "\"" + std::string(199, 'A') + "\"... (251 bytes)"},
        {"control and non-UTF-8 bytes are escaped", "AES\n128\x01\xff", block16,
         "malformed DEK-Info header \"AES\\n128\\x01\\xff\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<std::string> plain = decryptLegacyPem(c.dekInfo, c.body, kPass);
        ASSERT_FALSE(plain.ok());
        EXPECT_NE(plain.error().message().find(c.expected), std::string::npos) << plain.error().message();
        // Even the header of a megabyte must give a short message, so the bound covers the quoted
        // part together with the text around it.
        EXPECT_LT(plain.error().message().size(), 400U);
    }
}

// Encrypts without library padding, so the test controls the padding bytes.
std::string encryptRaw(const EVP_CIPHER* cipher, const std::string& pass, const std::string& ivHex,
                       const std::string& plain) {
    // Holds the largest IV used here, that of AES. The loop does not check the length, so ivHex
    // may have at most 32 digits.
    unsigned char iv[16];
    for (std::size_t i = 0; i < ivHex.size() / 2; ++i) {
        iv[i] = static_cast<unsigned char>(std::stoi(ivHex.substr(2 * i, 2), nullptr, 16));
    }
    unsigned char key[32];
    // The old PEM scheme: MD5, one iteration, and the first 8 bytes of the IV as the salt. The
    // last argument is null because the IV comes from the header and is not derived. The 32-byte
    // buffer fits the longest key, that of AES-256.
    EXPECT_GT(EVP_BytesToKey(cipher, EVP_md5(), iv, reinterpret_cast<const unsigned char*>(pass.data()),
                             static_cast<int>(pass.size()), 1, key, nullptr),
              0);
    crypto::Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> ctx(EVP_CIPHER_CTX_new());
    std::string out(plain.size(), '\0');
    int written = 0;
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, iv), 1);
    // With padding off and whole blocks as input, the update call writes everything, so no final
    // call is needed. The size check below fails if the plaintext is not a whole number of blocks.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())),
              1);
    EXPECT_EQ(static_cast<std::size_t>(written), plain.size());
    return out;
}

TEST(DecryptLegacyPem, PaddingIsCheckedByteForByte) {
    const std::string aesIv = "0F0E0D0C0B0A09080706050403020100";
    const std::string desIv = "A1B2C3D4E5F60718";
    const std::string data = "0123456789abcdef";  // one AES block, two DES blocks
    // The last byte n must lie between 1 and the cipher's block size, and the last n bytes must
    // all equal n. Hence 0x10 is good for AES but 0x11 is not, and 9 is too much for DES. In the
    // row ending 02 03 03, n is 3 and the first of the three bytes differs.
    const struct {
        const char* name;
        const EVP_CIPHER* cipher;
        std::string dekInfo;
        std::string plain;
        bool accepted;
    } cases[] = {
        {"a whole block of padding", EVP_aes_128_cbc(), "AES-128-CBC," + aesIv, data + std::string(16, '\x10'), true},
        {"one byte of padding", EVP_aes_256_cbc(), "AES-256-CBC," + aesIv, data + std::string(15, 'z') + "\x01", true},
        {"padding byte zero", EVP_aes_128_cbc(), "AES-128-CBC," + aesIv, data + std::string(15, 'z') + '\0', false},
        {"padding beyond the block", EVP_aes_192_cbc(), "AES-192-CBC," + aesIv, data + std::string(16, '\x11'), false},
        {"padding bytes disagree", EVP_aes_128_cbc(), "AES-128-CBC," + aesIv,
         data + std::string(13, 'z') + "\x02\x03\x03", false},
        {"DES block of padding", EVP_des_ede3_cbc(), "DES-EDE3-CBC," + desIv, data + std::string(8, '\x08'), true},
        {"DES padding of 9", EVP_des_ede3_cbc(), "DES-EDE3-CBC," + desIv, data + std::string(8, '\x09'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes the IV from the header text, so encryption and decryption cannot end up with
        // different ones.
        const std::string ivHex = c.dekInfo.substr(c.dekInfo.find(',') + 1);
        Result<std::string> plain = decryptLegacyPem(c.dekInfo, encryptRaw(c.cipher, kPass, ivHex, c.plain), kPass);
        ASSERT_EQ(plain.ok(), c.accepted) << (plain.ok() ? "" : plain.error().message());
        if (c.accepted) {
            // The last byte says how much is cut off. One byte of padding leaves 32 - 1 = 31
            // bytes, with the fifteen "z" still there; a whole AES block leaves the 16 bytes of
            // data.
            EXPECT_EQ(plain.value(), c.plain.substr(0, c.plain.size() - static_cast<unsigned char>(c.plain.back())));
        } else {
            // Bad padding is reported as a wrong pass phrase, since that is how a wrong key
            // normally shows itself.
            EXPECT_NE(plain.error().message().find("incorrect pass phrase"), std::string::npos);
        }
    }
}

}  // namespace
