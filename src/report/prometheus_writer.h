#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "check_run.h"
#include "run_timing.h"

// The report in Prometheus's text exposition format (version 0.0.4), as
// node_exporter's textfile collector reads it. Every series is a gauge
// labelled with the set; the certificate series name the chain's
// certificates by role and depth (0 the server certificate), since a chain
// may hold more than one intermediate, and carry the long labels (subject,
// issuer, serial) on the info series only.

// The sample lines of one set, in no family order: a pure function of the
// run. `set` is the set's name as shown (escaped already).
std::string prometheusSamples(const CheckRun& checkRun, std::string_view set);

// The format wants every family as one uninterrupted group: the samples of
// each set, as they complete, are sorted into their family, and the whole
// exposition is made once, at the end. It holds only the lines it prints.
class PrometheusSpool {
public:
    static constexpr std::size_t kSetFamilies = 7;
    using Write = std::function<bool(std::string_view text)>;

    // `samples` as prometheusSamples makes them.
    void add(std::string_view samples);
    // Every family with its HELP and TYPE, then the run's own series,
    // handed to `write` a piece at a time (no second copy of a fleet's
    // report); false when a write failed.
    bool write(const RunTiming& timing, const Write& write) const;
    // The same, as one text.
    std::string exposition(const RunTiming& timing) const;

private:
    std::array<std::string, kSetFamilies> families_;
};

// A label value as the format writes it between its quotes: backslash,
// double quote and line feed escaped.
std::string prometheusLabelValue(std::string_view value);
