// CA files and stores parsed once for the sets of a batch: one parse per
// resolved path, what a fresh load gives, bounded, and no failure kept.

#include "anchor_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "cert_factory.h"

namespace {

using factory::CertBuilder;

std::string rootPem(const std::string& name) {
    return factory::pem(CertBuilder(name).asCA().selfSigned().get());
}

class AnchorCacheTest : public testing::Test {
protected:
    void SetUp() override {
        // A byte-order mark and a comment line before the block: the record
        // a report shows is not the trivial one.
        ca_ = dir_.write("ca.pem", "\xef\xbb\xbf# the root\n" + rootPem("Cached Root"));
        ASSERT_EQ(::symlink(ca_.c_str(), (dir_.path() + "/link.pem").c_str()), 0);
    }

    factory::TempDir dir_;
    std::string ca_;
};

TEST_F(AnchorCacheTest, EverySpellingOfAFileSharesOneParseWithTheRecordOfAFreshLoad) {
    AnchorCache cache;
    const std::shared_ptr<const CaFile> first = cache.caFile(ca_, FileKinds::regularOnly);
    ASSERT_FALSE(first->error) << first->error.message();
    for (const std::string& spelling : {ca_, dir_.path() + "/./ca.pem", dir_.path() + "/link.pem"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(cache.caFile(spelling, FileKinds::regularOnly).get(), first.get());
    }
    EXPECT_EQ(cache.caFiles(), 1u);

    const CaFile fresh = loadCaFile(dir_.path() + "/link.pem", FileKinds::regularOnly, true);
    EXPECT_EQ(first->cert->der(), fresh.cert->der());
    EXPECT_TRUE(first->record.byteOrderMark);
    ASSERT_EQ(first->record.blocks.size(), 1u);
    EXPECT_EQ(first->record.blocks[0].line, 2u);
    EXPECT_EQ(first->record.blocks[0].line, fresh.record.blocks[0].line);
    EXPECT_EQ(first->record.blocks[0].label, fresh.record.blocks[0].label);
}

// A store's anchors name their files through the path as given: a second
// spelling gets its own parse, which names the files its way.
TEST_F(AnchorCacheTest, EachSpellingOfAStoreNamesItsFilesItsOwnWay) {
    factory::TempDir store;
    store.write("root.pem", rootPem("Store Root"));
    AnchorCache cache;
    Result<std::shared_ptr<const TrustStore>> plain = cache.trustStore(store.path(), FileKinds::readable);
    Result<std::shared_ptr<const TrustStore>> dotted = cache.trustStore(store.path() + "/.", FileKinds::readable);
    ASSERT_TRUE(plain.ok() && dotted.ok());
    EXPECT_EQ(cache.trustStore(store.path(), FileKinds::readable).value().get(), plain.value().get());
    EXPECT_NE(dotted.value().get(), plain.value().get());
    EXPECT_EQ(plain.value()->anchors.at(0).origin.ref.file, store.path() + "/root.pem");
    EXPECT_EQ(dotted.value()->anchors.at(0).origin.ref.file, store.path() + "/./root.pem");
    EXPECT_EQ(cache.trustStores(), 2u);
}

TEST_F(AnchorCacheTest, ForgetsTheLeastRecentlyUsedBeyondItsBound) {
    AnchorCache cache(2);
    const std::string a = dir_.write("a.pem", rootPem("A")), b = dir_.write("b.pem", rootPem("B")),
                      c = dir_.write("c.pem", rootPem("C"));
    const auto firstA = cache.caFile(a, FileKinds::regularOnly);
    const auto firstB = cache.caFile(b, FileKinds::regularOnly);
    EXPECT_EQ(cache.caFile(a, FileKinds::regularOnly), firstA);  // now used after b
    (void)cache.caFile(c, FileKinds::regularOnly);              // b goes
    EXPECT_EQ(cache.caFiles(), 2u);
    EXPECT_EQ(cache.caFile(a, FileKinds::regularOnly), firstA);
    EXPECT_NE(cache.caFile(b, FileKinds::regularOnly), firstB);
}

// A failure names the path as the asking set spelled it, and the file may
// be mended before the next set asks.
TEST_F(AnchorCacheTest, KeepsNoFailedLoad) {
    AnchorCache cache;
    const std::string path = dir_.path() + "/later.pem";
    struct Case {
        const char* name;
        std::string contents;  // none: the file is absent
        std::string message;
    };
    const Case cases[] = {
        {"absent", "", "cannot read " + path},
        {"no block", "nothing here\n", "Not a ca certificate file"},
        {"bad block", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "block 1 of " + path},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.contents.empty()) dir_.write("later.pem", c.contents);
        const auto failed = cache.caFile(path, FileKinds::regularOnly);
        ASSERT_TRUE(failed->error);
        EXPECT_EQ(failed->error.message().rfind(c.message, 0), 0u) << failed->error.message();
        EXPECT_EQ(failed->error.message(), loadCaFile(path, FileKinds::regularOnly, true).error.message());
        EXPECT_EQ(cache.caFiles(), 0u);
    }
    dir_.write("later.pem", rootPem("Mended"));
    EXPECT_FALSE(cache.caFile(path, FileKinds::regularOnly)->error);
    EXPECT_EQ(cache.caFiles(), 1u);
    EXPECT_FALSE(cache.trustStore(dir_.path() + "/absent", FileKinds::readable).ok());
    EXPECT_EQ(cache.trustStores(), 0u);
}

// What a FIFO or a device yields may change between reads: never shared,
// and refused as a single run refuses it.
TEST_F(AnchorCacheTest, SharesNothingButRegularFiles) {
    const std::string fifo = dir_.path() + "/fifo.pem";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    AnchorCache cache;
    for (const std::string& path : {fifo, std::string("/dev/null")}) {
        const auto loaded = cache.caFile(path, FileKinds::regularOnly);
        EXPECT_EQ(loaded->error.message(), "cannot read " + path + ": not a regular file");
    }
    EXPECT_EQ(cache.caFiles(), 0u);
}

}  // namespace
