#pragma once

#include <string>
#include <string_view>

#include "error.h"

// Decrypts the body of a PEM block protected by RFC 1421 encryption, given
// the value of its "DEK-Info" header ("CIPHER,HEXIV"): the key is derived
// from the pass phrase and the IV's first eight bytes with MD5, the body is
// decrypted in CBC mode and its RFC 1423 padding removed.
Result<std::string> decryptLegacyPem(std::string_view dekInfo, std::string_view body,
                                     std::string_view passPhrase);
