/*
 * Loads a CA certificate from the first entry of a file and does not look at later ones. Each
 * failure is returned inside the CaFile, beside whatever was recorded before it.
 */
#include "ca_file.h"

#include <utility>

CaFile loadCaFile(const std::string& path, FileKinds kinds, bool recordPem, bool beyondPem, bool standardInput,
                  const MemoryFiles* memory) {
    CaFile file;
    std::string contents;
    if (Error read = readInput(path, contents, kinds, standardInput, memory)) {
        file.error = inFile(read, path);
        return file;
    }
    CertificateSource source(path, std::move(contents),
                             {.lines = recordPem, .record = recordPem ? &file.record : nullptr}, {.beyondPem = beyondPem});
    std::optional<SourcedEntry> first = source.next(KeyCheck::atParse);
    if (!first) {
        // A fault in reading explains the missing entry better than the general message, so it
        // goes first.
        if ((file.error = source.fault())) return file;
        file.error = Error::failure("pem.no-block", "Not a ca certificate file").about({path, 0});
        return file;
    }
    // Set before the certificate is checked, so that a failed entry can still be located.
    file.origin = first->origin;
    if (!first->cert.ok()) {
        file.error = blockError(first->origin.ref.block, path, first->cert.error());
        return file;
    }
    file.cert = first->cert.take();
    return file;
}
