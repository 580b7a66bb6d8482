#pragma once

#include <cstdint>
#include <string>

// A time in seconds since the epoch as RFC 3339 writes it in UTC:
// "2026-12-17T14:00:00Z". Years are written with four digits, as
// certificates can hold any year from 0 to 9999.
std::string rfc3339(std::int64_t secondsSinceEpoch);
