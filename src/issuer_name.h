#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cert_pool.h"

// Names are matched byte for byte (the issuer's name must be its issuer's
// subject as encoded). What is here only finds the certificate a message
// should point at when that match fails: no verdict rests on it.

// A Name's encoding folded so that spellings a person reads as one name
// compare equal: each string value's type ignored, ASCII letters in lower
// case, leading, trailing and repeated spaces dropped. Empty when `der` is
// not a Name.
std::optional<std::string> foldedName(std::string_view der);

// The first certificate of `pool` whose subject folds to what `nameDer`
// folds to, or null. Reads encodings only: nothing is decoded.
const Certificate* findNamesake(std::string_view nameDer, const CertPool& pool);
