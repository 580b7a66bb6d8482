#include "ca_file.h"

#include <utility>

CaFile loadCaFile(const std::string& path, FileKinds kinds, bool recordPem) {
    CaFile file;
    std::string contents;
    if (Error read = readFile(path, contents, kMaxInputFileSize, kinds)) {
        file.error = inFile(read, path);
        return file;
    }
    CertificateSource source(path, std::move(contents),
                             {.lines = recordPem, .record = recordPem ? &file.record : nullptr});
    std::optional<SourcedEntry> first = source.next(KeyCheck::atParse);
    if (!first) {
        file.error = Error::failure("pem.no-block", "Not a ca certificate file").about({path, 0});
        return file;
    }
    file.origin = first->origin;
    if (!first->cert.ok()) {
        file.error = blockError(first->origin.ref.block, path, first->cert.error());
        return file;
    }
    file.cert = first->cert.take();
    return file;
}
