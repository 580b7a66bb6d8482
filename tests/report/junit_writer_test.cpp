// The JUnit writer: XML's own escaping, a failure for each set that did
// not pass, and the suite's counts.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "junit_writer.h"
#include "sample_runs.h"

namespace {

TEST(JUnitWriter, TextsAreEscapedAsXmlRequires) {
    struct Case {
        const char* name;
        std::string text, expected;
    };
    // XML 1.0 has no way to write most control characters, not even as character references, nor
    // U+FFFE and U+FFFF, so they appear as visible backslash text. An ampersand is escaped even
    // where it already begins an entity, so &amp; reads back as those five characters and not as
    // one.
    const std::vector<Case> cases = {
        {"plain", "www.example.test", "www.example.test"},
        {"markup", "<a href=\"x\">&</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
        {"apostrophe", "it's", "it&apos;s"},
        {"an entity stays text", "&amp;", "&amp;amp;"},
        {"control characters", std::string("a\nb\x1b\x01\x7f", 6), "a\\nb\\x1b\\x01\\x7f"},
        {"not UTF-8", "\xff\xc3(", "\\xff\\xc3("},
        {"no XML character", "\xef\xbf\xbe\xef\xbf\xbf", "\\ufffe\\uffff"},
        {"non-ASCII kept", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(xmlEscaped(c.text), c.expected) << c.name;
}

TEST(JUnitWriter, ASetThatFailedCarriesItsOutcomeAndFindings) {
    const std::string failed = junitTestCase(samples::chainFailure(), "shop");
    EXPECT_NE(failed.find("<testcase name=\"shop\" classname=\"certcheck-report\">"), std::string::npos) << failed;
    // The failure's message begins with the outcome's code, while its type is the id of the
    // finding, so a reader can group failures by cause.
    EXPECT_NE(failed.find("<failure message=\"601 "), std::string::npos);
    EXPECT_NE(failed.find("type=\"chain.no-issuer\">outcome: 601 "), std::string::npos) << failed;
    EXPECT_NE(failed.find("\nerror chain.no-issuer: "), std::string::npos);
    const std::string passed = junitTestCase(samples::fullPass(), "www");
    EXPECT_EQ(passed.find("<failure"), std::string::npos) << passed;
    const std::string hinted = junitTestCase(samples::webHints(), "www");
    EXPECT_NE(hinted.find("<system-out>hint web.san-required: browsers would refuse: CN=www.example.test"), std::string::npos)
        << hinted;
}

TEST(JUnitWriter, TheSuiteCountsItsCasesAndFailures) {
    JUnitSpool spool;
    // The expected counts come from the runs themselves, a set failing when its code is not 0, so
    // new samples need no change here.
    std::size_t sets = 0, failed = 0;
    for (const auto& [name, run] : samples::all()) {
        spool.add(junitTestCase(run, name));
        ++sets;
        if (run.outcome.code != 0) ++failed;
    }
    // The pair is the start in Unix seconds and the duration: 1700000000 is 2023-11-14T22:13:20 in
    // UTC, and 2 is written as 2.000.
    const std::string document = spool.document({"certcheck-report", "host", {1700000000, 2}});
    // rfind with position 0 can match only at the very start, so this asks whether the document
    // begins with the text.
    EXPECT_EQ(document.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"certcheck-report\" tests=\"" +
                                 std::to_string(sets) + "\" failures=\"" + std::to_string(failed) + "\"",
                             0),
              0u)
        << document.substr(0, 300);
    EXPECT_NE(document.find(" time=\"2.000\" timestamp=\"2023-11-14T22:13:20\" hostname=\"host\">"), std::string::npos);
    for (const char c : document) {
        // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would count as below
        // 0x20; the cast keeps it at 195.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7f) << "a control character";
    }
}

}  // namespace
