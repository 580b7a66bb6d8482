/*
 * Checks the reader of DER-encoded GeneralNames: which encodings it accepts and what its visitor
 * receives for each entry. Most inputs are composed from nested `tlv` calls, and raw byte strings
 * appear where a length or tag has to be malformed. One parameterised test runs the table of
 * encodings, and two more tests cover a list of millions of entries and the function that takes a
 * single entry off the front of a view.
 */
#include "general_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cert_factory.h"

namespace {

using factory::tlv;
using namespace std::string_literals;

using Entry = std::pair<int, std::string>;  // choice number, contents

// `name` becomes part of the GoogleTest test name, so it must be unique and made of letters,
// digits or underscores. `entries` is compared only when `reads` is true.
struct NamesCase {
    const char* name;
    std::string der;
    bool reads;
    std::vector<Entry> entries;  // what is visited, when it reads
};

// Without this GoogleTest would print the parameter's raw bytes in its reports.
void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.name; }

// Wraps ready-made entries in the outer SEQUENCE.
std::string names(const std::string& entries) { return tlv(0x30, entries); }

const std::string kCommonName = tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03") + tlv(0x0c, "n"))));
// The contents only, with no SEQUENCE header around them, because the entry's own tag 0xa0 takes
// that header's place.
const std::string kOtherName = tlv(0x06, "\x2b\x06\x01") + tlv(0xa0, tlv(0x0c, "v"));

class ForEachGeneralNameTest : public testing::TestWithParam<NamesCase> {};

// Entries visited before a malformed one are not checked, so a caller must discard what it
// gathered when the result is false.
TEST_P(ForEachGeneralNameTest, VisitsStrictDerOnly) {
    std::vector<Entry> visited;
    const bool reads = forEachGeneralName(GetParam().der, [&](const GeneralName& name) {
        // The enumerators' values must equal the choice numbers of the encoding, for example 2 for
        // a DNS name.
        visited.emplace_back(static_cast<int>(name.kind), std::string(name.contents));
    });
    EXPECT_EQ(reads, GetParam().reads);
    if (GetParam().reads) {
        EXPECT_EQ(visited, GetParam().entries);
    }
}

// An entry's tag is 0x80 plus its choice number, plus 0x20 when constructed: 0x82 is a DNS name,
// 0xa4 a directory name. Lengths must take the fewest octets, so 81 03 fails because 03 alone
// would do, and 82 00 81 fails because 81 81 would. In a registered id, 2b 80 01 pads a component
// with an empty leading group, and 2b 86 ends while a component continues. The s suffix keeps zero
// bytes inside the literals.
INSTANTIATE_TEST_SUITE_P(
    Encodings, ForEachGeneralNameTest,
    testing::Values(
        NamesCase{"OneDnsName", names(tlv(0x82, "www.example.test")), true, {{2, "www.example.test"}}},
        NamesCase{"EveryChoiceInOrder",
                  names(tlv(0xa0, kOtherName) + tlv(0x81, "a@example.test") + tlv(0x82, "example.test") +
                        tlv(0xa3, tlv(0x30, "")) + tlv(0xa4, kCommonName) + tlv(0xa5, tlv(0xa1, tlv(0x0c, "p"))) +
                        tlv(0x86, "https://example.test/") + tlv(0x87, "\xc0\x00\x02\x01"s) +
                        tlv(0x88, "\x2b\x06\x01")),
                  true,
                  {{0, kOtherName},
                   {1, "a@example.test"},
                   {2, "example.test"},
                   {3, tlv(0x30, "")},
                   {4, kCommonName},
                   {5, tlv(0xa1, tlv(0x0c, "p"))},
                   {6, "https://example.test/"},
                   {7, "\xc0\x00\x02\x01"s},
                   {8, "\x2b\x06\x01"}}},
        NamesCase{"EmptySequence", names(""), true, {}},
        NamesCase{"EmptyDnsName", names(tlv(0x82, "")), true, {{2, ""}}},
        NamesCase{"LongFormLength", names(tlv(0x82, std::string(200, 'a'))), true, {{2, std::string(200, 'a')}}},
        NamesCase{"NotASequence", tlv(0x04, tlv(0x82, "a")), false, {}},
        NamesCase{"Empty", "", false, {}},
        NamesCase{"TrailingByte", names(tlv(0x82, "a")) + "\x00"s, false, {}},
        NamesCase{"IndefiniteLength", "\x30\x80\x82\x01\x61\x00\x00"s, false, {}},
        NamesCase{"OuterLengthNotMinimal", "\x30\x81\x03\x82\x01\x61"s, false, {}},
        NamesCase{"EntryLengthNotMinimal", names("\x82\x81\x01\x61"s), false, {}},
        NamesCase{"LengthLeadingZero", names("\x82\x82\x00\x81"s + std::string(0x81, 'a')), false, {}},
        NamesCase{"EntryPastTheEnd", names("\x82\x05\x61\x62"s), false, {}},
        NamesCase{"TagNine", names(tlv(0x89, "a")), false, {}},
        NamesCase{"UniversalTag", names(tlv(0x16, "a")), false, {}},
        NamesCase{"HighTagNumber", names("\x9f\x1f\x01\x61"s), false, {}},
        NamesCase{"ConstructedDnsName", names(tlv(0xa2, tlv(0x16, "a"))), false, {}},
        NamesCase{"PrimitiveDirectoryName", names(tlv(0x84, kCommonName)), false, {}},
        NamesCase{"DirectoryNameNotAName", names(tlv(0xa4, tlv(0x31, ""))), false, {}},
        NamesCase{"DirectoryNameTwice", names(tlv(0xa4, kCommonName + kCommonName)), false, {}},
        NamesCase{"DirectoryNameBrokenInside", names(tlv(0xa4, tlv(0x30, "\x31\x05"s))), false, {}},
        NamesCase{"EmptyDirectoryName", names(tlv(0xa4, tlv(0x30, ""))), true, {{4, tlv(0x30, "")}}},
        NamesCase{"DirectoryNameEmptyRelativeName", names(tlv(0xa4, tlv(0x30, tlv(0x31, "")))), false, {}},
        NamesCase{"DirectoryNameAttributeWithoutValue",
                  names(tlv(0xa4, tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03")))))), false, {}},
        NamesCase{"DirectoryNameAttributeTypeNotAnOid",
                  names(tlv(0xa4, tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x0c, "n") + tlv(0x0c, "n")))))), false, {}},
        NamesCase{"OtherNameWithoutValue", names(tlv(0xa0, tlv(0x06, "\x2b\x06\x01"))), false, {}},
        NamesCase{"X400AddressBrokenInside", names(tlv(0xa3, "\x30\x02\x05"s)), false, {}},
        NamesCase{"EmptyRegisteredId", names(tlv(0x88, "")), false, {}},
        NamesCase{"RegisteredIdPaddedComponent", names(tlv(0x88, "\x2b\x80\x01"s)), false, {}},
        NamesCase{"RegisteredIdCutShort", names(tlv(0x88, "\x2b\x86"s)), false, {}},
        NamesCase{"FaultAfterGoodEntries", names(tlv(0x82, "a") + tlv(0x82, "b") + tlv(0x89, "c")), false, {}}),
    [](const testing::TestParamInfo<NamesCase>& info) { return info.param.name; });

// Two million entries of three bytes make 6,000,000 bytes of contents.
TEST(ForEachGeneralNameTest, VisitsMillionsOfEntriesWithoutBuildingThem) {
    std::string entries;
    for (int i = 0; i < 2'000'000; ++i) entries += "\x82\x01\x61"s;
    std::size_t visited = 0;
    EXPECT_TRUE(forEachGeneralName(names(entries), [&](const GeneralName& name) {
        // Adds one only for an entry that is exactly as written, so one misread entry makes the
        // total fall short.
        visited += name.kind == GeneralNameKind::dnsName && name.contents == "a";
    }));
    EXPECT_EQ(visited, 2'000'000u);
}

TEST(TakeGeneralNameTest, TakesOneEntryOrLeavesTheInput) {
    const std::string two = tlv(0x87, "\x0a\x00\x00\x01"s) + tlv(0x89, "x");
    std::string_view input = two;
    std::optional<GeneralName> first = takeGeneralName(input);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, GeneralNameKind::ipAddress);
    EXPECT_EQ(first->contents, "\x0a\x00\x00\x01"s);
    EXPECT_EQ(input, tlv(0x89, "x"));
    EXPECT_FALSE(takeGeneralName(input));
    EXPECT_EQ(input, tlv(0x89, "x"));
}

}  // namespace
