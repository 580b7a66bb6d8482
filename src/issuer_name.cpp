#include "issuer_name.h"

#include <cstddef>
#include <utility>

namespace {

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kOid = 0x06;

// One element of low tag number with a definite length of up to four
// octets, taken off the front of `input`.
bool takeElement(std::string_view& input, unsigned char& tag, std::string_view& contents) {
    if (input.size() < 2) return false;
    tag = static_cast<unsigned char>(input[0]);
    std::size_t length = static_cast<unsigned char>(input[1]);
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t octets = length & 0x7f;
        if (octets == 0 || octets > 4 || input.size() < 2 + octets) return false;
        length = 0;
        for (std::size_t at = 0; at < octets; ++at) length = length << 8 | static_cast<unsigned char>(input[2 + at]);
        header += octets;
    }
    if (input.size() - header < length) return false;
    contents = input.substr(header, length);
    input.remove_prefix(header + length);
    return true;
}

// UTF8String, PrintableString, TeletexString, IA5String: their ASCII reads
// alike.
bool isFoldedString(unsigned char tag) { return tag == 0x0c || tag == 0x13 || tag == 0x14 || tag == 0x16; }

// Calls `emit` with each byte of `text` folded: spaces at the ends dropped,
// runs of them made one, ASCII letters lowered. Stops, returning false, as
// soon as `emit` does.
template <class Emit>
bool foldEach(std::string_view text, Emit emit) {
    bool pendingSpace = false;
    bool any = false;
    for (char c : text) {
        if (c == ' ') {
            pendingSpace = any;
            continue;
        }
        if (pendingSpace && !emit(' ')) return false;
        pendingSpace = false;
        any = true;
        if (!emit((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c)) return false;
    }
    return true;
}

std::size_t foldedSize(std::string_view text) {
    std::size_t size = 0;
    foldEach(text, [&size](char) { return ++size, true; });
    return size;
}

// Where a folded form goes: built whole for the caller, or matched against
// a folded form as it is made, so that a name differing early costs only
// its first bytes. put() returns false once the form can no longer match.
class FoldedText {
public:
    bool put(char c) { return out_ += c, true; }
    bool put(std::string_view bytes) { return out_ += bytes, true; }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

class FoldedMatch {
public:
    explicit FoldedMatch(std::string_view wanted) : wanted_(wanted) {}
    bool put(char c) { return at_ < wanted_.size() && wanted_[at_++] == c; }
    bool put(std::string_view bytes) {
        if (wanted_.substr(at_, bytes.size()) != bytes) return false;
        at_ += bytes.size();
        return true;
    }
    bool complete() const { return at_ == wanted_.size(); }

private:
    std::string_view wanted_;
    std::size_t at_ = 0;
};

template <class Sink>
bool putCounted(Sink& out, std::size_t size) {
    return out.put(std::string_view(std::to_string(size))) && out.put(':');
}

template <class Sink>
bool putAttribute(Sink& out, std::string_view attribute) {
    unsigned char tag = 0;
    std::string_view oid, value;
    if (!takeElement(attribute, tag, oid) || tag != kOid || !takeElement(attribute, tag, value) || !attribute.empty()) {
        return false;
    }
    if (!putCounted(out, oid.size()) || !out.put(oid)) return false;
    if (!isFoldedString(tag)) {
        return putCounted(out, value.size() + 1) && out.put(static_cast<char>(tag)) && out.put(value);
    }
    return putCounted(out, foldedSize(value)) && foldEach(value, [&out](char c) { return out.put(c); });
}

// The folded form of a Name, put into `out`; false when `der` is not a Name
// or `out` refused a byte.
template <class Sink>
bool putFolded(std::string_view der, Sink& out) {
    unsigned char tag = 0;
    std::string_view rdns;
    if (!takeElement(der, tag, rdns) || tag != kSequence || !der.empty()) return false;
    while (!rdns.empty()) {
        std::string_view rdn;
        if (!takeElement(rdns, tag, rdn) || tag != kSet || !out.put('{')) return false;
        while (!rdn.empty()) {
            std::string_view attribute;
            if (!takeElement(rdn, tag, attribute) || tag != kSequence || !putAttribute(out, attribute)) return false;
        }
        if (!out.put('}')) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> foldedName(std::string_view der) {
    FoldedText out;
    if (!putFolded(der, out)) return std::nullopt;
    return out.take();
}

const Certificate* findNamesake(std::string_view nameDer, const CertPool& pool) {
    const std::optional<std::string> wanted = foldedName(nameDer);
    if (!wanted) return nullptr;
    for (const CertificatePtr& held : pool.certificates()) {
        FoldedMatch match(*wanted);
        if (putFolded(held->subjectDer(), match) && match.complete()) return held.get();
    }
    return nullptr;
}
