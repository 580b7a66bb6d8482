// The command line of certcheck-report: GNU long options, each value judged,
// every malformed line refused with its reason.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_options.h"

namespace {

// Every test but the one for asksForNagios reaches the parser through here, giving only what
// follows the program name; with no arguments argc is still 1. The argv array carries no closing
// null pointer, so its length is told by argc alone. The arguments die when this returns while the
// tests go on reading the result, so the options must own their strings.
Result<ReportOptions> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "certcheck-report");
    std::vector<const char*> argv;
    // Taken by reference and after the insert above: a copy's c_str() would dangle at the next
    // turn, and inserting at the front moves the strings.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    return parseReportOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(ReportOptions, ValuesAfterEqualsOrAsTheNextArgument) {
    // Both spellings are mixed on one line, and the values differ from the defaults where there is
    // one (0 against 30 days, text against json, never against automatic), so an option that was
    // dropped shows up. The 0 is also the smallest margin, since -1 is refused below.
    Result<ReportOptions> parsed = parse({"--ca=ca.pem", "--cert", "bundle.pem", "--key", "k.pem", "--host=h.test",
                                          "--margin-days", "0", "--format=text", "--color", "never", "--pass-fd=7"});
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    const ReportOptions& options = parsed.value();
    EXPECT_EQ(options.caPath, "ca.pem");
    EXPECT_EQ(options.certPath, "bundle.pem");
    EXPECT_EQ(options.keyPath, "k.pem");
    EXPECT_EQ(options.host, "h.test");
    EXPECT_EQ(options.marginDays, 0);
    EXPECT_EQ(options.format, ReportFormat::text);
    EXPECT_EQ(options.color, ColorChoice::never);
    // Must stop the test on failure, because std::get on another alternative throws.
    ASSERT_TRUE(std::holds_alternative<PassPhraseDescriptor>(options.passPhrase));
    EXPECT_EQ(std::get<PassPhraseDescriptor>(options.passPhrase).fd, 7);
}

TEST(ReportOptions, Defaults) {
    Result<ReportOptions> parsed = parse({});
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().action, ReportOptions::Action::run);
    EXPECT_EQ(parsed.value().marginDays, 30);
    EXPECT_EQ(parsed.value().profile.kind, VerificationProfile::Kind::standard);
    EXPECT_EQ(parsed.value().format, ReportFormat::json);
    EXPECT_EQ(parsed.value().color, ColorChoice::automatic);
    // The monostate alternative stands for no pass phrase option at all, which differs from one
    // given an empty value: that is refused.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parsed.value().passPhrase));
}

TEST(ReportOptions, PassFileDashIsStandardInput) {
    Result<ReportOptions> parsed = parse({"--pass-file", "-"});
    ASSERT_TRUE(parsed.ok());
    // The parser keeps the dash as an ordinary path; reading standard input for it is left to
    // whoever opens the file.
    EXPECT_EQ(std::get<PassPhraseFile>(parsed.value().passPhrase).path, "-");
}

TEST(ReportOptions, HelpAndVersion) {
    EXPECT_EQ(parse({"--help"}).value().action, ReportOptions::Action::help);
    EXPECT_EQ(parse({"--version"}).value().action, ReportOptions::Action::version);
    // Help still wins when a valid option comes before it.
    EXPECT_EQ(parse({"--host", "h", "--help"}).value().action, ReportOptions::Action::help);
}

// As in certcheck, an empty value is no value: the option counts as not
// given, and the argument after "--ca=" is an option of its own.
TEST(ReportOptions, AnEmptyValueIsNotGiven) {
    // Only the three paths vary by row. The loop holds every other option to its default, so a row
    // that sets one of those to a real value needs a field here.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string ca, caStore, cert;
    };
    // In AsTheNextArgument the empty string is consumed as the value of --ca, so --cert is still
    // read as an option. In LaterEmptyValueWins the second --ca wipes out a.pem instead of being
    // skipped. The two rows with a store pass because --ca and --ca-store exclude each other only
    // when both have a value; the table of refusals has the pair that fails.
    const std::vector<Case> cases = {
        {"AfterEquals", {"--ca=", "--cert", "b.pem"}, "", "", "b.pem"},
        {"AsTheNextArgument", {"--ca", "", "--cert", "b.pem"}, "", "", "b.pem"},
        {"LaterEmptyValueWins", {"--ca", "a.pem", "--ca="}, "", "", ""},
        {"EmptyCaBesideAStore", {"--ca=", "--ca-store", "certs"}, "", "certs", ""},
        {"EmptyStoreBesideACa", {"--ca-store=", "--ca", "a.pem"}, "a.pem", "", ""},
        {"EveryOtherOptionEmpty",
         {"--cert=", "--key=", "--host=", "--margin-days=", "--profile=", "--format=", "--color="}, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<ReportOptions> parsed = parse(c.args);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        const ReportOptions& options = parsed.value();
        EXPECT_EQ(options.caPath, c.ca);
        EXPECT_EQ(options.caStorePath, c.caStore);
        EXPECT_EQ(options.certPath, c.cert);
        EXPECT_EQ(options.keyPath, "");
        EXPECT_EQ(options.host, "");
        EXPECT_EQ(options.marginDays, 30);
        EXPECT_EQ(options.profile.kind, VerificationProfile::Kind::standard);
        EXPECT_EQ(options.format, ReportFormat::json);
        EXPECT_EQ(options.color, ColorChoice::automatic);
    }
    // Options that describe a single set may stand beside --batch as long as they are empty, in
    // either spelling. An empty --jobs leaves the count at 0, the value for not given.
    Result<ReportOptions> batch = parse({"--batch", "m.jsonl", "--jobs=", "--cert=", "--key", "", "--host="});
    ASSERT_TRUE(batch.ok()) << batch.error().message();
    EXPECT_EQ(batch.value().jobs, 0u);
    EXPECT_TRUE(parse({"--jobs="}).ok());
}

// One malformed command line and the text its refusal must contain. Only a fragment is matched, so
// the wording around it may change, but the option's name or the key phrase has to stay.
struct Refusal {
    std::vector<std::string> args;
    std::string reason;  // a fragment of the message
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Refusal. It makes a failed case show its command line; an empty argument appears only as an
// extra space.
void PrintTo(const Refusal& c, std::ostream* os) {
    for (const std::string& arg : c.args) *os << arg << ' ';
}

// Holds no state; it exists to tie the parameter type to the test below and the table after it.
class ReportOptionsRefused : public testing::TestWithParam<Refusal> {};

TEST_P(ReportOptionsRefused, WithItsReason) {
    Result<ReportOptions> parsed = parse(GetParam().args);
    // Stops here if the line was accepted, since there would be no error to read the message from.
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().message().find(GetParam().reason), std::string::npos) << parsed.error().message();
}

// Numbers are tried just past their limits: 3000001 days is one over the largest margin, and 0 and
// 100 are both outside the range of --renew-at. The very long values do not fit the integer types
// and must be refused, not wrapped. A sign, a leading space, a fraction or a lone "%" is refused
// too. Cases are named by their position, so a row inserted in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportOptionsRefused,
    testing::Values(Refusal{{"--bogus"}, "--bogus"}, Refusal{{"bundle.pem"}, "bundle.pem"},
                    Refusal{{"--", "--ca", "x"}, "--ca"}, Refusal{{"-ca", "ca.pem"}, "-ca"},
                    Refusal{{"--ca"}, "--ca"}, Refusal{{"--pass-file", "p", "--pass-fd", "3"}, "excludes"},
                    Refusal{{"--pass"}, "--pass"}, Refusal{{"--pass-file="}, "--pass-file"},
                    // Where an empty value names nothing, not a default.
                    Refusal{{"--pass-file", "", "--cert", "b.pem"}, "--pass-file"},
                    Refusal{{"--pass-fd="}, "--pass-fd"}, Refusal{{"--batch="}, "--batch"},
                    Refusal{{"--scan="}, "--scan"}, Refusal{{"--batch=", "--ca", "a.pem"}, "--batch"},
                    Refusal{{"--bogus="}, "--bogus"},
                    Refusal{{"--pass-fd", "x"}, "--pass-fd"}, Refusal{{"--pass-fd", "-1"}, "--pass-fd"},
                    Refusal{{"--pass-fd", "99999999999"}, "--pass-fd"},
                    Refusal{{"--margin-days", "-1"}, "--margin-days"},
                    Refusal{{"--margin-days", "1.5"}, "--margin-days"},
                    Refusal{{"--margin-days", "+3"}, "--margin-days"},
                    Refusal{{"--margin-days", " 3"}, "--margin-days"},
                    Refusal{{"--margin-days", "3000001"}, "--margin-days"},
                    Refusal{{"--margin-days", "99999999999999999999999"}, "--margin-days"},
                    Refusal{{"--ca", "ca.pem", "--ca-store", "certs"}, "excludes"},
                    Refusal{{"--warn-days", "-1"}, "--warn-days"}, Refusal{{"--warn-days", "3000001"}, "--warn-days"},
                    Refusal{{"--renew-at", "0"}, "--renew-at"}, Refusal{{"--renew-at", "100"}, "--renew-at"},
                    Refusal{{"--renew-at", "66.5"}, "--renew-at"}, Refusal{{"--renew-at", "%"}, "--renew-at"},
                    Refusal{{"--warn-days", "40", "--renew-at", "66"}, "excludes"},
                    Refusal{{"--profile=strict"}, "--profile"}, Refusal{{"--format", "xml"}, "--format"},
                    Refusal{{"--color", "yes"}, "--color"}, Refusal{{"--help=no"}, "help"},
                    Refusal{{"--verbose", "--format", "text"}, "--verbose goes with --batch"},
                    Refusal{{"--batch", "m.jsonl", "--verbose"}, "--verbose goes with --format text"},
                    Refusal{{"--scan", "live", "--verbose", "--format", "junit"}, "--verbose goes with --format text"},
                    Refusal{{"--batch", "m.jsonl", "--format", "text", "--verbose=no"}, "verbose"},
                    // Configurations and dumps are sources of sets, as a manifest is.
                    Refusal{{"--nginx", "n.conf", "--batch", "m.jsonl"}, "--nginx cannot be used with --batch"},
                    Refusal{{"--kubernetes", "k.json", "--scan", "live"}, "--kubernetes cannot be used with --scan"},
                    Refusal{{"--haproxy", "h.cfg", "--cert", "b.pem"}, "--cert cannot be used with --haproxy"},
                    Refusal{{"--apache", "a.conf", "--pass-file", "p"}, "--pass-file cannot be used with --apache"},
                    Refusal{{"--nginx="}, "--nginx"}, Refusal{{"--kubernetes="}, "--kubernetes"},
                    Refusal{{"--apache-envvars", "envvars", "--nginx", "n.conf"}, "--apache-envvars goes with --apache"},
                    Refusal{{"--kubernetes", "-", "--ca", "-"}, "standard input can be read once"}));

// Each configuration option adds a file; the others keep their last value.
TEST(ReportOptions, ConfigurationsAddUp) {
    // Repeating --nginx collects both files, while repeating --kubernetes replaces k1 with k2. The
    // --apache-envvars option is accepted only because --apache is there as well.
    Result<ReportOptions> parsed = parse({"--nginx", "a.conf", "--nginx=b.conf", "--haproxy", "h.cfg", "--apache",
                                          "httpd.conf", "--apache-envvars", "env", "--kubernetes", "k1",
                                          "--kubernetes", "k2", "--jobs", "2"});
    ASSERT_TRUE(parsed.ok()) << parsed.error().message();
    const ReportOptions& options = parsed.value();
    // The order of the command line is kept, whichever spelling gave the file.
    EXPECT_EQ(options.nginxPaths, (std::vector<std::string>{"a.conf", "b.conf"}));
    EXPECT_EQ(options.haproxyPaths, std::vector<std::string>{"h.cfg"});
    EXPECT_EQ(options.apachePaths, std::vector<std::string>{"httpd.conf"});
    EXPECT_EQ(options.apacheEnvvars, "env");
    EXPECT_EQ(options.kubernetesPath, "k2");
    EXPECT_EQ(options.jobs, 2U);
    // True with neither --batch nor --scan on the line: the configurations alone supply the sets.
    EXPECT_TRUE(options.configuredSets());
}

// The text lists a batch's sets as they complete, as JSON lines do.
TEST(ReportOptions, TextAndVerboseGoWithABatchOrScan) {
    // The two sources must behave alike here. Nothing creates "sets", so parsing has to succeed
    // without the path existing.
    for (const char* option : {"--batch", "--scan"}) {
        SCOPED_TRACE(option);
        Result<ReportOptions> parsed = parse({option, "sets", "--format", "text", "--verbose", "--color", "always"});
        ASSERT_TRUE(parsed.ok()) << parsed.error().message();
        EXPECT_EQ(parsed.value().format, ReportFormat::text);
        EXPECT_TRUE(parsed.value().verbose);
        // The same line without the flag: text format alone must not turn on the longer listing.
        EXPECT_FALSE(parse({option, "sets", "--format", "text"}).value().verbose);
    }
}

// Neither given: the band is twice the margin, resolved against each set's
// own margin; one given keeps the other unset.
TEST(ReportOptions, ExpiryBand) {
    const Result<ReportOptions> none = parse({});
    ASSERT_TRUE(none.ok());
    // These are optionals, so the check is for absence, not for zero; a band of 0 days would be a
    // value.
    EXPECT_FALSE(none.value().expiryBand.warnDays);
    EXPECT_FALSE(none.value().expiryBand.renewAtPercent);
    const Result<ReportOptions> days = parse({"--warn-days=45"});
    ASSERT_TRUE(days.ok());
    // An empty optional never equals a number, so this proves both that the value is there and
    // that it is 45.
    EXPECT_EQ(days.value().expiryBand.warnDays, 45);
    // The percent sign is optional and changes nothing: both spellings give 66.
    for (const char* percent : {"66", "66%"}) {
        const Result<ReportOptions> share = parse({"--renew-at", percent});
        ASSERT_TRUE(share.ok()) << percent;
        EXPECT_EQ(share.value().expiryBand.renewAtPercent, 66);
        EXPECT_FALSE(share.value().expiryBand.warnDays);
    }
}

// The last --format before "--" counts, as the parser would read it.
TEST(ReportOptions, AsksForNagiosBeforeAnythingIsJudged) {
    // The misspelled --hots would make the full parser refuse the line, yet the format must still
    // be found, whether it stands before or after the mistake. With nagios and then json the
    // answer is no, as the last one counts. A trailing --format has no value, so the scan must not
    // read past argc, and "nagiosx" shows that the whole value is compared, not its beginning.
    const struct {
        std::vector<const char*> args;
        bool nagios;
    } cases[] = {
        {{"certcheck-report", "--format", "nagios", "--hots"}, true},
        {{"certcheck-report", "--hots", "--format=nagios"}, true},
        {{"certcheck-report", "--format", "nagios", "--format", "json"}, false},
        {{"certcheck-report", "--", "--format", "nagios"}, false},
        {{"certcheck-report", "--format"}, false},
        {{"certcheck-report", "--format=nagiosx"}, false},
    };
    for (const auto& c : cases) {
        // The last argument differs in each row, so printing it is enough to tell which one
        // failed.
        EXPECT_EQ(asksForNagios(static_cast<int>(c.args.size()), c.args.data()), c.nagios) << c.args.back();
    }
}

// The accepting side of the limit whose refusing side, 3000001, is in the table above. The literal
// also pins the constant: changing kMaxMarginDays alone breaks this test.
TEST(ReportOptions, LargestMargin) {
    Result<ReportOptions> parsed = parse({"--margin-days", "3000000"});
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed.value().marginDays, kMaxMarginDays);
}

}  // namespace
