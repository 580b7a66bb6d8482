#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

// One directive of an nginx configuration: its name, its arguments as
// nginx reads them (quotes taken off, escapes resolved) and, for a block,
// the directives inside it. `file` is the path its file was read by, shared
// by every directive of that file.
struct NginxDirective {
    std::string name;
    std::vector<std::string> args;
    std::shared_ptr<const std::string> file;
    std::size_t line = 0;  // of the directive's name, from 1
    bool block = false;
    std::vector<NginxDirective> children;
};

// What the reader does with an `include` directive: the directives of the
// files it names go into `into`, in the block it stands in, at `depth`.
using NginxInclude = std::function<Error(const NginxDirective& include, std::vector<NginxDirective>& into,
                                         std::size_t depth)>;

// How deeply blocks and includes may nest, together: far beyond any real
// configuration, far below what the stack holds.
inline constexpr std::size_t kMaxNginxDepth = 64;

// Parses one file's text as nginx's own reader does: directives end with
// ';', blocks are '{' '}', '#' begins a comment where a word could begin,
// a word in ' or " quotes holds any character, and a backslash escapes the
// next. Each file must balance its braces on its own, as in nginx. Only the
// directives `kept` accepts are kept, with the blocks that hold one, so a
// large configuration costs memory for its TLS sites only. A failure names
// the file and line.
Result<std::vector<NginxDirective>> parseNginxText(std::string_view text, std::shared_ptr<const std::string> file,
                                                   std::size_t depth, const NginxInclude& include,
                                                   const std::function<bool(const NginxDirective&)>& kept);

// "FILE:LINE: what": how a fault of a configuration's text is named.
std::string nginxPlace(const std::string& file, std::size_t line);
