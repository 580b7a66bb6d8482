#pragma once

#include <string>

#include "certificate.h"
#include "error.h"
#include "file_reader.h"
#include "pem_file.h"

// A CA file as its loader reads it: the first block's certificate, or why
// there is none (then `record` holds what was read up to the fault).
struct CaFile {
    CertificatePtr cert;
    PemFileRecord record;  // kept only when asked
    Error error;
};
// Reads the file at `path`; its first PEM block is the CA certificate.
CaFile loadCaFile(const std::string& path, FileKinds kinds, bool recordPem);
