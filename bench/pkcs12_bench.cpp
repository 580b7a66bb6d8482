// The cost of reading a PKCS #12 bundle by its iteration count: a file as
// `openssl pkcs12 -export -iter N` writes it (PBES2 with PBKDF2-SHA256 and
// AES-256-CBC for the certificates and the key, a SHA-256 MAC of N
// iterations: three derivations), and one as `-legacy` writes it
// (RC2-40 for the certificates, 3DES for the key, a SHA-1 MAC). What a count
// costs is the time of one read divided by three. Usage:
// certcheck_pkcs12_bench [benchmark flags].
#include <benchmark/benchmark.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <string>

#include "crypto.h"
#include "pkcs12_file.h"

namespace {

constexpr const char* kPass = "example";

crypto::X509Ptr selfSigned(EVP_PKEY* key) {
    crypto::X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 365);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("bench.example"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    X509_sign(cert.get(), key, EVP_sha256());
    return cert;
}

// The legacy provider beside the default one, in a context of the bench's
// own, to write RC2 with; the reader finds its own way to read it.
OSSL_LIB_CTX* mintingContext(bool legacy) {
    if (!legacy) return nullptr;
    static OSSL_LIB_CTX* const context = [] {
        OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(made, "legacy");
        OSSL_PROVIDER_load(made, "default");
        return made;
    }();
    return context;
}

// A file holding one certificate and its key, every count `iterations`.
std::string pkcs12Of(int iterations, bool legacy) {
    crypto::KeyPtr key(EVP_EC_gen("P-256"));
    crypto::X509Ptr cert = selfSigned(key.get());
    const int keyNid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
    const int certNid = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
    PKCS12* p12 = PKCS12_create_ex(kPass, "bench", key.get(), cert.get(), nullptr, keyNid, certNid, iterations,
                                   iterations, 0, mintingContext(legacy), nullptr);
    if (p12 == nullptr) return {};
    if (legacy) PKCS12_set_mac(p12, kPass, -1, nullptr, 0, iterations, EVP_sha1());
    unsigned char* der = nullptr;
    const int size = i2d_PKCS12(p12, &der);
    PKCS12_free(p12);
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size > 0 ? size : 0));
    OPENSSL_free(der);
    return out;
}

void reading(benchmark::State& state, bool legacy) {
    const std::string file = pkcs12Of(static_cast<int>(state.range(0)), legacy);
    if (file.empty()) {
        state.SkipWithError(legacy ? "the legacy ciphers are not available to mint with" : "cannot mint the file");
        return;
    }
    for (auto _ : state) {
        Result<Pkcs12Contents> read = readPkcs12(file, kPass, "bench.p12");
        if (!read.ok()) {
            state.SkipWithError(read.error().message().c_str());
            return;
        }
        benchmark::DoNotOptimize(read.value().certificates.size());
    }
    state.counters["derivations"] = 3;
}

}  // namespace

int main(int argc, char** argv) {
    crypto::initialise(false);
    for (const bool legacy : {false, true}) {
        benchmark::RegisterBenchmark(legacy ? "pkcs12/legacy" : "pkcs12/modern", reading, legacy)
            ->Arg(2048)
            ->Arg(10000)
            ->Arg(50000)
            ->Arg(100000)
            ->Arg(600000)
            ->Arg(1000000)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
