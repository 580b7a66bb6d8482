// Runs the built tool and checks everything it leaves behind: exit status,
// standard output and standard error.

#include <gtest/gtest.h>

#include <openssl/core_names.h>

#include <memory>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

using Args = std::vector<std::string>;

// The typical chain's leaf is issued for this name, so a run that passes it as -host gets past the
// name check and any failure comes from something else.
const char* const kHost = "www.example.test";
// A whole PEM block that ends in a newline, so a key block appended straight after it starts on
// its own line and both blocks stay well formed.
constexpr const char* kEcParameters = "-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n";

// The usage text is compared byte for byte, so a change to an option's name or wording in the tool
// has to be made here too. The program name is a parameter because the first line repeats the name
// the tool was started under, path included.
std::string usageOf(const std::string& program) {
    return "Usage of " + program +
           ":\n"
           "  -ca string\n"
           "    \tca certificate path\n"
           "  -cert string\n"
           "    \tserver certificate path (bundle)\n"
           "  -debug\n"
           "    \tdebug mode (default:false)\n"
           "  -host string\n"
           "    \texternal hostname\n"
           "  -key string\n"
           "    \tprivate key path\n"
           "  -pass string\n"
           "    \tprivate key password\n";
}

// Files shared by every run: a proper chain for www.example.test, a file that
// holds no certificate, and paths that do not exist, so a run that opened one
// of them would say so.
class Cli : public testing::Test {
protected:
    // Runs once before the first test, so the tests share these files and must not change them.
    // The directory has to exist before anything is written. The strings hold paths, not contents.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        factory::Chain chain = factory::typicalChain({kHost});
        ca_ = dir_->write("ca.pem", factory::pem(chain.root.get()));
        // The leaf goes first and its issuer second: messages that speak of "block 1" of a bundle
        // mean the leaf.
        bundle_ = dir_->write("bundle.pem", factory::pem(chain.leaf.get()) + factory::pem(chain.inter.get()));
        leafOnly_ = dir_->write("leaf.pem", factory::pem(chain.leaf.get()));
        key_ = dir_->write("key.pem", factory::traditionalPem(chain.leafKey.get()));
        // The intermediate's key is well formed and loads, but it does not belong to the leaf. A
        // run with it therefore gets as far as the pair check (501) instead of stopping at a load
        // failure (203).
        otherKey_ = dir_->write("other-key.pem", factory::traditionalPem(chain.interKey.get()));
        // This file can be opened and read, so the failure it causes is about its contents, unlike
        // that of a missing path.
        garbage_ = dir_->write("garbage.pem", "no certificate here\n");
        // As `openssl ecparam -genkey` writes a key: the curve's parameters first.
        paramsFirstKey_ = dir_->write("params-first-key.pem", std::string(kEcParameters) + factory::traditionalPem(chain.leafKey.get()));
        // These three paths are only put together, never written. Creating one of them would break
        // the cases that rely on it being absent.
        missingCa_ = dir_->path() + "/missing-ca.pem";
        missingBundle_ = dir_->path() + "/missing-bundle.pem";
        missingKey_ = dir_->path() + "/missing-key.pem";
    }
    // Ends the directory object's life with the suite, not during the destruction of statics at
    // program exit.
    static void TearDownTestSuite() { dir_.reset(); }

    // Static because googletest builds a new fixture object for each test while the files must
    // outlive them all; inline so that the definition can stay inside the class.
    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline std::string ca_, bundle_, leafOnly_, key_, otherKey_, garbage_, paramsFirstKey_, missingCa_,
        missingBundle_, missingKey_;
};

// One run and what it must leave behind. Standard error has no field because expectOutcomes
// requires it to be empty for each case, failures included.
struct Outcome {
    const char* name;
    Args args;
    int status;
    std::string out;  // the whole of standard output
};

// Uses EXPECT, not ASSERT, so one failing case does not hide those after it; the trace adds the
// case's name to the failure text. Output is compared whole, so an extra line or a missing final
// newline fails too.
void expectOutcomes(const std::vector<Outcome>& cases) {
    for (const Outcome& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = runBoth(c.args);
        EXPECT_EQ(run.exitStatus, c.status);
        EXPECT_EQ(run.out, c.out);
        // Once the command line parses, a failed check still reports on standard output; in these
        // tests standard error is for faults in the command line and for the usage.
        EXPECT_EQ(run.err, "");
    }
}

// A command line that does not parse ends with status 2, nothing on standard output, and the fault
// line followed by the usage on standard error.
TEST_F(Cli, MalformedCommandLineEndsWithTheFaultAndTheUsage) {
    struct Case {
        Args args;
        std::string message;
    };
    // The fault names the option with one dash and without its value, however it was typed:
    // "--nope=1" is reported as "-nope". In the second row the options before it are valid and
    // complete, yet no check runs. "-cert" in last place has nothing left to take as its value.
    const std::vector<Case> cases{
        {{"-nope"}, "flag provided but not defined: -nope"},
        {{"-ca", ca_, "-cert", bundle_, "-host", kHost, "--nope=1"}, "flag provided but not defined: -nope"},
        {{"-ca", ca_, "-cert"}, "flag needs an argument: -cert"},
        {{"-debug=maybe", "-ca", ca_}, "invalid boolean value \"maybe\" for -debug: parse error"},
        {{"---ca", ca_}, "bad flag syntax: ---ca"},
        {{"-=ca"}, "bad flag syntax: -=ca"},
    };
    // A full path, because the usage must repeat it unshortened, not cut down to its last
    // component.
    const std::string program = "/opt/tools/certcheck";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ToolRun run = runCertcheck(c.args, program);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message + "\n" + usageOf(program));
    }
}

// Asking for help gives the same status 2 as a fault but no fault line. The request sits between
// valid options to show that neither those before it nor the one after it add any output.
TEST_F(Cli, HelpWritesOnlyTheUsage) {
    for (const char* help : {"-h", "-help", "--help"}) {
        SCOPED_TRACE(help);
        ToolRun run = runCertcheck({"-ca", ca_, help, "-cert", bundle_}, "./certcheck");
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, usageOf("./certcheck"));
    }
}

// A mode needs -cert and -host together with -ca, -key or both; anything less gives status 1 and
// code 101. NoHost and NoCert name a key that does not exist and still get 101, not 203, so the
// options are judged before a file is opened.
TEST_F(Cli, OptionsThatFormNoModeAreAnInputError) {
    // With -debug a message line comes before the code; without it, as in NoOptions, the code
    // stands alone.
    const std::string debugOut = "Input Parameters error\n101\n";
    // An option that needs a value takes the next argument even if it starts with a dash. In
    // CaSwallowsCert, -ca gets the value "-cert", the bundle's path becomes the first extra
    // argument, parsing stops there and -host is never seen. An extra argument or "--" ahead of
    // -host has the same effect. "-host=" sets an empty host, which counts as none.
    expectOutcomes({
        {"NoOptions", {}, 1, "101\n"},
        {"OnlyDebug", {"-debug"}, 1, debugOut},
        {"OnlyPassAndDebug", {"-pass", "secret", "-debug"}, 1, debugOut},
        {"NoHost", {"-debug", "-ca", ca_, "-cert", bundle_, "-key", missingKey_}, 1, debugOut},
        {"NoCert", {"-debug", "-ca", ca_, "-key", missingKey_, "-host", kHost}, 1, debugOut},
        {"OnlyCertAndHost", {"-debug", "-cert", bundle_, "-host", kHost}, 1, debugOut},
        {"EmptyHost", {"-debug", "-ca", ca_, "-cert", bundle_, "-host="}, 1, debugOut},
        {"CaSwallowsCert", {"-debug", "-ca", "-cert", bundle_, "-host", kHost}, 1, debugOut},
        {"HostAfterExtraArgument", {"-debug", "-ca", ca_, "-cert", bundle_, "extra", "-host", kHost}, 1, debugOut},
        {"HostAfterDoubleDash", {"-debug", "-ca", ca_, "-cert", bundle_, "--", "-host", kHost}, 1, debugOut},
        // "false" is not a value of -debug but the first extra argument.
        {"DebugThenSeparateFalse", {"-debug", "false", "-ca", ca_, "-cert", bundle_, "-host", kHost}, 1, debugOut},
    });
}

// A full check runs the key-pair check before the chain: a matching key with
// a bundle that lacks its intermediate fails on the chain, a wrong key fails
// on the pair whatever the bundle.
TEST_F(Cli, FullCheckTestsThePairBeforeTheChain) {
    // The CA and host stay right in each call, so a failure can come only from the bundle or the
    // key passed in.
    auto full = [](const std::string& bundle, const std::string& key) {
        return Args{"-ca", ca_, "-cert", bundle, "-key", key, "-host", kHost};
    };
    // The exit status is the first digit of the printed code: 601 gives 6 and 501 gives 5. The row
    // with both faults proves the order, since a chain check that ran first would print 601. The
    // last row uses the same leaf-only bundle without -ca and passes, as no chain is built.
    expectOutcomes({
        {"AllGood", full(bundle_, key_), 0, "0\n"},
        {"MissingIntermediate", full(leafOnly_, key_), 6, "601\n"},
        {"WrongKey", full(bundle_, otherKey_), 5, "501\n"},
        {"WrongKeyAndMissingIntermediate", full(leafOnly_, otherKey_), 5, "501\n"},
        {"PairCheckNeedsNoIntermediate", {"-cert", leafOnly_, "-key", key_, "-host", kHost}, 0, "0\n"},
    });
}

TEST_F(Cli, ChainCheckOfAProperChainSucceeds) {
    const Args chain{"-ca", ca_, "-cert", bundle_, "-host", kHost};
    // Puts the base options in front, so whatever a case adds is parsed later. It can then
    // override an earlier value, or follow an extra argument and be ignored.
    auto with = [&chain](Args more) {
        more.insert(more.begin(), chain.begin(), chain.end());
        return more;
    };
    // The last setting of an option wins. In LastPathWins the first two paths do not exist, so
    // opening either would give 201 or 202 instead of 0. In ExtraArgumentsIgnored parsing ends at
    // "extra", so the missing files and even the undefined "-nope" after it do no harm. The
    // password has no effect because no key is given.
    expectOutcomes({
        {"Quiet", chain, 0, "0\n"},
        {"Debug", with({"-debug"}), 0, "success\n0\n"},
        {"DebugExplicitlyTrue", with({"--debug=TRUE"}), 0, "success\n0\n"},
        {"DebugLastSetFalse", with({"-debug", "-debug=0"}), 0, "0\n"},
        {"PassIgnored", with({"-pass", "wrong"}), 0, "0\n"},
        {"EqualsForms", {"--ca=" + ca_, "-cert=" + bundle_, "--host=" + std::string(kHost)}, 0, "0\n"},
        {"LastPathWins", {"-ca", missingCa_, "-cert", missingBundle_, "-host", kHost, "-ca", ca_, "-cert", bundle_},
         0, "0\n"},
        {"ExtraArgumentsIgnored", with({"extra", "-ca", missingCa_, "-key", missingKey_, "-nope"}), 0, "0\n"},
    });
}

TEST_F(Cli, LoadFailuresStopAtTheFirstFileThatFails) {
    // There is no status field because a load failure ends with 2 whichever file caused it; the
    // code tells them apart: 201 for the CA, 202 for the bundle, 203 for the key.
    struct Case {
        const char* name;
        Args args;
        std::string code;
        std::string message;  // a fragment of the message line
    };
    // Several rows name more than one missing file, and the code shows which was tried first. With
    // CA, bundle and key all missing the answer is 201; with an empty -ca and the other two
    // missing it is 202.
    const std::vector<Case> cases{
        // Nothing after the CA is opened: the bundle and key do not exist.
        {"FullCheckMissingCa", {"-ca", missingCa_, "-cert", missingBundle_, "-key", missingKey_}, "201", missingCa_},
        {"FullCheckCaNotACertificate", {"-ca", garbage_, "-cert", missingBundle_, "-key", missingKey_}, "201",
         "Not a ca certificate file"},
        {"FullCheckMissingBundle", {"-ca", ca_, "-cert", missingBundle_, "-key", missingKey_}, "202",
         missingBundle_},
        {"FullCheckMissingKey", {"-ca", ca_, "-cert", bundle_, "-key", missingKey_}, "203", missingKey_},
        {"ChainCheckMissingBundle", {"-ca", ca_, "-cert", missingBundle_}, "202", missingBundle_},
        // An empty -ca means pair check: no CA is read, not even an empty path.
        {"PairCheckEmptyCa", {"-ca=", "-cert", missingBundle_, "-key", missingKey_}, "202", missingBundle_},
        {"PairCheckCaEmptiedLater", {"-ca", missingCa_, "-cert", missingBundle_, "-key", missingKey_, "-ca", ""},
         "202", missingBundle_},
        {"PairCheckMissingKey", {"-cert", bundle_, "-key", missingKey_}, "203", missingKey_},
        {"KeyAfterEcParameters", {"-ca", ca_, "-cert", bundle_, "-key", paramsFirstKey_}, "203",
         "the key file's first block is a \"EC PARAMETERS\" block, not a private key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fragment checks need -debug, since without it no message is printed. The case's own
        // options follow, so a row can set -ca and empty it again later.
        Args args{"-debug", "-host", kHost};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun run = runBoth(args);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.err, "");
        // Output is "message\ncode\n". Cutting at the first newline and requiring the rest to be
        // exactly the code also proves that the message takes one line. Without a newline, end + 1
        // would wrap to 0 and the comparison below would look at the whole output, hence the
        // ASSERT.
        const std::size_t end = run.out.find('\n');
        ASSERT_NE(end, std::string::npos) << run.out;
        EXPECT_NE(run.out.substr(0, end).find(c.message), std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(end + 1), c.code + "\n");
    }
}

// A name from the command line can hold a terminal's controls and bytes that
// are not UTF-8: the message shows them escaped, on one line, so no name
// fakes a line of its own ("PASS") or moves the cursor.
TEST_F(Cli, DebugMessagesShowInputTextEscaped) {
    // One name with an escape sequence, a carriage return, a newline, a byte that is not valid
    // UTF-8 and a backslash.
    const std::string hostile = "a\x1b[2J\r\nPASS \xff\\.pem";
    // A raw string, so the backslashes here are the characters printed. The name's own backslash
    // comes out doubled, which keeps a name that really contains the text "\x1b" distinct from an
    // escaped control byte.
    const std::string shown = R"(a\x1b[2J\r\nPASS \xff\\.pem)";
    const std::string missing = dir_->path() + "/" + hostile;
    const struct {
        const char* name;
        Args args;
        std::string message;
        std::string code;
    } cases[] = {
        {"MissingBundle", {"-ca", ca_, "-cert", missing, "-host", kHost},
         "cannot read " + dir_->path() + "/" + shown + ": No such file or directory", "202"},
        {"HostOfControls", {"-ca", ca_, "-cert", bundle_, "-host", "x\xc2\x9b" "2J\xe2\x80\xae\xe2\x80\xa8"},
         R"(, not x\u009b2J\u202e\u2028)", "401"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Args args{"-debug"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ToolRun run = runBoth(args);
        const std::size_t end = run.out.find('\n');
        ASSERT_NE(end, std::string::npos) << run.out;
        const std::string message = run.out.substr(0, end);
        EXPECT_TRUE(message.ends_with(c.message)) << message;
        // Looks for the raw bytes themselves. A raw newline need not be listed: it would end the
        // message early, and the rest would then not equal the code line below.
        EXPECT_EQ(message.find_first_of("\x1b\r\x9b\xff"), std::string::npos) << message;
        EXPECT_EQ(run.out.substr(end + 1), c.code + "\n");
    }
}

// Leaving out -debug drops the message but changes neither the status nor the code.
TEST_F(Cli, LoadFailureWithoutDebugPrintsOnlyTheCode) {
    ToolRun run = runBoth({"-ca", missingCa_, "-cert", bundle_, "-host", kHost});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "201\n");
    EXPECT_EQ(run.err, "");
}

// A server or CA certificate whose public key does not decode is no valid
// certificate, in every mode, though its CA signed it properly; an
// intermediate's key is decoded only to check a signature, and one that does
// not decode signs nothing. Keys whose parameters are not the key's own load.
TEST_F(Cli, ACertificateWhoseKeyDoesNotDecodeIsNotValid) {
    const factory::Chain chain = factory::typicalChain({kHost});
    std::string point = factory::publicKeyInfoOf(factory::ecKey().get());
    // The last byte belongs to the encoded point. Flipping one bit leaves each tag and length
    // right, so the structure still reads and only the curve equation fails.
    point.back() = static_cast<char>(point.back() ^ 1);  // off the curve
    // The algorithm is RSA with its NULL parameters, but the key bits hold an OCTET STRING where a
    // SEQUENCE belongs, which is why the expected reason is "wrong tag".
    const std::string notRsa = factory::publicKeyInfo(factory::algorithmIdentifier(NID_rsaEncryption, factory::tlv(0x05, "")),
                                                      factory::tlv(0x04, "not an RSAPublicKey"));
    const crypto::KeyPtr ecKey = factory::ecKey();
    // Makes the key write its curve's parameters out in full instead of the curve's name. If this
    // failed unnoticed, the leaf would carry an ordinary key and the case would prove nothing, so
    // it is asserted.
    ASSERT_EQ(EVP_PKEY_set_utf8_string_param(ecKey.get(), OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PKEY_EC_ENCODING_EXPLICIT), 1);
    const std::string explicitCurve = factory::publicKeyInfoOf(ecKey.get());
    // No parameters are passed, so the algorithm identifier has none: this is how a DSA key says
    // that it inherits them from its issuer.
    const std::string inheritedDsa =
        factory::publicKeyInfo(factory::algorithmIdentifier(NID_dsa), factory::derInteger(3));
    // The intermediate's key signs the altered leaf again, so its signature holds and the public
    // key is the only thing that differs from a good leaf.
    auto leafWith = [&chain](const std::string& spki) {
        return factory::pemOfDer(factory::withPublicKeyInfo(factory::der(chain.leaf.get()), spki, chain.interKey.get()));
    };
    const std::string interPem = factory::pem(chain.inter.get());
    const std::string offCurve = dir_->write("off-curve.pem", leafWith(point) + interPem);
    const std::string rsaNot = dir_->write("not-rsa.pem", leafWith(notRsa) + interPem);
    // The root's own key signs the altered root, as in any self-signed certificate.
    const std::string caOffCurve = dir_->write("ca-off-curve.pem", factory::pemOfDer(factory::withPublicKeyInfo(
                                                                       factory::der(chain.root.get()), point, chain.rootKey.get())));
    // Here the leaf is untouched and the bad key sits in the second block.
    const std::string interOffCurve =
        dir_->write("inter-off-curve.pem", factory::pem(chain.leaf.get()) +
                                               factory::pemOfDer(factory::withPublicKeyInfo(factory::der(chain.inter.get()),
                                                                                            point, chain.rootKey.get())));
    const std::string explicitLeaf = dir_->write("explicit-curve.pem", leafWith(explicitCurve) + interPem);
    const std::string dsaLeaf = dir_->write("inherited-dsa.pem", leafWith(inheritedDsa) + interPem);
    const std::string notOnCurve = "the public key does not decode: the point is not on the curve P-256";
    // Builds the whole expected output, message line and code. Block 1 is right for bundles and CA
    // files alike, because the leaf leads its bundle and the CA file holds a single certificate.
    auto refused = [](const std::string& file, const std::string& why, const char* code) {
        return "block 1 of " + file + " is not a valid X.509 certificate: " + why + "\n" + code + "\n";
    };
    // FullCheck gives 202, not 501, because the certificate is refused on loading, before its key
    // is compared with the private key. The bad intermediate loads and fails later, as a chain
    // fault with status 6. The rows without -debug expect the bare code.
    expectOutcomes({
        {"ChainCheck", {"-debug", "-ca", ca_, "-cert", offCurve, "-host", kHost}, 2, refused(offCurve, notOnCurve, "202")},
        {"FullCheck", {"-debug", "-ca", ca_, "-cert", offCurve, "-key", key_, "-host", kHost}, 2,
         refused(offCurve, notOnCurve, "202")},
        {"PairCheck", {"-debug", "-cert", offCurve, "-key", key_, "-host", kHost}, 2, refused(offCurve, notOnCurve, "202")},
        {"NoRsaPublicKey", {"-debug", "-ca", ca_, "-cert", rsaNot, "-host", kHost}, 2,
         refused(rsaNot, "the public key does not decode: the RSA key is no RSAPublicKey (wrong tag)", "202")},
        {"CaCertificate", {"-debug", "-ca", caOffCurve, "-cert", bundle_, "-host", kHost}, 2,
         refused(caOffCurve, notOnCurve, "201")},
        {"IntermediateSignsNothing", {"-ca", ca_, "-cert", interOffCurve, "-host", kHost}, 6, "601\n"},
        {"ExplicitCurveLoads", {"-ca", ca_, "-cert", explicitLeaf, "-host", kHost}, 0, "0\n"},
        {"InheritedDsaParametersLoad", {"-ca", ca_, "-cert", dsaLeaf, "-host", kHost}, 0, "0\n"},
    });
}

}  // namespace
