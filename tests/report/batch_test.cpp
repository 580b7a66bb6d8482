// The pieces of a batch run: the manifest's lines, read as they arrive and
// bounded in length, and results handed on in order while tasks run on
// several threads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "line_reader.h"
#include "manifest.h"
#include "ordered_pool.h"
#include "progress_line.h"
#include "report_options.h"

namespace {

// Feeds the input through a pipe and collects what the reader makes of it. The writing needs a
// thread of its own: a pipe holds a limited amount, so a large input written before any reading
// would block for good.
std::vector<LineReader::Line> linesOf(const std::string& input, std::size_t limit) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < input.size()) {
            const ssize_t put = write(fds[1], input.data() + at, input.size() - at);
            // A write may take only part of the data, so the loop goes on from what was taken. An
            // error ends it, and the reader then sees a shorter input.
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        // Closing the write end is what gives the reader its end of file. Without it the last call
        // of next() would wait forever.
        close(fds[1]);
    });
    LineReader reader(fds[0], limit);
    std::vector<LineReader::Line> lines;
    while (std::optional<LineReader::Line> line = reader.next()) lines.push_back(*line);
    // The thread uses input and fds by reference, so it has to end before this function returns.
    writer.join();
    close(fds[0]);
    return lines;
}

TEST(LineReader, SplitsLinesAndDropsThoseOverTheLimitUnheld) {
    const std::string huge(300000, 'x');
    // With a limit of 1000, the five lines cover a CR LF ending, an empty line, a plain one, one
    // of 300,000 bytes and a last one without a line end. The long one keeps its place in the list
    // but carries no text.
    const std::vector<LineReader::Line> lines = linesOf("a\r\n\nb\n" + huge + "\nc", 1000);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].text, "a");
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(lines[2].text, "b");
    EXPECT_TRUE(lines[3].tooLong);
    EXPECT_TRUE(lines[3].text.empty());
    EXPECT_EQ(lines[4].text, "c");
    EXPECT_FALSE(lines[4].tooLong);
}

TEST(Manifest, ReadsALineAndRefusesWhatItCannotCheck) {
    ManifestDefaults defaults;
    defaults.directory = "/sets";
    defaults.ca = "/roots/ca.pem";
    // The arguments after the text say whether the line was too long and give its number. The
    // entry takes the CA from the defaults, joins the relative cert to the default directory,
    // leaves the absolute key path alone, and writes the id back as compact JSON.
    const ManifestEntry good = readManifestLine(
        R"({"id": {"n": 7}, "cert": "a/fullchain.pem", "key": "/k.pem", "host": "a.test", "margin_days": 10})", false, 3,
        defaults);
    ASSERT_FALSE(good.error) << *good.error;
    EXPECT_EQ(good.writtenId, R"({"n":7})");
    EXPECT_EQ(good.request.caPath, "/roots/ca.pem");
    EXPECT_EQ(good.request.certPath, "/sets/a/fullchain.pem");
    EXPECT_EQ(good.request.keyPath, "/k.pem");
    EXPECT_EQ(good.request.marginDays, 10);

    // 64 levels are taken, the outer object one of them; brackets in a
    // string are text.
    const auto nested = [](std::size_t levels) {
        // The outer object counts as one level, so nested(64) holds 63 brackets and nested(65)
        // holds 64.
        return R"({"cert": "b.pem", "host": "a.test", "key": "k", "id": )" + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    const std::string deepest = nested(64), tooDeep = nested(65);
    // The id starts with an escaped quote, followed by 101 brackets. A depth count that took that
    // quote for the end of the string would count the brackets and refuse the line.
    const std::string bracketsInAString =
        R"({"cert": "b.pem", "host": "a.test", "key": "k", "id": "\"[)" + std::string(100, '[') + "\"}";
    for (const std::string& line : {deepest, bracketsInAString}) {
        const ManifestEntry entry = readManifestLine(line, false, 4, defaults);
        EXPECT_FALSE(entry.error) << *entry.error;
    }

    struct Case {
        std::string line;
        const char* error;
    };
    // The NUL case passes its length of 5, since a string built from the literal alone would end
    // after "{}". A raw NUL byte is reported for the whole line, while one written as an escape is
    // reported for the key whose value holds it.
    const std::vector<Case> cases = {
        {tooDeep, "line 4: nested deeper than 64 levels"},
        {std::string("{}\0{}", 5), "line 4: holds a NUL byte"},
        // The system would read b.pem, and the report name another file.
        {"{\"cert\": \"b.pem\\u0000.old\", \"key\": \"k\", \"host\": \"a.test\"}", "line 4: \"cert\" holds a NUL character"},
        {"{\"cert\": \"b.pem\", \"key\": \"k\", \"host\": \"a.test\\u0000\"}", "line 4: \"host\" holds a NUL character"},
        {"[1, 2]", "line 4: not a JSON object"},
        {"{\"cert\": \"b.pem\"", "line 4: not a JSON object"},
        {R"({"cert": "b.pem", "hots": "a.test"})", "line 4: unknown key \"hots\""},
        {R"({"cert": 5, "host": "a.test"})", "line 4: \"cert\" must be a string"},
        {R"({"cert": "b.pem", "host": "a.test", "margin_days": -1})",
         "line 4: \"margin_days\" must be a whole number of days from 0 to 3000000"},
        {R"({"cert": "b.pem", "host": "a.test", "warn_days": 1.5})",
         "line 4: \"warn_days\" must be a whole number of days from 0 to 3000000"},
        {R"({"cert": "b.pem", "host": "a.test", "renew_at": "66"})",
         "line 4: \"renew_at\" must be a whole percentage from 1 to 99"},
        {R"({"cert": "b.pem", "host": "a.test", "warn_days": 40, "renew_at": 66})",
         "line 4: \"warn_days\" and \"renew_at\" exclude each other"},
        {R"({"cert": "b.pem", "host": "a.test", "profile": "strict"})",
         "line 4: \"profile\" must be \"default\" or \"web\""},
        {R"({"cert": "b.pem"})",
         "line 4: no check mode: a line needs \"cert\" and \"host\", and \"ca\" (or \"ca_store\") or \"key\" or both"},
    };
    for (const Case& c : cases) {
        const ManifestEntry entry = readManifestLine(c.line, false, 4, defaults);
        ASSERT_TRUE(entry.error) << c.line;
        EXPECT_EQ(*entry.error, c.error);
        // A refused line goes by its line number. That holds even for the line nested too deep,
        // although it has an id of its own.
        EXPECT_EQ(entry.id, 4);
    }
    // The flag alone decides here: the text is empty, as the reader leaves it for a line over the
    // limit.
    EXPECT_EQ(*readManifestLine("", true, 9, defaults).error, "line 9: longer than 1 MiB");
    defaults.fromStandardInput = true;
    EXPECT_TRUE(readManifestLine(R"({"cert": "b", "host": "h", "key": "k", "pass_file": "-"})", false, 1, defaults)
                    .error);
}

// A line's band replaces the command line's whole; a line without one
// keeps it.
TEST(Manifest, ALinesBandReplacesTheDefaultBand) {
    // The default band holds a percentage, and a line may not set both forms. If a line's
    // warn_days were merged into the default, the entry would hold 45 days and 66 percent
    // together, a pair the manifest refuses when written out.
    ManifestDefaults defaults;
    defaults.expiryBand.renewAtPercent = 66;
    const std::string set = R"({"cert": "b.pem", "key": "k.pem", "host": "a.test")";
    const ManifestEntry days = readManifestLine(set + R"(, "warn_days": 45})", false, 1, defaults);
    ASSERT_FALSE(days.error) << *days.error;
    EXPECT_EQ(days.request.expiryBand.warnDays, 45);
    EXPECT_FALSE(days.request.expiryBand.renewAtPercent);
    const ManifestEntry share = readManifestLine(set + R"(, "renew_at": 50})", false, 1, defaults);
    ASSERT_FALSE(share.error) << *share.error;
    EXPECT_EQ(share.request.expiryBand.renewAtPercent, 50);
    const ManifestEntry none = readManifestLine(set + "}", false, 1, defaults);
    EXPECT_EQ(none.request.expiryBand.renewAtPercent, 66);
}

// A line's margin_days is the option's default for the line: the same
// values are taken, up to the same largest one, and the same refused.
TEST(Manifest, MarginDaysTakesWhatMarginDaysTakes) {
    struct Case {
        std::string json;    // as the manifest writes it
        std::string option;  // as the command line does
        std::optional<std::int64_t> days;
    };
    // Each value is given to both parsers, which must agree. "-0", "30.0" and "3e1" are refused
    // although their values are whole, because the written form counts. 18446744073709551617 is
    // 2^64 + 1, which a parser wrapping at 64 bits would take for 1, and 1e400 is beyond the range
    // of a double.
    const std::vector<Case> cases = {
        {"0", "0", 0},
        {"36501", "36501", 36501},
        {"3000000", "3000000", kMaxMarginDays},
        {"3000001", "3000001", std::nullopt},
        {"-1", "-1", std::nullopt},
        {"-0", "-0", std::nullopt},
        {"1.5", "1.5", std::nullopt},
        {"30.0", "30.0", std::nullopt},
        {"3e1", "3e1", std::nullopt},
        {"18446744073709551617", "18446744073709551617", std::nullopt},
        {"1e400", "1e400", std::nullopt},
        {"\"30\"", "\"30\"", std::nullopt},
        {"null", "null", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The value is pasted in as text, not built through a JSON library, so that the parser
        // sees "3e1" or "-0" exactly as written.
        const ManifestEntry entry = readManifestLine(
            R"({"cert": "b.pem", "key": "k.pem", "host": "a.test", "margin_days": )" + c.json + "}", false, 1, {});
        const char* argv[] = {"certcheck-report", "--margin-days", c.option.c_str()};
        const Result<ReportOptions> options = parseReportOptions(3, argv);
        EXPECT_EQ(options.ok(), c.days.has_value());
        EXPECT_EQ(!entry.error, c.days.has_value()) << entry.error.value_or("");
        if (c.days) {
            EXPECT_EQ(entry.request.marginDays, *c.days);
            EXPECT_EQ(options.value().marginDays, *c.days);
        } else {
            EXPECT_EQ(entry.error.value_or(""),
                      "line 1: \"margin_days\" must be a whole number of days from 0 to 3000000");
        }
    }
}

// The slowest task first: its result still leaves first, and the others
// wait for it without holding more than the window.
TEST(OrderedPool, HandsResultsOnInOrderWithinTheWindow) {
    std::vector<std::string> out;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    // Two threads and a window of four. The callback returns true to say the output still takes
    // results.
    OrderedPool<std::string> pool(2, 4, [&out](const std::string& result) {
        out.push_back(result);
        return true;
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pool.submit([i, &running, &mostRunning] {
            const int now = ++running;
            int seen = mostRunning.load();
            // Raises the maximum without a lock. When another task changes it first, the exchange
            // fails and loads the new value into seen, and the loop ends once that is no lower
            // than now.
            while (now > seen && !mostRunning.compare_exchange_weak(seen, now)) {
            }
            // Holds back the first result while the other thread goes on, so results emitted in
            // order of completion would not start with "0".
            if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            --running;
            return std::to_string(i);
        }));
    }
    ASSERT_TRUE(pool.finish());
    ASSERT_EQ(out.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], std::to_string(i));
    EXPECT_LE(mostRunning.load(), 2);
}

// Stopped, the pool emits what is done at the front and nothing after:
// not the result done behind a task still running, not that task's once
// it ends, and it starts no task more.
TEST(OrderedPool, StopEmitsTheDoneFrontAndNothingAfter) {
    std::vector<std::string> out;
    std::atomic<bool> release{false};
    std::atomic<int> done{0};
    std::atomic<int> started{0};
    {
        OrderedPool<std::string> pool(2, 8, [&out](const std::string& result) {
            out.push_back(result);
            return true;
        });
        ASSERT_TRUE(pool.submit([&] { ++started; ++done; return std::string("first"); }));
        // This task keeps one of the two threads busy until release is set, which leaves the other
        // to run "first" and "behind". It does not count in done, so the wait for two below ends
        // while this one is still unfinished.
        ASSERT_TRUE(pool.submit([&] {
            ++started;
            while (!release) std::this_thread::yield();
            return std::string("slow");
        }));
        ASSERT_TRUE(pool.submit([&] { ++started; ++done; return std::string("behind"); }));
        while (done < 2) std::this_thread::yield();
        // Three tasks were submitted and one result emitted, so two sets go unreported: "slow",
        // still running, and "behind", done but stuck after it.
        EXPECT_EQ(pool.stop(), 2u);
        EXPECT_FALSE(pool.submit([&] { ++started; return std::string("late"); }));
        // Has to come before finish(): the slow task spins until it sees this, and a pool waiting
        // for its threads would never end.
        release = true;
        EXPECT_TRUE(pool.finish());
    }
    // Checked after the pool is destroyed, so a result let out by finish() or by the destructor
    // would show up here too.
    EXPECT_EQ(out, std::vector<std::string>{"first"});
    EXPECT_EQ(started, 3);
}

TEST(OrderedPool, StopsTakingTasksOnceTheOutputIsGone) {
    OrderedPool<std::string> pool(2, 2, [](const std::string&) { return false; });
    bool refused = false;
    // Which submit is refused depends on when the first result reaches the callback, so the loop
    // allows up to 100 tries. finish() then reports the lost output.
    for (int i = 0; i < 100 && !refused; ++i) refused = !pool.submit([] { return std::string("x"); });
    EXPECT_FALSE(pool.finish());
}

// The clock is the test's: no test waits for the interval it checks.
struct FakeProgress {
    std::chrono::steady_clock::time_point now{};
    std::string shown;
    // Both callbacks hold a pointer to this object, so it must outlive the line it returns and
    // stay where it is.
    ProgressLine line(bool terminal) {
        return ProgressLine(
            terminal, [this] { return now; }, [this](std::string_view text) { shown += text; });
    }
};

TEST(ProgressLine, OnATerminalRewritesOneLineAtMostFiveTimesASecond) {
    FakeProgress fake;
    ProgressLine line = fake.line(true);
    line.update("1 sets");
    line.update("2 sets");  // the same instant: not shown
    fake.now += std::chrono::milliseconds(199);
    line.update("3 sets");
    fake.now += std::chrono::milliseconds(1);
    line.update("4 sets");
    line.last("5 sets, 1 failed");
    // The interval is 200 ms, so the update at 199 is dropped, not shown later, and the one at 200
    // appears. last() ignores the interval. Each text starts with a carriage return and ends with
    // the sequence that erases the rest of the line, so a shorter text leaves nothing of a longer
    // one behind.
    EXPECT_EQ(fake.shown, "\r1 sets\x1b[K\r4 sets\x1b[K\r5 sets, 1 failed\x1b[K\n");
}

TEST(ProgressLine, ElsewhereWritesAPlainLineEveryTenSeconds) {
    FakeProgress fake;
    ProgressLine line = fake.line(false);
    line.update("1 sets");  // a log's first line waits a whole interval
    fake.now += std::chrono::milliseconds(9999);
    EXPECT_FALSE(line.due());
    line.update("2 sets");
    fake.now += std::chrono::milliseconds(1);
    EXPECT_TRUE(line.due());
    line.update("3 sets");
    fake.now += std::chrono::seconds(5);
    line.update("4 sets");
    fake.now += std::chrono::seconds(5);
    line.update("5 sets");
    line.last("6 sets, interrupted: 0 not checked");
    // After "3 sets" at 10 s, the update at 15 s is too early and the one at 20 s is shown, so the
    // interval runs from the last line written and a dropped update does not restart it.
    EXPECT_EQ(fake.shown, "3 sets\n5 sets\n6 sets, interrupted: 0 not checked\n");
}

}  // namespace
