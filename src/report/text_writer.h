#pragma once

#include <string>

#include "check_run.h"

// The report of one run for a person at a terminal: a line per check, in
// stage order, starting with PASS, FAIL or SKIP and giving the facts an
// operator looks for (each certificate's subject and days left, the host,
// the key and the certificate it belongs to, the chain), then the hints, and
// last "outcome: CODE MESSAGE". Lines end with LF. With `color`, the status
// words are coloured (PASS green, FAIL red, SKIP dim) by ANSI escapes.
std::string textReport(const CheckRun& checkRun, bool color);

// Whether the summary is coloured: `always` and `never` decide; `automatic`
// colours a terminal, unless NO_COLOR is set to something (`noColor` is its
// value, null when unset).
enum class ColorChoice;
bool colorWanted(ColorChoice choice, bool stdoutIsTerminal, const char* noColor);
