/*
 * Locates the fields of key structures in DER bytes and hands them back as views or, for RSA, as
 * two counts; no key number is decoded. The four readers that return a Result open the outer
 * SEQUENCE with openSequence, take the fields in their encoded order and require that nothing is
 * left, so an unknown, repeated or misplaced element is refused. The helpers signal failure with
 * an empty optional, which these readers turn into a message naming the structure. Views point
 * into the input, so that buffer must outlive them.
 */
#include "key_der.h"

#include <algorithm>
#include <bit>

#include "der.h"

namespace keyder {
namespace {

using der::Reader;

constexpr unsigned char kExplicit0 = 0xa0;           // also PKCS #8's [0] IMPLICIT SET OF attributes
constexpr unsigned char kExplicit1 = 0xa1;
constexpr unsigned char kImplicitBitString1 = 0x81;  // PKCS #8's [1] IMPLICIT BIT STRING

// No key structure carries a tag number above 30, and libcrypto's templates
// match none: an element that does is damage, not an unknown extension.
std::optional<der::Element> readAny(Reader& in) {
    der::Element element;
    // The low five bits of the tag octet hold the tag number; all ones (0x1f) mean that the number
    // continues in further octets, as it must above 30.
    if (in.readAny(element) || (element.tag & 0x1f) == 0x1f) return std::nullopt;
    return element;
}

// Keeps both the contents and the whole encoding because callers need one or the other: an OID is
// checked by its contents, while an algorithm's SEQUENCE is handed on complete for libcrypto to
// decode.
std::optional<der::Element> read(Reader& in, unsigned char tag) {
    der::Element element;
    if (in.read(tag, element.contents, &element.whole)) return std::nullopt;
    element.tag = tag;
    return element;
}

// The bits of a non-negative INTEGER's value, from its contents.
std::size_t bitsOf(std::string_view contents) {
    std::size_t zeros = 0;
    while (zeros < contents.size() && contents[zeros] == 0) ++zeros;
    if (zeros == contents.size()) return 0;
    const auto first = static_cast<unsigned char>(contents[zeros]);
    // The octets after the first significant one count in full, the first only up to its highest
    // set bit. 01 00 01 gives 8 * 2 + 1 = 17; 00 80 skips one zero and gives 0 + 8 = 8.
    return 8 * (contents.size() - zeros - 1) + static_cast<std::size_t>(std::bit_width(first));
}

Error damaged(const std::string& what) { return Error::failure(what + " is damaged: it does not parse"); }

// The contents of the one SEQUENCE that fills `der`.
Result<Reader> openSequence(std::string_view der, const std::string& what) {
    Reader outer(der);
    std::string_view contents;
    if (outer.read(der::kSequence, contents)) return damaged(what);
    // The reader returned below sees only the inside of the SEQUENCE, so bytes after it have to be
    // caught here.
    if (!outer.empty()) return Error::failure(what + " is followed by unexpected data");
    return Reader(contents);
}

// Versions here are 0, 1 or 2: one content octet.
std::optional<int> readSmallInteger(Reader& in) {
    std::optional<der::Element> integer = read(in, der::kInteger);
    // A set top bit would make the INTEGER negative. What passes is 0 to 127, and each caller
    // narrows that to the versions it accepts.
    if (!integer || integer->contents.size() != 1 || (integer->contents[0] & 0x80) != 0) return std::nullopt;
    return integer->contents[0];
}

// A key's bits are whole octets: the unused-bits octet must be zero.
std::optional<std::string_view> bitStringOctets(const std::optional<der::Element>& bits) {
    // Taking an optional lets callers pass a read's result straight in, failed or not. An empty
    // BIT STRING lacks even the unused-bits octet and is refused; one with only that octet gives
    // an empty view.
    if (!bits || bits->contents.empty() || bits->contents[0] != 0) return std::nullopt;
    return bits->contents.substr(1);
}

std::optional<AlgorithmIdentifier> readAlgorithm(Reader& in) {
    std::optional<der::Element> sequence = read(in, der::kSequence);
    if (!sequence) return std::nullopt;
    Reader inside(sequence->contents);
    std::optional<der::Element> oid = read(inside, der::kOid);
    if (!oid || der::checkOid(oid->contents)) return std::nullopt;
    AlgorithmIdentifier algorithm{sequence->whole, oid->contents, oid->whole, std::nullopt};
    if (!inside.empty()) {
        std::optional<der::Element> parameters = readAny(inside);
        // At most one element may follow the identifier. Absent parameters stay nullopt, which
        // keeps them distinct from an encoded NULL.
        if (!parameters || !inside.empty()) return std::nullopt;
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
    if (!version || *version > 1) return damaged(what);
    std::optional<AlgorithmIdentifier> algorithm = readAlgorithm(in);
    if (!algorithm) return damaged(what);
    std::optional<der::Element> privateKey = read(in, der::kOctetString);
    if (!privateKey) return damaged(what);
    // Attributes are passed over by their length: nothing reads them, and a
    // set of millions of elements would cost its decoding in full.
    if (in.next(kExplicit0) && !readAny(in)) return damaged(what);
    std::optional<std::string_view> publicKey;
    // The element is optional, so its absence leaves publicKey empty without an error; once the
    // tag is there, bits that are not whole octets make the structure damaged.
    if (in.next(kImplicitBitString1)) {
        publicKey = bitStringOctets(readAny(in));
        if (!publicKey) return damaged(what);
    }
    if (!in.empty()) return damaged(what);
    return PrivateKeyInfo{*algorithm, privateKey->contents, publicKey};
}

Result<EcPrivateKey> readEcPrivateKey(std::string_view der, const std::string& what) {
    Result<Reader> opened = openSequence(der, what);
    if (!opened.ok()) return opened.error();
    Reader& in = opened.value();
    const std::optional<int> version = readSmallInteger(in);
    std::optional<der::Element> privateKey = read(in, der::kOctetString);
    // An empty optional compares unequal to 1, so this also refuses a version that did not parse.
    if (version != 1 || !privateKey || privateKey->contents.empty()) return damaged(what);
    EcPrivateKey key{};
    key.privateKey = privateKey->contents;
    // The two tagged fields are tried in ascending order. If [1] came before [0], the [0] would
    // remain unread and fail the final emptiness check.
    if (in.next(kExplicit0)) {
        std::optional<der::Element> tagged = readAny(in);
        if (!tagged) return damaged(what);
        Reader inside(tagged->contents);
        std::optional<der::Element> parameters = readAny(inside);
        // The explicit tag wraps exactly one element. It is kept undecoded, so a named curve and
        // explicit parameters are both accepted here.
        if (!parameters || !inside.empty()) return damaged(what);
        key.parameters = parameters->whole;
    }
    if (in.next(kExplicit1)) {
        std::optional<der::Element> tagged = readAny(in);
        if (!tagged) return damaged(what);
        Reader inside(tagged->contents);
        key.publicKey = bitStringOctets(read(inside, der::kBitString));
        if (!key.publicKey || !inside.empty()) return damaged(what);
    }
    if (!in.empty()) return damaged(what);
    return key;
}

Result<EncryptedPrivateKeyInfo> readEncryptedPrivateKeyInfo(std::string_view der, const std::string& what) {
    Result<Reader> opened = openSequence(der, what);
    if (!opened.ok()) return opened.error();
    Reader& in = opened.value();
    std::optional<AlgorithmIdentifier> algorithm = readAlgorithm(in);
    if (!algorithm) return damaged(what);
    std::optional<der::Element> data = read(in, der::kOctetString);
    if (!data || !in.empty()) return damaged(what);
    return EncryptedPrivateKeyInfo{*algorithm, data->contents};
}

Result<RsaShape> readRsaShape(std::string_view der, const std::string& what) {
    Result<Reader> opened = openSequence(der, what);
    if (!opened.ok()) return opened.error();
    Reader& in = opened.value();
    const std::optional<int> version = readSmallInteger(in);
    if (!version) return damaged(what);
    RsaShape shape{2, 0};
    // Shared by the main fields and the extra primes, so longestNumberBits ends as the maximum
    // over every INTEGER in the key. Numbers are measured, not converted, which keeps the cost low
    // even for huge ones.
    auto readNumbers = [&shape](Reader& from, int count) {
        for (int i = 0; i < count; ++i) {
            std::optional<der::Element> number = read(from, der::kInteger);
            if (!number) return false;
            shape.longestNumberBits = std::max(shape.longestNumberBits, bitsOf(number->contents));
        }
        return true;
    };
    if (!readNumbers(in, 8)) return damaged(what);  // n, e, d, p, q, d mod (p-1), d mod (q-1), q^-1 mod p
    if (!in.empty()) {
        std::optional<der::Element> others = read(in, der::kSequence);
        if (!others || !in.empty()) return damaged(what);
        Reader each(others->contents);
        if (each.empty()) return damaged(what);  // SIZE(1..MAX)
        // The count starts at the two primes of the main fields, so two entries here give 4. No
        // upper limit is applied; the caller judges the result.
        for (; !each.empty(); ++shape.primes) {
            std::optional<der::Element> info = read(each, der::kSequence);  // prime, exponent, coefficient
            if (!info) return damaged(what);
            Reader fields(info->contents);
            if (!readNumbers(fields, 3) || !fields.empty()) return damaged(what);
        }
    }
    // Other primes need version 1 (multi); version 0 (two-prime) has none.
    if (*version > 1 || (*version == 0 && shape.primes != 2)) return damaged(what);
    return shape;
}

std::optional<std::string_view> explicitCofactor(std::string_view parameters) {
    Reader outer(parameters);
    std::optional<der::Element> sequence = read(outer, der::kSequence);
    if (!sequence) return std::nullopt;
    Reader in(sequence->contents);
    // version, fieldID, curve, base, order
    for (int i = 0; i < 5; ++i) {
        // These five are skipped by length whatever their types, as only the position of the
        // cofactor after them matters.
        if (!readAny(in)) return std::nullopt;
    }
    // The cofactor is optional, so parameters ending after the order are a normal case and give
    // nothing.
    if (in.empty()) return std::nullopt;
    std::optional<der::Element> cofactor = read(in, der::kInteger);
    if (!cofactor) return std::nullopt;
    return cofactor->contents;
}

std::optional<std::string_view> octetStringContents(std::string_view der) {
    Reader in(der);
    std::optional<der::Element> octets = read(in, der::kOctetString);
    if (!octets || !in.empty()) return std::nullopt;
    return octets->contents;
}

std::optional<std::string_view> pemLabelOf(std::string_view der) {
    Reader outer(der);
    std::string_view contents;
    if (outer.read(der::kSequence, contents)) return std::nullopt;
    Reader fields(contents);
    std::optional<der::Element> first = readAny(fields);
    std::optional<der::Element> second = first ? readAny(fields) : std::nullopt;
    // If the first field was missing, the second was never read, so this one test covers both and
    // makes the dereferences below valid.
    if (!second) return std::nullopt;
    // Only the encrypted form starts with a SEQUENCE; the others start with a version INTEGER and
    // are told apart by the second field. The rest of the structure is not looked at, so a label
    // does not mean that the key parses.
    if (first->tag == der::kSequence && second->tag == der::kOctetString) return "ENCRYPTED PRIVATE KEY";
    if (first->tag != der::kInteger) return std::nullopt;
    if (second->tag == der::kSequence) return "PRIVATE KEY";
    if (second->tag == der::kOctetString) return "EC PRIVATE KEY";
    if (second->tag == der::kInteger) return "RSA PRIVATE KEY";
    return std::nullopt;
}

}  // namespace keyder
