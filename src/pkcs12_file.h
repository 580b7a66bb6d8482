#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// A PKCS #12 file (RFC 7292) as a server's material: its certificates and
// its one private key. The MAC is verified before anything inside is
// trusted; a file without one is refused, since nothing then tells a wrong
// pass phrase from damaged contents.
//
// Work bounds: the PFX is decoded as ASN.1 first (no derivation), and every
// iteration count it carries outside its encrypted parts (the MAC's, each
// encrypted content's, each shrouded key bag in plain contents) is read and
// checked before the MAC is computed; a shrouded key bag inside an
// encrypted content is checked before its own derivation. At most
// kMaxPkcs12Derivations derivations run for one file.

inline constexpr std::size_t kMaxPkcs12Derivations = 8;

struct Pkcs12Certificate {
    std::string der;
    std::string localKeyId;  // empty when the bag has none
};

struct Pkcs12Contents {
    std::vector<Pkcs12Certificate> certificates;  // in the order stored
    // The PrivateKeyInfo's DER, decrypted; empty when the file holds no key.
    // The caller wipes it after use.
    std::string privateKeyInfo;
    std::string keyLocalKeyId;
};

// Whether `contents` starts as a PFX does (a SEQUENCE holding version 3 and
// a ContentInfo): told by content, never by the file's name.
bool looksLikePkcs12(std::string_view contents);

// A failure of this kind is the key stage's (a wrong pass phrase, a MAC
// missing, a count past a limit, a key that does not decrypt); any other
// failure is the file's structure, the bundle's stage.
bool isKeyStageFailure(const Error& error);

// Reads `der` with `passPhrase` (an empty one is tried as none and as the
// empty string, as files are written both ways). `path` names the file in
// messages.
Result<Pkcs12Contents> readPkcs12(std::string_view der, std::string_view passPhrase, const std::string& path);
