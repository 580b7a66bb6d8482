// A HAProxy configuration: whatever it holds, its reading ends with sets
// or with a message that names the file, and every set's id names where
// it came from.
#include <cstddef>
#include <cstdint>
#include <string>

#include "haproxy_config.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = memoryFile(data, size);
    ManifestDefaults defaults;
    Result<SetList> read = readHaproxySets(path, defaults);
    if (!read.ok()) {
        if (read.error().message().rfind(path, 0) != 0 && read.error().message().find(path) == std::string::npos) {
            __builtin_trap();
        }
        return 0;
    }
    for (const ManifestEntry& entry : read.value().sets) {
        if (!entry.id.is_string() || entry.id.get<std::string>().rfind("haproxy:", 0) != 0) __builtin_trap();
        if (entry.source != "haproxy:" + path) __builtin_trap();
    }
    return 0;
}
