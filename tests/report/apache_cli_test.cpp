// certcheck-report --apache, run as a process on Debian's stock layout built
// in a temporary ServerRoot (apache2.conf, envvars, mods-enabled,
// ports.conf, conf-enabled, sites-enabled links), every configuration put to
// `apache2 -t` first with the APACHE_* names the stock file wants.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "apache_check.h"
#include "cert_factory.h"
#include "run_tool.h"

namespace {

using nlohmann::json;

// The order matters: the .load files come before the .conf files, so that ssl.conf's <IfModule
// mod_ssl.c> finds its module, and the sites come last. Relative paths start at the ServerRoot,
// which apacheCheck passes with -d.
const char* const kApache2Conf = R"(DefaultRuntimeDir ${APACHE_RUN_DIR}
PidFile ${APACHE_PID_FILE}
Timeout 300
User ${APACHE_RUN_USER}
Group ${APACHE_RUN_GROUP}
HostnameLookups Off
ErrorLog ${APACHE_LOG_DIR}/error.log
LogLevel warn
IncludeOptional mods-enabled/*.load
IncludeOptional mods-enabled/*.conf
Include ports.conf
<Directory />
	Options FollowSymLinks
	AllowOverride None
</Directory>
AccessFileName .htaccess
IncludeOptional conf-enabled/*.conf
IncludeOptional sites-enabled/*.conf
)";

// Debian's envvars, and the directory of the sites' files.
const char* const kEnvvars = R"(unset HOME
if [ "${APACHE_CONFDIR##/etc/apache2-}" != "${APACHE_CONFDIR}" ] ; then
	SUFFIX="-${APACHE_CONFDIR##/etc/apache2-}"
else
	SUFFIX=
fi
export APACHE_RUN_USER=www-data
export APACHE_RUN_GROUP=www-data
export APACHE_PID_FILE=/var/run/apache2$SUFFIX/apache2.pid
export APACHE_RUN_DIR=/var/run/apache2$SUFFIX
export APACHE_LOCK_DIR=/var/lock/apache2$SUFFIX
export APACHE_LOG_DIR=/var/log/apache2$SUFFIX
export LANG=C
export LANG
export SITE_CERTS="ROOT/certs"
)";

const std::map<std::string, std::string> kStockFiles = {
    {"ports.conf", "Listen 80\n<IfModule ssl_module>\n\tListen 443\n</IfModule>\n"},
    {"mods-available/mpm_event.load", "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"},
    {"mods-available/socache_shmcb.load",
     "LoadModule socache_shmcb_module /usr/lib/apache2/modules/mod_socache_shmcb.so\n"},
    {"mods-available/ssl.load", "# Depends: setenvif mime socache_shmcb\n"
                                "LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so\n"},
    {"mods-available/ssl.conf", "<IfModule mod_ssl.c>\n"
                                "\tSSLRandomSeed startup builtin\n"
                                "\tSSLPassPhraseDialog  exec:/usr/share/apache2/ask-for-passphrase\n"
                                "\tSSLSessionCache\t\tshmcb:${APACHE_RUN_DIR}/ssl_scache(512000)\n"
                                "\tSSLProtocol all -SSLv3\n"
                                "</IfModule>\n"},
    {"conf-available/security.conf", "ServerTokens OS\nServerSignature On\n"},
    {"sites-available/000-default.conf", "<VirtualHost *:80>\n\tDocumentRoot /var/www/html\n</VirtualHost>\n"},
    {"sites-available/default-ssl.conf", "<VirtualHost *:443>\n"
                                         "\tServerAdmin webmaster@localhost\n"
                                         "\tSSLEngine on\n"
                                         "\tSSLCertificateFile\t${SITE_CERTS}/snakeoil.pem\n"
                                         "\tSSLCertificateKeyFile ${SITE_CERTS}/snakeoil.key\n"
                                         "</VirtualHost>\n"},
    {"sites-available/shop.conf", "<VirtualHost *:443>\n"
                                  "\tServerName shop.test\n"
                                  "\tServerAlias www.shop.test\n"
                                  "\tSSLEngine on\n"
                                  "\tSSLCertificateFile ${SITE_CERTS}/shop.pem\n"
                                  "\tSSLCertificateKeyFile ${SITE_CERTS}/shop.key\n"
                                  "</VirtualHost>\n"},
    // The leaf alone: httpd sends the intermediate from SSLCACertificateFile.
    {"sites-available/lone.conf", "<VirtualHost *:443>\n"
                                  "\tServerName lone.test\n"
                                  "\tSSLEngine on\n"
                                  "\tSSLCertificateFile ${SITE_CERTS}/lone.pem\n"
                                  "\tSSLCertificateKeyFile ${SITE_CERTS}/shop.key\n"
                                  "\tSSLCACertificateFile ${SITE_CERTS}/cas.pem\n"
                                  "</VirtualHost>\n"},
    // apache2 -t does not check keys: the mismatch passes it.
    {"sites-available/mismatch.conf", "<VirtualHost *:443>\n"
                                      "\tServerName mismatch.test\n"
                                      "\tSSLEngine on\n"
                                      "\tSSLCertificateFile ${SITE_CERTS}/mismatch.pem\n"
                                      "\tSSLCertificateKeyFile ${SITE_CERTS}/shop.key\n"
                                      "</VirtualHost>\n"},
};

// Each pair is a link and its target. The target is relative to the directory the link stands in,
// hence the leading "..". The globs of apache2.conf read the links in name order, which fixes the
// order of the reports.
const std::vector<std::pair<std::string, std::string>> kEnabled = {
    {"mods-enabled/mpm_event.load", "../mods-available/mpm_event.load"},
    {"mods-enabled/socache_shmcb.load", "../mods-available/socache_shmcb.load"},
    {"mods-enabled/ssl.load", "../mods-available/ssl.load"},
    {"mods-enabled/ssl.conf", "../mods-available/ssl.conf"},
    {"conf-enabled/security.conf", "../conf-available/security.conf"},
    {"sites-enabled/000-default.conf", "../sites-available/000-default.conf"},
    {"sites-enabled/default-ssl.conf", "../sites-available/default-ssl.conf"},
    {"sites-enabled/lone.conf", "../sites-available/lone.conf"},
    {"sites-enabled/mismatch.conf", "../sites-available/mismatch.conf"},
    {"sites-enabled/shop.conf", "../sites-available/shop.conf"},
};

// Replaces each occurrence of from, which must not be empty: an empty one would match at each step
// and the loop would not end.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text, so a replacement that itself contains from is
    // not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The layout, the chain and the CA file are made once and shared. The tests read them and leave
// them unchanged; a test that needs another configuration writes it to a directory of its own,
// often pointing back at the shared certificates.
class ApacheCli : public testing::Test {
protected:
    // The steps depend on each other: directories before the files and links in them, and chain_
    // before leafFor, which signs with it. The sites' certificates share one leaf key, except for
    // mismatch.pem.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        root_ = dir_->path();
        // "run" and "log" hold no file of ours; apacheEnvironment names them as httpd's runtime
        // and log directories.
        for (const char* sub : {"mods-available", "mods-enabled", "conf-available", "conf-enabled", "sites-available",
                                "sites-enabled", "certs", "run", "log"}) {
            ASSERT_EQ(::mkdir((root_ + "/" + sub).c_str(), 0700), 0);
        }
        (void)dir_->write("apache2.conf", kApache2Conf);
        (void)dir_->write("envvars", replaced(kEnvvars, "ROOT", root_));
        for (const auto& [name, text] : kStockFiles) (void)dir_->write(name, text);
        // The target is stored as written and resolved when the link is followed, so it is given
        // relative to the link and not to the working directory.
        for (const auto& [link, target] : kEnabled) ASSERT_EQ(::symlink(target.c_str(), (root_ + "/" + link).c_str()), 0);

        chain_ = factory::typicalChain({"shop.test", "www.shop.test"});
        // Appended to the leaf in each site's certificate file but lone.pem, whose intermediate
        // comes from cas.pem.
        const std::string inter = factory::pem(chain_.inter.get());
        const std::string key = factory::traditionalPem(chain_.leafKey.get());
        // Holds the root alone and is what the runs pass as --ca, so a chain needs its
        // intermediate from the configuration.
        ca_ = dir_->write("ca.pem", factory::pem(chain_.root.get()));
        (void)dir_->write("certs/shop.pem", factory::pem(chain_.leaf.get()) + inter);
        (void)dir_->write("certs/shop.key", key);
        (void)dir_->write("certs/snakeoil.pem", leafFor({"debian.test"}) + inter);
        (void)dir_->write("certs/snakeoil.key", key);
        (void)dir_->write("certs/lone.pem", leafFor({"lone.test"}));
        (void)dir_->write("certs/cas.pem", inter + factory::pem(chain_.root.get()));
        // A fresh key that is written to no file: mismatch.conf names shop.key, so certificate and
        // key do not belong together, and the stock layout test expects 501 for it.
        const crypto::KeyPtr other = factory::ecKey();
        const crypto::X509Ptr mismatch = factory::CertBuilder("mismatch.test")
                                             .key(other.get())
                                             .dnsNames({"mismatch.test"})
                                             .signedBy(chain_.inter.get(), chain_.interKey.get());
        (void)dir_->write("certs/mismatch.pem", factory::pem(mismatch.get()) + inter);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Issues a leaf over chain_'s leaf key, so that shop.key and its copy snakeoil.key fit it
    // whatever the names are. The first name is also the subject, so the list must not be empty,
    // and chain_ must be filled before the call.
    static std::string leafFor(const std::vector<std::string>& names) {
        const crypto::X509Ptr leaf = factory::CertBuilder(names.front())
                                         .key(chain_.leafKey.get())
                                         .dnsNames(names)
                                         .signedBy(chain_.inter.get(), chain_.interKey.get());
        return factory::pem(leaf.get());
    }

    // What the stock apache2.conf and the sites read from the environment,
    // which our tool never reads: given to apache2 alone.
    static std::vector<std::string> apacheEnvironment() {
        // SITE_CERTS has the value the envvars file gives it, so httpd and our tool come to the
        // same certificate files by different ways.
        return {"APACHE_RUN_DIR=" + root_ + "/run",   "APACHE_PID_FILE=" + root_ + "/run/apache2.pid",
                "APACHE_RUN_USER=www-data",           "APACHE_RUN_GROUP=www-data",
                "APACHE_LOG_DIR=" + root_ + "/log",   "SITE_CERTS=" + root_ + "/certs"};
    }

    // Runs before each test. A skip in SetUp keeps the test's body from running, so the bodies can
    // call apacheCheck without asking again.
    void SetUp() override {
        if (!apacheInstalled()) GTEST_SKIP() << "apache2 is not installed: the configuration cannot be put to it";
    }

    // Collects the ids of one report's hints in their order. The report must have a "hints" array:
    // operator[] on a const json may not be asked for an absent key.
    static std::vector<std::string> hintIds(const json& report) {
        std::vector<std::string> ids;
        for (const json& hint : report["hints"]) ids.push_back(hint["id"]);
        return ids;
    }

    // A pointer, so that the directory is made in SetUpTestSuite and not when the program starts.
    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline factory::Chain chain_;
    // root_ is the ServerRoot without a trailing slash; users append "/" and a name. ca_ is the
    // full path of the root certificate's file.
    static inline std::string root_, ca_;
};

bool holds(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Findings sit one level deeper than hints, inside each check, so the ids of different checks end
// up in one list. Findings of another severity are passed over.
std::vector<std::string> warningIds(const json& report) {
    std::vector<std::string> ids;
    for (const json& check : report["checks"]) {
        for (const json& finding : check["findings"]) {
            if (finding["severity"] == "warning") ids.push_back(finding["id"]);
        }
    }
    return ids;
}

TEST_F(ApacheCli, StockLayoutYieldsEverySiteWithEachName) {
    // Settles first that httpd takes the layout; if it does not, the test stops with httpd's own
    // words, since our reading of it would prove nothing.
    const ApacheVerdict verdict = apacheCheck(root_ + "/apache2.conf", root_, apacheEnvironment());
    ASSERT_TRUE(verdict.accepted) << verdict.said;

    // No --apache-envvars is given, so SITE_CERTS has to come from the envvars file beside
    // apache2.conf.
    const ToolRun run = runReport({"--apache", root_ + "/apache2.conf", "--ca", ca_, "--jobs", "2", "--no-progress"});
    // One failing set is enough for this status: the mismatch site has code 501 while the other
    // four reports have 0.
    EXPECT_EQ(run.exitStatus, 7) << run.err;
    const std::vector<json> reports = reportLinesOf(run.out);
    // The ids carry the path of the link in sites-enabled, not that of the file it leads to.
    const std::string sites = "apache:" + root_ + "/sites-enabled/";
    struct Expected {
        std::string id;
        int code;
    };
    // Four files give five reports, in the order of the file names and then of the names within a
    // host, although two jobs run. The port 80 host in 000-default.conf has no TLS and gives none.
    // default-ssl.conf names no host, so its id ends at the line number.
    const std::vector<Expected> expected = {
        {sites + "default-ssl.conf:4", 0},
        {sites + "lone.conf:4 lone.test", 0},
        {sites + "mismatch.conf:4 mismatch.test", 501},
        {sites + "shop.conf:5 shop.test", 0},
        {sites + "shop.conf:5 www.shop.test", 0},
    };
    // Stops here on a wrong count, because the loop and the checks after it index both lists.
    ASSERT_EQ(reports.size(), expected.size()) << run.out;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i]["id"], expected[i].id);
        EXPECT_EQ(reports[i]["outcome"]["code"], expected[i].code) << reports[i]["outcome"];
        // Debian's ssl.conf asks a program for pass phrases.
        EXPECT_TRUE(holds(warningIds(reports[i]), "apache.pass-phrase-program")) << reports[i];
    }
    // Neither default-ssl.conf nor the main server gives a ServerName, so there is no host to
    // check: the report says so in a hint and its host is null.
    EXPECT_TRUE(holds(hintIds(reports[0]), "server.no-host"));
    EXPECT_TRUE(reports[0]["host"].is_null());
    EXPECT_TRUE(holds(hintIds(reports[1]), "apache.chain-from-ca")) << reports[1]["hints"];
    // shop.pem brings its own intermediate and the site names no CA file, so nothing had to be
    // completed.
    EXPECT_FALSE(holds(hintIds(reports[3]), "apache.chain-from-ca"));
    // The alias is checked as a host of its own, with the same certificate and line as shop.test.
    EXPECT_EQ(reports[4]["host"], "www.shop.test");
}

// Without the CA file's intermediate, the lone leaf's chain does not reach
// the root: the completion is what makes its set pass.
TEST_F(ApacheCli, ALoneLeafWithoutItsCaFileFailsItsChain) {
    factory::TempDir other;
    // The shared lone.pem and key are reached through a Define, so neither httpd nor our tool
    // needs an environment for this file. The host is that of lone.conf without its
    // SSLCACertificateFile line.
    const std::string config = other.write(
        "httpd.conf", "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"
                      "LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so\nErrorLog error.log\n"
                      "Define CERTS " + root_ + "/certs\n"
                      "<VirtualHost *:443>\n  ServerName lone.test\n  SSLEngine on\n"
                      "  SSLCertificateFile ${CERTS}/lone.pem\n  SSLCertificateKeyFile ${CERTS}/shop.key\n"
                      "</VirtualHost>\n");
    const ApacheVerdict verdict = apacheCheck(config, other.path());
    ASSERT_TRUE(verdict.accepted) << verdict.said;
    const ToolRun run = runReport({"--apache", config, "--ca", ca_, "--no-progress"});
    EXPECT_EQ(run.exitStatus, 7) << run.err;
    const std::vector<json> reports = reportLinesOf(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out;
    // The same lone.pem has code 0 in the stock layout, where cas.pem supplies the intermediate.
    EXPECT_EQ(reports[0]["outcome"]["code"], 601);
    EXPECT_FALSE(holds(hintIds(reports[0]), "apache.chain-from-ca"));
}

// httpd refuses a missing certificate file; our run checks the set and
// reports the file as batch lines do.
TEST_F(ApacheCli, AMissingCertificateFileIsAFindingOnItsSet) {
    factory::TempDir other;
    // gone.pem is relative and is never written, so it is looked for under this test's own
    // ServerRoot.
    const std::string config = other.write(
        "httpd.conf", "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"
                      "LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so\nErrorLog error.log\n"
                      "<VirtualHost *:443>\n  ServerName gone.test\n  SSLEngine on\n"
                      "  SSLCertificateFile gone.pem\n</VirtualHost>\n");
    // The refusal is what is expected here, and the run of our tool is judged whatever httpd
    // answers.
    const ApacheVerdict verdict = apacheCheck(config, other.path());
    EXPECT_FALSE(verdict.accepted);
    EXPECT_NE(verdict.said.find("SSLCertificateFile: file '" + other.path() + "/gone.pem' does not exist or is empty"),
              std::string::npos)
        << verdict.said;
    const ToolRun run = runReport({"--apache", config, "--ca", ca_, "--no-progress"});
    EXPECT_EQ(run.exitStatus, 7) << run.err;
    const std::vector<json> reports = reportLinesOf(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out;
    // Three lines of preamble, then <VirtualHost> on 4, ServerName on 5, SSLEngine on 6 and the
    // certificate on 7.
    EXPECT_EQ(reports[0]["id"], "apache:" + other.path() + "/httpd.conf:7 gone.test");
    EXPECT_EQ(reports[0]["outcome"]["code"], 202);
}

// A configuration that cannot be read at all ends the run: exit 2, the
// message naming the file and line.
TEST_F(ApacheCli, AnUnreadableConfigurationEndsTheRun) {
    factory::TempDir other;
    const std::string config = other.write(
        "httpd.conf", "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"
                      "LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so\nErrorLog error.log\n"
                      "<VirtualHost *:443>\n  ServerName open.test\n");
    const ApacheVerdict verdict = apacheCheck(config, other.path());
    EXPECT_FALSE(verdict.accepted);
    EXPECT_NE(verdict.said.find("<VirtualHost> was not closed."), std::string::npos) << verdict.said;
    const ToolRun run = runReport({"--apache", config, "--ca", ca_, "--no-progress"});
    EXPECT_EQ(run.exitStatus, 2);
    // The run ends before any report is written, unlike a missing certificate file, which still
    // gives a report and status 7.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "certcheck-report: " + config + ":4: <VirtualHost> is not closed by the end of its file\n");

    // The stock configuration can be read, so the named envvars file is the one cause left for the
    // failure. There is no falling back to the envvars beside apache2.conf.
    const ToolRun noEnvvars =
        runReport({"--apache", root_ + "/apache2.conf", "--apache-envvars", other.path() + "/missing", "--ca", ca_});
    EXPECT_EQ(noEnvvars.exitStatus, 2);
    EXPECT_EQ(noEnvvars.err, "certcheck-report: cannot read " + other.path() + "/missing: No such file or directory\n");
}

// The envvars file named on the command line takes the place of the one
// beside the main file.
TEST_F(ApacheCli, EnvvarsFromTheCommandLine) {
    factory::TempDir other;
    // This directory holds the envvars file and no certificate, so each site's SSLCertificateFile
    // leads to a file that does not exist. Were the stock envvars still used, the shop site would
    // pass with 0 instead of 202.
    const std::string envvars = other.write("envvars", "export SITE_CERTS=" + other.path() + "\n");
    const ToolRun run = runReport({"--apache", root_ + "/apache2.conf", "--apache-envvars", envvars, "--ca", ca_,
                                   "--no-progress"});
    EXPECT_EQ(run.exitStatus, 7) << run.err;
    const std::vector<json> reports = reportLinesOf(run.out);
    // Without this an empty run would pass, as the loop below would have nothing to check.
    ASSERT_FALSE(reports.empty());
    for (const json& report : reports) EXPECT_EQ(report["outcome"]["code"], 202) << report["outcome"];
}

}  // namespace
