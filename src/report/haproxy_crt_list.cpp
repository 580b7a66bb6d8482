#include "haproxy_crt_list.h"

#include <cctype>

namespace {

bool blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

struct Cut {
    std::vector<std::string_view> words;
    std::size_t optionsBegin = 0, optionsEnd = 0;  // word indexes; 0 without options
    std::string fault;
};

// The words, and where the bracketed options begin and end, as HAProxy
// marks them: a bracket parts words as a blank does.
Cut cutWords(std::string_view line) {
    Cut cut;
    bool inWord = false;
    std::size_t start = 0;
    const auto close = [&](std::size_t at) {
        if (inWord) cut.words.push_back(line.substr(start, at - start));
        inWord = false;
    };
    for (std::size_t i = 0; i < line.size() && cut.fault.empty(); ++i) {
        const char c = line[i];
        if (blank(c)) {
            close(i);
        } else if (c == '[' || c == ']') {
            close(i);
            if (c == '[' && cut.optionsBegin != 0) cut.fault = "too many '['";
            else if (c == '[' && cut.words.empty()) cut.fault = "file must start with a cert";
            else if (c == ']' && cut.optionsEnd != 0) cut.fault = "too many ']'";
            else if (c == ']' && cut.optionsBegin == 0) cut.fault = "missing '['";
            else (c == '[' ? cut.optionsBegin : cut.optionsEnd) = cut.words.size();
        } else if (!inWord) {
            if (cut.words.size() == kCrtListWordLimit) cut.fault = "too many args";
            inWord = true;
            start = i;
        }
    }
    if (cut.fault.empty()) close(line.size());
    return cut;
}

}  // namespace

CrtListLine readCrtListLine(std::string_view line) {
    CrtListLine read;
    if (line.empty() || line.front() == '#' || line.front() == '\r') return read;
    if (line.size() > kCrtListLineLimit) {
        // In HAProxy's words, which count the line end.
        read.fault = "line too long, limit is " + std::to_string(kCrtListLineLimit + 1) + " characters";
        return read;
    }
    Cut cut = cutWords(line);
    if (!cut.fault.empty()) {
        read.fault = std::move(cut.fault);
        return read;
    }
    if (cut.words.empty()) return read;
    read.certPath = cut.words.front();
    // HAProxy's own reading: words between the file and '[' are dropped, and
    // with no ']' the options are read as filters.
    const std::size_t firstFilter = cut.optionsEnd != 0 ? cut.optionsEnd : cut.optionsBegin != 0 ? cut.optionsBegin : 1;
    for (std::size_t i = firstFilter; i < cut.words.size(); ++i) read.filters.emplace_back(cut.words[i]);
    return read;
}
