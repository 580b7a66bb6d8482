/*
 * Renders check results in the chosen format and delivers them to standard output or a file. A
 * batch passes each set through setReport and then emit, which either writes the text at once or
 * hands it to a spool or summary; finish writes what was held back and commits the file. Every
 * write of report text goes through write, whose failed_ flag stays set after the first failure,
 * so later calls add nothing after a gap.
 */
#include "report_output.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "json_writer.h"
#include "message_text.h"
#include "text_writer.h"

namespace {

// write(2) may take only part of the text: if it takes 4 of 10 bytes, the loop goes on with the
// other 6. A signal's EINTR is retried, while a result of 0 counts as failure, so the loop cannot
// spin without progress.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

std::string hostName() {
    // The zeroed buffer and the length one short of it keep the name terminated even when
    // gethostname cuts it off without a terminator.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
    return escapedText(name);
}

}  // namespace

std::string setName(const IdText& id) {
    if (!id.json.empty() && id.json.front() == '"') {
        // Parsing undoes the JSON quoting, so the id "web" with its quotes becomes web, while 17
        // skips this and stays 17. Exceptions are off: text that does not parse is not a string
        // and falls through to the raw form below.
        const nlohmann::json value = nlohmann::json::parse(id.json, nullptr, /*allow_exceptions=*/false);
        if (value.is_string()) return escapedText(value.get_ref<const std::string&>());
    }
    return escapedText(id.json);
}

ReportOutput::ReportOutput(const ReportOptions& options, std::optional<OutputFile> file)
    : options_(options), file_(std::move(file)) {
    batch_ = options.manySets();
    const bool terminal = !file_ && ::isatty(STDOUT_FILENO) == 1;
    color_ = colorWanted(options.color, terminal, std::getenv("NO_COLOR"));
    if (batch_) {
        // The callback holds this, so the object must stay at one address while paced_ lives;
        // open() hands it out on the heap.
        paced_ = std::make_unique<PacedOutput>([this](std::string_view text) {
            return file_ ? file_->write(text) : writeAll(STDOUT_FILENO, text);
        });
    }
}

Result<std::unique_ptr<ReportOutput>> ReportOutput::open(const ReportOptions& options) {
    std::optional<OutputFile> file;
    if (!options.outputPath.empty()) {
        Result<OutputFile> opened = OutputFile::open(options.outputPath);
        if (!opened.ok()) return opened.error();
        file.emplace(opened.take());
    }
    // The constructor is private, so std::make_unique cannot reach it. The object keeps a
    // reference to options, which must outlive it.
    return std::unique_ptr<ReportOutput>(new ReportOutput(options, std::move(file)));
}

// The batch ends each set's report with a line end of its own.
std::string ReportOutput::setReport(const CheckRun& checkRun, const IdText& id) const {
    std::string report;
    switch (options_.format) {
        case ReportFormat::prometheus: report = prometheusSamples(checkRun, setName(id)); break;
        case ReportFormat::junit: report = junitTestCase(checkRun, setName(id)); break;
        case ReportFormat::nagios: return nagiosSetLine(checkRun, setName(id));
        // The entry travels encoded, as emitBatchText decodes it again for both the line and the
        // summary.
        case ReportFormat::text: return encodedEntry(batchTextEntry(checkRun, setName(id)));
        case ReportFormat::html: report = htmlSetRecord(checkRun, setName(id)); break;
        default: return jsonReport(checkRun, id);
    }
    if (!report.empty() && report.back() == '\n') report.pop_back();
    return report;
}

std::string ReportOutput::singleReport(const CheckRun& checkRun) const {
    const std::string set = escapedText(options_.host.empty() ? options_.certPath : options_.host);
    switch (options_.format) {
        case ReportFormat::prometheus: return prometheusSamples(checkRun, set);
        case ReportFormat::junit: return junitTestCase(checkRun, set);
        case ReportFormat::nagios: return nagiosReport(checkRun, set);
        case ReportFormat::html: return htmlSetRecord(checkRun, set);
        case ReportFormat::text: {
            const bool terminal = !file_ && ::isatty(STDOUT_FILENO) == 1;
            return textReport(checkRun, colorWanted(options_.color, terminal, std::getenv("NO_COLOR")));
        }
        case ReportFormat::json: break;
    }
    return jsonReport(checkRun) + "\n";
}

bool ReportOutput::write(std::string_view text) {
    if (failed_) return false;
    // In a batch, true means only that paced_ took the text; an error may show at a later add or
    // flush.
    if (paced_) failed_ = !paced_->add(text);
    else failed_ = file_ ? !file_->write(text) : !writeAll(STDOUT_FILENO, text);
    return !failed_;
}

bool ReportOutput::flush() {
    if (paced_ && !failed_) failed_ = !paced_->flush();
    return !failed_;
}

// A single run's Nagios report is written whole; a batch's sets are
// summarised.
bool ReportOutput::emit(const std::string& report) {
    // The line end is cut from a view, so report itself is untouched. Nothing is written here,
    // hence the plain true.
    if (options_.format == ReportFormat::nagios && batch_) {
        std::string_view line = report;
        if (line.ends_with('\n')) line.remove_suffix(1);
        nagios_.add(line);
        return true;
    }
    switch (options_.format) {
        case ReportFormat::prometheus: prometheus_.add(report); return true;
        case ReportFormat::junit: junit_.add(report); return true;
        case ReportFormat::text: return batch_ ? emitBatchText(report) : write(report);
        case ReportFormat::html: html_.add(report); return true;
        default: return write(report);
    }
}

// A set that passed is a line only when asked for; every set counts in the
// summary.
bool ReportOutput::emitBatchText(const std::string& report) {
    // Only the first line is decoded, so a line end added after the entry does no harm; without
    // one, find gives npos and substr takes everything.
    const BatchTextEntry entry = decodedEntry(std::string_view(report).substr(0, report.find('\n')));
    batchText_.add(entry);
    // Although nothing is written for this set, the caller still learns of an earlier failure.
    if (entry.code == 0 && !options_.verbose) return !failed_;
    return write(batchTextLine(entry, color_));
}

Error ReportOutput::finish(const RunTiming& timing) {
    // The sets' lines first, then what closes the report, written at once.
    (void)flush();
    // With paced_ gone, write goes straight to the file or standard output. Were it kept, the
    // closing text could still be waiting in it when the file is committed.
    paced_.reset();
    const auto writer = [this](std::string_view text) { return write(text); };
    // The Prometheus, JUnit and HTML spools are written for a single run as well, since emit adds
    // its report to them; Nagios and text close only a batch, because emit has already written the
    // single report.
    if (options_.format == ReportFormat::prometheus) (void)prometheus_.write(timing, writer);
    if (options_.format == ReportFormat::junit) (void)junit_.write({"certcheck-report", hostName(), timing}, writer);
    if (options_.format == ReportFormat::nagios && batch_) {
        (void)write(nagios_.report());
    }
    if (options_.format == ReportFormat::text && batch_) (void)write(batchText_.text(color_));
    if (options_.format == ReportFormat::html) (void)html_.write(timing, writer);
    if (file_) return file_->commit();
    if (failed_) return Error::failure("cannot write the report to standard output");
    return {};
}
