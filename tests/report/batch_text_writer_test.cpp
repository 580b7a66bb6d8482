// A batch's text for people: what a set's entry keeps of its run, that it
// survives the trip through the batch, and that the summary stays bounded
// however many sets it counts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch_text_writer.h"
#include "sample_runs.h"

namespace {

// Seconds in one day. The offsets passed to entry() are in seconds, so 90 * kDay stands for
// 7,776,000.
constexpr std::int64_t kDay = 86400;

// Builds an entry by hand, so a test can choose its fields without running a check. The message
// follows the code: 0 gives "success", any other code "failed". When left is given, notAfter is
// the fixed instant 1'800'000'000 plus left, so the two expiry fields agree with each other and do
// not depend on the clock; a negative left is a certificate that has already expired. With nullopt
// the entry has no expiry at all.
BatchTextEntry entry(unsigned code, std::string set, std::vector<std::string> ids, std::optional<std::int64_t> left) {
    BatchTextEntry e;
    e.code = code;
    e.set = std::move(set);
    e.message = code == 0 ? "success" : "failed";
    e.failedIds = std::move(ids);
    if (left) e.soonest = BatchTextEntry::Expiry{1'800'000'000 + *left, *left, Role::server};
    return e;
}

// The search resumes one character after the last match began, so overlapping matches count too:
// "aa" is found twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(BatchTextEntry, KeepsTheOutcomeTheErrorIdsAndTheSoonestCertificate) {
    const BatchTextEntry pass = batchTextEntry(samples::fullPass(), "good");
    EXPECT_EQ(pass.code, 0u);
    EXPECT_EQ(pass.message, "success");
    EXPECT_TRUE(pass.failedIds.empty());
    ASSERT_TRUE(pass.soonest);
    EXPECT_EQ(pass.soonest->secondsLeft, 90 * kDay) << "the leaf's 90 days, not the root's ten years";

    const CheckRun chain = samples::chainFailure();
    const BatchTextEntry failed = batchTextEntry(chain, "bad");
    EXPECT_EQ(failed.code, chain.outcome.code);
    // This has to be an ASSERT, as front() on an empty vector in the next check would be
    // undefined.
    ASSERT_FALSE(failed.failedIds.empty());
    EXPECT_EQ(failed.failedIds.front().substr(0, 6), "chain.");

    const BatchTextEntry none = batchTextEntry(samples::noMode(), "none");
    EXPECT_EQ(none.code, 101u);
    EXPECT_FALSE(none.soonest) << "nothing loaded";
}

TEST(BatchTextEntry, SurvivesEncodingWhateverItsTextsHold) {
    // The second set's name is a raw string: its \x1f and \n are plain backslashes and letters,
    // which decoding must not turn into control characters. The hostile name below is an ordinary
    // literal with a real 0x1f byte and a real newline. The remaining entries cover two ids, a
    // negative time left, an empty name and a missing expiry.
    const std::vector<BatchTextEntry> entries = {
        entry(0, "good", {}, 90 * kDay),
        entry(401, R"(a\x1f\nb, c)", {"host.mismatch", "chain.no-issuer"}, -3 * kDay),
        entry(101, "", {}, std::nullopt),
        batchTextEntry(samples::hostileTexts(), "hostile\x1f\nname"),
    };
    for (const BatchTextEntry& original : entries) {
        SCOPED_TRACE(original.set);
        const std::string encoded = encodedEntry(original);
        // An encoded entry has to stay on one line, even when the name it was made from held a
        // newline.
        EXPECT_EQ(encoded.find('\n'), std::string::npos);
        const BatchTextEntry decoded = decodedEntry(encoded);
        EXPECT_EQ(decoded.code, original.code);
        EXPECT_EQ(decoded.set, original.set);
        EXPECT_EQ(decoded.message, original.message);
        EXPECT_EQ(decoded.failedIds, original.failedIds);
        // Ends the test when one side has an expiry and the other does not, so the dereferences
        // below cannot touch an empty optional.
        ASSERT_EQ(decoded.soonest.has_value(), original.soonest.has_value());
        if (original.soonest) {
            EXPECT_EQ(decoded.soonest->notAfter, original.soonest->notAfter);
            EXPECT_EQ(decoded.soonest->secondsLeft, original.soonest->secondsLeft);
            EXPECT_EQ(decoded.soonest->role, original.soonest->role);
        }
    }
    // The name goes in as three bytes and is kept as nine characters, since each control byte
    // becomes four visible ones.
    EXPECT_EQ(batchTextEntry(samples::fullPass(), "a\x1f\x1b").set, R"(a\x1f\x1b)") << "a control character is shown";
}

// A fleet's summary lists no more than it promises: per id its count and
// the first ten sets, and the ten that expire soonest, in that order.
TEST(BatchTextSummary, StaysBoundedForAHundredThousandSets) {
    BatchTextSummary summary;
    constexpr int kSets = 100'000;
    for (int i = 0; i < kSets; ++i) {
        // Days left fall, then rise again: the soonest are in the middle.
        const std::int64_t left = (i < kSets / 2 ? kSets / 2 - i : i - kSets / 2) * 3600;
        // Every fourth set, starting with set0, fails with the same id, so 100,000 sets give
        // 25,000 failures under one finding.
        summary.add(entry(i % 4 == 0 ? 401 : 0, "set" + std::to_string(i), i % 4 == 0 ? std::vector<std::string>{"host.mismatch"} : std::vector<std::string>{}, left));
    }
    const std::string text = summary.text(false);
    EXPECT_LT(text.size(), 2000u) << text;
    EXPECT_NE(text.find("100,000 sets: 75,000 passed, 25,000 failed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  host.mismatch: 25,000 sets\n    set0\n    set4\n"), std::string::npos) << text;
    // The ten failing sets listed are set0, set4 and so on up to set36, which leaves 25,000 - 10 =
    // 24,990 to be counted.
    EXPECT_NE(text.find("    set36\n    and 24,990 more\n"), std::string::npos) << text;
    EXPECT_EQ(countOf(text, " (server)\n"), BatchTextSummary::kSoonest);
    const std::size_t soonest = text.find("expiring soonest:\n");
    ASSERT_NE(soonest, std::string::npos);
    // 50,000 has no hour left; 49,999 and 50,001 one hour, the earlier set first.
    EXPECT_EQ(text.substr(soonest + 18, 66),
              "  0 days left           set50000 (server)\n  0 days left           ");
    EXPECT_LT(text.find("set49999 (server)"), text.find("set50001 (server)"));
    // set50000 comes first, then two sets for each further hour. Up to four hours that makes nine,
    // so one place is left for the two sets at five hours, and the earlier one, set49995, takes
    // it.
    EXPECT_NE(text.find("set49995 (server)"), std::string::npos) << "the tenth";
    EXPECT_EQ(text.find("set50005 (server)"), std::string::npos) << "the eleventh";
}

TEST(BatchTextSummary, ColoursTheStatusWordsOnlyWhenAsked) {
    BatchTextSummary summary;
    summary.add(entry(0, "a", {}, std::nullopt));
    summary.add(entry(601, "b", {"chain.no-issuer"}, std::nullopt));
    // The whole text is compared, so layout and order count as well. Both entries lack an expiry,
    // and no list of the soonest follows. The sentence beside 601 does not come from the entry,
    // whose message is just "failed".
    EXPECT_EQ(summary.text(false),
              "\n2 sets: 1 passed, 1 failed\n"
              "  PASS   0         1  every check of the mode passed\n"
              "  FAIL 601         1  the server certificate does not chain through the bundle to the CA\n"
              "\nfailing sets by finding:\n"
              "  chain.no-issuer: 1 set\n"
              "    b\n");
    const std::string coloured = summary.text(true);
    // The colour codes wrap the status word alone; the padding and the code after it stay outside
    // them.
    EXPECT_NE(coloured.find("  \x1b[32mPASS\x1b[0m   0 "), std::string::npos);
    EXPECT_NE(coloured.find("  \x1b[31mFAIL\x1b[0m 601 "), std::string::npos);
    // Unlike the summary, a set's own line prints the message its entry carries.
    EXPECT_EQ(batchTextLine(entry(601, "b", {}, std::nullopt), true), "\x1b[31mFAIL\x1b[0m b 601 failed\n");
    EXPECT_EQ(batchTextLine(entry(0, "a", {}, std::nullopt), false), "PASS a 0 success\n");
}

}  // namespace
