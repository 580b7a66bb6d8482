#include "nginx_config.h"

Result<SetList> readNginxSets(const std::string& path, const ManifestDefaults& defaults) {
    (void)path; (void)defaults;
    return Error::failure("reading nginx configurations is not built yet");
}
