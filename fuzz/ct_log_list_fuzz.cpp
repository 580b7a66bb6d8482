// The Certificate Transparency log list reader: whatever the text, it is a
// list or a refusal that says so; a list's every log has an id that is its
// key's SHA-256, a decoded key and a state, and is found by its id.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ct_log_list_reader.h"
#include "digest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Result<CtLogList> list = parseCtLogList(text);
    if (!list.ok()) {
        if (list.error().message().rfind("CT log list: ", 0) != 0) __builtin_trap();
        return 0;
    }
    for (const CtLog& log : list.value().logs) {
        if (log.logId.size() != 32 || log.logId != digestOf(NID_sha256, log.keyDer) || !log.key) __builtin_trap();
        if (list.value().find(log.logId) != &log) __builtin_trap();
        if (ctLogStateName(log.state).empty()) __builtin_trap();
    }
    return 0;
}
