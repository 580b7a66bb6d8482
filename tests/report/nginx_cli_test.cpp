// certcheck-report --nginx, run as a process on configurations nginx's own
// check has passed or refused: each TLS site a batch line, a configuration
// that cannot be read at all exit 2 with its file and line, and the summary
// by source at the end of the progress.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include <unistd.h>

#include "cert_factory.h"
#include "nginx_server.h"
#include "run_tool.h"

namespace {

using nlohmann::json;

// Debian's layout: sites-enabled links into sites-available, a snippet
// holding the pair, a default server in conf.d.
struct Layout {
    // `main` and `ca` are paths inside `dir`, so the layout has to stay alive for as long as nginx
    // or the tool reads them.
    factory::TempDir dir;
    std::string main, ca;
};

void writeLayout(Layout& layout, const std::string& key, const std::string& certPath) {
    const factory::Chain chain = factory::typicalChain({"www.example.test"});
    const factory::TempDir& dir = layout.dir;
    layout.ca = dir.write("ca.pem", factory::pem(chain.root.get()));
    (void)nginx_server::write(dir, "ssl/shop.pem", factory::pem(chain.leaf.get()) + factory::pem(chain.inter.get()));
    (void)nginx_server::write(dir, "ssl/shop.key",
                              key == "other" ? factory::traditionalPem(chain.interKey.get())
                                             : factory::traditionalPem(chain.leafKey.get()));
    (void)nginx_server::write(dir, "snippets/shop-tls.conf",
                              "ssl_certificate " + certPath + ";\nssl_certificate_key ssl/shop.key;\n");
    (void)nginx_server::write(dir, "sites-available/shop",
                              "server {\n    listen 443 ssl;\n    server_name www.example.test;\n"
                              "    include snippets/shop-tls.conf;\n}\n");
    (void)nginx_server::write(dir, "sites-enabled/.keep", "");
    // A relative link target is resolved from the directory that holds the link, hence the "../".
    // The directory must exist before the link is made, which is why .keep is written there first.
    EXPECT_EQ(::symlink("../sites-available/shop", (dir.path() + "/sites-enabled/shop").c_str()), 0);
    (void)nginx_server::write(dir, "conf.d/default.conf",
                              "server {\n    listen 443 ssl default_server;\n    server_name _;\n"
                              "    ssl_certificate ssl/shop.pem;\n    ssl_certificate_key ssl/shop.key;\n}\n");
    // The order of the includes sets the order of the sites: the default server from conf.d comes
    // first in the report, and the linked site second. The tests index the lines by it.
    layout.main = nginx_server::write(
        dir, "nginx.conf",
        nginx_server::mainText("http {\n    include conf.d/*.conf;\n    include sites-enabled/*;\n}\n", dir.path()));
}

// Holds the test's assumption about nginx against nginx itself. An empty `says` means the
// configuration must be accepted; otherwise it must be refused with that text in the answer.
// Without nginx installed it returns at once and the test goes on with the tool alone.
void expectNginx(const Layout& layout, const char* says) {
    if (!nginx_server::installed()) return;
    const nginx_server::Answer answer = nginx_server::check(layout.main, layout.dir.path());
    if (std::string(says).empty()) {
        EXPECT_TRUE(answer.accepted) << answer.said;
    } else {
        EXPECT_FALSE(answer.accepted);
        EXPECT_NE(answer.said.find(says), std::string::npos) << answer.said;
    }
}

TEST(NginxCli, EachSiteIsABatchLineAndTheSourceIsSummarised) {
    Layout layout;
    writeLayout(layout, "own", "ssl/shop.pem");
    expectNginx(layout, "");
    const ToolRun run = runReport({"--nginx", layout.main, "--ca", layout.ca, "--progress"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::vector<json> lines = reportLinesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const std::string dir = layout.dir.path();
    // An id gives the file and line of the ssl_certificate directive: the fourth line of
    // default.conf, and for the other site the first line of the snippet, not the server block
    // that includes it. The server's name follows where there is one.
    EXPECT_EQ(lines[0]["id"], "nginx:" + dir + "/conf.d/default.conf:4");
    EXPECT_EQ(lines[1]["id"], "nginx:" + dir + "/snippets/shop-tls.conf:1 www.example.test");
    EXPECT_EQ(lines[1]["host"], "www.example.test");
    // The default server's only name is "_", which gives no host to check against, so its line
    // must carry this hint. The loop accepts it anywhere among the hints.
    bool noHost = false;
    for (const json& hint : lines[0]["hints"]) noHost = noHost || hint["id"] == "server.no-host";
    EXPECT_TRUE(noHost) << lines[0].dump();
    // Two sites but one name, because "_" is not counted.
    EXPECT_NE(run.err.find("nginx:" + layout.main + ": 2 sites, 1 name, 2 sets, 0 failed\n"), std::string::npos)
        << run.err;
}

TEST(NginxCli, FilesNginxRefusesAreFindingsOnTheirSet) {
    // Each row pairs nginx's own complaint with the code the tool gives the same fault. The
    // missing certificate is named only in the snippet, so one set fails; the wrong key is shared,
    // so two do.
    const struct {
        const char* name;
        const char* key;
        const char* cert;
        const char* nginxSays;
        unsigned code;
        const char* failed;  // the summary's: the default server shares the key
    } cases[] = {
        {"a missing certificate file", "own", "ssl/missing.pem", "No such file", 202, "1 failed (202: 1)"},
        {"a key that is not the certificate's", "other", "ssl/shop.pem", "key values mismatch", 501,
         "2 failed (501: 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Layout layout;
        writeLayout(layout, c.key, c.cert);
        expectNginx(layout, c.nginxSays);
        const ToolRun run = runReport({"--nginx", layout.main, "--ca", layout.ca, "--progress"});
        // Faulty files don't stop the run: both sites still get their line, and the exit status 7
        // tells that some set failed.
        EXPECT_EQ(run.exitStatus, 7) << run.err;
        const std::vector<json> lines = reportLinesOf(run.out);
        ASSERT_EQ(lines.size(), 2u) << run.out;
        EXPECT_EQ(lines[1]["outcome"]["code"], c.code) << lines[1].dump();
        EXPECT_NE(run.err.find(c.failed), std::string::npos) << run.err;
    }
}

TEST(NginxCli, ThePassPhraseFileIsTriedLineByLine) {
    // The first row needs two things to work: going on after a line that doesn't open the key, and
    // taking "\r\n" as a line end. The second row has no right phrase, and the key stays closed.
    const struct {
        const char* name;
        const char* lines;
        unsigned code;
    } cases[] = {
        {"the second line opens the key", "wrong\r\nsecret\n", 0},
        {"no line opens it", "wrong\nalso wrong\n", 203},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        factory::TempDir dir;
        const factory::Chain chain = factory::typicalChain({"www.example.test"});
        const std::string ca = dir.write("ca.pem", factory::pem(chain.root.get()));
        (void)dir.write("shop.pem", factory::pem(chain.leaf.get()) + factory::pem(chain.inter.get()));
        (void)dir.write("shop.key", factory::encryptedPkcs8Pem(chain.leafKey.get(), "secret"));
        (void)dir.write("shop.pass", c.lines);
        // The file names are relative, and this single server gives the run exactly one line.
        const std::string main = dir.write(
            "nginx.conf", nginx_server::mainText("http {\n    server {\n        listen 443 ssl;\n"
                                                 "        server_name www.example.test;\n"
                                                 "        ssl_certificate shop.pem;\n"
                                                 "        ssl_certificate_key shop.key;\n"
                                                 "        ssl_password_file shop.pass;\n    }\n}\n",
                                                 dir.path()));
        if (nginx_server::installed()) {
            const nginx_server::Answer answer = nginx_server::check(main, dir.path());
            // nginx must accept the configuration exactly when the tool is expected to report code
            // 0, so both are held to the same reading of the pass phrase file.
            EXPECT_EQ(answer.accepted, c.code == 0) << answer.said;
        }
        const ToolRun run = runReport({"--nginx", main, "--ca", ca, "--no-progress"});
        EXPECT_EQ(run.exitStatus, c.code == 0 ? 0 : 7) << run.err;
        const std::vector<json> lines = reportLinesOf(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(lines[0]["outcome"]["code"], c.code) << lines[0].dump();
    }
}

TEST(NginxCli, AConfigurationThatCannotBeReadEndsTheRun) {
    factory::TempDir dir;
    // nginx.conf includes loop.conf, which includes nginx.conf again, so following the includes
    // would never end.
    const std::string main = dir.write("nginx.conf", nginx_server::mainText("http {\n    include loop.conf;\n}\n", dir.path()));
    (void)dir.write("loop.conf", "include nginx.conf;\n");
    const ToolRun run = runReport({"--nginx", main, "--no-progress"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err, "certcheck-report: " + dir.path() + "/loop.conf:1: cannot read the included file \"" +
                           dir.path() + "/nginx.conf\": it is being read already: the includes form a cycle, which "
                                        "nginx cannot start from\n");
}

}  // namespace
