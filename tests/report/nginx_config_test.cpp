// How an nginx configuration becomes sets: which servers serve TLS, the
// certificate pairs they load, the names they answer to, and where nginx
// reads each path from. Each configuration is put to nginx's own check
// first: one meant to be valid must pass it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "cert_factory.h"
#include "file_reader.h"
#include "nginx_config.h"
#include "nginx_includes.h"
#include "nginx_server.h"
#include "nginx_sites.h"

namespace {

// A case's files are written in vector order, and writeCase passes just the first through
// nginx_server::mainText. An included file is written exactly as it stands here.
struct File {
    const char* name;  // under the test's directory; the first is the main file
    const char* text;
};

// "@" in a path or id stands for the test's directory and its slash.
struct ExpectedSet {
    const char* id;
    const char* host;  // "" for a set whose host is not checked
    const char* cert;
    const char* key;
    // Finding ids in the order the reader adds them, compared as a whole list: an extra, missing
    // or reordered note fails the case. Notes on a server's patterns stand on all sets of that
    // server, so "shop.test" carries them too, while "server.wildcard-name" is expected just where
    // a representative host stands in for the name.
    std::vector<std::string> notes;
};

// One configuration with two expectations about it: nginx's own answer, and the sets the reader
// makes. They are independent, as the stream case shows: nginx refuses it, yet the reader is
// expected to return a set.
struct Case {
    const char* name;
    std::vector<File> files;
    // Empty: nginx accepts the configuration; else what it says refusing it.
    const char* nginxSays;
    // Compared by index, so the order is that of the configuration. A server that gives no set has
    // no entry here: the first case lists nothing for its server on port 80, and the fourth
    // nothing for the one on port 8444, which has a pair but no TLS socket.
    std::vector<ExpectedSet> sets;
};

// Replaces each "@" wherever it stands, so a string may hold several: with the directory "/tmp/x",
// "@nginx.conf:2 server @nginx.conf:4" becomes "/tmp/x/nginx.conf:2 server /tmp/x/nginx.conf:4".
// There is no escape, so an expected text cannot hold an "@" of its own.
std::string placed(const std::string& text, const std::string& dir) {
    std::string out;
    for (const char c : text) out += c == '@' ? dir + "/" : std::string(1, c);
    return out;
}

// Two pairs nginx loads: RSA and ECDSA, for the names the cases use.
void writeMaterial(const factory::TempDir& dir) {
    // Both leaves carry both names, so a case may put either pair under either server.
    const std::vector<std::string> names = {"shop.example.test", "www.example.test"};
    // nginx loads the files during its check and refuses a key that does not belong to its
    // certificate, so the cases need real, matching pairs and not just files of the right names.
    const factory::Chain chain = factory::typicalChain(names);
    (void)nginx_server::write(dir, "certs/rsa.pem", factory::pem(chain.leaf.get()) + factory::pem(chain.inter.get()));
    (void)nginx_server::write(dir, "certs/rsa.key", factory::traditionalPem(chain.leafKey.get()));
    // The key has to exist before the builder below, which puts its public half in the leaf. The
    // leaf is signed by the RSA chain's intermediate, so one chain serves both pairs.
    crypto::KeyPtr ec = factory::ecKey();
    const crypto::X509Ptr leaf =
        factory::CertBuilder("ec").key(ec.get()).dnsNames(names).signedBy(chain.inter.get(), chain.interKey.get());
    (void)nginx_server::write(dir, "certs/ec.pem", factory::pem(leaf.get()));
    (void)nginx_server::write(dir, "certs/ec.key", factory::pkcs8Pem(ec.get()));
}

// Returns the path of the main file, which the caller gives to nginx and to the reader alike, so
// both judge the same bytes. The list must hold at least one file, or the path comes back empty.
std::string writeCase(const factory::TempDir& dir, const std::vector<File>& files) {
    writeMaterial(dir);
    std::string main;
    for (const File& file : files) {
        // An empty `main` marks the first file, as it is set once that file is written. mainText
        // adds its events block and temporary paths to lines that exist already, so the line
        // numbers in the expected ids and messages still count from the text in the table.
        const std::string text = main.empty() ? nginx_server::mainText(file.text, dir.path()) : file.text;
        // The write helper makes parent directories, which lets a case name "sites-enabled/shop"
        // without further setup.
        const std::string path = nginx_server::write(dir, file.name, text);
        if (main.empty()) main = path;
    }
    return main;
}

// Does nothing where nginx is not installed, so the reader's own expectations still run there. It
// uses EXPECT throughout for the same reason: a disagreement with nginx is reported, and the
// reader is tested all the same.
void expectNginxAnswer(const std::string& main, const std::string& scratch, const char* says) {
    if (!nginx_server::installed()) return;
    const nginx_server::Answer answer = nginx_server::check(main, scratch);
    // `says` must not be null, since a std::string is made from it. A null nginxSays, which the
    // refused cases use for a crash, is handled in their own test and must not be passed here.
    if (std::string(says).empty()) {
        EXPECT_TRUE(answer.accepted) << answer.said;
    } else {
        EXPECT_FALSE(answer.accepted);
        // A substring is enough, because nginx puts its own prefix before the message and the file
        // and line after it.
        EXPECT_NE(answer.said.find(says), std::string::npos) << answer.said;
    }
}

// Keeps the ids and drops the rest of each finding, so a note's wording can change without
// touching the tables. Order and repeats are kept.
std::vector<std::string> noteIds(const ManifestEntry& entry) {
    std::vector<std::string> ids;
    for (const Finding& note : entry.notes) ids.emplace_back(note.id);
    return ids;
}

const Case kCases[] = {
    {"a server inherits its pair from http; each exact name is a set, once, in lower case",
     {{"nginx.conf", "http {\n"
                     "    ssl_certificate certs/rsa.pem;\n"
                     "    ssl_certificate_key certs/rsa.key;\n"
                     "    server {\n"
                     "        listen 443 ssl;\n"
                     "        server_name Shop.example.test www.example.test shop.example.test;\n"
                     "    }\n"
                     "    server { listen 80; server_name plain.example.test; }\n"
                     "}\n"}},
     "",
     {{"nginx:@nginx.conf:2 shop.example.test", "shop.example.test", "@certs/rsa.pem", "@certs/rsa.key", {}},
      {"nginx:@nginx.conf:2 www.example.test", "www.example.test", "@certs/rsa.pem", "@certs/rsa.key", {}}}},
    {"two key types from a glob include; every relative path is the main file's directory's",
     {{"nginx.conf", "http {\n    include sites-enabled/*;\n}\n"},
      {"sites-enabled/a-static", "server { listen 80; server_name static.example.test; }\n"},
      {"sites-enabled/shop", "server {\n"
                             "    listen 443 ssl;\n"
                             "    include snippets/names.conf;\n"
                             "    ssl_certificate certs/rsa.pem;\n"
                             "    ssl_certificate_key certs/rsa.key;\n"
                             "    ssl_certificate \"certs/ec.pem\";\n"
                             "    ssl_certificate_key 'certs/ec.key';\n"
                             "}\n"},
      {"snippets/names.conf", "server_name shop.example.test; # the shop\n"}},
     "",
     {{"nginx:@sites-enabled/shop:4 shop.example.test", "shop.example.test", "@certs/rsa.pem", "@certs/rsa.key", {}},
      {"nginx:@sites-enabled/shop:6 shop.example.test", "shop.example.test", "@certs/ec.pem", "@certs/ec.key", {}}}},
    {"a catch-all has no host; wildcards are checked by a representative; patterns are warned of",
     {{"nginx.conf", "http {\n"
                     "    server {\n"
                     "        listen 443 ssl default_server;\n"
                     "        server_name _;\n"
                     "        ssl_certificate certs/rsa.pem;\n"
                     "        ssl_certificate_key certs/rsa.key;\n"
                     "    }\n"
                     "    server {\n"
                     "        listen 443 ssl;\n"
                     "        server_name *.example.test .shop.test mail.* ~^(?<sub>.+)\\.example\\.test$;\n"
                     "        ssl_certificate certs/ec.pem;\n"
                     "        ssl_certificate_key certs/ec.key;\n"
                     "    }\n"
                     "}\n"}},
     "",
     {{"nginx:@nginx.conf:5", "", "@certs/rsa.pem", "@certs/rsa.key", {"server.name-skipped", "server.no-host"}},
      {"nginx:@nginx.conf:11 *.example.test", "any-name.example.test", "@certs/ec.pem", "@certs/ec.key",
       {"server.name-skipped", "server.name-pattern", "server.wildcard-name"}},
      {"nginx:@nginx.conf:11 shop.test", "shop.test", "@certs/ec.pem", "@certs/ec.key",
       {"server.name-skipped", "server.name-pattern"}},
      {"nginx:@nginx.conf:11 *.shop.test", "any-name.shop.test", "@certs/ec.pem", "@certs/ec.key",
       {"server.name-skipped", "server.name-pattern", "server.wildcard-name"}}}},
    {"a server on a socket another opens with ssl serves TLS; a server with no name has no host",
     {{"nginx.conf", "http {\n"
                     "    server {\n"
                     "        listen 8443 ssl;\n"
                     "        server_name www.example.test;\n"
                     "        ssl_certificate certs/rsa.pem;\n"
                     "        ssl_certificate_key certs/rsa.key;\n"
                     "    }\n"
                     "    server {\n"
                     "        listen *:8443;\n"
                     "        ssl_certificate certs/ec.pem;\n"
                     "        ssl_certificate_key certs/ec.key;\n"
                     "    }\n"
                     "    server { listen 8444; ssl_certificate certs/ec.pem; ssl_certificate_key certs/ec.key; }\n"
                     "}\n"}},
     "",
     {{"nginx:@nginx.conf:5 www.example.test", "www.example.test", "@certs/rsa.pem", "@certs/rsa.key", {}},
      {"nginx:@nginx.conf:10", "", "@certs/ec.pem", "@certs/ec.key", {"server.no-host"}}}},
    {"ssl on makes a server's sockets TLS; a server that rejects every handshake is no set",
     {{"nginx.conf", "http {\n"
                     "    server {\n"
                     "        listen 8443;\n"
                     "        ssl on;\n"
                     "        server_name old.example.test;\n"
                     "        ssl_certificate certs/rsa.pem;\n"
                     "        ssl_certificate_key certs/rsa.key;\n"
                     "    }\n"
                     "    server {\n"
                     "        listen 9443 ssl default_server;\n"
                     "        ssl_reject_handshake on;\n"
                     "    }\n"
                     "}\n"}},
     "",
     {{"nginx:@nginx.conf:6 old.example.test", "old.example.test", "@certs/rsa.pem", "@certs/rsa.key", {}}}},
    {"a variable in a path is read as written, and warned of",
     {{"nginx.conf", "http {\n"
                     "    server {\n"
                     "        listen 443 ssl;\n"
                     "        server_name www.example.test;\n"
                     "        ssl_certificate certs/$ssl_server_name.pem;\n"
                     "        ssl_certificate_key certs/rsa.key;\n"
                     "    }\n"
                     "}\n"}},
     "",
     {{"nginx:@nginx.conf:5 www.example.test", "www.example.test", "@certs/$ssl_server_name.pem", "@certs/rsa.key",
       {"server.variable"}}}},
    {"a stream server inherits its pair and has no host (this nginx has no stream module)",
     {{"nginx.conf", "stream {\n"
                     "    ssl_certificate certs/rsa.pem;\n"
                     "    ssl_certificate_key certs/rsa.key;\n"
                     "    server {\n"
                     "        listen 9443 ssl;\n"
                     "        proxy_pass 127.0.0.1:9000;\n"
                     "    }\n"
                     "}\n"}},
     "unknown directive \"stream\"",
     {{"nginx:@nginx.conf:2 server @nginx.conf:4", "", "@certs/rsa.pem", "@certs/rsa.key", {"server.no-host"}}}},
};

TEST(NginxSets, ServersPairsAndNamesAsNginxReadsThem) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        factory::TempDir dir;
        const std::string main = writeCase(dir, c.files);
        expectNginxAnswer(main, dir.path(), c.nginxSays);
        // The defaults are left as constructed, so the values checked below come from the
        // configuration.
        Result<SetList> read = readNginxSets(main, ManifestDefaults{});
        // value() may be used only on a result that is ok, so this has to be an ASSERT. It ends
        // the whole test, and the cases after it do not run.
        ASSERT_TRUE(read.ok()) << read.error().message();
        const std::vector<ManifestEntry>& sets = read.value().sets;
        // The loop below indexes both lists with one counter, so a difference in size must stop
        // here.
        ASSERT_EQ(sets.size(), c.sets.size());
        for (std::size_t i = 0; i < sets.size(); ++i) {
            const ExpectedSet& expected = c.sets[i];
            EXPECT_EQ(sets[i].id, placed(expected.id, dir.path()));
            EXPECT_EQ(sets[i].request.host, expected.host);
            // The host check is on exactly when there is a host. Wrapping the expected text in a
            // std::string compares characters; two plain pointers would compare addresses.
            EXPECT_EQ(sets[i].request.checkHost, std::string(expected.host) != "");
            EXPECT_EQ(sets[i].request.certPath, placed(expected.cert, dir.path()));
            EXPECT_EQ(sets[i].request.keyPath, placed(expected.key, dir.path()));
            EXPECT_EQ(noteIds(sets[i]), expected.notes) << sets[i].id;
            // The source is the main file even for a set whose pair was read from an included one.
            // In the glob case the id names "sites-enabled/shop" and the source names
            // "nginx.conf".
            EXPECT_EQ(sets[i].source, "nginx:" + main);
        }
    }
}

// A configuration the reader must turn into an error. There are two messages because nginx and the
// reader word and place theirs differently.
struct Refused {
    const char* name;
    std::vector<File> files;
    const char* nginxSays;  // nullptr: nginx crashes
    const char* message;    // "@" for the directory
};

const Refused kRefused[] = {
    {"an include cycle", {{"nginx.conf", "include loop.conf;\n"}, {"loop.conf", "\n\ninclude loop.conf;\n"}}, nullptr,
     "@loop.conf:3: cannot read the included file \"@loop.conf\": it is being read already: the includes form a cycle"},
    {"a block never closed", {{"nginx.conf", "http {\n    server {\n        listen 443 ssl;\n"}},
     "unexpected end of file, expecting \"}\"",
     "@nginx.conf:4: unexpected end of file, expecting \"}\" (the block \"server\" of line 2 is not closed)"},
    {"a stray brace", {{"nginx.conf", "http {\n}\n}\n"}}, "unexpected \"}\"", "@nginx.conf:3: unexpected \"}\""},
    {"a stray brace in an included file, which balances on its own",
     {{"nginx.conf", "http {\n    include inner.conf;\n}\n"}, {"inner.conf", "server {\n}\n}\n"}},
     "unexpected \"}\"", "@inner.conf:3: unexpected \"}\""},
    {"a missing include", {{"nginx.conf", "http {\n    include missing.conf;\n}\n"}}, "missing.conf",
     "@nginx.conf:2: cannot read the included file \"@missing.conf\""},
    {"a quote never closed", {{"nginx.conf", "http {\n    server_name \"x;\n}\n"}},
     "unexpected end of file", "@nginx.conf:4: unexpected end of file, expecting \";\" or \"}\""},
    {"text after a closing quote", {{"nginx.conf", "http {\n    server_name \"x\"y;\n}\n"}}, "unexpected \"y\"",
     "@nginx.conf:2: unexpected \"y\""},
    {"a certificate directive of two values",
     {{"nginx.conf", "http {\n    ssl_certificate a.pem b.pem;\n}\n"}},
     "invalid number of arguments in \"ssl_certificate\"",
     "@nginx.conf:2: invalid number of arguments in \"ssl_certificate\" directive"},
};

TEST(NginxSets, WhatNginxRefusesIsAMessageWithItsFileAndLine) {
    for (const Refused& c : kRefused) {
        SCOPED_TRACE(c.name);
        factory::TempDir dir;
        const std::string main = writeCase(dir, c.files);
        if (nginx_server::installed()) {
            const nginx_server::Answer answer = nginx_server::check(main, dir.path());
            EXPECT_FALSE(answer.accepted) << answer.said;
            // nginx_server::check calls it a crash when a signal ended the command or the shell's
            // status is above 128, which is how a shell reports a child that a signal killed: 139
            // for signal 11.
            if (c.nginxSays) EXPECT_NE(answer.said.find(c.nginxSays), std::string::npos) << answer.said;
            else EXPECT_TRUE(answer.crashed) << answer.said;
        }
        // Runs whether or not nginx is installed, on the same file nginx was given.
        Result<SetList> read = readNginxSets(main, ManifestDefaults{});
        ASSERT_FALSE(read.ok());
        // The message must contain the file, line and reason together, so an error of the right
        // kind at the wrong line fails.
        EXPECT_NE(read.error().message().find(placed(c.message, dir.path())), std::string::npos)
            << read.error().message();
    }
}

// These files go to the reader alone and never to nginx, so they are written without mainText's
// events block.
TEST(NginxSets, ReadingIsBounded) {
    factory::TempDir dir;
    // Six files of one byte: one more than the first limit of 5 below, and few enough to pass a
    // limit of 100.
    for (int i = 0; i < 6; ++i) (void)nginx_server::write(dir, "many/" + std::to_string(i) + ".conf", "\n");
    const std::string glob = dir.write("glob.conf", "include many/*.conf;\n");
    std::string nested;
    for (std::size_t i = 0; i <= kMaxNginxDepth; ++i) nested += "a {";
    const std::string deep = dir.write("deep.conf", nested);
    const std::string large = dir.write("large.conf", "include huge.conf;\n");
    // One byte over the size limit. resize_file extends the empty file without its contents being
    // built in memory or written out.
    std::filesystem::resize_file(dir.write("huge.conf", ""), kMaxInputFileSize + 1);
    const struct {
        std::string main;
        // The first number bounds the files one include may match and the second the bytes of all
        // files together. Empty braces take the defaults, which the depth and file size cases rely
        // on.
        NginxReadLimits limits;
        const char* message;
    } cases[] = {
        {glob, {5, 1u << 20, 100}, "glob.conf:1: include \"many/*.conf\" matches 6 files, more than the 5"},
        {glob, {100, 3, 100}, "the configuration's files hold more than 3 bytes"},
        {deep, {}, "deep.conf:1: blocks and includes nest deeper than 64 levels"},
        {large, {}, "large.conf:1: cannot read"},
    };
    for (const auto& c : cases) {
        // Calls the lower-level reader directly because it takes the limits as an argument. In the
        // second case 100 files are allowed, so the six matches pass, but the main file's own 21
        // bytes are already more than 3.
        const Result<NginxConfiguration> read = readNginxConfiguration(c.main, nginxSiteDirective, c.limits);
        ASSERT_FALSE(read.ok()) << c.message;
        EXPECT_NE(read.error().message().find(c.message), std::string::npos) << read.error().message();
    }
}

}  // namespace
