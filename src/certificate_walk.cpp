/*
 * Checks a certificate's DER against a strict profile in one forward pass and records where its
 * parts lie. walkCertificate opens the outer SEQUENCE and hands a DerReader down through the take
 * functions, each of which consumes one element and opens a nested reader for what is inside it.
 * The first mismatch ends the walk with no layout. The layout's spans point into the caller's
 * buffer, which must outlive them. The time and string helpers at the end also serve callers
 * outside the walk.
 */
#include "certificate_walk.h"

#include <cstdint>

namespace {

// libcrypto's X509_NAME decoder refuses a name longer than this; a
// certificate within it cannot hold one.
constexpr std::size_t kLongestCertificate = std::size_t{1} << 20;

// Plain char may be signed, so bytes go through this before being compared with values of 0x80 and
// above or shifted.
unsigned char byteAt(std::string_view text, std::size_t at) { return static_cast<unsigned char>(text[at]); }

// D800 to DFFF are surrogates, which are no characters by themselves; isUcs therefore refuses a
// BMPString that spells a character as a surrogate pair.
bool isCodePoint(std::uint32_t value) { return value <= 0x10ffff && (value < 0xd800 || value > 0xdfff); }

// Reads elements one after the other. Tags are single bytes; a length must
// be definite and minimal, and fit what encloses it.
class DerReader {
public:
    explicit DerReader(std::string_view in) : in_(in) {}

    bool empty() const { return in_.empty(); }
    bool next(unsigned char tag) const { return !in_.empty() && byteAt(in_, 0) == tag; }

    // Consumes one element with this tag. On failure nothing is consumed and the outputs are
    // untouched. `contents` excludes the header and `whole` includes it: for 30 82 01 0A the
    // length is 0x010A, so contents spans 266 bytes and whole 270.
    bool take(unsigned char tag, std::string_view& contents, std::string_view* whole = nullptr) {
        if (in_.size() < 2 || byteAt(in_, 0) != tag) return false;
        std::size_t length = byteAt(in_, 1);
        std::size_t header = 2;
        if (length >= 0x80) {
            const std::size_t digits = length & 0x7f;  // 0: indefinite
            // Three length bytes are enough, as the 1 MiB limit is 0x100000. The size test comes
            // before the read of byte 2, and a zero there would be a padded length.
            if (digits == 0 || digits > 3 || in_.size() < 2 + digits || byteAt(in_, 2) == 0) return false;
            length = 0;
            for (std::size_t i = 0; i < digits; ++i) length = length << 8 | byteAt(in_, 2 + i);
            // A length below 0x80 must use the short form, so 81 7F is refused.
            if (length < 0x80) return false;
            header += digits;
        }
        // The header is known to fit by now, so the subtraction cannot wrap; adding header and
        // length is left until the length has passed.
        if (in_.size() - header < length) return false;
        if (whole != nullptr) *whole = in_.substr(0, header + length);
        contents = in_.substr(header, length);
        in_.remove_prefix(header + length);
        return true;
    }

private:
    std::string_view in_;
};

// libcrypto refuses an empty integer and a redundant leading byte; only
// positive ones are taken here.
bool takeInteger(DerReader& in, std::string_view* value = nullptr) {
    std::string_view contents;
    if (!in.take(0x02, contents) || contents.empty() || byteAt(contents, 0) >= 0x80) return false;
    // A leading zero is allowed only where it keeps the number positive: 00 80 passes, 00 7F does
    // not.
    if (contents.size() > 1 && byteAt(contents, 0) == 0 && byteAt(contents, 1) < 0x80) return false;
    if (value != nullptr) *value = contents;
    return true;
}

// libcrypto refuses an empty identifier, one whose last byte continues, and
// a component that starts with a 0x80 byte (a redundant leading zero).
bool takeOid(DerReader& in, std::string_view* value = nullptr) {
    std::string_view contents;
    if (!in.take(0x06, contents) || contents.empty() || contents.size() > 64) return false;
    if ((byteAt(contents, contents.size() - 1) & 0x80) != 0) return false;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // 0x80 is redundant only at the start of a component. 55 1D 80 01 is refused, while in 81
        // 80 01 the 80 follows a continuing byte and is an ordinary middle digit.
        if (byteAt(contents, i) == 0x80 && (i == 0 || (byteAt(contents, i - 1) & 0x80) == 0)) return false;
    }
    if (value != nullptr) *value = contents;
    return true;
}

// Covers RSA with its NULL, elliptic curve keys with a curve identifier, and algorithms with no
// parameter. Structured parameters, such as those of RSA-PSS, fail here, and with them the whole
// walk.
bool takeAlgorithm(DerReader& in) {
    std::string_view contents;
    if (!in.take(0x30, contents)) return false;
    DerReader fields(contents);
    if (!takeOid(fields)) return false;
    std::string_view parameter;
    if (fields.next(0x05)) {
        if (!fields.take(0x05, parameter) || !parameter.empty()) return false;
    } else if (!fields.empty() && !takeOid(fields)) {
        return false;
    }
    return fields.empty();
}

// The fixed forms: YYMMDDHHMMSSZ and YYYYMMDDHHMMSSZ, each field in range.
std::optional<std::int64_t> readTime(std::string_view text, std::size_t yearDigits) {
    // Eleven is ten digits from month to second plus the Z, so the text is 13 characters with a
    // two-digit year and 15 with four.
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
    // Two-digit years cover 1950 to 2049: 49 is 2049 and 50 is 1950.
    if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
    const int month = number(yearDigits, 2);
    const int day = number(yearDigits + 2, 2);
    const int hour = number(yearDigits + 4, 2);
    const int minute = number(yearDigits + 6, 2);
    const int second = number(yearDigits + 8, 2);
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested first because it indexes kDays. February gains its extra day here, so 29
    // February passes in 2000 but not in 1900.
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) {
        return std::nullopt;
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    return secondsSinceEpoch(year, month, day, hour, minute, second);
}

bool takeTime(DerReader& in, std::int64_t& seconds) {
    std::string_view contents;
    // 0x17 is UTCTime and 0x18 GeneralizedTime. Any other tag makes the take below fail.
    const bool utc = in.next(0x17);
    if (!in.take(utc ? 0x17 : 0x18, contents)) return false;
    const std::optional<std::int64_t> read = readTime(contents, utc ? 2 : 4);
    if (read) seconds = *read;
    return read.has_value();
}

bool isPrintableString(std::string_view text) {
    constexpr std::string_view kMarks = " '()+,-./:=?";
    for (char c : text) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // A character outside the set, such as an underscore or an asterisk, ends the walk, even
        // though the certificate may still decode elsewhere.
        if (!alphanumeric && kMarks.find(c) == std::string_view::npos) return false;
    }
    return true;
}

bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// The string types whose conversion to UTF-8, which libcrypto's X509_NAME
// makes of every value, cannot fail for these contents.
bool takeNameString(DerReader& in) {
    std::string_view text;
    if (in.next(0x13)) return in.take(0x13, text) && isPrintableString(text);
    if (in.next(0x16)) return in.take(0x16, text) && isAscii(text);
    return in.take(0x0c, text) && isUtf8(text);
}

// SEQUENCE OF non-empty SET OF SEQUENCE { OBJECT IDENTIFIER, string }.
bool takeName(DerReader& in, std::string_view& whole) {
    std::string_view contents;
    if (!in.take(0x30, contents, &whole)) return false;
    // An empty name is accepted, as the loop then does not run, but an empty set inside a name is
    // not.
    for (DerReader rdns(contents); !rdns.empty();) {
        std::string_view rdn;
        if (!rdns.take(0x31, rdn) || rdn.empty()) return false;
        for (DerReader entries(rdn); !entries.empty();) {
            std::string_view entry;
            if (!entries.take(0x30, entry)) return false;
            DerReader fields(entry);
            if (!takeOid(fields) || !takeNameString(fields) || !fields.empty()) return false;
        }
    }
    return true;
}

// libcrypto refuses an empty BIT STRING and one that claims more than seven
// unused bits; keys and signatures here have none.
bool takeBits(DerReader& in) {
    std::string_view contents;
    // The first content byte counts the unused bits, so 03 02 00 FF is accepted and 03 02 04 F0 is
    // not.
    return in.take(0x03, contents) && !contents.empty() && byteAt(contents, 0) == 0;
}

// [3] EXPLICIT SEQUENCE OF SEQUENCE { OBJECT IDENTIFIER, BOOLEAN OPTIONAL, OCTET STRING }.
bool takeExtensions(DerReader& in, CertificateLayout& layout) {
    std::string_view wrapper;
    std::string_view list;
    if (!in.take(0xa3, wrapper)) return false;
    DerReader outer(wrapper);
    if (!outer.take(0x30, list) || !outer.empty() || list.empty()) return false;
    for (DerReader extensions(list); !extensions.empty();) {
        std::string_view extension;
        std::string_view oid;
        std::string_view critical;
        std::string_view value;
        if (!extensions.take(0x30, extension)) return false;
        DerReader fields(extension);
        if (!takeOid(fields, &oid)) return false;
        // The flag may be left out, which leaves `critical` empty and means false. When written it
        // must be 00 or FF, the two forms DER gives a BOOLEAN; an explicit 00 is accepted as
        // false.
        if (fields.next(0x01)) {
            if (!fields.take(0x01, critical) || critical.size() != 1) return false;
            if (byteAt(critical, 0) != 0 && byteAt(critical, 0) != 0xff) return false;
        }
        if (!fields.take(0x04, value) || !fields.empty()) return false;
        layout.extensions.push_back({oid, !critical.empty() && byteAt(critical, 0) == 0xff, value});
    }
    return true;
}

bool takeVersion(DerReader& in, long& number) {
    std::string_view wrapper;
    std::string_view version;
    if (!in.take(0xa0, wrapper)) return false;
    DerReader inner(wrapper);
    // The encoded number is one less than the version: 02 01 02 is version 3. Without the wrapper
    // takeTbs does not call this, and the layout keeps its default of 1.
    if (!takeInteger(inner, &version) || !inner.empty() || version.size() != 1 || byteAt(version, 0) > 2) return false;
    number = byteAt(version, 0) + 1;
    return true;
}

bool takeTbs(DerReader& in, CertificateLayout& layout) {
    std::string_view contents;
    std::string_view validity;
    std::string_view keyInfo;
    if (!in.take(0x30, contents, &layout.tbs)) return false;
    DerReader fields(contents);
    if (fields.next(0xa0) && !takeVersion(fields, layout.version)) return false;
    // The fields are taken in the order the standard fixes, each call starting where the last one
    // stopped, so these calls cannot be reordered.
    if (!takeInteger(fields) || !takeAlgorithm(fields) || !takeName(fields, layout.issuer)) return false;
    if (!fields.take(0x30, validity, &layout.validity)) return false;
    DerReader times(validity);
    if (!takeTime(times, layout.notBefore) || !takeTime(times, layout.notAfter) || !times.empty()) return false;
    if (!takeName(fields, layout.subject) || !fields.take(0x30, keyInfo, &layout.spki)) return false;
    DerReader key(keyInfo);
    if (!takeAlgorithm(key) || !takeBits(key) || !key.empty()) return false;
    // Whatever follows the key must be the extensions. A unique identifier carries another tag, so
    // it is refused here.
    if (!fields.empty() && !takeExtensions(fields, layout)) return false;
    return fields.empty();
}

}  // namespace

std::optional<CertificateLayout> walkCertificate(std::string_view der) {
    if (der.size() > kLongestCertificate) return std::nullopt;
    CertificateLayout layout;
    DerReader in(der);
    std::string_view contents;
    // Bytes after the outer SEQUENCE are refused, so the layout accounts for the whole input.
    if (!in.take(0x30, contents) || !in.empty()) return std::nullopt;
    DerReader fields(contents);
    if (!takeTbs(fields, layout) || !takeAlgorithm(fields) || !takeBits(fields) || !fields.empty()) {
        return std::nullopt;
    }
    return layout;
}

// Days from the civil date, after H. Hinnant's days_from_civil: years
// counted from March, in 400-year eras.
std::int64_t secondsSinceEpoch(int year, int month, int day, int hour, int minute, int second) {
    const int shifted = month <= 2 ? year - 1 : year;
    // Integer division rounds toward zero, so negative years are shifted to round down: -1 gives
    // era -1 and year 399 of that era.
    const int era = (shifted >= 0 ? shifted : shifted - 399) / 400;
    const int yearOfEra = shifted - era * 400;
    // With March as month 0 the leap day falls at the year's end, and (153 * m + 2) / 5 gives the
    // days before month m: 0 for March, 31 for April, 61 for May.
    const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 146097 is the days in 400 years, and 719468 the days from 0000-03-01 to 1970-01-01. For
    // 1970-01-01 itself the era is 4 and the day of the era 135080, so 584388 + 135080 - 719468
    // gives 0.
    const std::int64_t days = std::int64_t{era} * 146097 + dayOfEra - 719468;
    return days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
}

bool isUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char lead = byteAt(text, at);
        std::size_t extra = 0;
        std::uint32_t value = 0;
        std::uint32_t least = 0;
        if (lead < 0x80) {
            ++at;
            continue;
        }
        if ((lead & 0xe0) == 0xc0) {
            // `least` is the smallest value that needs this many bytes; a smaller result means an
            // overlong form.
            extra = 1, value = lead & 0x1f, least = 0x80;
        } else if ((lead & 0xf0) == 0xe0) {
            extra = 2, value = lead & 0x0f, least = 0x800;
        } else if ((lead & 0xf8) == 0xf0) {
            extra = 3, value = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // The lead byte and all its followers must lie within the text, which keeps the reads
        // below in bounds.
        if (text.size() - at <= extra) return false;
        for (std::size_t i = 1; i <= extra; ++i) {
            const unsigned char next = byteAt(text, at + i);
            if ((next & 0xc0) != 0x80) return false;
            value = value << 6 | (next & 0x3f);
        }
        // E0 80 AF decodes to 0x2F, below 0x800, and is refused as overlong; ED A0 80 gives the
        // surrogate D800, and F4 90 80 80 gives 0x110000, past the last code point.
        if (value < least || !isCodePoint(value)) return false;
        at += extra + 1;
    }
    return true;
}

// `width` must not be zero, as it divides, and must be at most 4 for a character to fit 32 bits.
// Bytes are read high end first, so 00 41 at width 2 is U+0041. Empty text passes.
bool isUcs(std::string_view text, std::size_t width) {
    if (text.size() % width != 0) return false;
    for (std::size_t at = 0; at < text.size(); at += width) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) value = value << 8 | byteAt(text, at + i);
        if (!isCodePoint(value)) return false;
    }
    return true;
}
