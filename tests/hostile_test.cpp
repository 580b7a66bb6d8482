// Hostile input, end to end: whatever a file holds (an endless device, a
// file past the size limit, a directory, garbage, damaged or absurdly deep
// DER, absurd numbers of blocks, names, certificates or key bits) the tool
// ends with the outcome of the stage that met it, never a crash or a hang.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

using Args = std::vector<std::string>;

const char* const kHost = "www.example.test";
// Inclusive: a file of 67,108,864 bytes is read, and one byte more is refused.
constexpr std::size_t kLimit = std::size_t{64} << 20;  // the largest input the tool reads

// i2d_X509 allocates the buffer when given a null pointer, so it is freed here after copying. A
// failed encoding gives an empty string.
std::string derOf(const X509* cert) {
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(size > 0 ? size : 0));
    OPENSSL_free(der);
    return bytes;
}

std::string pemOf(const crypto::X509Ptr& cert) { return factory::pem(cert.get()); }

// Neither the label nor the body is checked, which lets the tests put arbitrary bytes under a real
// label.
std::string pemBlock(const std::string& label, const std::string& der) {
    // Four characters for each started group of three bytes, plus one for the terminating zero
    // that EVP_EncodeBlock writes. For 100 bytes that is 4 * 34 + 1 = 137.
    std::string base64(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                     reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    // The returned size leaves out the terminating zero, so this drops it.
    base64.resize(static_cast<std::size_t>(size));
    std::string text = "-----BEGIN " + label + "-----\n";
    // Body lines hold 64 characters, the last one whatever remains. An empty body gives no lines
    // at all.
    for (std::size_t at = 0; at < base64.size(); at += 64) text += base64.substr(at, 64) + "\n";
    return text + "-----END " + label + "-----\n";
}

std::string repeated(const std::string& text, std::size_t times) {
    std::string all;
    // Reserving first avoids repeated regrowth, as some callers ask for 100,000 copies.
    all.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) all += text;
    return all;
}

// The standard fixes the output of mt19937 for a given seed, so a failing input can be made again
// exactly.
std::string randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
    return bytes;
}

// Lengths below 128 are a single byte. Longer ones are a byte of 0x80 plus the count of octets,
// then the octets, highest first: 300 becomes 82 01 2c.
std::string derLength(std::size_t length) {
    if (length < 0x80) return std::string(1, static_cast<char>(length));
    std::string octets;
    // Takes the lowest byte first and puts each at the front. Stopping at zero means no leading
    // zero octet, which DER requires.
    for (; length > 0; length >>= 8) octets.insert(octets.begin(), static_cast<char>(length & 0xff));
    return static_cast<char>(0x80 | octets.size()) + octets;
}

// `depth` headers of `tag`, each holding exactly the next one, around an
// empty innermost value: well-formed DER, only deep.
std::string nestedDer(std::size_t depth, char tag) {
    // Headers are made from the innermost outwards, because each one's length is the total size of
    // those inside it. Wrapping a growing string instead would copy it once per level.
    std::vector<std::string> headers;
    std::size_t inner = 0;
    for (std::size_t i = 0; i < depth; ++i) {
        headers.push_back(tag + derLength(inner));
        // After the loop this is the size of the whole encoding, which is what gets reserved
        // below.
        inner += headers.back().size();
    }
    std::string der;
    der.reserve(inner);
    // Written outermost first. Depth 3 with tag 30 gives 30 04 30 02 30 00.
    for (auto header = headers.rbegin(); header != headers.rend(); ++header) der += *header;
    return der;
}

// The same depth in indefinite-length BER, each level closed by its
// end-of-contents octets.
std::string nestedIndefinite(std::size_t depth, char tag) {
    // Each level costs two bytes in front and two zero bytes behind, so depth 2 with tag 30 gives
    // 30 80 30 80 00 00 00 00.
    return repeated(std::string{tag, '\x80'}, depth) + std::string(2 * depth, '\0');
}

// The elements inside a constructed DER element (tag of one byte, definite
// lengths), each whole with its header.
std::vector<std::string> elementsOf(const std::string& der) {
    // Returns the size of the header that starts at `at` and stores the length of the contents.
    // For 30 82 01 2c the header is 4 bytes and the length 300. Reading past the end throws,
    // because `at()` checks its index.
    auto headerAndLength = [](const std::string& text, std::size_t at, std::size_t& length) {
        const auto first = static_cast<unsigned char>(text.at(at + 1));
        std::size_t header = 2;
        length = first;
        if (first >= 0x80) {
            length = 0;
            // The low seven bits of the first length byte say how many octets follow.
            for (std::size_t i = 0; i < (first & 0x7fu); ++i) {
                length = length << 8 | static_cast<unsigned char>(text.at(at + header++));
            }
        }
        return header;
    };
    std::size_t length = 0;
    const std::size_t header = headerAndLength(der, 0, length);
    const std::string contents = der.substr(header, length);
    std::vector<std::string> elements;
    for (std::size_t at = 0; at < contents.size();) {
        // Header plus contents, so the next round starts at the next sibling.
        const std::size_t size = headerAndLength(contents, at, length) + length;
        elements.push_back(contents.substr(at, size));
        at += size;
    }
    return elements;
}

// The length is computed from the finished contents, so nested calls give consistent lengths at
// each level.
std::string tlv(char tag, const std::string& contents) { return tag + derLength(contents.size()) + contents; }

std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts) all += part;
    return all;
}

// A certificate of `cert`'s signature algorithm around `tbs`, signed anew by
// `issuerKey`: the tool then meets exactly the structure under test.
std::string resigned(const X509* cert, const std::string& tbs, EVP_PKEY* issuerKey) {
    crypto::MdCtxPtr context(EVP_MD_CTX_new());
    std::size_t size = 0;
    std::string signature;
    const auto* data = reinterpret_cast<const unsigned char*>(tbs.data());
    // The call without an output buffer only asks for the largest size the signature may have.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, issuerKey) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, data, tbs.size()) != 1) {
        throw std::runtime_error("cannot sign the rebuilt certificate");
    }
    signature.resize(size);
    // Sets `size` to the length really written. An ECDSA signature varies in length, hence the
    // second resize.
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data, tbs.size()) !=
        1) {
        throw std::runtime_error("cannot sign the rebuilt certificate");
    }
    signature.resize(size);
    // A certificate has three elements: body, algorithm and signature. The algorithm is copied
    // from `cert`, so `issuerKey` must be of the type that signed it, with SHA-256, or the label
    // would not fit the signature.
    const std::string algorithm = elementsOf(derOf(cert)).at(1);
    // The contents of a BIT STRING begin with the number of unused bits, here zero.
    return tlv('\x30', tbs + algorithm + tlv('\x03', '\0' + signature));
}

// Throws on a missing or unreadable file, so a test never goes on with a null key.
crypto::KeyPtr storedKey(const std::string& fileName) {
    const std::string path = std::string(CERTCHECK_TEST_KEYS) + "/" + fileName;
    crypto::BioPtr bio(BIO_new_file(path.c_str(), "r"));
    crypto::KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) throw std::runtime_error("cannot read the test key " + path);
    return key;
}

// ftruncate extends the file without writing to it, and the extension reads as zero bytes. On file
// systems that support holes it takes almost no disk space.
void sparseFile(const std::string& path, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool made = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    // Closed before the throw, so the descriptor is released on both paths.
    if (fd >= 0) ::close(fd);
    if (!made) throw std::runtime_error("cannot make the sparse file " + path);
}

// A success is written as status 0, code "0" and the fragment "success".
struct Expected {
    int status;
    std::string code;
    std::string fragment;  // part of the message line
};

// Every run is in debug mode, so the message shows which stage refused the
// input and why. Long messages (thousands of names) are cut in reports.
void expectOutcome(const Args& args, const Expected& expected) {
    Args withDebug{"-debug"};
    withDebug.insert(withDebug.end(), args.begin(), args.end());
    const ToolRun run = runCertcheck(withDebug);
    // Output of more than 600 characters is shown as its first and last 300. The checks below
    // still use all of it.
    const std::string shown =
        run.out.size() <= 600 ? run.out : run.out.substr(0, 300) + " [...] " + run.out.substr(run.out.size() - 300);
    EXPECT_EQ(run.exitStatus, expected.status) << shown;
    // The newline in front of the code requires a message line before it, so a run that printed
    // the code alone would not pass.
    EXPECT_TRUE(run.out.ends_with("\n" + expected.code + "\n")) << shown;
    EXPECT_NE(run.out.find(expected.fragment), std::string::npos) << "no \"" << expected.fragment << "\" in " << shown;
    // Refusals are reported on standard output, and standard error must stay empty even for them.
    EXPECT_EQ(run.err, "");
}

// A proper chain for www.example.test, and its pieces as files.
class Hostile : public testing::Test {
protected:
    // Minted once for the whole suite. The tests share this directory, so the file names they
    // choose must not collide in a way that changes another test's input.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        chain_ = std::make_unique<factory::Chain>(factory::typicalChain({kHost}));
        const factory::ChainFiles files = factory::writeChainFiles(*dir_, *chain_);
        ca_ = files.ca;
        bundle_ = files.bundle;
        key_ = files.key;
    }
    static void TearDownTestSuite() {
        chain_.reset();
        dir_.reset();
    }

    // asCa, asBundle and asKey put the file under test in one role and good files in the others,
    // so the verdict comes from the stage that reads it. The first two run a check without a key,
    // the third one without a CA.
    static Args asCa(const std::string& path) { return {"-ca", path, "-cert", bundle_, "-host", kHost}; }
    static Args asBundle(const std::string& path) { return {"-ca", ca_, "-cert", path, "-host", kHost}; }
    static Args asKey(const std::string& path) { return {"-cert", bundle_, "-key", path, "-host", kHost}; }

    // Static, because GoogleTest creates a new fixture object for each test.
    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline std::unique_ptr<factory::Chain> chain_;
    static inline std::string ca_, bundle_, key_;
};

const std::string kTooLarge = "larger than 64 MiB";
const std::string kNoCa = "Not a ca certificate file";
const std::string kNoBundle = "Not a server certificate file";
const std::string kNoKey = "Not a key file";

// Each file is tried as CA, bundle and key, which must end in 201, 202 and 203.
TEST_F(Hostile, FilesNoLoaderCanUseEndInTheirLoadersOutcome) {
    const std::string over = dir_->path() + "/over-limit";
    // One byte past the limit, the smallest size that has to be refused.
    sparseFile(over, kLimit + 1);
    const std::string atLimit = dir_->path() + "/at-limit";
    sparseFile(atLimit, kLimit);  // all zero bytes: it loads, and holds no block
    // As large as the zero-filled file, but made of 67,108,864 line ends, so here the work lies in
    // splitting lines.
    const std::string emptyLines = dir_->write("empty-lines", std::string(kLimit, '\n'));
    struct Case {
        const char* name;
        std::string path;
        // One fragment per role. A file that cannot be read gives the same reason in all three,
        // while a file that was read but holds nothing usable gets the text of its own loader.
        std::string caFragment, bundleFragment, keyFragment;
    };
    // Begins without an end, ends without a begin and blocks that are not base64 count as no PEM
    // at all. The "X" blocks do decode, AAAA being three zero bytes, so they are refused as blocks
    // and named in the message.
    const std::vector<Case> cases{
        {"DevZero", "/dev/zero", kTooLarge, kTooLarge, kTooLarge},
        {"OneByteOverTheLimit", over, kTooLarge, kTooLarge, kTooLarge},
        {"ExactlyTheLimitWithoutPem", atLimit, kNoCa, kNoBundle, kNoKey},
        {"ExactlyTheLimitOfEmptyLines", emptyLines, kNoCa, kNoBundle, kNoKey},
        {"Directory", dir_->path(), "Is a directory", "Is a directory", "Is a directory"},
        {"RandomBytes", dir_->write("random", randomBytes(1 << 20, 20240611)), kNoCa, kNoBundle, kNoKey},
        {"HundredThousandTinyBlocks",
         dir_->write("tiny-blocks.pem", repeated("-----BEGIN X-----\nAAAA\n-----END X-----\n", 100'000)),
         "block 1 of", "block 1 of", "\"X\" block, not a private key"},
        {"HundredThousandUnterminatedBegins",
         dir_->write("begins.pem", repeated("-----BEGIN CERTIFICATE-----\n", 100'000)), kNoCa, kNoBundle, kNoKey},
        {"HundredThousandEndsWithoutBegin",
         dir_->write("ends.pem", repeated("-----END CERTIFICATE-----\n", 100'000)), kNoCa, kNoBundle, kNoKey},
        {"HundredThousandUndecodableBlocks",
         dir_->write("undecodable.pem", repeated("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
                                                 100'000)),
         kNoCa, kNoBundle, kNoKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(asCa(c.path), {2, "201", c.caFragment});
        expectOutcome(asBundle(c.path), {2, "202", c.bundleFragment});
        expectOutcome(asKey(c.path), {2, "203", c.keyFragment});
    }
}

// Runs the tool while watching the FIFOs: a non-blocking open for writing
// succeeds only while a process has the FIFO open for reading, and closing it
// again gives that reader an end of file. So a tool that opened one is seen,
// and released instead of hanging the test.
struct WatchedRun {
    // `fifoOpened` covers all watched FIFOs together and does not tell which one was opened.
    ToolRun run;
    bool fifoOpened = false;
};

WatchedRun runWatching(const Args& args, const std::vector<std::string>& fifos) {
    // Atomic, because the watching thread and the test thread both use them while the tool runs.
    std::atomic<bool> done{false};
    std::atomic<bool> opened{false};
    std::thread watchdog([&] {
        while (!done) {
            for (const std::string& fifo : fifos) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                // The open fails while no process reads the FIFO, which is the normal state here.
                if (fd < 0) continue;
                opened = true;
                ::close(fd);
            }
            // A short pause between rounds keeps the thread from spinning. A FIFO opened by the
            // tool still blocks it until the next round, so the opening is not missed.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    WatchedRun watched;
    watched.run = runCertcheck(args);
    // Must come before the join, because the thread leaves its loop only on this flag.
    done = true;
    watchdog.join();
    // Read after the join, when no more opens can be recorded.
    watched.fifoOpened = opened;
    return watched;
}

// The files are read in the order CA, bundle, key, and the first failure ends the run. These runs
// leave out `-debug`, so the output is the code alone.
TEST_F(Hostile, AFileTheStageOrderNeverReachesIsNeverOpened) {
    const std::string bundleFifo = dir_->path() + "/bundle.fifo";
    const std::string keyFifo = dir_->path() + "/key.fifo";
    const std::string caFifo = dir_->path() + "/ca.fifo";
    // Nothing is ever written to these FIFOs; they serve only to show that they were opened.
    for (const std::string& fifo : {bundleFifo, keyFifo, caFifo}) ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
    const std::string missing = dir_->path() + "/missing.pem";
    const std::string noPem = dir_->write("no-pem.txt", "nothing here\n");
    struct Case {
        const char* name;
        Args args;
        int status;
        std::string out;
    };
    // The first four cases fail at an early file and name a FIFO for a later one. The last two
    // name the CA FIFO in a way that must not count, and have to succeed without touching it.
    const std::vector<Case> cases{
        {"ChainCheckWithoutCa", {"-ca", missing, "-cert", bundleFifo, "-host", kHost}, 2, "201\n"},
        {"FullCheckWithoutCa", {"-ca", missing, "-cert", bundleFifo, "-key", keyFifo, "-host", kHost}, 2, "201\n"},
        {"FullCheckWithABadBundle", {"-ca", ca_, "-cert", noPem, "-key", keyFifo, "-host", kHost}, 2, "202\n"},
        {"PairCheckWithoutBundle", {"-cert", missing, "-key", keyFifo, "-host", kHost}, 2, "202\n"},
        // An emptied -ca makes this a pair check, which reads no CA file.
        {"CaDroppedByALaterEmptyValue", {"-ca", caFifo, "-cert", bundle_, "-key", key_, "-host", kHost, "-ca="}, 0,
         "0\n"},
        {"CaAfterTheOptionsEnd", {"-cert", bundle_, "-key", key_, "-host", kHost, "--", "-ca", caFifo}, 0, "0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All three FIFOs are watched in each case, whether or not its arguments name them.
        const WatchedRun watched = runWatching(c.args, {bundleFifo, keyFifo, caFifo});
        EXPECT_FALSE(watched.fifoOpened);
        EXPECT_EQ(watched.run.exitStatus, c.status);
        EXPECT_EQ(watched.run.out, c.out);
    }
}

// Expects the message to name the block at fault, not merely the file.
TEST_F(Hostile, DamagedAndDeepDerIsAParseErrorOfItsBlock) {
    const std::string leafDer = derOf(chain_->leaf.get());
    const std::string keyDer = factory::traditionalDer(chain_->leafKey.get());
    const std::string leafPem = factory::pem(chain_->leaf.get());
    struct Body {
        std::string name;
        std::string der;
    };
    std::vector<Body> certBodies, keyBodies;
    // The cuts fall at structural points: nothing at all, the tag alone, inside the length, after
    // a four-byte header, one byte into the contents, and then in the middle and just before the
    // end.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{4}, std::size_t{5},
                            std::size_t{100}, leafDer.size() / 2, leafDer.size() - 2, leafDer.size() - 1}) {
        certBodies.push_back({"CertificateCutAt" + std::to_string(cut), leafDer.substr(0, cut)});
    }
    // For this RSA key, 4 is the end of the outer header and 7 the end of the version number (02
    // 01 00) behind it.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{7}, keyDer.size() / 2,
                            keyDer.size() - 1}) {
        keyBodies.push_back({"KeyCutAt" + std::to_string(cut), keyDer.substr(0, cut)});
    }
    // Tag 0x24 is an OCTET STRING (0x04) with the constructed bit 0x20 set. DER does not allow
    // that form, but a BER reader would descend into it.
    const std::vector<Body> deep{
        {"TenThousandNestedSequences", nestedDer(10'000, '\x30')},
        {"TenThousandNestedOctetStrings", nestedDer(10'000, '\x24')},
        {"TenThousandIndefiniteSequences", nestedIndefinite(10'000, '\x30')},
        {"TenThousandIndefiniteOctetStrings", nestedIndefinite(10'000, '\x24')},
        {"TenThousandUnclosedIndefiniteSequences", repeated("\x30\x80", 10'000)},
        {"CertificateInsideTenThousandSequences", nestedDer(10'000, '\x30') + leafDer},
        {"RandomBytes", randomBytes(4096, 7)},
        {"CertificateFollowedByAByte", leafDer + '\0'},
    };
    // The same deep bodies go to both the certificate and the key loaders.
    certBodies.insert(certBodies.end(), deep.begin(), deep.end());
    keyBodies.insert(keyBodies.end(), deep.begin(), deep.end());

    for (const Body& body : certBodies) {
        SCOPED_TRACE(body.name);
        const std::string block = pemBlock("CERTIFICATE", body.der);
        expectOutcome(asCa(dir_->write("ca-" + body.name, block)), {2, "201", "block 1 of"});
        // A good leaf stands in front, so the damaged block is the second and the message has to
        // count correctly.
        expectOutcome(asBundle(dir_->write("bundle-" + body.name, leafPem + block)), {2, "202", "block 2 of"});
    }
    for (const Body& body : keyBodies) {
        SCOPED_TRACE(body.name);
        // The label selects how the body is decoded, so each body has to fail under all four, with
        // its own label in the message.
        for (const char* label : {"RSA PRIVATE KEY", "PRIVATE KEY", "EC PRIVATE KEY", "ENCRYPTED PRIVATE KEY"}) {
            SCOPED_TRACE(label);
            const std::string path = dir_->write("key-" + body.name, pemBlock(label, body.der));
            expectOutcome(asKey(path), {2, "203", "the " + std::string(label) + " block"});
        }
    }
}

// Depth inside a certificate. A handled extension's value is decoded when
// the certificate is parsed, so a deep one that is not of its type is a
// malformed certificate; an unhandled one is never decoded. BER (a nested
// constructed octet string, indefinite lengths in key parameters) is
// refused wherever it stands.
TEST_F(Hostile, DepthInsideACertificateEndsInTheCheckThatReadsIt) {
    const factory::Chain& chain = *chain_;
    // Well-formed DER, so a failure comes from its type or its place and not from a broken
    // encoding.
    const std::string deep = nestedDer(10'000, '\x30');
    auto leafWith = [&](const std::string& oid, bool critical) {
        return pemOf(factory::CertBuilder(kHost)
                         .key(chain.leafKey.get())
                         .dnsNames({kHost})
                         .rawExtension(oid, deep, critical)
                         .signedBy(chain.inter.get(), chain.interKey.get()));
    };
    // Same subject and key as the suite's intermediate, so it could stand in for it as the leaf's
    // issuer if its name constraints did decode.
    const std::string interWithDeepConstraints = pemOf(factory::CertBuilder("Test Intermediate CA")
                                                           .subjectEntry("O", "Test")
                                                           .key(chain.interKey.get())
                                                           .asCA(0)
                                                           .rawExtension("2.5.29.30", deep, false)
                                                           .signedBy(chain.root.get(), chain.rootKey.get()));

    // The rest is surgery on the DER of an EC leaf, signed again afterwards.
    crypto::KeyPtr ecLeafKey = factory::ecKey();
    // The raw extension must stay the last one added, because the code below replaces the last
    // extension in the list.
    crypto::X509Ptr ecLeaf = factory::CertBuilder(kHost)
                                 .key(ecLeafKey.get())
                                 .dnsNames({kHost})
                                 .rawExtension("1.3.6.1.4.1.55555.1", "x", false)
                                 .signedBy(chain.inter.get(), chain.interKey.get());
    // The outer call splits the certificate body into its fields; the inner one takes that body
    // from the certificate's three elements.
    const std::vector<std::string> tbs = elementsOf(elementsOf(derOf(ecLeaf.get())).at(0));
    // Positions among the body's fields: version, serial number, algorithm, issuer, validity and
    // subject come first. They hold as long as the version is present and there are no unique
    // identifiers.
    enum { kSubjectPublicKeyInfo = 6, kExtensions = 7 };
    // Swaps one field, leaves the others byte for byte, and signs with the intermediate's key so
    // that only the swapped field is unusual.
    auto ecLeafWith = [&](std::size_t field, const std::string& replacement) {
        std::vector<std::string> fields = tbs;
        fields.at(field) = replacement;
        return pemBlock("CERTIFICATE", resigned(ecLeaf.get(), tlv('\x30', joined(fields)), chain.interKey.get()));
    };
    // Two layers come off here: the tag [3] around the field and the SEQUENCE that holds the
    // extensions.
    std::vector<std::string> extensions = elementsOf(elementsOf(tbs.at(kExtensions)).at(0));
    // 10,000 openings of two bytes, one innermost string holding "x", and 20,000 zero bytes, two
    // to close each level.
    const std::string deepOctets = repeated("\x24\x80", 10'000) + "\x04\x01x" + std::string(20'000, '\0');
    // Keeps the extension's identifier and replaces its value. No critical flag is written, which
    // means non-critical.
    extensions.back() = tlv('\x30', elementsOf(extensions.back()).at(0) + deepOctets);
    const std::string deepOctetString = ecLeafWith(kExtensions, tlv('\xa3', tlv('\x30', joined(extensions))));
    // The named curve gives way to 10,000 levels of curve parameters.
    const std::vector<std::string> keyInfo = elementsOf(tbs.at(kSubjectPublicKeyInfo));
    // Only the identifier of the key type is kept. The parameters after it, which named the curve,
    // are replaced below, and the public key itself is reused.
    const std::string keyType = elementsOf(keyInfo.at(0)).at(0);
    const std::string deepCurve = ecLeafWith(
        kSubjectPublicKeyInfo, tlv('\x30', tlv('\x30', keyType + nestedIndefinite(10'000, '\x30')) + keyInfo.at(1)));

    const std::string interPem = factory::pem(chain.inter.get());
    const std::string deepCurveBundle = dir_->write("deep-curve.pem", deepCurve + interPem);
    const std::string unknown = "1.3.6.1.4.1.55555.1";
    struct Case {
        const char* name;
        Args args;
        Expected expected;
    };
    // An unknown critical extension does not stop loading. It fails later, in the chain check with
    // 601, because a critical extension that is not understood must cause rejection. Values of a
    // known type that do not decode fail at loading, with 202 for the bundle and 201 for the CA.
    const std::vector<Case> cases{
        {"UnknownNonCritical", asBundle(dir_->write("deep-unknown.pem", leafWith(unknown, false) + interPem)),
         {0, "0", "success"}},
        {"UnknownCritical", asBundle(dir_->write("deep-critical.pem", leafWith(unknown, true) + interPem)),
         {6, "601", "unhandled critical extension " + unknown}},
        {"PoliciesNonCritical", asBundle(dir_->write("deep-policies.pem", leafWith("2.5.29.32", false) + interPem)),
         {2, "202", "block 1 of"}},
        {"ExtendedKeyUsage", asBundle(dir_->write("deep-usage.pem", leafWith("2.5.29.37", false) + interPem)),
         {2, "202", "the extendedKeyUsage (2.5.29.37) extension does not decode"}},
        {"NameConstraintsOnTheIntermediate",
         asBundle(dir_->write("deep-constraints.pem", factory::pem(chain.leaf.get()) + interWithDeepConstraints)),
         {2, "202", "block 2 of"}},
        {"BerOctetStringAsCa", asCa(dir_->write("deep-octets-ca.pem", deepOctetString)), {2, "201", "block 1 of"}},
        {"BerOctetStringAsLeaf", asBundle(dir_->write("deep-octets.pem", deepOctetString + interPem)),
         {2, "202", "block 1 of"}},
        // Indefinite lengths in the key's parameters are BER, not DER.
        {"CurveParametersChainCheck", asBundle(deepCurveBundle), {2, "202", "in the subjectPublicKeyInfo"}},
        {"CurveParametersPairCheck",
         {"-cert", deepCurveBundle, "-key", dir_->write("ec-key.pem", factory::traditionalPem(ecLeafKey.get())),
          "-host", kHost},
         {2, "202", "indefinite length"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(c.args, c.expected);
    }
}

// Material that is valid enough to get far, in quantities no real server
// has: each must reach its verdict, success included.
TEST_F(Hostile, AbsurdQuantitiesReachTheirVerdict) {
    // Successes matter as much as failures here: a limit set too low would turn one of the valid
    // files into an error.
    const factory::Chain& chain = *chain_;
    const std::string rootPem = factory::pem(chain.root.get());
    const std::string leafPem = factory::pem(chain.leaf.get());
    const std::string interPem = factory::pem(chain.inter.get());

    std::string atLimitCa(kLimit - rootPem.size(), '#');
    // The filler ends in a line break so that the BEGIN line starts a line of its own.
    atLimitCa.back() = '\n';
    atLimitCa += rootPem;  // its last byte is the file's last byte

    std::vector<std::string> names;
    // Names run from host0 to host9999, so a match on the last one requires the whole list to be
    // looked through.
    for (int i = 0; i < 10'000; ++i) names.push_back("host" + std::to_string(i) + ".example.test");
    crypto::KeyPtr leafKey = factory::ecKey();
    // Signed by the root itself, so the file needs no intermediate.
    const std::string manyNames =
        dir_->write("many-names.pem", pemOf(factory::CertBuilder("many names")
                                                .key(leafKey.get())
                                                .dnsNames(names)
                                                .extension("extendedKeyUsage", "serverAuth")
                                                .signedBy(chain.root.get(), chain.rootKey.get())));

    // One EC key for all the extras keeps minting them fast.
    crypto::KeyPtr extraKey = factory::ecKey();
    std::string crowded = leafPem;
    // With the leaf in front and the real intermediate at the end this makes 2,000 certificates.
    for (int i = 0; i < 1'998; ++i) {
        crowded +=
            pemOf(factory::CertBuilder("Unrelated CA " + std::to_string(i)).key(extraKey.get()).asCA().selfSigned());
    }
    crowded += interPem;  // the one intermediate that matters comes last

    // One subject and one key: every member verifies every other's signature
    // and its own, and none of them leads to the CA.
    crypto::KeyPtr meshKey = factory::ecKey();
    // Only signs the members and is put in no file, so the chain search never meets it.
    crypto::X509Ptr meshRoot = factory::CertBuilder("Mesh CA").key(meshKey.get()).asCA().selfSigned();
    std::string mesh = pemOf(
        factory::CertBuilder(kHost).key(leafKey.get()).dnsNames({kHost}).signedBy(meshRoot.get(), meshKey.get()));
    // With 100 interchangeable issuers, a search that followed each possible path separately would
    // not finish.
    for (int i = 0; i < 100; ++i) {
        mesh +=
            pemOf(factory::CertBuilder("Mesh CA").key(meshKey.get()).asCA().signedBy(meshRoot.get(), meshKey.get()));
    }
    const std::string meshBundle = dir_->write("mesh.pem", mesh);
    // A CA of the mesh's subject but another key is a candidate issuer of
    // every member and the issuer of none.
    const std::string lookalikeCa = dir_->write(
        "lookalike-ca.pem", pemOf(factory::CertBuilder("Mesh CA").key(chain.rootKey.get()).asCA().selfSigned()));

    const std::string tinyBlocks = repeated("-----BEGIN X-----\nAAAA\n-----END X-----\n", 100'000);
    const std::string undecodable = repeated("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", 100'000);
    const std::string begins = repeated("-----BEGIN CERTIFICATE-----\n", 100'000);
    struct Case {
        const char* name;
        Args args;
        Expected expected;
    };
    // The case with undecodable blocks uses the intermediate as its CA, so a bundle that comes
    // down to the leaf alone still makes a chain.
    const std::vector<Case> cases{
        {"CaEndingAtExactlyTheLimit", asCa(dir_->write("at-limit-ca.pem", atLimitCa)), {0, "0", "success"}},
        {"HundredThousandBeginsBeforeTheCa", asCa(dir_->write("begins-ca.pem", begins + rootPem)),
         {0, "0", "success"}},
        {"LeafThenHundredThousandTinyBlocks", asBundle(dir_->write("leaf-tiny.pem", leafPem + tinyBlocks)),
         {2, "202", "block 2 of"}},
        // Undecodable blocks are passed over: the bundle is the leaf alone.
        {"LeafThenHundredThousandUndecodableBlocks",
         {"-ca", dir_->write("inter-as-ca.pem", interPem), "-cert",
          dir_->write("leaf-undecodable.pem", leafPem + undecodable), "-host", kHost},
         {0, "0", "success"}},
        {"TenThousandNamesTheLastMatching", {"-ca", ca_, "-cert", manyNames, "-host", "host9999.example.test"},
         {0, "0", "success"}},
        {"TenThousandNamesNoneMatching", {"-ca", ca_, "-cert", manyNames, "-host", "nowhere.example.test"},
         {4, "401", ", not nowhere.example.test"}},
        {"TwoThousandCertificatesInTheBundle", asBundle(dir_->write("crowded.pem", crowded)), {0, "0", "success"}},
        {"CrossSignedMesh", asBundle(meshBundle), {6, "601", "Mesh CA"}},
        {"CrossSignedMeshAndALookalikeCa", {"-ca", lookalikeCa, "-cert", meshBundle, "-host", kHost},
         {6, "601", "Mesh CA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(c.args, c.expected);
    }
}

// libcrypto does public-key operations with RSA moduli of up to 16,384 bits.
// A larger key still loads and its modulus compares, but it verifies
// nothing, and the chain's failure says so.
// Both keys are stored, since generating them takes minutes; the larger has
// five primes, which is what made it affordable to generate.
TEST_F(Hostile, RsaKeysAtAndPastTheLibraryLimit) {
    const factory::Chain& chain = *chain_;
    crypto::KeyPtr largest = storedKey("rsa16384.pem");
    crypto::KeyPtr tooLarge = storedKey("rsa20000.pem");
    // Checks the stored files themselves: the cases below mean something only with one key exactly
    // at the limit and one past it.
    ASSERT_EQ(EVP_PKEY_get_bits(largest.get()), 16384);
    ASSERT_EQ(EVP_PKEY_get_bits(tooLarge.get()), 20000);

    auto leafFile = [&](const std::string& name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
        return dir_->write(name,
                           pemOf(factory::CertBuilder(kHost).key(key).dnsNames({kHost}).signedBy(issuer, issuerKey)));
    };
    crypto::X509Ptr largestCa = factory::CertBuilder("Largest CA").key(largest.get()).asCA().selfSigned();
    // Signing with the 20,000-bit key works; the limit shows when its signature has to be
    // verified.
    crypto::X509Ptr tooLargeCa = factory::CertBuilder("Too Large CA").key(tooLarge.get()).asCA().selfSigned();
    const std::string largestLeaf = leafFile("largest-leaf.pem", largest.get(), chain.root.get(), chain.rootKey.get());
    // The large key is only carried in this leaf. The signature comes from the root's key, so it
    // can be verified.
    const std::string tooLargeLeaf =
        leafFile("too-large-leaf.pem", tooLarge.get(), chain.root.get(), chain.rootKey.get());
    const std::string largestKey = dir_->write("largest-key.pem", factory::traditionalPem(largest.get()));
    const std::string tooLargeKey = dir_->write("too-large-key.pem", factory::pkcs8Pem(tooLarge.get()));
    struct Case {
        const char* name;
        Args args;
        Expected expected;
    };
    // Comparing a key with a certificate needs no public-key operation, so the oversized pair
    // passes. As an issuer the same key fails with 601, and the message has to give both sizes.
    const std::vector<Case> cases{
        {"LargestKeyPair", {"-cert", largestLeaf, "-key", largestKey, "-host", kHost}, {0, "0", "success"}},
        {"LargestKeyFullCheck", {"-ca", ca_, "-cert", largestLeaf, "-key", largestKey, "-host", kHost},
         {0, "0", "success"}},
        {"LargestKeyOfAnotherLeaf", {"-cert", bundle_, "-key", largestKey, "-host", kHost},
         {5, "501", "Server certificate is inconsistent with server key"}},
        {"LargestCaKey",
         {"-ca", dir_->write("largest-ca.pem", pemOf(largestCa)), "-cert",
          leafFile("by-largest.pem", chain.leafKey.get(), largestCa.get(), largest.get()), "-host", kHost},
         {0, "0", "success"}},
        {"TooLargeKeyPair", {"-cert", tooLargeLeaf, "-key", tooLargeKey, "-host", kHost}, {0, "0", "success"}},
        {"TooLargeCaKey",
         {"-ca", dir_->write("too-large-ca.pem", pemOf(tooLargeCa)), "-cert",
          leafFile("by-too-large.pem", chain.leafKey.get(), tooLargeCa.get(), tooLarge.get()), "-host", kHost},
         {6, "601", "the key of CN=Too Large CA does not verify the signature of CN=www.example.test: the issuer's "
                    "20000-bit RSA key is larger than the 16384 bits a signature can be checked with"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(c.args, c.expected);
    }
}

// Key files that would cost hours or gigabytes to derive or decode, or that
// pair another key's private part with the certificate's public key: each
// ends in its verdict at once, and none reaches the pair check with a key
// that is not what it claims.
TEST_F(Hostile, KeyFilesOfHostileShapesReachTheirVerdict) {
    const factory::Chain& chain = *chain_;
    crypto::KeyPtr leafEc = factory::ecKey();
    crypto::KeyPtr otherEc = factory::ecKey();
    const std::string ecLeaf = dir_->write(
        "ec-leaf.pem",
        pemOf(factory::CertBuilder(kHost).key(leafEc.get()).dnsNames({kHost}).signedBy(chain.root.get(),
                                                                                      chain.rootKey.get())));
    // Holds the private number of `otherEc` beside the public point of `leafEc`. Comparing public
    // points alone would accept it for the leaf, so the loader has to notice that the two halves
    // do not belong together.
    const std::string forged = factory::sec1WithPublicKeyOf(otherEc.get(), leafEc.get());
    const std::string p256 = tlv('\x06', std::string(crypto::oidBytes(NID_X9_62_prime256v1)));
    // The same forged key inside PKCS#8, to show that the check does not depend on the container.
    const std::string forgedPkcs8 =
        factory::privateKeyInfo(0, factory::algorithmIdentifier(NID_X9_62_id_ecPublicKey, p256), forged);
    // Two million NULL elements, 4,000,000 bytes. The explicit length 2 is needed because the
    // second byte is zero.
    std::string nulls = repeated(std::string("\x05\x00", 2), 2'000'000);
    // The key inside is the right one and only the attributes are excessive, so this case has to
    // succeed.
    const std::string manyAttributes =
        factory::privateKeyInfo(0, factory::algorithmIdentifier(NID_rsaEncryption, tlv('\x05', "")),
                                factory::traditionalDer(chain.leafKey.get()), tlv('\xa0', nulls));
    nulls.clear();
    const std::string legacy = factory::legacyEncryptedPem(chain.leafKey.get(), EVP_aes_128_cbc(), "pass");
    // The 10 skips the text "DEK-Info: " and lands on the first character of the value.
    const std::size_t dekInfo = legacy.find("DEK-Info: ") + 10;
    // Replaces the value up to its line end with 1,048,576 letters and no comma. The message must
    // give that size instead of quoting the whole value.
    const std::string longDekInfo =
        legacy.substr(0, dekInfo) + std::string(1 << 20, 'A') + legacy.substr(legacy.find('\n', dekInfo));
    const std::string sealedLabel = "ENCRYPTED PRIVATE KEY";
    // Numbers whose product and quotients would cost seconds: n of 1 MiB,
    // p and q of half that, the rest tiny.
    const std::string halfMiB = tlv('\x02', '\x01' + std::string((1 << 19) - 1, '\0'));
    // The nine numbers of an RSA key in their order: version, modulus, the two exponents, the two
    // primes, then the two reduced exponents and the coefficient.
    const std::string hugePrimes =
        tlv('\x30', factory::derInteger(0) + tlv('\x02', '\x01' + std::string((1 << 20) - 1, '\0')) +
                        repeated(factory::derInteger(3), 2) + halfMiB + halfMiB + repeated(factory::derInteger(3), 3));
    auto keyFile = [&](const std::string& name, const std::string& text) { return dir_->write(name, text); };
    // The pass phrase is given for unencrypted keys too, so all pair cases share one form.
    auto pairCheck = [&](const std::string& bundle, const std::string& key) {
        return Args{"-cert", bundle, "-key", key, "-host", kHost, "-pass", "pass"};
    };
    const std::string parts = "is damaged: its parts disagree";
    // The wording matters: a refusal after the derivation would already have cost the time that
    // the case is about.
    const std::string refused = "refused before deriving the key";
    struct Case {
        const char* name;
        Args args;
        Expected expected;
    };
    // An iteration count of 0x7fffffff is 2,147,483,647. Structural limits, such as 5 primes or
    // 65,536 bits, must be applied before any arithmetic on the numbers.
    const std::vector<Case> cases{
        {"SecOneKeyWithTheCertificatesPoint",
         pairCheck(ecLeaf, keyFile("forged-sec1.pem", pemBlock("EC PRIVATE KEY", forged))), {2, "203", parts}},
        {"SecOneKeyWithTheCertificatesPointFullCheck",
         {"-ca", ca_, "-cert", ecLeaf, "-key", keyFile("forged-sec1.pem", pemBlock("EC PRIVATE KEY", forged)),
          "-host", kHost},
         {2, "203", parts}},
        {"Pkcs8KeyWithTheCertificatesPoint",
         pairCheck(ecLeaf, keyFile("forged-pkcs8.pem", pemBlock("PRIVATE KEY", forgedPkcs8))), {2, "203", parts}},
        {"Pbkdf2OfTwoBillionIterations",
         pairCheck(bundle_, keyFile("pbkdf2.pem", pemBlock(sealedLabel, factory::encryptedPrivateKeyInfo(
                                                                            factory::pbkdf2Algorithm(
                                                                                factory::derInteger(0x7fffffff)))))),
         {2, "203", refused}},
        {"Pkcs12TripleDesOfTwoBillionIterations",
         pairCheck(bundle_, keyFile("pkcs12.pem", pemBlock(sealedLabel, factory::encryptedPrivateKeyInfo(
                                                                            factory::pkcs12TripleDesAlgorithm(
                                                                                0x7fffffff))))),
         {2, "203", refused}},
        {"ScryptOfSixteenThousandLanes",
         pairCheck(bundle_, keyFile("scrypt.pem", pemBlock(sealedLabel, factory::encryptedPrivateKeyInfo(
                                                                            factory::scryptAlgorithm(1 << 14, 8,
                                                                                                     16'000))))),
         {2, "203", refused}},
        {"RsaKeyOfSixtyThousandPrimes",
         pairCheck(bundle_, keyFile("primes.pem", pemBlock("RSA PRIVATE KEY", factory::rsaDerOfPrimes(60'000)))),
         {2, "203", "has 60000 primes, above the limit of 5"}},
        {"RsaKeyOfTwoHalfMegabytePrimes",
         pairCheck(bundle_, keyFile("huge-primes.pem", pemBlock("RSA PRIVATE KEY", hugePrimes))),
         {2, "203", "bits, above the limit of 65536 bits"}},
        {"Pkcs8KeyWithTwoMillionAttributes",
         pairCheck(bundle_, keyFile("attributes.pem", pemBlock("PRIVATE KEY", manyAttributes))), {0, "0", "success"}},
        {"DekInfoOfAMegabyteWithoutAComma", pairCheck(bundle_, keyFile("dek-info.pem", longDekInfo)),
         {2, "203", "\"... (1048576 bytes): expected a cipher name"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(c.args, c.expected);
    }
}

// Crowds of look-alike issuers, keys no CA issues and a large leaf among
// many issuers: the search's work stays near linear in the blocks and its
// signature checks within their budget, so each ends at once with 601.
// One EC key signs every look-alike, which keeps minting them cheap.
TEST_F(Hostile, LookAlikeIssuersEndInNoChain) {
    crypto::KeyPtr key = factory::ecKey();
    crypto::KeyPtr leafKey = factory::ecKey();
    // The issuer exists only to sign and is then dropped; the leaf keeps its name. Each extra name
    // is 65 characters but counts as 64, so 512 KiB gives 8,192 names.
    auto leafUnder = [&](const std::string& issuerName, std::size_t sanBytes, EVP_PKEY* issuerKey) {
        crypto::X509Ptr issuer = factory::CertBuilder(issuerName).key(issuerKey).asCA().selfSigned();
        std::vector<std::string> names{kHost};
        for (std::size_t size = 0; size < sanBytes; size += 64) names.push_back(std::string(60, 'a') + ".test");
        return pemOf(factory::CertBuilder(kHost).key(leafKey.get()).dnsNames(names).signedBy(issuer.get(), issuerKey));
    };
    // Self-signed, so `subjectKey` needs its private half.
    auto lookAlike = [&](const std::string& name, EVP_PKEY* subjectKey) {
        return pemOf(factory::CertBuilder(name).key(subjectKey).asCA().selfSigned());
    };
    // For subject keys that have only a public half: `key` signs in their place, under an issuer
    // of the same name.
    auto signedLookAlike = [&](const std::string& name, EVP_PKEY* subjectKey) {
        crypto::X509Ptr signer = factory::CertBuilder(name).key(key.get()).asCA().selfSigned();
        return pemOf(factory::CertBuilder(name).key(subjectKey).asCA().signedBy(signer.get(), key.get()));
    };
    // The top bit is set, so the number has exactly `bits` bits, and it is odd, as a modulus and
    // an RSA exponent have to be.
    auto bigNumber = [](int bits) {
        crypto::BignumPtr n(BN_new());
        BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
        return n;
    };

    // One certificate repeated byte for byte, while the next crowd is minted one at a time with
    // the same name and key.
    const std::string copies = repeated(lookAlike("Look-alike CA", key.get()), 2'000);
    std::string serials;
    for (int i = 0; i < 2'000; ++i) serials += lookAlike("Look-alike CA", key.get());
    std::string hugeModuli, hugeExponents, hugeDsa;
    // The sizes are chosen so that libcrypto would still do the work: 16,384 bits is its largest
    // RSA modulus, exponents above 64 bits are allowed only up to 3,072 bits, and 10,000 bits is
    // its largest DSA modulus.
    for (int i = 0; i < 64; ++i) {
        hugeModuli += signedLookAlike("Huge CA", factory::rsaPublicKey(bigNumber(16'384).get(), bigNumber(33).get()).get());
        hugeExponents +=
            signedLookAlike("Huge CA", factory::rsaPublicKey(bigNumber(3'072).get(), bigNumber(3'070).get()).get());
        hugeDsa += signedLookAlike("Huge CA", factory::dsaPublicKey(bigNumber(10'000).get(), bigNumber(256).get()).get());
    }
    std::string ecIssuers;
    // A new key for each, so a result for one issuer says nothing about the next.
    for (int i = 0; i < 256; ++i) ecIssuers += lookAlike("EC CA", factory::ecKey().get());
    std::string unrelated;
    for (int i = 0; i < 2'000; ++i) unrelated += lookAlike("Unrelated CA " + std::to_string(i), key.get());

    // A leaf under "Huge CA" whose signature has the algorithm and the size
    // that the look-alikes' keys would check, so that checking it with any of
    // them would take their exponentiation; none of them made it.
    const crypto::X509Ptr hugeCa = factory::CertBuilder("Huge CA").key(key.get()).asCA().selfSigned();
    const std::string hugeLeafDer =
        derOf(factory::CertBuilder(kHost).key(leafKey.get()).dnsNames({kHost}).signedBy(hugeCa.get(), key.get()).get());
    // The algorithm is written in both places where a certificate states it, field 2 of the body
    // and the outer element, because the two must agree.
    auto hugeLeaf = [&](const std::string& oid, const std::string& parameters, const std::string& signature) {
        const std::string algorithm = factory::tlv(0x30, factory::tlv(0x06, oid) + parameters);
        const std::string tbs = factory::childrenOf(factory::withTbsField(hugeLeafDer, 2, algorithm))[0];
        return pemBlock("CERTIFICATE", factory::assembled(tbs, algorithm, std::string(1, '\0') + signature));
    };
    const std::string sha256WithRsa("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 9);
    const std::string dsaWithSha256("\x60\x86\x48\x01\x65\x03\x04\x03\x02", 9);
    // Starting with a zero byte keeps the number below any modulus of the same size, so a range
    // check would not end the verification early.
    auto rsaSignature = [](std::size_t bytes) { return std::string("\x00\x01", 2) + std::string(bytes - 2, '\xff'); };
    // 32 bytes starting with 7f: positive, and below any 256-bit number whose top bit is set, so
    // it passes as either half of a DSA signature.
    const std::string dsaInteger = factory::tlv(0x02, "\x7f" + std::string(31, '\xff'));
    // The signature must be as long as the modulus: 16,384 / 8 = 2,048 bytes here and 3,072 / 8 =
    // 384 in the next one.
    const std::string leafFor16384 = hugeLeaf(sha256WithRsa, factory::tlv(0x05, ""), rsaSignature(2048));
    const std::string leafFor3072 = hugeLeaf(sha256WithRsa, factory::tlv(0x05, ""), rsaSignature(384));
    const std::string leafForDsa = hugeLeaf(dsaWithSha256, "", factory::tlv(0x30, dsaInteger + dsaInteger));
    const std::string lookAlikeLeaf = leafUnder("Look-alike CA", 0, key.get());
    struct Case {
        const char* name;
        std::string bundle;
        std::string fragment;
    };
    // The look-alike issuers with the shared key do verify the leaf but lead to no trusted CA. The
    // huge and EC ones carry the right name and verify nothing. With the large EC leaf, each check
    // done separately would hash more than 512 KiB again.
    const std::vector<Case> cases{
        {"TwoThousandCopiesOfOneLookAlike", lookAlikeLeaf + copies, "CN=Look-alike CA"},
        {"TwoThousandLookAlikesOfOneKey", lookAlikeLeaf + serials, "CN=Look-alike CA"},
        {"SixtyFourLookAlikesWithHugeModuli", leafFor16384 + hugeModuli, "CN=www.example.test"},
        {"SixtyFourLookAlikesWithHugeExponents", leafFor3072 + hugeExponents, "CN=www.example.test"},
        {"SixtyFourLookAlikesWithHugeDsaKeys", leafForDsa + hugeDsa, "CN=www.example.test"},
        {"LargeLeafAmongEcLookAlikes", leafUnder("EC CA", 512 * 1024, key.get()) + ecIssuers, "CN=www.example.test"},
        {"LeafWithoutIssuerAmongTwoThousand", leafUnder("Absent CA", 0, leafKey.get()) + unrelated, "not in the CA file or the bundle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(asBundle(dir_->write(std::string(c.name) + ".pem", c.bundle)), {6, "601", c.fragment});
    }
}

// Header lines that nothing reads, by the million, in the first block of
// each file: each still loads, the encrypted key with the DEK-Info header
// among them.
TEST_F(Hostile, MillionsOfPemHeaderLinesStillLoad) {
    const factory::Chain& chain = *chain_;
    std::string headerLines;
    headerLines.reserve(std::size_t{8} << 20);
    // Lines "H0:" to "H999999:", 8,888,890 bytes in all, well below the input limit.
    for (int i = 0; i < 1'000'000; ++i) headerLines += "H" + std::to_string(i) + ":\n";
    // After the BEGIN line, before whatever headers the block has.
    auto withHeaderLines = [&](const std::string& pem) {
        // The position just after the first line break, so `pem` must begin with its BEGIN line.
        const std::size_t body = pem.find('\n') + 1;
        return pem.substr(0, body) + headerLines + pem.substr(body);
    };
    const std::string pass = "header lines";
    // The headers needed for decryption end up behind the million added ones, so the loader has to
    // get through those before it can find the cipher.
    const std::string encryptedKey = withHeaderLines(
        factory::legacyEncryptedPem(chain.leafKey.get(), EVP_aes_128_cbc(), pass));
    struct Case {
        const char* name;
        Args args;
        Expected expected;
    };
    // The padded block comes first in each file. In the bundle the intermediate follows it, so
    // reading must also go on correctly after the long block.
    const std::vector<Case> cases{
        {"InTheCa", asCa(dir_->write("headers-ca.pem", withHeaderLines(pemOf(chain.root)))), {0, "0", "success"}},
        {"InTheLeaf",
         asBundle(dir_->write("headers-bundle.pem", withHeaderLines(pemOf(chain.leaf)) + pemOf(chain.inter))),
         {0, "0", "success"}},
        {"InAnEncryptedKey",
         {"-cert", bundle_, "-key", dir_->write("headers-key.pem", encryptedKey), "-pass", pass, "-host", kHost},
         {0, "0", "success"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOutcome(c.args, c.expected);
    }
}

}  // namespace
