// A scanned tree at the scale of a large host, with children no one can
// read: the scan ends, and every child is a set that fails to load.
// Labelled "large": the sanitizer and emulator runs leave it out.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "cert_factory.h"
#include "run_tool.h"

namespace {

constexpr int kChildren = 100'000;

std::string childName(int i) {
    std::string digits = std::to_string(i);
    return "set" + std::string(6 - digits.size(), '0') + digits + ".test";
}

TEST(ScanTree, AHundredThousandUnreadableChildrenEachGetTheirSet) {
    factory::TempDir dir;
    const std::string ca = dir.write("ca.pem", factory::pem(factory::typicalChain().root.get()));
    const std::string tree = dir.path() + "/live";
    ASSERT_EQ(::mkdir(tree.c_str(), 0700), 0);
    for (int i = 0; i < kChildren; ++i) {
        const std::string child = tree + "/" + childName(i);
        if (i % 1000 == 0) {
            ASSERT_EQ(::mkdir(child.c_str(), 0), 0);  // no permissions
        } else {
            ASSERT_EQ(::symlink("nowhere", child.c_str()), 0);
        }
    }
    const ToolRun run = runReport({"--scan", tree, "--ca", ca, "--no-progress"});
    for (int i = 0; i < kChildren; i += 1000) (void)::chmod((tree + "/" + childName(i)).c_str(), 0700);

    EXPECT_EQ(run.exitStatus, 7);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), kChildren);
    std::size_t at = 0;
    for (int i = 0; i < kChildren && at < run.out.size(); ++i) {
        const std::size_t end = run.out.find('\n', at);
        const std::string_view line(run.out.data() + at, end - at);
        ASSERT_EQ(line.rfind("{\"id\":\"" + childName(i) + "\"", 0), 0u) << i;
        ASSERT_NE(line.find(R"("code":202,"stage":"load-cert")"), std::string_view::npos) << line.substr(0, 400);
        at = end + 1;
    }
}

}  // namespace
