// Writes a small fleet for the fleet page's browser test into a directory:
// one root and intermediate shared by every set, passing sets, an expired
// one, one checked under the wrong host, one whose bundle is missing, and
// names and ids with markup, quotes, line ends, a terminal escape and
// 10,000 characters. The manifest is fleet.jsonl.
// usage: html_fleet DIR

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "cert_factory.h"

namespace {

constexpr const char* kHost = "www.example.test";

using Entries = std::vector<std::pair<std::string, std::string>>;

// Makes a leaf for kHost on the chain's own leaf key, signed by its intermediate, so the one
// key.pem and the one intermediate fit every set. The two times are offsets from the present: the
// expired leaf runs from -100 to -10 days.
std::string leafPem(const factory::Chain& chain, const Entries& subject, long notBefore, long notAfter) {
    factory::CertBuilder builder(kHost);
    for (const auto& [field, value] : subject) builder.subjectEntry(field, value);
    return factory::pem(builder.key(chain.leafKey.get())
                            .validity(notBefore, notAfter)
                            .dnsNames({kHost})
                            .signedBy(chain.inter.get(), chain.interKey.get())
                            .get());
}

// A path that cannot be opened leaves the stream failed, the insertion then does nothing and the
// result is false. Binary mode keeps the bytes as given on every platform.
bool writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary);
    out << contents;
    return static_cast<bool>(out);
}

std::string line(const std::string& idJson, const std::string& cert, const std::string& host) {
    return "{\"id\": " + idJson + ", \"cert\": \"" + cert + "\", \"key\": \"key.pem\", \"host\": \"" + host + "\"}\n";
}

}  // namespace

// Exits with 2 on a wrong argument count, 1 when a file cannot be written and 0 otherwise. DIR
// must exist already, as opening a file does not create its directory.
int main(int argc, char** argv) {
    if (argc != 2) {
        (void)std::fputs("usage: html_fleet DIR\n", stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const factory::Chain chain = factory::typicalChain({kHost});
    const std::string inter = factory::pem(chain.inter.get());
    constexpr long kDay = factory::kDay;
    // The && chain stops at the first failed write, and the manifest comes last, so it is not
    // written unless the files before it were. Two manifest lines reuse pass.pem, the second under
    // a host its leaf does not name, and two share hostile.pem. Nothing writes absent.pem: that is
    // the set with a missing bundle.
    const bool written =
        writeFile(dir + "/ca.pem", factory::pem(chain.root.get())) &&
        writeFile(dir + "/key.pem", factory::pkcs8Pem(chain.leafKey.get())) &&
        writeFile(dir + "/pass.pem", factory::pem(chain.leaf.get()) + inter) &&
        writeFile(dir + "/renewed.pem", leafPem(chain, {{"O", "Renewed"}}, -kDay, 45 * kDay) + inter) &&
        writeFile(dir + "/expired.pem", leafPem(chain, {{"O", "Expired"}}, -100 * kDay, -10 * kDay) + inter) &&
        writeFile(dir + "/hostile.pem",
                  leafPem(chain, {{"O", "<b>&amp;\"quoted\" 'x'</b>\n\x1b[2J"}, {"OU", "<img src=x onerror=alert(1)>"}},
                          -kDay, 80 * kDay) +
                      inter) &&
        writeFile(dir + "/long.pem", leafPem(chain, {{"description", std::string(10000, 'n')}}, -kDay, 200 * kDay) + inter) &&
        writeFile(dir + "/fleet.jsonl",
                  line("\"pass\"", "pass.pem", kHost) + line("\"renewed\"", "renewed.pem", kHost) +
                      line("\"expired\"", "expired.pem", kHost) + line("\"wrong-host\"", "pass.pem", "shop.example.test") +
                      line("\"<script>alert('x')</script>\"", "hostile.pem", kHost) +
                      line("\"quote\\\" </td><td>\\nnew line\\u001b[31m\"", "hostile.pem", "other.example.test") +
                      line("\"" + std::string(10000, 'i') + "\"", "long.pem", kHost) +
                      line("\"absent\"", "absent.pem", kHost));
    if (!written) {
        (void)std::fprintf(stderr, "html_fleet: cannot write the fleet into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
