/*
 * Checks walkCertificate, a quick reader that returns a certificate's layout or nothing, against
 * libcrypto as the reference. One test compares the fields of generated certificates with what
 * libcrypto reports, two more swap hand-built DER elements into a valid leaf, and another damages
 * that leaf at random. The rule behind them is one-sided: whatever the walk takes, libcrypto must
 * decode too, while the walk may turn down input without libcrypto being asked. The tables also
 * fix which inputs the walk takes. A last test checks isUtf8 at the edges of the valid byte
 * sequences.
 */
#include "certificate_walk.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "cert_factory.h"

namespace {

using factory::childrenOf;
using factory::tlv;
using factory::withTbsField;

using factory::libcryptoAccepts;
using factory::nameDer;

// Takes ownership of a buffer libcrypto allocated: the bytes are copied out first, then the buffer
// is freed, so the caller must not touch der afterwards. The size has to be a successful,
// non-negative result of the i2d call.
std::string owned(unsigned char* der, int size) {
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(size));
    OPENSSL_free(der);
    return out;
}

std::string tbsDer(const X509* cert) {
    // Starting from a null pointer makes the i2d call allocate the output buffer itself, which
    // owned then releases.
    unsigned char* der = nullptr;
    const int size = i2d_re_X509_tbs(const_cast<X509*>(cert), &der);
    return owned(der, size);
}

std::string keyDer(const X509* cert) {
    unsigned char* der = nullptr;
    const int size = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    return owned(der, size);
}

// The validity SEQUENCE as the certificate encodes it: the element after
// the issuer in the TBSCertificate.
std::string validityDer(const X509* cert) {
    std::vector<std::string> fields = childrenOf(tbsDer(cert));
    // X509_get_version counts from zero, and a version 1 certificate normally leaves the version
    // field out. Its validity therefore follows serial, algorithm and issuer at index 3; with a
    // version field in front it moves to index 4.
    return fields.at(X509_get_version(cert) == 0 ? 3 : 4);
}

// The certificates a bundle is made of stay on the cheap path, and their
// spans are the bytes libcrypto reads.
TEST(WalkCertificate, FindsThePartsOfOrdinaryCertificates) {
    // The chain and keys stay in locals because the loop below works with raw pointers into them.
    factory::Chain chain = factory::typicalChain();
    crypto::KeyPtr ec = factory::ecKey();
    crypto::KeyPtr ed = factory::ed25519Key();
    // A version 1 certificate covers the layout without a leading version field, where all later
    // fields sit one place earlier.
    crypto::X509Ptr old = factory::CertBuilder("old").version1().selfSigned();
    crypto::X509Ptr ecdsa = factory::CertBuilder("ec").key(ec.get()).signedBy(chain.inter.get(), chain.interKey.get());
    crypto::X509Ptr eddsa = factory::CertBuilder("ed").key(ed.get()).selfSigned();
    for (const X509* cert :
         {chain.root.get(), chain.inter.get(), chain.leaf.get(), old.get(), ecdsa.get(), eddsa.get()}) {
        const std::string der = factory::der(cert);
        std::optional<CertificateLayout> layout = walkCertificate(der);
        ASSERT_TRUE(layout) << crypto::subjectLine(cert);
        EXPECT_EQ(layout->tbs, tbsDer(cert));
        EXPECT_EQ(layout->issuer, nameDer(X509_get_issuer_name(cert)));
        EXPECT_EQ(layout->subject, nameDer(X509_get_subject_name(cert)));
        EXPECT_EQ(layout->spki, keyDer(cert));
        // The layout holds the version as people write it, while libcrypto returns the encoded
        // number: an encoded 2 is version 3.
        EXPECT_EQ(layout->version, X509_get_version(cert) + 1);
        EXPECT_EQ(layout->validity, validityDer(cert));
        const STACK_OF(X509_EXTENSION)* extensions = X509_get0_extensions(cert);
        // For a certificate without extensions libcrypto returns a null stack, whose count is -1.
        // Clamping to 0 keeps the cast to size_t from turning that into a huge number. The sizes
        // must match before the loop indexes both lists.
        ASSERT_EQ(layout->extensions.size(), static_cast<size_t>(std::max(0, sk_X509_EXTENSION_num(extensions))));
        for (size_t i = 0; i < layout->extensions.size(); ++i) {
            X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions, static_cast<int>(i));
            EXPECT_EQ(layout->extensions[i].oid, crypto::oidBytes(X509_EXTENSION_get_object(extension)));
            EXPECT_EQ(layout->extensions[i].critical, X509_EXTENSION_get_critical(extension) == 1);
            EXPECT_EQ(layout->extensions[i].value, crypto::stringBytes(X509_EXTENSION_get_data(extension)));
        }
    }
}

// One replacement in the leaf's TBSCertificate and the expected verdict. Field indexes count from
// the version at 0: serial 1, algorithm 2, validity 4.
struct Edit {
    const char* name;
    size_t field;  // of the TBSCertificate
    std::string element;
    bool walked;  // whether the walk takes it
};

const std::string kSha256Rsa = tlv(0x06, "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b");
const std::string kNull = tlv(0x05, "");

// libcrypto's own calendar arithmetic, from the epoch to `time`.
std::int64_t secondsSinceEpoch(const ASN1_TIME* time) {
    // ASN1_TIME_set with a null target allocates a new time, so it needs an owner to free it.
    crypto::Owner<ASN1_TIME, ASN1_TIME_free> epoch(ASN1_TIME_set(nullptr, 0));
    int days = 0;
    int seconds = 0;
    EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, epoch.get(), time), 1);
    // Days and seconds carry the same sign, so times before 1970 add up correctly: 19691231235959Z
    // gives 0 days and -1 second, hence -1. Widening the days first matters because the year 9999
    // is over 2.9 million days away, and that times 86400 does not fit in 32 bits.
    return std::int64_t{days} * 86400 + seconds;
}

std::string validity(const std::string& notBefore, const std::string& notAfter) {
    return tlv(0x30, notBefore + notAfter);
}
std::string utc(const std::string& text) { return tlv(0x17, text); }
std::string generalized(const std::string& text) { return tlv(0x18, text); }
// A valid end date for cases that test only the start. It must be a GeneralizedTime, since the
// two-digit year of a UTCTime reaches no further than 2049.
const std::string kLater = generalized("21250101000000Z");

// Contents with a zero byte are built with an explicit length or count, because a plain literal
// would end at the first zero. Many entries come in pairs around a rule. A serial of 00 80 needs
// its leading zero, or it would read as negative, whereas in 00 7f the zero is padding and the
// serial is refused. In UTCTime the year 50 means 1950 and 49 means 2049, so that pair is in
// order. 2000 has a leap day because 400 divides it; 2100 has none.
std::vector<Edit> edits() {
    return {
        {"version 3", 0, tlv(0xa0, tlv(0x02, "\x02")), true},
        {"version 1 written out", 0, tlv(0xa0, tlv(0x02, std::string(1, '\0'))), true},
        {"version 4", 0, tlv(0xa0, tlv(0x02, "\x03")), false},
        {"version padded", 0, tlv(0xa0, tlv(0x02, std::string("\0\x02", 2))), false},
        {"two versions", 0, tlv(0xa0, tlv(0x02, "\x02") + tlv(0x02, "\x02")), false},
        {"serial small", 1, tlv(0x02, "\x05"), true},
        {"serial zero", 1, tlv(0x02, std::string(1, '\0')), true},
        {"serial with sign byte", 1, tlv(0x02, std::string("\0\x80", 2)), true},
        {"serial padded", 1, tlv(0x02, std::string("\0\x7f", 2)), false},
        {"serial empty", 1, tlv(0x02, ""), false},
        {"serial negative", 1, tlv(0x02, "\x80"), false},
        {"serial negative padded", 1, tlv(0x02, "\xff\x80"), false},
        {"serial constructed", 1, tlv(0x22, tlv(0x02, "\x05")), false},
        {"serial length not minimal", 1, std::string("\x02\x81\x01\x05", 4), false},
        {"algorithm with NULL", 2, tlv(0x30, kSha256Rsa + kNull), true},
        {"algorithm without parameters", 2, tlv(0x30, kSha256Rsa), true},
        {"algorithm with an identifier", 2, tlv(0x30, kSha256Rsa + kSha256Rsa), true},
        {"NULL with contents", 2, tlv(0x30, kSha256Rsa + tlv(0x05, "x")), false},
        {"parameters a SEQUENCE", 2, tlv(0x30, kSha256Rsa + tlv(0x30, "")), false},
        {"parameters a BOOLEAN", 2, tlv(0x30, kSha256Rsa + tlv(0x01, "\xff")), false},
        {"parameters an empty BOOLEAN", 2, tlv(0x30, kSha256Rsa + tlv(0x01, "")), false},
        {"two parameters", 2, tlv(0x30, kSha256Rsa + kNull + kNull), false},
        {"identifier empty", 2, tlv(0x30, tlv(0x06, "") + kNull), false},
        {"identifier padded", 2, tlv(0x30, tlv(0x06, "\x2a\x80\x01") + kNull), false},
        {"identifier starts padded", 2, tlv(0x30, tlv(0x06, "\x80\x01") + kNull), false},
        {"identifier cut short", 2, tlv(0x30, tlv(0x06, "\x2a\x86") + kNull), false},
        {"UTCTime", 4, validity(utc("250101000000Z"), kLater), true},
        {"leap day", 4, validity(utc("240229235959Z"), kLater), true},
        {"no leap day", 4, validity(utc("250229000000Z"), kLater), false},
        {"century leap day", 4, validity(generalized("20000229000000Z"), kLater), true},
        {"no century leap day", 4, validity(generalized("21000229000000Z"), kLater), false},
        {"UTCTime 1950", 4, validity(utc("500101000000Z"), utc("491231235959Z")), true},
        {"before 1970", 4, validity(generalized("19691231235959Z"), kLater), true},
        {"year 0", 4, validity(generalized("00000101000000Z"), generalized("99991231235959Z")), true},
        {"month 13", 4, validity(utc("251301000000Z"), kLater), false},
        {"day 0", 4, validity(utc("250100000000Z"), kLater), false},
        {"hour 24", 4, validity(utc("250101240000Z"), kLater), false},
        {"second 60", 4, validity(utc("250101000060Z"), kLater), false},
        {"no seconds", 4, validity(utc("2501010000Z"), kLater), false},
        {"time zone offset", 4, validity(utc("250101000000+0100"), kLater), false},
        {"fraction", 4, validity(generalized("20250101000000.5Z"), kLater), false},
        {"not a digit", 4, validity(utc("25010100000AZ"), kLater), false},
        {"time as a string", 4, validity(tlv(0x13, "250101000000Z"), kLater), false},
        {"one time", 4, tlv(0x30, kLater), false},
        {"three times", 4, tlv(0x30, kLater + kLater + kLater), false},
    };
}

// Whatever the walk takes, libcrypto decodes; the table also pins what the
// walk takes, so that ordinary certificates keep to the cheap path.
TEST(WalkCertificate, TakesOnlyWhatLibcryptoDecodes) {
    // The chain is a temporary that ends with this statement, so the encoded bytes are kept rather
    // than the leaf pointer.
    const std::string der = factory::der(factory::typicalChain().leaf.get());
    for (const Edit& edit : edits()) {
        const std::string edited = withTbsField(der, edit.field, edit.element);
        const bool walked = walkCertificate(edited).has_value();
        EXPECT_EQ(walked, edit.walked) << edit.name;
        // A refusal ends the case here: false in the table says only that the walk declines the
        // input, not that libcrypto would.
        if (!walked) continue;
        crypto::X509Ptr reference = factory::libcryptoDecode(edited);
        // Has to stop the test on failure, since the next checks read the times out of the decoded
        // certificate.
        ASSERT_TRUE(reference) << edit.name;
        EXPECT_EQ(walkCertificate(edited)->notBefore, secondsSinceEpoch(X509_get0_notBefore(reference.get())))
            << edit.name;
        EXPECT_EQ(walkCertificate(edited)->notAfter, secondsSinceEpoch(X509_get0_notAfter(reference.get())))
            << edit.name;
    }
}

// Extensions, the key and the signature, and what follows the fields.
TEST(WalkCertificate, TakesOnlyWhatLibcryptoDecodesAtTheEnd) {
    const std::string der = factory::der(factory::typicalChain().leaf.get());
    // Splits the certificate into its three elements, the TBSCertificate, the signature algorithm
    // and the signature, each with its header, so they can be joined again unchanged.
    const std::vector<std::string> outer = childrenOf(der);
    const std::vector<std::string> tbs = childrenOf(outer[0]);
    const std::string oid = tlv(0x06, "\x55\x1d\x0f");
    const std::string value = tlv(0x04, tlv(0x03, "\x05\xa0"));
    // Puts a single extension in place of the whole list. The three wrappers are the explicit [3]
    // tag, the list of extensions and the extension itself, so the argument is just the
    // identifier, the optional critical flag and the value.
    auto withExtension = [&](const std::string& extension) {
        return withTbsField(der, 7, tlv(0xa3, tlv(0x30, tlv(0x30, extension))));
    };
    // Keeps the existing fields and appends one more element after them, with both enclosing
    // lengths computed anew. The encoding stays well formed, so only the surplus element can cause
    // a refusal.
    auto withTail = [&](const std::string& tail) {
        std::string body;
        for (const std::string& field : tbs) body += field;
        return tlv(0x30, tlv(0x30, body + tail) + outer[1] + outer[2]);
    };
    // The first content byte of a BIT STRING counts the unused bits at its end. The accepted case
    // declares zero; one declaring seven is expected to be refused.
    auto withSignature = [&](const std::string& bits) { return tlv(0x30, outer[0] + outer[1] + bits); };
    // For the critical flag, ff and an explicit 00 are taken, but 01, two bytes or no contents are
    // not. An extension list that is present must not be empty.
    const std::vector<std::pair<std::string, bool>> cases = {
        {withExtension(oid + value), true},
        {withExtension(oid + tlv(0x01, "\xff") + value), true},
        {withExtension(oid + tlv(0x01, std::string(1, '\0')) + value), true},
        {withExtension(oid + tlv(0x01, "\x01") + value), false},
        {withExtension(oid + tlv(0x01, "\xff\xff") + value), false},
        {withExtension(oid + tlv(0x01, "") + value), false},
        {withExtension(oid + tlv(0x24, value)), false},
        {withExtension(oid + value + kNull), false},
        {withExtension(oid), false},
        {withTbsField(der, 7, tlv(0xa3, tlv(0x30, ""))), false},
        {withTbsField(der, 7, tlv(0xa3, "")), false},
        {withTbsField(der, 7, tlv(0xa3, tlv(0x30, tlv(0x30, oid + value)) + kNull)), false},
        {withTbsField(der, 7, tlv(0xa2, tlv(0x30, tlv(0x30, oid + value)))), false},
        {withTail(kNull), false},
        {withTail(tlv(0x81, std::string("\0\x01", 2))), false},
        {withSignature(tlv(0x03, std::string("\0\x01", 2))), true},
        {withSignature(tlv(0x03, "\x07\x80")), false},
        {withSignature(tlv(0x03, "\x08\x00")), false},
        {withSignature(tlv(0x03, "")), false},
        {withSignature(tlv(0x23, tlv(0x03, std::string("\0\x01", 2)))), false},
        {der + kNull, false},
        {der.substr(0, der.size() - 1), false},
    };
    // Failures name the position in the table, counted from 0: case 3 is the critical flag encoded
    // as 01. Inserting an entry renumbers those after it.
    for (size_t i = 0; i < cases.size(); ++i) {
        const bool walked = walkCertificate(cases[i].first).has_value();
        EXPECT_EQ(walked, cases[i].second) << "case " << i;
        if (walked) {
            EXPECT_TRUE(libcryptoAccepts(cases[i].first)) << "case " << i;
        }
    }
}

TEST(WalkCertificate, NeverTakesWhatLibcryptoRefuses) {
    const std::string der = factory::der(factory::typicalChain().leaf.get());
    // A fixed seed makes a failing round repeatable with the same standard library; the
    // distribution's mapping to positions may differ between implementations.
    std::mt19937 random(20261218);
    std::uniform_int_distribution<size_t> position(0, der.size() - 1);
    int walked = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string damaged = der;
        // Cycles through one, two and three hits: round 4 makes 1 + 4 % 3 = 2. Hits may fall on
        // the same byte.
        for (int flips = 1 + round % 3; flips > 0; --flips) {
            const size_t at = position(random);
            // Even rounds flip one of the eight bits, which always changes the byte at that hit;
            // odd rounds overwrite the byte with a random one, which may equal the old.
            damaged[at] = static_cast<char>(round % 2 == 0 ? damaged[at] ^ (1 << random() % 8) : random());
        }
        if (!walkCertificate(damaged)) continue;
        ++walked;
        ASSERT_TRUE(libcryptoAccepts(damaged)) << "round " << round;
    }
    // Guards against an empty success: if the walk refused nearly everything, the check inside the
    // loop would hardly ever run.
    EXPECT_GT(walked, 1000);  // the damage mostly lands in contents the walk takes
}

TEST(IsUtf8, ReadsAsLibcryptoReads) {
    // Mostly the first and last code points of each length: c2 80 is U+0080, df bf is U+07FF and
    // f4 8f bf bf is U+10FFFF. ed 9f bf and ee 80 80 lie on either side of the surrogates.
    for (const char* valid : {"", "a", "\xc2\x80", "\xdf\xbf", "\xe0\xa0\x80", "\xed\x9f\xbf", "\xee\x80\x80",
                              "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf"}) {
        EXPECT_TRUE(isUtf8(valid)) << valid;
    }
    // Covers overlong forms such as c0 80 and e0 9f bf, the surrogates from ed a0 80 to ed bf bf,
    // values above U+10FFFF, sequences cut short, a stray continuation byte, and a lead byte
    // followed by plain ASCII.
    for (const char* invalid : {"\x80", "\xc0\x80", "\xc1\xbf", "\xe0\x9f\xbf", "\xed\xa0\x80", "\xed\xbf\xbf",
                                "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80", "\xc2", "\xe0\xa0",
                                "\xc2\x41", "\xff"}) {
        EXPECT_FALSE(isUtf8(invalid)) << invalid;
    }
}

}  // namespace
