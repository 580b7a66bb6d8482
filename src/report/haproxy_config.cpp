#include "haproxy_config.h"

Result<SetList> readHaproxySets(const std::string& path, const ManifestDefaults& defaults) {
    (void)path; (void)defaults;
    return Error::failure("reading HAProxy configurations is not built yet");
}
