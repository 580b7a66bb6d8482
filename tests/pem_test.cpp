#include "pem.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include <openssl/evp.h>

namespace {

using Headers = std::map<std::string, std::string, std::less<>>;

// "aGVsbG8=" is "hello".
const std::string kHello = "-----BEGIN X-----\naGVsbG8=\n-----END X-----\n";
const std::string kOther = "-----BEGIN Y-----\nd29ybGQ=\n-----END Y-----\n";  // "world"

struct Expected {
    std::string label;
    Headers headers;
    std::string body;
    std::string rest;
};

struct PemCase {
    const char* name;
    std::string input;
    std::optional<Expected> expected;  // absent: no block found
};

// Failures name the case, not its bytes.
void PrintTo(const PemCase& c, std::ostream* os) { *os << c.name; }

class DecodePem : public testing::TestWithParam<PemCase> {};

TEST_P(DecodePem, FindsTheFirstDecodableBlock) {
    const PemCase& c = GetParam();
    PemDecoded decoded = decodePem(c.input);
    if (!c.expected) {
        EXPECT_FALSE(decoded.block) << "found a block labelled " << decoded.block->label;
        return;
    }
    ASSERT_TRUE(decoded.block);
    EXPECT_EQ(decoded.block->label, c.expected->label);
    EXPECT_EQ(decoded.block->headers, c.expected->headers);
    EXPECT_EQ(decoded.block->body, c.expected->body);
    EXPECT_EQ(decoded.rest, c.expected->rest);
}

const Expected kHelloBlock{"X", {}, "hello", ""};
const Expected kOtherBlock{"Y", {}, "world", ""};

INSTANTIATE_TEST_SUITE_P(
    Inputs, DecodePem,
    testing::Values(
        PemCase{"Plain", kHello, kHelloBlock},
        PemCase{"NoLineEndAfterEnd", "-----BEGIN X-----\naGVsbG8=\n-----END X-----", kHelloBlock},
        PemCase{"TextBefore", "subject=CN=x\nissuer: y\n\n" + kHello, kHelloBlock},
        PemCase{"RestAfterBlock", kHello + "tail\n" + kOther, Expected{"X", {}, "hello", "tail\n" + kOther}},
        PemCase{"BodyOverLinesWithBlanks", "-----BEGIN X-----\naGV \t\nsbG8=\n\n-----END X-----\n", kHelloBlock},
        PemCase{"TrailingBlanksOnBoundaries", "-----BEGIN X----- \t\naGVsbG8=\n-----END X-----  \n", kHelloBlock},
        PemCase{"EmptyBody", "-----BEGIN X-----\n-----END X-----\n", Expected{"X", {}, "", ""}},
        PemCase{"BlankLineThenEnd", "-----BEGIN X-----\nProc-Type: b\n\n-----END X-----\n",
                Expected{"X", {{"Proc-Type", "b"}}, "", ""}},
        PemCase{"LabelWithSpaces", "-----BEGIN RSA PRIVATE KEY-----\naGVsbG8=\n-----END RSA PRIVATE KEY-----\n",
                Expected{"RSA PRIVATE KEY", {}, "hello", ""}},
        PemCase{"EncryptionHeaders",
                "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,0011AAFF\n\naGVsbG8=\n"
                "-----END X-----\n",
                Expected{"X", {{"Proc-Type", "4,ENCRYPTED"}, {"DEK-Info", "AES-128-CBC,0011AAFF"}}, "hello", ""}},
        PemCase{"HeadersWithoutBlankLine", "-----BEGIN X-----\nDEK-Info:  value \naGVsbG8=\n-----END X-----\n",
                Expected{"X", {{"DEK-Info", "value"}}, "hello", ""}},
        PemCase{"FoldedHeader",
                "-----BEGIN X-----\nDEK-Info: DES-CBC,\n 0011\n\t22 \nProc-Type: b\n\naGVsbG8=\n-----END X-----\n",
                Expected{"X", {{"DEK-Info", "DES-CBC, 0011\t22"}, {"Proc-Type", "b"}}, "hello", ""}},
        PemCase{"OtherHeadersDropped",
                "-----BEGIN X-----\nComment: a\n b: c\ndek-info: x\nProc-Type: 4,ENCRYPTED\nA: b\n\naGVsbG8=\n"
                "-----END X-----\n",
                Expected{"X", {{"Proc-Type", "4,ENCRYPTED"}}, "hello", ""}},
        PemCase{"LastOfARepeatedHeaderWins",
                "-----BEGIN X-----\nDEK-Info: a\nDEK-Info: b\n\naGVsbG8=\n-----END X-----\n",
                Expected{"X", {{"DEK-Info", "b"}}, "hello", ""}},
        PemCase{"ContinuationBeforeAnyHeaderIsBody", "-----BEGIN X-----\n aGVsbG8=\n-----END X-----\n", kHelloBlock},
        PemCase{"CrlfEverywhere",
                "text\r\n-----BEGIN X-----\r\nDEK-Info: DES-CBC,00\r\n\r\naGVs\r\nbG8=\r\n-----END X-----\r\nnext\r\n",
                Expected{"X", {{"DEK-Info", "DES-CBC,00"}}, "hello", "next\r\n"}},
        PemCase{"HeaderWithoutNamePassedOver", "-----BEGIN X-----\n: v\n\naGVsbG8=\n-----END X-----\n" + kOther,
                kOtherBlock},
        PemCase{"DroppedHeaderWithoutNamePassedOver",
                "-----BEGIN X-----\nComment: a\n: v\n\naGVsbG8=\n-----END X-----\n" + kOther, kOtherBlock},

        PemCase{"Empty", "", std::nullopt},
        PemCase{"TextOnly", "no block here\n-----\n", std::nullopt},
        PemCase{"BeginNotAtLineStart", " -----BEGIN X-----\naGVsbG8=\n-----END X-----\n", std::nullopt},
        PemCase{"BeginAfterText", "see -----BEGIN X-----\naGVsbG8=\n-----END X-----\n", std::nullopt},
        PemCase{"EndNotAtLineStart", "-----BEGIN X-----\naGVsbG8= -----END X-----\n", std::nullopt},
        PemCase{"BeginWithoutDashes", "-----BEGIN X\naGVsbG8=\n-----END X-----\n", std::nullopt},
        PemCase{"NoEnd", "-----BEGIN X-----\naGVsbG8=\n", std::nullopt},
        PemCase{"EndLabelDiffers", "-----BEGIN X-----\naGVsbG8=\n-----END Y-----\n", std::nullopt},
        PemCase{"EndLabelLonger", "-----BEGIN X-----\naGVsbG8=\n-----END XX-----\n", std::nullopt},
        PemCase{"MatchingEndAfterOtherEnd", "-----BEGIN X-----\naGVsbG8=\n-----END Y-----\n-----END X-----\n",
                std::nullopt},
        PemCase{"GarbageAfterEnd", "-----BEGIN X-----\naGVsbG8=\n-----END X-----garbage\n", std::nullopt},
        PemCase{"MissingPadding", "-----BEGIN X-----\naGVsbG8\n-----END X-----\n", std::nullopt},
        PemCase{"TooMuchPadding", "-----BEGIN X-----\naGVsbG8==\n-----END X-----\n", std::nullopt},
        PemCase{"PaddingInside", "-----BEGIN X-----\naGU=aGVs\n-----END X-----\n", std::nullopt},
        PemCase{"PaddingTooEarly", "-----BEGIN X-----\na===\n-----END X-----\n", std::nullopt},
        PemCase{"NotBase64", "-----BEGIN X-----\naGVs*G8=\n-----END X-----\n", std::nullopt},

        PemCase{"DamagedBlockPassedOver", "-----BEGIN X-----\n!!!!\n-----END X-----\n" + kOther, kOtherBlock},
        PemCase{"MismatchPassedOver", "-----BEGIN X-----\naGVsbG8=\n-----END Z-----\n" + kOther, kOtherBlock},
        PemCase{"GarbageEndPassedOver", "-----BEGIN X-----\naGVsbG8=\n-----END X----- x\n" + kOther, kOtherBlock},
        PemCase{"UnterminatedBeginPassedOver", "-----BEGIN X-----\naGVs\n" + kOther, kOtherBlock},
        PemCase{"FirstOfTwo", kHello + kOther, Expected{"X", {}, "hello", kOther}}),
    [](const testing::TestParamInfo<PemCase>& info) { return std::string(info.param.name); });

// Walking a large bundle block by block, and inputs that would make a naive
// search rescan the rest of the buffer for every BEGIN line, must all finish
// in one pass.
TEST(DecodePemLargeInput, WalksManyTinyBlocks) {
    constexpr int kBlocks = 100000;
    std::string input;
    for (int i = 0; i < kBlocks; ++i) input += "-----BEGIN X-----\nAA==\n-----END X-----\n";
    int found = 0;
    for (PemDecoded next = decodePem(input); next.block; next = decodePem(next.rest)) {
        EXPECT_EQ(next.block->body, std::string(1, '\0'));
        ++found;
    }
    EXPECT_EQ(found, kBlocks);
}

TEST(DecodePemLargeInput, SkipsManyUnterminatedBeginLines) {
    for (const std::string line : {"-----BEGIN X-----\n", "-----BEGIN X:Y-----\n", "-----BEGIN X-----\nA: b\n"}) {
        std::string input;
        for (int i = 0; i < 200000; ++i) input += line;
        EXPECT_FALSE(decodePem(input).block) << line;
        PemDecoded decoded = decodePem(input + kOther);
        ASSERT_TRUE(decoded.block) << line;
        EXPECT_EQ(decoded.block->body, "world");
    }
}

TEST(DecodePemLargeInput, SkipsManyMismatchedBlocks) {
    std::string input;
    for (int i = 0; i < 100000; ++i) input += "-----BEGIN X-----\nAA==\n-----END Y-----\n-----END X-----\n";
    PemDecoded decoded = decodePem(input + kOther);
    ASSERT_TRUE(decoded.block);
    EXPECT_EQ(decoded.block->label, "Y");
}

// Every byte value at every offset of a group, in bodies of every length
// modulo three: the decoder's word stores must give the same bytes whatever
// the host's byte order.
TEST(DecodePemBody, MatchesLibcryptosEncoderForEveryByteAndLength) {
    std::string bytes;
    for (int i = 0; i < 3 * 256 + 2; ++i) bytes += static_cast<char>((i * 7) & 0xff);
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        const std::string data = bytes.substr(0, length);
        std::string base64(4 * ((length + 2) / 3) + 1, '\0');
        const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                         reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(length));
        base64.resize(static_cast<std::size_t>(size));
        std::string text = "-----BEGIN X-----\n";
        for (std::size_t at = 0; at < base64.size(); at += 64) text += base64.substr(at, 64) + "\n";
        PemDecoded decoded = decodePem(text + "-----END X-----\n");
        ASSERT_TRUE(decoded.block) << length;
        ASSERT_EQ(decoded.block->body, data) << length;
    }
}

// Headers nothing reads are not kept, so their number costs no memory; the
// one that is read may be folded over any number of lines.
TEST(DecodePemLargeInput, KeepsOnlyTheHeadersThatAreRead) {
    std::string input = "-----BEGIN X-----\nProc-Type: 4,ENCRYPTED\n";
    for (int i = 0; i < 1'000'000; ++i) input += "H" + std::to_string(i) + ": v\n";
    input += "DEK-Info: AES-128-CBC,\n";
    for (int i = 0; i < 100'000; ++i) input += " 00\n";
    PemDecoded decoded = decodePem(input + "aGVsbG8=\n-----END X-----\n");
    ASSERT_TRUE(decoded.block);
    EXPECT_EQ(decoded.block->body, "hello");
    ASSERT_EQ(decoded.block->headers.size(), 2u);
    EXPECT_EQ(decoded.block->headers.at("Proc-Type"), "4,ENCRYPTED");
    std::string dekInfo = "AES-128-CBC,";
    for (int i = 0; i < 100'000; ++i) dekInfo += " 00";
    EXPECT_EQ(decoded.block->headers.at("DEK-Info"), dekInfo);
}

}  // namespace
