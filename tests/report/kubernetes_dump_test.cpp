/*
 * Builds Secrets and Ingresses as JSON or YAML, writes them to a temporary file and checks what
 * readKubernetesSets makes of them. Three tables drive most of it: dumps with the sets they should
 * give, texts that must be refused whole, and edits to a good secret. The last goes one step
 * further and passes the set's request to runChecks, so that it sees at which stage a bad value
 * fails. The builders share one minted chain, whose certificate and key have to belong together.
 * Single tests cover an unreadable path, a small YAML alias and the base64 decoder.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "check_run.h"
#include "kubernetes_base64.h"
#include "kubernetes_dump.h"
#include "kubernetes_shapes.h"

namespace {

using namespace factory;
using kube::Format;
using nlohmann::json;

// Minted on first use and kept for the whole process. crt() and key() fetch it separately, so
// minting again on each call would give a certificate and a key that do not match, and
// GoodPairPasses would fail.
const Chain& chain() {
    static const Chain minted = typicalChain({"www.shop.test", "api.shop.test"});
    return minted;
}
const std::string& crt() {
    static const std::string value = kube::base64(pem(chain().leaf.get()) + pem(chain().inter.get()));
    return value;
}
const std::string& key() {
    static const std::string value = kube::base64(pkcs8Pem(chain().leafKey.get()));
    return value;
}

std::string webSecret(Format format) { return kube::secretText(format, "shop", "web-tls", crt(), key()); }

// Sets the two annotations from which hosts are taken when no Ingress names the secret. It assigns
// the whole annotations object, so any that were there before are replaced.
std::string annotated(const std::string& secret, const std::string& commonName, const std::string& altNames) {
    return kube::edited(secret, [&](json& object) {
        object["metadata"]["annotations"] = {{"cert-manager.io/common-name", commonName},
                                             {"cert-manager.io/alt-names", altNames}};
    });
}

// What a test expects of one set.
struct ExpectedSet {
    // The id is namespace/name, followed by a space and the host when the set has one. A set
    // without a host expects an empty host and checkHost false.
    std::string id, host;
    bool checkHost = true;
    std::string caPath;
    // The ids of the set's findings, in order; the comparison is exact, so an extra note fails the
    // row as much as a missing one.
    std::vector<std::string> notes;
};

struct DumpCase {
    const char* name;
    // A function rather than a text, so that one row can be written in either format and no
    // certificate is minted before the test runs.
    std::function<std::string(Format)> dump;
    std::vector<ExpectedSet> sets;
    std::string summary;  // a part of the summary line
};

// Stands for a run with a CA option. The table compares the path as text and runs no checks on it.
ManifestDefaults withCa() {
    ManifestDefaults defaults;
    defaults.ca = "/etc/ca.pem";
    return defaults;
}

// The name has no extension, so the reader has to tell JSON from YAML by the content. One name is
// enough because the tests here each create their own TempDir.
std::string dumpFile(const TempDir& dir, const std::string& text) { return dir.write("dump", text); }

class DumpTable : public ::testing::TestWithParam<std::tuple<DumpCase, Format>> {};

TEST_P(DumpTable, SetsIdsHostsAnchorsAndNotes) {
    const auto& [dumpCase, format] = GetParam();
    const TempDir dir;
    Result<SetList> read = readKubernetesSets(dumpFile(dir, dumpCase.dump(format)), withCa());
    ASSERT_TRUE(read.ok()) << read.error().message();
    const SetList& list = read.value();
    // Stops the test on a wrong count, since the loop below indexes both lists with the same i.
    // The order of the sets is part of what is expected.
    ASSERT_EQ(list.sets.size(), dumpCase.sets.size());
    for (std::size_t i = 0; i < list.sets.size(); ++i) {
        const ManifestEntry& set = list.sets[i];
        const ExpectedSet& expected = dumpCase.sets[i];
        EXPECT_EQ(set.id, expected.id);
        EXPECT_EQ(set.request.host, expected.host) << expected.id;
        EXPECT_EQ(set.request.checkHost, expected.checkHost) << expected.id;
        EXPECT_EQ(set.request.caPath, expected.caPath) << expected.id;
        std::vector<std::string> notes;
        for (const Finding& note : set.notes) notes.emplace_back(note.id);
        EXPECT_EQ(notes, expected.notes) << expected.id;
        EXPECT_EQ(set.source.rfind("kubernetes:", 0), 0U);
    }
    ASSERT_EQ(list.summary.size(), 1U);
    EXPECT_NE(list.summary[0].find(dumpCase.summary), std::string::npos) << list.summary[0];
}

// The reader is always given a CA here, yet it shows up only in the sets that an Ingress names; a
// secret without an Ingress keeps an empty caPath. Names match within a namespace: the Ingress in
// blog does not reach shop/web-tls, so that secret has no host and blog/web-tls becomes a set of
// its own.
const DumpCase kDumpCases[] = {
    {"IngressNamesTheSecretForItsHost",
     [](Format f) { return kube::listOf(f, {webSecret(f), kube::ingressText(f, "shop", "web", "www.shop.test", "web-tls")}); },
     {{"shop/web-tls www.shop.test", "www.shop.test", true, "/etc/ca.pem", {}}},
     "1 TLS secrets and 1 Ingresses made 1 sets"},
    {"EachHostOfEveryIngressOnce",
     [](Format f) {
         return kube::listOf(f, {webSecret(f), kube::ingressText(f, "shop", "web", "www.shop.test", "web-tls"),
                                 kube::ingressText(f, "shop", "api", "api.shop.test", "web-tls"),
                                 kube::ingressText(f, "shop", "again", "www.shop.test", "web-tls")});
     },
     {{"shop/web-tls www.shop.test", "www.shop.test", true, "/etc/ca.pem", {}},
      {"shop/web-tls api.shop.test", "api.shop.test", true, "/etc/ca.pem", {}}},
     "3 Ingresses made 2 sets"},
    {"AnIngressOfAnotherNamespaceDoesNotNameIt",
     [](Format f) { return kube::listOf(f, {webSecret(f), kube::ingressText(f, "blog", "web", "www.blog.test", "web-tls")}); },
     {{"shop/web-tls", "", false, "", {"kubernetes.no-host"}},
      {"blog/web-tls", "www.blog.test", true, "/etc/ca.pem", {}}},
     "made 2 sets"},
    {"ASingleSecretServesNoName", webSecret, {{"shop/web-tls", "", false, "", {"kubernetes.no-host"}}},
     "1 TLS secrets and 0 Ingresses made 1 sets"},
};

// Cases whose objects are edited as JSON trees.
const DumpCase kJsonDumpCases[] = {
    {"CertManagersNamesWhereNoIngressNamesIt",
     [](Format) { return annotated(webSecret(Format::json), "www.shop.test", "www.shop.test, api.shop.test,,"); },
     {{"shop/web-tls www.shop.test", "www.shop.test", true, "", {}},
      {"shop/web-tls api.shop.test", "api.shop.test", true, "", {}}},
     "made 2 sets"},
    {"ItsOwnCaWinsOverTheOptions",
     [](Format) {
         // The CA inside the secret takes the place of the option's, and caPath then holds a label
         // made of the secret and its key, not the path of a file.
         return kube::edited(webSecret(Format::json), [](json& s) { s["data"]["ca.crt"] = kube::base64(pem(chain().root.get())); });
     },
     {{"shop/web-tls", "", false, "shop/web-tls ca.crt", {"kubernetes.no-host"}}}, "made 1 sets"},
    {"AnEmptyCaIsNone",
     [](Format) { return kube::edited(webSecret(Format::json), [](json& s) { s["data"]["ca.crt"] = ""; }); },
     {{"shop/web-tls", "", false, "", {"kubernetes.no-host"}}}, "made 1 sets"},
    {"AnIngressNamingAMissingSecretIsASet",
     [](Format f) { return kube::listOf(f, {kube::ingressText(f, "shop", "web", "www.shop.test", "gone")}); },
     {{"shop/gone", "www.shop.test", true, "/etc/ca.pem", {}}}, "0 TLS secrets and 1 Ingresses made 1 sets"},
    {"OtherTypesAndKindsAreCounted",
     [](Format) {
         // Only the type changes; name and data stay those of the good secret. That shows the type
         // alone decides whether a secret is counted as TLS.
         const std::string opaque = kube::edited(webSecret(Format::json), [](json& s) { s["type"] = "Opaque"; });
         const std::string map = R"({"kind": "ConfigMap", "metadata": {"name": "settings"}})";
         // The map is listed twice to give a count of 2, and the good secret comes last, so
         // objects that are passed over must not end the reading.
         return kube::listOf(Format::json, {opaque, map, map, webSecret(Format::json)});
     },
     {{"shop/web-tls", "", false, "", {"kubernetes.no-host"}}},
     "passed over: secrets of other types 1 (Opaque 1), objects of other kinds 2 (ConfigMap 2)"},
};

// GoogleTest needs a unique name for each instance, and a row may run in both formats, so the
// format is added: ASingleSecretServesNoName becomes ASingleSecretServesNoNameJson and
// ASingleSecretServesNoNameYaml.
std::string caseName(const ::testing::TestParamInfo<std::tuple<DumpCase, Format>>& info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == Format::json ? "Json" : "Yaml");
}

// Combine pairs the rows with the formats: four rows in two formats make eight tests.
INSTANTIATE_TEST_SUITE_P(Kubernetes, DumpTable,
                         ::testing::Combine(::testing::ValuesIn(kDumpCases), ::testing::Values(Format::json, Format::yaml)),
                         caseName);
// JSON alone, since most of these rows edit a JSON tree and ignore the format they are given. The
// prefix has to differ from the one above because both instantiate DumpTable.
INSTANTIATE_TEST_SUITE_P(KubernetesJson, DumpTable,
                         ::testing::Combine(::testing::ValuesIn(kJsonDumpCases), ::testing::Values(Format::json)),
                         caseName);

// Text that is no dump, and YAML built to exhaust memory or the stack:
// refused whole, before any set is made.
struct RefusedCase {
    const char* name;
    std::string text;
    // A part of the reason, looked for anywhere in the message after its fixed beginning.
    std::string why;
};

std::string aliasBomb() {
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    // Each level names the one before it ten times, so the count grows tenfold: a0 holds 10
    // values, a3 10000 and a4 100000, which is past the limit of 65536 nodes. The text itself
    // stays short.
    for (int level = 1; level < 12; ++level) {
        const std::string previous = "*a" + std::to_string(level - 1);
        text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
        for (int i = 0; i < 10; ++i) text += (i ? ", " : "") + previous;
        text += "]\n";
    }
    return text;
}

// Closes as many brackets as it opens, so the text is well formed and depth is the only reason to
// refuse it.
std::string nested(char open, char close, std::size_t depth) {
    return std::string(depth, open) + std::string(depth, close);
}

class RefusedDump : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedDump, EndsTheRunWithWhy) {
    const TempDir dir;
    const std::string path = dumpFile(dir, GetParam().text);
    Result<SetList> read = readKubernetesSets(path, {});
    ASSERT_FALSE(read.ok());
    const std::string& message = read.error().message();
    // Whatever the cause, the message starts with the same words and the path; even a number that
    // is valid JSON but too large for a double is reported this way.
    EXPECT_EQ(message.rfind("the Kubernetes dump " + path + " is neither JSON nor YAML: ", 0), 0U) << message;
    EXPECT_NE(message.find(GetParam().why), std::string::npos) << message;
}

// The YAML row nests 65 lists, just past the limit of 64, while the JSON row goes to 100000, where
// a parser that recursed without a limit could run out of stack. The alias rows cover both an
// expansion that is too large and a name that was never defined.
INSTANTIATE_TEST_SUITE_P(
    Kubernetes, RefusedDump,
    ::testing::Values(RefusedCase{"TruncatedJson", R"({"kind": "List", "items": [)", "not JSON at byte"},
                      RefusedCase{"NumberBeyondADouble", R"({"kind": "List", "items": [1e99999]})", "number overflow"},
                      RefusedCase{"JsonNestedTooDeep", nested('[', ']', 100000), "nested deeper than 64 levels"},
                      RefusedCase{"YamlNestedTooDeep", "a: " + nested('[', ']', 65), "nested deeper than 64 levels"},
                      RefusedCase{"AliasBomb", aliasBomb(), "aliases standing for more than 65536 nodes at line "},
                      RefusedCase{"AliasToNoAnchor", "a: *nowhere\n", "anchor is not defined at line 1"},
                      RefusedCase{"UnclosedYamlFlow", "kind: [Secret\n", "line"},
                      // The YAML parser reports empty values here without end.
                      RefusedCase{"ParserRunsAway", "\"\",", "more values than the text has bytes at line 1"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A file that cannot be opened gives the system's reason, not the message about JSON and YAML, so
// a wrong path is not mistaken for bad content.
TEST(KubernetesDump, AnUnreadableDumpSaysWhy) {
    Result<SetList> read = readKubernetesSets("/nonexistent/dump.json", {});
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message(), "cannot read /nonexistent/dump.json: No such file or directory");
}

TEST(KubernetesDump, AnAliasOfASmallAnchorIsCopied) {
    const TempDir dir;
    const std::string secret = kube::secretText(Format::yaml, "shop", "web-tls", crt(), key());
    // The secret's metadata is only an alias of the outer one. The id shop/web-tls can come out
    // right only if the alias is replaced by a copy of the name and namespace, so the limit on
    // aliases must not refuse ordinary use.
    const std::string text = "metadata: &meta\n  name: web-tls\n  namespace: shop\nkind: List\nitems:\n- " +
                             std::string("kind: Secret\n  type: kubernetes.io/tls\n  metadata: *meta\n  data:\n    tls.crt: ") +
                             crt() + "\n    tls.key: " + key() + "\n";
    Result<SetList> read = readKubernetesSets(dumpFile(dir, text), {});
    ASSERT_TRUE(read.ok()) << read.error().message();
    ASSERT_EQ(read.value().sets.size(), 1U);
    EXPECT_EQ(read.value().sets[0].id, "shop/web-tls");
}

// The sets' material is the secret's, read from memory by the stages that
// load it; what does not decode fails that stage, naming secret and key.
struct ValueCase {
    const char* name;
    // Changes a secret that would otherwise pass, so the edit is the only cause of a failure.
    std::function<void(json&)> edit;
    unsigned code;
    // An empty id means that no particular finding is expected; the code and the message are still
    // compared.
    std::string id, message;
};

class SecretValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SecretValues, FailTheirOwnStage) {
    const TempDir dir;
    const std::string text = kube::edited(webSecret(Format::json), GetParam().edit);
    // A bad value does not fail the reading: the dump still gives one set, and the fault comes out
    // only when runChecks loads the material. One broken secret therefore cannot stop the others
    // in a dump.
    Result<SetList> read = readKubernetesSets(dumpFile(dir, text), {});
    ASSERT_TRUE(read.ok()) << read.error().message();
    ASSERT_EQ(read.value().sets.size(), 1U);
    // A copy, so that the time can be set without touching the list.
    CheckRequest request = read.value().sets[0].request;
    request.now = std::time(nullptr);
    const CheckRun run = runChecks(request);
    EXPECT_EQ(run.outcome.code, GetParam().code) << run.outcome.message;
    EXPECT_NE(run.outcome.message.find(GetParam().message), std::string::npos) << run.outcome.message;
    // Starts as true when no finding is expected, which makes the last check pass. Otherwise the
    // loop looks through all stages, and it is the outcome's code that ties the failure to one of
    // them.
    bool found = GetParam().id.empty();
    for (const StageReport& check : run.checks) {
        for (const Finding& finding : check.findings) found = found || finding.id == GetParam().id;
    }
    EXPECT_TRUE(found) << GetParam().id;
}

// The codes tell which part failed: 201 the CA, 202 the certificate, 203 the key, 501 a
// certificate and key that each load but do not match. A key that is absent and a certificate that
// is empty both count as missing, not as undecodable. QUJD= fails on length, as base64 comes in
// groups of four and this has five characters.
INSTANTIATE_TEST_SUITE_P(
    Kubernetes, SecretValues,
    ::testing::Values(
        ValueCase{"GoodPairPasses", [](json&) {}, 0, "", "success"},
        ValueCase{"CertificateNotBase64", [](json& s) { s["data"]["tls.crt"] = "LS0t!!"; }, 202,
                  "kubernetes.value-undecodable", "shop/web-tls tls.crt: not base64 (\"LS0t!!\")"},
        ValueCase{"KeyNotBase64", [](json& s) { s["data"]["tls.key"] = "QUJD="; }, 203, "kubernetes.value-undecodable",
                  "shop/web-tls tls.key: not base64"},
        ValueCase{"CaNotBase64", [](json& s) { s["data"]["ca.crt"] = "@@@@"; }, 201, "kubernetes.value-undecodable",
                  "shop/web-tls ca.crt: not base64"},
        ValueCase{"KeyMissing", [](json& s) { s["data"].erase("tls.key"); }, 203, "kubernetes.value-missing",
                  "shop/web-tls tls.key: the secret holds no tls.key"},
        ValueCase{"CertificateEmpty", [](json& s) { s["data"]["tls.crt"] = ""; }, 202, "kubernetes.value-missing",
                  "the secret holds no tls.crt"},
        ValueCase{"CertificateHoldsTheKey", [](json& s) { s["data"]["tls.crt"] = s["data"]["tls.key"]; }, 202, "certificate.malformed",
                  "block 1 of shop/web-tls tls.crt is not a valid X.509 certificate"},
        ValueCase{"KeyOfAnotherCertificate",
                  [](json& s) { s["data"]["tls.key"] = kube::base64(pkcs8Pem(chain().interKey.get())); }, 501, "",
                  "inconsistent"}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

// Four characters carry 24 bits, or three bytes, so QUJ is too short and Q=== has only six bits,
// less than one byte. QQ== and QR== differ only in bits that lie beyond the single byte A; they
// must be zero, so the second is refused. Spaces, line ends and padding before the end are refused
// too, while an empty text decodes to an empty value.
TEST(KubernetesBase64, StrictAsTheApiWritesIt) {
    EXPECT_EQ(decodeBase64("QUJD"), "ABC");
    EXPECT_EQ(decodeBase64("QUI="), "AB");
    EXPECT_EQ(decodeBase64("QQ=="), "A");
    EXPECT_EQ(decodeBase64(""), "");
    for (const char* bad : {"QUJ", "Q===", "QR==", "QU I=", "QUJD\n", "=QUJ", "QU=D"}) {
        EXPECT_FALSE(decodeBase64(bad).has_value()) << bad;
    }
}

}  // namespace
