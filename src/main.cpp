// The driver: reads the options, chooses the check mode, runs its stages in
// order and reports the one outcome of the run.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "certificates.h"
#include "check_mode.h"
#include "crypto.h"
#include "error.h"
#include "message_text.h"
#include "options.h"
#include "stages.h"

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

[[noreturn]] void output(Stage stage, std::string_view errMsg) {
    output(outcomeOf(stage).exitStatus, outcomeOf(stage).code, std::string(errMsg));
}

void failIf(const Error& stageError, Stage stage) {
    err = stageError;
    if (err) output(stage, err.message());
}

void getInfos(Certificates& c, const std::string& caPath, const std::string& certPath,
              const std::string& keyPath, const std::string& keyPass) {
    if (!caPath.empty()) failIf(c.getCA(caPath), Stage::loadCa);
    if (!certPath.empty()) failIf(c.getCerts(certPath), Stage::loadCert);
    if (!keyPath.empty()) failIf(c.getKey(keyPath, keyPass), Stage::loadKey);
}

void checkPre(const Certificates& c, std::time_t now) {
    failIf(c.checkExpiration(now), Stage::expiry);
    failIf(c.checkHostname(), Stage::host);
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
    if (mode == CheckMode::none) output(Stage::mode, kNoModeMessage);

    const std::time_t now = std::time(nullptr);
    getInfos(c, caPath, certPath, keyPath, keyPass);
    checkPre(c, now);
    if (checksPair(mode)) failIf(c.checkPair(), Stage::pair);
    if (checksChain(mode)) failIf(c.checkChain(now), Stage::chain);
    output(0, 0, std::string(kSuccessMessage));
}
