// Certificate Transparency: the leaf's embedded SCT list read, each SCT
// verified against the log list, Chrome's policy for embedded SCTs applied,
// and the log list read with its bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "check_run.h"
#include "ct_log_list_reader.h"
#include "sct_factory.h"
#include "sct_list.h"
#include "sct_verifier.h"

namespace {

using factory::CertBuilder;
using factory::kDay;

const char* const kHost = "www.example.com";
constexpr long kHour = 3600;

// Operator A runs logs 0 and 1, B log 2 (all EC P-256), C log 3 (RSA).
enum LogIndex { a1, a2, b1, c1 };
// Indexed by LogIndex, so its order must follow the enumerators. The first two logs share an
// operator, which lets a case have two logs but one operator.
const char* const kOperatorOf[] = {"Operator A", "Operator A", "Operator B", "Operator C"};

// One SCT to embed. The age is negated when the timestamp is made, so 3600 means an hour ago and a
// negative age lies in the future.
struct SctCase {
    LogIndex log;
    long ageSeconds;  // before now; negative for the future
    bool wrongSignature = false;
};

// One log as the list shows it. By default its state began 400 days ago, well before the SCTs made
// here, the oldest of which is 3 days old, so {a1} alone means a log that was usable when it
// signed.
struct ListCase {
    LogIndex log;
    std::string state = "usable";
    long stateAgeSeconds = 400 * kDay;
};

// Making keys is slow, so the chain and the logs are made once and shared. Each test then builds
// its leaf with leafOf, embeds SCTs with withScts, makes a list with listOf and parsed, and hands
// both to run, whose report leafFacts and policyOf search.
class CtTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        chain_ = std::make_unique<factory::Chain>(factory::typicalChain({kHost}));
        logs_ = std::make_unique<std::vector<factory::TestLog>>();
        // The position in the vector is the LogIndex: three EC logs fill 0 to 2, and the RSA log
        // must come last to land on c1.
        for (int i = 0; i < 3; ++i) logs_->push_back(factory::testLog(factory::ecKey()));
        logs_->push_back(factory::testLog(factory::rsaKey(3)));
    }
    static void TearDownTestSuite() {
        chain_.reset();
        logs_.reset();
    }

    // A leaf as the typical chain's, valid for this many days, without SCTs.
    static std::string leafOf(long lifetimeDays) {
        // Validity starts a day ago, so the end is set one day short to keep the total exact: 91
        // days run from day -1 to day 90. The policy case at exactly 180 days depends on this.
        return factory::der(CertBuilder(kHost)
                                .key(chain_->leafKey.get())
                                .validity(-kDay, (lifetimeDays - 1) * kDay)
                                .dnsNames({kHost})
                                .extension("keyUsage", "critical,digitalSignature,keyEncipherment")
                                .extension("extendedKeyUsage", "serverAuth")
                                .signedBy(chain_->inter.get(), chain_->interKey.get())
                                .get());
    }

    // The specs point into the shared vector, which must not grow after setup. The issuer and its
    // key are needed because under RFC 6962 a log's signature covers a hash of the issuer's key,
    // and because a leaf with a new extension needs a new signature.
    static std::string withScts(const std::string& leaf, const std::vector<SctCase>& scts) {
        std::vector<factory::SctSpec> specs;
        for (const SctCase& sct : scts) {
            specs.push_back({&(*logs_)[sct.log], factory::msFromNow(-sct.ageSeconds), sct.wrongSignature});
        }
        return factory::withEmbeddedScts(leaf, chain_->inter.get(), chain_->interKey.get(), specs);
    }

    // Gives each log the operator that kOperatorOf names for it and turns the state's age into a
    // past timestamp. Logs left out of the argument are unknown to the check.
    static std::string listOf(const std::vector<ListCase>& listed) {
        std::vector<factory::ListedLog> logs;
        for (const ListCase& log : listed) {
            logs.push_back({&(*logs_)[log.log], kOperatorOf[log.log], log.state, factory::rfc3339FromNow(-log.stateAgeSeconds)});
        }
        return factory::logListJson(logs);
    }

    // A function that returns a value cannot use ASSERT, so a list that does not parse is recorded
    // as a failure and null is returned. The run then goes on as if there were no log list.
    static std::shared_ptr<const CtLogList> parsed(const std::string& json) {
        Result<CtLogList> list = parseCtLogList(json);
        EXPECT_TRUE(list.ok()) << list.error().message();
        return list.ok() ? std::make_shared<const CtLogList>(list.take()) : nullptr;
    }

    // A chain check of the leaf (bundle: leaf, intermediate; the root as CA).
    CheckRun run(const std::string& leafDer, std::shared_ptr<const CtLogList> logs,
                 VerificationProfile profile = VerificationProfile::webPki(), bool withCa = true) const {
        CheckRequest request;
        // A request with a CA and no key is a chain check. Without the CA, the key given further
        // down makes it a pair check instead.
        if (withCa) request.caPath = dir_.write("ca.pem", factory::pem(chain_->root.get()));
        request.certPath = dir_.write("bundle.pem", factory::pemOfDer(leafDer) + factory::pem(chain_->inter.get()));
        if (!withCa) request.keyPath = dir_.write("key.pem", factory::traditionalPem(chain_->leafKey.get()));
        request.host = kHost;
        request.profile = profile;
        request.ctLogs = std::move(logs);
        // The leaf, the SCTs and the log states are all dated relative to the present, so the
        // check has to use the real clock as well.
        request.now = std::time(nullptr);
        return runChecks(request);
    }

    // The reference points into the report, so the report must outlive it. If no server
    // certificate is there, a static empty object is returned and the callers' checks on the
    // number of SCTs fail cleanly.
    static const CertificateFacts& leafFacts(const CheckRun& report) {
        for (const CertificateFacts& facts : report.certificates) {
            if (facts.role == Role::server) return facts;
        }
        static const CertificateFacts none;
        return none;
    }

    // Searches the findings of the check stages, not the report's hints, so null means only that
    // the policy failed no stage. The pointer is into the report: keep the report in a variable,
    // never pass a temporary.
    static const Finding* policyOf(const CheckRun& report) {
        for (const StageReport& check : report.checks) {
            for (const Finding& finding : check.findings) {
                if (finding.id == "ct.policy") return &finding;
            }
        }
        return nullptr;
    }

    // Not static, unlike the members below: each test writes its own ca.pem and bundle.pem.
    factory::TempDir dir_;
    static std::unique_ptr<factory::Chain> chain_;
    static std::unique_ptr<std::vector<factory::TestLog>> logs_;
};
std::unique_ptr<factory::Chain> CtTest::chain_;
std::unique_ptr<std::vector<factory::TestLog>> CtTest::logs_;

// A row of the policy table: what the leaf carries, what the list says, and whether the policy
// must be met.
struct PolicyCase {
    const char* name;
    long lifetimeDays;
    std::vector<SctCase> scts;
    std::vector<ListCase> list;
    bool met;
    // Of the first SCT that does not count, where one does not.
    const char* problem = "";
};

// Up to 180 days two SCTs are enough, at 190 three are needed, and they must come from at least
// two operators. An SCT of a retired log counts if it is older than the retirement: 3 days against
// 1 passes, 1 hour against 2 days does not. Even so, every_log_retired fails, because no log there
// is still in use. Rows that fail without a problem text have acceptable SCTs that fall short as a
// set.
const PolicyCase kPolicyCases[] = {
    {"valid", 91, {{a1, kHour}, {b1, kHour}}, {{a1}, {b1}}, true},
    {"rsa_log", 91, {{a1, kHour}, {c1, kHour}}, {{a1}, {c1}}, true},
    {"wrong_signature", 91, {{a1, kHour, true}, {b1, kHour}}, {{a1}, {b1}}, false, "the signature does not verify"},
    {"retired_before_the_sct", 91, {{a1, kHour}, {b1, kHour}}, {{a1}, {b1, "retired", 2 * kDay}}, false,
     "the log is retired"},
    {"retired_after_the_sct", 91, {{a1, 3 * kDay}, {b1, 3 * kDay}}, {{a1}, {b1, "retired", kDay}}, true},
    {"every_log_retired", 91, {{a1, 3 * kDay}, {b1, 3 * kDay}}, {{a1, "retired", kDay}, {b1, "retired", kDay}}, false},
    {"too_few_for_the_lifetime", 190, {{a1, kHour}, {b1, kHour}}, {{a1}, {a2}, {b1}}, false},
    {"enough_for_the_lifetime", 190, {{a1, kHour}, {a2, kHour}, {b1, kHour}}, {{a1}, {a2}, {b1}}, true},
    {"at_the_boundary_of_180_days", 180, {{a1, kHour}, {b1, kHour}}, {{a1}, {b1}}, true},
    {"too_few_operators", 91, {{a1, kHour}, {a2, kHour}}, {{a1}, {a2}, {b1}}, false},
    {"unknown_log", 91, {{a1, kHour}, {b1, kHour}}, {{a1}}, false, "the log is not in the log list"},
    {"one_log_twice", 91, {{a1, kHour}, {a1, 2 * kHour}}, {{a1}, {b1}}, false},
    {"pending_log", 91, {{a1, kHour}, {b1, kHour}}, {{a1}, {b1, "pending"}}, false, "the log is pending"},
    {"readonly_log", 91, {{a1, kHour}, {b1, kHour}}, {{a1}, {b1, "readonly"}}, true},
    {"dated_in_the_future", 91, {{a1, kHour}, {b1, -kDay}}, {{a1}, {b1}}, false, "dated in the future"},
};

class CtPolicyTest : public CtTest, public testing::WithParamInterface<PolicyCase> {};

TEST_P(CtPolicyTest, WebProfileFailsTheChainStageWhenThePolicyIsNotMet) {
    const PolicyCase& c = GetParam();
    const CheckRun report = run(withScts(leafOf(c.lifetimeDays), c.scts), parsed(listOf(c.list)));
    const Finding* policy = policyOf(report);
    if (c.met) {
        // The text is streamed only if the comparison fails, and then the pointer is not null.
        EXPECT_EQ(policy, nullptr) << policy->text;
        EXPECT_EQ(report.outcome.exitStatus, 0) << report.outcome.message;
    } else {
        // Must be fatal, since the lines below dereference the pointer.
        ASSERT_NE(policy, nullptr);
        EXPECT_EQ(report.outcome.stage, Stage::chain);
        EXPECT_EQ(report.outcome.code, outcomeOf(Stage::chain).code);
        // The outcome repeats the finding's text unchanged, so the user reads the same reason in
        // both places.
        EXPECT_EQ(report.outcome.message, policy->text);
        EXPECT_EQ(policy->certificate->block, 1u);
    }
    const std::vector<SctFacts>& scts = leafFacts(report).scts;
    ASSERT_EQ(scts.size(), c.scts.size());
    // Starts out true when the row expects no problem text, so the loop has to find a match only
    // where one is named.
    bool problemFound = *c.problem == '\0';
    for (std::size_t i = 0; i < scts.size(); ++i) {
        // Timestamps are in milliseconds and ages in seconds, hence the division. The 60 seconds
        // allow for the time between making the SCT and this line. Comparing index by index also
        // checks that the SCTs keep their order.
        EXPECT_NEAR(static_cast<double>(scts[i].timestamp / 1000),
                    static_cast<double>(std::time(nullptr) - c.scts[i].ageSeconds), 60);
        if (!scts[i].problem.empty() && scts[i].problem == c.problem) problemFound = true;
        // An SCT from a log that is not listed has no log and may have no operator name to
        // dereference, as in unknown_log.
        if (scts[i].log) {
            EXPECT_EQ(*scts[i].operatorName, kOperatorOf[c.scts[i].log]);
        }
    }
    EXPECT_TRUE(problemFound) << c.problem;
}

// googletest accepts only letters, digits and underscores in these names and wants them unique,
// which is why the table writes them with underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CtPolicyTest, testing::ValuesIn(kPolicyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Both SCTs are good but come from operator A's two logs, so only the rule about operators is
// broken. The standard profile still exits with 0 and moves the finding from the checks to the
// hints.
TEST_F(CtTest, TheDefaultProfileGivesThePolicyAsAHint) {
    const CheckRun report = run(withScts(leafOf(91), {{a1, kHour}, {a2, kHour}}), parsed(listOf({{a1}, {a2}})),
                                VerificationProfile::standard());
    EXPECT_EQ(report.outcome.exitStatus, 0) << report.outcome.message;
    EXPECT_EQ(policyOf(report), nullptr);
    const auto hint = std::find_if(report.hints.begin(), report.hints.end(),
                                   [](const Finding& h) { return h.id == "ct.policy"; });
    ASSERT_NE(hint, report.hints.end());
    EXPECT_EQ(hint->severity, Severity::hint);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(hintText(*hint).rfind("browsers would refuse: Chrome's CT policy is not met", 0), 0u) << hintText(*hint);
    EXPECT_NE(hint->text.find("from 1 operator"), std::string::npos) << hint->text;
}

// The SCT has a wrong signature on purpose: without logs there is no key to check it with, so
// "verified" must stay unset, not become false, and no problem may be reported.
TEST_F(CtTest, WithoutALogListTheSctsAreListedAndNothingIsChecked) {
    const CheckRun report = run(withScts(leafOf(91), {{a1, kHour, true}}), nullptr);
    EXPECT_EQ(report.outcome.exitStatus, 0) << report.outcome.message;
    EXPECT_EQ(policyOf(report), nullptr);
    const std::vector<SctFacts>& scts = leafFacts(report).scts;
    ASSERT_EQ(scts.size(), 1u);
    EXPECT_FALSE(scts[0].verified.has_value());
    EXPECT_FALSE(scts[0].log.has_value());
    EXPECT_TRUE(scts[0].problem.empty());
}

TEST_F(CtTest, ALeafWithoutSctsOrWithAnUnreadableListFailsThePolicy) {
    const std::shared_ptr<const CtLogList> logs = parsed(listOf({{a1}, {b1}}));
    const CheckRun none = run(leafOf(91), logs);
    ASSERT_NE(policyOf(none), nullptr);
    EXPECT_NE(policyOf(none)->text.find("it has 0, from 0 operators"), std::string::npos) << policyOf(none)->text;
    // An OCTET STRING holding a list whose two-byte length is 0. The explicit size is needed
    // because a plain literal would end at its first zero byte.
    const std::string broken = factory::withSctListValue(leafOf(91), factory::tlv(0x04, std::string("\x00\x00", 2)),
                                                         chain_->interKey.get());
    const CheckRun unreadable = run(broken, logs);
    // A list that cannot be read fails the policy in the same way as a missing one, with the
    // reader's reason added in parentheses.
    ASSERT_NE(policyOf(unreadable), nullptr);
    EXPECT_NE(policyOf(unreadable)->text.find("(SCT list: "), std::string::npos) << policyOf(unreadable)->text;
}

// Without a CA no chain is found: the issuer is the bundle's certificate
// that names it, and the policy is advice, as there is no chain stage.
TEST_F(CtTest, APairCheckVerifiesByTheIssuerInTheBundle) {
    const CheckRun report = run(withScts(leafOf(91), {{a1, kHour}, {b1, kHour}}), parsed(listOf({{a1}, {b1}})),
                                VerificationProfile::webPki(), /*withCa=*/false);
    EXPECT_EQ(report.outcome.exitStatus, 0) << report.outcome.message;
    const std::vector<SctFacts>& scts = leafFacts(report).scts;
    ASSERT_EQ(scts.size(), 2u);
    // Comparing with an optional that holds true tells apart a verified SCT, one that failed and
    // one that was never checked.
    EXPECT_EQ(scts[0].verified, std::optional<bool>(true)) << scts[0].problem;
    EXPECT_EQ(scts[1].verified, std::optional<bool>(true)) << scts[1].problem;
}

// A log signs the certificate as it was before the SCT list went in, so taking the list out must
// give back the original bytes exactly; one differing length would make real signatures fail.
TEST_F(CtTest, ThePrecertificateIsTheLeafWithoutItsSctList) {
    const std::string leaf = leafOf(91);
    const CertificatePtr withList = factory::model(factory::libcryptoDecode(withScts(leaf, {{a1, kHour}})));
    ASSERT_NE(withList, nullptr);
    const Result<std::string> tbs = precertificateTbs(*withList);
    ASSERT_TRUE(tbs.ok()) << tbs.error().message();
    // The first child of a certificate's outer SEQUENCE is the part that gets signed. The
    // signature after it is left out, as adding the list changed it.
    EXPECT_EQ(tbs.value(), factory::childrenOf(leaf).at(0));
}

struct SctListCase {
    const char* name;
    std::string value;  // the extension's value
    const char* error;  // empty: it reads
};

// Puts a two-byte length, high byte first, in front of the body: 300 bytes get 01 2c. The list and
// each SCT in it use the same prefix, so nesting the call builds a list of one. The body must stay
// below 65536 bytes.
std::string sct(std::string body) { return std::string(1, static_cast<char>(body.size() >> 8)) + static_cast<char>(body.size() & 0xff) + body; }
// The extension's value is itself an OCTET STRING around the list, so the well-formed cases need
// this outer layer too.
std::string octets(const std::string& contents) { return factory::tlv(0x04, contents); }
// A v1 SCT of these fields after the log id and timestamp.
std::string v1(const std::string& tail) { return std::string(1, '\0') + std::string(32, 'L') + std::string(8, '\1') + tail; }
// Empty extensions (length 0), two bytes for the signature's algorithms, a signature length of 2
// and the two bytes "sg". The size is given because the literal starts with zero bytes.
const std::string kTail = std::string("\x00\x00\x04\x03\x00\x02", 6) + "sg";

// Most broken rows spoil one length. One list declares 9 bytes where 51 follow;
// truncated_timestamp leaves 4 bytes after the 32-byte log id where 8 are needed; one signature
// claims 9 bytes and has 2. An SCT of an unknown version is not an error, since its own length
// still tells where it ends.
const SctListCase kSctListCases[] = {
    {"two", octets(sct(sct(v1(kTail)) + sct(v1(kTail)))), ""},
    {"unknown_version_kept", octets(sct(sct(std::string("\x01xyz", 4)))), ""},
    {"not_an_octet_string", factory::tlv(0x30, sct(sct(v1(kTail)))), "not an OCTET STRING"},
    {"empty_list", octets(std::string("\x00\x00", 2)), "the list's length"},
    {"list_longer_than_its_contents", octets(std::string("\x00\x09", 2) + sct(v1(kTail))), "the list's length"},
    {"empty_sct", octets(sct(std::string("\x00\x00", 2))), "SCT 1 does not fit"},
    {"truncated_timestamp", octets(sct(sct(std::string(1, '\0') + std::string(36, 'L')))), "truncated timestamp"},
    {"signature_past_its_sct", octets(sct(sct(v1(std::string("\x00\x00\x04\x03\x00\x09", 6) + "sg")))),
     "signature does not fit"},
    {"bytes_after_the_signature", octets(sct(sct(v1(kTail + "x")))), "bytes after the signature"},
    {"bytes_after_the_octet_string", octets(sct(sct(v1(kTail)))) + "x", "SCT list: "},
};

class SctListTest : public testing::TestWithParam<SctListCase> {};

TEST_P(SctListTest, ReadsOnlyWhatFitsExactly) {
    const Result<std::vector<Sct>> scts = parseSctList(GetParam().value);
    if (*GetParam().error == '\0') {
        ASSERT_TRUE(scts.ok()) << scts.error().message();
        EXPECT_FALSE(scts.value().empty());
        // Version 1 is encoded as 0. The other fields are checked only then, because the layout of
        // an unknown version is not known.
        if (scts.value()[0].version == 0) {
            // The eight timestamp bytes are each 1, which gives this number.
            EXPECT_EQ(scts.value()[0].timestamp, 0x0101010101010101u);
            EXPECT_EQ(scts.value()[0].signature, "sg");
        }
    } else {
        ASSERT_FALSE(scts.ok());
        EXPECT_NE(scts.error().message().find(GetParam().error), std::string::npos) << scts.error().message();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SctListTest, testing::ValuesIn(kSctListCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Logs are looked up by id. The log that was left out must come back as null, not as a
// neighbouring entry.
TEST_F(CtTest, TheLogListNamesEachLogByIdWithItsOperatorAndState) {
    Result<CtLogList> list = parseCtLogList(listOf({{a1}, {b1, "retired", kDay}, {c1, "readonly"}}));
    ASSERT_TRUE(list.ok()) << list.error().message();
    EXPECT_EQ(list.value().logs.size(), 3u);
    const CtLog* retired = list.value().find((*logs_)[b1].logId);
    ASSERT_NE(retired, nullptr);
    EXPECT_EQ(retired->operatorName, "Operator B");
    EXPECT_EQ(retired->state, CtLogState::retired);
    EXPECT_NEAR(static_cast<double>(retired->stateSince), static_cast<double>(std::time(nullptr) - kDay), 5);
    EXPECT_EQ(list.value().find((*logs_)[a2].logId), nullptr);
}

// A single bad entry makes the whole list fail. Most rows start from a good list and change one
// thing, so the error can come only from that change.
TEST_F(CtTest, ALogListThatCannotBeTrustedWholeIsRefused) {
    const std::string good = listOf({{a1}});
    const std::string otherKey = listOf({{b1}});
    // The search text is 7 characters long, so adding 7 lands on the first character of the key,
    // and the next quote ends it. This relies on the JSON having no space after the colon.
    const auto keyIn = [](const std::string& json) {
        const std::size_t at = json.find(R"("key":")") + 7;
        return json.substr(at, json.find('"', at) - at);
    };
    // Changes the first occurrence only. The text must be present: replace throws when find
    // returns npos.
    const auto replaced = [](std::string json, const std::string& from, const std::string& to) {
        json.replace(json.find(from), from.size(), to);
        return json;
    };
    // Swapping in another log's key leaves a valid key that no longer matches the listed id. Of
    // the dates, one is no timestamp at all, one has the right shape but names 30 February, and
    // one has a decimal point without digits.
    const struct {
        std::string json;
        const char* error;
    } cases[] = {
        {"[]", "no \"operators\" array"},
        {"{\"operators\":", "not JSON"},
        {std::string(40, '[') + std::string(40, ']'), "nested deeper than"},
        {replaced(good, keyIn(good), keyIn(otherKey)), "is not its key's SHA-256"},
        {replaced(good, keyIn(good), "AAAA"), "not a SubjectPublicKeyInfo"},
        {replaced(good, keyIn(good), "A*=="), "not base64"},
        {replaced(good, "\"usable\"", "\"frozen\""), "unknown log state \"frozen\""},
        {replaced(good, factory::rfc3339FromNow(-400 * kDay), "yesterday"), "no RFC 3339 timestamp"},
        {replaced(good, factory::rfc3339FromNow(-400 * kDay), "2021-02-30T00:00:00Z"), "no RFC 3339 timestamp"},
        {replaced(good, factory::rfc3339FromNow(-400 * kDay), "2021-02-03T00:00:00.Z"), "no RFC 3339 timestamp"},
        {listOf({{a1}, {a1}}), "appears twice"},
        {replaced(good, "\"name\"", "\"title\""), "an operator has no \"name\""},
    };
    for (const auto& c : cases) {
        const Result<CtLogList> list = parseCtLogList(c.json);
        ASSERT_FALSE(list.ok()) << c.json;
        EXPECT_NE(list.error().message().find(c.error), std::string::npos) << list.error().message();
        // Each message starts by saying which input was at fault, whatever the reason.
        EXPECT_EQ(list.error().message().rfind("CT log list: ", 0), 0u) << list.error().message();
    }
}

}  // namespace
