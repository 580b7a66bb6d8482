#pragma once

#include <string>
#include <vector>

#include "crl.h"
#include "error.h"
#include "file_reader.h"
#include "ocsp_response.h"

// The CRLs and OCSP responses a run was handed, read once before they are
// matched to the chain's certificates.
//
// A CRL file is DER or PEM ("X509 CRL" blocks, any number of them); a
// directory stands for its regular files, read in the order of their
// names (not its subdirectories). An OCSP response file is DER, as nginx's
// ssl_stapling_file and `openssl ocsp -respout` write it. A file that does
// not read or parse is kept as a warning (revocation.evidence-unusable)
// naming it and why, never as a failure of the run: evidence that cannot be
// used only leaves a certificate unchecked.
struct CrlEvidence {
    std::string file;  // as given, with the block for a PEM file of several
    CrlPtr crl;
};

struct OcspEvidence {
    std::string file;
    OcspResponsePtr response;
};

struct RevocationEvidence {
    std::vector<CrlEvidence> crls;
    std::vector<OcspEvidence> responses;
    std::vector<Finding> unreadable;
    // Whether any file was named at all.
    bool given = false;
};

RevocationEvidence readRevocationEvidence(const std::vector<std::string>& crlPaths,
                                          const std::vector<std::string>& ocspPaths, FileKinds kinds);

// The finding for evidence that cannot be used: the file and why.
Finding unusableEvidence(const std::string& file, const std::string& why);
