// The report of a run: the input is a server bundle, checked in full
// against the sample CA, key and host name; both reports must come out,
// the JSON one parsing as JSON (so valid UTF-8) on one line.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include <nlohmann/json.hpp>

#include "check_run.h"
#include "crypto.h"
#include "json_writer.h"
#include "memory_file.h"
#include "text_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = (crypto::initialise(true), true);
    (void)initialised;
    CheckRequest request;
    request.caPath = CERTCHECK_SAMPLE_CA;
    request.certPath = memoryFile(data, size);
    request.keyPath = CERTCHECK_SAMPLE_KEY;
    request.host = "www.example.test";
    request.now = std::time(nullptr);
    const CheckRun checkRun = runChecks(request);

    const std::string json = jsonReport(checkRun);
    if (json.find('\n') != std::string::npos || !nlohmann::json::accept(json)) __builtin_trap();
    if (textReport(checkRun, true).empty()) __builtin_trap();
    return 0;
}
