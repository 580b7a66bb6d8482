// The driver: reads the options, chooses the check mode, runs its stages in
// order and reports the one outcome of the run.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "certificates.h"
#include "check_mode.h"
#include "crypto.h"
#include "error.h"
#include "message_text.h"
#include "options.h"

namespace {

bool debug = false;
Error err;  // the error of the stage that ran last

// Reports the outcome and ends the process; the only way out once the
// options have been read. A failed write cannot change the exit status.
// The stages show input text escaped already; a text that slipped through
// still reaches the terminal escaped, and the message stays one line.
[[noreturn]] void output(int exitCode, unsigned code, const std::string& errMsg) {
    if (debug && !errMsg.empty()) std::printf("%s\n", escapedPrintedText(errMsg).c_str());
    std::printf("%u\n", code);
    (void)std::fflush(stdout);
    std::_Exit(exitCode);
}

void failIf(const Error& stageError, int exitCode, unsigned code) {
    err = stageError;
    if (err) output(exitCode, code, err.message());
}

void getInfos(Certificates& c, const std::string& caPath, const std::string& certPath,
              const std::string& keyPath, const std::string& keyPass) {
    if (!caPath.empty()) failIf(c.getCA(caPath), 2, 201);
    if (!certPath.empty()) failIf(c.getCerts(certPath), 2, 202);
    if (!keyPath.empty()) failIf(c.getKey(keyPath, keyPass), 2, 203);
}

void checkPre(const Certificates& c, std::time_t now) {
    failIf(c.checkExpiration(now), 3, 301);
    failIf(c.checkHostname(), 4, 401);
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (a closed pipe) must not turn a verdict into a
    // signal death.
    (void)std::signal(SIGPIPE, SIG_IGN);

    std::string caPath;
    std::string certPath;
    std::string keyPath;
    std::string keyPass;
    std::string hostname;
    OptionParser options;
    options.addText("ca", "ca certificate path", &caPath);
    options.addText("cert", "server certificate path (bundle)", &certPath);
    options.addText("key", "private key path", &keyPath);
    options.addSecret("pass", "private key password", &keyPass);
    options.addText("host", "external hostname", &hostname);
    options.addBool("debug", "debug mode (default:false)", &debug);
    parseOrExit(options, argc, argv);

    crypto::initialise(/*withErrorStrings=*/debug);

    Certificates c;
    c.hostname = hostname;
    const CheckMode mode = chooseMode(!caPath.empty(), !certPath.empty(), !keyPath.empty(), !hostname.empty());
    if (mode == CheckMode::none) output(1, 101, "Input Parameters error");

    const std::time_t now = std::time(nullptr);
    getInfos(c, caPath, certPath, keyPath, keyPass);
    checkPre(c, now);
    if (mode == CheckMode::full || mode == CheckMode::pair) failIf(c.checkPair(), 5, 501);
    if (mode == CheckMode::full || mode == CheckMode::chain) failIf(c.checkChain(now), 6, 601);
    output(0, 0, "success");
}
