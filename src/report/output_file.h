#pragma once

#include <string>
#include <string_view>

#include "error.h"

// The file --output names, replaced whole or not at all. The report is
// written into a file of no name in the target's directory (a named one
// where the file system has no such files), and takes the target's name
// only when commit() is called: a run that fails, is interrupted or dies
// leaves the previous file as it was, and a reader such as a metrics
// collector never sees half a report.
class OutputFile {
public:
    // Opens the file that will become `path`: fails (naming the path and
    // the reason) when its directory cannot be written, so that a run
    // refuses before it checks anything.
    static Result<OutputFile> open(const std::string& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&&) = delete;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // discards what was not committed

    // False once a write has failed; later writes are dropped.
    bool write(std::string_view text);
    // Gives the report the target's name, readable as a new file would be
    // (the umask's mode, not the private one it was written under). A
    // signal that arrives meanwhile is held until the file is in place or
    // discarded, so a report is never half-renamed.
    Error commit();

    const std::string& path() const { return path_; }

private:
    OutputFile(std::string path, int fd, std::string tempName) : path_(std::move(path)), fd_(fd), tempName_(std::move(tempName)) {}
    Error failure(const std::string& reason) const;

    std::string path_;
    int fd_ = -1;
    std::string tempName_;  // empty while the file has no name
    bool failed_ = false;
};
