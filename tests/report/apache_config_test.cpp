// The Apache httpd reader over configuration text: each case's files are
// laid out in a fresh ServerRoot, put to `apache2 -t` first, then read; a
// set is shown as one line of its id, host, files and notes, with the
// ServerRoot written as ROOT.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "apache_check.h"
#include "apache_config.h"
#include "apache_lines.h"
#include "apache_variables.h"
#include "apache_walk.h"
#include "cert_factory.h"

namespace {

const std::string kModules =
    "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"
    "LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so\n"
    "ErrorLog error.log\n";

// Used both ways: ROOT becomes the real directory when files are written, and the directory
// becomes ROOT again when results are compared. The search goes on after the inserted text, and
// from must not be empty.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Gives one line in a fixed order: id, error, host, cert, key, chain, completed, notes. Parts that
// are not set are left out, so an expected line without " key=" also states that no key path was
// read.
std::string shown(const ManifestEntry& entry, const std::string& root) {
    const CheckRequest& r = entry.request;
    std::string line = entry.id.get<std::string>();
    if (entry.error) line += " error=" + *entry.error;
    // A set without a host check is shown as "no-host", so that it cannot be confused with one
    // whose host is empty.
    if (!r.checkHost) line += " no-host";
    else line += " host=" + r.host;
    line += " cert=" + r.certPath;
    if (!r.keyPath.empty()) line += " key=" + r.keyPath;
    if (!r.chainPath.empty()) line += " chain=" + r.chainPath;
    if (r.completeBundle) line += " completed";
    for (const Finding& note : entry.notes) line += " [" + std::string(note.id) + "]";
    // Done last, so that the directory is replaced in the id as well as in each path.
    return replaced(line, root, "ROOT");
}

// Writes each file (creating its directories) under a new ServerRoot;
// "httpd.conf" is the main file.
class Layout {
public:
    // Each file is written with ROOT replaced by the new directory, so a case can use absolute
    // paths without knowing where it will be laid out.
    explicit Layout(const std::map<std::string, std::string>& files) {
        for (const auto& [name, text] : files) {
            // Makes the parents from the outside in: "sites/inner/c.conf" first makes "sites",
            // then "sites/inner". The result is ignored because two files may share a directory,
            // and the second mkdir then fails on one that exists.
            for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
                (void)::mkdir((dir_.path() + "/" + name.substr(0, slash)).c_str(), 0700);
            }
            (void)dir_.write(name, replaced(text, "ROOT", dir_.path()));
        }
    }
    // The reference belongs to dir_ and is valid for as long as the Layout is.
    const std::string& root() const { return dir_.path(); }
    std::string main() const { return root() + "/httpd.conf"; }

private:
    factory::TempDir dir_;
};

struct ReadCase {
    const char* name;
    // Contents by path relative to the ServerRoot; "httpd.conf" is where reading starts.
    std::map<std::string, std::string> files;
    // The lines shown() must give, in order. An empty list states that the configuration has no
    // set.
    std::vector<std::string> sets;
};

class ApacheSets : public testing::TestWithParam<ReadCase> {};

// httpd's verdict comes before the reader's result is looked at, so a case that httpd itself
// refuses fails as a bad case and not as a bad reading.
TEST_P(ApacheSets, AreReadAsHttpdReadsTheConfiguration) {
    if (!apacheInstalled()) GTEST_SKIP() << "apache2 is not installed: the configuration cannot be put to it";
    std::map<std::string, std::string> files = GetParam().files;
    // httpd refuses a certificate file that is absent or empty, so each name the cases use gets
    // some text. It need not be a real certificate: the cases' own files hold just "x". A file the
    // case supplies is kept.
    for (const char* pem : {"cert.pem", "key.pem", "ec.pem", "ec.key", "chain.pem", "ca.pem"}) {
        if (!files.contains(pem)) files[pem] = "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n";
    }
    // files is a copy, as the parameter is const and shared. If a case had no httpd.conf, the
    // lookup would add an empty one.
    files["httpd.conf"] = kModules + files["httpd.conf"];
    const Layout layout(files);
    const ApacheVerdict verdict = apacheCheck(layout.main(), layout.root());
    ASSERT_TRUE(verdict.accepted) << verdict.said;

    Result<SetList> read = readApacheSets(layout.main(), "", ManifestDefaults{});
    ASSERT_TRUE(read.ok()) << read.error().message();
    std::vector<std::string> sets;
    for (const ManifestEntry& entry : read.value().sets) sets.push_back(shown(entry, layout.root()));
    // Compares the whole list, so an extra set, a lost one or a changed order fails as well as a
    // wrong line.
    EXPECT_EQ(sets, GetParam().sets);
}

const std::string kSite = "<VirtualHost *:443>\n"
                          "  ServerName a.test\n"
                          "  SSLEngine on\n"
                          "  SSLCertificateFile cert.pem\n"
                          "  SSLCertificateKeyFile key.pem\n"
                          "</VirtualHost>\n";

INSTANTIATE_TEST_SUITE_P(
    Configurations, ApacheSets,
    testing::Values(
        ReadCase{"NameAndAliases",
                 {{"httpd.conf", "<VirtualHost *:443>\n  ServerName https://a.test:443\n  ServerAlias www.a.test b.test\n"
                                 "  SSLEngine on\n  SSLCertificateFile \"cert.pem\"\n  SSLCertificateKeyFile key.pem\n"
                                 "</VirtualHost>\n"}},
                 {"apache:ROOT/httpd.conf:8 https://a.test:443 host=a.test cert=ROOT/cert.pem key=ROOT/key.pem",
                  "apache:ROOT/httpd.conf:8 www.a.test host=www.a.test cert=ROOT/cert.pem key=ROOT/key.pem",
                  "apache:ROOT/httpd.conf:8 b.test host=b.test cert=ROOT/cert.pem key=ROOT/key.pem"}},
        // A host without a ServerName answers to the main server's too;
        // a name given twice is one set.
        ReadCase{"AliasesBesideTheMainServersName",
                 {{"httpd.conf", "ServerName main.test\n<VirtualHost *:443>\n  ServerAlias b.test main.test b.test\n"
                                 "  SSLEngine on\n  SSLCertificateFile cert.pem\n</VirtualHost>\n"}},
                 {"apache:ROOT/httpd.conf:8 main.test host=main.test cert=ROOT/cert.pem",
                  "apache:ROOT/httpd.conf:8 b.test host=b.test cert=ROOT/cert.pem"}},
        ReadCase{"HostsWithoutTlsAreNoSets",
                 {{"httpd.conf", "<VirtualHost *:80>\n  ServerName a.test\n</VirtualHost>\n"
                                 "<VirtualHost *:443>\n  ServerName b.test\n  SSLEngine off\n"
                                 "  SSLCertificateFile cert.pem\n</VirtualHost>\n"}},
                 {}},
        ReadCase{"TwoKeyTypesAreTwoSetsEach",
                 {{"httpd.conf", "<VirtualHost *:443>\n  ServerName a.test\n  SSLEngine on\n"
                                 "  SSLCertificateFile cert.pem\n  SSLCertificateKeyFile key.pem\n"
                                 "  SSLCertificateFile ec.pem\n  SSLCertificateKeyFile ec.key\n</VirtualHost>\n"}},
                 {"apache:ROOT/httpd.conf:7 a.test host=a.test cert=ROOT/cert.pem key=ROOT/key.pem",
                  "apache:ROOT/httpd.conf:9 a.test host=a.test cert=ROOT/ec.pem key=ROOT/ec.key"}},
        ReadCase{"KeyInsideTheCertificateFile",
                 {{"httpd.conf", "<VirtualHost *:443>\n  ServerName a.test\n  SSLEngine on\n"
                                 "  SSLCertificateFile ROOT/cert.pem\n  SSLCertificateChainFile chain.pem\n"
                                 "  SSLCACertificateFile ca.pem\n</VirtualHost>\n"}},
                 {"apache:ROOT/httpd.conf:7 a.test host=a.test cert=ROOT/cert.pem chain=ROOT/chain.pem completed"}},
        ReadCase{"IfModuleByLoadModuleAndCompiledIn",
                 {{"httpd.conf", "<IfModule mod_ssl.c>\n" + kSite + "</IfModule>\n<IfModule !version_module>\n" +
                                     replaced(kSite, "a.test", "b.test") + "</IfModule>\n<IfModule rewrite_module>\n" +
                                     replaced(kSite, "a.test", "c.test") + "</IfModule>\n"}},
                 {"apache:ROOT/httpd.conf:8 a.test host=a.test cert=ROOT/cert.pem key=ROOT/key.pem"}},
        ReadCase{"DefineAndIfDefine",
                 {{"httpd.conf", "Define TLS\nDefine FILES certs\n<IfDefine TLS>\n" +
                                     replaced(kSite, "cert.pem", "${FILES}/cert.pem") + "</IfDefine>\n<IfDefine !TLS>\n" +
                                     replaced(kSite, "a.test", "b.test") + "</IfDefine>\n"},
                  {"certs/cert.pem", "x\n"}},
                 {"apache:ROOT/httpd.conf:10 a.test host=a.test cert=ROOT/certs/cert.pem key=ROOT/key.pem"}},
        // httpd leaves an undefined variable as written, and then reads a
        // file of that very name.
        ReadCase{"UndefinedVariableIsAWarning",
                 {{"httpd.conf", replaced(kSite, "cert.pem", "${NOPE}/cert.pem")}, {"${NOPE}/cert.pem", "x\n"}},
                 {"apache:ROOT/httpd.conf:7 a.test host=a.test cert=ROOT/${NOPE}/cert.pem key=ROOT/key.pem "
                  "[server.variable]"}},
        ReadCase{"WildcardAndPatternAliases",
                 {{"httpd.conf", replaced(kSite, "ServerName a.test", "ServerName a.test\n  ServerAlias *.a.test w?w.a.test")}},
                 {"apache:ROOT/httpd.conf:8 a.test host=a.test cert=ROOT/cert.pem key=ROOT/key.pem [server.name-skipped]",
                  "apache:ROOT/httpd.conf:8 *.a.test host=wildcard-label.a.test cert=ROOT/cert.pem key=ROOT/key.pem "
                  "[server.name-skipped] [server.wildcard-name]"}},
        ReadCase{"NoNameServesNoHost",
                 {{"httpd.conf", replaced(kSite, "  ServerName a.test\n", "")}},
                 {"apache:ROOT/httpd.conf:6 no-host cert=ROOT/cert.pem key=ROOT/key.pem [server.no-host]"}},
        ReadCase{"VirtualHostsTakeWhatTheMainServerSays",
                 {{"httpd.conf", "ServerName main.test\nSSLCertificateFile cert.pem\nSSLCertificateKeyFile key.pem\n"
                                 "<VirtualHost *:443>\n  SSLEngine on\n</VirtualHost>\n"}},
                 {"apache:ROOT/httpd.conf:5 main.test host=main.test cert=ROOT/cert.pem key=ROOT/key.pem"}},
        ReadCase{"IncludesByGlobAndDirectoryFromServerRoot",
                 {{"httpd.conf", "Include conf.d/*.conf\nIncludeOptional nowhere/*.conf\nInclude sites\n"},
                  {"conf.d/b.conf", replaced(kSite, "a.test", "b.test")},
                  {"conf.d/a.conf", kSite},
                  {"conf.d/skipped.txt", "this is no configuration"},
                  {"sites/inner/c.conf", replaced(kSite, "a.test", "c.test")}},
                 {"apache:ROOT/conf.d/a.conf:4 a.test host=a.test cert=ROOT/cert.pem key=ROOT/key.pem",
                  "apache:ROOT/conf.d/b.conf:4 b.test host=b.test cert=ROOT/cert.pem key=ROOT/key.pem",
                  "apache:ROOT/sites/inner/c.conf:4 c.test host=c.test cert=ROOT/cert.pem key=ROOT/key.pem"}},
        ReadCase{"ServerRootMovesRelativePaths",
                 {{"httpd.conf", "ServerRoot ROOT/elsewhere\nInclude site.conf\n"},
                  {"elsewhere/site.conf", kSite},
                  {"elsewhere/cert.pem", "x\n"},
                  {"elsewhere/key.pem", "x\n"}},
                 {"apache:ROOT/elsewhere/site.conf:4 a.test host=a.test cert=ROOT/elsewhere/cert.pem "
                  "key=ROOT/elsewhere/key.pem"}},
        ReadCase{"PassPhraseProgramIsAWarning",
                 {{"httpd.conf", "SSLPassPhraseDialog exec:/bin/false\n" + kSite}},
                 {"apache:ROOT/httpd.conf:8 a.test host=a.test cert=ROOT/cert.pem key=ROOT/key.pem "
                  "[apache.pass-phrase-program]"}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Configurations that cannot be read at all: the reader's message names the
// file and line, and httpd's own answer is recorded beside it.
struct RefusedCase {
    const char* name;
    // Laid out as in ReadCase, except that cert.pem and key.pem are always overwritten by the
    // test.
    std::map<std::string, std::string> files;
    const char* message;    // the reader's, ROOT for the ServerRoot
    const char* httpdSays;  // a part of what `apache2 -t` answers
};

class RefusedConfigurations : public testing::TestWithParam<RefusedCase> {};

// Both sides must refuse the configuration, each in its own words: the reader's message is
// compared whole, httpd's by a part of it.
TEST_P(RefusedConfigurations, NameTheFileAndLine) {
    if (!apacheInstalled()) GTEST_SKIP() << "apache2 is not installed: the configuration cannot be put to it";
    std::map<std::string, std::string> files = GetParam().files;
    files["httpd.conf"] = kModules + files["httpd.conf"];
    // Both files exist with some text, so that httpd's refusal comes from the fault the case is
    // about and not from an absent certificate.
    files["cert.pem"] = files["key.pem"] = "x\n";
    const Layout layout(files);
    const ApacheVerdict verdict = apacheCheck(layout.main(), layout.root());
    EXPECT_FALSE(verdict.accepted);
    EXPECT_NE(verdict.said.find(GetParam().httpdSays), std::string::npos) << verdict.said;

    Result<SetList> read = readApacheSets(layout.main(), "", ManifestDefaults{});
    // Has to stop the test when the read succeeds, as the next line takes the error.
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(replaced(std::string(read.error().message()), layout.root(), "ROOT"), GetParam().message);
}

// Line numbers in httpd.conf count the three lines of kModules: StrayClosing has the six lines of
// kSite on 4 to 9 and its extra closing tag on 10. An unclosed section is reported at its opening
// line. The include cycle is reported at the line that would read a.conf a second time, while
// httpd goes on until its depth limit. A section must close in the file that opened it, so
// end.conf is at fault and not the file including it.
INSTANTIATE_TEST_SUITE_P(
    Configurations, RefusedConfigurations,
    testing::Values(
        RefusedCase{"IncludeCycle",
                    {{"httpd.conf", "Include a.conf\n"}, {"a.conf", "\nInclude b.conf\n"}, {"b.conf", "Include a.conf\n"}},
                    "ROOT/b.conf:1: including ROOT/a.conf makes a cycle: it is already being read",
                    "Exceeded maximum include depth of 128, There appears to be a recursion."},
        RefusedCase{"VirtualHostNeverClosed",
                    {{"httpd.conf", "<VirtualHost *:443>\n  ServerName a.test\n"}},
                    "ROOT/httpd.conf:4: <VirtualHost> is not closed by the end of its file",
                    "was not closed"},
        RefusedCase{"StrayClosing",
                    {{"httpd.conf", kSite + "</VirtualHost>\n"}},
                    "ROOT/httpd.conf:10: </VirtualHost> closes no <VirtualHost> section",
                    "without matching"},
        RefusedCase{"SectionClosedInAnotherFile",
                    {{"httpd.conf", "<IfModule ssl_module>\nInclude end.conf\n"}, {"end.conf", "</IfModule>\n"}},
                    "ROOT/end.conf:1: </IfModule> closes no <IfModule> section",
                    "without matching"},
        RefusedCase{"NestedVirtualHost",
                    {{"httpd.conf", "<VirtualHost *:443>\n<VirtualHost *:8443>\n</VirtualHost>\n</VirtualHost>\n"}},
                    "ROOT/httpd.conf:5: <VirtualHost> cannot occur within <VirtualHost>",
                    "cannot occur within"},
        RefusedCase{"MissingInclude",
                    {{"httpd.conf", "Include missing.conf\n"}},
                    "ROOT/httpd.conf:4: cannot read ROOT/missing.conf: No such file or directory",
                    "Could not open configuration file"},
        RefusedCase{"GlobMatchingNothing",
                    {{"httpd.conf", "Include none/*.conf\n"}},
                    "ROOT/httpd.conf:4: ROOT/none/*.conf matches no file",
                    "Include/IncludeOptional: Could not open directory"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// The bounds, met with smaller limits than a run's so the tests stay small.
TEST(ApacheBounds, FilesDepthAndBytesAreBounded) {
    // Two separate trees in one layout: httpd.conf with its glob, and the chain from deep.conf to
    // deep3.conf. They go straight to the walker without kModules, so line numbers start at 1, and
    // httpd is not asked, since the limits are ours.
    std::map<std::string, std::string> files = {{"httpd.conf", "Include many/*.conf\n"}, {"deep.conf", "Include deep2.conf\n"},
                                                {"deep2.conf", "Include deep3.conf\n"}, {"deep3.conf", "\n"}};
    // Makes 100.conf to 111.conf, twelve files against a limit of ten.
    for (int i = 0; i < 12; ++i) files["many/" + std::to_string(100 + i) + ".conf"] = "# nothing\n";
    const Layout layout(files);
    // Each set of limits makes one bound tight and leaves the others wide, so that the failure can
    // come from that bound alone.
    const ApacheLimits fewFiles{.depth = 32, .files = 10, .bytes = 1 << 20};
    Result<ApacheConfig> many = walkApacheConfig(layout.main(), {}, fewFiles);
    ASSERT_FALSE(many.ok());
    EXPECT_EQ(replaced(std::string(many.error().message()), layout.root(), "ROOT"),
              "ROOT/httpd.conf:1: ROOT/many/*.conf matches more than the 10 files a configuration may read");

    const ApacheLimits shallow{.depth = 1, .files = 100, .bytes = 1 << 20};
    Result<ApacheConfig> deep = walkApacheConfig(layout.root() + "/deep.conf", {}, shallow);
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(replaced(std::string(deep.error().message()), layout.root(), "ROOT"),
              "ROOT/deep2.conf:1: includes nest more than 1 deep");

    // deep.conf and deep2.conf are 19 bytes each. The first fits within 30, the two together make
    // 38, so the bound counts the sum over the files and is met at deep2.conf.
    const ApacheLimits fewBytes{.depth = 32, .files = 100, .bytes = 30};
    Result<ApacheConfig> large = walkApacheConfig(layout.root() + "/deep.conf", {}, fewBytes);
    ASSERT_FALSE(large.ok());
    EXPECT_NE(std::string(large.error().message()).find("deep2.conf"), std::string::npos) << large.error().message();
}

// A file of 64 MiB is more than any configuration holds: it is refused,
// named, before it is read whole. httpd itself reads such a file of
// comments.
TEST(ApacheBounds, AConfigurationOf64MiBIsRefused) {
    const factory::TempDir dir;
    // With its newline a line is 1024 bytes, so 65536 of them make exactly 64 MiB.
    const std::string line(1023, '#');
    std::string text;
    // Reserves the full size at once, so that the text is not copied again and again as it grows.
    text.reserve(std::size_t{64} << 20);
    while (text.size() < (std::size_t{64} << 20)) text += line + "\n";
    const std::string main = dir.write("httpd.conf", "Include big.conf\n");
    (void)dir.write("big.conf", text);
    Result<SetList> read = readApacheSets(main, "", ManifestDefaults{});
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(replaced(std::string(read.error().message()), dir.path(), "ROOT"),
              "ROOT/httpd.conf:1: cannot read ROOT/big.conf: File is larger than 16 MiB");
}

struct EnvvarsCase {
    const char* text;
    // The complete result: a name that the text assigns but that is absent here is one the reader
    // must leave out.
    std::map<std::string, std::string> values;
};

class Envvars : public testing::TestWithParam<EnvvarsCase> {};

// The reader gets the text alone, so a value that would need a shell or the process's environment
// has to be left out and not guessed.
TEST_P(Envvars, AreReadAsAssignmentsNeverRun) {
    const std::map<std::string, std::string, std::less<>> read = readEnvvars(GetParam().text);
    // Copied because the reader's map has another comparator type, and maps of different types
    // cannot be compared with ==.
    const std::map<std::string, std::string> values(read.begin(), read.end());
    EXPECT_EQ(values, GetParam().values);
}

// A default applies when its name is unset: ${UNSET:-/var/run/apache2} gives D its value, and
// E=${D}/x builds on it. Command substitutions in both forms are left out, and so is H, as the
// text never sets HOME. In Debian's file APACHE_RUN_DIR is dropped because it uses SUFFIX, while
// LANG stays. An unterminated quote loses J alone: K on the next line is still read, with its
// escaped space.
INSTANTIATE_TEST_SUITE_P(
    Assignments, Envvars,
    testing::Values(
        EnvvarsCase{"export A=plain\nexport B='single $A'\nexport C=\"double $A ${A}\"\n",
                    {{"A", "plain"}, {"B", "single $A"}, {"C", "double plain plain"}}},
        EnvvarsCase{"export D=${UNSET:-/var/run/apache2}\nE=${D}/x\nexport E\n", {{"D", "/var/run/apache2"}, {"E", "/var/run/apache2/x"}}},
        // Debian's own: SUFFIX is set inside a condition, so what is built
        // from it has no plain value.
        EnvvarsCase{"unset HOME\nif [ \"${APACHE_CONFDIR##/etc/apache2-}\" != \"${APACHE_CONFDIR}\" ] ; then\n"
                    "\tSUFFIX=\"-${APACHE_CONFDIR##/etc/apache2-}\"\nelse\n\tSUFFIX=\nfi\n"
                    "export APACHE_RUN_USER=www-data\nexport APACHE_RUN_DIR=/var/run/apache2$SUFFIX\nexport LANG=C\nexport LANG\n",
                    {{"APACHE_RUN_USER", "www-data"}, {"LANG", "C"}}},
        EnvvarsCase{"export F=$(hostname)\nexport G=`id -u`\nexport H=$HOME\n# export I=commented\n", {}},
        EnvvarsCase{"export J=\"unterminated\nexport K=a\\ b\n", {{"K", "a b"}}}));

// Covers the two steps in turn: apacheLines joins continued lines and drops comments and blank
// ones, then apacheDirective splits a line into its name and arguments.
TEST(ApacheLines, ContinuationsCommentsAndQuotes) {
    const std::vector<ApacheLine> lines = apacheLines("# comment\n  ServerName \\\n  a.test  \n\n\tServerAlias \"b c\" 'd'\r\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].number, 2u);
    EXPECT_EQ(apacheDirective(lines[0].text).args, std::vector<std::string>{"a.test"});
    EXPECT_EQ(lines[1].number, 5u);
    // Quotes of both kinds are taken off, the space inside them does not split the argument, and
    // the carriage return at the end is not part of "d".
    EXPECT_EQ(apacheDirective(lines[1].text).args, (std::vector<std::string>{"b c", "d"}));
    const ApacheDirective section = apacheDirective("<VirtualHost *:443 [::1]:443>");
    // The name of a section keeps its "<", which tells it from a plain directive, while the
    // closing ">" is taken off the last argument.
    EXPECT_EQ(section.name, "<VirtualHost");
    EXPECT_EQ(section.args, (std::vector<std::string>{"*:443", "[::1]:443"}));
}

// A is set in both maps and takes the value from defined; B is in envvars alone and is found
// there.
TEST(ApacheVariables, DefineComesBeforeEnvvarsAndTheRestStaysAsWritten) {
    ApacheVariables variables;
    variables.defined["A"] = "defined";
    variables.envvars["A"] = "envvars";
    variables.envvars["B"] = "from-envvars";
    const SubstitutedLine line = substituteVariables("${A}/${B}/${C}/${", variables);
    EXPECT_EQ(line.text, "defined/from-envvars/${C}/${");
    // C is in neither map, so it stays as written and is listed. The "${" at the end has no
    // closing brace: it stays too, but names no variable and is not listed.
    EXPECT_EQ(line.unresolved, std::set<std::string>{"C"});
}

}  // namespace
