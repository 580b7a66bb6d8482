#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "check_run.h"
#include "run_timing.h"

// The report as JUnit XML, in the form Apache Ant's junit task writes and
// Jenkins and GitLab read: one <testsuite> for the run, a <testcase> per
// set, and a <failure> in each set that did not pass, its message the
// outcome ("401 certificate is valid for ..."), its type the finding id
// that decided it, its text the outcome and every finding. A set that
// passed with warnings or hints lists them in its <system-out>. The
// document is UTF-8 and holds no control character but the line feeds
// between its lines: every text is escaped as every output shows input,
// then as XML requires.

// The <testcase> element of one set, with its line end: a pure function of
// the run. `set` is the set's name as shown (escaped already).
std::string junitTestCase(const CheckRun& checkRun, std::string_view set);

// The suite as a whole: what its attributes say that no set does.
struct JUnitSuite {
    std::string name = "certcheck-report";
    std::string hostname;
    RunTiming timing;
};

// The suite's element counts its cases before it lists them: the cases are
// kept as they complete and the document is made once, at the end. It
// holds only the text it prints.
class JUnitSpool {
public:
    using Write = std::function<bool(std::string_view text)>;

    // `testCase` as junitTestCase makes it.
    void add(std::string_view testCase);
    // The document, handed to `write` a piece at a time; false when a
    // write failed.
    bool write(const JUnitSuite& suite, const Write& write) const;
    // The same, as one text.
    std::string document(const JUnitSuite& suite) const;

private:
    std::string cases_;
    std::size_t tests_ = 0, failures_ = 0;
};

// A text as XML holds it in an attribute or an element: &, <, >, " and '
// as entities; what XML 1.0 has no character for (controls, U+FFFE,
// U+FFFF, bytes that are not UTF-8) shown as escapes, as elsewhere.
std::string xmlEscaped(std::string_view text);
