// The driver of certcheck-report: reads the command line, runs the
// checks and writes its report. Every check lives in the core.

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <ctime>
#include <string>
#include <thread>

#include <unistd.h>

#include "batch.h"
#include "crypto.h"
#include "ct_log_list_reader.h"
#include "check_run.h"
#include "configured_sets.h"
#include "json_writer.h"
#include "message_text.h"
#include "nagios_writer.h"
#include "pass_phrase.h"
#include "report_options.h"
#include "report_output.h"

namespace {

// Under --format nagios, a run that cannot be made is the plugin's UNKNOWN,
// said on standard output, the one stream a monitoring system shows.
bool nagiosFormat = false;

int unknown(const std::string& reason) {
    (void)std::fputs(nagiosUnknown(reason).c_str(), stdout);
    (void)std::fflush(stdout);
    return static_cast<int>(PluginStatus::unknown);
}

[[noreturn]] void refuseCommandLine(const std::string& reason) {
    if (nagiosFormat) std::exit(unknown(reason));
    (void)std::fprintf(stderr, "certcheck-report: %s\nTry 'certcheck-report --help' for more information.\n",
                 escapedPrintedText(reason).c_str());
    std::exit(2);
}

int failed(const Error& error) {
    if (nagiosFormat) return unknown(error.message());
    (void)std::fprintf(stderr, "certcheck-report: %s\n", error.message().c_str());
    return 2;
}

[[noreturn]] void printAndExit(const std::string& text) {
    (void)std::fputs(text.c_str(), stdout);
    std::exit(std::fflush(stdout) == 0 ? 0 : 2);
}

CheckRequest requestOf(const ReportOptions& options, const std::shared_ptr<const CtLogList>& ctLogs) {
    CheckRequest request;
    request.caPath = options.caPath;
    request.caStorePath = options.caStorePath;
    request.profile = options.profile;
    request.ctLogs = ctLogs;
    request.certPath = options.certPath;
    request.keyPath = options.keyPath;
    request.host = options.host;
    request.crlPaths = options.crlPaths;
    request.ocspPaths = options.ocspPaths;
    request.marginDays = options.marginDays;
    request.expiryBand = options.expiryBand;
    request.now = std::time(nullptr);
    request.standardInput = true;
    if (!std::holds_alternative<std::monostate>(options.passPhrase)) {
        request.passPhrase = [source = options.passPhrase] { return readPassPhrase(source); };
    }
    return request;
}

BatchOptions batchOf(const ReportOptions& options, const std::shared_ptr<const CtLogList>& ctLogs) {
    BatchOptions batch;
    batch.manifestPath = options.batchPath;
    batch.scanPath = options.scanPath;
    batch.defaults.ca = options.caPath;
    batch.defaults.caStore = options.caStorePath;
    batch.defaults.profile = options.profile;
    batch.defaults.crlPaths = options.crlPaths;
    batch.defaults.ocspPaths = options.ocspPaths;
    batch.defaults.ctLogs = ctLogs;
    batch.defaults.marginDays = options.marginDays;
    batch.defaults.expiryBand = options.expiryBand;
    batch.defaults.fromStandardInput = options.batchPath == "-" || options.kubernetesPath == "-";
    const std::size_t slash = options.batchPath.rfind('/');
    if (!batch.defaults.fromStandardInput && slash != std::string::npos) {
        batch.defaults.directory = options.batchPath.substr(0, slash == 0 ? 1 : slash);
    }
    const unsigned cpus = std::thread::hardware_concurrency();
    batch.jobs = options.jobs != 0 ? options.jobs : (cpus == 0 ? 1 : cpus);
    batch.progressTerminal = ::isatty(STDERR_FILENO) == 1;
    batch.progress = options.progress.value_or(batch.progressTerminal);
    batch.codeSummary = options.format != ReportFormat::text;
    return batch;
}

// What a batch of configured sets names in its messages.
std::string configuredSource(const ReportOptions& options) {
    const std::size_t files = options.nginxPaths.size() + options.apachePaths.size() + options.haproxyPaths.size() +
                              (options.kubernetesPath.empty() ? 0 : 1);
    if (files > 1) return "the configurations given";
    std::string source;
    if (!options.nginxPaths.empty()) source = "the nginx configuration " + options.nginxPaths[0];
    else if (!options.apachePaths.empty()) source = "the Apache configuration " + options.apachePaths[0];
    else if (!options.haproxyPaths.empty()) source = "the HAProxy configuration " + options.haproxyPaths[0];
    else source = "the Kubernetes dump " + options.kubernetesPath;
    return escapedText(source);
}

// Each line names its own profile; the report says which one judged it.
ReportLine batchReportLine(const ReportOutput& output) {
    return [&output](const CheckRun& checkRun, const IdText& id) { return output.setReport(checkRun, id); };
}

PassReader passReader() {
    return [](const std::string& passFile) -> std::function<Result<std::string>()> {
        PassPhraseSource source = PassPhraseFile{passFile, FileKinds::regularOnly};
        return [source] { return readPassPhrase(source); };
    };
}

int runReport(int argc, char** argv) {
    Result<ReportOptions> parsed = parseReportOptions(argc, argv);
    if (!parsed.ok()) refuseCommandLine(parsed.error().message());
    const ReportOptions& options = parsed.value();
    if (options.action == ReportOptions::Action::help) printAndExit(reportUsage());
    if (options.action == ReportOptions::Action::version) printAndExit("certcheck-report " CERTCHECK_VERSION "\n");

    // Messages must read as certcheck's with -debug, which loads libcrypto's
    // error strings.
    crypto::initialise(/*withErrorStrings=*/true);
    // Read once, before any set: a list that does not read is the command
    // line's fault, and no set is checked without it.
    std::shared_ptr<const CtLogList> ctLogs;
    if (!options.ctLogListPath.empty()) {
        Result<CtLogList> read = readCtLogList(options.ctLogListPath);
        if (!read.ok()) return failed(read.error());
        ctLogs = std::make_shared<const CtLogList>(read.take());
    }
    Result<std::unique_ptr<ReportOutput>> opened = ReportOutput::open(options);
    if (!opened.ok()) return failed(opened.error());
    ReportOutput& output = *opened.value();
    const auto started = std::chrono::steady_clock::now();
    const auto timing = [&started, startedAt = std::time(nullptr)] {
        return RunTiming{startedAt, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
    };
    if (options.manySets()) {
        BatchOptions batch = batchOf(options, ctLogs);
        if (options.configuredSets()) {
            Result<SetList> sets = readConfiguredSets(options, batch.defaults);
            if (!sets.ok()) return failed(sets.error());
            batch.listed = sets.take();
            batch.listedSource = configuredSource(options);
        }
        batch.emit = [&output](const std::string& report) { return output.emit(report); };
        batch.flush = [&output] { return output.flush(); };
        if (options.format == ReportFormat::text) {
            batch.sourceSummary = [&output](const std::vector<std::string>& lines) { output.setSources(lines); };
        }
        std::string refusal;
        if (nagiosFormat) batch.refused = [&refusal](const std::string& why) { refusal = why; };
        const int status = runBatch(batch, batchReportLine(output), passReader());
        // A batch that could not be read or written has no report to keep.
        if (status != 0 && status != 7) {
            if (!nagiosFormat) return status;
            return unknown(!refusal.empty() ? refusal
                           : status == 2 ? std::string("the results could not be written")
                                         : "interrupted by " + std::string(status == 130 ? "SIGINT" : "SIGTERM"));
        }
        if (Error e = output.finish(timing())) return failed(e);
        return nagiosFormat ? static_cast<int>(output.batchPluginStatus()) : status;
    }
    const CheckRun checkRun = runChecks(requestOf(options, ctLogs));
    (void)output.emit(output.singleReport(checkRun));
    // The exit status is the verdict; a failed write to standard output
    // cannot change it. A file asked for and not written is the run's
    // failure.
    if (Error e = output.finish(timing()); e && !options.outputPath.empty()) return failed(e);
    return nagiosFormat ? static_cast<int>(pluginStatus(checkRun)) : checkRun.outcome.exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (a closed pipe) must not turn a verdict into a
    // signal death.
    (void)std::signal(SIGPIPE, SIG_IGN);
    // Nothing in the tool throws; memory running out can, and then no report
    // is written and no verdict given.
    nagiosFormat = asksForNagios(argc, argv);
    try {
        return runReport(argc, argv);
    } catch (const std::exception& e) {
        if (nagiosFormat) return unknown(e.what());
        (void)std::fprintf(stderr, "certcheck-report: %s\n", e.what());
        return 2;
    }
}
