// The cost of loading a system's trust store, as `--ca-store` reads it: the
// one file of every root, and the directory of links and hash names that
// point at the same roots. Usage: certcheck_store_bench [STORE_FILE
// STORE_DIRECTORY] [benchmark flags]; Debian's paths by default.
#include <benchmark/benchmark.h>

#include <string>

#include "crypto.h"
#include "trust_store.h"

namespace {

void storeLoading(benchmark::State& state, const std::string& path) {
    std::size_t anchors = 0;
    for (auto _ : state) {
        Result<TrustStore> store = loadTrustStore(path);
        if (!store.ok()) {
            state.SkipWithError(store.error().message().c_str());
            return;
        }
        anchors = store.value().anchors.size();
        benchmark::DoNotOptimize(anchors);
    }
    state.counters["anchors"] = static_cast<double>(anchors);
}

}  // namespace

int main(int argc, char** argv) {
    std::string file = "/etc/ssl/certs/ca-certificates.crt";
    std::string directory = "/etc/ssl/certs";
    if (argc >= 3 && argv[1][0] != '-') {
        file = argv[1];
        directory = argv[2];
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    crypto::initialise(false);
    benchmark::RegisterBenchmark("store/file", storeLoading, file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("store/directory", storeLoading, directory)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
