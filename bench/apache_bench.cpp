// The cost of reading an Apache httpd configuration of many TLS virtual
// hosts into sets: one main file including a directory of sites, each its
// own file with a ServerName, two aliases and a certificate pair. Usage:
// certcheck_apache_bench [benchmark flags]; the tree is written to a
// temporary directory and removed afterwards.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "apache_config.h"

namespace {

std::string writeTree(const std::string& root, int sites) {
    (void)::mkdir((root + "/sites-enabled").c_str(), 0700);
    std::ofstream(root + "/apache2.conf") << "LoadModule ssl_module /usr/lib/apache2/modules/mod_ssl.so\n"
                                             "Define CERTS /etc/ssl/sites\n"
                                             "IncludeOptional sites-enabled/*.conf\n";
    for (int i = 0; i < sites; ++i) {
        const std::string name = "site" + std::to_string(i) + ".example.test";
        std::ofstream(root + "/sites-enabled/" + name + ".conf")
            << "<IfModule mod_ssl.c>\n<VirtualHost *:443>\n  ServerName " << name << "\n  ServerAlias www." << name
            << " *." << name << "\n  SSLEngine on\n  SSLCertificateFile ${CERTS}/" << name
            << ".pem\n  SSLCertificateKeyFile ${CERTS}/" << name << ".key\n</VirtualHost>\n</IfModule>\n";
    }
    return root + "/apache2.conf";
}

void readSites(benchmark::State& state, const std::string& main) {
    std::size_t sets = 0;
    for (auto _ : state) {
        Result<SetList> read = readApacheSets(main, "", ManifestDefaults{});
        if (!read.ok()) {
            state.SkipWithError(read.error().message().c_str());
            return;
        }
        sets = read.value().sets.size();
        benchmark::DoNotOptimize(sets);
    }
    state.counters["sets"] = static_cast<double>(sets);
}

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/certcheck-apache-bench-XXXXXX";
    const char* root = ::mkdtemp(pattern);
    if (!root) return 1;
    const std::string main = writeTree(root, 2000);
    benchmark::RegisterBenchmark("apache/2000-virtual-hosts", readSites, main)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    (void)std::system(("rm -rf '" + std::string(root) + "'").c_str());
}
