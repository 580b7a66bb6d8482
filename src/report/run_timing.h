#pragma once

#include <ctime>

// When a run started and how long it took, for the formats that describe
// the run as a whole (Prometheus, JUnit) and are written once, at its end.
struct RunTiming {
    std::time_t startedAt = 0;
    double seconds = 0;
};
