/*
 * Sorts binary DER from other contents by the first two bytes, then has der::Reader frame the one
 * element that must fill the file. The sorting lets damaged DER through, so that the framing step
 * can say what is wrong with it. Failures carry text but no finding id, which is left to the
 * caller.
 */
#include "der_file.h"

#include <cstddef>

#include "der.h"
#include "message_text.h"

bool isDerFile(std::string_view contents) {
    if (contents.size() < 2 || static_cast<unsigned char>(contents[0]) != der::kSequence) return false;
    const auto length = static_cast<unsigned char>(contents[1]);
    // A short structure (a PKCS #7 message of no certificate) fills the file
    // exactly, and holds an element: no text does both.
    if (length < 0x80) return length + 2u == contents.size() && length >= 2;
    // 0x80, the indefinite form, passes too, so it is reported as bad DER and not taken for text.
    return length <= 0x84;
}

namespace {

// What the long-form length announces, or 0 when it is not readable.
std::size_t announcedLength(std::string_view contents) {
    // At least two bytes must be there, since contents[1] is read unchecked. For 30 82 01 0A,
    // digits is 2, length is 0x010A = 266, and the result is 2 + 2 + 266 = 270.
    const std::size_t digits = static_cast<unsigned char>(contents[1]) & 0x7f;
    if (contents.size() < 2 + digits) return 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < digits; ++i) length = length << 8 | static_cast<unsigned char>(contents[2 + i]);
    return 2 + digits + length;
}

}  // namespace

Result<std::string_view> derFileElement(std::string_view contents, const std::string& path, std::string_view what) {
    const std::string file = escapedText(path);
    der::Reader in(contents);
    der::Element element;
    if (Error bad = in.readAny(element)) {
        const std::size_t announced = announcedLength(contents);
        if (bad.message() == "cut short" && announced > contents.size()) {
            return Error::failure(file + " is cut short: " + std::string(what) + " announces " + std::to_string(announced) +
                                  " bytes, the file holds " + std::to_string(contents.size()));
        }
        return Error::failure(file + " is not DER: " + std::string(what) + " does not parse (" + bad.message() + ")");
    }
    if (!in.empty()) {
        return Error::failure(file + " holds " + std::to_string(in.rest().size()) + " bytes after " + std::string(what));
    }
    return element.whole;
}
