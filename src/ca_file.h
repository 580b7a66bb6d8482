#pragma once

#include <optional>
#include <string>

#include "certificate.h"
#include "certificate_source.h"
#include "error.h"
#include "file_reader.h"
#include "pem_file.h"

// A CA file as its loader reads it: the first entry's certificate, or why
// there is none (then `record` holds what was read up to the fault).
struct CaFile {
    CertificatePtr cert;
    // The first entry's, once one was read, whether it loaded or not.
    std::optional<CertificateOrigin> origin;
    PemFileRecord record;  // kept only when asked
    Error error;
};
// Reads the file at `path`; its first entry is the CA certificate. With
// beyondPem, the file may be DER or PKCS #7 too; with standardInput, "-"
// names standard input; a name `memory` holds is read from there.
CaFile loadCaFile(const std::string& path, FileKinds kinds, bool recordPem, bool beyondPem = false,
                  bool standardInput = false, const MemoryFiles* memory = nullptr);
