// The cost of reading a large nginx configuration into sets: 2,000 server
// blocks (one file each, through a glob include, or all in one file), two
// names and two pairs each. Reports the time per reading and the process's
// peak resident memory. Usage: certcheck_nginx_bench [benchmark flags].
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>

#include "nginx_config.h"

namespace {

constexpr int kServers = 2000;

std::string serverBlock(int i) {
    const std::string n = std::to_string(i);
    return "server {\n    listen 443 ssl;\n    server_name site" + n + ".example.test www.site" + n +
           ".example.test;\n    ssl_certificate certs/" + n + ".rsa.pem;\n    ssl_certificate_key certs/" + n +
           ".rsa.key;\n    ssl_certificate certs/" + n + ".ec.pem;\n    ssl_certificate_key certs/" + n +
           ".ec.key;\n    location / { root /srv/" + n + "; index index.html; }\n}\n";
}

// A fresh directory holding the configuration; its main file's path.
std::string writeConfiguration(bool oneFile) {
    std::string pattern = (std::filesystem::temp_directory_path() / "certcheck-nginx-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    const std::string dir = pattern;
    std::filesystem::create_directories(dir + "/sites-enabled");
    std::ofstream main(dir + "/nginx.conf");
    main << "events {}\nhttp {\n    include sites-enabled/*;\n";
    for (int i = 0; i < kServers; ++i) {
        if (oneFile) {
            main << serverBlock(i);
        } else {
            std::ofstream(dir + "/sites-enabled/site" + std::to_string(i)) << serverBlock(i);
        }
    }
    main << "}\n";
    return dir + "/nginx.conf";
}

void nginxReading(benchmark::State& state, bool oneFile) {
    const std::string main = writeConfiguration(oneFile);
    std::size_t sets = 0;
    for (auto _ : state) {
        Result<SetList> read = readNginxSets(main, ManifestDefaults{});
        if (!read.ok()) {
            state.SkipWithError(read.error().message().c_str());
            break;
        }
        sets = read.value().sets.size();
        benchmark::DoNotOptimize(sets);
    }
    rusage usage{};
    (void)::getrusage(RUSAGE_SELF, &usage);
    state.counters["sets"] = static_cast<double>(sets);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::filesystem::remove_all(std::filesystem::path(main).parent_path());
}

}  // namespace

BENCHMARK_CAPTURE(nginxReading, files_2000, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(nginxReading, one_file_2000, true)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
