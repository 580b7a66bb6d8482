#include "key_der.h"

#include <algorithm>
#include <bit>

namespace keyder {
namespace {

constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kBitString = 0x03;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kObjectIdentifier = 0x06;
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kExplicit0 = 0xa0;        // also PKCS #8's [0] IMPLICIT SET OF attributes
constexpr unsigned char kExplicit1 = 0xa1;
constexpr unsigned char kImplicitBitString1 = 0x81;  // PKCS #8's [1] IMPLICIT BIT STRING
constexpr std::size_t kMaxLengthOctets = 4;       // inputs never reach 4 GiB

struct Element {
    unsigned char tag;
    std::string_view contents;
    std::string_view whole;
};

// The elements of one level, in order. Once a read fails, every later read
// fails too, so a caller checks failed() once at the end.
class Reader {
public:
    explicit Reader(std::string_view input) : rest_(input) {}

    bool atEnd() const { return rest_.empty(); }
    bool failed() const { return failed_; }
    bool nextIs(unsigned char tag) const { return !failed_ && !rest_.empty() && byte(0) == tag; }

    std::optional<Element> read(unsigned char tag) {
        if (!nextIs(tag)) return fail();
        return readAny();
    }

    std::optional<Element> readAny() {
        if (failed_ || rest_.size() < 2) return fail();
        const unsigned char tag = byte(0);
        if ((tag & 0x1f) == 0x1f) return fail();  // no high tag numbers in these structures
        std::size_t header = 2;
        std::size_t length = byte(1);
        if ((length & 0x80) != 0) {
            const std::size_t octets = length & 0x7f;
            // Indefinite (no octets), a leading zero octet, or a long form
            // for a length the short form holds: not DER.
            if (octets == 0 || octets > kMaxLengthOctets || rest_.size() < 2 + octets || byte(2) == 0) return fail();
            length = 0;
            for (std::size_t i = 0; i < octets; ++i) length = length << 8 | byte(2 + i);
            if (length < 0x80) return fail();
            header += octets;
        }
        if (rest_.size() - header < length) return fail();
        Element element{tag, rest_.substr(header, length), rest_.substr(0, header + length)};
        rest_.remove_prefix(header + length);
        return element;
    }

private:
    unsigned char byte(std::size_t at) const { return static_cast<unsigned char>(rest_[at]); }
    std::optional<Element> fail() {
        failed_ = true;
        return std::nullopt;
    }

    std::string_view rest_;
    bool failed_ = false;
};

// The bits of a non-negative INTEGER's value, from its contents.
std::size_t bitsOf(std::string_view contents) {
    std::size_t zeros = 0;
    while (zeros < contents.size() && contents[zeros] == 0) ++zeros;
    if (zeros == contents.size()) return 0;
    const auto first = static_cast<unsigned char>(contents[zeros]);
    return 8 * (contents.size() - zeros - 1) + static_cast<std::size_t>(std::bit_width(first));
}

Error damaged(const std::string& what) { return Error::failure(what + " is damaged: it does not parse"); }

// The contents of the one SEQUENCE that fills `der`.
Result<Reader> openSequence(std::string_view der, const std::string& what) {
    Reader outer(der);
    std::optional<Element> sequence = outer.read(kSequence);
    if (!sequence) return damaged(what);
    if (!outer.atEnd()) return Error::failure(what + " is followed by unexpected data");
    return Reader(sequence->contents);
}

// Versions here are 0, 1 or 2: one content octet.
std::optional<int> readSmallInteger(Reader& in) {
    std::optional<Element> integer = in.read(kInteger);
    if (!integer || integer->contents.size() != 1 || (integer->contents[0] & 0x80) != 0) return std::nullopt;
    return integer->contents[0];
}

// A key's bits are whole octets: the unused-bits octet must be zero.
std::optional<std::string_view> bitStringOctets(const std::optional<Element>& bits) {
    if (!bits || bits->contents.empty() || bits->contents[0] != 0) return std::nullopt;
    return bits->contents.substr(1);
}

std::optional<AlgorithmIdentifier> readAlgorithm(Reader& in) {
    std::optional<Element> sequence = in.read(kSequence);
    if (!sequence) return std::nullopt;
    Reader inside(sequence->contents);
    std::optional<Element> oid = inside.read(kObjectIdentifier);
    if (!oid || oid->contents.empty()) return std::nullopt;
    AlgorithmIdentifier algorithm{sequence->whole, oid->contents, oid->whole, std::nullopt};
    if (!inside.atEnd()) {
        std::optional<Element> parameters = inside.readAny();
        if (!parameters || !inside.atEnd()) return std::nullopt;
        algorithm.parameters = parameters->whole;
    }
    return algorithm;
}

}  // namespace

Result<PrivateKeyInfo> readPrivateKeyInfo(std::string_view der, const std::string& what) {
    Result<Reader> opened = openSequence(der, what);
    if (!opened.ok()) return opened.error();
    Reader& in = opened.value();
    const std::optional<int> version = readSmallInteger(in);
    std::optional<AlgorithmIdentifier> algorithm = readAlgorithm(in);
    std::optional<Element> privateKey = in.read(kOctetString);
    // Attributes are passed over by their length: nothing reads them, and a
    // set of millions of elements would cost its decoding in full.
    if (in.nextIs(kExplicit0)) (void)in.readAny();
    std::optional<std::string_view> publicKey;
    if (in.nextIs(kImplicitBitString1)) {
        publicKey = bitStringOctets(in.readAny());
        if (!publicKey) return damaged(what);
    }
    if (in.failed() || !in.atEnd() || !version || *version > 1 || !algorithm || !privateKey) return damaged(what);
    return PrivateKeyInfo{*algorithm, privateKey->contents, publicKey};
}

Result<EcPrivateKey> readEcPrivateKey(std::string_view der, const std::string& what) {
    Result<Reader> opened = openSequence(der, what);
    if (!opened.ok()) return opened.error();
    Reader& in = opened.value();
    const std::optional<int> version = readSmallInteger(in);
    std::optional<Element> privateKey = in.read(kOctetString);
    EcPrivateKey key{};
    if (in.nextIs(kExplicit0)) {
        std::optional<Element> tagged = in.readAny();
        Reader inside(tagged ? tagged->contents : std::string_view());
        std::optional<Element> parameters = inside.readAny();
        if (!parameters || !inside.atEnd()) return damaged(what);
        key.parameters = parameters->whole;
    }
    if (in.nextIs(kExplicit1)) {
        std::optional<Element> tagged = in.readAny();
        Reader inside(tagged ? tagged->contents : std::string_view());
        key.publicKey = bitStringOctets(inside.read(kBitString));
        if (!key.publicKey || !inside.atEnd()) return damaged(what);
    }
    if (in.failed() || !in.atEnd() || version != 1 || !privateKey || privateKey->contents.empty()) return damaged(what);
    key.privateKey = privateKey->contents;
    return key;
}

Result<EncryptedPrivateKeyInfo> readEncryptedPrivateKeyInfo(std::string_view der, const std::string& what) {
    Result<Reader> opened = openSequence(der, what);
    if (!opened.ok()) return opened.error();
    Reader& in = opened.value();
    std::optional<AlgorithmIdentifier> algorithm = readAlgorithm(in);
    std::optional<Element> data = in.read(kOctetString);
    if (in.failed() || !in.atEnd() || !algorithm) return damaged(what);
    return EncryptedPrivateKeyInfo{*algorithm, data->contents};
}

Result<RsaShape> readRsaShape(std::string_view der, const std::string& what) {
    Result<Reader> opened = openSequence(der, what);
    if (!opened.ok()) return opened.error();
    Reader& in = opened.value();
    const std::optional<int> version = readSmallInteger(in);
    RsaShape shape{2, 0};
    auto readNumbers = [&shape](Reader& from, int count) {
        for (int i = 0; i < count; ++i) {
            std::optional<Element> number = from.read(kInteger);
            if (number) shape.longestNumberBits = std::max(shape.longestNumberBits, bitsOf(number->contents));
        }
    };
    readNumbers(in, 8);  // n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p
    if (!in.atEnd()) {
        std::optional<Element> others = in.read(kSequence);
        Reader each(others ? others->contents : std::string_view());
        if (each.atEnd()) return damaged(what);  // SIZE(1..MAX)
        for (; !each.atEnd(); ++shape.primes) {
            std::optional<Element> info = each.read(kSequence);  // prime, exponent, coefficient
            Reader fields(info ? info->contents : std::string_view());
            readNumbers(fields, 3);
            if (!info || fields.failed() || !fields.atEnd()) return damaged(what);
        }
    }
    // Other primes need version 1 (multi); version 0 (two-prime) has none.
    const bool versionFits = version && *version <= 1 && (*version == 1 || shape.primes == 2);
    if (in.failed() || !in.atEnd() || !versionFits) return damaged(what);
    return shape;
}

std::optional<std::string_view> explicitCofactor(std::string_view parameters) {
    Reader outer(parameters);
    std::optional<Element> sequence = outer.read(kSequence);
    if (!sequence) return std::nullopt;
    Reader in(sequence->contents);
    // version, fieldID, curve, base, order
    for (int i = 0; i < 5; ++i) (void)in.readAny();
    if (in.failed() || in.atEnd()) return std::nullopt;
    std::optional<Element> cofactor = in.read(kInteger);
    if (!cofactor) return std::nullopt;
    return cofactor->contents;
}

std::optional<std::string_view> octetStringContents(std::string_view der) {
    Reader in(der);
    std::optional<Element> octets = in.read(kOctetString);
    if (!octets || !in.atEnd()) return std::nullopt;
    return octets->contents;
}

}  // namespace keyder
