#pragma once

#include <string_view>
#include <vector>

#include "certificate_extensions.h"
#include "der.h"
#include "error.h"

// One Extension { extnID, critical BOOLEAN DEFAULT FALSE, extnValue OCTET
// STRING } from `list`, in DER: `critical` only when TRUE.
Error readExtension(der::Reader& list, CertificateExtension& extension);

// The contents of an Extensions SEQUENCE as CRLs and OCSP responses carry
// them (RFC 5280 §4.1, §5.2, §5.3; RFC 6960 §4.4), read in DER: each an
// identifier, `critical` only when TRUE (FALSE is the DEFAULT and must not
// be written), and an OCTET STRING; no identifier twice. The spans point
// into `contents`.
Error readExtensionList(std::string_view contents, std::vector<CertificateExtension>& extensions);

// Reads a Time (UTCTime or GeneralizedTime in RFC 5280's forms) from `in`,
// in seconds since the epoch.
Error readTime(der::Reader& in, std::int64_t& seconds);
// A GeneralizedTime only, as OCSP writes its times.
Error readGeneralizedTime(der::Reader& in, std::int64_t& seconds);
