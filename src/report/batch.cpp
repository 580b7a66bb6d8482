/*
 * Checks many certificate sets, named by a manifest, a scanned directory or a ready list, on a
 * pool of threads and sends out a report line for each. runBatch chooses the source, the matching
 * run method submits one task per set, each task goes through check, and the pool's output
 * function counts and writes the results in order. finish turns the shared Tally into the exit
 * status: 0 when no set failed, 7 when some did, 2 when the batch itself could not be carried out.
 * A signal can call interrupt during a run, so the run methods announce their pool through publish
 * before use and withdraw it before it is destroyed.
 */
#include "batch.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "anchor_cache.h"
#include "line_reader.h"
#include "message_text.h"
#include "ordered_pool.h"
#include "pass_phrase.h"
#include "progress_line.h"
#include "scan.h"
#include "signature_cache.h"
#include "source_summary.h"
#include "stop_signals.h"

namespace {

constexpr std::size_t kMaxLine = 1u << 20;

// write may take part of the text, so the loop goes on from where it stopped and repeats a call
// that a signal broke off. A return of 0 counts as failure, since repeating it could loop without
// end.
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

// A set's report line and the code it ends with.
struct SetResult {
    std::string line;
    unsigned code = 0;
    // Where the set came from, for the summary by source.
    std::string source, site, host;
};

// What the batch has written so far, for its exit status and summary.
struct Tally {
    // The counters are atomic so that the progress text can read them without the lock; the map
    // and the summary by source need the mutex.
    std::atomic<std::size_t> sets{0};
    std::atomic<std::size_t> failed{0};
    std::mutex mutex;
    std::map<unsigned, std::size_t> byCode;
    SourceSummary bySource;
    void count(const SetResult& result) {
        ++sets;
        if (result.code != 0) ++failed;
        std::lock_guard<std::mutex> lock(mutex);
        ++byCode[result.code];
        bySource.count(result.source, result.site, result.host, result.code);
    }
};

// A finding of the set's reading: a hint among the hints, a warning under
// the stage it is declared for.
void addNote(CheckRun& report, Finding note) {
    if (note.severity == Severity::hint) {
        report.hints.push_back(std::move(note));
        return;
    }
    // The note is moved into the first check of its stage, so the search has to end there.
    const std::optional<Stage> stage = findings::listingStage(note.id);
    for (StageReport& check : report.checks) {
        if (stage && check.stage == *stage) {
            check.findings.push_back(std::move(note));
            return;
        }
    }
}

// The sets a manifest names from its start: its lines that are not blank.
// Read afresh with pread, beside the reader that is taking them.
std::size_t setsInManifest(int manifest) {
    // pread leaves the descriptor's offset alone, so counting does not disturb the LineReader on
    // the same file. inSet carries over from chunk to chunk, so a line that spans two of them
    // counts once.
    std::size_t sets = 0;
    bool inSet = false;
    std::vector<char> chunk(std::size_t{1} << 20);
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(manifest, chunk.data(), chunk.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        at += got;
        for (const char c : std::string_view(chunk.data(), static_cast<std::size_t>(got))) {
            if (c == '\n') {
                sets += inSet ? 1 : 0;
                inSet = false;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                inSet = true;
            }
        }
    }
    // A last line without a newline still names a set: "a\n\nb" gives 2.
    return sets + (inSet ? 1 : 0);
}

// Holds the state of one run. The options and both callbacks are kept by reference and must
// outlive the object.
class Batch {
    using Pool = OrderedPool<SetResult>;

public:
    Batch(const BatchOptions& options, const ReportLine& reportLine, const PassReader& passReader)
        : options_(options), reportLine_(reportLine), passReader_(passReader), started_(options.clock()),
          progress_(options.progressTerminal, options.clock, [](std::string_view text) {
              (void)std::fwrite(text.data(), 1, text.size(), stderr);
          }) {}

    int runManifest(int manifest) {
        struct stat info {};
        // Stays 0 for a pipe or terminal, which shareSubmitted and showInterrupted take to mean
        // that the end of the manifest is unknown.
        if (::fstat(manifest, &info) == 0 && S_ISREG(info.st_mode)) manifestSize_ = static_cast<std::size_t>(info.st_size);
        manifest_ = manifest;
        Pool pool = outputPool();
        // Comes after manifest_ and manifestSize_ are set: an interruption reads them under the
        // mutex once it sees the pool.
        publish(&pool);
        LineReader lines(manifest, kMaxLine);
        std::size_t number = 0;
        bool written = true;
        while (written) {
            std::optional<LineReader::Line> line = lines.next();
            if (!line) break;
            ++number;
            bytesSubmitted_ = lines.bytesRead();
            // An overlong line is not tested for blankness; it goes on as a set, with
            // readManifestLine told of its length. number has already been raised, so it counts
            // lines of the file, blank ones too.
            if (!line->tooLong && isBlankLine(line->text)) continue;
            ++setsRead_;
            ManifestEntry entry = readManifestLine(line->text, line->tooLong, number, options_.defaults);
            // The entry is moved into the task, for this loop's copy is gone before a thread may
            // take it up. A false from submit ends the reading.
            written = pool.submit([this, entry = std::move(entry)]() mutable { return check(entry); });
        }
        // finish stands first so that it runs even when written is already false; the other order
        // would skip it. The same holds for flush below.
        written = pool.finish() && written;
        if (options_.flush) written = options_.flush() && written;
        // The pool is local to this method, so its pointer must be withdrawn before the return
        // destroys it.
        publish(nullptr);
        // A manifest that broke off part way ends in status 2, even though the lines read before
        // it have their reports.
        if (lines.failed()) return fail("cannot read the manifest " + escapedText(options_.manifestPath));
        return finish(written, "the manifest " + escapedText(options_.manifestPath) + " names no certificate set");
    }

    int runScan() {
        Result<std::vector<std::string>> listed = listScanSets(options_.scanPath);
        if (!listed.ok()) return fail(listed.error().message());
        std::vector<std::string> names = listed.take();
        setsToScan_ = names.size();
        started_ = options_.clock();  // the rate is of checks, not of the listing
        Pool pool = outputPool();
        publish(&pool);
        bool written = true;
        for (std::size_t i = 0; i < names.size() && written; ++i) {
            // The entry is built on the pool's thread, not here, so this loop hands over just a
            // name and its number, counted from 1.
            written = pool.submit([this, i, name = std::move(names[i])] {
                ManifestEntry entry = scanEntry(options_.scanPath, name, i + 1, options_.defaults);
                // Raised when a thread takes the set up, so sets still waiting in the pool do not
                // count towards the share that the time left is worked out from.
                ++setsSubmitted_;
                return check(entry);
            });
        }
        written = pool.finish() && written;
        if (options_.flush) written = options_.flush() && written;
        publish(nullptr);
        return finish(written, "the directory " + escapedText(options_.scanPath) + " holds no certificate set");
    }

    // Takes the list by value, because its entries are moved into the tasks one after another.
    int runListed(SetList sets) {
        setsToScan_ = sets.sets.size();
        started_ = options_.clock();
        Pool pool = outputPool();
        publish(&pool);
        bool written = true;
        for (std::size_t i = 0; i < sets.sets.size() && written; ++i) {
            written = pool.submit([this, entry = std::move(sets.sets[i])]() mutable {
                ++setsSubmitted_;
                return check(entry);
            });
        }
        written = pool.finish() && written;
        if (options_.flush) written = options_.flush() && written;
        publish(nullptr);
        for (const std::string& line : sets.summary) (void)std::fprintf(stderr, "certcheck-report: %s\n", line.c_str());
        return finish(written, options_.listedSource + " names no certificate set");
    }

    // On SIGINT or SIGTERM: no set starts after this, the lines already
    // made leave whole and in order, nothing more is written, and the
    // process ends with 128 + the signal's number (130, 143).
    [[noreturn]] void interrupt(int signal) {
        // Held until the process ends. A run that is just finishing waits in publish, so its pool
        // cannot be destroyed while stop is using it.
        const std::lock_guard<std::mutex> lock(poolMutex_);
        if (pool_ != nullptr) (void)pool_->stop();
        // _exit runs no destructors and flushes no stdio buffers, so what the caller still holds
        // has to be flushed here.
        if (options_.flush) (void)options_.flush();
        if (options_.progress) showInterrupted();
        ::_exit(128 + signal);
    }

private:
    Pool outputPool() {
        return Pool(options_.jobs, options_.jobs * 8, [this](const SetResult& result) {
            // The result is counted before it is written, so the progress line includes the set
            // whose line is about to leave. The value returned tells the pool whether the write
            // succeeded.
            tally_.count(result);
            if (options_.progress) showProgress(false);
            return options_.emit ? options_.emit(result.line) : writeAll(STDOUT_FILENO, result.line);
        });
    }

    // The pool an interruption stops, while there is one; once it is gone
    // again, the batch has written all it had.
    void publish(Pool* pool) {
        const std::lock_guard<std::mutex> lock(poolMutex_);
        // True just on the step from a pool to none, which tells a finished batch from one that
        // has not started.
        finished_ = pool_ != nullptr && pool == nullptr;
        pool_ = pool;
    }

    // The progress line's end: how many sets have no report. Those a
    // manifest on a pipe has not sent yet are not known. Called with
    // poolMutex_ held, which orders what the batch set before publishing.
    void showInterrupted() {
        const std::size_t written = tally_.sets.load();
        // With 100 sets and 40 written this gives 60. It stops at 0, since a size_t would wrap if
        // the count came out below what was written.
        const auto left = [written](std::size_t sets) { return std::to_string(sets > written ? sets - written : 0); };
        std::string unchecked;
        if (finished_) {
            unchecked = "0 not checked";
        } else if (pool_ == nullptr) {
            unchecked = "no set checked";
        } else if (!options_.scanPath.empty() || options_.listed) {
            unchecked = left(setsToScan_) + " not checked";
        } else if (manifestSize_ > 0) {
            // The reader may be only part way through the manifest, so the whole file is counted
            // again here.
            unchecked = left(setsInManifest(manifest_)) + " not checked";
        } else {
            unchecked = left(setsRead_.load()) + " not checked and the rest of the manifest not read";
        }
        progress_.last(progressText(false) + ", interrupted: " + unchecked);
    }

    // The order decides which failure is told: lost results come before an empty batch, and an
    // empty batch is a failure, not a success with nothing to do.
    int finish(bool written, const std::string& whenEmpty) {
        if (!written) return fail("cannot write the results to standard output: results were lost");
        if (tally_.sets == 0) return fail(whenEmpty);
        if (options_.sourceSummary) {
            std::lock_guard<std::mutex> lock(tally_.mutex);
            options_.sourceSummary(tally_.bySource.lines());
        }
        if (options_.progress) {
            // Ends the progress line first, so the tables start below it.
            showProgress(true);
            if (options_.codeSummary) summary();
            sourceSummary();
        }
        return tally_.failed == 0 ? 0 : 7;
    }

    // How much of the batch has gone to the threads, when that is known.
    std::optional<double> shareSubmitted() const {
        // Scans and lists go by sets taken up, a manifest by bytes read, as its number of sets is
        // not known in advance: 25 of 100 sets, or 1 of 4 MiB, gives 0.25. A manifest on a pipe
        // gives no share.
        if (setsToScan_ > 0) return static_cast<double>(setsSubmitted_.load()) / static_cast<double>(setsToScan_);
        const std::size_t read = bytesSubmitted_.load();
        if (manifestSize_ == 0 || read == 0) return std::nullopt;
        return static_cast<double>(read) / static_cast<double>(manifestSize_);
    }

    // Runs on the pool's threads, several at a time. The request is filled in place, and the two
    // caches it points to are shared by the whole batch.
    SetResult check(ManifestEntry& entry) {
        // Taken afresh for each set, so in a long batch a set is judged by the time of its own
        // check.
        entry.request.now = std::time(nullptr);
        entry.request.regularFilesOnly = true;
        entry.request.anchors = &anchors_;
        entry.request.signatures = &signatures_;
        CheckRun report;
        // An entry that could not be read is not checked but still gets a report, so its place in
        // the output is kept.
        if (entry.error) {
            report = manifestFailure(entry);
        } else {
            if (entry.passFile && entry.passFileLines) {
                // A file of several pass phrases is read when the request's callback is called,
                // and the lambda keeps its own copy of the path. A single pass phrase is fetched
                // at once through passReader_.
                entry.request.passPhrases = [path = *entry.passFile] {
                    return readPassPhraseLines(PassPhraseFile{path, FileKinds::regularOnly});
                };
            } else if (entry.passFile) {
                entry.request.passPhrase = passReader_(*entry.passFile);
            }
            report = runChecks(entry.request);
            // These notes come after runChecks, whose result replaces the whole report and would
            // wipe out anything added before.
            if (!entry.scannedName.empty()) noteAssumedHost(report, entry.scannedName);
            for (Finding& note : entry.notes) addNote(report, std::move(note));
        }
        SetResult result;
        result.line = reportLine_(report, entry.writtenId ? IdText{*entry.writtenId} : idText(entry.id)) + "\n";
        result.code = report.outcome.code;
        if (!entry.source.empty()) {
            result.source = entry.source;
            // Without a site name the certificate and key paths stand in for it, joined by a
            // newline to keep the two apart, so sets from one source with the same pair of files
            // share a site.
            result.site = !entry.site.empty() ? entry.site : entry.request.certPath + "\n" + entry.request.keyPath;
            result.host = entry.request.host;
        }
        return result;
    }

    int fail(const std::string& why) {
        (void)std::fprintf(stderr, "certcheck-report: %s\n", why.c_str());
        if (options_.refused) options_.refused(why);
        return 2;
    }

    // Called by the one thread that writes results.
    void showProgress(bool last) {
        // The last line is written whether or not an update is due, and without an estimate of the
        // time left.
        if (last) progress_.last(progressText(false));
        else if (progress_.due()) progress_.update(progressText(true));
    }

    std::string progressText(bool withTimeLeft) const {
        const double seconds = std::chrono::duration<double>(options_.clock() - started_).count();
        const std::size_t done = tally_.sets.load();
        // The rate is cut to a whole number, and no time passed gives 0 in place of a division by
        // zero: 305 sets in 10 seconds read "305 sets, 30/s".
        std::string line = std::to_string(done) + " sets, " +
                           std::to_string(static_cast<long>(seconds > 0 ? static_cast<double>(done) / seconds : 0)) +
                           "/s, " + std::to_string(tally_.failed.load()) + " failed";
        const std::optional<double> share = shareSubmitted();
        if (withTimeLeft && share && *share > 0 && *share < 1) {
            // Assumes the rest goes at the pace so far. A quarter done after 10 seconds gives 10 *
            // 0.75 / 0.25 = 30, shown as 31 because 1 is added to the whole seconds. The test
            // above keeps a share of 0 from being divided by.
            const double left = seconds * (1 - *share) / *share;
            line += ", about " + std::to_string(static_cast<long>(left) + 1) + " s left";
        }
        return line;
    }

    void summary() {
        std::lock_guard<std::mutex> lock(tally_.mutex);
        (void)std::fprintf(stderr, "  code  sets\n");
        // The map is ordered, so the rows come out by rising code.
        for (const auto& [code, count] : tally_.byCode) (void)std::fprintf(stderr, "  %4u  %zu\n", code, count);
    }

    // A configuration's or dump's sets by their source, after the line
    // that ends the progress.
    void sourceSummary() {
        std::lock_guard<std::mutex> lock(tally_.mutex);
        for (const std::string& line : tally_.bySource.lines()) (void)std::fprintf(stderr, "  %s\n", line.c_str());
    }

    const BatchOptions& options_;
    const ReportLine& reportLine_;
    const PassReader& passReader_;
    Tally tally_;
    // Most sets of a fleet name the same CA and repeat its links.
    AnchorCache anchors_;
    SignatureCache signatures_;
    std::chrono::steady_clock::time_point started_;
    ProgressLine progress_;
    std::size_t manifestSize_ = 0;  // a regular file's, else 0
    std::atomic<std::size_t> bytesSubmitted_{0};
    std::size_t setsToScan_ = 0;
    std::atomic<std::size_t> setsSubmitted_{0};
    int manifest_ = -1;
    std::atomic<std::size_t> setsRead_{0};  // from the manifest, blank lines not counted
    // Guards pool_ and finished_, and through publish also orders the plain fields that a run sets
    // before it.
    std::mutex poolMutex_;
    Pool* pool_ = nullptr;
    bool finished_ = false;
};

}  // namespace

int runBatch(const BatchOptions& options, const ReportLine& reportLine, const PassReader& passReader) {
    // Declared before stopSignals and so destroyed after it: the handler refers to batch and must
    // be gone first.
    Batch batch(options, reportLine, passReader);
    // Before the batch starts its threads, so that none of them is struck.
    const StopSignals stopSignals([&batch](int signal) { batch.interrupt(signal); });
    if (!options.scanPath.empty()) return batch.runScan();
    if (options.listed) return batch.runListed(*options.listed);
    // Standard input belongs to the process and is left open at the end; a file opened here is
    // closed below.
    const bool fromStdin = options.manifestPath == "-";
    const int manifest = fromStdin ? STDIN_FILENO : ::open(options.manifestPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (manifest < 0) {
        const std::string why = "cannot read the manifest " + escapedText(options.manifestPath) + ": " + std::strerror(errno);
        (void)std::fprintf(stderr, "certcheck-report: %s\n", why.c_str());
        if (options.refused) options.refused(why);
        return 2;
    }
    const int status = batch.runManifest(manifest);
    // Closed after runManifest has returned, when the pool is withdrawn and an interruption no
    // longer counts the sets through this descriptor.
    if (!fromStdin) ::close(manifest);
    return status;
}
