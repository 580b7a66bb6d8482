/*
 * Checks the command line parser: the values it stores, the faults it reports, its usage text, the
 * quoting of values in messages and the blanking of secrets. Most tests make a fresh ToolOptions,
 * whose parser writes through pointers into the Values beside it, then parse an argument list and
 * compare the values or the diagnostics. One usage text serves the usage, fault and help tests, so
 * a change to an option's name or help must be made there as well. The last test goes through
 * parseOrExit, which works on argv itself.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "message_text.h"

namespace {

using Args = std::vector<std::string>;

// Stays an aggregate so that a case can name just the fields it sets. The others keep their
// defaults, empty text and false.
struct Values {
    std::string ca{}, cert{}, key{}, pass{}, host{};
    bool debug = false;
    // Compares all fields, so a value stored under the wrong option fails a test as well as a
    // missing one.
    bool operator==(const Values&) const = default;
};

void PrintTo(const Values& v, std::ostream* os) {
    *os << "{ca=\"" << v.ca << "\" cert=\"" << v.cert << "\" key=\"" << v.key << "\" pass=\"" << v.pass
        << "\" host=\"" << v.host << "\" debug=" << v.debug << "}";
}

// The tool's own options, registered in the tool's order (not sorted).
struct ToolOptions {
    // The parser keeps the addresses of these fields, so a ToolOptions must not be copied or
    // moved: the new parser would still write into the old values.
    Values values;
    OptionParser parser;

    ToolOptions() {
        parser.addText("ca", "ca certificate path", &values.ca);
        parser.addText("cert", "server certificate path (bundle)", &values.cert);
        parser.addText("key", "private key path", &values.key);
        parser.addText("pass", "private key password", &values.pass);
        parser.addText("host", "external hostname", &values.host);
        parser.addBool("debug", "debug mode (default:false)", &values.debug);
    }
};

// Sorted by name, unlike the registration order: debug was added last but is listed third. Text
// options show the word string after the name, and the boolean shows none because it takes no
// separate argument.
const char* const kUsage =
    "Usage of ./bin/certcheck:\n"
    "  -ca string\n"
    "    \tca certificate path\n"
    "  -cert string\n"
    "    \tserver certificate path (bundle)\n"
    "  -debug\n"
    "    \tdebug mode (default:false)\n"
    "  -host string\n"
    "    \texternal hostname\n"
    "  -key string\n"
    "    \tprivate key path\n"
    "  -pass string\n"
    "    \tprivate key password\n";

TEST(OptionUsage, ListsOptionsSortedWithTheirKindAndHelp) {
    ToolOptions options;
    EXPECT_EQ(options.parser.usage("./bin/certcheck"), kUsage);
}

struct ValueCase {
    const char* name;
    Args args;
    Values expected;
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class OptionValues : public testing::TestWithParam<ValueCase> {};

// The program name is passed apart from the arguments, so GetParam().args starts with the first
// option.
TEST_P(OptionValues, ReadsTheCommandLine) {
    ToolOptions options;
    OptionParser::Outcome outcome = options.parser.parse("./bin/certcheck", GetParam().args);
    EXPECT_TRUE(outcome.ok) << outcome.diagnostics;
    // A successful parse writes nothing, even when it stops early at an argument that is no
    // option.
    EXPECT_EQ(outcome.diagnostics, "");
    EXPECT_EQ(options.values, GetParam().expected);
}

// A text option without an equals sign takes the next argument whatever it looks like: in -ca
// -cert -key -- the values are -cert for ca and -- for key. With an equals sign the value ends
// there, even if empty, so -ca= leaves the following -cert to be read as an option. Only the first
// equals sign splits, and -ca=a=b gives a=b. A boolean takes a value only through the equals sign,
// so in -debug false the word false is a non-option and ends the parse before -ca.
INSTANTIATE_TEST_SUITE_P(
    Syntax, OptionValues,
    testing::Values(
        ValueCase{"Nothing", {}, {}},
        ValueCase{"AllOptions",
                  {"-ca", "a", "-cert", "b", "-key", "c", "-pass", "d", "-host", "e", "-debug"},
                  {.ca = "a", .cert = "b", .key = "c", .pass = "d", .host = "e", .debug = true}},
        ValueCase{"TwoDashes", {"--ca", "a", "--debug"}, {.ca = "a", .debug = true}},
        ValueCase{"EqualsValue", {"-ca=a", "--cert=b"}, {.ca = "a", .cert = "b"}},
        ValueCase{"EqualsInsideValue", {"-ca=a=b", "-cert", "=c"}, {.ca = "a=b", .cert = "=c"}},
        ValueCase{"EmptyEqualsValue", {"-ca=", "-cert", "b"}, {.cert = "b"}},
        ValueCase{"NextArgumentWhateverItHolds", {"-ca", "-cert", "-key", "--", "-host", "-h"},
                  {.ca = "-cert", .key = "--", .host = "-h"}},
        ValueCase{"EmptyNextArgumentIsAValue", {"-ca", "", "-cert", "b"}, {.cert = "b"}},
        ValueCase{"ValueWithSpacesAndDashes", {"-pass", " -x y "}, {.pass = " -x y "}},
        ValueCase{"LastValueWins", {"-ca", "a", "-ca=b", "--ca", "c"}, {.ca = "c"}},
        ValueCase{"LaterEmptyValueWins", {"-ca", "a", "-ca="}, {}},
        ValueCase{"LastBooleanWins", {"-debug", "-debug=false"}, {}},
        ValueCase{"BooleanNeverTakesNextArgument", {"-debug", "false", "-ca", "a"}, {.debug = true}},
        ValueCase{"StopsAtNonOption", {"-ca", "a", "extra", "-cert", "b"}, {.ca = "a"}},
        ValueCase{"StopsAtEmptyArgument", {"-ca", "a", "", "-cert", "b"}, {.ca = "a"}},
        ValueCase{"StopsAtLoneDash", {"-ca", "a", "-", "-cert", "b"}, {.ca = "a"}},
        ValueCase{"StopsAfterDoubleDash", {"-ca", "a", "--", "-cert", "b"}, {.ca = "a"}},
        ValueCase{"IgnoresFaultsAfterStop", {"x", "-nope", "---", "-h", "-ca"}, {}},
        ValueCase{"IgnoresFaultsAfterDoubleDash", {"--", "-nope", "-debug=maybe"}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(OptionValues, AcceptsEachBooleanWord) {
    for (const char* word : {"1", "t", "T", "true", "True", "TRUE"}) {
        // A new object for each word, so that a true left by an earlier word cannot pass for this
        // one.
        ToolOptions options;
        EXPECT_TRUE(options.parser.parse("p", {"-debug=" + std::string(word)}).ok) << word;
        EXPECT_TRUE(options.values.debug) << word;
    }
    for (const char* word : {"0", "f", "F", "false", "False", "FALSE"}) {
        ToolOptions options;
        // The leading -debug sets the value to true first. Without it the check would pass on the
        // default, even if the word were ignored.
        EXPECT_TRUE(options.parser.parse("p", {"-debug", "--debug=" + std::string(word)}).ok) << word;
        EXPECT_FALSE(options.values.debug) << word;
    }
}

struct FaultCase {
    const char* name;
    Args args;
    std::string message;  // the line before the usage text
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class OptionFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(OptionFaults, ReportsTheFaultThenTheUsage) {
    ToolOptions options;
    OptionParser::Outcome outcome = options.parser.parse("./bin/certcheck", GetParam().args);
    EXPECT_FALSE(outcome.ok);
    // Compares the whole text, so a second message or anything after the usage would fail too.
    EXPECT_EQ(outcome.diagnostics, GetParam().message + "\n" + kUsage);
}

// An unknown or incomplete option is named with one dash and without its value: --nope=x=y is
// reported as -nope. Bad syntax shows the argument as it was typed, since no name could be read
// from it. A bad boolean is quoted and escaped, so a line break in it cannot split the message.
INSTANTIATE_TEST_SUITE_P(
    Syntax, OptionFaults,
    testing::Values(
        FaultCase{"Undefined", {"-nope"}, "flag provided but not defined: -nope"},
        FaultCase{"UndefinedNamedWithoutDashesAndValue", {"--nope=x=y"}, "flag provided but not defined: -nope"},
        FaultCase{"NamesAreCaseSensitive", {"-CA", "a"}, "flag provided but not defined: -CA"},
        FaultCase{"NoPrefixMatching", {"-ce", "a"}, "flag provided but not defined: -ce"},
        FaultCase{"UndefinedAfterGoodOptions", {"-ca", "a", "-debug", "-x"}, "flag provided but not defined: -x"},
        FaultCase{"TextAtTheEnd", {"-ca"}, "flag needs an argument: -ca"},
        FaultCase{"TextAtTheEndTwoDashes", {"-ca", "a", "--host"}, "flag needs an argument: -host"},
        FaultCase{"BadBoolean", {"-debug=yes"}, "invalid boolean value \"yes\" for -debug: parse error"},
        FaultCase{"EmptyBoolean", {"--debug="}, "invalid boolean value \"\" for -debug: parse error"},
        FaultCase{"BooleanWordInOddCase", {"-debug=tRUE"}, "invalid boolean value \"tRUE\" for -debug: parse error"},
        FaultCase{"BooleanValueEscaped", {"-debug=a\"b\n\xff"},
                  "invalid boolean value \"a\\\"b\\n\\xff\" for -debug: parse error"},
        FaultCase{"ThreeDashes", {"---ca", "a"}, "bad flag syntax: ---ca"},
        FaultCase{"OnlyDashes", {"---"}, "bad flag syntax: ---"},
        FaultCase{"EqualsFirst", {"-=a"}, "bad flag syntax: -=a"},
        FaultCase{"EqualsFirstTwoDashes", {"--=a"}, "bad flag syntax: --=a"}),
    [](const auto& info) { return info.param.name; });

TEST(OptionHelp, WritesOnlyTheUsage) {
    // Neither h nor help is registered by ToolOptions, so the parser answers them itself. A value,
    // as in --h=1, changes nothing.
    for (const Args& args : {Args{"-h"}, Args{"-help"}, Args{"--help"}, Args{"--h=1"}, Args{"-ca", "a", "-h"}}) {
        ToolOptions options;
        OptionParser::Outcome outcome = options.parser.parse("./bin/certcheck", args);
        // Help is no fault, but ok is false all the same, so a caller cannot tell the two apart by
        // ok alone.
        EXPECT_FALSE(outcome.ok) << args.back();
        EXPECT_EQ(outcome.diagnostics, kUsage) << args.back();
    }
}

struct QuoteCase {
    std::string text;
    std::string expected;
};

TEST(QuoteValue, EscapesWhatCannotBeReadBack) {
    const std::vector<QuoteCase> cases{
        {"", R"("")"},
        {"plain text 1", R"("plain text 1")"},
        {"\"\\", R"("\"\\")"},
        {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
        {std::string("\x00\x01\x1b\x7f", 4), R"("\x00\x01\x1b\x7f")"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},  // valid UTF-8 stays
        {"\xff\xfe", R"("\xff\xfe")"},
        {"a\xc3", R"("a\xc3")"},                   // sequence cut short
        {"\xc3(", R"("\xc3(")"},                   // continuation byte missing
        {"\xc0\xaf", R"("\xc0\xaf")"},             // overlong '/'
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},     // surrogate
        {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
        {"\xc2\x85\xc2\xa0", R"("\u0085\u00a0")"},  // C1 control, no-break space
        {"\xe2\x80\xae\xef\xbb\xbf", R"("\u202e\ufeff")"},  // bidi override, byte order mark
        {"\xf3\xb0\x80\x80", R"("\U000f0000")"},    // private use, outside the first plane
    };
    for (const QuoteCase& c : cases) EXPECT_EQ(quoteValue(c.text), c.expected) << c.expected;
}

// A pass phrase on the command line is readable by every user through the
// process list; once parsed, it is blanked there.
TEST(ParseOrExit, BlanksSecretValuesInTheArgumentList) {
    // These strings are the memory that argv points into, so the blanking shows up in them. The
    // vector must not grow or be reassigned once the pointers are taken.
    std::vector<std::string> words{"certcheck", "-pass", "first secret", "--pass=second", "-ca", "-pass", "rest"};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    std::string pass;
    std::string ca;
    OptionParser parser;
    // Registered with addSecret, where ToolOptions uses addText. Only the values of such options
    // are blanked.
    parser.addSecret("pass", "private key password", &pass);
    parser.addText("ca", "ca certificate path", &ca);
    parseOrExit(parser, static_cast<int>(argv.size()), argv.data());

    // The last value wins, yet the earlier one is blanked as well, since both stand in the
    // argument list.
    EXPECT_EQ(pass, "second");
    EXPECT_EQ(ca, "-pass");
    // A star replaces each character, so the lengths stay: 12 for "first secret" and 6 for
    // "second", with the --pass= in front left alone. The later -pass is the value of -ca and not
    // an option, so the word after it is no secret and remains.
    EXPECT_EQ(words, (std::vector<std::string>{"certcheck", "-pass", "************", "--pass=******", "-ca",
                                               "-pass", "rest"}));
}

}  // namespace
