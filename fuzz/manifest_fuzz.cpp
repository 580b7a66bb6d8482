// One line of a batch manifest: whatever it holds, it is read into a set or
// its fault, never both, and the report of a faulty line is one line of
// JSON that carries the line's id.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_writer.h"
#include "manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    ManifestDefaults defaults;
    defaults.directory = "/sets";
    defaults.fromStandardInput = (size % 2) == 1;
    const ManifestEntry entry = readManifestLine(line, false, 7, defaults);
    if (!entry.error) {
        if (entry.request.certPath.empty() || entry.request.host.empty()) __builtin_trap();
        return 0;
    }
    if (entry.error->rfind("line 7: ", 0) != 0) __builtin_trap();
    const std::string json = jsonReport(manifestFailure(entry), entry.id);
    if (json.find('\n') != std::string::npos) __builtin_trap();
    const nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
    if (parsed.is_discarded() || parsed["id"] != entry.id) __builtin_trap();
    if (parsed["outcome"]["code"] != 101 || parsed["outcome"]["stage"] != "manifest") __builtin_trap();
    return 0;
}
