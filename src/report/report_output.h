#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch_text_writer.h"
#include "check_run.h"
#include "error.h"
#include "html_writer.h"
#include "json_writer.h"
#include "junit_writer.h"
#include "nagios_writer.h"
#include "output_file.h"
#include "paced_output.h"
#include "prometheus_writer.h"
#include "report_options.h"
#include "run_timing.h"

// Where a run's report goes and in what format: standard output or the
// --output file; JSON and text as each set completes (a batch's text with
// its summary at the end), Prometheus, JUnit and HTML spooled and written
// once, at the end, a batch's Nagios summary too. Nothing reaches --output's name
// unless finish() is called: a run that fails or is interrupted leaves the
// previous file as it was.
class ReportOutput {
public:
    // Fails when --output's file cannot be written (its directory missing
    // or not writable): before any set is checked.
    static Result<std::unique_ptr<ReportOutput>> open(const ReportOptions& options);

    // One set's report as the format writes it; pure, for any thread.
    std::string setReport(const CheckRun& checkRun, const IdText& id) const;
    // The report of a single run, which has no id; its set is named after
    // its host, or its bundle without one.
    std::string singleReport(const CheckRun& checkRun) const;
    // Takes reports in order; false once a write failed.
    bool emit(const std::string& report);
    // Writes what a batch has gathered of its lines so far; false once a
    // write failed.
    bool flush();
    // Writes what was spooled and gives --output's file its name.
    Error finish(const RunTiming& timing);
    // What the sets of each configuration or dump came to, for the text's
    // summary.
    void setSources(std::vector<std::string> lines) { batchText_.setSources(std::move(lines)); }
    // Under --format nagios, a batch's summarised status.
    PluginStatus batchPluginStatus() const { return nagios_.status(); }

private:
    ReportOutput(const ReportOptions& options, std::optional<OutputFile> file);
    bool write(std::string_view text);
    bool emitBatchText(const std::string& report);

    const ReportOptions& options_;
    std::optional<OutputFile> file_;
    PrometheusSpool prometheus_;
    JUnitSpool junit_;
    NagiosSummary nagios_;
    BatchTextSummary batchText_;
    bool batch_ = false, color_ = false;
    HtmlSpool html_;
    // Read and set by the thread that stops a batch on a signal too.
    std::atomic<bool> failed_ = false;
    // A batch's lines, written together (declared last: it writes to the
    // file or standard output above it until it is gone).
    std::unique_ptr<PacedOutput> paced_;
};

// A set's name in the formats that label sets: a manifest's string id
// escaped as every output shows input; any other id as its JSON text.
std::string setName(const IdText& id);
