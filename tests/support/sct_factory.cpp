/*
 * Builds Certificate Transparency test data as raw byte strings, on top of the DER helpers of the
 * certificate factory. An SCT is signed over a leaf's TBSCertificate first; the SCTs are then
 * packed into a list, the list becomes an extension, and the leaf is signed again to cover it.
 * That order matters, since the SCTs vouch for the certificate as it was without them. The log
 * list is a separate output that shares the same TestLog objects, so its IDs and keys match those
 * in the SCTs.
 */
#include "sct_factory.h"

#include <chrono>
#include <ctime>
#include <map>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace factory {

namespace {

std::string sha256(const std::string& data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return {reinterpret_cast<const char*>(digest), sizeof digest};
}

// EVP_EncodeBlock writes a terminating NUL but leaves it out of its count, hence the extra byte
// and the resize. A 32-byte log ID needs 4 * 11 = 44 characters, so 45 are reserved and 44 kept.
std::string base64(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(size));
    return out;
}

// Big-endian, as TLS encodes integers: 300 in width 2 gives 01 2c. Higher bytes that do not fit
// the width are dropped.
std::string number(std::uint64_t value, std::size_t width) {
    std::string out;
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return out;
}

std::string opaque(const std::string& bytes, std::size_t width) { return number(bytes.size(), width) + bytes; }

std::string sctExtension(const std::string& value) { return extensionDer("1.3.6.1.4.1.11129.2.4.2", value); }

}  // namespace

TestLog testLog(crypto::KeyPtr key) {
    TestLog log;
    log.spki = publicKeyInfoOf(key.get());
    log.logId = sha256(log.spki);
    log.key = std::move(key);
    return log;
}

std::uint64_t msFromNow(long seconds) {
    return static_cast<std::uint64_t>(std::time(nullptr) + seconds) * 1000;
}

std::string serializedSct(const SctSpec& spec, const std::string& issuerSpki, const std::string& precertTbs) {
    // RFC 6962 §3.2: version v1, signature_type certificate_timestamp,
    // entry_type precert_entry, PreCert, no extensions.
    std::string signedData = number(0, 1) + number(0, 1) + number(spec.timestamp, 8) + number(1, 2) +
                             sha256(issuerSpki) + opaque(precertTbs, 3) + opaque("", 2);
    // Offset 10 follows version (1), signature type (1) and timestamp (8), so the flip turns entry
    // type 0001 into 0101. The SCT itself stays well formed; its signature just covers other data
    // than a verifier rebuilds.
    if (spec.wrongSignature) signedData[10] = static_cast<char>(signedData[10] ^ 1);
    const bool rsa = EVP_PKEY_get_base_id(spec.log->key.get()) == EVP_PKEY_RSA;
    const std::string signature = signatureOf(signedData, spec.log->key.get(), EVP_sha256());
    // HashAlgorithm sha256 (4), SignatureAlgorithm rsa (1) or ecdsa (3).
    return number(0, 1) + spec.log->logId + number(spec.timestamp, 8) + opaque("", 2) + number(4, 1) +
           number(rsa ? 1 : 3, 1) + opaque(signature, 2);
}

std::string sctListValue(const std::vector<std::string>& serializedScts) {
    std::string list;
    for (const std::string& sct : serializedScts) list += opaque(sct, 2);
    return tlv(0x04, opaque(list, 2));
}

std::string withSctListValue(const std::string& leafDer, const std::string& value, EVP_PKEY* issuerKey) {
    const std::vector<std::string> fields = tbsFieldsOf(leafDer);
    // Extensions are the last TBS field: a wrapper whose one child is the list. A leaf without
    // that wrapper does not fit this path.
    std::vector<std::string> extensions = childrenOf(childrenOf(fields.back()).at(0));
    extensions.push_back(sctExtension(value));
    const std::string extended = withExtensionList(leafDer, extensions);
    // The fields are read again from the extended certificate, so that the new signature covers
    // the added extension.
    return resigned(extended, tbsFieldsOf(extended), issuerKey);
}

std::string withEmbeddedScts(const std::string& leafDer, X509* issuer, EVP_PKEY* issuerKey,
                             const std::vector<SctSpec>& scts) {
    const std::string precertTbs = childrenOf(leafDer).at(0);
    const std::string issuerSpki = publicKeyInfoOf(X509_get0_pubkey(issuer));
    std::vector<std::string> serialized;
    for (const SctSpec& spec : scts) serialized.push_back(serializedSct(spec, issuerSpki, precertTbs));
    return withSctListValue(leafDer, sctListValue(serialized), issuerKey);
}

std::string logListJson(const std::vector<ListedLog>& logs) {
    std::vector<std::string> order;
    std::map<std::string, std::string> entries;
    for (const ListedLog& listed : logs) {
        // Asked before operator[] below creates the entry. The vector keeps first-seen order,
        // which the map would lose by sorting names.
        if (!entries.contains(listed.operatorName)) order.push_back(listed.operatorName);
        std::string& entry = entries[listed.operatorName];
        if (!entry.empty()) entry += ",";
        entry += R"({"description":"Test log )" + base64(listed.log->logId).substr(0, 8) + R"(","log_id":")" + base64(listed.log->logId) + R"(","key":")" + base64(listed.log->spki) +
                 R"(","url":"https://ct.example.test/","mmd":86400,"state":{")" + listed.state +
                 R"(":{"timestamp":")" + listed.since + R"("}},"temporal_interval":{"start_inclusive":"2020-01-01T00:00:00Z","end_exclusive":"2040-01-01T00:00:00Z"}})";
    }
    std::string json = R"({"version":"3.0","log_list_timestamp":"2026-12-01T00:00:00Z","operators":[)";
    for (std::size_t i = 0; i < order.size(); ++i) {
        json += (i ? "," : "") + std::string(R"({"name":")") + order[i] + R"(","email":["ct@example.test"],"logs":[)" +
                entries[order[i]] + "]}";
    }
    return json + "]}";
}

std::string rfc3339FromNow(long seconds) {
    const std::time_t at = std::time(nullptr) + seconds;
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[32];
    (void)std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace factory
