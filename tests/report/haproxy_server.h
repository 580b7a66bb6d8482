#pragma once

#include <string>

// HAProxy's own check of a configuration (haproxy -c -f FILE), for tests
// that read one: every configuration they take as valid passes it, and one
// it refuses is recorded with its answer.
struct HaproxyVerdict {
    bool installed = false;
    bool valid = false;
    std::string answer;  // what it printed, standard output and error together
};

HaproxyVerdict haproxyCheck(const std::string& configPath);
