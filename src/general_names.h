#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "der.h"
#include "error.h"

// The choices of a GeneralName (RFC 5280, 4.2.1.6), by context tag number.
enum class GeneralNameKind : int {
    otherName = 0,
    rfc822Name = 1,
    dnsName = 2,
    x400Address = 3,
    directoryName = 4,
    ediPartyName = 5,
    uri = 6,
    ipAddress = 7,
    registeredId = 8,
};

// One GeneralName as encoded: its choice and the contents of its element
// (the string of a dNSName, the address bytes of an iPAddress, the inner
// encoding of a constructed choice). A span of the input.
struct GeneralName {
    GeneralNameKind kind;
    std::string_view contents;
};

// The one reading of GeneralName, for the parser and for the checks that
// walk the names later alike: the element read from `in` must be DER, one
// of the tags [0] to [8] in the form its choice has, its contents well
// formed for that choice (IA5 strings of ASCII, an otherName of an object
// identifier and one explicitly tagged value, x400Address and ediPartyName
// checked as der::checkAny checks an element, a directoryName as checkName
// checks a Name, a registeredID by der::checkOid). The failure says what is
// wrong; `name` is set only on success.
Error readGeneralName(der::Reader& in, GeneralName& name);

// Reads the contents of a GeneralNames SEQUENCE, one entry after another,
// and calls `visit` for each in order, building nothing: a certificate may
// hold millions of entries. The first failure ends the reading; the entries
// visited before it were of a value that does not read.
Error readGeneralNames(std::string_view entries, const std::function<void(const GeneralName&)>& visit);

// readGeneralName from the front of `input`, which it drops from there;
// nullopt (and `input` untouched) when that fails.
std::optional<GeneralName> takeGeneralName(std::string_view& input);

// Reads `der` as exactly one DER GeneralNames (a SEQUENCE OF GeneralName,
// as a subject alternative name extension's value holds it) and visits its
// entries as readGeneralNames does. False at the first fault, so a caller
// drops what it gathered. An empty SEQUENCE reads (libcrypto takes it too)
// and visits nothing.
bool forEachGeneralName(std::string_view der, const std::function<void(const GeneralName&)>& visit);
