// The fleet page's writer: every text from the input escaped for HTML and
// never placed in the script or unescaped in an attribute, each certificate
// written once however many sets share it, and the size a set costs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "html_assets.h"
#include "html_writer.h"
#include "sample_runs.h"

namespace {

// The search moves on by one character, not by the length of the part, so overlapping matches
// count too: "aa" is found twice in "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A passing set of its own leaf under the samples' shared intermediate and
// root, each with a fingerprint of its own.
CheckRun setWithLeaf(std::size_t index) {
    CheckRun run = samples::fullPass();
    // The root and the intermediate get the same fingerprint whatever the index, which is what
    // lets the page treat them as shared; only the leaf's fingerprint, subject and host vary.
    for (CertificateFacts& facts : run.certificates) {
        if (facts.role == Role::ca) facts.sha256Hex = std::string(64, 'c');
        if (facts.role == Role::intermediate) facts.sha256Hex = std::string(64, 'b');
        if (facts.role == Role::server) {
            const std::string number = std::to_string(index);
            // Padding keeps the length at 64 whatever the index: 12 gives 62 letters and then
            // "12". The digits cannot be mistaken for padding, so two indexes never give one
            // fingerprint.
            facts.sha256Hex = std::string(64 - number.size(), 'a') + number;
            facts.subject = "CN=host" + number + ".example.test";
        }
    }
    run.host = "host" + std::to_string(index) + ".example.test";
    return run;
}

// Takes the path a real page takes: each run becomes a record, the spool collects the records, and
// the page is built from them at the end. The page's arguments are constants, so its content does
// not hang on the clock.
std::string pageOf(const std::vector<std::pair<std::string, CheckRun>>& runs) {
    HtmlSpool spool;
    for (const auto& [set, run] : runs) spool.add(htmlSetRecord(run, set));
    return spool.page({1797516000, 0.5});
}

// The text between the page's script tags, and every quoted attribute
// value of its markup (outside the style and the script).
struct Markup {
    std::vector<std::string> scripts;
    std::vector<std::string> attributes;
};

// A plain scan rather than an HTML parser: a tag runs from "<" to the next ">". That is enough for
// the writer's own markup, and a script tag that leaked in from an input would show up as one more
// entry in scripts.
Markup markupOf(const std::string& page) {
    Markup markup;
    std::size_t at = 0;
    while ((at = page.find('<', at)) != std::string::npos) {
        const std::size_t end = page.find('>', at);
        if (end == std::string::npos) break;
        const std::string tag = page.substr(at, end - at + 1);
        for (std::size_t open = tag.find("=\""); open != std::string::npos; open = tag.find("=\"", open + 1)) {
            const std::size_t close = tag.find('"', open + 2);
            markup.attributes.push_back(tag.substr(open + 2, close - open - 2));
            // Going on from the closing quote keeps a value's end from being read as a new
            // attribute: in href="x=" the last two characters look like the start of one.
            open = close;
        }
        at = end + 1;
        // The bodies of script and style are stepped over, since a "<" in them opens no tag. The
        // scan resumes at the end tag. Only a tag without attributes matches here.
        for (const char* raw : {"script", "style"}) {
            if (tag == std::string("<") + raw + ">") {
                const std::size_t stop = page.find(std::string("</") + raw + ">", at);
                if (std::string(raw) == "script") markup.scripts.push_back(page.substr(at, stop - at));
                at = stop;
            }
        }
    }
    return markup;
}

TEST(HtmlWriter, TextsAreEscapedForHtml) {
    struct Case {
        const char* name;
        std::string text, expected;
    };
    // Control characters and bytes that are not UTF-8 must come out as visible backslash text,
    // while valid non-ASCII stays as it is. In "\xff\xc3(" the second byte opens a two-byte
    // sequence that "(" cannot complete, so that byte is escaped and "(" is kept. The bidi literal
    // is split because "b" is a hex digit and would otherwise join the escape before it.
    const std::vector<Case> cases = {
        {"plain", "www.example.test", "www.example.test"},
        {"markup", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"quotes", "a\"b'c", "a&quot;b&#39;c"},
        {"an entity stays text", "&amp;", "&amp;amp;"},
        {"line end and escape", std::string("a\nb\x1b[2J\x7f", 8), "a\\nb\\x1b[2J\\x7f"},
        {"not UTF-8", "\xff\xc3(", "\\xff\\xc3("},
        {"bidi override", "a\xe2\x80\xae" "b", "a\\u202eb"},
        {"non-ASCII kept", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) EXPECT_EQ(htmlEscaped(c.text), c.expected) << c.name;
}

// Hostile names and ids, in every place the page shows one: the set's id,
// the host, the certificates' subject and issuer, a finding's text, a file.
TEST(HtmlWriter, HostileTextsReachThePageOnlyAsEscapedText) {
    // One text holds all that could break out of its place: elements, both kinds of quote, a
    // cell's end tag, a script, a line end, a terminal escape and a byte that is not UTF-8.
    const std::string hostile = "<b>x</b>\"q\" 'a' </td><script>alert(1)</script>\n\x1b[2J\xff";
    CheckRun run = samples::chainFailure();
    run.host = hostile;
    for (CertificateFacts& facts : run.certificates) {
        facts.subject = "O=" + hostile;
        facts.issuer = "CN=" + std::string(10000, 'n');
    }
    for (StageReport& check : run.checks) {
        for (Finding& finding : check.findings) finding.text += hostile;
    }
    const std::string page = pageOf({{hostile, run}, {std::string(10000, 'i'), samples::hostileTexts()},
                                     {"plain", samples::bundleNotLoaded()}});
    const Markup markup = markupOf(page);
    // Must stop the test on failure, as front() below needs an entry. A second script would mean
    // that an input's script tag reached the page unescaped.
    ASSERT_EQ(markup.scripts.size(), 1u);
    EXPECT_EQ(markup.scripts.front(), kHtmlScript) << "nothing from a run in the script";
    for (const std::string& value : markup.attributes) {
        // The policy is the one value that needs raw single quotes, around words such as 'none',
        // so it is left out of the check below.
        if (value == htmlContentSecurityPolicy()) continue;
        EXPECT_EQ(value.find_first_of("<>'\n"), std::string::npos) << value;
        EXPECT_EQ(value.find("alert"), std::string::npos) << value;
    }
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("</td><script>"), std::string::npos);
    EXPECT_EQ(page.find('\xff'), std::string::npos);
    EXPECT_EQ(page.find('\x1b'), std::string::npos);
    EXPECT_GE(countOf(page, "&lt;b&gt;x&lt;/b&gt;&quot;q&quot; &#39;a&#39; &lt;/td&gt;&lt;script&gt;alert(1)"), 4u)
        << "the id, host, subject and finding, each escaped";
    EXPECT_NE(page.find("\\n\\x1b[2J\\xff"), std::string::npos);
    EXPECT_EQ(page.find(std::string(201, 'n')), std::string::npos) << "a 10,000-character name is cut";
    // The id is exactly 10,000 bytes long, while the issuer with its "CN=" has 10,003. A cut text
    // still tells its full size.
    EXPECT_NE(page.find("(10,000 bytes)"), std::string::npos);
    EXPECT_EQ(page.find(std::string(201, 'i')), std::string::npos) << "a 10,000-character id is cut";
}

// The element id of the entry that shows this fingerprint.
std::string entryIdOf(const std::string& page, const std::string& fingerprint) {
    // Finds the fingerprint first and then searches backwards for the nearest entry start, whose
    // id runs up to the next quote.
    const std::size_t shown = page.find("<span class=\"fp\">" + fingerprint + "</span>");
    const std::string start = "<div class=\"cert\" id=\"";
    const std::size_t entry = page.rfind(start, shown);
    // Both results need the test: with shown at npos, rfind searches from the page's end and would
    // give the last entry's id for a fingerprint that is not there.
    if (shown == std::string::npos || entry == std::string::npos) return "";
    return page.substr(entry + start.size(), page.find('"', entry + start.size()) - entry - start.size());
}

TEST(HtmlWriter, ACertificateSharedBySetsIsWrittenOnce) {
    std::vector<std::pair<std::string, CheckRun>> runs;
    for (std::size_t i = 1; i <= 3; ++i) runs.emplace_back("set-" + std::to_string(i), setWithLeaf(i));
    const std::string page = pageOf(runs);
    for (const char digit : {'b', 'c'}) {
        const std::string fingerprint(64, digit);
        EXPECT_EQ(countOf(page, "<span class=\"fp\">" + fingerprint + "</span>"), 1u) << digit;
        const std::string id = entryIdOf(page, fingerprint);
        // An empty id would make the searches below look for id="" and count something else, so
        // the test ends here.
        ASSERT_FALSE(id.empty()) << digit;
        // The closing quote belongs to the search, so an id that is only the beginning of a longer
        // one is not counted for it.
        EXPECT_EQ(countOf(page, "id=\"" + id + "\""), 1u) << digit;
        // Three sets link to each shared certificate from their chains, which makes 3 for the
        // intermediate; the root has one more link from the anchors, 3 + 1 = 4.
        EXPECT_EQ(countOf(page, "href=\"#" + id + "\""), digit == 'c' ? 4u : 3u) << "each set's chain, and the anchor";
    }
    for (std::size_t i = 1; i <= 3; ++i) {
        // Rebuilds the fingerprint setWithLeaf gives, which with 63 letters holds for one-digit
        // indexes only.
        const std::string leaf = std::string(63, 'a') + std::to_string(i);
        EXPECT_EQ(countOf(page, "href=\"#" + entryIdOf(page, leaf) + "\""), 1u) << i;
    }
    EXPECT_EQ(countOf(page, "<div class=\"cert\""), 5u) << "three leaves, one intermediate, one root";
    EXPECT_EQ(countOf(page, "<dt>Anchors</dt><dd><a href=\"#"), 1u);
    EXPECT_EQ(countOf(page, "<tr data-n="), 3u);
    EXPECT_NE(page.find("<details id=\"set-3\">"), std::string::npos);
}

// Two passing sets share code 0 and the three failing samples each have a code of their own, so
// the counts 2 + 1 + 1 + 1 add up to the 5 checked, 3 of them failed.
TEST(HtmlWriter, OutcomesAndTimelineCountEverySet) {
    const std::string page = pageOf({{"a", setWithLeaf(1)}, {"b", setWithLeaf(2)}, {"c", samples::chainFailure()},
                                     {"d", samples::bundleNotLoaded()}, {"e", samples::noMode()}});
    EXPECT_NE(page.find("<td class=\"num\" data-code=\"0\">2</td>"), std::string::npos);
    EXPECT_NE(page.find("data-code=\"601\">1</td>"), std::string::npos);
    EXPECT_NE(page.find("data-code=\"202\">1</td>"), std::string::npos);
    EXPECT_NE(page.find("data-code=\"101\">1</td>"), std::string::npos);
    EXPECT_NE(page.find("5 checked, <span class=\"fail\">3 failed</span>"), std::string::npos);
    // Weeks are whole ones: 90 / 7 is 12.86, shown as 12. Both passing sets fall into the same
    // week and so share one title.
    EXPECT_NE(page.find("<title>2 passed, 12 weeks</title>"), std::string::npos) << "90 days left";
    EXPECT_NE(page.find("<option value=\"chain.no-issuer\">"), std::string::npos);
}

// At most 2 KB a set on a fleet whose sets share their intermediate and
// root, as a fleet under one CA does.
TEST(HtmlWriter, ASetCostsAtMostTwoKilobytes) {
    constexpr std::size_t kSets = 1000;
    std::vector<std::pair<std::string, CheckRun>> runs;
    // Each index brings a new leaf, so every set pays for its own certificate entry and only the
    // intermediate and the root are shared.
    for (std::size_t i = 0; i < kSets; ++i) runs.emplace_back("web-" + std::to_string(i), setWithLeaf(i));
    // The size of a page without sets, style and script included, is taken off first, so that only
    // what the sets add is divided among them. The shared certificates are part of that, spread
    // over 1,000 sets.
    const std::size_t base = pageOf({}).size();
    const std::size_t perSet = (pageOf(runs).size() - base) / kSets;
    EXPECT_LE(perSet, 2048u);
    // Keeps the figure in the test's XML report on a pass too, so growth towards the limit can be
    // seen.
    RecordProperty("bytes_per_set", static_cast<int>(perSet));
}

TEST(HtmlWriter, ThePolicyAllowsOnlyItsOwnStyleAndScript) {
    const std::string policy = htmlContentSecurityPolicy();
    // With position 0, rfind looks at the start of the text alone, so this asks whether the policy
    // begins with the rule that denies by default.
    EXPECT_EQ(policy.rfind("default-src 'none'; ", 0), 0u) << policy;
    EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
    EXPECT_EQ(countOf(policy, "'sha256-"), 2u) << policy;
    // The page must carry the very same text, with its single quotes unescaped.
    EXPECT_NE(pageOf({}).find("content=\"" + policy + "\""), std::string::npos);
}

}  // namespace
