#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_run.h"
#include "json_writer.h"
#include "manifest.h"
#include "set_list.h"

// A batch run: every set a manifest names, checked on `jobs` threads, one
// report line each on standard output in manifest order, streamed.
struct BatchOptions {
    std::string manifestPath;  // "-" for standard input
    std::string scanPath;      // in place of a manifest: a directory of sets (see scan.h)
    // In place of both: sets read whole before the batch, from the source
    // `listedSource` names ("the nginx configuration /etc/nginx/nginx.conf").
    std::optional<SetList> listed;
    std::string listedSource;
    ManifestDefaults defaults;
    std::size_t jobs = 1;
    // Progress on standard error, rewritten in place when it is a terminal
    // and plain lines otherwise (see progress_line.h), timed by `clock`;
    // the outcomes by code at the end unless the report has a summary of
    // its own.
    bool progress = false;
    bool progressTerminal = false;
    bool codeSummary = true;
    std::function<std::chrono::steady_clock::time_point()> clock = &std::chrono::steady_clock::now;
    // Where each set's report goes, in manifest order, on one thread;
    // false when it could not be written. Unset: standard output.
    std::function<bool(const std::string& report)> emit;
    // Writes what `emit` has been given and holds back: once the last set
    // is emitted, and before an interruption ends the process; false when
    // it could not be written. Unset: nothing is held.
    std::function<bool()> flush;
    // Given, once every set is written, the lines that sum up the sets of
    // each configuration or dump (source_summary.h); unset: not.
    std::function<void(const std::vector<std::string>& lines)> sourceSummary;
    // Told why the batch could not run, besides standard error; unset: not.
    std::function<void(const std::string& why)> refused;
};

// The report of one set as one line of JSON, with the set's id.
using ReportLine = std::function<std::string(const CheckRun& report, const IdText& id)>;
// Makes the request's pass-phrase reader for a pass file ("-": standard input).
using PassReader = std::function<std::function<Result<std::string>()>(const std::string& passFile)>;

// The exit status: 0 when every set passed and there was one at least, 7
// when any failed, 2 when the manifest or directory could not be read, held
// no set, or a result could not be written.
int runBatch(const BatchOptions& options, const ReportLine& reportLine, const PassReader& passReader);
