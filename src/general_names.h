#pragma once

#include <functional>
#include <optional>
#include <string_view>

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

// Reads one GeneralName from the front of `input` and drops it from there;
// nullopt (and `input` untouched) when the front is not one in DER: a
// definite minimal length that fits, one of the tags [0] to [8] with the
// form its choice has (primitive strings, constructed otherName,
// x400Address, directoryName and ediPartyName, each of well-formed elements,
// a directoryName down to its attribute types; a registeredID that is a
// well-formed object identifier).
std::optional<GeneralName> takeGeneralName(std::string_view& input);

// Reads `der` as exactly one DER GeneralNames (a SEQUENCE OF GeneralName,
// as a subject alternative name extension's value holds it) and calls
// `visit` for each entry in order, building nothing: a certificate may hold
// millions of entries. False at the first fault; the entries visited before
// it were of a value that does not read, so a caller drops what it gathered.
// An empty SEQUENCE reads (libcrypto takes it too) and visits nothing.
bool forEachGeneralName(std::string_view der, const std::function<void(const GeneralName&)>& visit);
