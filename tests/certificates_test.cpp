/*
 * Tests how Certificates reads PEM files: getCA() takes the first block that decodes, getCerts()
 * takes a leaf and then intermediates, and both report a failure with an id and a message. Table
 * rows hold functions that build file contents from one shared Material; a test body calls the
 * function, place() turns the result into a path, and the loader's Error and members are compared
 * with the row. Malformed inputs come from editing DER and wrapping it again with pemBlock().
 * Further tests load the system's own roots and run the tool itself, comparing its output and exit
 * status.
 */
#include "certificates.h"

#include <gtest/gtest.h>
#include <openssl/asn1err.h>
#include <openssl/err.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// With a null output pointer i2d_X509 allocates the buffer itself, so the bytes are copied into
// the string before OPENSSL_free releases it.
std::string der(const X509* cert) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(cert, &out);
    std::string bytes(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
    OPENSSL_free(out);
    return bytes;
}

// A PEM block of any label around any bytes.
std::string pemBlock(const std::string& label, const std::string& bytes) {
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // terminating NUL, hence the extra 1. For 200 bytes: (200 + 2) / 3 = 67 groups, 268
    // characters, 269 bytes of room.
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    // The returned length leaves out the NUL, so this cuts it off; otherwise it would land in the
    // PEM text before the END line. The base64 stays on one long line, without the usual breaks.
    encoded.resize(static_cast<std::size_t>(length));
    return "-----BEGIN " + label + "-----\n" + encoded + "\n-----END " + label + "-----\n";
}

// The material every case draws on, minted once.
struct Material {
    // Members are initialised in the order they are declared, and those below read `chain`,
    // directly or through `secondInter` and caFalse(), so it has to stay first.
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
    // An authorityKeyIdentifier is a SEQUENCE, but this extension holds an INTEGER (tag 0x02). The
    // rest of the certificate is properly built and signed, so the bundle case can expect the
    // reason "wrong tag" for this extension.
    std::string malformedAki = factory::pem(factory::CertBuilder("Bad AKI CA")
                                                .noKeyIdentifiers()
                                                .asCA()
                                                .rawExtension("2.5.29.35", factory::tlv(0x02, "\x01"), false)
                                                .signedBy(chain.root.get(), chain.rootKey.get())
                                                .get());
    // The base64 and the PEM frame are intact; the DER inside stops after 200 bytes, short of the
    // length its outer header declares. The loader therefore gets past the PEM layer and fails in
    // the certificate.
    std::string truncated = pemBlock("CERTIFICATE", der(secondInter.get()).substr(0, 200));
    // The leaf with `cA FALSE` written out in basicConstraints, signed again
    // by its issuer: taken, as issuers write it.
    std::string caFalseLeaf = pemBlock("CERTIFICATE", caFalse());

private:
    std::string caFalse() const {
        // The extensions are the last field of a version 3 TBSCertificate, wrapped in a [3] tag.
        // Going down from fields.back() through its single SEQUENCE gives the list of extensions.
        std::vector<std::string> fields = factory::tbsFieldsOf(factory::der(chain.leaf.get()));
        std::vector<std::string> list = factory::childrenOf(factory::childrenOf(fields.back()).at(0));
        // Appends a critical basicConstraints whose value is a SEQUENCE holding BOOLEAN 0. DER
        // normally omits a field equal to its default, which is what makes this form worth a case.
        // The zero byte is built with std::string(1, '\0') because a "\0" literal would convert to
        // an empty string.
        list.push_back(factory::extensionDer("2.5.29.19", factory::tlv(0x30, factory::tlv(0x01, std::string(1, '\0'))), "\x01\x01\xff"));
        std::string all;
        for (const std::string& extension : list) all += extension;
        // Wraps the longer list again from the inside out, SEQUENCE (0x30) and then [3] (0xa3), so
        // that both lengths cover the added extension.
        fields.back() = factory::tlv(0xa3, factory::tlv(0x30, all));
        // The edit changes the signed bytes, so the intermediate's key signs them anew; the tool
        // run with this leaf expects a full success, signature check included.
        return factory::resigned(factory::der(chain.leaf.get()), fields, chain.interKey.get());
    }
};

// Built on the first call and shared from then on. Rows store functions instead of finished
// strings, so listing the tests mints no keys. The reference is const, so one case cannot alter
// the material of the next.
const Material& material() {
    static const Material m;
    return m;
}

using Contents = std::function<std::string(const Material&)>;

// Contents that stand for a path that does not exist and for a directory.
const std::string kMissing = "<missing>";
// Like kMissing, this is compared with the whole contents in place(), so no case can use either
// text as real file contents.
const std::string kDirectory = "<directory>";

// Returns the path to hand to the loader. For kDirectory that is the temporary directory itself,
// and for kMissing a name in it that no test here writes; other contents, the empty string
// included, are written to `name`.
std::string place(const factory::TempDir& dir, const char* name, const std::string& contents) {
    if (contents == kDirectory) return dir.path();
    if (contents == kMissing) return dir.path() + "/absent.pem";
    return dir.write(name, contents);
}

// `fragment` with "%s" standing for `path`.
std::string withPath(std::string fragment, const std::string& path) {
    // Replaces the first "%s" and no later one; a fragment without it comes back unchanged.
    if (std::size_t at = fragment.find("%s"); at != std::string::npos) fragment.replace(at, 2, path);
    return fragment;
}

// Stops before the reason, so the rows using it pin down the block, the path and the wording but
// not why the decoder refused the bytes.
const std::string kNotCertificate = "block 1 of %s is not a valid X.509 certificate: ";

// One file and the result expected from getCA(). An empty `error` marks a success row, where `id`
// is not looked at.
struct CaCase {
    const char* name;
    Contents contents;
    std::string error;         // a fragment of the error ("%s" stands for the path); empty: success
    std::string_view id = {};  // the error's finding id
};

// Failures name the case, not its bytes.
void PrintTo(const CaCase& c, std::ostream* os) { *os << c.name; }

class GetCA : public testing::TestWithParam<CaCase> {};

// On success the loaded certificate must equal the chain's root byte for byte in DER, so a row may
// vary the label or the surrounding text freely. On failure the id, the message and the absence of
// a CA certificate are checked.
TEST_P(GetCA, LoadsTheFirstBlock) {
    const CaCase& c = GetParam();
    factory::TempDir dir;
    const std::string path = place(dir, "ca.pem", c.contents(material()));
    Certificates set;
    Error err = set.getCA(path);
    // The ASSERT lines leave the test at once, which keeps a failed load from reaching the
    // dereference of caCert below.
    if (c.error.empty()) {
        ASSERT_FALSE(err) << err.message();
        ASSERT_TRUE(set.caCert);
        EXPECT_EQ(set.caCert->der(), factory::der(material().chain.root.get()));
        return;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.id(), c.id) << err.message();
    EXPECT_TRUE(contains(err.message(), withPath(c.error, path))) << err.message();
    // A failed load must leave no CA certificate behind that a caller could mistake for a loaded
    // one.
    EXPECT_FALSE(set.caCert);
}

// Two kinds of bad block are told apart. One whose body is not base64 ("#") is passed over and the
// next block counts as the first. One that decodes to something other than a certificate, such as
// a key or a root followed by one extra byte, ends the load even if a good root follows.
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
        CaCase{"Missing", [](const Material&) { return kMissing; }, "cannot read %s: No such file or directory",
               "file.unreadable"},
        CaCase{"Directory", [](const Material&) { return kDirectory; }, "cannot read %s: Is a directory",
               "file.unreadable"},
        CaCase{"EmptyFile", [](const Material&) { return ""; }, "Not a ca certificate file", "pem.no-block"},
        CaCase{"TextOnly", [](const Material&) { return "no certificate here\n"; }, "Not a ca certificate file",
               "pem.no-block"},
        CaCase{"FirstBlockKey", [](const Material& m) { return m.key + m.root; }, kNotCertificate,
               "certificate.malformed"},
        CaCase{"TrailingBytesAfterDer",
               [](const Material& m) { return pemBlock("CERTIFICATE", der(m.chain.root.get()) + '\0'); },
               kNotCertificate, "certificate.malformed"}),
    [](const testing::TestParamInfo<CaCase>& info) { return std::string(info.param.name); });

// One bundle and the result expected from getCerts(). `intermediates` is read in success rows and
// `keepsLeaf` in failure rows; the other kind leaves them at 0 or false.
struct BundleCase {
    const char* name;
    Contents contents;
    std::size_t intermediates;  // on success
    std::string error;          // as in CaCase
    std::string_view id = {};   // as in CaCase
    bool keepsLeaf = false;     // on failure: a later block failed after the leaf loaded
};

void PrintTo(const BundleCase& c, std::ostream* os) { *os << c.name; }

class GetCerts : public testing::TestWithParam<BundleCase> {};

// The first block must become serverCert and the rest interCerts. On success interCerts is set
// even for a bundle with a leaf alone, where its size is 0.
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
        // The success rows with intermediates put `inter` among them, so it is the one looked up;
        // a second one is checked through the size alone.
        if (c.intermediates > 0) {
            EXPECT_TRUE(set.interCerts->contains(*factory::model(m.chain.inter)));
        }
        return;
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err.id(), c.id) << err.message();
    EXPECT_TRUE(contains(err.message(), withPath(c.error, path))) << err.message();
    // A failure in block 1 leaves both members empty. From block 2 on both are set, even when the
    // failing block is the second and no intermediate was loaded before it.
    EXPECT_EQ(static_cast<bool>(set.serverCert), c.keepsLeaf);
    // The intermediates before the failing block stay, for a report to show.
    EXPECT_EQ(static_cast<bool>(set.interCerts), c.keepsLeaf);
}

// Block numbers in the messages start at 1 with the leaf. SecondBlockKey puts a good intermediate
// after the key, so a loader that skipped the key and went on would fail the row. The TextOnly row
// opens like a PEM header but lacks the closing dashes, so it holds no block.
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
                       // Both arms are strings so that the conditional has one type; a line feed
                       // becomes two characters and the others are copied as they are.
                       for (char ch : m.leaf + m.inter) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
                       return crlf;
                   },
                   1, ""},
        BundleCase{"LabelsIgnored",
                   [](const Material& m) {
                       // Both labels are wrong for what they hold, plain certificates, so the row
                       // passes only if position, not label, decides which is the leaf.
                       return pemBlock("TRUSTED CERTIFICATE", der(m.chain.leaf.get())) +
                              pemBlock("RSA PRIVATE KEY", der(m.chain.inter.get()));
                   },
                   1, ""},
        BundleCase{"DamagedBlockPassedOver",
                   [](const Material& m) { return m.leaf + "-----BEGIN X-----\n#\n-----END X-----\n" + m.inter; }, 1,
                   ""},
        BundleCase{"Missing", [](const Material&) { return kMissing; }, 0, "cannot read %s: No such file or directory",
                   "file.unreadable"},
        BundleCase{"EmptyFile", [](const Material&) { return ""; }, 0, "Not a server certificate file", "pem.no-block"},
        BundleCase{"TextOnly", [](const Material&) { return "-----BEGIN nothing\n"; }, 0,
                   "Not a server certificate file", "pem.no-block"},
        BundleCase{"FirstBlockKey", [](const Material& m) { return m.key + m.leaf; }, 0, kNotCertificate,
                   "certificate.malformed"},
        BundleCase{"SecondBlockKey", [](const Material& m) { return m.leaf + m.key + m.inter; }, 0,
                   "block 2 of %s is not a valid X.509 certificate: ", "certificate.malformed", true},
        BundleCase{"ThirdBlockTrailingBytes",
                   [](const Material& m) {
                       // The extra "x" lies past the end the DER header declares but inside valid
                       // base64, so the certificate itself decodes and the leftover byte is the
                       // fault.
                       return m.leaf + m.inter + pemBlock("CERTIFICATE", der(m.secondInter.get()) + "x");
                   },
                   0, "block 3 of %s is not a valid X.509 certificate: ", "certificate.malformed", true},
        // A CA whose authority key identifier does not decode is refused
        // itself, with its own reason, before the truncated block after it.
        BundleCase{"MalformedAkiThenTruncated",
                   [](const Material& m) { return m.leaf + m.malformedAki + m.truncated; }, 0,
                   "block 2 of %s is not a valid X.509 certificate: the authorityKeyIdentifier (2.5.29.35) extension "
                   "does not decode: wrong tag",
                   "certificate.malformed", true},
        BundleCase{"TruncatedThirdBlock", [](const Material& m) { return m.leaf + m.inter + m.truncated; }, 0,
                   "block 3 of %s is not a valid X.509 certificate: cut short in the certificate",
                   "certificate.malformed", true}),
    [](const testing::TestParamInfo<BundleCase>& info) { return std::string(info.param.name); });

// Errors libcrypto queued before the loader ran are not the block's reason.
TEST(GetCertsErrors, ReasonIsTheBlocksOwn) {
    const Material& m = material();
    factory::TempDir dir;
    const std::string path = dir.write("bundle.pem", m.leaf + m.inter + m.truncated);
    // Puts a "wrong tag" error in libcrypto's queue, a reason different from the one the truncated
    // block gives. A loader that reported the oldest queued error would say "wrong tag" and fail
    // the exact comparison below.
    ERR_raise(ERR_LIB_ASN1, ASN1_R_WRONG_TAG);
    Certificates set;
    Error err = set.getCerts(path);
    EXPECT_EQ(err.message(), "block 3 of " + path + " is not a valid X.509 certificate: cut short in the certificate");
    // The queue belongs to the thread and outlives the test, so it is emptied here for the tests
    // that follow.
    ERR_clear_error();
}

// An extension to repeat: its dotted OID and the DER of its value. withDuplicate() reads just
// these two; `shown` serves the expected message.
struct DuplicateCase {
    const char* name;
    std::string oid;
    std::string value;
    std::string shown;  // how the message names it
};

// Mints a certificate whose extensions are the usual ones plus `extension`
// twice; the signature does not matter to loading.
std::string withDuplicate(const X509* cert, const DuplicateCase& c) {
    const std::string der = factory::der(cert);
    // Same descent as in Material::caFalse(): last TBS field, the SEQUENCE inside it, then the
    // extensions.
    std::vector<std::string> list = factory::childrenOf(factory::childrenOf(factory::tbsFieldsOf(der).back()).at(0));
    std::vector<std::string> kept;
    for (const std::string& extension : list) {
        // The first element of an extension is its OID. Dropping those already present makes the
        // count exactly two; a certificate that came with a keyUsage would otherwise end up with
        // three.
        if (factory::childrenOf(extension).at(0) != factory::oidDer(c.oid)) kept.push_back(extension);
    }
    kept.push_back(factory::extensionDer(c.oid, c.value));
    kept.push_back(factory::extensionDer(c.oid, c.value));
    return pemBlock("CERTIFICATE", factory::withExtensionList(der, kept));
}

class DuplicateExtension : public testing::TestWithParam<DuplicateCase> {};

void PrintTo(const DuplicateCase& c, std::ostream* os) { *os << c.name; }

// RFC 5280 §4.2: an extension appears at most once. The CA file and every
// position of the bundle are held to it.
TEST_P(DuplicateExtension, RefusesTheBlockNamingTheExtension) {
    const DuplicateCase& c = GetParam();
    const Material& m = material();
    factory::TempDir dir;
    // The message is compared whole, unlike in the tables above, so nothing may follow the reason.
    const std::string why = " is not a valid X.509 certificate: the extension " + c.shown + " appears more than once";
    const std::string caPath = dir.write("ca.pem", withDuplicate(m.chain.root.get(), c));
    const Error ca = Certificates().getCA(caPath);
    EXPECT_EQ(ca.id(), "certificate.malformed");
    EXPECT_EQ(ca.message(), "block 1 of " + caPath + why);
    // The repeated extension sits in the leaf, then the second block, then the third, with sound
    // blocks before it, so bundle number n must fail at block n.
    const std::vector<std::string> bundles = {
        withDuplicate(m.chain.leaf.get(), c) + m.inter,
        m.leaf + withDuplicate(m.chain.inter.get(), c),
        m.leaf + m.inter + withDuplicate(m.secondInter.get(), c),
    };
    // Counts from 1 because `block` is also the block number expected in the message; the vector
    // is read at block - 1.
    for (size_t block = 1; block <= bundles.size(); ++block) {
        const std::string path = dir.write("bundle" + std::to_string(block) + ".pem", bundles[block - 1]);
        const Error bundle = Certificates().getCerts(path);
        EXPECT_EQ(bundle.id(), "certificate.malformed");
        // The finding must carry the place as data, path and block number, besides the text. The
        // inner parentheses keep the macro from splitting the braces at the comma.
        EXPECT_EQ(bundle.finding().certificate, (BlockRef{path, block}));
        EXPECT_EQ(bundle.message(), "block " + std::to_string(block) + " of " + path + why);
    }
}

// The values are well formed for their extensions, so the repetition is the sole reason to refuse
// the block. An OID without a known name is shown by its number alone.
INSTANTIATE_TEST_SUITE_P(
    Extensions, DuplicateExtension,
    testing::Values(
        DuplicateCase{"SubjectKeyId", "2.5.29.14", factory::tlv(0x04, "id"), "subjectKeyIdentifier (2.5.29.14)"},
        DuplicateCase{"AuthorityKeyId", "2.5.29.35", factory::tlv(0x30, factory::tlv(0x80, "id")),
                      "authorityKeyIdentifier (2.5.29.35)"},
        DuplicateCase{"BasicConstraints", "2.5.29.19", factory::tlv(0x30, factory::tlv(0x01, "\xff")),
                      "basicConstraints (2.5.29.19)"},
        DuplicateCase{"KeyUsage", "2.5.29.15", factory::tlv(0x03, "\x01\x06"), "keyUsage (2.5.29.15)"},
        DuplicateCase{"CertificatePolicies", "2.5.29.32",
                      factory::tlv(0x30, factory::tlv(0x30, factory::tlv(0x06, std::string("\x55\x1d\x20\x00", 4)))),
                      "certificatePolicies (2.5.29.32)"},
        DuplicateCase{"CrlDistributionPoints", "2.5.29.31",
                      factory::tlv(0x30, factory::tlv(0x30, factory::tlv(0xa0, factory::tlv(0xa0, factory::tlv(0x86, "http://crl.test/"))))),
                      "crlDistributionPoints (2.5.29.31)"},
        DuplicateCase{"Unknown", "1.3.6.1.4.1.99999.1", factory::tlv(0x05, ""), "1.3.6.1.4.1.99999.1"}),
    [](const testing::TestParamInfo<DuplicateCase>& info) { return std::string(info.param.name); });

// Every root the distribution installs loads as the CA file and as a bundle.
TEST(SystemRoots, EveryRootLoads) {
    const std::filesystem::path store = "/etc/ssl/certs";
    std::error_code missing;
    // The error_code overload reports a missing directory as false instead of throwing, so a
    // system without this store skips the test.
    if (!std::filesystem::is_directory(store, missing)) GTEST_SKIP() << "no " << store;
    size_t roots = 0;
    for (const auto& entry : std::filesystem::directory_iterator(store)) {
        // Leaves out entries with other extensions, such as hash-named links to the same
        // certificates.
        if (entry.path().extension() != ".pem") continue;
        ++roots;
        // One object takes the same file through both loaders. The EXPECT checks let the loop go
        // on, so a run lists all roots that fail, not just the first.
        Certificates set;
        Error ca = set.getCA(entry.path());
        EXPECT_FALSE(ca) << ca.message();
        Error bundle = set.getCerts(entry.path());
        EXPECT_FALSE(bundle) << bundle.message();
    }
    // A store without .pem files is reported as skipped, since a pass would suggest that roots had
    // been tried.
    if (roots == 0) GTEST_SKIP() << "no roots under " << store;
}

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

// Runs the tool with both files in one directory and compares exit status, message line, code line
// and stderr. Exit status 2 is shared by both kinds of loading failure; the code tells them apart,
// 201 for the CA file and 202 for the bundle.
TEST_P(LoadingRun, ReportsMessageThenCode) {
    const RunCase& c = GetParam();
    const Material& m = material();
    factory::TempDir dir;
    const std::string caPath = place(dir, "ca.pem", c.ca(m));
    const std::string bundlePath = place(dir, "bundle.pem", c.bundle(m));
    ToolRun run = runBoth({"-debug", "-ca", caPath, "-cert", bundlePath, "-host", "www.example.test"});
    // Picks the path that replaces "%s". The success row, with code 0, falls to the bundle path,
    // which has no effect as its message holds no "%s".
    const std::string failing = c.code == "201" ? caPath : bundlePath;
    const std::string message = withPath(c.message, failing);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    // Compares a prefix, since some expected messages stop before the reason. If the output is
    // shorter than the message, substr returns what there is and the comparison fails with the
    // output shown.
    EXPECT_EQ(run.out.substr(0, message.size()), message) << run.out;
    // The leading line feed makes the code a line of its own: "success\n0\n" matches for code 0,
    // but an output ending in "10\n" would not.
    EXPECT_TRUE(run.out.ends_with("\n" + c.code + "\n")) << run.out;
    // Two line feeds mean one message line and one code line, so a message broken over lines or an
    // extra report fails here.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
    EXPECT_EQ(run.err, "");
}

// The sound half of a run: CA failures are paired with kBundle and bundle failures with kRoot, so
// the code can come from one file alone.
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
                "block 2 of %s is not a valid X.509 certificate: "},
        RunCase{"CaWithAnExtensionTwice",
                [](const Material& m) {
                    // The name and the shown text stay empty because withDuplicate() does not read
                    // them.
                    return withDuplicate(m.chain.root.get(), {"", "2.5.29.14", factory::tlv(0x04, "id"), ""});
                },
                kBundle, 2, "201",
                "block 1 of %s is not a valid X.509 certificate: the extension subjectKeyIdentifier (2.5.29.14) "
                "appears more than once"},
        RunCase{"LeafWithCaFalseWrittenOut", kRoot, [](const Material& m) { return m.caFalseLeaf + m.inter; }, 0, "0",
                "success"}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// The empty CA file is the sole fault, as the bundle holds a good leaf. Without -debug the message
// line disappears, while the code and exit status stay the same as in the CaEmpty row.
TEST(LoadingRunQuiet, PrintsOnlyTheCodeWithoutDebug) {
    factory::TempDir dir;
    ToolRun run = runBoth({"-ca", dir.write("ca.pem", ""), "-cert", dir.write("b.pem", material().leaf),
                                "-host", "www.example.test"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "201\n");
}

}  // namespace
