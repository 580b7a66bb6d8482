#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

// The values ${NAME} takes in a configuration: its own Define lines first,
// then the envvars file's. The process environment, which httpd would look
// in next, is never read: a name neither holds stays unresolved.
struct ApacheVariables {
    std::map<std::string, std::string, std::less<>> defined, envvars;
};

struct SubstitutedLine {
    std::string text;
    std::set<std::string> unresolved;  // left as written, as httpd leaves them
};

SubstitutedLine substituteVariables(std::string_view line, const ApacheVariables& variables);

// The values an envvars file gives, read as shell assignments and never run:
// `export NAME=value` and `NAME=value` lines outside any if, case or loop,
// the value's quoting undone and its $NAME, ${NAME}, ${NAME:-word} and
// ${NAME-word} taken from what the file gave before (the default where it
// gave nothing, for it never reads the environment). A value with any other
// expansion, or an assignment made inside a condition, is not plainly a
// value: its name is left without one.
std::map<std::string, std::string, std::less<>> readEnvvars(std::string_view contents);
