// The reader a build without yaml-cpp links (a cross build for which no
// library of the target's architecture is installed): JSON dumps are read
// as ever, a YAML dump is refused as not readable here.
#include "kubernetes_yaml.h"

bool yamlBuiltIn() { return false; }

Result<std::vector<nlohmann::json>> readYamlDocuments(std::string_view /*text*/) {
    return Error::failure("this build does not read YAML (it was built without yaml-cpp); give the dump as JSON");
}
