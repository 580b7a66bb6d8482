#pragma once

#include <string>
#include <string_view>

// The digest of `data` by the digest algorithm's NID; empty when libcrypto
// does not know the algorithm. SHA-2 is computed directly, without the
// provider fetch that libcrypto's one-shot functions make on first use.
std::string digestOf(int digestNid, std::string_view data);
