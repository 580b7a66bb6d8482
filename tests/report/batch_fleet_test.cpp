// A generated fleet under one root and intermediate, one set in five faulty
// in turn: a batch on two threads gives each set the verdict certcheck gives
// it alone, whatever the sets before it held.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

using nlohmann::json;

struct FleetSet {
    std::string cert, key, host;
    unsigned code;
};

// certcheck -debug prints the message, then the code.
std::string certcheckMessage(const ToolRun& run) {
    // The search starts at size - 2 to step over the newline that ends the output, so it finds the
    // one before the code. For "bad host\n401\n" it stops at index 8 and returns "bad host". A
    // message of several lines is kept whole, and output of a single line gives an empty string.
    const std::size_t codeLine = run.out.rfind('\n', run.out.size() - 2);
    return codeLine == std::string::npos ? "" : run.out.substr(0, codeLine);
}

TEST(BatchFleet, EachSetGetsTheVerdictCertcheckGivesItAlone) {
    factory::TempDir dir;
    factory::Chain chain = factory::typicalChain({"set0.test"});
    const std::string ca = dir.write("ca.pem", factory::pem(chain.root.get()));
    const std::string inter = factory::pem(chain.inter.get());
    const std::string key = dir.write("key.pem", factory::traditionalPem(chain.leafKey.get()));
    // The intermediate's key is a well-formed key that matches no leaf here, so a set using it
    // fails on the pairing and not on reading the file.
    const std::string otherKey = dir.write("other.pem", factory::traditionalPem(chain.interKey.get()));
    std::vector<FleetSet> fleet;
    std::string manifest;
    for (int i = 0; i < 40; ++i) {
        const std::string host = "set" + std::to_string(i) + ".test";
        // No margin is passed to either tool, so the 301 expected for 10 days, and the pass at
        // 365, rest on the default margin.
        const long daysLeft = i % 5 == 4 ? 10 : 365;
        const crypto::X509Ptr leaf = factory::CertBuilder(host)
                                         .key(chain.leafKey.get())
                                         .dnsNames({host})
                                         .validity(-factory::kDay, daysLeft * factory::kDay)
                                         .signedBy(chain.inter.get(), chain.interKey.get());
        const std::string bundle = factory::pem(leaf.get()) + (i % 5 == 3 ? "" : inter);
        // The remainder of i by 5 picks one fault and its code: 0 none, 1 a host the leaf does not
        // name (401), 2 the wrong key (501), 3 no intermediate in the bundle (601), 4 only 10 days
        // left (301).
        FleetSet set{dir.write(host + ".pem", bundle), i % 5 == 2 ? otherKey : key, i % 5 == 1 ? "x" + host : host,
                     std::vector<unsigned>{0, 401, 501, 601, 301}[i % 5]};
        manifest += json({{"id", host}, {"cert", set.cert}, {"key", set.key}, {"host", set.host}}).dump() + "\n";
        fleet.push_back(std::move(set));
    }
    const ToolRun batch = runReport({"--batch", dir.write("fleet.jsonl", manifest), "--ca", ca, "--jobs", "2",
                                     "--no-progress"});
    // One run covers 32 failed sets of four kinds and 8 that pass, and still ends with a single
    // status.
    EXPECT_EQ(batch.exitStatus, 7);
    std::istringstream lines(batch.out);
    std::size_t i = 0;
    for (std::string line; std::getline(lines, line); ++i) {
        // Stops the test before a surplus report line would index past the fleet.
        ASSERT_LT(i, fleet.size());
        const FleetSet& set = fleet[i];
        SCOPED_TRACE(set.host);
        const json outcome = json::parse(line)["outcome"];
        EXPECT_EQ(outcome["code"], set.code);
        const ToolRun alone = runCertcheck({"-ca", ca, "-cert", set.cert, "-key", set.key, "-host", set.host, "-debug"});
        EXPECT_EQ(outcome["exit"], alone.exitStatus);
        EXPECT_EQ(outcome["message"], certcheckMessage(alone));
    }
    // Catches the opposite case, a batch that ended with fewer lines than sets.
    EXPECT_EQ(i, fleet.size());
}

}  // namespace
