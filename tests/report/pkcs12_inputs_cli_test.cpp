// certcheck-report on PKCS #12 files as other writers make them, and as no
// good writer makes them. Files of pyca/cryptography (AES and 3DES) and of
// the openssl command line (modern and -legacy) are each converted back to
// PEM by the command line: certcheck on the PEM files and the report on the
// PKCS #12 file give one verdict. Damaged and hostile files, minted here
// with libcrypto, each fail with a finding that names the file and says
// what is wrong.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <openssl/pkcs12.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

using Args = std::vector<std::string>;
using nlohmann::json;

constexpr const char* kPass = "example";
constexpr const char* kHost = "www.example.test";

bool succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// What a PKCS #12 file minted here holds, in one plain content (its keys
// shrouded with PBES2 and AES-256-CBC), under a MAC of kPass.
struct Pkcs12Contents {
    std::vector<X509*> certificates;
    std::vector<EVP_PKEY*> keys;
    int keyIterations = 2048;
    int macIterations = 2048;  // 0: no MAC
    std::size_t secretSize = 0;  // a secret bag of that many bytes beside them, when not 0
    const char* macPass = kPass;
};

std::string minted(const Pkcs12Contents& contents) {
    STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
    for (X509* cert : contents.certificates) PKCS12_add_cert(&bags, cert);
    for (EVP_PKEY* key : contents.keys) PKCS12_add_key(&bags, key, 0, contents.keyIterations, NID_aes_256_cbc, kPass);
    if (contents.secretSize != 0) {
        const std::string secret(contents.secretSize, 's');
        PKCS12_add_secret(&bags, NID_pkcs7_data, reinterpret_cast<const unsigned char*>(secret.data()),
                          static_cast<int>(secret.size()));
    }
    STACK_OF(PKCS7)* safes = nullptr;
    PKCS12_add_safe(&safes, bags, -1, 0, nullptr);
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    PKCS12* p12 = PKCS12_add_safes(safes, 0);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    if (contents.macIterations != 0) PKCS12_set_mac(p12, contents.macPass, -1, nullptr, 0, contents.macIterations, nullptr);
    unsigned char* der = nullptr;
    const int size = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return out;
}

// The one INTEGER `from` of `der` written as `to`, of the same length: a
// count too costly to derive at mint time, set once the file is made (its
// MAC then fails, but the bound is judged before the MAC).
std::string withInteger(std::string der, const std::string& from, const std::string& to) {
    const std::size_t at = der.find(from);
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(der.find(from, at + 1), std::string::npos) << "the count occurs once";
    if (at != std::string::npos) der.replace(at, from.size(), to);
    return der;
}

// Writes the chain's leaf, intermediate and key as PKCS #12 files by
// pyca/cryptography; false when python3 or the package is missing.
bool writeByPyca(const factory::TempDir& dir, const factory::ChainFiles& files) {
    const std::string script = dir.write("mint.py", R"(import sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import pkcs12
bundle, key, out = sys.argv[1:4]
certs = x509.load_pem_x509_certificates(open(bundle, "rb").read())
private = serialization.load_pem_private_key(open(key, "rb").read(), None)
for name, pbes in (("pyca-aes", pkcs12.PBES.PBESv2SHA256AndAES256CBC),
                   ("pyca-3des", pkcs12.PBES.PBESv1SHA1And3KeyTripleDESCBC)):
    encryption = (serialization.PrivateFormat.PKCS12.encryption_builder()
                  .kdf_rounds(2048).key_cert_algorithm(pbes).hmac_hash(hashes.SHA256()).build(b"example"))
    with open(out + "/" + name + ".p12", "wb") as f:
        f.write(pkcs12.serialize_key_and_certificates(b"server", private, certs[0], certs[1:], encryption))
)");
    return succeeds("python3 " + script + " " + files.bundle + " " + files.key + " " + dir.path());
}

class Pkcs12Inputs : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        chain_ = factory::typicalChain({kHost});
        files_ = factory::writeChainFiles(*dir_, chain_);
        dir_->write("pass", std::string(kPass) + "\n");
        opensslMade_ = succeeds("openssl version");
        for (const char* legacy : {"", " -legacy"}) {
            const std::string name = *legacy == '\0' ? "openssl-modern" : "openssl-legacy";
            opensslMade_ = opensslMade_ && succeeds("openssl pkcs12 -export -in " + files_.bundle + " -inkey " +
                                                    files_.key + " -passout pass:" + kPass + legacy + " -out " +
                                                    path(name + ".p12"));
        }
        pycaMade_ = opensslMade_ && writeByPyca(*dir_, files_);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::string path(const std::string& name) { return dir_->path() + "/" + name; }

    // The file's certificates (the server's first, as the command line
    // writes the one whose key it holds) and its key, as PEM files.
    static void convertToPem(const std::string& name) {
        const std::string in = " -in " + path(name + ".p12") + " -passin pass:" + kPass +
                               (name.ends_with("legacy") ? " -legacy" : "");
        ASSERT_TRUE(succeeds("openssl pkcs12" + in + " -nokeys -clcerts -out " + path(name + ".leaf.pem")));
        ASSERT_TRUE(succeeds("openssl pkcs12" + in + " -nokeys -cacerts -out " + path(name + ".chain.pem")));
        ASSERT_TRUE(succeeds("openssl pkcs12" + in + " -nocerts -nodes -out " + path(name + ".key.pem")));
        std::string bundle;
        for (const char* part : {".leaf.pem", ".chain.pem"}) {
            FILE* file = std::fopen(path(name + part).c_str(), "rb");
            ASSERT_NE(file, nullptr);
            char buffer[4096];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bundle.append(buffer, got);
            std::fclose(file);
        }
        dir_->write(name + ".bundle.pem", bundle);
    }

    static json reportOf(const Args& args) {
        const ToolRun run = runReport(args);
        json parsed = json::parse(run.out, nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << run.out << run.err;
        EXPECT_EQ(parsed["outcome"].value("exit", -1), run.exitStatus);
        return parsed;
    }

    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline factory::Chain chain_;
    static inline factory::ChainFiles files_;
    static inline bool opensslMade_ = false;
    static inline bool pycaMade_ = false;
};

// Which options go with the file: a full check, a pair check, a host name
// the certificate does not hold.
struct Variant {
    const char* name;
    bool withCa;
    const char* host;
};
constexpr Variant kVariants[] = {{"full", true, kHost}, {"pair", false, kHost}, {"other host", true, "other.example.test"}};

TEST_F(Pkcs12Inputs, EachWritersFileGivesCertcheckOutcomeOnItsPemConversion) {
    if (!opensslMade_) GTEST_SKIP() << "the openssl command line is not installed: no PKCS #12 fixture";
    std::vector<std::string> names{"openssl-modern", "openssl-legacy"};
    if (pycaMade_) names.insert(names.end(), {"pyca-aes", "pyca-3des"});
    for (const std::string& name : names) {
        convertToPem(name);
        for (const Variant& variant : kVariants) {
            SCOPED_TRACE(name + ", " + variant.name);
            Args pemArgs{"-cert", path(name + ".bundle.pem"), "-key", path(name + ".key.pem"), "-host", variant.host};
            Args args{"--cert", path(name + ".p12"), "--pass-file", path("pass"), "--host", variant.host};
            if (variant.withCa) {
                pemArgs.insert(pemArgs.begin(), {"-ca", files_.ca});
                args.insert(args.begin(), {"--ca", files_.ca});
            }
            Args debug = pemArgs;
            debug.emplace_back("-debug");
            const ToolRun certcheck = runCertcheck(debug);
            const json report = reportOf(args);
            const std::string code = certcheck.out.substr(certcheck.out.rfind('\n', certcheck.out.size() - 2) + 1);
            EXPECT_EQ(std::to_string(report["outcome"].value("code", -1)) + "\n", code) << certcheck.out;
            EXPECT_EQ(report["outcome"].value("exit", -1), certcheck.exitStatus);
            // A message names the file that failed: the PKCS #12 file stands
            // for its PEM conversion.
            std::string message = report["outcome"].value("message", "");
            message = replaced(message, path(name + ".p12"), path(name + ".bundle.pem"));
            EXPECT_EQ(message + "\n" + code, certcheck.out);
            EXPECT_EQ(report["mode"], variant.withCa ? "full" : "pair");
            // certcheck-report on the PEM conversion agrees with certcheck too.
            expectReportAgrees(pemArgs);
        }
    }
    if (!pycaMade_) GTEST_SKIP() << "python3 with pyca/cryptography is missing: only the openssl files were tested";
}

struct BadCase {
    const char* name;
    std::string (*contents)();  // minted when the case runs
    unsigned code;
    const char* id;
    const char* fragment;  // of the finding's text, beside the file's name
    // Whether the file is read: only then can it tell, with no CA given,
    // that it is a PKCS #12 file and so holds the key (the mode is pair).
    bool read = true;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

// 65,536 and 1,000,001 as INTEGERs of three octets.
const std::string kCount65536("\x02\x03\x01\x00\x00", 5);
const std::string kCountOverLimit("\x02\x03\x0f\x42\x41", 5);

struct BadMaterial {
    factory::Chain chain = factory::typicalChain({kHost});
    crypto::KeyPtr otherKey = factory::ecKey();
    X509* leaf() const { return chain.leaf.get(); }
    X509* inter() const { return chain.inter.get(); }
    EVP_PKEY* key() const { return chain.leafKey.get(); }
    std::string good() const { return minted({{leaf(), inter()}, {key()}}); }
};
const BadMaterial& material() {
    static const BadMaterial made;
    return made;
}

constexpr std::size_t kMiB = std::size_t{1} << 20;

const BadCase kBadCases[] = {
    {"truncated", [] { return material().good().substr(0, material().good().size() / 2); }, 202, "pkcs12.malformed",
     "does not parse"},
    {"two keys", [] { return minted({{material().leaf()}, {material().key(), material().otherKey.get()}}); }, 203,
     "bundle.key-count", "more than one private key"},
    {"MAC under another pass phrase",
     [] { return minted({{material().leaf(), material().inter()}, {material().key()}, 2048, 2048, 0, "other"}); }, 203,
     "key.wrong-pass-phrase", "does not verify"},
    {"contents altered under the MAC",
     [] {
         std::string file = material().good();
         const std::size_t leaf = file.find(factory::der(material().leaf()));
         EXPECT_NE(leaf, std::string::npos);
         file[leaf + factory::der(material().leaf()).size() - 1] ^= 1;  // the leaf's signature
         return file;
     },
     203, "key.wrong-pass-phrase", "does not verify"},
    {"no MAC", [] { return minted({{material().leaf(), material().inter()}, {material().key()}, 2048, 0}); }, 203,
     "pkcs12.no-mac", "without a MAC"},
    {"bag of an unknown type",
     [] { return minted({{material().leaf(), material().inter()}, {material().key()}, 2048, 2048, 64}); }, 202,
     "pkcs12.unsupported-bag", "a bag of type secretBag"},
    {"MAC iterations above the bound",
     [] { return withInteger(minted({{material().leaf()}, {material().key()}, 2048, 65536}), kCount65536, kCountOverLimit); },
     203, "key.over-limit", "MAC iteration count of 1000001"},
    {"key iterations above the bound",
     [] { return withInteger(minted({{material().leaf()}, {material().key()}, 65536}), kCount65536, kCountOverLimit); },
     203, "key.over-limit", "iteration count of 1000001"},
    // Just within the cap on input files, a bag of nearly all of it: read
    // whole, its MAC verified, and refused for the bag.
    {"64 MiB within the cap",
     [] { return minted({{material().leaf(), material().inter()}, {material().key()}, 2048, 2048, 64 * kMiB - 8192}); },
     202, "pkcs12.unsupported-bag", "a bag of type secretBag"},
    {"64 MiB past the cap",
     [] { return minted({{material().leaf(), material().inter()}, {material().key()}, 2048, 2048, 64 * kMiB}); }, 202,
     "file.unreadable", "larger than 64 MiB", false},
};

class Pkcs12BadInputs : public Pkcs12Inputs, public testing::WithParamInterface<BadCase> {};

TEST_P(Pkcs12BadInputs, FailWithAFindingNamingTheFile) {
    const BadCase& bad = GetParam();
    const std::string file = dir_->write("bad.p12", bad.contents());
    for (const bool withCa : {true, false}) {
        if (!withCa && !bad.read) continue;
        SCOPED_TRACE(withCa ? "full" : "pair");
        Args args{"--cert", file, "--pass-file", path("pass"), "--host", kHost};
        if (withCa) args.insert(args.begin(), {"--ca", files_.ca});
        const json report = reportOf(args);
        EXPECT_EQ(report["outcome"]["code"], bad.code);
        EXPECT_EQ(report["outcome"]["exit"], 2);
        const json& failed = report["checks"][bad.code == 202 ? 1 : 2];
        EXPECT_EQ(failed["status"], "failed");
        ASSERT_FALSE(failed["findings"].empty());
        const json& finding = failed["findings"][0];
        EXPECT_EQ(finding["id"], bad.id);
        EXPECT_EQ(finding["file"], file);
        const std::string text = finding["text"];
        EXPECT_NE(text.find(file), std::string::npos) << text;
        EXPECT_NE(text.find(bad.fragment), std::string::npos) << text;
        EXPECT_EQ(text.find("Not a server certificate file"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Pkcs12BadInputs, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<BadCase>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

}  // namespace
