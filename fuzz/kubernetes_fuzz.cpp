// A Kubernetes dump, JSON or YAML: whatever it holds, it is read into sets
// or refused with a reason, within the tree's bounds; each set names its
// secret, holds its material in memory under the names its paths give,
// and checks without touching a file. The first set is run whole.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "check_run.h"
#include "kubernetes_dump.h"

namespace {

void checkSet(const ManifestEntry& set) {
    if (!set.id.is_string()) __builtin_trap();
    const std::string& id = set.id.get_ref<const std::string&>();
    if (id.find('/') == std::string::npos || set.source != "kubernetes:dump") __builtin_trap();
    const CheckRequest& request = set.request;
    if (!request.memoryFiles || !request.memoryFiles->contains(request.certPath)) __builtin_trap();
    if (!request.memoryFiles->contains(request.keyPath)) __builtin_trap();
    if (request.checkHost == request.host.empty()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ManifestDefaults defaults;
    Result<SetList> read = readKubernetesText(text, "dump", defaults);
    if (!read.ok()) {
        if (read.error().message().rfind("the Kubernetes dump dump is neither JSON nor YAML: ", 0) != 0) __builtin_trap();
        return 0;
    }
    if (read.value().summary.size() != 1) __builtin_trap();
    for (const ManifestEntry& set : read.value().sets) checkSet(set);
    if (!read.value().sets.empty()) {
        CheckRequest request = read.value().sets.front().request;
        request.now = 1700000000;
        request.regularFilesOnly = true;
        const CheckRun run = runChecks(request);
        if (run.outcome.code == 0 && run.outcome.stage) __builtin_trap();
    }
    return 0;
}
