#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A configuration file of Apache httpd, read as httpd reads it: one
// directive a logical line (a line that ends in a backslash goes on in the
// next), blanks around it dropped, blank lines and comments ("#" first)
// passed over. Variables are substituted in a line's text before it is cut
// into words, so the words are cut apart from the lines.
struct ApacheLine {
    std::size_t number = 0;  // where the logical line begins, from 1
    std::string text;
};

std::vector<ApacheLine> apacheLines(std::string_view contents);

// A directive's name and arguments. A section's opening keeps its "<"
// ("<VirtualHost") and its closing its "</"; the ">" that ends either is
// dropped. Quoted words ("..." or '...') lose their quotes, and a backslash
// before the quote inside them is dropped.
struct ApacheDirective {
    std::string name;
    std::vector<std::string> args;
};

ApacheDirective apacheDirective(std::string_view line);
