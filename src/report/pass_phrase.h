#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "error.h"
#include "file_reader.h"

// Where the pass phrase of an encrypted key comes from. It never comes from
// the command line, where every user of the machine can read it.
struct PassPhraseFile {
    std::string path;  // "-" is standard input
    // A manifest's pass file is read only when regular: a FIFO no one
    // writes, or a terminal, would hold the whole batch up.
    FileKinds kinds = FileKinds::readable;
};
struct PassPhraseDescriptor {
    int fd = -1;
};
using PassPhraseSource = std::variant<std::monostate, PassPhraseFile, PassPhraseDescriptor>;

// The most bytes read from a source: the pass phrase and its line end must
// fit in them.
inline constexpr std::size_t kMaxPassPhraseRead = std::size_t{64} * 1024;

// The first line of the source, without its LF and a CR before it; an empty
// first line, an empty source and no source at all mean no pass phrase (an
// empty string). A source that cannot be read, or whose first line does not
// end within kMaxPassPhraseRead bytes, is an error naming it. Every buffer
// but the returned string is wiped before this returns.
Result<std::string> readPassPhrase(const PassPhraseSource& source);

// Every line of the source, each without its LF and a CR before it, for a
// server that tries the lines of a pass phrase file in order (nginx's
// ssl_password_file); an empty source is one empty phrase. The source must
// end within kMaxPassPhraseRead bytes. Every buffer but the returned
// strings is wiped.
Result<std::vector<std::string>> readPassPhraseLines(const PassPhraseSource& source);

// The source as messages name it: the path, "standard input" or
// "descriptor N".
std::string passPhraseSourceName(const PassPhraseSource& source);
