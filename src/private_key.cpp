#include "private_key.h"

Result<crypto::KeyPtr> loadPrivateKey(const PemBlock&, std::string_view) { return Error::failure("not implemented"); }
Error checkKeyBelongsTo(X509*, EVP_PKEY*) { return {}; }
