// The cost of reading a large CRL once (parse, entries sorted by serial)
// and of looking a certificate up in it, at 100,000 and 1,000,000 entries
// of random 16-byte serials with a reason code each, as a public CA's CRL
// holds them. The peak resident set of the process is reported beside the
// time. Usage: certcheck_crl_bench [benchmark flags].
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <random>
#include <string>

#include "crl.h"

namespace {

std::string tlv(unsigned char tag, const std::string& contents) {
    std::string out(1, static_cast<char>(tag));
    const std::size_t size = contents.size();
    if (size < 0x80) {
        out += static_cast<char>(size);
    } else {
        std::string digits;
        for (std::size_t left = size; left > 0; left >>= 8) digits.insert(digits.begin(), static_cast<char>(left & 0xff));
        out += static_cast<char>(0x80 | digits.size());
        out += digits;
    }
    return out + contents;
}

std::string serialOf(std::mt19937_64& random) {
    std::string serial;
    for (int i = 0; i < 16; ++i) serial += static_cast<char>(random() & 0xff);
    serial[0] = static_cast<char>((serial[0] & 0x7f) | 0x01);  // positive, minimal
    return serial;
}

// An unsigned CRL of `count` entries: the parse checks no signature.
std::string crlOf(std::size_t count, std::string& probe) {
    std::mt19937_64 random(7);
    const std::string name = tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x06, "\x55\x04\x03") + tlv(0x0c, "Bench CA"))));
    const std::string algorithm = tlv(0x30, tlv(0x06, "\x2a\x86\x48\xce\x3d\x04\x03\x02"));
    const std::string reason = tlv(0x30, tlv(0x30, tlv(0x06, "\x55\x1d\x15") + tlv(0x04, tlv(0x0a, "\x01"))));
    std::string entries;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string serial = serialOf(random);
        if (i == count / 2) probe = serial;
        entries += tlv(0x30, tlv(0x02, serial) + tlv(0x17, "250101000000Z") + reason);
    }
    const std::string tbs = tlv(0x30, tlv(0x02, "\x01") + algorithm + name + tlv(0x17, "250101000000Z") +
                                          tlv(0x17, "350101000000Z") + tlv(0x30, entries));
    return tlv(0x30, tbs + algorithm + tlv(0x03, std::string("\x00\x01", 2)));
}

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void crlRead(benchmark::State& state) {
    std::string probe;
    const std::string der = crlOf(static_cast<std::size_t>(state.range(0)), probe);
    for (auto _ : state) {
        Result<CrlPtr> crl = Crl::parse(der);
        if (!crl.ok()) {
            state.SkipWithError(crl.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(crl.value()->find(probe));
    }
    state.counters["bytes"] = static_cast<double>(der.size());
    state.counters["peak_rss_mib"] = peakMiB();
}

void crlLookup(benchmark::State& state) {
    std::string probe;
    Result<CrlPtr> crl = Crl::parse(crlOf(static_cast<std::size_t>(state.range(0)), probe));
    if (!crl.ok()) {
        state.SkipWithError(crl.error().message().c_str());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(crl.value()->find(probe));
}

}  // namespace

BENCHMARK(crlRead)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(crlLookup)->Arg(100'000)->Arg(1'000'000);
BENCHMARK_MAIN();
