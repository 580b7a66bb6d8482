// Every source of sets hands each set what the command line gives all of
// them: a set read from a configuration or a dump is judged with the same
// profile, margin and evidence as a manifest's line.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "apache_config.h"
#include "cert_factory.h"
#include "haproxy_config.h"
#include "kubernetes_dump.h"
#include "nginx_config.h"
#include "scan.h"

namespace {

// One way of getting sets, as a parameter for the test below. read writes the input files it needs
// into dir, then calls its reader on them with the given defaults; name serves as the suffix of
// the test's name.
struct Source {
    const char* name;
    std::function<Result<SetList>(const factory::TempDir& dir, const ManifestDefaults& defaults)> read;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe a
// parameter. Without it a failure would show the struct as raw bytes.
void PrintTo(const Source& source, std::ostream* os) { *os << source.name; }

// Every source describes one TLS site for shop.example.test in its own syntax. The certificate and
// key files that the configurations name are never written, so the test relies on the readers
// listing a set without them.
const Source kSources[] = {
    {"nginx",
     [](const factory::TempDir& dir, const ManifestDefaults& defaults) {
         const std::string conf = dir.write("nginx.conf",
                                            "events {}\nhttp {\n  server {\n    listen 443 ssl;\n"
                                            "    server_name shop.example.test;\n    ssl_certificate cert.pem;\n"
                                            "    ssl_certificate_key key.pem;\n  }\n}\n");
         return readNginxSets(conf, defaults);
     }},
    {"apache",
     [](const factory::TempDir& dir, const ManifestDefaults& defaults) {
         // The certificate paths are spelled out from dir, while the nginx case above gives bare
         // file names.
         const std::string conf = dir.write("httpd.conf",
                                            "<VirtualHost *:443>\nServerName shop.example.test\nSSLEngine on\n"
                                            "SSLCertificateFile " + dir.path() + "/cert.pem\n"
                                            "SSLCertificateKeyFile " + dir.path() + "/key.pem\n</VirtualHost>\n");
         return readApacheSets(conf, "", defaults);
     }},
    {"haproxy",
     [](const factory::TempDir& dir, const ManifestDefaults& defaults) {
         // The configuration names just the list; the certificate's path and its host name stand
         // on the list's line. The list therefore has to be in place before the reader runs.
         dir.write("list.txt", dir.path() + "/cert.pem shop.example.test\n");
         const std::string conf =
             dir.write("haproxy.cfg", "frontend web\n  bind :443 ssl crt-list " + dir.path() + "/list.txt\n");
         return readHaproxySets(conf, defaults);
     }},
    {"kubernetes",
     [](const factory::TempDir& dir, const ManifestDefaults& defaults) {
         // The adjacent raw literals join into a single JSON object: the dump is one Secret of
         // type kubernetes.io/tls, not a list of objects.
         const std::string dump = dir.write(
             "dump.json",
             R"({"apiVersion":"v1","kind":"Secret","type":"kubernetes.io/tls","metadata":{"name":"web","namespace":"shop",)"
             R"("annotations":{"cert-manager.io/common-name":"shop.example.test"}},"data":{"tls.crt":"AA==","tls.key":"AA=="}})");
         return readKubernetesSets(dump, defaults);
     }},
};

// The fixture keeps no state of its own. It exists to tie the tests to a Source parameter, and
// each test makes its own directory.
class ConfiguredSets : public testing::TestWithParam<Source> {};

TEST_P(ConfiguredSets, CarryWhatTheCommandLineGivesEverySet) {
    const factory::TempDir dir;
    ManifestDefaults defaults;
    defaults.profile = VerificationProfile::webPki();
    defaults.marginDays = 45;
    defaults.expiryBand.warnDays = 60;
    // These two files do not exist either. The test follows the paths from the defaults into each
    // request and does not look at any contents.
    defaults.crlPaths = {dir.path() + "/ca.crl"};
    defaults.ocspPaths = {dir.path() + "/leaf.ocsp"};
    Result<SetList> read = GetParam().read(dir, defaults);
    ASSERT_TRUE(read.ok()) << read.error().message();
    // Without this check a reader that found no sets would pass, since the loop below would have
    // nothing to look at.
    ASSERT_FALSE(read.value().sets.empty());
    for (const ManifestEntry& entry : read.value().sets) {
        EXPECT_TRUE(entry.request.profile.web());
        EXPECT_EQ(entry.request.marginDays, 45);
        EXPECT_EQ(entry.request.expiryBand.warnDays, 60);
        EXPECT_EQ(entry.request.crlPaths, defaults.crlPaths);
        EXPECT_EQ(entry.request.ocspPaths, defaults.ocspPaths);
    }
}

// The generator puts the source's name into the test's name in place of an index. GoogleTest
// accepts letters, digits and underscores there and needs the names to be distinct, so a new
// source must follow that.
INSTANTIATE_TEST_SUITE_P(Sources, ConfiguredSets, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A name is bytes from the configuration: its id shows them escaped, as
// every input text is, so no control byte reaches a terminal and two names
// never share an id.
TEST(ConfiguredSetIds, ShowTheirNamesEscaped) {
    const factory::TempDir dir;
    // The server name holds a real escape byte and the byte 0xff, which can't occur in valid
    // UTF-8. It is quoted in the configuration so that it reads as one word.
    const std::string conf = dir.write("nginx.conf",
                                       "events {}\nhttp {\n  server {\n    listen 443 ssl;\n"
                                       "    server_name \"a\x1b[31m\xff.test\";\n    ssl_certificate cert.pem;\n"
                                       "    ssl_certificate_key key.pem;\n  }\n}\n");
    Result<SetList> read = readNginxSets(conf, ManifestDefaults());
    ASSERT_TRUE(read.ok()) << read.error().message();
    ASSERT_EQ(read.value().sets.size(), 1U);
    // The id has to hold a string for this conversion to work.
    const std::string id = read.value().sets[0].id.get<std::string>();
    // The doubled backslashes make this search for the visible text \x1b and \xff, not for the
    // bytes. It is a search and not a comparison because the id may hold more than the name.
    EXPECT_NE(id.find("a\\x1b[31m\\xff.test"), std::string::npos) << id;
}

}  // namespace
