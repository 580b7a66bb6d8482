// The HAProxy reader: configuration text in, sets out (ids, hosts, paths,
// notes). Every configuration read here as valid is first put to HAProxy's
// own check; those it refuses are marked so, with its answer.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <sys/stat.h>

#include "cert_factory.h"
#include "haproxy_config.h"
#include "haproxy_crt_list.h"
#include "haproxy_server.h"
#include "haproxy_words.h"

namespace {

// Replaces every "$DIR" (the fixtures' directory) and "$CFG" (the case's
// configuration file).
std::string expand(std::string text, const std::string& dir, const std::string& cfg) {
    // $DIR is replaced first, then $CFG. With a configuration at /tmp/t/missing.cfg,
    // "haproxy:$CFG:8" becomes "haproxy:/tmp/t/missing.cfg:8".
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"$DIR", dir}, {"$CFG", cfg}}) {
        // The search resumes after the inserted text, so a path that happened to contain the
        // placeholder is not expanded again and the loop ends.
        for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

const char* const kHead =
    "defaults\n    mode http\n    timeout client 1s\n    timeout server 1s\n    timeout connect 1s\n";

// What one set must look like. The id and the paths may hold $DIR and $CFG; the host is compared
// as written. An empty host means that no host is checked, and an empty key that no separate key
// file is named.
struct ExpectedSet {
    std::string id, host, cert, key;
    std::vector<std::string> notes;  // ids, in order
};

struct ReaderCase {
    // Also the name of the test and of its configuration file. GoogleTest allows only letters,
    // digits and underscores there, and it must be unique within the suite.
    std::string name;
    // Whole lines, each with its line feed, since the next section is appended directly.
    std::string global;  // lines of the global section
    std::string body;    // what follows the defaults section
    std::vector<ExpectedSet> sets;
    // Remarks that belong to no set, in order, with the same placeholders.
    std::vector<std::string> summary;
    // What HAProxy answers a configuration it refuses; empty for one it accepts.
    std::string refusedWith;
};

// All cases read the same certificate files and write only their own configuration next to them.
class HaproxyReader : public testing::TestWithParam<ReaderCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        const factory::Chain chain = factory::typicalChain({"shop.example.test", "www.shop.example.test"});
        const std::string inter = factory::pem(chain.inter.get());
        // The leaf with its intermediate and no key; each file below adds the key inside, beside
        // it, or not at all.
        const std::string leaf = factory::pem(chain.leaf.get()) + inter;
        const std::string key = factory::traditionalPem(chain.leafKey.get());
        (void)dir_->write("combined.pem", leaf + key);
        (void)dir_->write("split.pem", leaf);
        (void)dir_->write("split.pem.key", key);
        (void)dir_->write("split.crt", leaf);
        (void)dir_->write("split.key", key);
        // A second certificate with an EC key, so that site.pem.ecdsa and site.pem.rsa hold
        // different names and a mix-up of the two would show in the expected hosts.
        const crypto::KeyPtr ecKey = factory::ecKey();
        const crypto::X509Ptr ecLeaf = factory::CertBuilder("ec.example.test")
                                           .key(ecKey.get())
                                           .signedBy(chain.inter.get(), chain.interKey.get());
        (void)dir_->write("site.pem.ecdsa", factory::pem(ecLeaf.get()) + inter + factory::traditionalPem(ecKey.get()));
        (void)dir_->write("site.pem.rsa", leaf + key);
        // Three certificates are loaded from here, in byte order: B.pem, a.pem, b.pem. Capitals
        // sort before small letters, and the two names that differ only in case need a file system
        // that keeps them apart.
        ASSERT_EQ(::mkdir((dir_->path() + "/certs").c_str(), 0700), 0);
        // An empty subdirectory, which has to yield no set.
        ASSERT_EQ(::mkdir((dir_->path() + "/certs/sub").c_str(), 0700), 0);
        (void)dir_->write("certs/b.pem", factory::pem(ecLeaf.get()) + factory::traditionalPem(ecKey.get()));
        (void)dir_->write("certs/B.pem", leaf + key);
        (void)dir_->write("certs/a.pem", leaf);
        // Passed over by name; those beside a loaded file would be read as its
        // sidecars, which an empty one is not.
        (void)dir_->write("certs/a.pem.key", key);
        // None of these may become a set: one more entry would break the count the directory case
        // expects.
        for (const char* other : {"z.ocsp", "z.issuer", "z.sctl", "z.key", ".hidden.pem"}) {
            (void)dir_->write(std::string("certs/") + other, "");
        }
        (void)dir_->write("list.txt",
                          "# sites\n"
                          "combined.pem [alpn h2,http/1.1] shop.example.test *.wild.example.test !www.wild.example.test\n"
                          "\n"
                          "split.pem !*\n"
                          "split.pem SHOP.example.test shop.example.test !www.shop.example.test www.shop.example.test\n");
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static inline std::unique_ptr<factory::TempDir> dir_;
};

// Writes the case's configuration, puts it to HAProxy, then reads it and compares each set field
// by field. HAProxy's verdict comes first, so an expectation about the reader rests on a
// configuration whose standing is known.
TEST_P(HaproxyReader, YieldsTheSetsHaproxyServes) {
    const ReaderCase& c = GetParam();
    // The same path has to be used for writing, for $CFG and for reading, since the ids repeat it.
    const std::string cfg = dir_->path() + "/" + c.name + ".cfg";
    const std::string text = expand("global\n" + c.global + kHead + c.body, dir_->path(), cfg);
    (void)dir_->write(c.name + ".cfg", text);
    const HaproxyVerdict verdict = haproxyCheck(cfg);
    // Unlike the tests that run the tool, this one skips the reader's part too when HAProxy is
    // absent.
    if (!verdict.installed) GTEST_SKIP() << "haproxy is not installed";
    // A refused configuration is still read below: a certificate file that is missing stops
    // HAProxy but not the reader, which yields a set for it.
    if (c.refusedWith.empty()) {
        EXPECT_TRUE(verdict.valid) << verdict.answer;
    } else {
        EXPECT_FALSE(verdict.valid);
        EXPECT_NE(verdict.answer.find(expand(c.refusedWith, dir_->path(), cfg)), std::string::npos) << verdict.answer;
    }

    ManifestDefaults defaults;
    // Neither default appears in the configurations, so finding both in each entry shows that they
    // were handed on. The path is only compared here.
    defaults.ca = "/ca.pem";
    defaults.marginDays = 12;
    Result<SetList> read = readHaproxySets(cfg, defaults);
    // Ends the test on failure, since there is no value to look at then.
    ASSERT_TRUE(read.ok()) << read.error().message();
    const SetList& sets = read.value();
    ASSERT_EQ(sets.sets.size(), c.sets.size());
    for (std::size_t i = 0; i < c.sets.size(); ++i) {
        const ManifestEntry& entry = sets.sets[i];
        const ExpectedSet& expected = c.sets[i];
        SCOPED_TRACE(expected.id);
        // The id is the place and then the host. Where a line leads to several certificates, the
        // certificate's path stands between them, as in "haproxy:$CFG:9 $DIR/split.pem
        // shop.example.test", to keep the ids apart. A set from a crt-list carries the list's file
        // and line, not those of the bind.
        EXPECT_EQ(entry.id, expand(expected.id, dir_->path(), cfg));
        // A wildcard filter cannot be checked as a host, so a name under it is used:
        // *.wild.example.test is checked as wildcard.wild.example.test, while the id keeps the
        // filter as written.
        EXPECT_EQ(entry.request.host, expected.host);
        EXPECT_EQ(entry.request.checkHost, !expected.host.empty());
        EXPECT_EQ(entry.request.certPath, expand(expected.cert, dir_->path(), cfg));
        // Empty for a certificate file that holds its key. Otherwise it is the certificate's path
        // with ".key" added, split.pem.key for split.pem, even when neither file exists. With
        // ssl-load-extra-del-ext the extension is replaced instead, and split.crt leads to
        // split.key.
        EXPECT_EQ(entry.request.keyPath, expand(expected.key, dir_->path(), cfg));
        EXPECT_EQ(entry.request.caPath, "/ca.pem");
        EXPECT_EQ(entry.request.marginDays, 12);
        // The top configuration, also for sets that come from a crt-list it names.
        EXPECT_EQ(entry.source, "haproxy:" + cfg);
        // Holds for the missing certificate as well: the reader leaves that failure to the check
        // of the set. Only a crt-list line that HAProxy refuses fills this field, as a later test
        // shows.
        EXPECT_FALSE(entry.error.has_value());
        std::vector<std::string> notes;
        for (const Finding& note : entry.notes) notes.emplace_back(note.id);
        // Compared in order: the variable case expects server.variable before server.no-host.
        EXPECT_EQ(notes, expected.notes);
    }
    std::vector<std::string> summary;
    for (const std::string& line : c.summary) summary.push_back(expand(line, dir_->path(), cfg));
    // An empty list in the case demands that the reader had nothing to remark.
    EXPECT_EQ(sets.summary, summary);
}

// The note expected where a certificate is given without filters, so that the hosts were taken
// from the certificate.
const char* const kOwnNames = "haproxy.names-from-certificate";

INSTANTIATE_TEST_SUITE_P(
    Configurations, HaproxyReader,
    testing::Values(
        ReaderCase{"combined",
                   "    crt-base $DIR\n",
                   "frontend f\n    bind :443 ssl crt combined.pem alpn h2\n",
                   {{"haproxy:$CFG:9 shop.example.test", "shop.example.test", "$DIR/combined.pem", "", {kOwnNames}},
                    {"haproxy:$CFG:9 www.shop.example.test", "www.shop.example.test", "$DIR/combined.pem", "",
                     {kOwnNames}}},
                   {},
                   ""},
        ReaderCase{"key_beside",
                   "",
                   "listen l\n    bind :443 ssl crt $DIR/split.pem\n    bind :444 ssl crt $DIR/split.pem\n",
                   {{"haproxy:$CFG:8 shop.example.test", "shop.example.test", "$DIR/split.pem", "$DIR/split.pem.key",
                     {kOwnNames}},
                    {"haproxy:$CFG:8 www.shop.example.test", "www.shop.example.test", "$DIR/split.pem",
                     "$DIR/split.pem.key", {kOwnNames}},
                    {"haproxy:$CFG:9 shop.example.test", "shop.example.test", "$DIR/split.pem", "$DIR/split.pem.key",
                     {kOwnNames}},
                    {"haproxy:$CFG:9 www.shop.example.test", "www.shop.example.test", "$DIR/split.pem",
                     "$DIR/split.pem.key", {kOwnNames}}},
                   {},
                   ""},
        ReaderCase{"several_on_one_line",
                   "    crt-base $DIR\n",
                   "frontend f\n    bind :443 ssl crt combined.pem crt split.pem\n",
                   {{"haproxy:$CFG:9 $DIR/combined.pem shop.example.test", "shop.example.test", "$DIR/combined.pem", "",
                     {kOwnNames}},
                    {"haproxy:$CFG:9 $DIR/combined.pem www.shop.example.test", "www.shop.example.test",
                     "$DIR/combined.pem", "", {kOwnNames}},
                    {"haproxy:$CFG:9 $DIR/split.pem shop.example.test", "shop.example.test", "$DIR/split.pem",
                     "$DIR/split.pem.key", {kOwnNames}},
                    {"haproxy:$CFG:9 $DIR/split.pem www.shop.example.test", "www.shop.example.test", "$DIR/split.pem",
                     "$DIR/split.pem.key", {kOwnNames}}},
                   {},
                   ""},
        ReaderCase{"key_without_extension",
                   "    ssl-load-extra-del-ext\n",
                   "frontend f\n    bind :443 ssl crt $DIR/split.crt\n",
                   {{"haproxy:$CFG:9 shop.example.test", "shop.example.test", "$DIR/split.crt", "$DIR/split.key",
                     {kOwnNames}},
                    {"haproxy:$CFG:9 www.shop.example.test", "www.shop.example.test", "$DIR/split.crt",
                     "$DIR/split.key", {kOwnNames}}},
                   {},
                   ""},
        ReaderCase{"crt_list",
                   "    crt-base $DIR\n",
                   "frontend f\n    bind :443 ssl crt-list $DIR/list.txt\n",
                   {{"haproxy:$DIR/list.txt:2 shop.example.test", "shop.example.test", "$DIR/combined.pem", "", {}},
                    {"haproxy:$DIR/list.txt:2 *.wild.example.test", "wildcard.wild.example.test", "$DIR/combined.pem",
                     "", {"server.wildcard-name"}},
                    {"haproxy:$DIR/list.txt:5 shop.example.test", "shop.example.test", "$DIR/split.pem",
                     "$DIR/split.pem.key", {}}},
                   {"haproxy: $DIR/list.txt:4: every SNI filter of the line is an exclusion: it serves no name, and "
                    "no set is checked"},
                   ""},
        ReaderCase{"directory",
                   "    crt-base $DIR\n",
                   "frontend f\n    bind :443 ssl crt certs\n",
                   {{"haproxy:$CFG:9 $DIR/certs/B.pem shop.example.test", "shop.example.test", "$DIR/certs/B.pem", "",
                     {kOwnNames}},
                    {"haproxy:$CFG:9 $DIR/certs/B.pem www.shop.example.test", "www.shop.example.test",
                     "$DIR/certs/B.pem", "", {kOwnNames}},
                    {"haproxy:$CFG:9 $DIR/certs/a.pem shop.example.test", "shop.example.test", "$DIR/certs/a.pem",
                     "$DIR/certs/a.pem.key", {kOwnNames}},
                    {"haproxy:$CFG:9 $DIR/certs/a.pem www.shop.example.test", "www.shop.example.test",
                     "$DIR/certs/a.pem", "$DIR/certs/a.pem.key", {kOwnNames}},
                    {"haproxy:$CFG:9 $DIR/certs/b.pem ec.example.test", "ec.example.test", "$DIR/certs/b.pem", "",
                     {kOwnNames}}},
                   {},
                   ""},
        ReaderCase{"bundle",
                   "    crt-base $DIR\n",
                   "frontend f\n    bind :443 ssl crt site.pem\n",
                   {{"haproxy:$CFG:9 $DIR/site.pem.ecdsa ec.example.test", "ec.example.test", "$DIR/site.pem.ecdsa", "",
                     {kOwnNames}},
                    {"haproxy:$CFG:9 $DIR/site.pem.rsa shop.example.test", "shop.example.test", "$DIR/site.pem.rsa", "",
                     {kOwnNames}},
                    {"haproxy:$CFG:9 $DIR/site.pem.rsa www.shop.example.test", "www.shop.example.test",
                     "$DIR/site.pem.rsa", "", {kOwnNames}}},
                   {},
                   ""},
        ReaderCase{"relative_to_config",
                   "    default-path config\n",
                   "frontend f\n    bind :443 ssl crt 'comb'\"ined\"\\x2epem # a comment\n",
                   {{"haproxy:$CFG:9 shop.example.test", "shop.example.test", "$DIR/combined.pem", "", {kOwnNames}},
                    {"haproxy:$CFG:9 www.shop.example.test", "www.shop.example.test", "$DIR/combined.pem", "",
                     {kOwnNames}}},
                   {},
                   ""},
        ReaderCase{"conditions",
                   "    crt-base $DIR\n",
                   ".if 0\nfrontend off\n    bind :443 ssl crt $DIR/split.pem\n.endif\n"
                   "frontend f\n.if defined(TLS_ON)\n    bind :444 ssl crt-list $DIR/list.txt\n.else\n"
                   "    bind :445 ssl crt $DIR/combined.pem\n.endif\n"
                   "backend b\n    server s 127.0.0.1:443 ssl crt $DIR/combined.pem verify none\n"
                   "frontend plain\n    bind :80 crt $DIR/combined.pem\n",
                   {{"haproxy:$DIR/list.txt:2 shop.example.test", "shop.example.test", "$DIR/combined.pem", "",
                     {"haproxy.condition-not-evaluated"}},
                    {"haproxy:$DIR/list.txt:2 *.wild.example.test", "wildcard.wild.example.test", "$DIR/combined.pem",
                     "", {"haproxy.condition-not-evaluated", "server.wildcard-name"}},
                    {"haproxy:$DIR/list.txt:5 shop.example.test", "shop.example.test", "$DIR/split.pem",
                     "$DIR/split.pem.key", {"haproxy.condition-not-evaluated"}},
                    {"haproxy:$CFG:16 shop.example.test", "shop.example.test", "$DIR/combined.pem", "",
                     {"haproxy.condition-not-evaluated", kOwnNames}},
                    {"haproxy:$CFG:16 www.shop.example.test", "www.shop.example.test", "$DIR/combined.pem", "",
                     {"haproxy.condition-not-evaluated", kOwnNames}}},
                   {"haproxy: $DIR/list.txt:4: every SNI filter of the line is an exclusion: it serves no name, and "
                    "no set is checked"},
                   ""},
        ReaderCase{"variable",
                   "    crt-base $DIR\n",
                   "frontend f\n    bind :443 ssl crt \"${CERTS}/site.pem\"\n",
                   {{"haproxy:$CFG:9", "", "$DIR/${CERTS}/site.pem", "$DIR/${CERTS}/site.pem.key",
                     {"server.variable", "server.no-host"}}},
                   {},
                   "unable to stat SSL certificate from file '/site.pem'"},
        ReaderCase{"missing",
                   "",
                   "frontend f\n    bind :443 ssl crt $DIR/missing.pem\n",
                   {{"haproxy:$CFG:8", "", "$DIR/missing.pem", "$DIR/missing.pem.key", {"server.no-host"}}},
                   {},
                   "unable to stat SSL certificate from file '$DIR/missing.pem' : No such file or directory"}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return info.param.name; });

// What ends the reading, naming the file and line.
struct RefusedCase {
    // The message is the whole expected text, with $CFG for the configuration's path.
    std::string name, config, message;
};

// Needs no shared certificates: these texts fail before any certificate file matters.
class HaproxyRefused : public testing::TestWithParam<RefusedCase> {};

// Each case has a directory of its own, so the fixed file name cannot clash.
TEST_P(HaproxyRefused, NamesTheFileAndLine) {
    const factory::TempDir dir;
    const std::string cfg = dir.write("haproxy.cfg", GetParam().config);
    Result<SetList> read = readHaproxySets(cfg, ManifestDefaults{});
    ASSERT_FALSE(read.ok());
    // The whole message is compared, so the reader may add nothing around the place and the
    // reason.
    EXPECT_EQ(read.error().message(), expand(GetParam().message, dir.path(), cfg));
}

// An unclosed .if is reported at its own line, 2, not at the end of the file. The NUL case gives
// the length, 19, because a string built from the literal alone would stop at the NUL: 7
// characters for the first line, 10 for "frontend f", then the NUL and the line feed.
INSTANTIATE_TEST_SUITE_P(
    Unreadable, HaproxyRefused,
    testing::Values(RefusedCase{"open_quote", "global\nfrontend f\n  bind :443 ssl crt \"a.pem\n",
                                "$CFG:3: unmatched quote"},
                    RefusedCase{"bad_hex", "frontend f\n  bind :443 ssl crt a\\x4.pem\n",
                                "$CFG:2: truncated or invalid hexadecimal sequence"},
                    RefusedCase{"open_if", "global\n.if 1\nfrontend f\n", "$CFG:2: '.if' is never closed by '.endif'"},
                    RefusedCase{"stray_endif", "global\n.endif\n", "$CFG:2: '.endif' without a matching '.if'"},
                    RefusedCase{"elif_after_else", ".if 0\n.else\n.elif 1\n.endif\n",
                                "$CFG:3: '.elif' without a matching '.if'"},
                    RefusedCase{"nul_byte", std::string("global\nfrontend f\0\n", 19), "$CFG:2: holds a NUL byte"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

TEST(HaproxyRefusedFile, MissingAndOversizedConfigurations) {
    const factory::TempDir dir;
    Result<SetList> missing = readHaproxySets(dir.path() + "/none.cfg", ManifestDefaults{});
    ASSERT_FALSE(missing.ok());
    // Only the file's name is looked for; the wording of the system's reason is left open.
    EXPECT_NE(missing.error().message().find("none.cfg"), std::string::npos);
    // 16 MiB are 16777216 bytes, so this file is one byte over the limit. It is a single comment,
    // so nothing but its size can be the reason for the refusal.
    const std::string big = dir.write("big.cfg", std::string((16u << 20) + 1, '#'));
    Result<SetList> oversized = readHaproxySets(big, ManifestDefaults{});
    ASSERT_FALSE(oversized.ok());
    EXPECT_NE(oversized.error().message().find("larger than 16 MiB"), std::string::npos);
}

// A crt-list line HAProxy refuses is a failing set of its own, named by
// the list's file and line; the lines around it are read.
TEST(HaproxyCrtListBounds, RefusedLinesAreSetsThatFail) {
    // The list has six lines: a good one, one too long, one with too many words, one whose bracket
    // is never closed, one with only the closing bracket, and a last one without a line feed.
    const factory::TempDir dir;
    const factory::Chain chain = factory::typicalChain({"a.test"});
    (void)dir.write("a.pem", factory::pem(chain.leaf.get()) + factory::traditionalPem(chain.leafKey.get()));
    std::string names;
    // Each name takes 15 characters and its digits, about 189000 in all, well over the 65535 a
    // line may have.
    for (int i = 0; i < 10000; ++i) names += " n" + std::to_string(i) + ".example.test";
    std::string words;
    // The 2100 words are under 16000 characters, so this line is refused for its number of words
    // and not for its length.
    for (int i = 0; i < 2100; ++i) words += " n" + std::to_string(i) + ".t";
    const std::string list = dir.write("list.txt", "a.pem a.test\na.pem" + names + "\na.pem" + words +
                                                       "\na.pem [alpn h2\na.pem ]\na.pem b.test");
    const std::string cfg = dir.write("haproxy.cfg", "global\n    crt-base " + dir.path() + "\n" + kHead +
                                                         "frontend f\n    bind :443 ssl crt-list " + list + "\n");
    // HAProxy's answer is searched only for the first of the refused lines.
    const HaproxyVerdict verdict = haproxyCheck(cfg);
    if (verdict.installed) {
        EXPECT_NE(verdict.answer.find("line too long, limit is 65535 characters"), std::string::npos) << verdict.answer;
    }
    Result<SetList> read = readHaproxySets(cfg, ManifestDefaults{});
    ASSERT_TRUE(read.ok()) << read.error().message();
    // With no ']', HAProxy reads the options as filters.
    const std::vector<std::tuple<std::size_t, std::string, std::string>> expected = {
        {1, "a.test", ""},
        {2, "", "line too long, limit is 65535 characters"},
        {3, "", "too many args"},
        {4, "alpn", ""},
        {4, "h2", ""},
        {5, "", "missing '['"},
        {6, "", "Missing LF on last line, file might have been truncated"},
    };
    // Six lines give seven sets, because "[alpn" without its closing bracket is read as the two
    // filters alpn and h2.
    ASSERT_EQ(read.value().sets.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ManifestEntry& entry = read.value().sets[i];
        const auto& [line, host, fault] = expected[i];
        const std::string place = list + ":" + std::to_string(line);
        // A refused line has no host, so its id ends with the line number; this also keeps the ids
        // of refused lines apart.
        EXPECT_EQ(entry.id, "haproxy:" + place + (host.empty() ? "" : " " + host));
        EXPECT_EQ(entry.request.host, host);
        // An accepted line must carry no error, which value_or turns into the empty string. A
        // refused one names the list and the line before HAProxy's own words.
        EXPECT_EQ(entry.error.value_or(""), fault.empty() ? "" : place + ": HAProxy refuses the line: " + fault);
        // The line within the list, not that of the bind which names the list.
        EXPECT_EQ(entry.line, line);
    }
}

// Bounds what a long list of exclusions can print: ten lines by name, the others as a number.
TEST(HaproxyCrtListBounds, LinesThatServeNoNameAreNamedTenAtMost) {
    const factory::TempDir dir;
    std::string lines;
    // The file a.pem is not created in this test, yet the reading succeeds: a line that serves no
    // name yields no set to check.
    for (int i = 0; i < 12; ++i) lines += "a.pem !a.test\n";
    const std::string list = dir.write("list.txt", lines);
    const std::string cfg = dir.write("haproxy.cfg", "frontend f\n    bind :443 ssl crt-list " + list + "\n");
    Result<SetList> read = readHaproxySets(cfg, ManifestDefaults{});
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_TRUE(read.value().sets.empty());
    const std::vector<std::string>& summary = read.value().summary;
    // Ten remarks and one that counts the rest: 12 - 10 = 2.
    ASSERT_EQ(summary.size(), 11u);
    EXPECT_EQ(summary[9], "haproxy: " + list + ":10: every SNI filter of the line is an exclusion: it serves no name, "
                          "and no set is checked");
    // The closing remark names the configuration instead of the list.
    EXPECT_EQ(summary[10], "haproxy: 2 more crt-list lines of " + cfg + " serve no name");
}

// Holds one flag for each word, at the same position. The flag says whether HAProxy would expand a
// variable in that word.
struct WordsCase {
    std::string line;
    std::vector<std::string> words;
    std::vector<bool> variables;
};

class HaproxyWords : public testing::TestWithParam<WordsCase> {};

// The text of a word is what remains after quotes and escapes are taken away, while a variable is
// kept as written and only flagged.
TEST_P(HaproxyWords, CutsAsHaproxyDoes) {
    std::string fault;
    // The fault is reported through the second argument and stays empty for a line that can be
    // cut.
    const std::vector<HaproxyWord> words = haproxyWords(GetParam().line, fault);
    ASSERT_EQ(fault, "");
    std::vector<std::string> texts;
    std::vector<bool> variables;
    for (const HaproxyWord& word : words) {
        texts.push_back(word.text);
        variables.push_back(word.holdsVariable);
    }
    EXPECT_EQ(texts, GetParam().words);
    EXPECT_EQ(variables, GetParam().variables);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HaproxyWords,
    testing::Values(WordsCase{"  bind\t:443  ssl ", {"bind", ":443", "ssl"}, {false, false, false}},
                    WordsCase{"crt a.pem#comment", {"crt", "a.pem"}, {false, false}},
                    WordsCase{"crt a\\ b\\#c\\\\d", {"crt", "a b#c\\d"}, {false, false}},
                    WordsCase{"crt \"a b#c\" 'd \"e\" \\f'", {"crt", "a b#c", "d \"e\" \\f"}, {false, false, false}},
                    WordsCase{"crt \"\" ''", {"crt", "", ""}, {false, false, false}},
                    WordsCase{"crt \\x41\\t\\1 \\$HOME", {"crt", "A\t\\1", "\\$HOME"}, {false, false, false}},
                    WordsCase{"crt \"${CERTS-/x}/a.pem\" \"$HOME\" \"\\$HOME\" '$HOME' $HOME",
                              {"crt", "${CERTS-/x}/a.pem", "$HOME", "$HOME", "$HOME", "$HOME"},
                              {false, true, true, false, false, false}},
                    WordsCase{"crt \"a $ b\"", {"crt", "a $ b"}, {false, false}}));

// An empty path stands for a line that names no certificate, such as a comment or a blank one.
// Filters keep their '!' and their order.
struct CrtListCase {
    std::string line, path;
    std::vector<std::string> filters;
};

class CrtListLines : public testing::TestWithParam<CrtListCase> {};

// Takes a single line without its line feed and touches no file, so the certificates named need
// not exist.
TEST_P(CrtListLines, ReadAsHaproxyReadsThem) {
    const CrtListLine read = readCrtListLine(GetParam().line);
    // A line with nothing on it is no fault either.
    EXPECT_EQ(read.fault, "");
    EXPECT_EQ(read.certPath, GetParam().path);
    EXPECT_EQ(read.filters, GetParam().filters);
}

// The bracketed options are passed over, also with no blank on either side, and words between the
// path and the bracket are dropped. A '#' starts a comment only at the start of the line, so
// "b.test#c" stays one filter; configuration lines differ, where "a.pem#comment" is cut at the
// '#'.
INSTANTIATE_TEST_SUITE_P(
    Lines, CrtListLines,
    testing::Values(CrtListCase{"# a.pem b.test", "", {}}, CrtListCase{"", "", {}}, CrtListCase{"   \t", "", {}},
                    CrtListCase{"a.pem", "a.pem", {}},
                    CrtListCase{"a.pem\t*.b.test !c.b.test", "a.pem", {"*.b.test", "!c.b.test"}},
                    CrtListCase{"a.pem [alpn h2 ciphers X] b.test", "a.pem", {"b.test"}},
                    CrtListCase{"a.pem[verify none]b.test", "a.pem", {"b.test"}},
                    CrtListCase{"a.pem dropped [verify none] b.test", "a.pem", {"b.test"}},
                    CrtListCase{"a.pem b.test#c", "a.pem", {"b.test#c"}}));

}  // namespace
