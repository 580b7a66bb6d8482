/*
 * Mints keys, certificates and their PEM or DER text for tests. CertBuilder gathers settings
 * through chained calls, and selfSigned or signedBy then turns them into a certificate in build,
 * where the order of steps matters. The later functions work on bytes: childrenOf splits a DER
 * element, a piece is swapped, and tlv with joined writes it back with fresh lengths, which allows
 * shapes that CertBuilder does not offer. Editing the to-be-signed part leaves the old signature
 * stale unless one of the resigned overloads follows. Checked failures go through require and
 * throw std::runtime_error, so a broken fixture stops the test that asked for it.
 */
#include "cert_factory.h"
#include "crypto.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

namespace factory {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("certificate factory: " + what);
}

// A plain function rather than assert, so an OpenSSL call written inside the condition runs in
// release builds too. The message is built before the check, even when the check passes.
void require(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

// The pointer from BIO_get_mem_data refers to memory the BIO still owns, so the bytes are copied
// out before the caller lets the BIO go.
std::string bioContents(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(size));
}

crypto::BioPtr memoryBio() { return crypto::BioPtr(BIO_new(BIO_s_mem())); }

// Non-empty text wins over the offset, which counts seconds from now. The first text call insists
// on the certificate profile's time forms and shortens a GeneralizedTime that fits UTCTime:
// 20300101000000Z is stored as 300101000000Z. The second call accepts other valid ASN.1 times, so
// a test can mint a date the profile forbids.
void setTime(ASN1_TIME* field, long offset, const std::string& text) {
    if (text.empty()) {
        require(X509_gmtime_adj(field, offset) != nullptr, "time offset");
    } else {
        require(ASN1_TIME_set_string_X509(field, text.c_str()) == 1 ||
                    ASN1_TIME_set_string(field, text.c_str()) == 1,
                "time text " + text);
    }
}

// The value uses OpenSSL's configuration syntax. The context carries both certificates because
// values such as "hash" and "keyid" are computed from them, so the subject's public key has to be
// set beforehand. X509_add_ext stores a copy, which is why ext is still freed here.
void addConfigured(X509* cert, X509* issuer, const std::string& name, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    crypto::ExtensionPtr ext(X509V3_EXT_conf(nullptr, &ctx, name.c_str(), value.c_str()));
    require(ext != nullptr, "extension " + name + "=" + value);
    require(X509_add_ext(cert, ext.get(), -1) == 1, "adding " + name);
}

// The encoding an i2d function wrote into a buffer of its own, which it frees.
std::string takeEncoding(unsigned char* der, int size, const char* what) {
    // An i2d function reports failure with a size of zero or less, and then there is no buffer to
    // read. The buffer comes from OpenSSL's allocator, hence OPENSSL_free once the copy exists.
    require(size > 0, what);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(size));
    OPENSSL_free(der);
    return out;
}

}  // namespace

// Index 0 to 7 picks a stored file, so equal indices give the same key in separate objects. Index
// 0 is also the default subject key in build, and typicalChain uses 0, 1 and 2; a test that needs
// an unrelated key should choose a higher index.
crypto::KeyPtr rsaKey(int index) {
    require(index >= 0 && index < 8, "rsaKey index");
    std::string path = std::string(CERTCHECK_TEST_KEYS) + "/rsa2048-" + std::to_string(index) + ".pem";
    crypto::BioPtr bio(BIO_new_file(path.c_str(), "r"));
    require(bio != nullptr, "opening " + path);
    crypto::KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    require(key != nullptr, "reading " + path);
    return key;
}

// EVP_EC_gen wants a curve name, so the NID is turned into its short name first. Each call
// generates a new key, unlike rsaKey.
crypto::KeyPtr ecKey(int curveNid) {
    crypto::KeyPtr key(EVP_EC_gen(OBJ_nid2sn(curveNid)));
    require(key != nullptr, "EC key generation");
    return key;
}

crypto::KeyPtr ed25519Key() {
    crypto::KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    require(key != nullptr, "Ed25519 key generation");
    return key;
}

crypto::KeyPtr rsaKeyOfBits(int bits) {
    crypto::KeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    require(key != nullptr, "RSA key generation");
    return key;
}

CertBuilder::CertBuilder(std::string commonName)
    : commonName_(std::move(commonName)), digest_(EVP_sha256()) {}

// Entries keep their call order, and build writes them ahead of the common name.
CertBuilder& CertBuilder::subjectEntry(std::string field, std::string value) {
    subject_.emplace_back(std::move(field), std::move(value));
    return *this;
}

CertBuilder& CertBuilder::noCommonName() {
    withCommonName_ = false;
    return *this;
}

// The caller keeps its own reference and key_ gets the added one. The count is raised before reset
// because the key passed in may be the one already held, and reset could otherwise release its
// last reference.
CertBuilder& CertBuilder::key(EVP_PKEY* subjectKey) {
    EVP_PKEY_up_ref(subjectKey);
    key_.reset(subjectKey);
    return *this;
}

// The offsets are seconds relative to the moment of build. The texts are cleared because setTime
// prefers them, so whichever of validity and validityText is called last takes effect.
CertBuilder& CertBuilder::validity(long notBeforeOffset, long notAfterOffset) {
    notBefore_ = notBeforeOffset;
    notAfter_ = notAfterOffset;
    notBeforeText_.clear();
    notAfterText_.clear();
    return *this;
}

// An empty string for either bound leaves that bound on its offset.
CertBuilder& CertBuilder::validityText(std::string notBefore, std::string notAfter) {
    notBeforeText_ = std::move(notBefore);
    notAfterText_ = std::move(notAfter);
    return *this;
}

// Takes the content octets of the INTEGER, not a number, so the sign bit counts: 80 is -128 and 00
// 80 is 128. Octets that OpenSSL refuses to decode, such as none at all or a needlessly padded 00
// 01, make build throw.
CertBuilder& CertBuilder::serialContents(std::string contents) {
    serial_ = std::move(contents);
    return *this;
}

CertBuilder& CertBuilder::version1() {
    version1_ = true;
    return *this;
}

CertBuilder& CertBuilder::digest(const EVP_MD* md) {
    digest_ = md;
    return *this;
}

CertBuilder& CertBuilder::noKeyIdentifiers() {
    keyIdentifiers_ = false;
    return *this;
}

// Repeating a name is not rejected here or in build, which appends one extension per call; this is
// how a test gets duplicates.
CertBuilder& CertBuilder::extension(std::string name, std::string value) {
    extensions_.emplace_back(std::move(name), std::move(value));
    return *this;
}

// The der bytes become the extension's value without being parsed, so they may be malformed on
// purpose. Raw extensions come after the configured ones.
CertBuilder& CertBuilder::rawExtension(std::string oid, std::string der, bool critical) {
    raw_.push_back({std::move(oid), std::move(der), critical});
    return *this;
}

// A negative pathLength leaves the limit out, while 0 is a real limit: asCA(0) gives
// "critical,CA:TRUE,pathlen:0".
CertBuilder& CertBuilder::asCA(int pathLength) {
    std::string constraints = "critical,CA:TRUE";
    if (pathLength >= 0) constraints += ",pathlen:" + std::to_string(pathLength);
    extension("basicConstraints", constraints);
    return extension("keyUsage", "critical,keyCertSign,cRLSign");
}

// Builds one configuration value, so a.test and b.test become "DNS:a.test,DNS:b.test". A comma
// inside a name would be read as a separator.
CertBuilder& CertBuilder::dnsNames(const std::vector<std::string>& names) {
    std::string value;
    for (const auto& name : names) value += (value.empty() ? "DNS:" : ",DNS:") + name;
    return extension("subjectAltName", value);
}

crypto::X509Ptr CertBuilder::selfSigned() { return build(nullptr, nullptr); }

crypto::X509Ptr CertBuilder::signedBy(X509* issuer, EVP_PKEY* issuerKey) {
    return build(issuer, issuerKey);
}

// A null issuer means the certificate names itself as issuer, and a null issuerKey means it signs
// with its own key. The two are independent and not compared, so a test can name one issuer and
// sign with the key of another.
crypto::X509Ptr CertBuilder::build(X509* issuer, EVP_PKEY* issuerKey) {
    // The default is stored in key_, so later builds from the same builder reuse it.
    if (!key_) key_ = rsaKey(0);
    crypto::X509Ptr cert(X509_new());
    require(cert != nullptr, "X509_new");
    require(X509_set_version(cert.get(), version1_ ? X509_VERSION_1 : X509_VERSION_3) == 1, "version");

    if (serial_) {
        // The octets are wrapped and decoded rather than converted through a number, which keeps
        // their sign. d2i_ASN1_INTEGER advances the pointer it is given, hence the separate
        // variable.
        const std::string integer = tlv(0x02, *serial_);
        const auto* in = reinterpret_cast<const unsigned char*>(integer.data());
        crypto::Owner<ASN1_INTEGER, ASN1_INTEGER_free> number(d2i_ASN1_INTEGER(nullptr, &in, static_cast<long>(integer.size())));
        require(number && X509_set_serialNumber(cert.get(), number.get()) == 1, "serial");
    } else {
        unsigned char serial[8];
        require(RAND_bytes(serial, sizeof serial) == 1, "serial");
        // Clearing the top bit keeps the positive serial within eight content octets. A first byte
        // of ff becomes 7f; left as ff, the encoding would need a ninth octet of 00 in front.
        serial[0] &= 0x7f;
        crypto::BignumPtr serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));
        require(BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");
    }

    // This is the certificate's own name object, so entries added here take effect directly. It
    // has to be complete before the issuer name is set below, because a self-signed certificate
    // copies its issuer from it.
    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& [field, value] : subject_) {
        require(X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
                "subject " + field);
    }
    if (withCommonName_) {
        require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(commonName_.c_str()), -1, -1,
                                           0) == 1,
                "common name");
    }
    X509* signer = issuer != nullptr ? issuer : cert.get();
    EVP_PKEY* signingKey = issuerKey != nullptr ? issuerKey : key_.get();
    require(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
    setTime(X509_getm_notBefore(cert.get()), notBefore_, notBeforeText_);
    setTime(X509_getm_notAfter(cert.get()), notAfter_, notAfterText_);
    // Has to come before the extensions, since the "hash" subject key identifier is computed from
    // this public key.
    require(X509_set_pubkey(cert.get(), key_.get()) == 1, "public key");

    // Version 1 has no field for extensions, so any that were configured are skipped without an
    // error.
    if (!version1_) {
        if (keyIdentifiers_) {
            addConfigured(cert.get(), signer, "subjectKeyIdentifier", "hash");
            // "keyid:always" makes OpenSSL fail when the issuer has no subject key identifier to
            // copy, so the extension is left out for such an issuer.
            if (issuer == nullptr || X509_get0_subject_key_id(issuer) != nullptr) {
                addConfigured(cert.get(), signer, "authorityKeyIdentifier", "keyid:always");
            }
        }
        for (const auto& [extName, value] : extensions_) addConfigured(cert.get(), signer, extName, value);
        for (const auto& raw : raw_) {
            // The final 1 accepts dotted numbers and not names. The extension takes copies of the
            // identifier and the data, so all three owners free their own objects.
            crypto::Owner<ASN1_OBJECT, ASN1_OBJECT_free> oid(OBJ_txt2obj(raw.oid.c_str(), 1));
            crypto::Owner<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free> data(ASN1_OCTET_STRING_new());
            require(oid && data, "raw extension " + raw.oid);
            ASN1_OCTET_STRING_set(data.get(), reinterpret_cast<const unsigned char*>(raw.der.data()),
                                  static_cast<int>(raw.der.size()));
            crypto::ExtensionPtr ext(
                X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), raw.critical ? 1 : 0, data.get()));
            require(ext && X509_add_ext(cert.get(), ext.get(), -1) == 1, "raw extension " + raw.oid);
        }
    }
    // Ed25519 does its own hashing and OpenSSL refuses a separate digest for it, so digest_ is
    // ignored for such a signing key. Signing comes last because the signature covers all the
    // fields set above; a later change would invalidate it.
    const EVP_MD* md = EVP_PKEY_get_id(signingKey) == EVP_PKEY_ED25519 ? nullptr : digest_;
    require(X509_sign(cert.get(), signingKey, md) > 0, "signing " + commonName_);
    return cert;
}

// The root signs the intermediate and the intermediate signs the leaf, so they are built in that
// order. The intermediate's path length of 0 allows no further CA below it. The keys are returned
// with the certificates, so a test can sign more under either CA. The first host name serves as
// common name as well as alternative name.
Chain typicalChain(const std::vector<std::string>& hostNames) {
    Chain chain;
    chain.rootKey = rsaKey(0);
    chain.interKey = rsaKey(1);
    chain.leafKey = rsaKey(2);
    chain.root = CertBuilder("Test Root CA").subjectEntry("O", "Test").key(chain.rootKey.get()).asCA().selfSigned();
    chain.inter = CertBuilder("Test Intermediate CA")
                      .subjectEntry("O", "Test")
                      .key(chain.interKey.get())
                      .asCA(0)
                      .signedBy(chain.root.get(), chain.rootKey.get());
    chain.leaf = CertBuilder(hostNames.empty() ? "leaf" : hostNames.front())
                     .key(chain.leafKey.get())
                     .validity(-kDay, 90 * kDay)
                     .dnsNames(hostNames)
                     .extension("keyUsage", "critical,digitalSignature,keyEncipherment")
                     .extension("extendedKeyUsage", "serverAuth")
                     .signedBy(chain.inter.get(), chain.interKey.get());
    return chain;
}

std::string pem(const X509* cert) {
    crypto::BioPtr bio = memoryBio();
    require(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM of certificate");
    return bioContents(bio.get());
}

std::string der(const X509* cert) {
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    return takeEncoding(der, size, "DER of certificate");
}

// Goes through the program's own parser and throws if it refuses, so it does not suit certificates
// that are meant to be rejected.
CertificatePtr model(const X509* cert) {
    Result<CertificatePtr> parsed = Certificate::parse(der(cert));
    require(parsed.ok(), "parsing a minted certificate");
    return parsed.take();
}

// Writes the key type's own format, such as "RSA PRIVATE KEY", where pkcs8Pem writes "PRIVATE
// KEY". The null cipher leaves the key unencrypted.
std::string traditionalPem(EVP_PKEY* key) {
    crypto::BioPtr bio = memoryBio();
    require(PEM_write_bio_PrivateKey_traditional(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "traditional PEM of key");
    return bioContents(bio.get());
}

std::string pkcs8Pem(EVP_PKEY* key) {
    crypto::BioPtr bio = memoryBio();
    require(PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "PKCS #8 PEM of key");
    return bioContents(bio.get());
}

// RSA and EC keys come out in their own structures, which sec1WithPublicKeyOf relies on. A type
// without one, such as Ed25519, comes out as PKCS #8.
std::string traditionalDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int size = i2d_PrivateKey(key, &der);
    return takeEncoding(der, size, "DER of key");
}

// Returns null instead of throwing, since a refusal is an answer here. d2i_X509 stops after one
// certificate, so the cursor is compared with the end of the input and trailing bytes count as a
// refusal.
crypto::X509Ptr libcryptoDecode(const std::string& der) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    crypto::X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (cursor != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) cert.reset();
    return cert;
}

bool libcryptoAccepts(const std::string& der) { return libcryptoDecode(der) != nullptr; }

std::string nameDer(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    size_t size = 0;
    X509_NAME_get0_der(name, &der, &size);
    return std::string(reinterpret_cast<const char*>(der), size);
}

std::string keyFile(const std::string& name) {
    std::ifstream in(std::string(CERTCHECK_TEST_KEYS) + "/" + name, std::ios::binary);
    require(in.good(), "opening " + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A missing block is recorded as a test failure without throwing. The empty PemBlock lets the test
// carry on to its other checks.
PemBlock firstBlock(const std::string& pemText) {
    PemDecoded decoded = decodePem(pemText);
    EXPECT_TRUE(decoded.block.has_value());
    return decoded.block.value_or(PemBlock{});
}

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string and
    // afterwards holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "certcheck-test-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& contents) const {
    std::string file = path_ + "/" + name;
    std::ofstream out(file, std::ios::binary);
    out << contents;
    require(out.good(), "writing " + file);
    return file;
}

// The bundle lists the leaf first and then its issuer. The root is kept apart in ca.pem as the
// trust anchor, and key.pem matches the leaf.
ChainFiles writeChainFiles(const TempDir& dir, const Chain& chain) {
    return {dir.write("ca.pem", pem(chain.root.get())),
            dir.write("bundle.pem", pem(chain.leaf.get()) + pem(chain.inter.get())),
            dir.write("key.pem", traditionalPem(chain.leafKey.get()))};
}

// Encrypts in the old PEM style, with the cipher named in header lines above the base64. Passing
// the password directly keeps OpenSSL from prompting for one; the const_cast is there because the
// call takes a non-const pointer.
std::string legacyEncryptedPem(EVP_PKEY* key, const EVP_CIPHER* cipher, const std::string& pass) {
    crypto::BioPtr bio = memoryBio();
    auto* passBytes = reinterpret_cast<unsigned char*>(const_cast<char*>(pass.data()));
    require(PEM_write_bio_PrivateKey_traditional(bio.get(), key, cipher, passBytes, static_cast<int>(pass.size()),
                                                 nullptr, nullptr) == 1,
            "encrypted traditional PEM of key");
    return bioContents(bio.get());
}

std::string encryptedPkcs8Pem(EVP_PKEY* key, const std::string& pass) {
    crypto::BioPtr bio = memoryBio();
    require(PEM_write_bio_PKCS8PrivateKey(bio.get(), key, EVP_aes_256_cbc(), pass.data(), static_cast<int>(pass.size()),
                                          nullptr, nullptr) == 1,
            "encrypted PKCS #8 PEM of key");
    return bioContents(bio.get());
}

namespace {

// Lengths below 128 take one octet. Longer ones take a count octet with the top bit set, then the
// length in big-endian order: 300 is 0x012c and becomes 82 01 2c. Inserting at the front while
// shifting right gives that order without leading zeros.
std::string lengthOf(size_t size) {
    if (size < 0x80) return std::string(1, static_cast<char>(size));
    std::string digits;
    for (; size > 0; size >>= 8) digits.insert(digits.begin(), static_cast<char>(size & 0xff));
    return static_cast<char>(0x80 | digits.size()) + digits;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += part;
    return out;
}

}  // namespace

// The tag is a single octet, class and constructed bits included. The contents are taken as they
// are, so nested elements must be encoded first: tag 04 with "ab" gives 04 02 61 62.
std::string tlv(unsigned char tag, const std::string& contents) {
    return static_cast<char>(tag) + lengthOf(contents.size()) + contents;
}

// Returns each direct child whole, header included, so that joined can put them back unchanged.
// For 30 06 02 01 05 02 01 07 the result is 02 01 05 and 02 01 07. Bit 0x80 in the result of
// ASN1_get_object marks an error, which includes a length running past the bytes available.
std::vector<std::string> childrenOf(const std::string& element) {
    const auto* start = reinterpret_cast<const unsigned char*>(element.data());
    const unsigned char* cursor = start;
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    require((ASN1_get_object(&cursor, &length, &tag, &tagClass, static_cast<long>(element.size())) & 0x80) == 0,
            "DER element");
    std::vector<std::string> children;
    const unsigned char* end = cursor + length;
    while (cursor < end) {
        // ASN1_get_object moves the cursor past the header, so the child's start is kept to
        // include the header in the copy.
        const unsigned char* child = cursor;
        require((ASN1_get_object(&cursor, &length, &tag, &tagClass, end - cursor) & 0x80) == 0, "DER element");
        cursor += length;
        children.emplace_back(reinterpret_cast<const char*>(child), static_cast<size_t>(cursor - child));
    }
    return children;
}

// The index counts the fields present. A version 3 certificate has its version at 0 and serial at
// 1; version 1 omits the version, so the others move down by one. An index past the end throws.
// The old signature stays and no longer matches changed contents.
std::string withTbsField(const std::string& der, size_t index, const std::string& field) {
    std::vector<std::string> outer = childrenOf(der);
    std::vector<std::string> tbs = childrenOf(outer[0]);
    tbs.at(index) = field;
    outer[0] = tlv(0x30, joined(tbs));
    return tlv(0x30, joined(outer));
}

// The loop runs at least once, so 0 becomes 02 01 00. A leading 00 keeps a value with its top bit
// set from reading as negative: 127 is 02 01 7f, but 128 is 02 02 00 80.
std::string derInteger(std::uint64_t value) {
    std::string octets;
    do {
        octets.insert(octets.begin(), static_cast<char>(value & 0xff));
        value >>= 8;
    } while (value > 0);
    if ((static_cast<unsigned char>(octets[0]) & 0x80) != 0) octets.insert(octets.begin(), '\0');
    return tlv(0x02, octets);
}

std::string pkcs8Der(EVP_PKEY* key) {
    crypto::Owner<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(key));
    require(info != nullptr, "PKCS #8 of key");
    unsigned char* der = nullptr;
    const int size = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    return takeEncoding(der, size, "PKCS #8 DER of key");
}

// Expects EC keys whose encoding ends with the optional public key. The result joins the private
// number of one key to the public point of the other, a mismatch a reader can detect by
// recomputing the point.
std::string sec1WithPublicKeyOf(EVP_PKEY* key, EVP_PKEY* foreign) {
    std::vector<std::string> fields = childrenOf(traditionalDer(key));
    fields.back() = childrenOf(traditionalDer(foreign)).back();  // [1] publicKey
    return tlv(0x30, joined(fields));
}

// algorithm and after are complete DER elements, while privateKey is bare contents that get their
// OCTET STRING here. A negative version would wrap to a huge positive one in the cast.
std::string privateKeyInfo(int version, const std::string& algorithm, const std::string& privateKey,
                           const std::string& after) {
    return tlv(0x30, derInteger(static_cast<std::uint64_t>(version)) + algorithm + tlv(0x04, privateKey) + after);
}

// parameters is appended as encoded. An empty string omits the field, which differs from an
// explicit NULL, 05 00.
std::string algorithmIdentifier(int nid, const std::string& parameters) {
    const ASN1_OBJECT* object = OBJ_nid2obj(nid);
    const std::string oid(reinterpret_cast<const char*>(OBJ_get0_data(object)), OBJ_length(object));
    return tlv(0x30, tlv(0x06, oid) + parameters);
}

std::string ecAlgorithm(int curve) {
    return algorithmIdentifier(NID_X9_62_id_ecPublicKey, tlv(0x06, std::string(crypto::oidBytes(curve))));
}

// Strips the BIT STRING header and the octet that counts unused bits. A second byte below 0x80
// means a two-byte header; 82 means two further length octets, so the header is 4 bytes and the
// key starts at offset 5.
std::string bitsOf(const std::string& spki) {
    const std::string bitString = childrenOf(spki).at(1);
    const std::size_t header = static_cast<unsigned char>(bitString[1]) < 0x80 ? 2 : 2 + (bitString[1] & 0x7f);
    return bitString.substr(header + 1);
}

// The 48 filler bytes make three whole AES blocks but are no encryption of a key, so this serves
// tests of the algorithm part and not of successful decryption.
std::string encryptedPrivateKeyInfo(const std::string& algorithm) {
    return tlv(0x30, algorithm + tlv(0x04, std::string(48, '\x5a')));
}

// The signature must already begin with its unused-bits octet, which both resigned overloads put
// in front as 00.
std::string assembled(const std::string& tbs, const std::string& algorithm, const std::string& signature) {
    return tlv(0x30, tbs + algorithm + tlv(0x03, signature));
}

std::string signatureOf(const std::string& data, EVP_PKEY* key, const EVP_MD* md) {
    crypto::MdCtxPtr context(EVP_MD_CTX_new());
    std::size_t size = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    require(context && EVP_DigestSignInit(context.get(), nullptr, md, nullptr, key) == 1 &&
                EVP_DigestSign(context.get(), nullptr, &size, bytes, data.size()) == 1,
            "signing");
    // The first call gave an upper bound. An ECDSA signature can be shorter, so the string is cut
    // to the size actually written.
    std::string signature(size, '\0');
    require(EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes,
                           data.size()) == 1,
            "signing");
    signature.resize(size);
    return signature;
}

// The signature algorithm appears in field 2 of a version 3 to-be-signed part and again outside
// it, and both get the same bytes. The signature itself depends on key and md alone, so a test can
// declare one algorithm and sign with another.
std::string resigned(const std::string& der, const std::string& algorithm, EVP_PKEY* key, const EVP_MD* md) {
    const std::string tbs = childrenOf(withTbsField(der, 2, algorithm))[0];
    return assembled(tbs, algorithm, std::string(1, '\0') + signatureOf(tbs, key, md));
}

namespace {

// Pairs the derivation with AES-256-CBC under a fixed IV. scryptPkcs8Pem encrypts with the same
// IV, so the two have to change together.
std::string pbes2(const std::string& derivation) {
    const std::string aes = algorithmIdentifier(NID_aes_256_cbc, tlv(0x04, std::string(16, '\x01')));
    return algorithmIdentifier(NID_pbes2, tlv(0x30, derivation + aes));
}

crypto::KeyPtr keyFromNumbers(const char* type, const std::vector<std::pair<const char*, const BIGNUM*>>& numbers) {
    crypto::Owner<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder(OSSL_PARAM_BLD_new());
    require(builder != nullptr, "parameter builder");
    // The builder keeps a reference to each number until OSSL_PARAM_BLD_to_param copies it, so the
    // caller's numbers must stay alive through this function.
    for (const auto& [name, value] : numbers) require(OSSL_PARAM_BLD_push_BN(builder.get(), name, value) == 1, name);
    crypto::Owner<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(builder.get()));
    crypto::KeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* key = nullptr;
    require(params && context && EVP_PKEY_fromdata_init(context.get()) == 1 &&
                EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
            std::string("public key of type ") + type);
    return crypto::KeyPtr(key);
}

}  // namespace

// iterations is a complete DER element, not a number, so a test can pass an odd or oversized
// INTEGER. The optional key length and hash function are left out.
std::string pbkdf2Algorithm(const std::string& iterations) {
    return pbes2(algorithmIdentifier(NID_id_pbkdf2, tlv(0x30, tlv(0x04, std::string(8, '\x02')) + iterations)));
}

std::string scryptAlgorithm(std::uint64_t n, std::uint64_t r, std::uint64_t p) {
    const std::string params = tlv(0x04, std::string(8, '\x03')) + derInteger(n) + derInteger(r) + derInteger(p);
    return pbes2(algorithmIdentifier(NID_id_scrypt, tlv(0x30, params)));
}

std::string scryptPkcs8Pem(EVP_PKEY* key, const std::string& pass, std::uint64_t n, std::uint64_t r,
                           std::uint64_t p) {
    // The salt and IV that scryptAlgorithm and pbes2 write.
    const std::string salt(8, '\x03');
    const std::string iv(16, '\x01');
    unsigned char aesKey[32];
    // The memory limit equals what OpenSSL counts for these parameters: 128*r*p for the blocks
    // plus 128*r*(n+2) for the table. For n=16384, r=8, p=1 that is 16780288 bytes. A limit of 0
    // would select the library's default, which larger parameters exceed.
    require(EVP_PBE_scrypt_ex(pass.data(), pass.size(), reinterpret_cast<const unsigned char*>(salt.data()),
                              salt.size(), n, r, p, 128 * r * (n + 2 + p), aesKey, sizeof aesKey, nullptr,
                              nullptr) == 1,
            "scrypt key");
    const std::string plain = pkcs8Der(key);
    // CBC padding adds 1 to 16 bytes, so one spare block is enough: 100 bytes of plain text seal
    // to 112. The string is trimmed to the true size afterwards.
    std::string sealed(plain.size() + 16, '\0');
    crypto::Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    require(context &&
                EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, aesKey,
                                   reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
                EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(sealed.data()), &written,
                                  reinterpret_cast<const unsigned char*>(plain.data()),
                                  static_cast<int>(plain.size())) == 1 &&
                EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(sealed.data()) + written,
                                    &last) == 1,
            "AES-256-CBC sealing");
    sealed.resize(static_cast<std::size_t>(written + last));
    const std::string der = tlv(0x30, scryptAlgorithm(n, r, p) + tlv(0x04, sealed));
    crypto::BioPtr bio = memoryBio();
    require(PEM_write_bio(bio.get(), "ENCRYPTED PRIVATE KEY", "", reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<long>(der.size())) > 0,
            "PEM of the sealed key");
    return bioContents(bio.get());
}

std::string pkcs12TripleDesAlgorithm(std::uint64_t iterations) {
    return algorithmIdentifier(NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                               tlv(0x30, tlv(0x04, std::string(8, '\x04')) + derInteger(iterations)));
}

// Right in structure but not in arithmetic: the eight main numbers are all 3. Each prime beyond
// the second adds an entry of three one-byte INTEGERs, 2 + 3*3 = 11 bytes, which is where the
// reserve figure comes from. Four primes give version 1 and two entries.
std::string rsaDerOfPrimes(std::size_t primes) {
    std::string numbers = derInteger(primes > 2 ? 1 : 0);  // version: multi or two-prime
    for (int i = 0; i < 8; ++i) numbers += derInteger(3);
    std::string others;
    others.reserve(11 * primes);
    for (std::size_t i = 2; i < primes; ++i) others += tlv(0x30, derInteger(5) + derInteger(1) + derInteger(1));
    return tlv(0x30, numbers + (primes > 2 ? tlv(0x30, others) : ""));
}

crypto::KeyPtr rsaPublicKey(const BIGNUM* n, const BIGNUM* e) {
    return keyFromNumbers("RSA", {{OSSL_PKEY_PARAM_RSA_N, n}, {OSSL_PKEY_PARAM_RSA_E, e}});
}

// g and y are fixed at 2 and 3 whatever p and q are, so the four numbers need not belong together
// as a working key.
crypto::KeyPtr dsaPublicKey(const BIGNUM* p, const BIGNUM* q) {
    crypto::BignumPtr g(BN_new());
    crypto::BignumPtr y(BN_new());
    require(g && y && BN_set_word(g.get(), 2) == 1 && BN_set_word(y.get(), 3) == 1, "DSA numbers");
    return keyFromNumbers("DSA", {{OSSL_PKEY_PARAM_FFC_P, p},
                                  {OSSL_PKEY_PARAM_FFC_Q, q},
                                  {OSSL_PKEY_PARAM_FFC_G, g.get()},
                                  {OSSL_PKEY_PARAM_PUB_KEY, y.get()}});
}

std::vector<std::string> tbsFieldsOf(const std::string& der) { return childrenOf(childrenOf(der).at(0)); }

// Keeps the outer algorithm of der while signing with SHA-256, or Ed25519's own scheme. The result
// verifies only if that algorithm, and the one inside fields, fit issuerKey.
std::string resigned(const std::string& der, const std::vector<std::string>& fields, EVP_PKEY* issuerKey) {
    const std::string tbs = tlv(0x30, joined(fields));
    const EVP_MD* md = EVP_PKEY_get_id(issuerKey) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    return assembled(tbs, childrenOf(der).at(1), std::string(1, '\0') + signatureOf(tbs, issuerKey, md));
}

std::string publicKeyInfo(const std::string& algorithm, const std::string& keyBits) {
    return tlv(0x30, algorithm + tlv(0x03, std::string(1, '\0') + keyBits));
}

std::string publicKeyInfoOf(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(key, &der);
    return takeEncoding(der, size, "DER of a public key");
}

// Extensions are carried over unchanged, so a subject key identifier still reflects the earlier
// key.
std::string withPublicKeyInfo(const std::string& der, const std::string& spki, EVP_PKEY* issuerKey) {
    std::vector<std::string> fields = tbsFieldsOf(der);
    fields.at(kSubjectPublicKeyInfo) = spki;
    return resigned(der, fields, issuerKey);
}

// Wraps the bytes without parsing them, so it also takes DER that pem could not, as that needs a
// decoded X509.
std::string pemOfDer(const std::string& der) {
    crypto::BioPtr bio = memoryBio();
    require(PEM_write_bio(bio.get(), "CERTIFICATE", "", reinterpret_cast<const unsigned char*>(der.data()),
                          static_cast<long>(der.size())) > 0,
            "PEM of a certificate's DER");
    return bioContents(bio.get());
}

std::string oidDer(const std::string& dotted) {
    crypto::ObjectPtr object(OBJ_txt2obj(dotted.c_str(), 1));
    require(object != nullptr, "object identifier " + dotted);
    return tlv(0x06, std::string(crypto::oidBytes(object.get())));
}

// critical is an encoded BOOLEAN or an empty string: 01 01 ff marks the extension critical, and an
// empty string omits the field, which means not critical. value goes inside the OCTET STRING
// unparsed.
std::string extensionDer(const std::string& dotted, const std::string& value, const std::string& critical) {
    return tlv(0x30, oidDer(dotted) + critical + tlv(0x04, value));
}

// Extensions sit in the last field under tag a3. That field is replaced when present and appended
// otherwise. An empty list still writes the wrapper, a3 02 30 00. The signature is carried over,
// so it does not cover the new list.
std::string withExtensionList(const std::string& der, const std::vector<std::string>& extensions) {
    std::vector<std::string> fields = tbsFieldsOf(der);
    const std::string list = tlv(0xa3, tlv(0x30, joined(extensions)));
    if (static_cast<unsigned char>(fields.back()[0]) == 0xa3) {
        fields.back() = list;
    } else {
        fields.push_back(list);
    }
    std::vector<std::string> outer = childrenOf(der);
    outer[0] = tlv(0x30, joined(fields));
    return tlv(0x30, joined(outer));
}

}  // namespace factory
