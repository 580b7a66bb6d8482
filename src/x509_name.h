#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "der.h"
#include "error.h"

// RFC 5280's Name, read from its encoding: a SEQUENCE OF RelativeDistinguishedName,
// each a non-empty SET OF AttributeTypeAndValue { type OBJECT IDENTIFIER, value ANY }.
// Issuer and subject are compared as encoded, so nothing here takes part in
// chaining; the text is for messages only.

// Checks the whole encoding of a Name: DER throughout (the values by
// der::checkAny), each value one of the directory string types or an
// IA5String (UTF-8 and the two- and four-byte types holding whole, valid
// characters), the whole at most 1 MiB. The order of a multi-valued RDN's SET is not checked:
// issuers get it wrong, and names are compared as encoded.
Error checkName(std::string_view name);

// Checks the contents of one RelativeDistinguishedName's SET, as above.
Error checkRelativeName(std::string_view contents);

// The value of the last attribute of this type (the contents of its OBJECT
// IDENTIFIER), in a Name that checkName accepted.
std::optional<der::Element> lastAttribute(std::string_view name, std::string_view type);

// The values of every attribute of this type, in the Name's order.
std::vector<der::Element> attributeValues(std::string_view name, std::string_view type);

// The value of a name attribute as UTF-8, converted by libcrypto from the
// string type its tag names; absent for a value of another type.
std::optional<std::string> attributeText(const der::Element& value);

// "CN=www.example.com, O=Example", for messages: libcrypto's one-line form,
// its controls, bidi controls and separators escaped as escapedText escapes
// them (message_text.h); "(unprintable name)" should libcrypto fail to
// build it.
std::string nameLine(std::string_view name);
