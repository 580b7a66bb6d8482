// certcheck-report's inputs beyond PEM, run as a process: DER certificates
// and keys, PKCS #7 certs-only sets (DER and PEM) and standard input. Each
// good file gives the report the outcome certcheck gives on the same
// material written as PEM; each damaged one a finding that names the file;
// certcheck itself still reads PEM only.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

using Args = std::vector<std::string>;

// Makes one DER element. An element's length depends on its finished contents, so nested calls
// build a structure from the inside out.
std::string tlv(unsigned char tag, const std::string& contents) { return factory::tlv(tag, contents); }

// 1.2.840.113549.1.7.2 and .1 (signedData, data).
const std::string kSignedDataOid = tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x02");
// Neither OID contains a zero byte. One that did could not be written this way, because the
// conversion from a literal to std::string stops at the first zero.
const std::string kDataOid = tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x07\x01");

// A SignedData ContentInfo written by hand, for messages openssl
// crl2pkcs7 does not write.
std::string pkcs7(const std::vector<std::string>& certificates, const std::string& signerInfos = "") {
    // The certificates are joined as they are, in the caller's order, which gives the block
    // numbers that the findings name.
    std::string set;
    for (const std::string& cert : certificates) set += cert;
    // The fields follow SignedData's fixed order: version 1, an empty set of digest algorithms,
    // the content type without content, the certificates and the signer infos. The certificates'
    // field is optional and is left out when there are none, while the signer infos are written
    // even when empty.
    const std::string signedData =
        tlv(0x30, tlv(0x02, "\x01") + tlv(0x31, "") + tlv(0x30, kDataOid) + (certificates.empty() ? "" : tlv(0xa0, set)) +
                      tlv(0x31, signerInfos));
    // Tag 0xa0 does two jobs here. Around the certificates it replaces their SET tag; around the
    // whole SignedData it is an extra wrapper that the content type calls for.
    return tlv(0x30, kSignedDataOid + tlv(0xa0, signedData));
}

// Runs a command and returns its standard output, or an empty string when the pipe cannot be
// opened. The exit status is dropped, so a command that fails shows itself through what it did not
// produce.
std::string shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    // Appending by length keeps zero bytes, and a read of nothing ends the loop.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    (void)::pclose(pipe);
    return out;
}

// The search goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" ends. An empty from would match everywhere, so it leaves the
// text as it is.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Holds one chain's certificates and key in PEM and in other forms. The tests compare runs on the
// two, so the files must all come from the same chain.
class DerInputs : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        chain_ = std::make_unique<factory::Chain>(factory::typicalChain({"www.example.test"}));
        const factory::Chain& c = *chain_;
        caPem_ = dir_->write("ca.pem", factory::pem(c.root.get()));
        caDer_ = dir_->write("ca.der", factory::der(c.root.get()));
        leafPem_ = dir_->write("leaf.pem", factory::pem(c.leaf.get()));
        leafDer_ = dir_->write("leaf.der", factory::der(c.leaf.get()));
        bundlePem_ = dir_->write("bundle.pem", factory::pem(c.leaf.get()) + factory::pem(c.inter.get()));
        // Stored with the intermediate first: the leaf must be found.
        const std::string certs = dir_->write("certs.pem", factory::pem(c.inter.get()) + factory::pem(c.leaf.get()));
        // openssl creates these two files itself, so here they are just paths. The tests need the
        // openssl command to be found by the shell.
        p7bPem_ = dir_->path() + "/bundle.p7b";
        p7bDer_ = dir_->path() + "/bundle.p7c";
        shell("openssl crl2pkcs7 -nocrl -certfile " + certs + " -out " + p7bPem_);
        shell("openssl crl2pkcs7 -nocrl -certfile " + certs + " -outform DER -out " + p7bDer_);
        // The traditional form of this RSA key is PKCS #1, the format that the report is expected
        // to name further down.
        keyPem_ = dir_->write("key.pem", factory::traditionalPem(c.leafKey.get()));
        keyDer_ = dir_->write("key.der", factory::traditionalDer(c.leafKey.get()));
    }
    static void TearDownTestSuite() {
        dir_.reset();
        chain_.reset();
    }

    // Runs the tool and returns its parsed report, after checking that the exit status in the
    // report is the one the process gave. A report without one yields -1, which never matches.
    // Standard input is /dev/null unless a test supplies a file, so a run cannot wait for a
    // terminal.
    static nlohmann::json report(const Args& args, const std::string& stdinPath = "/dev/null") {
        const ToolRun run = runReport(args, stdinPath);
        nlohmann::json parsed = nlohmann::json::parse(run.out, nullptr, false);
        EXPECT_TRUE(parsed.is_object()) << run.out << run.err;
        EXPECT_EQ(parsed["outcome"].value("exit", -1), run.exitStatus);
        return parsed;
    }

    // certcheck-report on `args` gives certcheck's verdict on `pemArgs`,
    // the same material as PEM: exit status, code, and message once the
    // files are named alike.
    static void expectSameOutcome(const Args& args, const Args& pemArgs) {
        // certcheck takes its options with one dash, so "--ca" becomes "-ca". File names have no
        // leading "--" and pass through unchanged.
        Args certcheckArgs;
        for (const std::string& arg : pemArgs) certcheckArgs.push_back(arg.starts_with("--") ? arg.substr(1) : arg);
        Args debugArgs = certcheckArgs;
        // With -debug certcheck prints its message before the code, which gives the comparison
        // below both.
        debugArgs.emplace_back("-debug");
        const ToolRun certcheck = runCertcheck(debugArgs);
        const nlohmann::json parsed = report(args);
        // Takes the last line with its newline. Starting at size - 2 skips the final newline: in
        // "success\n0\n" the search finds the one at 7, and the text from 8 is "0\n". If there is
        // no earlier newline, npos + 1 is 0 and the whole output is taken.
        const std::string code = certcheck.out.substr(certcheck.out.rfind('\n', certcheck.out.size() - 2) + 1);
        EXPECT_EQ(std::to_string(parsed["outcome"].value("code", -1)) + "\n", code) << certcheck.out;
        EXPECT_EQ(parsed["outcome"].value("exit", -1), certcheck.exitStatus);
        std::string message = parsed["outcome"].value("message", "");
        // Puts the PEM file's name wherever the message names its counterpart. This pairs the
        // arguments by position, so both lists must have the same options in the same order and
        // the same length.
        for (std::size_t i = 0; i < args.size(); ++i) message = replaced(message, args[i], pemArgs[i]);
        // Message and code must together be certcheck's entire output, so an extra line on its
        // side fails too.
        EXPECT_EQ(message + "\n" + code, certcheck.out);
        // certcheck-report on the PEM files agrees with certcheck too.
        expectReportAgrees(certcheckArgs);
    }

    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline std::unique_ptr<factory::Chain> chain_;
    static inline std::string caPem_, caDer_, leafPem_, leafDer_, bundlePem_, p7bPem_, p7bDer_, keyPem_, keyDer_;
};

// One mix of forms to compare with an all-PEM run. The flags are independent, but derKey has no
// effect unless withKey is set.
struct SameCase {
    const char* name;
    // Which file each role is given as: the PEM file, or its other form.
    bool derCa, derLeaf, derKey;
    bool withKey;
};

TEST_F(DerInputs, DerFilesGiveCertcheckOutcomeOnThePemFiles) {
    // What is compared is the verdict, and it need not be a pass: a leaf alone comes without the
    // intermediate that would link it to the CA.
    const SameCase cases[] = {
        {"DER CA, PEM bundle", true, false, false, true},
        {"DER leaf alone, no issuer in the bundle", false, true, false, false},
        {"DER leaf and DER key, full check", true, true, true, true},
        {"DER key beside PEM certificates", false, false, true, true},
    };
    for (const SameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cert = c.derLeaf ? leafDer_ : bundlePem_;
        // A DER file holds a single certificate, so its PEM counterpart is the leaf by itself.
        // Against the full bundle the two runs would not be checking the same material.
        const std::string certPem = c.derLeaf ? leafPem_ : bundlePem_;
        Args args{"--ca", c.derCa ? caDer_ : caPem_, "--cert", cert, "--host", "www.example.test"};
        Args pemArgs{"--ca", caPem_, "--cert", certPem, "--host", "www.example.test"};
        // The key is added to both lists at the same place, which keeps them parallel for
        // expectSameOutcome.
        if (c.withKey) {
            args.insert(args.end(), {"--key", c.derKey ? keyDer_ : keyPem_});
            pemArgs.insert(pemArgs.end(), {"--key", keyPem_});
        }
        expectSameOutcome(args, pemArgs);
    }
}

TEST_F(DerInputs, Pkcs7SetsGiveCertcheckOutcomeOnTheBundleServerFirst) {
    for (const std::string& p7 : {p7bPem_, p7bDer_}) {
        SCOPED_TRACE(p7);
        const Args args{"--ca", caPem_, "--cert", p7, "--key", keyPem_, "--host", "www.example.test"};
        expectSameOutcome(args, {"--ca", caPem_, "--cert", bundlePem_, "--key", keyPem_, "--host", "www.example.test"});
        const nlohmann::json parsed = report(args);
        EXPECT_EQ(parsed["outcome"]["code"], 0);
        // Stored second, found first; its place in the set names it.
        ASSERT_EQ(parsed["certificates"].size(), 3u);
        EXPECT_EQ(parsed["certificates"][1]["role"], "server");
        // Blocks count from 1 in stored order, so the leaf keeps number 2 although it is listed
        // before the intermediate, which is block 1.
        EXPECT_EQ(parsed["certificates"][1]["block"], 2);
        // This holds for the PEM form of the set as well: a certificate inside the PKCS #7 has no
        // line of its own.
        EXPECT_TRUE(parsed["certificates"][1]["line"].is_null());
        EXPECT_EQ(parsed["certificates"][2]["block"], 1);
        // The chain begins at the leaf and refers to it by file and block.
        EXPECT_EQ(parsed["chain"][0], (nlohmann::json{{"file", p7}, {"block", 2}}));
        bool inferred = false;
        // Picking the leaf out of a set stored in another order has to be mentioned in a hint.
        for (const nlohmann::json& hint : parsed["hints"]) inferred = inferred || hint["id"] == "bundle.order-inferred";
        EXPECT_TRUE(inferred) << parsed["hints"].dump();
    }
}

TEST_F(DerInputs, DerOriginsHaveNoLine) {
    const nlohmann::json parsed = report({"--ca", caDer_, "--cert", leafDer_, "--key", keyDer_, "--host", "www.example.test"});
    for (const nlohmann::json& cert : parsed["certificates"]) {
        // One certificate per DER file, hence block 1 for the CA as well as the leaf.
        EXPECT_EQ(cert["block"], 1);
        EXPECT_TRUE(cert["line"].is_null());
    }
    // The label is a part of PEM, and DER has none; the format has to come from the key's
    // structure.
    EXPECT_EQ(parsed["key"]["label"], "");
    EXPECT_EQ(parsed["key"]["format"], "PKCS #1");
}

// Each DER key form, told apart by its structure: the pair check passes.
TEST_F(DerInputs, DerKeysOfEveryFormLoad) {
    const factory::Chain& c = *chain_;
    factory::Chain ec = factory::typicalChain({"www.example.test"});
    struct KeyCase {
        const char* name;
        std::string der;
        std::string format;
        Args extra;
    };
    // The file ends with a newline that is not part of the key's password, so the last case loads
    // only if the reader drops it.
    const std::string pass = dir_->write("pass", "example\n");
    // The three forms hold the same private key, so one leaf fits them all. The encrypted form is
    // made as PEM and its first block's body is taken as the DER.
    const KeyCase cases[] = {
        {"PKCS #1", factory::traditionalDer(c.leafKey.get()), "PKCS #1", {}},
        {"PKCS #8", factory::pkcs8Der(c.leafKey.get()), "PKCS #8", {}},
        {"encrypted PKCS #8", factory::firstBlock(factory::encryptedPkcs8Pem(c.leafKey.get(), "example")).body,
         "encrypted PKCS #8", {"--pass-file", pass}},
    };
    for (const KeyCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Each round writes k.der again, which works because the run has ended before the next
        // begins. Without --ca the chain is not checked, so the leaf is enough for code 0.
        Args args{"--cert", leafDer_, "--key", dir_->write("k.der", k.der), "--host", "www.example.test"};
        args.insert(args.end(), k.extra.begin(), k.extra.end());
        const nlohmann::json parsed = report(args);
        EXPECT_EQ(parsed["outcome"]["code"], 0) << parsed["outcome"].dump();
        EXPECT_EQ(parsed["key"]["format"], k.format);
    }
}

TEST_F(DerInputs, EcKeyAsSec1Der) {
    // The shared leaf has an RSA key, so this test issues its own certificate. It can be
    // self-signed because no CA is given.
    factory::CertBuilder builder("www.example.test");
    crypto::KeyPtr key = factory::ecKey();
    builder.key(key.get()).dnsNames({"www.example.test"});
    crypto::X509Ptr cert = builder.selfSigned();
    const std::string certDer = dir_->write("ec.der", factory::der(cert.get()));
    // For an EC key the traditional form is SEC 1, where for RSA it is PKCS #1.
    const std::string keyFile = dir_->write("ec-key.der", factory::traditionalDer(key.get()));
    const nlohmann::json parsed = report({"--cert", certDer, "--key", keyFile, "--host", "www.example.test"});
    EXPECT_EQ(parsed["outcome"]["code"], 0) << parsed["outcome"].dump();
    EXPECT_EQ(parsed["key"]["format"], "SEC 1");
}

// A damaged file with the id its finding must have and a piece of the text it must contain.
struct BadCase {
    const char* name;
    std::string contents;
    const char* id;
    const char* fragment;
};

TEST_F(DerInputs, DamagedFilesAreFindingsNamingTheFile) {
    const factory::Chain& c = *chain_;
    const std::string leaf = factory::der(c.leaf.get());
    const std::string inter = factory::der(c.inter.get());
    // Two of the cases are cut at different depths: half a certificate, and a PKCS #7 whose first
    // 300 bytes still include the content type. The two appended characters are the 2 bytes in the
    // expected text. The second leaf of the last case comes from a separate chain, so neither leaf
    // is the other's issuer and both could be the server's.
    const BadCase cases[] = {
        {"truncated DER certificate", leaf.substr(0, leaf.size() / 2), "der.malformed", "is cut short"},
        {"bytes after the DER certificate", leaf + "xx", "der.malformed", "holds 2 bytes after"},
        {"PKCS #7 of no certificate", pkcs7({}), "pkcs7.no-certificate", "holds no certificate"},
        {"PKCS #7 with signer infos", pkcs7({leaf}, tlv(0x30, tlv(0x02, "\x01"))), "pkcs7.signed", "signer infos"},
        {"truncated PKCS #7", pkcs7({leaf, inter}).substr(0, 300), "der.malformed", "is cut short"},
        {"PKCS #7 of two leaves", pkcs7({leaf, factory::der(factory::typicalChain().leaf.get())}), "pkcs7.leaf-ambiguous",
         "blocks 1 and 2"},
    };
    for (const BadCase& bad : cases) {
        SCOPED_TRACE(bad.name);
        const std::string path = dir_->write("bad.bin", bad.contents);
        const nlohmann::json parsed = report({"--ca", caPem_, "--cert", path, "--host", "www.example.test"});
        EXPECT_EQ(parsed["outcome"]["code"], 202);
        // The checks are listed by stage: 0 is the CA, 1 the server's certificate and 2 the key,
        // in line with the codes 201, 202 and 203.
        const nlohmann::json& finding = parsed["checks"][1]["findings"][0];
        EXPECT_EQ(finding["id"], bad.id);
        EXPECT_EQ(finding["file"], path);
        EXPECT_NE(finding["text"].get<std::string>().find(bad.fragment), std::string::npos) << finding["text"];
        EXPECT_NE(finding["text"].get<std::string>().find(path), std::string::npos) << finding["text"];
        // As the CA file, the CA's stage fails; the server's certificate is
        // sought in a bundle only.
        if (bad.id == std::string("pkcs7.leaf-ambiguous")) continue;
        // The bundle is good this time, so the CA file is the one thing that can fail.
        const nlohmann::json asCa = report({"--ca", path, "--cert", bundlePem_, "--host", "www.example.test"});
        EXPECT_EQ(asCa["outcome"]["code"], 201);
        EXPECT_EQ(asCa["checks"][0]["findings"][0]["id"], bad.id);
    }
    // The first 200 bytes of the key are kept. The key's stage is still at index 2 although this
    // run has no CA.
    const nlohmann::json truncatedKey =
        report({"--cert", leafPem_, "--key", dir_->write("cut.der", factory::traditionalDer(c.leafKey.get()).substr(0, 200)),
                "--host", "www.example.test"});
    EXPECT_EQ(truncatedKey["outcome"]["code"], 203);
    EXPECT_EQ(truncatedKey["checks"][2]["findings"][0]["id"], "key.malformed");
}

// certcheck reads PEM only: a DER or PKCS #7 file is what it always was.
TEST_F(DerInputs, CertcheckStillRefusesThem) {
    for (const std::string& file : {leafDer_, p7bDer_, p7bPem_}) {
        SCOPED_TRACE(file);
        const ToolRun run = runCertcheck({"-cert", file, "-key", keyPem_, "-host", "www.example.test"});
        EXPECT_EQ(run.exitStatus, 2);
        // Without -debug the code is the whole output.
        EXPECT_EQ(run.out, "202\n");
    }
    // One file at a time is DER and the others are PEM, so the code tells which file was refused.
    const ToolRun ca = runCertcheck({"-ca", caDer_, "-cert", bundlePem_, "-host", "www.example.test"});
    EXPECT_EQ(ca.out, "201\n");
    const ToolRun key = runCertcheck({"-cert", leafPem_, "-key", keyDer_, "-host", "www.example.test"});
    EXPECT_EQ(key.out, "203\n");
}

TEST_F(DerInputs, DashReadsStandardInput) {
    // The last argument is the file fed to standard input, here DER and in the next run PEM, so
    // the form is recognised on this path too.
    const nlohmann::json cert = report({"--cert", "-", "--key", keyPem_, "--host", "www.example.test"}, leafDer_);
    EXPECT_EQ(cert["outcome"]["code"], 0) << cert["outcome"].dump();
    // The report calls the input "-" like the command line. With no CA given, the server's
    // certificate is the first in the list.
    EXPECT_EQ(cert["certificates"][0]["file"], "-");
    const nlohmann::json key = report({"--cert", leafPem_, "--key", "-", "--host", "www.example.test"}, keyPem_);
    EXPECT_EQ(key["outcome"]["code"], 0) << key["outcome"].dump();
    const nlohmann::json ca = report({"--ca", "-", "--cert", bundlePem_, "--host", "www.example.test"}, caDer_);
    EXPECT_EQ(ca["outcome"]["code"], 0) << ca["outcome"].dump();
}

TEST_F(DerInputs, StandardInputTwiceIsAUsageError) {
    // The pairs include less obvious inputs, the password file and the batch manifest, since a
    // second reader would find the stream already used up whatever its role.
    const Args twice[] = {
        {"--cert", "-", "--key", "-", "--host", "www.example.test"},
        {"--ca", "-", "--cert", "-", "--host", "www.example.test"},
        {"--cert", leafPem_, "--key", "-", "--pass-file", "-", "--host", "www.example.test"},
        {"--batch", "-", "--ca", "-"},
    };
    for (const Args& args : twice) {
        SCOPED_TRACE(testing::PrintToString(args));
        const ToolRun run = runReport(args);
        EXPECT_EQ(run.exitStatus, 2);
        // The refusal is a usage error on the error stream, with no report.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("standard input can be read once"), std::string::npos) << run.err;
    }
}

}  // namespace
