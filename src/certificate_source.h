#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "certificate.h"
#include "error.h"
#include "pem_file.h"

// The one way the loaders read certificates from a file: each entry with
// its origin, as a report names it. A file's format is known to its reader
// only: a format that joins (DER, PKCS #7, PKCS #12) is a CertificateReader
// of its own, chosen where a source is opened, never a branch in a loader.

// How an entry was written.
enum class CertificateFormat { pem, der, pkcs7, pkcs12 };

// Where one certificate came from.
struct CertificateOrigin {
    BlockRef ref;          // the file, and the entry's number in it, from 1
    // Where the entry starts (a PEM block's BEGIN line), from 1; 0 for a
    // format of no lines (DER, a PKCS #7 set's certificates, whether in
    // DER or PEM), or when not asked for (see SourceNotes).
    std::size_t line = 0;
    std::string label;     // a PEM block's label; empty for a format that labels nothing
    CertificateFormat format = CertificateFormat::pem;
};

// A PEM block under a label other than CERTIFICATE. An entry of a format
// that labels nothing never is one.
bool labelledOtherThanCertificate(const CertificateOrigin& origin);

// A certificate with its origin; the certificate is null for an entry that
// was read but did not load, which a report lists with its loader's error.
struct SourcedCertificate {
    CertificatePtr cert;
    CertificateOrigin origin;
};

// An entry as its format's reader finds it, not yet parsed, unless the
// reader had to parse it to tell the entries' order (a PKCS #7 set's).
struct EncodedCertificate {
    CertificateOrigin origin;
    std::string der;
    CertificatePtr parsed;  // der's certificate when the reader parsed it; else null
};

// An entry parsed: its certificate, or why it is none.
struct SourcedEntry {
    CertificateOrigin origin;
    Result<CertificatePtr> cert;
};

// A reader of one format: the entries of one file, in order, numbered from
// 1 as they are found. What the reader passes over takes no number.
class CertificateReader {
public:
    CertificateReader() = default;
    CertificateReader(const CertificateReader&) = delete;
    CertificateReader& operator=(const CertificateReader&) = delete;
    virtual ~CertificateReader() = default;
    // The next entry, or none once the file holds no more.
    virtual std::optional<EncodedCertificate> next() = 0;
    // Why the file holds no entry, when its format says it is damaged
    // (a DER file cut short, a PKCS #7 message that is signed); a failure
    // about the file (block 0) with its id.
    virtual Error fault() const { return {}; }
};

// When a certificate's public key must decode.
enum class KeyCheck {
    whenUsed,  // once a signature needs it: an intermediate's
    atParse,   // at once: a key a TLS stack would refuse makes the server's,
               // the CA's or an anchor's certificate none
};

// The certificate in `der`, by the model's one parser.
Result<CertificatePtr> parseCertificate(std::string der, KeyCheck check);
// The entry's certificate, parsed here unless its reader did.
Result<CertificatePtr> parseEntry(EncodedCertificate&& entry, KeyCheck check);

// What a source keeps beside each entry's file and number, for a report.
struct SourceNotes {
    // Each origin's line; 0 when not asked for. Counting a file's lines
    // costs about a sixth of its decode, which a run that names entries by
    // their number only need not pay.
    bool lines = true;
    // When given, outlives the source and gets what a PEM reader notes of
    // the file (see PemFileRecord), up to the last entry asked for; lines
    // are then counted.
    PemFileRecord* record = nullptr;
};

// Which formats a source reads. certcheck reads PEM only; certcheck-report
// also DER and PKCS #7, told apart by the contents, never by the name.
struct SourceFormats {
    bool beyondPem = false;
    // The bundle's: a format that stores a set in no order (PKCS #7) gives
    // the server's certificate first.
    bool serverFirst = false;
};

// The certificates of one file's contents, read as far as the caller asks:
// a loader that stops at a fault reads nothing past it.
class CertificateSource {
public:
    // `path` names the file in every origin.
    CertificateSource(const std::string& path, std::string contents, SourceNotes notes = {},
                      SourceFormats formats = {});
    // The entries of a reader the caller chose (a PKCS #12 file, whose
    // reading needs a pass phrase and yields a key beside the certificates).
    explicit CertificateSource(std::unique_ptr<CertificateReader> reader) : reader_(std::move(reader)) {}

    // The next entry, parsed.
    std::optional<SourcedEntry> next(KeyCheck check);
    // The next entry unparsed, for a caller that judges it first (a store
    // parses a repeated anchor once).
    std::optional<EncodedCertificate> nextEncoded() { return reader_->next(); }
    // Why the file held no entry, when its format tells (see
    // CertificateReader::fault); else none.
    Error fault() const { return reader_->fault(); }

private:
    std::unique_ptr<CertificateReader> reader_;
};
