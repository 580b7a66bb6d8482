#include "kubernetes_dump.h"

Result<SetList> readKubernetesSets(const std::string& path, const ManifestDefaults& defaults) {
    (void)path;
    (void)defaults;
    return Error::failure("reading Kubernetes dumps is not built yet");
}
