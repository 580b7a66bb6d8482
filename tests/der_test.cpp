/*
 * Feeds hand-built byte strings to the DER code and checks that each is read or is refused for
 * exactly the right reason. The element tests start with single headers, go on to a reader's typed
 * and optional reads, and end with checkAny, which follows nested values down. They compare fault
 * texts, an empty text meaning success. The tests for times, integers and strings pass contents
 * without tag and length to plain functions, which answer with a value or nothing, or with true or
 * false.
 */
#include "der.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cert_factory.h"

namespace {

using factory::tlv;

// Shared by the reader test and the checkAny test. The fault is compared with the error's whole
// message, so changing a message means changing its rows.
struct ElementCase {
    const char* name;
    std::string input;
    std::string fault;  // empty: one element, read whole
};

// Whether one whole element of any type reads, and if not, why.
TEST(DerReader, ReadsOnlyDefiniteShortestLengths) {
    // More than 127 bytes, so the length cannot use the one-byte short form: 200 is written 81 c8.
    const std::string big(200, 'x');
    // A length or tag number has one valid spelling. 81 03 is refused because 03 alone says it,
    // and 82 00 c8 because 81 c8 does. Tag number 31 is the lowest that needs the high form, so 9f
    // 05 is refused. A length beyond the input is "cut short" however large it claims to be.
    // Literals are split before "abc" because those letters would join the hex escape.
    const std::vector<ElementCase> cases = {
        {"short length", tlv(0x04, "abc"), ""},
        {"long length", tlv(0x04, big), ""},
        {"empty", tlv(0x04, ""), ""},
        {"high tag number", std::string("\x9f\x1f\x01x", 4), ""},
        {"indefinite length", std::string("\x30\x80\x04\x00\x00\x00", 6), "indefinite length (BER, not DER)"},
        {"long form for a short length", std::string("\x04\x81\x03" "abc", 6), "length not in its shortest form"},
        {"leading zero length byte", std::string("\x04\x82\x00\xc8", 4) + big, "length not in its shortest form"},
        {"length past the end", std::string("\x04\x05" "abc", 5), "cut short"},
        {"long length past the end", std::string("\x04\x84\xff\xff\xff\xff", 6), "cut short"},
        {"too many length bytes", std::string("\x04\x89\x01\x00\x00\x00\x00\x00\x00\x00\x00", 11), "cut short"},
        {"no length", std::string("\x04", 1), "cut short"},
        {"high tag number written long", std::string("\x9f\x80\x1f\x01x", 5), "tag number not in its shortest form"},
        {"low tag number as high", std::string("\x9f\x05\x01x", 4), "tag number not in its shortest form"},
        {"nothing", "", "missing element"},
    };
    for (const ElementCase& c : cases) {
        der::Reader in(c.input);
        der::Element element;
        Error fault = in.readAny(element);
        EXPECT_EQ(fault.message(), c.fault) << c.name;
        if (c.fault.empty()) {
            // The whole element includes its tag and length, so it must equal the input, with
            // nothing left in the reader.
            EXPECT_EQ(element.whole, c.input) << c.name;
            EXPECT_TRUE(in.empty()) << c.name;
        }
    }
}

// The calls on this one reader depend on their order: a read that fails must leave the position
// unchanged. After the refused 0x04 and the absent optional 0x01, the INTEGER can still be read.
TEST(DerReader, ChecksWhatItExpects) {
    const std::string two = tlv(0x02, "\x01") + tlv(0x04, "x");
    der::Reader in(two);
    std::string_view contents;
    EXPECT_EQ(in.read(0x04, contents).message(), "wrong tag");
    // 0x10 is the SEQUENCE tag without its constructed bit, so it gets a more precise fault than
    // "wrong tag".
    const std::string primitive = tlv(0x10, "");
    EXPECT_EQ(der::Reader(primitive).read(0x30, contents).message(), "primitive form of a constructed type (not DER)");
    // The high form spells tag number 4, which fits the low form. The bad spelling is reported
    // ahead of the mismatch with the expected tag.
    const std::string longTag("\x1f\x04\x01x", 4);
    EXPECT_EQ(der::Reader(longTag).read(0x04, contents).message(), "tag number not in its shortest form");
    const std::string longConstructedTag("\x3f\x04\x03\x02\x01\x06", 6);  // libcrypto reads this as a string
    EXPECT_EQ(der::Reader(longConstructedTag).read(0x04, contents).message(), "tag number not in its shortest form");
    // Starts as true so that the call has to clear it.
    bool present = true;
    EXPECT_FALSE(in.readOptional(0x01, present, contents));
    EXPECT_FALSE(present);
    EXPECT_FALSE(in.read(0x02, contents));
    // One element is still unread. Asking does not consume it, as the next read shows.
    EXPECT_EQ(in.finish().message(), "unexpected data at the end");
    EXPECT_FALSE(in.read(0x04, contents));
    EXPECT_FALSE(in.finish());
}

// Values of an open type (ANY) are held to DER all the way down.
TEST(DerCheckAny, HoldsEveryLevelToDer) {
    // Padding is judged by the first two bytes: 00 7f is refused because 7f alone is already
    // positive, ff 80 because 80 alone is already -128. In the BIT STRING 01 01 the single unused
    // bit is set, and a count of 8 would be a whole byte. The OID 2a 86 ends on a byte that
    // promises another. An unlisted universal type such as 1b passes on its header.
    const std::vector<ElementCase> cases = {
        {"sequence of things", tlv(0x30, tlv(0x02, "\x05") + tlv(0x01, "\xff") + tlv(0x05, "")), ""},
        {"context-specific", tlv(0xa0, tlv(0x0c, "caf\xc3\xa9")), ""},
        {"unknown universal type", tlv(0x1b, "x"), ""},
        {"BOOLEAN 01", tlv(0x01, "\x01"), "BOOLEAN other than 00 or FF"},
        {"BOOLEAN of two bytes", tlv(0x01, "\xff\xff"), "BOOLEAN other than 00 or FF"},
        {"padded INTEGER", tlv(0x02, std::string("\0\x7f", 2)), "INTEGER not in its shortest form"},
        {"padded negative INTEGER", tlv(0x02, "\xff\x80"), "INTEGER not in its shortest form"},
        {"empty INTEGER", tlv(0x02, ""), "empty INTEGER"},
        {"NULL with contents", tlv(0x05, "x"), "NULL with contents"},
        {"OID cut short", tlv(0x06, "\x2a\x86"), "malformed OBJECT IDENTIFIER"},
        {"OID padded", tlv(0x06, "\x2a\x80\x01"), "OBJECT IDENTIFIER component not in its shortest form"},
        {"constructed OCTET STRING", tlv(0x24, tlv(0x04, "x")), "constructed string (BER, not DER)"},
        {"primitive SEQUENCE", tlv(0x10, ""), "primitive form of a constructed type (not DER)"},
        {"constructed NULL", tlv(0x25, ""), "constructed form of a primitive type (not DER)"},
        {"bad UTF-8 deep inside", tlv(0x30, tlv(0x31, tlv(0x0c, "\xc0\x80"))), "UTF8String that is not UTF-8"},
        {"BMPString surrogate", tlv(0x1e, std::string("\xd8\x00", 2)), "malformed BMPString"},
        {"end-of-contents", std::string("\x00\x00", 2), "end-of-contents marker (BER, not DER)"},
        {"BIT STRING with set unused bits", tlv(0x03, "\x01\x01"), "BIT STRING whose unused bits are not zero"},
        {"BIT STRING of 8 unused bits", tlv(0x03, "\x08\x00"), "BIT STRING with a bad unused-bit count"},
        {"two elements", tlv(0x05, "") + tlv(0x05, ""), "unexpected data at the end"},
    };
    for (const ElementCase& c : cases) EXPECT_EQ(der::checkAny(c.input).message(), c.fault) << c.name;
    std::string deep = tlv(0x05, "");
    // Wraps the NULL in 40 SEQUENCEs. Each layer is valid, so depth is the only fault.
    for (int i = 0; i < 40; ++i) deep = tlv(0x30, deep);
    EXPECT_EQ(der::checkAny(deep).message(), "nested too deeply");
}

// A two-digit year from 50 means 19xx and one below 50 means 20xx, so the rows for 1950 and 2049
// mark both ends of the range.
TEST(DerTimes, ReadOnlyTheFixedForms) {
    EXPECT_EQ(der::utcTimeSeconds("250101000000Z"), 1735689600);
    EXPECT_EQ(der::utcTimeSeconds("500101000000Z"), -631152000);  // 1950
    EXPECT_EQ(der::utcTimeSeconds("491231235959Z"), 2524607999);  // 2049
    EXPECT_EQ(der::generalizedTimeSeconds("20250101000000Z"), 1735689600);
    // Year 0 is accepted and counted by the Gregorian rules carried backwards.
    EXPECT_EQ(der::generalizedTimeSeconds("00000101000000Z"), -62167219200);
    EXPECT_TRUE(der::utcTimeSeconds("240229235959Z"));
    EXPECT_TRUE(der::generalizedTimeSeconds("20000229000000Z"));
    // Among the refused forms are 29 February in a common year, hour 24, second 60, missing
    // seconds, an offset in place of Z, and a letter among the digits.
    for (const char* wrong : {"250229000000Z", "251301000000Z", "250100000000Z", "250101240000Z", "250101000060Z",
                              "2501010000Z", "250101000000+0100", "250101000000", "25010100000AZ", ""}) {
        EXPECT_FALSE(der::utcTimeSeconds(wrong)) << wrong;
    }
    // 2100 is divisible by 100 but not by 400, so it has no 29 February, unlike 2000 above.
    for (const char* wrong : {"21000229000000Z", "20250101000000.5Z", "20250101000000", "202501010000Z",
                              "20250101000000-0800"}) {
        EXPECT_FALSE(der::generalizedTimeSeconds(wrong)) << wrong;
    }
}

// Turns each text into seconds and back. 1969-12-31T23:59:59 is second -1, which catches a
// division that rounds towards zero and would land on the wrong day.
TEST(DerTimes, IsoTimeInvertsTheCalendar) {
    for (const char* text : {"0000-01-01T00:00:00Z", "1969-12-31T23:59:59Z", "1970-01-01T00:00:00Z",
                             "2000-02-29T12:34:56Z", "2100-03-01T00:00:00Z", "9999-12-31T23:59:59Z"}) {
        const std::string t(text);
        const std::int64_t seconds = der::secondsSinceEpoch(std::stoi(t.substr(0, 4)), std::stoi(t.substr(5, 2)),
                                                            std::stoi(t.substr(8, 2)), std::stoi(t.substr(11, 2)),
                                                            std::stoi(t.substr(14, 2)), std::stoi(t.substr(17, 2)));
        EXPECT_EQ(der::isoTime(seconds), t);
    }
    // Beyond four digits, as printf writes them.
    EXPECT_EQ(der::isoTime(der::secondsSinceEpoch(9999, 12, 31, 23, 59, 59) + 1), "10000-01-01T00:00:00Z");
    // The width of four includes the minus sign, so year -1 prints as "-001".
    EXPECT_EQ(der::isoTime(der::secondsSinceEpoch(0, 1, 1, 0, 0, 0) - 1), "-001-12-31T23:59:59Z");
}

// Takes an INTEGER's contents, high byte first in two's complement. 128 needs a leading zero byte
// because 80 alone would be negative; ff is -1 and is refused.
TEST(DerIntegers, NonNegativeValuesUpTo63Bits) {
    EXPECT_EQ(der::nonNegativeValue(std::string(1, '\0')), 0);
    EXPECT_EQ(der::nonNegativeValue("\x7f"), 127);
    EXPECT_EQ(der::nonNegativeValue(std::string("\0\x80", 2)), 128);
    EXPECT_EQ(der::nonNegativeValue("\x7f\xff\xff\xff\xff\xff\xff\xff"), INT64_MAX);
    EXPECT_FALSE(der::nonNegativeValue(std::string("\x01\0\0\0\0\0\0\0\0", 9)));  // 2^64
    EXPECT_FALSE(der::nonNegativeValue("\xff"));
}

// The second argument is the bytes per character. D7FF is the last value before the surrogates and
// DFFF the last surrogate; three bytes do not divide into pairs; 10FFFF is the highest code point,
// so 110000 is refused.
TEST(DerStrings, UcsOfWholeScalarValues) {
    EXPECT_TRUE(der::isUcs(std::string("\0a\xd7\xff", 4), 2));
    EXPECT_FALSE(der::isUcs(std::string("\xdf\xff", 2), 2));
    EXPECT_FALSE(der::isUcs(std::string("\0a\0", 3), 2));
    EXPECT_TRUE(der::isUcs(std::string("\0\x10\xff\xff", 4), 4));
    EXPECT_FALSE(der::isUcs(std::string("\0\x11\0\0", 4), 4));
}

}  // namespace
