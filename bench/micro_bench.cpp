// In-process costs of the steps a run takes, on the workloads of the
// whole-process benchmark. Usage: certcheck_bench WORKLOAD_ROOT [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "certificates.h"
#include "crypto.h"
#include "file_reader.h"
#include "legacy_pem.h"
#include "pem.h"

namespace {

// Times the steps of a certificate check one by one and then all together, against workload
// directories under one shared root. main sets root before any benchmark runs, because each one
// builds its file names from it through path. What a benchmark does ahead of its timing loop is
// left out of the result; what it does inside, file reading included, is counted.
std::string root;

std::string path(const std::string& workload, const std::string& file) { return root + "/" + workload + "/" + file; }

// Splits each line at its first '=', so "pass=a=b" gives the value "a=b". Lines without '=' are
// skipped and a repeated name keeps its last value. A file that cannot be opened gives an empty
// map, and the callers' [] lookups then yield empty strings.
std::map<std::string, std::string> params(const std::string& workload) {
    std::map<std::string, std::string> values;
    std::ifstream in(path(workload, "params"));
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

void pemReading(benchmark::State& state, const std::string& workload) {
    std::string contents;
    // Once an error is set here the timing loop runs no iterations, so no return is needed.
    if (readFile(path(workload, "bundle.pem"), contents)) state.SkipWithError("cannot read bundle");
    for (auto _ : state) {
        std::size_t blocks = 0;
        // Each call resumes at the rest left by the one before, until no block comes back.
        for (PemDecoded next = decodePem(contents); next.block; next = decodePem(next.rest)) ++blocks;
        benchmark::DoNotOptimize(blocks);
    }
}

void bundleLoading(benchmark::State& state, const std::string& workload) {
    for (auto _ : state) {
        Certificates c;
        if (c.getCerts(path(workload, "bundle.pem"))) state.SkipWithError("bundle did not load");
        benchmark::DoNotOptimize(c.interCerts);
    }
}

// Loading happens once, so only checkChain is timed, repeatedly on the same object and at the same
// moment.
void chainVerification(benchmark::State& state, const std::string& workload) {
    Certificates c;
    c.hostname = params(workload)["host"];
    if (c.getCA(path(workload, "ca.pem")) || c.getCerts(path(workload, "bundle.pem"))) {
        state.SkipWithError("material did not load");
        return;
    }
    const std::time_t now = std::time(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(c.checkChain(now));
}

// The same search under the web profile's rules.
void webChainVerification(benchmark::State& state, const std::string& workload) {
    Certificates c;
    c.hostname = params(workload)["host"];
    c.profile = VerificationProfile::webPki();
    if (c.getCA(path(workload, "ca.pem")) || c.getCerts(path(workload, "bundle.pem"))) {
        state.SkipWithError("material did not load");
        return;
    }
    const std::time_t now = std::time(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(c.checkChain(now));
}

void keyLoading(benchmark::State& state, const std::string& workload) {
    const std::string pass = params(workload)["pass"];
    for (auto _ : state) {
        // A new object for each iteration makes every pass read and decode the key again.
        Certificates c;
        if (c.getKey(path(workload, "key.pem"), pass)) state.SkipWithError("key did not load");
        benchmark::DoNotOptimize(c.key);
    }
}

void fullCheck(benchmark::State& state, const std::string& workload) {
    const std::string host = params(workload)["host"];
    const std::string pass = params(workload)["pass"];
    for (auto _ : state) {
        Certificates c;
        c.hostname = host;
        const std::time_t now = std::time(nullptr);
        // The || chain stops at the first step that reports failure, so a workload that fails
        // early is timed only up to that step.
        bool failed = c.getCA(path(workload, "ca.pem")) || c.getCerts(path(workload, "bundle.pem")) ||
                      c.getKey(path(workload, "key.pem"), pass) || c.checkExpiration(now) || c.checkHostname() ||
                      c.checkPair() || c.checkChain(now);
        benchmark::DoNotOptimize(failed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORKLOAD_ROOT [benchmark flags]\n", argv[0]);
        return 2;
    }
    root = argv[1];
    crypto::initialise(false);
    // Five workloads by five benchmarks, plus the two key ones below, make 27. The slash keeps
    // families apart in a filter: "chain/" does not match "chain-web/deep".
    for (const char* workload : {"typical", "encrypted", "deep", "bigbundle", "adversarial"}) {
        const std::string name(workload);
        benchmark::RegisterBenchmark(("pem/" + name).c_str(), pemReading, name);
        benchmark::RegisterBenchmark(("bundle/" + name).c_str(), bundleLoading, name);
        benchmark::RegisterBenchmark(("chain/" + name).c_str(), chainVerification, name);
        benchmark::RegisterBenchmark(("chain-web/" + name).c_str(), webChainVerification, name);
        benchmark::RegisterBenchmark(("full/" + name).c_str(), fullCheck, name);
    }
    benchmark::RegisterBenchmark("key/plain", keyLoading, std::string("typical"));
    benchmark::RegisterBenchmark("key/dek-info-aes256", keyLoading, std::string("encrypted"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
