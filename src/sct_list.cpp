/*
 * Parses a certificate's SCT list through two encodings, a DER OCTET STRING outside and TLS
 * length-prefixed vectors inside. One reader bounds the list, another walks its entries, and a
 * fresh one reads each SCT's fields, so no length can reach past what encloses it. The TLS readers
 * hand out views of the input, which are copied into the Sct's own strings. The first malformed
 * entry fails the whole list, including the SCTs read before it.
 */
#include "sct_list.h"

#include "der.h"

namespace {

// Reads TLS's big-endian fixed-width integers and length-prefixed vectors.
class TlsReader {
public:
    explicit TlsReader(std::string_view in) : in_(in) {}

    bool empty() const { return in_.empty(); }

    bool number(std::size_t width, std::uint64_t& value) {
        // On a short input nothing is consumed and the value is left as it was.
        if (in_.size() < width) return false;
        value = 0;
        // The bytes 01 2c give 1 · 256 + 44 = 300. The cast keeps bytes from 0x80 up from being
        // sign-extended; a width above 8 would lose the leading bytes.
        for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(in_[i]);
        in_.remove_prefix(width);
        return true;
    }

    bool bytes(std::size_t size, std::string_view& out) {
        if (in_.size() < size) return false;
        out = in_.substr(0, size);
        in_.remove_prefix(size);
        return true;
    }

    // An opaque<floor..2^(8*width)-1>.
    bool vector(std::size_t width, std::size_t floor, std::string_view& out) {
        std::uint64_t size = 0;
        // A failure here may come after the length was consumed, so the reader must not be used
        // further; the callers return at once.
        return number(width, size) && size >= floor && bytes(static_cast<std::size_t>(size), out);
    }

private:
    std::string_view in_;
};

Error malformed(const std::string& what) { return Error::failure("SCT list: " + what); }

Result<Sct> parseSct(std::string_view serialized, std::size_t index) {
    const std::string where = "SCT " + std::to_string(index + 1) + ": ";
    TlsReader in(serialized);
    Sct sct;
    std::uint64_t version = 0;
    if (!in.number(1, version)) return malformed(where + "truncated version");
    sct.version = static_cast<unsigned>(version);
    // The caller's reader has already stepped past this entry, so the SCTs after it are still
    // read.
    if (sct.version != 0) return sct;
    std::string_view logId, extensions, signature;
    std::uint64_t hash = 0, algorithm = 0;
    // The reads follow the wire order and each moves the reader on, so they cannot be rearranged.
    if (!in.bytes(32, logId)) return malformed(where + "truncated log id");
    if (!in.number(8, sct.timestamp)) return malformed(where + "truncated timestamp");
    if (!in.vector(2, 0, extensions)) return malformed(where + "extensions do not fit");
    if (!in.number(1, hash) || !in.number(1, algorithm)) return malformed(where + "truncated signature algorithm");
    if (!in.vector(2, 0, signature)) return malformed(where + "signature does not fit");
    if (!in.empty()) return malformed(where + "bytes after the signature");
    sct.logId = logId;
    sct.extensions = extensions;
    sct.hashAlgorithm = static_cast<unsigned>(hash);
    sct.signatureAlgorithm = static_cast<unsigned>(algorithm);
    sct.signature = signature;
    return sct;
}

}  // namespace

Result<std::vector<Sct>> parseSctList(std::string_view extensionValue) {
    der::Reader outer(extensionValue);
    std::string_view encoded;
    if (Error e = outer.read(der::kOctetString, encoded)) return malformed("not an OCTET STRING: " + e.message());
    if (Error e = outer.finish()) return malformed(e.message());
    TlsReader list(encoded);
    std::string_view body;
    // The floor of 1 refuses an empty list, encoded as 00 00.
    if (!list.vector(2, 1, body) || !list.empty()) return malformed("the list's length is not its contents'");
    TlsReader entries(body);
    std::vector<Sct> scts;
    // Each pass consumes at least three bytes, two of length and one of contents, so the loop
    // ends.
    while (!entries.empty()) {
        std::string_view serialized;
        if (!entries.vector(2, 1, serialized)) return malformed("SCT " + std::to_string(scts.size() + 1) + " does not fit");
        Result<Sct> sct = parseSct(serialized, scts.size());
        if (!sct.ok()) return sct.error();
        scts.push_back(sct.take());
    }
    return scts;
}
