// certcheck-report --batch on manifests no tool writes, run as a process:
// a million lines, lines of 64 MiB. Each line ends with its own outcome and
// the batch goes on. Labelled "large": they read and write hundreds of
// megabytes, which the sanitizer and emulated builds leave out.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

using nlohmann::json;

class BatchHostile : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<factory::TempDir>();
        ca_ = factory::writeChainFiles(*dir_, factory::typicalChain({"www.example.test"})).ca;
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static ToolRun runManifest(const std::string& name, const std::string& manifest) {
        return runReport({"--batch", dir_->write(name, manifest), "--ca", ca_, "--no-progress"});
    }

    // Each report's id and code, in order.
    static std::vector<std::pair<json, unsigned>> outcomesOf(const std::string& out) {
        std::vector<std::pair<json, unsigned>> outcomes;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const json report = json::parse(line);
            outcomes.emplace_back(report["id"], report["outcome"]["code"].get<unsigned>());
        }
        return outcomes;
    }

    static inline const std::string kGoodSet =
        R"({"cert": "bundle.pem", "key": "key.pem", "host": "www.example.test"})";
    static inline std::unique_ptr<factory::TempDir> dir_;
    static inline std::string ca_;
};

// Blank lines of every kind, a line that is no object every hundredth, and
// one set at the end: lines are counted across all of them.
TEST_F(BatchHostile, AMillionLinesKeepTheirNumbersAndOrder) {
    constexpr std::size_t kLines = 1000000;
    const char* const blanks[] = {"", " ", "\t", "\r", " \t \r"};
    std::string manifest;
    std::vector<std::pair<json, unsigned>> expected;
    for (std::size_t line = 1; line < kLines; ++line) {
        if (line % 100 == 0) {
            manifest += "[]\n";
            expected.emplace_back(line, 101u);
        } else {
            manifest += std::string(blanks[line % 5]) + "\n";
        }
    }
    manifest += kGoodSet + "\n";
    expected.emplace_back(kLines, 0u);
    const ToolRun run = runManifest("million.jsonl", manifest);
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(outcomesOf(run.out), expected);
}

// Over the limit, a line is skipped unheld, whether a line end follows it
// or the manifest ends in it.
TEST_F(BatchHostile, LinesOf64MiBAreRefusedAndTheNextIsChecked) {
    const std::size_t size = std::size_t{64} << 20;
    const std::string manifest = "{\"cert\": \"" + std::string(size, 'x') + "\"}\n" + kGoodSet + "\n" +
                                 std::string(size, '\0') + "\n" + kGoodSet + "\n" + std::string(size, '\xff');
    const ToolRun run = runManifest("long-lines.jsonl", manifest);
    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(run.err, "");
    const std::vector<std::pair<json, unsigned>> expected = {{1, 101}, {2, 0}, {3, 101}, {4, 0}, {5, 101}};
    EXPECT_EQ(outcomesOf(run.out), expected);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const json report = json::parse(line);
        if (report["outcome"]["code"] == 101) {
            EXPECT_EQ(report["outcome"]["message"], "line " + report["id"].dump() + ": longer than 1 MiB");
        }
    }
}

}  // namespace
