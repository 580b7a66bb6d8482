// How a directory scan names its sets: which children are sets, and the host
// each lineage is checked for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cert_factory.h"
#include "scan.h"

namespace {

// The suffix is a hyphen with exactly four digits at the end. Three digits or a letter among them
// leave the name whole, and so does a name that would be empty without its suffix.
TEST(LineageDomain, DropsOnlyCertbotsDuplicateSuffix) {
    const struct {
        const char* name;
        const char* domain;
    } cases[] = {
        {"example.com", "example.com"},   {"example.com-0001", "example.com"}, {"example.com-0042", "example.com"},
        {"example.com-001", "example.com-001"}, {"example.com-00a1", "example.com-00a1"},
        {"-0001", "-0001"},               {"my-site.test", "my-site.test"},
    };
    for (const auto& c : cases) EXPECT_EQ(lineageDomain(c.name), c.domain) << c.name;
}

TEST(LineageHost, AWildcardLineageIsCheckedForANameUnderIt) {
    const struct {
        std::vector<std::string> names;
        const char* host;
    } cases[] = {
        {{"*.example.com"}, "www.example.com"},
        {{"*.EXAMPLE.com"}, "www.example.com"},
        {{"*.example.com", "example.com"}, "example.com"},
        {{"example.com", "www.example.com"}, "example.com"},
        {{"*.other.com"}, "example.com"},
        {{"*.sub.example.com"}, "example.com"},
    };
    factory::Chain chain = factory::typicalChain();
    for (const auto& c : cases) {
        crypto::KeyPtr key = factory::rsaKey(3);
        // The builder is given "leaf", which is none of the expected hosts, so a right answer can
        // come only from the DNS names.
        const crypto::X509Ptr leaf =
            factory::CertBuilder("leaf").key(key.get()).dnsNames(c.names).signedBy(chain.inter.get(), chain.interKey.get());
        EXPECT_EQ(lineageHost(*factory::model(leaf), "example.com"), c.host) << c.names.front();
    }
}

// A link to a directory counts as a set, and so does a link that leads nowhere, as it may stand
// for a lost set. Files and links to files are left out.
TEST(ListScanSets, DirectoriesAndWhatCannotBeToldInByteOrder) {
    factory::TempDir dir;
    const std::string root = dir.path();
    ASSERT_EQ(::mkdir((root + "/b.test").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/A.test").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/.hidden").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("b.test", (root + "/linked.test").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + "/dangling.test").c_str()), 0);
    (void)dir.write("README", "certbot's note\n");
    ASSERT_EQ(::symlink("README", (root + "/to-a-file").c_str()), 0);
    const Result<std::vector<std::string>> sets = listScanSets(root);
    ASSERT_TRUE(sets.ok());
    // The dot sorts before capitals and capitals before small letters, and b.test was created
    // before A.test, so neither creation order nor a comparison that ignores case gives this list.
    EXPECT_EQ(sets.value(), (std::vector<std::string>{".hidden", "A.test", "b.test", "dangling.test", "linked.test"}));

    const Result<std::vector<std::string>> missing = listScanSets(root + "/missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message().find("cannot read the directory " + root + "/missing"), std::string::npos);
    // A path that exists but is a file is an error too, not an empty list.
    EXPECT_FALSE(listScanSets(root + "/README").ok());
}

}  // namespace
