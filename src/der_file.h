#pragma once

#include <string>
#include <string_view>

#include "error.h"

// Files of binary DER (a certificate, a PKCS #7 set, a private key) beside
// PEM text, told apart by their first two bytes: a SEQUENCE whose length
// takes the long form (no text file starts so: after an ASCII '0', the
// bytes 0x80 to 0x84 are no UTF-8), or a short one that fills the file.
bool isDerFile(std::string_view contents);

// The one element that must fill a DER file, or why it does not: it is cut
// short (the file holds fewer bytes than its length says), its length is
// indefinite (BER), or bytes follow it. `what` names the structure in the
// message ("its DER certificate"); the message names the file.
Result<std::string_view> derFileElement(std::string_view contents, const std::string& path, std::string_view what);
