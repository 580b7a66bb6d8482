// The PKCS #12 bundle loader certcheck-report runs: the input is a file's
// contents, read as the bundle with its key as the pass phrase "example"
// unlocks it. A mutated file almost never keeps a MAC that verifies, which
// would leave everything behind the MAC unreached: each input that parses
// as a PFX is read a second time with its MAC made anew (one iteration),
// so that the bags, their decryption and the choice of the server's
// certificate meet the mutations too.
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "certificates.h"
#include "crypto.h"
#include "memory_file.h"

namespace {

constexpr const char* kPassPhrase = "example";

// The input with a MAC under kPassPhrase; nullopt when it is no PFX.
std::optional<std::string> remacked(const std::uint8_t* data, std::size_t size) {
    const unsigned char* cursor = data;
    crypto::Owner<PKCS12, PKCS12_free> pfx(d2i_PKCS12(nullptr, &cursor, static_cast<long>(size)));
    std::optional<std::string> out;
    unsigned char* der = nullptr;
    int written = 0;
    if (pfx && PKCS12_set_mac(pfx.get(), kPassPhrase, -1, nullptr, 0, 1, nullptr) == 1 &&
        (written = i2d_PKCS12(pfx.get(), &der)) > 0) {
        out.emplace(reinterpret_cast<const char*>(der), static_cast<std::size_t>(written));
    }
    OPENSSL_free(der);
    ERR_clear_error();
    return out;
}

void load(const std::string& contents, bool withCa) {
    Certificates c;
    c.beyondPem = true;
    c.keyFromBundle = true;
    c.recordPem = true;
    c.passPhrase = [] { return Result<std::string>(std::string(kPassPhrase)); };
    if (withCa) c.caPath = "ca";  // a file without a key is then a chain check's bundle
    const std::string path = memoryFile(reinterpret_cast<const std::uint8_t*>(contents.data()), contents.size());
    const Error failed = c.getCerts(path);
    for (const SourcedCertificate& entry : c.bundle()) {
        if (entry.origin.ref.block == 0 || entry.origin.ref.file != path) __builtin_trap();
    }
    if (!failed) {
        if (!c.serverCert || c.bundle().empty() || c.bundle().front().cert != c.serverCert) __builtin_trap();
        // The key a file holds is taken with its certificates, and named.
        if (c.key && !c.bundledKeyOrigin) __builtin_trap();
        if (!withCa && looksLikePkcs12(contents) && !c.key) __builtin_trap();
    }
    if (failed && failed.id().empty()) __builtin_trap();  // every failure has its id
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool initialised = (crypto::initialise(false), true);
    (void)initialised;
    const std::string contents(reinterpret_cast<const char*>(data), size);
    load(contents, size % 2 == 0);
    if (std::optional<std::string> signed_ = remacked(data, size)) load(*signed_, size % 2 != 0);
    return 0;
}
