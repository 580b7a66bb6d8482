// A batch's lines gathered into fewer writes: in order, whole, and a line
// that waits leaves at the latest when the output fills or is flushed.

#include "paced_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Sink {
    std::vector<std::string> writes;
    bool works = true;
    PacedOutput::Sink function() {
        return [this](std::string_view text) {
            writes.emplace_back(text);
            return works;
        };
    }
};

// An interval no test outlasts: what waits for it leaves only by the other
// ways, so what is asserted never depends on timing.
constexpr auto kNever = std::chrono::hours(1);

TEST(PacedOutput, TheFirstLineLeavesAtOnceAndTheNextWaitForAFlush) {
    Sink sink;
    PacedOutput output(sink.function(), kNever);
    EXPECT_TRUE(output.add("one\n"));
    EXPECT_EQ(sink.writes, std::vector<std::string>{"one\n"});
    EXPECT_TRUE(output.add("two\n"));
    EXPECT_TRUE(output.add("three\n"));
    EXPECT_EQ(sink.writes.size(), 1u);
    EXPECT_TRUE(output.flush());
    EXPECT_EQ(sink.writes, (std::vector<std::string>{"one\n", "two\nthree\n"}));
    EXPECT_TRUE(output.flush());  // nothing left: no empty write
    EXPECT_EQ(sink.writes.size(), 2u);
}

TEST(PacedOutput, AFullOutputIsWrittenWithoutWaiting) {
    Sink sink;
    PacedOutput output(sink.function(), kNever, 10);
    EXPECT_TRUE(output.add("first\n"));
    EXPECT_TRUE(output.add("12345\n"));
    EXPECT_EQ(sink.writes.size(), 1u);
    EXPECT_TRUE(output.add("67890\n"));  // 12 bytes gathered: over the 10
    EXPECT_EQ(sink.writes, (std::vector<std::string>{"first\n", "12345\n67890\n"}));
}

TEST(PacedOutput, WhatIsLeftIsWrittenWhenItEnds) {
    Sink sink;
    {
        PacedOutput output(sink.function(), kNever);
        EXPECT_TRUE(output.add("one\n"));
        EXPECT_TRUE(output.add("two\n"));
    }
    EXPECT_EQ(sink.writes, (std::vector<std::string>{"one\n", "two\n"}));
}

TEST(PacedOutput, AFailedWriteDropsTheLinesAfterIt) {
    Sink sink;
    sink.works = false;
    PacedOutput output(sink.function(), kNever);
    EXPECT_FALSE(output.add("lost\n"));
    EXPECT_FALSE(output.add("dropped\n"));
    EXPECT_FALSE(output.flush());
    EXPECT_EQ(sink.writes, std::vector<std::string>{"lost\n"});
}

}  // namespace
