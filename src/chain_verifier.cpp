#include "chain_verifier.h"

Error verifyChain(X509*, const CertPool&, const CertPool&, std::string_view, const VerifyPolicy&) { return {}; }
