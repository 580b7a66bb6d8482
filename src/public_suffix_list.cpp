/*
 * Loads a public suffix list through libpsl and tells which of its sections holds a suffix.
 * installed() tries the packaged files in order and keeps the first that loads for the life of the
 * process. A list that did not load can still be used: it has a description, and sectionOf answers
 * Section::none.
 */
#include "public_suffix_list.h"

#include <libpsl.h>
#include <sys/stat.h>

#include <ctime>
#include <string>

namespace {

// Debian's publicsuffix package ships the list compiled to libpsl's DAFSA
// (quick to load) beside the plain text.
constexpr const char* kInstalledPaths[] = {
    "/usr/share/publicsuffix/public_suffix_list.dafsa",
    "/usr/share/publicsuffix/public_suffix_list.dat",
};

std::string modificationDay(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return "an unknown date";
    std::tm parts{};
    const std::time_t at = status.st_mtime;
    if (gmtime_r(&at, &parts) == nullptr) return "an unknown date";
    char text[16];
    if (std::strftime(text, sizeof text, "%Y-%m-%d", &parts) == 0) return "an unknown date";
    return text;
}

}  // namespace

void PublicSuffixList::Free::operator()(psl_ctx_st* context) const { psl_free(context); }

// context_ is declared before description_, so it is set by the time the description reads it. An
// unloaded list is described without a date.
PublicSuffixList::PublicSuffixList(const std::string& path)
    : context_(psl_load_file(path.c_str())),
      description_("the public suffix list " + path + (context_ ? " of " + modificationDay(path) : std::string())) {}

const PublicSuffixList& PublicSuffixList::installed() {
    // A function's static is initialised once, whichever thread asks first.
    static const PublicSuffixList list = [] {
        for (const char* path : kInstalledPaths) {
            PublicSuffixList candidate(path);
            if (candidate.loaded()) return candidate;
        }
        // Nothing loaded, so the list stays unloaded and its description names the first path.
        return PublicSuffixList(kInstalledPaths[0]);
    }();
    return list;
}

PublicSuffixList::Section PublicSuffixList::sectionOf(std::string_view suffix) const {
    if (!context_ || suffix.empty()) return Section::none;
    // libpsl takes a C string, and a string_view need not end in a null byte.
    const std::string name(suffix);
    if (psl_is_public_suffix2(context_.get(), name.c_str(), PSL_TYPE_ICANN | PSL_TYPE_NO_STAR_RULE) != 0) {
        return Section::icann;
    }
    if (psl_is_public_suffix2(context_.get(), name.c_str(), PSL_TYPE_PRIVATE | PSL_TYPE_NO_STAR_RULE) != 0) {
        return Section::privateSection;
    }
    return Section::none;
}
