// The one reader of certificate files: which entries a file yields, their
// numbers, lines and labels, what it passes over, and that it reads no
// further than it is asked.

#include "certificate_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "cert_factory.h"

namespace {

using factory::CertBuilder;

// The PEM texts are made from the certificates, so they must stay declared after them. The private
// key gives a block that is well formed but holds no certificate.
struct Material {
    crypto::X509Ptr rootA = CertBuilder("Root A").asCA().selfSigned();
    crypto::X509Ptr rootB = CertBuilder("Root B").key(factory::rsaKey(1).get()).asCA().selfSigned();
    std::string a = factory::pem(rootA.get());
    std::string b = factory::pem(rootB.get());
    std::string key = factory::traditionalPem(factory::rsaKey(2).get());  // "RSA PRIVATE KEY"
};

// Built on first use and shared from then on, so the keys and certificates are made once for the
// tests that need them.
const Material& material() {
    static const Material m;
    return m;
}

// Swaps the label in both boundary lines; the text must hold a CERTIFICATE block. Searching for
// "BEGIN CERTIFICATE" and "END CERTIFICATE" in turn leaves the second match intact after the first
// replacement.
std::string relabelled(const std::string& pem, const std::string& label) {
    std::string text = pem;
    for (const char* boundary : {"BEGIN ", "END "}) {
        const std::size_t at = text.find(std::string(boundary) + "CERTIFICATE");
        text.replace(at + std::string(boundary).size(), std::string("CERTIFICATE").size(), label);
    }
    return text;
}

// One part of a file; an entry when `number` is set, and where it starts
// is its BEGIN line.
struct Part {
    // A function, not a string, because the case list is built when tests are registered; the
    // material is made when the test asks for the text.
    std::function<std::string(const Material&)> text;
    std::size_t number = 0;  // the entry it must be, from 1; 0: no entry
    std::string label;
    bool loads = false;
    bool undecodable = false;  // passed over, its line noted for a report
};

Part textOf(std::function<std::string(const Material&)> make) {
    Part part;
    part.text = std::move(make);
    return part;
}
Part text(std::string words) {
    // Captures the words by value, as the part outlives this call.
    return textOf([words](const Material&) { return words; });
}
Part entry(std::function<std::string(const Material&)> block, std::size_t number, std::string label = "CERTIFICATE",
           bool loads = true) {
    Part part = textOf(std::move(block));
    part.number = number;
    part.label = std::move(label);
    part.loads = loads;
    return part;
}
// The number stays 0, so the test expects no entry, while the part's line must appear in the
// record.
Part undecodable(std::string block) {
    Part part = text(std::move(block));
    part.undecodable = true;
    return part;
}
std::string blockA(const Material& m) { return m.a; }
std::string blockB(const Material& m) { return m.b; }

struct SourceCase {
    const char* name;
    std::vector<Part> parts;
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class ReadsEveryEntry : public testing::TestWithParam<SourceCase> {};

// Joins the parts into one file and works out, while joining, what the reader must report for
// each. It then reads the source to its end and compares entries, load results and the record.
TEST_P(ReadsEveryEntry, WithItsNumberLineAndLabel) {
    const SourceCase& c = GetParam();
    std::string contents;
    std::vector<CertificateOrigin> expected;
    std::vector<bool> loads;
    std::vector<std::size_t> undecodableLines;
    for (const Part& part : c.parts) {
        const std::size_t line = 1 + static_cast<std::size_t>(std::count(contents.begin(), contents.end(), '\n'));
        if (part.number != 0) {
            expected.push_back({{"set/bundle.pem", part.number}, line, part.label, CertificateFormat::pem});
            loads.push_back(part.loads);
        }
        if (part.undecodable) undecodableLines.push_back(line);
        contents += part.text(material());
    }
    PemFileRecord record;
    CertificateSource source("set/bundle.pem", contents, {.record = &record});
    std::vector<CertificateOrigin> read;
    std::vector<bool> loaded;
    // An entry that does not load is still returned, with a failed `cert`, so the loop ends at the
    // end of the file and not at the first bad block.
    while (std::optional<SourcedEntry> next = source.next(KeyCheck::whenUsed)) {
        read.push_back(next->origin);
        loaded.push_back(next->cert.ok());
    }
    // Must abort on a mismatch, since the loop below indexes both lists by the same position.
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].ref, expected[i].ref);
        EXPECT_EQ(read[i].line, expected[i].line);
        EXPECT_EQ(read[i].label, expected[i].label);
        EXPECT_EQ(read[i].format, CertificateFormat::pem);
        EXPECT_EQ(loaded[i], loads[i]);
    }
    EXPECT_EQ(record.undecodableLines, undecodableLines);
    // Blocks that take a number are recorded whether or not they load; undecodable ones appear
    // just by their line.
    EXPECT_EQ(record.blocks.size(), expected.size());
    EXPECT_FALSE(source.next(KeyCheck::whenUsed)) << "an ended source stays ended";
}

// The # is outside the base64 alphabet, so the block cannot be decoded at all.
const std::string kBadBase64 = "-----BEGIN CERTIFICATE-----\n#not base64#\n-----END CERTIFICATE-----\n";
// A block that decodes to an empty SEQUENCE: an entry, but no certificate.
const std::string kEmptySequence = "-----BEGIN CERTIFICATE-----\nMAA=\n-----END CERTIFICATE-----\n";

// Two cases show the numbering rule side by side. A private key block between two certificates
// counts, so the second certificate is entry 3; a block of broken base64 does not, so there it is
// entry 2.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadsEveryEntry,
    testing::Values(
        SourceCase{"OneBlock", {entry(blockA, 1)}},
        SourceCase{"SeveralWithTextAround",
                   {text("subject=CN=Root A\n\n"), entry(blockA, 1), text("between\n"), entry(blockB, 2),
                    entry(blockA, 3), text("trailing\n")}},
        SourceCase{"NonCertificateBlockIsAnEntryThatDoesNotLoad",
                   {entry(blockA, 1),
                    entry([](const Material& m) { return m.key; }, 2, "RSA PRIVATE KEY", false),
                    entry(blockB, 3)}},
        SourceCase{"OlderLabelLoads",
                   {entry([](const Material& m) { return relabelled(m.a, "X509 CERTIFICATE"); }, 1,
                          "X509 CERTIFICATE")}},
        SourceCase{"BrokenBlockTakesNoNumber",
                   {entry(blockA, 1), undecodable(kBadBase64), entry(blockB, 2)}},
        SourceCase{"BlockOfNoCertificateDer",
                   {entry([](const Material&) { return kEmptySequence; }, 1, "CERTIFICATE", false),
                    entry(blockA, 2)}},
        SourceCase{"CrlfLineEnds",
                   {text("comment\r\n"),
                    entry([](const Material& m) {
                        // Each newline gains a carriage return, which leaves the count of lines
                        // unchanged.
                        std::string crlf;
                        for (char ch : m.a) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
                        return crlf;
                    }, 1),
                    entry(blockB, 2)}},
        // The BEGIN line after the mark does not start a line.
        SourceCase{"ByteOrderMarkHidesTheFirstBlock",
                   {textOf([](const Material& m) { return "\xef\xbb\xbf" + m.a; }), entry(blockB, 1)}},
        SourceCase{"NoBlock", {text("no certificate here\n")}}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

TEST(CertificateSource, NotesAByteOrderMarkForAReport) {
    PemFileRecord record;
    CertificateSource source("ca.pem", "\xef\xbb\xbf" + material().a, {.record = &record});
    // The mark hides the only block, so no entry comes back, yet the record still tells a report
    // why.
    EXPECT_FALSE(source.next(KeyCheck::atParse));
    EXPECT_TRUE(record.byteOrderMark);
}

// A loader that stops at the first entry, or at a fault, leaves the rest
// unread: the record a report shows ends where it stopped.
TEST(CertificateSource, ReadsNoFurtherThanAsked) {
    PemFileRecord record;
    // The broken block sits right after the entry that is read. Reading ahead by one block would
    // already put a line into undecodableLines.
    CertificateSource source("bundle.pem", material().a + kBadBase64 + material().b, {.record = &record});
    ASSERT_TRUE(source.next(KeyCheck::whenUsed));
    EXPECT_EQ(record.blocks.size(), 1u);
    EXPECT_TRUE(record.undecodableLines.empty());
}

// A run that names entries by their number only need not count lines; a
// store's anchors and a report's entries carry theirs.
TEST(CertificateSource, LinesAreCountedUnlessLeftOut) {
    const std::string contents = "# roots\n" + material().a;
    CertificateSource counted("roots.pem", contents);
    std::optional<SourcedEntry> entry = counted.next(KeyCheck::whenUsed);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->origin.line, 2u);
    // With lines off the line reads 0, which no real line has, while the entry's number is still
    // counted.
    CertificateSource uncounted("roots.pem", contents, {.lines = false});
    entry = uncounted.next(KeyCheck::whenUsed);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->origin.line, 0u);
    EXPECT_EQ(entry->origin.ref, (BlockRef{"roots.pem", 1}));
}

TEST(CertificateSource, AnEncodedEntryIsTheCertificatesDer) {
    CertificateSource source("store.pem", material().key + material().a);
    // nextEncoded hands out a private key block as well, so a caller has to check the label. The
    // key takes number 1, which makes the root entry 2.
    std::optional<EncodedCertificate> key = source.nextEncoded();
    ASSERT_TRUE(key);
    EXPECT_TRUE(labelledOtherThanCertificate(key->origin));
    std::optional<EncodedCertificate> root = source.nextEncoded();
    ASSERT_TRUE(root);
    EXPECT_FALSE(labelledOtherThanCertificate(root->origin));
    EXPECT_EQ(root->origin.ref, (BlockRef{"store.pem", 2}));
    EXPECT_EQ(root->der, factory::der(material().rootA.get()));
}

// The server's, the CA's and an anchor's key must decode at once; an
// intermediate's only once a signature needs it.
TEST(CertificateSource, TheKeyIsCheckedWhenAsked) {
    const crypto::KeyPtr key = factory::rsaKey(0);
    // Replaces the public key with one that claims Ed25519 but has 31 bytes. The structure around
    // it stays valid DER, so the fault shows when the key itself is decoded.
    const std::string broken = factory::withPublicKeyInfo(
        factory::der(material().rootA.get()),
        factory::publicKeyInfo(factory::algorithmIdentifier(NID_ED25519), std::string(31, '\x01')), key.get());
    EXPECT_TRUE(parseCertificate(broken, KeyCheck::whenUsed).ok());
    Result<CertificatePtr> atParse = parseCertificate(broken, KeyCheck::atParse);
    ASSERT_FALSE(atParse.ok());
    EXPECT_EQ(atParse.error().message(), "the public key does not decode: the Ed25519 key is 31 bytes, not 32");

    CertificateSource source("ca.pem", factory::pemOfDer(broken));
    std::optional<SourcedEntry> entry = source.next(KeyCheck::atParse);
    // The failed entry keeps its file and number, so a loader can still name the block at fault.
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->cert.ok());
    EXPECT_EQ(entry->origin.ref, (BlockRef{"ca.pem", 1}));
}

}  // namespace
