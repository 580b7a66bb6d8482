/*
 * Reads DER strictly from front to back. A Reader holds a view of the bytes still to come: readAny
 * takes one element of whatever tag off the front, while read and readOptional expect a given tag
 * and tell BER forms apart from a plain mismatch. What they hand out are views into the input, so
 * its buffer must outlive them. The check functions judge the contents of single types, and
 * checkAny applies them down a whole tree. The remaining functions turn integers and times into
 * numbers, and seconds back into text.
 */
#include "der.h"

#include <cstdio>

#include "utf8.h"

namespace der {
namespace {

// Where char is signed, a byte of 0x80 or more would come out negative and spoil the masks and
// shifts below. The caller makes sure that the index is in range.
unsigned char byteAt(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

// The universal string types, which DER encodes only in primitive form.
bool isStringType(unsigned char number) {
    return number == 0x03 || number == 0x04 || number == 0x0c || (number >= 0x12 && number <= 0x1e);
}

constexpr const char* kPrimitiveForm = "primitive form of a constructed type (not DER)";

// The universal types that are always constructed: EXTERNAL, EMBEDDED PDV,
// SEQUENCE, SET and CHARACTER STRING. The rest are primitive in DER.
bool isConstructedType(unsigned char number) {
    return number == 0x08 || number == 0x0b || number == 0x10 || number == 0x11 || number == 0x1d;
}

// Inputs are capped far below this, so a longer length only means the
// element runs past its end.
constexpr std::size_t kLengthDigits = 4;

}  // namespace

// The reader moves on only in the last step, so a failure leaves it where it was. Until then `at`
// counts the header bytes passed.
Error Reader::readAny(Element& element) {
    if (in_.empty()) return Error::failure("missing element");
    std::size_t at = 1;
    const unsigned char first = byteAt(in_, 0);
    if ((first & 0x1f) == 0x1f) {
        // The tag number follows in base 128: no leading 0x80, and above 30.
        std::uint32_t number = 0;
        for (;;) {
            if (at >= in_.size()) return Error::failure("cut short");
            const unsigned char digit = byteAt(in_, at++);
            if (number == 0 && digit == 0x80) return Error::failure("tag number not in its shortest form");
            // Tested before the shift, which would otherwise push the top seven bits out of the
            // 32.
            if (number > (UINT32_MAX >> 7)) return Error::failure("tag number too large");
            number = number << 7 | (digit & 0x7f);
            if ((digit & 0x80) == 0) break;
        }
        // Numbers up to 30 fit in the first byte, so 1f 1e, which spells 30, is refused.
        if (number < 0x1f) return Error::failure("tag number not in its shortest form");
    }
    if (at >= in_.size()) return Error::failure("cut short");
    std::size_t length = byteAt(in_, at++);
    if (length == 0x80) return Error::failure("indefinite length (BER, not DER)");
    if (length > 0x80) {
        const std::size_t digits = length & 0x7f;
        // `at` is never past the end here, so the subtraction cannot wrap. The test also
        // guarantees that the first length digit, read next, exists.
        if (digits > kLengthDigits || in_.size() - at < digits) return Error::failure("cut short");
        if (byteAt(in_, at) == 0) return Error::failure("length not in its shortest form");
        length = 0;
        // Big-endian: 82 01 00 gives 256.
        for (std::size_t i = 0; i < digits; ++i) length = length << 8 | byteAt(in_, at++);
        // Lengths below 0x80 belong in a single byte, so 81 7f is refused.
        if (length < 0x80) return Error::failure("length not in its shortest form");
    }
    // Compared by subtraction, so that no sum of header and length has to be trusted before it is
    // known to fit.
    if (in_.size() - at < length) return Error::failure("cut short");
    element.whole = in_.substr(0, at + length);
    element.contents = in_.substr(at, length);
    // Only the first tag byte is kept. For a long-form tag the number itself has to be taken from
    // `whole`.
    element.tag = first;
    in_.remove_prefix(at + length);
    return {};
}

// A primitive tag found with its constructed bit set: a string cut into
// pieces, which only BER allows.
bool Reader::nextConstructedForm(unsigned char tag) const {
    return (tag & kConstructed) == 0 && next(static_cast<unsigned char>(tag | kConstructed));
}

// The expected tag may be written in the long form meant for numbers above
// 30, which BER allows and DER does not, in either form (a string may also be
// constructed in BER).
Error Reader::wrongTag(unsigned char tag) const {
    // Needs at least one byte left, which read() checks before it calls this.
    const auto first = static_cast<unsigned char>(in_.front());
    if ((first & 0x1f) == 0x1f && (first & 0xc0) == (tag & 0xc0)) {
        // The probe is a copy, so this reader does not move. With tag 02 expected, 1f 02 is
        // reported as a tag number not in its shortest form, which says more than a wrong tag.
        Reader probe(in_);
        Element element;
        if (Error bad = probe.readAny(element)) return bad;
    }
    return Error::failure("wrong tag");
}

// The order of the tests picks the message: 24 where 04 is expected is a constructed form, 10
// where 30 is expected is a primitive one, and what remains goes to wrongTag. The outputs are
// written only on success.
Error Reader::read(unsigned char tag, std::string_view& contents, std::string_view* whole) {
    if (in_.empty()) return Error::failure("missing element");
    if (nextConstructedForm(tag)) return Error::failure("constructed form (BER, not DER)");
    if ((tag & kConstructed) != 0 && next(static_cast<unsigned char>(tag & ~kConstructed))) {
        return Error::failure(kPrimitiveForm);
    }
    if (!next(tag)) return wrongTag(tag);
    // Most elements have a short length; they need none of readAny's cases.
    if (in_.size() >= 2 && static_cast<unsigned char>(in_[1]) < 0x80 && (tag & 0x1f) != 0x1f) {
        // Below 0x80 the second byte is the length itself, so the header is two bytes: 04 03 and
        // its contents take five.
        const std::size_t length = static_cast<unsigned char>(in_[1]);
        if (in_.size() - 2 < length) return Error::failure("cut short");
        if (whole != nullptr) *whole = in_.substr(0, 2 + length);
        contents = in_.substr(2, length);
        in_.remove_prefix(2 + length);
        return {};
    }
    Element element;
    if (Error bad = readAny(element)) return bad;
    contents = element.contents;
    if (whole != nullptr) *whole = element.whole;
    return {};
}

Error Reader::readOptional(unsigned char tag, bool& present, std::string_view& contents, std::string_view* whole) {
    // A constructed form counts as present, so that read() refuses it by name; taken as absent, it
    // would surface later as some other error. A truly absent element is no error and leaves
    // `contents` untouched.
    present = next(tag) || nextConstructedForm(tag);
    return present ? read(tag, contents, whole) : Error();
}

// The reads accept bytes after their element, so a caller that expects nothing more has to ask
// here.
Error Reader::finish() const { return in_.empty() ? Error() : Error::failure("unexpected data at the end"); }

Error checkBoolean(std::string_view contents) {
    // BER takes any non-zero byte as true; DER has one encoding for each value, so 01 is refused.
    if (contents.size() != 1 || (byteAt(contents, 0) != 0 && byteAt(contents, 0) != 0xff)) {
        return Error::failure("BOOLEAN other than 00 or FF");
    }
    return {};
}

Error checkInteger(std::string_view contents) {
    if (contents.empty()) return Error::failure("empty INTEGER");
    if (contents.size() > 1) {
        const unsigned char lead = byteAt(contents, 0);
        const bool signBit = (byteAt(contents, 1) & 0x80) != 0;
        // A lead byte that only repeats the next byte's sign bit is redundant: 00 7f is refused,
        // while 00 80 stands, since 80 alone would be -128.
        if ((lead == 0 && !signBit) || (lead == 0xff && signBit)) {
            return Error::failure("INTEGER not in its shortest form");
        }
    }
    return {};
}

Error checkOid(std::string_view contents) {
    // A set top bit means that more of the component follows, so the last byte must have it clear.
    if (contents.empty() || (byteAt(contents, contents.size() - 1) & 0x80) != 0) {
        return Error::failure("malformed OBJECT IDENTIFIER");
    }
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // A component starts at the first byte or after one with a clear top bit, and 80 there is
        // a leading zero: 2a 80 01 is refused, 2a 81 00 is not.
        if (byteAt(contents, i) == 0x80 && (i == 0 || (byteAt(contents, i - 1) & 0x80) == 0)) {
            return Error::failure("OBJECT IDENTIFIER component not in its shortest form");
        }
    }
    return {};
}

Error checkBitString(std::string_view contents) {
    if (contents.empty()) return Error::failure("empty BIT STRING");
    const unsigned unused = byteAt(contents, 0);
    // The first byte counts the padding bits at the end of the last one. With no bytes after it
    // there is nothing to pad, so it must be 0.
    if (unused > 7 || (contents.size() == 1 && unused != 0)) return Error::failure("BIT STRING with a bad unused-bit count");
    // With 3 unused bits the mask is 7: a last byte of a8 passes, a9 does not.
    if (unused != 0 && (byteAt(contents, contents.size() - 1) & ((1u << unused) - 1)) != 0) {
        return Error::failure("BIT STRING whose unused bits are not zero");
    }
    return {};
}

// `whole` must be exactly one element. Each level of nesting spends one of `depth`, which bounds
// the recursion on hostile nesting; a depth of 1 admits a primitive or an empty constructed
// element.
Error checkAny(std::string_view whole, int depth) {
    if (depth <= 0) return Error::failure("nested too deeply");
    Reader in(whole);
    Element element;
    if (Error bad = in.readAny(element)) return bad;
    if (Error trailing = in.finish()) return trailing;
    // Outside the universal class a tag number does not tell the type, so such contents go
    // unchecked when primitive, and are walked as elements when constructed.
    const bool universal = (element.tag & 0xc0) == 0;
    const unsigned char number = element.tag & 0x1f;
    if (universal) {
        if (number == 0) return Error::failure("end-of-contents marker (BER, not DER)");
        if (isStringType(number) && element.constructed()) return Error::failure("constructed string (BER, not DER)");
        if (element.constructed() && !isConstructedType(number)) return Error::failure("constructed form of a primitive type (not DER)");
        if ((number == 0x10 || number == 0x11) && !element.constructed()) return Error::failure(kPrimitiveForm);
        if (!element.constructed()) {
            const std::string_view c = element.contents;
            switch (number) {
                case kBoolean: return checkBoolean(c);
                case kInteger:
                // ENUMERATED contents are encoded as an INTEGER's are, so they share its check.
                case 0x0a: return checkInteger(c);
                case kBitString: return checkBitString(c);
                case kNull: return c.empty() ? Error() : Error::failure("NULL with contents");
                case kOid: return checkOid(c);
                case kUtf8String: return isUtf8(c) ? Error() : Error::failure("UTF8String that is not UTF-8");
                case 0x1c: return isUcs(c, 4) ? Error() : Error::failure("malformed UniversalString");
                case 0x1e: return isUcs(c, 2) ? Error() : Error::failure("malformed BMPString");
                default: return {};
            }
        }
    }
    if (!element.constructed()) return {};
    for (Reader inner(element.contents); !inner.empty();) {
        Element child;
        // readAny finds where the child ends, and checkAny then reads it again on its own to check
        // its type and descend.
        if (Error bad = inner.readAny(child)) return bad;
        if (Error bad = checkAny(child.whole, depth - 1)) return bad;
    }
    return {};
}

bool isNegative(std::string_view integer) { return !integer.empty() && (byteAt(integer, 0) & 0x80) != 0; }

std::optional<std::int64_t> nonNegativeValue(std::string_view integer) {
    if (integer.empty() || isNegative(integer)) return std::nullopt;
    // Drops the zero that only keeps the sign clear. A lone 00 becomes empty, passes the size test
    // and yields 0.
    if (byteAt(integer, 0) == 0) integer.remove_prefix(1);
    // Eight bytes with the top bit set would be 2^63 or more, which the signed result cannot hold.
    if (integer.size() > 8 || (integer.size() == 8 && (byteAt(integer, 0) & 0x80) != 0)) return std::nullopt;
    std::int64_t value = 0;
    for (std::size_t i = 0; i < integer.size(); ++i) value = value << 8 | byteAt(integer, i);
    return value;
}

namespace {

// The fixed forms: YYMMDDHHMMSSZ and YYYYMMDDHHMMSSZ, each field in range.
std::optional<std::int64_t> timeSeconds(std::string_view text, std::size_t yearDigits) {
    // Five two-digit fields and the Z make the 11, so the sizes are 13 and 15. The exact size also
    // keeps the reads of number() within the text.
    if (text.size() != yearDigits + 11 || text.back() != 'Z') return std::nullopt;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t digits) {
        int value = 0;
        for (std::size_t i = 0; i < digits; ++i) value = value * 10 + (text[at + i] - '0');
        return value;
    };
    int year = number(0, yearDigits);
    // 49 becomes 2049 and 50 becomes 1950, the split RFC 5280 sets for UTCTime.
    if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
    const int month = number(yearDigits, 2);
    const int day = number(yearDigits + 2, 2);
    const int hour = number(yearDigits + 4, 2);
    const int minute = number(yearDigits + 6, 2);
    const int second = number(yearDigits + 8, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested first because it indexes kDays. 29 February passes only in a leap year.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
        return std::nullopt;
    }
    // A second of 60 is refused, so leap seconds have no representation here.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return secondsSinceEpoch(year, month, day, hour, minute, second);
}

}  // namespace

std::optional<std::int64_t> utcTimeSeconds(std::string_view contents) { return timeSeconds(contents, 2); }
std::optional<std::int64_t> generalizedTimeSeconds(std::string_view contents) { return timeSeconds(contents, 4); }

// Days from the civil date, after H. Hinnant's days_from_civil: years
// counted from March, in 400-year eras.
std::int64_t secondsSinceEpoch(int year, int month, int day, int hour, int minute, int second) {
    // January and February join the year before, which puts the leap day at the very end of the
    // shifted year.
    const int shifted = month <= 2 ? year - 1 : year;
    // Division truncates towards zero, so the 399 makes it round down for negative years: -1 falls
    // in era -1.
    const int era = (shifted >= 0 ? shifted : shifted - 399) / 400;
    const int yearOfEra = shifted - era * 400;
    // Five months from March hold 153 days, and the rounding follows their lengths: April, one
    // month on, starts at 155 / 5 = 31.
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For the
    // latter, era 4 gives 584388 and the day of the era is 135080, so the result is 0.
    const std::int64_t days = std::int64_t{era} * 146097 + dayOfEra - 719468;
    return days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
}

// H. Hinnant's civil_from_days, the inverse of the above.
std::string isoTime(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Keeps the time of day positive before the epoch: -1 becomes day -1 with 86399 seconds,
    // 1969-12-31T23:59:59Z.
    if (rest < 0) rest += 86400, --days;
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days so that 365 divides evenly into years. On an era's last day, 146096
    // - 100 + 4 - 1 = 145999, which still gives year 399 and not 400.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March: day 30 gives 152 / 153 = 0, March, and day 31 gives 157 / 153 = 1,
    // April.
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // Undoes the shift: January and February belong to the next civil year.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    // Written by hand in the four-digit years every certificate holds: a
    // report of a large bundle writes two a certificate, and snprintf costs
    // ten times as much.
    if (year >= 0 && year <= 9999) {
        std::string text = "0000-00-00T00:00:00Z";
        const auto put = [&text](std::size_t at, std::int64_t value, std::size_t digits) {
            // Fills from the last digit back, so the zeros to the left come by themselves: 7 in
            // two digits is 07.
            for (std::size_t i = digits; i > 0; --i, value /= 10) text[at + i - 1] = static_cast<char>('0' + value % 10);
        };
        put(0, year, 4);
        put(5, month, 2);
        put(8, day, 2);
        put(11, rest / 3600, 2);
        put(14, rest / 60 % 60, 2);
        put(17, rest % 60, 2);
        return text;
    }
    // Years outside 0 to 9999 do not fit the fixed template above; here the field widens as
    // needed.
    char text[64];
    (void)std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                        static_cast<long long>(month), static_cast<long long>(day),
                        static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                        static_cast<long long>(rest % 60));
    return text;
}

bool isUcs(std::string_view text, std::size_t width) {
    // A length that is no multiple of `width` would leave a partial character, and the loop below
    // would read past the end. Empty text passes.
    if (text.size() % width != 0) return false;
    for (std::size_t at = 0; at < text.size(); at += width) {
        std::uint32_t value = 0;
        // Units are big-endian and judged one at a time, so two-byte units are not joined into
        // pairs.
        for (std::size_t i = 0; i < width; ++i) value = value << 8 | byteAt(text, at + i);
        if (!isScalarValue(value)) return false;
    }
    return true;
}

}  // namespace der
