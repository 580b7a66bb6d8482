#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

// A strict reader of DER (X.690 §10 and §11) over a span it never copies.
// Lengths must be definite and in their shortest form, tag numbers in their
// shortest form, and each element must fit what encloses it. Every failure
// says what is wrong ("wrong tag", "indefinite length", ...); the caller
// says where.
namespace der {

// Single-byte identifiers of the universal and context-specific tags that
// certificates use.
inline constexpr unsigned char kBoolean = 0x01;
inline constexpr unsigned char kInteger = 0x02;
inline constexpr unsigned char kBitString = 0x03;
inline constexpr unsigned char kOctetString = 0x04;
inline constexpr unsigned char kNull = 0x05;
inline constexpr unsigned char kOid = 0x06;
inline constexpr unsigned char kUtf8String = 0x0c;
inline constexpr unsigned char kPrintableString = 0x13;
inline constexpr unsigned char kIa5String = 0x16;
inline constexpr unsigned char kUtcTime = 0x17;
inline constexpr unsigned char kGeneralizedTime = 0x18;
inline constexpr unsigned char kSequence = 0x30;
inline constexpr unsigned char kSet = 0x31;
inline constexpr unsigned char kConstructed = 0x20;
inline constexpr unsigned char kContext = 0x80;  // [n] primitive; | kConstructed for [n] constructed

// One element: its whole encoding, its contents, and its first identifier
// byte (for a tag number above 30, the byte that announces the number).
struct Element {
    std::string_view whole;
    std::string_view contents;
    unsigned char tag = 0;
    bool constructed() const { return (tag & kConstructed) != 0; }
};

class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    bool empty() const { return in_.empty(); }
    // What is left to read.
    std::string_view rest() const { return in_; }
    // Whether the next element starts with this identifier byte.
    bool next(unsigned char tag) const { return !in_.empty() && static_cast<unsigned char>(in_.front()) == tag; }

    // Reads the next element, whatever its tag.
    Error readAny(Element& element);
    // Reads the next element, which must carry this single-byte tag.
    Error read(unsigned char tag, std::string_view& contents, std::string_view* whole = nullptr);
    // Reads an element of this tag when it comes next; leaves `present` false
    // otherwise.
    Error readOptional(unsigned char tag, bool& present, std::string_view& contents,
                       std::string_view* whole = nullptr);
    // Fails when anything is left.
    Error finish() const;

private:
    bool nextConstructedForm(unsigned char tag) const;
    Error wrongTag(unsigned char tag) const;

    std::string_view in_;
};

// Contents checks for the universal types, as X.690's DER rules have them.
// A BOOLEAN is one byte, 00 or FF.
Error checkBoolean(std::string_view contents);
// An INTEGER is at least one byte, without a redundant leading 00 or FF.
Error checkInteger(std::string_view contents);
// An OBJECT IDENTIFIER has at least one component, each in its shortest
// form, the last one complete.
Error checkOid(std::string_view contents);
// A BIT STRING is an unused-bit count of 0 to 7 followed by the bits, the
// unused ones zero; no bits at all means a count of 0.
Error checkBitString(std::string_view contents);

// Checks one whole element of any type, and everything inside it, against
// the rules above, the primitive encoding of strings, valid UTF-8, BMPString
// and UniversalString contents, and nests no deeper than `depth`. For values
// whose type is open (ANY).
Error checkAny(std::string_view element, int depth = 32);

// A non-negative INTEGER's value; absent when it is negative or larger than
// the 63 bits counted here.
std::optional<std::int64_t> nonNegativeValue(std::string_view integer);
bool isNegative(std::string_view integer);

// A UTCTime (YYMMDDHHMMSSZ, years 1950 to 2049) or GeneralizedTime
// (YYYYMMDDHHMMSSZ) as RFC 5280 §4.1.2.5 fixes their forms, in seconds since
// 1970-01-01T00:00:00Z; absent for any other form or a date that does not
// exist.
std::optional<std::int64_t> utcTimeSeconds(std::string_view contents);
std::optional<std::int64_t> generalizedTimeSeconds(std::string_view contents);

// Seconds from 1970-01-01T00:00:00Z to this UTC time of the proleptic
// Gregorian calendar; negative before. Exact for any year from 0 to 9999.
std::int64_t secondsSinceEpoch(int year, int month, int day, int hour, int minute, int second);
// "2030-01-01T00:00:00Z", the reverse of secondsSinceEpoch.
std::string isoTime(std::int64_t seconds);

// A BMPString (two bytes a character) or UniversalString (four): whole
// characters, no surrogate, nothing above U+10FFFF.
bool isUcs(std::string_view text, std::size_t width);

}  // namespace der
