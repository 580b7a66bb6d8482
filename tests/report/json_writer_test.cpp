// The JSON report of hand-built runs, read back with the JSON
// library: one line, valid UTF-8, every field where the schema puts it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "json_writer.h"
#include "sample_runs.h"

namespace {

using nlohmann::json;

// Gives the tests the report as a reader would get it: written, checked for line breaks, then
// parsed, where a text that is not JSON throws and fails the test. Comparisons of the parsed
// objects do not depend on the order of their members, so these tests pin names and values but not
// key order.
json reportOf(const CheckRun& checkRun) {
    const std::string text = jsonReport(checkRun);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "a report is one line";
    // parse() refuses bytes that are not UTF-8, so reading it back proves it is.
    return json::parse(text);
}

TEST(JsonReport, FullPassNamesEveryFact) {
    const json report = reportOf(samples::fullPass());
    EXPECT_EQ(report["schema_version"], kReportSchemaVersion);
    EXPECT_EQ(report["tool"], "certcheck-report");
    EXPECT_EQ(report["version"], CERTCHECK_VERSION);
    EXPECT_EQ(report["checked_at"], "2026-12-17T14:00:00Z");
    EXPECT_EQ(report["mode"], "full");
    EXPECT_EQ(report["outcome"], json::parse(R"({"exit":0,"code":0,"stage":null,"message":"success"})"));
    // This has to stop the test on a wrong count: the report is const, and reading index 6 of a
    // shorter const array is undefined in the library.
    ASSERT_EQ(report["checks"].size(), 7u);
    EXPECT_EQ(report["checks"][0]["stage"], "load-ca");
    EXPECT_EQ(report["checks"][6]["stage"], "chain");
    // The chain runs from the server's certificate up to the anchor, and blocks are counted from 1
    // within their own file, which is why ca.pem starts at 1 again.
    EXPECT_EQ(report["chain"], json::parse(R"([{"file":"bundle.pem","block":1},{"file":"bundle.pem","block":2},
                                                {"file":"ca.pem","block":1}])"));
    EXPECT_EQ(report["key"]["matches"], json::parse(R"({"file":"bundle.pem","block":1})"));
    EXPECT_EQ(report["key"]["encryption"], nullptr);

    const json& leaf = report["certificates"][1];
    EXPECT_EQ(leaf["role"], "server");
    EXPECT_EQ(leaf["error"], nullptr);
    EXPECT_EQ(leaf["not_after"], "2027-03-17T14:00:00Z");
    EXPECT_EQ(leaf["public_key"], json::parse(R"({"type":"RSA","bits":2048,"curve":null})"));
    EXPECT_EQ(leaf["signature_algorithm"]["oid"], "1.2.840.113549.1.1.11");
    // A usage with a known name is written by that name, and any other as its dotted object
    // identifier; the list keeps both kinds together as strings.
    EXPECT_EQ(leaf["extended_key_usage"], json::parse(R"(["serverAuth","1.3.6.1.4.1.99999.1"])"));
    EXPECT_EQ(leaf["path_length"], nullptr) << "absent: no limit";
    EXPECT_EQ(report["certificates"][0]["path_length"], 1);
}

TEST(JsonReport, FindingsCarryTheirParametersAndCertificate) {
    const json report = reportOf(samples::chainFailure());
    EXPECT_EQ(report["outcome"]["stage"], "chain");
    EXPECT_EQ(report["key"], nullptr);
    // Index 6 is the chain stage, the last of the seven. The warning read from index 3 below shows
    // that findings of earlier stages stay in the report when a later one fails the run.
    const json& finding = report["checks"][6]["findings"][0];
    EXPECT_EQ(finding["id"], "chain.no-issuer");
    EXPECT_EQ(finding["severity"], "error");
    EXPECT_EQ(finding["file"], "bundle.pem");
    EXPECT_EQ(finding["block"], 1);
    EXPECT_EQ(finding["parameters"]["issuer"], "CN=Example Intermediate CA");
    EXPECT_EQ(report["checks"][3]["findings"][0]["severity"], "warning");

    // A hint can lack a file and still have a line: the file is null here while the line stays 40.
    const json& skipped = report["hints"][1];
    EXPECT_EQ(skipped["id"], "pem.block-skipped");
    EXPECT_EQ(skipped["file"], nullptr);
    EXPECT_EQ(skipped["line"], 40);
}

TEST(JsonReport, ABlockThatDidNotLoadHasOnlyItsError) {
    const json report = reportOf(samples::bundleNotLoaded());
    const json& broken = report["certificates"].back();
    EXPECT_EQ(broken["error"], "wrong tag in the tbsCertificate");
    EXPECT_EQ(broken["line"], 31);
    // The members must be there and hold null, not be left out: broken is const, and the library
    // does not define reading an absent key of a const object.
    for (const char* fact : {"subject", "serial", "not_after", "public_key", "dns_names", "on_chain"}) {
        EXPECT_EQ(broken[fact], nullptr) << fact;
    }
}

TEST(JsonReport, AFindingAboutAWholeFileHasANullBlock) {
    CheckRun checkRun = samples::bundleNotLoaded();
    // Blocks count from 1, so block 0 stands for the file as a whole. The writer turns it into
    // null while the file name stays, both for findings and for hints.
    checkRun.checks[1].findings[0].certificate = BlockRef{"bundle.pem", 0};
    // The hint is read back at index 0 below, which holds only as long as the sample itself brings
    // no hints.
    checkRun.hints.push_back(samples::hint("pem.block-skipped", "passed over", BlockRef{"bundle.pem", 0}, 12));
    const json report = reportOf(checkRun);
    EXPECT_EQ(report["checks"][1]["findings"][0]["file"], "bundle.pem");
    EXPECT_EQ(report["checks"][1]["findings"][0]["block"], nullptr);
    EXPECT_EQ(report["hints"][0]["file"], "bundle.pem");
    EXPECT_EQ(report["hints"][0]["block"], nullptr);
}

// The hints keep their shape: a web rule's says in its text what browsers
// make of it, and its parameters are not listed.
TEST(JsonReport, AWebRuleListedAsAHintSaysWhatBrowsersMakeOfIt) {
    const json hints = reportOf(samples::webHints())["hints"];
    ASSERT_EQ(hints.size(), 2u);
    // Comparing the whole object also proves that nothing else is in it: a parameters member would
    // make the two unequal.
    EXPECT_EQ(hints[0], json::parse(R"({"id":"web.san-required","text":"browsers would refuse: CN=www.example.test )"
                                    R"(names no host in a subjectAltName extension","file":"bundle.pem","block":1,)"
                                    R"("line":null})"));
    EXPECT_EQ(hints[1]["text"], "browsers' rules warn: the common name www.example.test is not among the "
                                "subjectAltName entries");
}

TEST(JsonReport, NoModeIsNull) {
    const json report = reportOf(samples::noMode());
    EXPECT_EQ(report["mode"], nullptr);
    EXPECT_EQ(report["host"], nullptr);
    EXPECT_EQ(report["outcome"]["stage"], "mode");
    for (const json& check : report["checks"]) EXPECT_EQ(check["status"], "not-run");
}

// Host and file names are shown as every output shows input text, each
// byte that is not UTF-8 escaped reversibly; a text the core should have
// escaped and did not still leaves valid UTF-8, its bad bytes U+FFFD.
TEST(JsonReport, NamesAreShownEscapedAndOtherBadBytesBecomeReplacementCharacters) {
    const CheckRun checkRun = samples::hostileTexts();
    const json report = reportOf(checkRun);
    // The raw string means the host holds a real backslash followed by xff, a spelling that can be
    // turned back into the byte. The subject below is treated differently: its escape character
    // survives parsing as itself, and only the bad byte becomes U+FFFD, bytes ef bf bd.
    EXPECT_EQ(report["host"], R"(h\xff\x1b[31mst)");
    EXPECT_EQ(report["hints"][0]["file"], R"(bundle.pem\xff)");
    EXPECT_EQ(report["certificates"][0]["subject"], "CN=\x1b]0;title\x07\xef\xbf\xbd");
    // Parameter names go through the same replacement as their values.
    EXPECT_EQ(report["checks"][4]["findings"][0]["parameters"]["names\xef\xbf\xbd"], "\xef\xbf\xbd(\x01");
    // Texts that are UTF-8 pass unchanged: the message stays the core's.
    EXPECT_EQ(report["outcome"]["message"].get<std::string>().substr(0, 25), "certificate is valid for ");
}

TEST(JsonReport, ControlCharactersAreEscapedOnTheLine) {
    const std::string text = jsonReport(samples::hostileTexts());
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x01'), std::string::npos);
    EXPECT_NE(text.find("\\u001b"), std::string::npos);
}

TEST(JsonReport, TimesSpanEveryYearACertificateCanHold) {
    const json leaf = reportOf(samples::hostileTexts())["certificates"][0];
    EXPECT_EQ(leaf["not_before"], "0000-01-01T00:00:00Z");
    EXPECT_EQ(leaf["not_after"], "9999-12-31T23:59:59Z");
    // One day of 86400 seconds and one second more, as a negative number: the count keeps its sign
    // once the time has passed.
    EXPECT_EQ(leaf["seconds_left"], -86401);
    // Null and an empty array are different answers and must not be merged: the first gives no
    // list at all, the second a list with nothing in it.
    EXPECT_EQ(leaf["key_usage"], nullptr);
    EXPECT_EQ(leaf["extended_key_usage"], json::array());
}

}  // namespace
