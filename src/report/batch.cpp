#include "batch.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "anchor_cache.h"
#include "line_reader.h"
#include "ordered_pool.h"
#include "scan.h"
#include "signature_cache.h"
#include "message_text.h"

namespace {

constexpr std::size_t kMaxLine = 1u << 20;

bool writeAll(int fd, const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t put = ::write(fd, text.data() + at, text.size() - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += static_cast<std::size_t>(put);
    }
    return true;
}

// What the batch has seen so far, for its exit status and summary.
struct Tally {
    std::atomic<std::size_t> sets{0};
    std::atomic<std::size_t> failed{0};
    std::mutex mutex;
    std::map<unsigned, std::size_t> byCode;
    void count(const CheckRun& report) {
        ++sets;
        if (report.outcome.code != 0) ++failed;
        std::lock_guard<std::mutex> lock(mutex);
        ++byCode[report.outcome.code];
    }
};

class Batch {
public:
    Batch(const BatchOptions& options, const ReportLine& reportLine, const PassReader& passReader)
        : options_(options), reportLine_(reportLine), passReader_(passReader) {}

    int runManifest(int manifest) {
        struct stat info {};
        if (::fstat(manifest, &info) == 0 && S_ISREG(info.st_mode)) manifestSize_ = static_cast<std::size_t>(info.st_size);
        OrderedPool pool = outputPool();
        LineReader lines(manifest, kMaxLine);
        std::size_t number = 0;
        bool written = true;
        while (written) {
            std::optional<LineReader::Line> line = lines.next();
            if (!line) break;
            ++number;
            bytesSubmitted_ = lines.bytesRead();
            if (!line->tooLong && isBlankLine(line->text)) continue;
            ManifestEntry entry = readManifestLine(line->text, line->tooLong, number, options_.defaults);
            written = pool.submit([this, entry = std::move(entry)]() mutable { return check(entry); });
        }
        written = pool.finish() && written;
        if (lines.failed()) return fail("cannot read the manifest " + escapedText(options_.manifestPath));
        return finish(written, "the manifest " + escapedText(options_.manifestPath) + " names no certificate set");
    }

    int runScan() {
        Result<std::vector<std::string>> listed = listScanSets(options_.scanPath);
        if (!listed.ok()) return fail(listed.error().message());
        std::vector<std::string> names = listed.take();
        setsToScan_ = names.size();
        started_ = std::chrono::steady_clock::now();  // the rate is of checks, not of the listing
        OrderedPool pool = outputPool();
        bool written = true;
        for (std::size_t i = 0; i < names.size() && written; ++i) {
            written = pool.submit([this, i, name = std::move(names[i])] {
                ManifestEntry entry = scanEntry(options_.scanPath, name, i + 1, options_.defaults);
                ++setsSubmitted_;
                return check(entry);
            });
        }
        written = pool.finish() && written;
        return finish(written, "the directory " + escapedText(options_.scanPath) + " holds no certificate set");
    }

private:
    OrderedPool outputPool() {
        return OrderedPool(options_.jobs, options_.jobs * 8, [this](const std::string& line) {
            if (options_.progress) showProgress(false);
            return options_.emit ? options_.emit(line) : writeAll(STDOUT_FILENO, line);
        });
    }

    int finish(bool written, const std::string& whenEmpty) {
        if (!written) return fail("cannot write the results to standard output: results were lost");
        if (tally_.sets == 0) return fail(whenEmpty);
        if (options_.progress) {
            showProgress(true);
            summary();
        }
        return tally_.failed == 0 ? 0 : 7;
    }

    // How much of the batch has gone to the threads, when that is known.
    std::optional<double> shareSubmitted() const {
        if (setsToScan_ > 0) return static_cast<double>(setsSubmitted_.load()) / static_cast<double>(setsToScan_);
        const std::size_t read = bytesSubmitted_.load();
        if (manifestSize_ == 0 || read == 0) return std::nullopt;
        return static_cast<double>(read) / static_cast<double>(manifestSize_);
    }

    std::string check(ManifestEntry& entry) {
        entry.request.now = std::time(nullptr);
        entry.request.regularFilesOnly = true;
        entry.request.anchors = &anchors_;
        entry.request.signatures = &signatures_;
        CheckRun report;
        if (entry.error) {
            report = manifestFailure(entry);
        } else {
            if (entry.passFile) entry.request.passPhrase = passReader_(*entry.passFile);
            report = runChecks(entry.request);
            if (!entry.scannedName.empty()) noteAssumedHost(report, entry.scannedName);
        }
        tally_.count(report);
        return reportLine_(report, entry.id) + "\n";
    }

    int fail(const std::string& why) {
        (void)std::fprintf(stderr, "certcheck-report: %s\n", why.c_str());
        return 2;
    }

    // One line on standard error, rewritten in place at most five times a
    // second; called by the one thread that writes results.
    void showProgress(bool last) {
        const auto now = std::chrono::steady_clock::now();
        if (!last && now - shown_ < std::chrono::milliseconds(200)) return;
        shown_ = now;
        const double seconds = std::chrono::duration<double>(now - started_).count();
        const std::size_t done = tally_.sets.load();
        std::string line = std::to_string(done) + " sets, " +
                           std::to_string(static_cast<long>(seconds > 0 ? static_cast<double>(done) / seconds : 0)) +
                           "/s, " + std::to_string(tally_.failed.load()) + " failed";
        const std::optional<double> share = shareSubmitted();
        if (!last && share && *share > 0 && *share < 1) {
            const double left = seconds * (1 - *share) / *share;
            line += ", about " + std::to_string(static_cast<long>(left) + 1) + " s left";
        }
        (void)std::fprintf(stderr, "\r%s\x1b[K%s", line.c_str(), last ? "\n" : "");
    }

    void summary() {
        std::lock_guard<std::mutex> lock(tally_.mutex);
        (void)std::fprintf(stderr, "  code  sets\n");
        for (const auto& [code, count] : tally_.byCode) (void)std::fprintf(stderr, "  %4u  %zu\n", code, count);
    }

    const BatchOptions& options_;
    const ReportLine& reportLine_;
    const PassReader& passReader_;
    Tally tally_;
    // Most sets of a fleet name the same CA and repeat its links.
    AnchorCache anchors_;
    SignatureCache signatures_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown_{};
    std::size_t manifestSize_ = 0;  // a regular file's, else 0
    std::atomic<std::size_t> bytesSubmitted_{0};
    std::size_t setsToScan_ = 0;
    std::atomic<std::size_t> setsSubmitted_{0};
};

}  // namespace

int runBatch(const BatchOptions& options, const ReportLine& reportLine, const PassReader& passReader) {
    if (!options.scanPath.empty()) return Batch(options, reportLine, passReader).runScan();
    const bool fromStdin = options.manifestPath == "-";
    const int manifest = fromStdin ? STDIN_FILENO : ::open(options.manifestPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (manifest < 0) {
        (void)std::fprintf(stderr, "certcheck-report: cannot read the manifest %s: %s\n",
                     escapedText(options.manifestPath).c_str(),
                     std::strerror(errno));
        return 2;
    }
    const int status = Batch(options, reportLine, passReader).runManifest(manifest);
    if (!fromStdin) ::close(manifest);
    return status;
}
