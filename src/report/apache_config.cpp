#include "apache_config.h"

Result<SetList> readApacheSets(const std::string& path, const std::string& envvars, const ManifestDefaults& defaults) {
    (void)path; (void)envvars; (void)defaults;
    return Error::failure("reading Apache configurations is not built yet");
}
