#pragma once

// Which checks a run makes, from which inputs were given: all four a full
// check, without the key a chain check, without the CA a pair check; any
// other combination is no mode. Both front-ends choose by this.
enum class CheckMode { full, chain, pair, none };

constexpr CheckMode chooseMode(bool ca, bool cert, bool key, bool host) {
    if (ca && cert && key && host) return CheckMode::full;
    if (ca && cert && host) return CheckMode::chain;
    if (cert && key && host) return CheckMode::pair;
    return CheckMode::none;
}

// The mode's own stages after the pre-checks: the pair when a key is given
// beside the bundle, the chain when a CA is.
constexpr bool checksPair(CheckMode mode) { return mode == CheckMode::full || mode == CheckMode::pair; }
constexpr bool checksChain(CheckMode mode) { return mode == CheckMode::full || mode == CheckMode::chain; }
