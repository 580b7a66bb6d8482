#pragma once

#include <memory>
#include <string>
#include <string_view>

struct psl_ctx_st;

// The public suffix list as the system installs it (Debian's publicsuffix
// package, read through libpsl), so verdicts follow the list the machine
// has, which its package manager updates. Two machines with lists of
// different dates may judge the same name differently; texts that depend on
// the list name its file and date.
//
// Queries read the loaded list only and are safe from any thread.
class PublicSuffixList {
public:
    // Which part of the list a suffix is in: the ICANN section (the
    // registries' own suffixes, `com`, `co.uk`) or the private section
    // (suffixes that companies run, `github.io`).
    enum class Section { none, icann, privateSection };

    // Reads the list at `path` (libpsl's DAFSA or the plain list); a file
    // that is missing or does not read leaves the list unloaded.
    explicit PublicSuffixList(const std::string& path);

    // The installed list, read once a process, on its first use.
    static const PublicSuffixList& installed();

    bool loaded() const { return context_ != nullptr; }
    // "the public suffix list /usr/share/publicsuffix/... of 2023-02-09",
    // the date being the file's modification day (UTC), which the package
    // keeps from the list's publication.
    const std::string& description() const { return description_; }

    // The section holding `suffix` (lower-case ASCII, no trailing dot) as a
    // rule of its own, wildcard rules included; the list's implicit "*"
    // rule, which makes any unknown top-level label a suffix, does not count.
    Section sectionOf(std::string_view suffix) const;

private:
    struct Free {
        void operator()(psl_ctx_st* context) const;
    };
    std::unique_ptr<psl_ctx_st, Free> context_;
    std::string description_;
};
