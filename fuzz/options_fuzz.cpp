// The option parser against any argument vector: arguments are the input's
// NUL-separated pieces. The options are registered as the driver registers
// them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) args.emplace_back();
        else args.back().push_back(static_cast<char>(data[i]));
    }
    std::string ca, cert, key, pass, host;
    bool debug = false;
    OptionParser parser;
    parser.addText("ca", "ca certificate path", &ca);
    parser.addText("cert", "server certificate path (bundle)", &cert);
    parser.addText("key", "private key path", &key);
    parser.addSecret("pass", "private key password", &pass);
    parser.addText("host", "external hostname", &host);
    parser.addBool("debug", "debug mode (default:false)", &debug);
    OptionParser::Outcome outcome = parser.parse("certcheck", args);
    if (!outcome.ok && outcome.diagnostics.empty()) __builtin_trap();  // a refusal always explains itself
    return 0;
}
