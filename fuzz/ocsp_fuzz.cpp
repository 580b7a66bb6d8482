// The OCSP response reader on any input: it never reads outside the input,
// and a response it accepts has at least one answer, each with a CertID of
// non-empty serial, and exactly one way of naming its responder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ocsp_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Result<OcspResponsePtr> parsed = OcspResponse::parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!parsed.ok()) {
        if (parsed.error().message().empty()) __builtin_trap();
        return 0;
    }
    const OcspResponse& response = *parsed.value();
    if (response.responses().empty() || response.responses().size() > OcspResponse::kMaxResponses) __builtin_trap();
    if (response.responderName().empty() == response.responderKeyHash().empty()) __builtin_trap();
    for (const OcspResponse::Single& single : response.responses()) {
        if (single.certId.serial.empty()) __builtin_trap();
    }
    return 0;
}
