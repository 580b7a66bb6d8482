#include "legacy_pem.h"

Result<std::string> decryptLegacyPem(std::string_view, std::string_view, std::string_view) {
    return Error::failure("not implemented");
}
