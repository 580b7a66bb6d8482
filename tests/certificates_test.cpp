#include "certificates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string der(const X509* cert) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(cert, &out);
    std::string bytes(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return bytes;
}

// A PEM block of any label around any bytes.
std::string pemBlock(const std::string& label, const std::string& bytes) {
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return "-----BEGIN " + label + "-----\n" + encoded + "\n-----END " + label + "-----\n";
}

// The material every case draws on, minted once.
struct Material {
    factory::Chain chain = factory::typicalChain();
    crypto::X509Ptr secondInter = factory::CertBuilder("Second Intermediate")
                                      .key(factory::rsaKey(3).get())
                                      .asCA()
                                      .signedBy(chain.root.get(), chain.rootKey.get());
    std::string root = factory::pem(chain.root.get());
    std::string inter = factory::pem(chain.inter.get());
    std::string inter2 = factory::pem(secondInter.get());
    std::string leaf = factory::pem(chain.leaf.get());
    std::string key = factory::traditionalPem(chain.leafKey.get());
};

const Material& material() {
    static const Material m;
    return m;
}

using Contents = std::function<std::string(const Material&)>;

// Contents that stand for a path that does not exist and for a directory.
const std::string kMissing = "<missing>";
const std::string kDirectory = "<directory>";

std::string place(const factory::TempDir& dir, const char* name, const std::string& contents) {
    if (contents == kDirectory) return dir.path();
    if (contents == kMissing) return dir.path() + "/absent.pem";
    return dir.write(name, contents);
}

// `fragment` with "%s" standing for `path`.
std::string withPath(std::string fragment, const std::string& path) {
    if (std::size_t at = fragment.find("%s"); at != std::string::npos) fragment.replace(at, 2, path);
    return fragment;
}

const std::string kNotCertificate = "block 1 of %s is not a valid X.509 certificate: ";

struct CaCase {
    const char* name;
    Contents contents;
    std::string error;  // a fragment of the error ("%s" stands for the path); empty: success
};

// Failures name the case, not its bytes.
void PrintTo(const CaCase& c, std::ostream* os) { *os << c.name; }

class GetCA : public testing::TestWithParam<CaCase> {};

TEST_P(GetCA, LoadsTheFirstBlock) {
    const CaCase& c = GetParam();
    factory::TempDir dir;
    const std::string path = place(dir, "ca.pem", c.contents(material()));
    Certificates set;
    Error err = set.getCA(path);
    if (c.error.empty()) {
        ASSERT_FALSE(err) << err.message();
        ASSERT_TRUE(set.caCert);
        EXPECT_EQ(set.caCert->der(), factory::der(material().chain.root.get()));
        return;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(contains(err.message(), withPath(c.error, path))) << err.message();
    EXPECT_FALSE(set.caCert);
}

INSTANTIATE_TEST_SUITE_P(
    Files, GetCA,
    testing::Values(
        CaCase{"Certificate", [](const Material& m) { return m.root; }, ""},
        CaCase{"TextBefore", [](const Material& m) { return "subject=CN=Root\n" + m.root; }, ""},
        CaCase{"OnlyFirstBlockCounts", [](const Material& m) { return m.root + m.inter + m.key + "junk"; }, ""},
        CaCase{"LabelIgnored", [](const Material& m) { return pemBlock("X509 CRL", der(m.chain.root.get())); }, ""},
        CaCase{"DamagedBlockPassedOver",
               [](const Material& m) { return "-----BEGIN CERTIFICATE-----\n#\n-----END CERTIFICATE-----\n" + m.root; },
               ""},
        CaCase{"Missing", [](const Material&) { return kMissing; }, "cannot read %s: No such file or directory"},
        CaCase{"Directory", [](const Material&) { return kDirectory; }, "cannot read %s: Is a directory"},
        CaCase{"EmptyFile", [](const Material&) { return ""; }, "Not a ca certificate file"},
        CaCase{"TextOnly", [](const Material&) { return "no certificate here\n"; }, "Not a ca certificate file"},
        CaCase{"FirstBlockKey", [](const Material& m) { return m.key + m.root; }, kNotCertificate},
        CaCase{"TrailingBytesAfterDer",
               [](const Material& m) { return pemBlock("CERTIFICATE", der(m.chain.root.get()) + '\0'); },
               kNotCertificate}),
    [](const testing::TestParamInfo<CaCase>& info) { return std::string(info.param.name); });

struct BundleCase {
    const char* name;
    Contents contents;
    std::size_t intermediates;  // on success
    std::string error;          // as in CaCase
    bool keepsLeaf = false;     // on failure: a later block failed after the leaf loaded
};

void PrintTo(const BundleCase& c, std::ostream* os) { *os << c.name; }

class GetCerts : public testing::TestWithParam<BundleCase> {};

TEST_P(GetCerts, LoadsLeafThenIntermediates) {
    const BundleCase& c = GetParam();
    const Material& m = material();
    factory::TempDir dir;
    const std::string path = place(dir, "bundle.pem", c.contents(m));
    Certificates set;
    Error err = set.getCerts(path);
    if (c.error.empty()) {
        ASSERT_FALSE(err) << err.message();
        ASSERT_TRUE(set.serverCert);
        EXPECT_EQ(set.serverCert->der(), factory::der(m.chain.leaf.get()));
        ASSERT_TRUE(set.interCerts);
        EXPECT_EQ(set.interCerts->size(), c.intermediates);
        if (c.intermediates > 0) {
            EXPECT_TRUE(set.interCerts->contains(*factory::model(m.chain.inter)));
        }
        return;
    }
    ASSERT_TRUE(err);
    EXPECT_TRUE(contains(err.message(), withPath(c.error, path))) << err.message();
    EXPECT_EQ(static_cast<bool>(set.serverCert), c.keepsLeaf);
    EXPECT_FALSE(set.interCerts);
}

INSTANTIATE_TEST_SUITE_P(
    Files, GetCerts,
    testing::Values(
        BundleCase{"OnlyLeaf", [](const Material& m) { return m.leaf; }, 0, ""},
        BundleCase{"LeafTwoIntermediatesTrailingText",
                   [](const Material& m) { return m.leaf + m.inter + m.inter2 + "trailing text\n"; }, 2, ""},
        BundleCase{"TextBeforeFirstBlock", [](const Material& m) { return "Bag Attributes\n" + m.leaf + m.inter; }, 1,
                   ""},
        BundleCase{"CrlfLineEnds",
                   [](const Material& m) {
                       std::string crlf;
                       for (char ch : m.leaf + m.inter) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
                       return crlf;
                   },
                   1, ""},
        BundleCase{"LabelsIgnored",
                   [](const Material& m) {
                       return pemBlock("TRUSTED CERTIFICATE", der(m.chain.leaf.get())) +
                              pemBlock("RSA PRIVATE KEY", der(m.chain.inter.get()));
                   },
                   1, ""},
        BundleCase{"DamagedBlockPassedOver",
                   [](const Material& m) { return m.leaf + "-----BEGIN X-----\n#\n-----END X-----\n" + m.inter; }, 1,
                   ""},
        BundleCase{"Missing", [](const Material&) { return kMissing; }, 0, "cannot read %s: No such file or directory"},
        BundleCase{"EmptyFile", [](const Material&) { return ""; }, 0, "Not a server certificate file"},
        BundleCase{"TextOnly", [](const Material&) { return "-----BEGIN nothing\n"; }, 0,
                   "Not a server certificate file"},
        BundleCase{"FirstBlockKey", [](const Material& m) { return m.key + m.leaf; }, 0, kNotCertificate},
        BundleCase{"SecondBlockKey", [](const Material& m) { return m.leaf + m.key + m.inter; }, 0,
                   "block 2 of %s is not a valid X.509 certificate: ", true},
        BundleCase{"ThirdBlockTrailingBytes",
                   [](const Material& m) {
                       return m.leaf + m.inter + pemBlock("CERTIFICATE", der(m.secondInter.get()) + "x");
                   },
                   0, "block 3 of %s is not a valid X.509 certificate: ", true}),
    [](const testing::TestParamInfo<BundleCase>& info) { return std::string(info.param.name); });

// The binary in chain mode: a loading failure is the message line (with
// -debug), then the code, and the loader's exit status.
struct RunCase {
    const char* name;
    Contents ca;
    Contents bundle;
    int exitStatus;
    std::string code;
    std::string message;  // first line of stdout; "%s" stands for the failing file's path
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class LoadingRun : public testing::TestWithParam<RunCase> {};

TEST_P(LoadingRun, ReportsMessageThenCode) {
    const RunCase& c = GetParam();
    const Material& m = material();
    factory::TempDir dir;
    const std::string caPath = place(dir, "ca.pem", c.ca(m));
    const std::string bundlePath = place(dir, "bundle.pem", c.bundle(m));
    ToolRun run = runCertcheck({"-debug", "-ca", caPath, "-cert", bundlePath, "-host", "www.example.test"});
    const std::string failing = c.code == "201" ? caPath : bundlePath;
    const std::string message = withPath(c.message, failing);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.out.substr(0, message.size()), message) << run.out;
    EXPECT_TRUE(run.out.ends_with("\n" + c.code + "\n")) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
    EXPECT_EQ(run.err, "");
}

const Contents kRoot = [](const Material& m) { return m.root; };
const Contents kBundle = [](const Material& m) { return m.leaf + m.inter; };

INSTANTIATE_TEST_SUITE_P(
    ChainMode, LoadingRun,
    testing::Values(
        RunCase{"CaMissing", [](const Material&) { return kMissing; }, kBundle, 2, "201",
                "cannot read %s: No such file or directory"},
        RunCase{"CaDirectory", [](const Material&) { return kDirectory; }, kBundle, 2, "201",
                "cannot read %s: Is a directory"},
        RunCase{"CaEmpty", [](const Material&) { return ""; }, kBundle, 2, "201", "Not a ca certificate file"},
        RunCase{"CaIsKey", [](const Material& m) { return m.key; }, kBundle, 2, "201", kNotCertificate},
        RunCase{"BundleMissing", kRoot, [](const Material&) { return kMissing; }, 2, "202",
                "cannot read %s: No such file or directory"},
        RunCase{"BundleTextOnly", kRoot, [](const Material&) { return "text\n"; }, 2, "202",
                "Not a server certificate file"},
        RunCase{"BundleSecondBlockKey", kRoot, [](const Material& m) { return m.leaf + m.key; }, 2, "202",
                "block 2 of %s is not a valid X.509 certificate: "}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(LoadingRunQuiet, PrintsOnlyTheCodeWithoutDebug) {
    factory::TempDir dir;
    ToolRun run = runCertcheck({"-ca", dir.write("ca.pem", ""), "-cert", dir.write("b.pem", material().leaf),
                                "-host", "www.example.test"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "201\n");
}

}  // namespace
