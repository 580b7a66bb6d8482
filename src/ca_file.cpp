#include "ca_file.h"

#include <string_view>
#include <utility>

CaFile loadCaFile(const std::string& path, FileKinds kinds, bool recordPem) {
    CaFile file;
    std::string contents;
    if (Error read = readFile(path, contents, kMaxInputFileSize, kinds)) {
        file.error = inFile(read, path);
        return file;
    }
    LineCounter lines(contents);
    file.record.byteOrderMark = std::string_view(contents).starts_with(kByteOrderMark);
    PemDecoded first = decodePem(contents);
    if (recordPem) record(file.record, lines, first);
    if (!first.block) {
        file.error = Error::failure("pem.no-block", "Not a ca certificate file").about({path, 0});
        return file;
    }
    Result<CertificatePtr> cert = parseWithKey(std::move(first.block->body));
    if (!cert.ok()) {
        file.error = blockError(1, path, cert.error());
        return file;
    }
    file.cert = cert.take();
    return file;
}
