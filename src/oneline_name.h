#pragma once

#include <optional>
#include <string>
#include <string_view>

// A Name's one-line text, byte for byte what libcrypto's X509_NAME_print_ex
// writes with XN_FLAG_ONELINE less ASN1_STRFLGS_ESC_MSB and XN_FLAG_SPC_EQ
// ("CN=www.example.com, O=Example"; " + " between the values of one RDN),
// written from the encoding without decoding the Name into libcrypto's
// objects, which costs some 30,000 instructions a name. Absent for a Name
// that checkName refuses or that holds a value this printer does not know
// how libcrypto writes (a character outside Unicode, say): the caller then
// asks libcrypto.
std::optional<std::string> onelineName(std::string_view name);
