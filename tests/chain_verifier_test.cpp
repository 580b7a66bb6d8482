#include "chain_verifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "check_run.h"
#include "run_tool.h"
#include "signature_cache.h"

namespace {

using factory::CertBuilder;

const std::string kHost = "www.example.com";

struct Scenario {
    crypto::X509Ptr leaf;
    CertPool roots;
    CertPool intermediates;
    VerifyPolicy policy;
};

crypto::X509Ptr share(X509* cert) {
    X509_up_ref(cert);
    return crypto::X509Ptr(cert);
}

EVP_PKEY* rsa(int index) {
    static std::vector<crypto::KeyPtr> keys;
    if (keys.empty()) {
        for (int i = 0; i < 8; ++i) keys.push_back(factory::rsaKey(i));
    }
    return keys[static_cast<std::size_t>(index)].get();
}

// Public CAs' leaves are short-lived: 41 days is within every limit of the
// Baseline Requirements, the 47 days of 2029 included, and past the expiry
// margin of 30 days.
CertBuilder& shortLived(CertBuilder& builder) { return builder.validity(-factory::kDay, 40 * factory::kDay); }

CertBuilder leafBuilder(int key = 3) {
    CertBuilder builder(kHost);
    shortLived(builder.key(rsa(key)).dnsNames({kHost}).extension("extendedKeyUsage", "serverAuth"));
    return builder;
}

CertBuilder caBuilder(const std::string& name, int key, int pathLength = -1) {
    CertBuilder builder(name);
    builder.key(rsa(key)).asCA(pathLength);
    return builder;
}

crypto::X509Ptr root() {
    return caBuilder("Example Root", 0).selfSigned();
}

// Root (key 0) <- intermediate (key 1) <- leaf (key 3); each part can be
// swapped for a variant before the scenario is assembled.
struct Parts {
    crypto::X509Ptr root = ::root();
    crypto::X509Ptr inter = caBuilder("Example Intermediate", 1).signedBy(root.get(), rsa(0));
    crypto::X509Ptr leaf = leafBuilder().signedBy(inter.get(), rsa(1));

    Scenario scenario(bool withIntermediate = true) {
        Scenario s;
        s.leaf = share(leaf.get());
        s.roots.add(factory::model(share(root.get())));
        if (withIntermediate) s.intermediates.add(factory::model(share(inter.get())));
        return s;
    }
};

// Takes a builder by any reference: chained setters return lvalues.
template <class Builder>
Scenario withInter(Builder&& interBuilder) {
    Parts parts;
    parts.inter = interBuilder.signedBy(parts.root.get(), rsa(0));
    parts.leaf = leafBuilder().signedBy(parts.inter.get(), rsa(1));
    return parts.scenario();
}

template <class Builder>
Scenario withLeaf(Builder&& builder) {
    Parts parts;
    parts.leaf = builder.signedBy(parts.inter.get(), rsa(1));
    return parts.scenario();
}

template <class Builder>
Scenario withRoot(Builder&& rootBuilder) {
    Parts parts;
    parts.root = rootBuilder.selfSigned();
    parts.inter = caBuilder("Example Intermediate", 1).signedBy(parts.root.get(), rsa(0));
    parts.leaf = leafBuilder().signedBy(parts.inter.get(), rsa(1));
    return parts.scenario();
}

template <class Builder>
Scenario leafUnderRoot(Builder&& rootBuilder) {
    Scenario s;
    crypto::X509Ptr anchor = rootBuilder.selfSigned();
    s.leaf = leafBuilder().signedBy(anchor.get(), rsa(0));
    s.roots.add(factory::model(std::move(anchor)));
    return s;
}

template <class Builder>
Scenario selfSignedLeaf(Builder&& builder) {
    Scenario s;
    s.leaf = builder.selfSigned();
    s.roots.add(factory::model(share(s.leaf.get())));
    return s;
}

// Root <- A <- B <- leaf, the bundle holding B and A in the given order.
Scenario twoIntermediates(bool topFirst) {
    crypto::X509Ptr anchor = root();
    crypto::X509Ptr upper = caBuilder("Example Intermediate A", 1).signedBy(anchor.get(), rsa(0));
    crypto::X509Ptr lower = caBuilder("Example Intermediate B", 2).signedBy(upper.get(), rsa(1));
    Scenario s;
    s.leaf = leafBuilder().signedBy(lower.get(), rsa(2));
    s.roots.add(factory::model(std::move(anchor)));
    if (topFirst) s.intermediates.add(factory::model(std::move(upper)));
    s.intermediates.add(factory::model(std::move(lower)));
    if (!topFirst) s.intermediates.add(factory::model(share(upper.get())));
    return s;
}

Scenario pathLengthExceeded() {
    Scenario s = twoIntermediates(true);
    crypto::X509Ptr anchor = caBuilder("Example Root", 0, 1).selfSigned();
    s.roots = CertPool();
    s.roots.add(factory::model(std::move(anchor)));
    return s;
}

// Two intermediates named alike; only the second, signed by the root, signed
// the leaf. The key identifiers pick it although the other comes first: the
// two signature checks of the chain are all the search may spend.
Scenario sameNameTwoKeys() {
    Parts parts;
    crypto::X509Ptr otherRoot = caBuilder("Other Root", 4).selfSigned();
    crypto::X509Ptr impostor = caBuilder("Example Intermediate", 5).signedBy(otherRoot.get(), rsa(4));
    Scenario s = parts.scenario(false);
    s.intermediates.add(factory::model(std::move(impostor)));
    s.intermediates.add(factory::model(share(parts.inter.get())));
    s.policy.signatureBudget = 2;
    return s;
}

Scenario signedByOtherCA(bool sameName) {
    Scenario s;
    crypto::X509Ptr given = root();
    crypto::X509Ptr other = caBuilder(sameName ? "Example Root" : "Other Root", 4).noKeyIdentifiers().selfSigned();
    s.leaf = leafBuilder().signedBy(other.get(), rsa(4));
    s.roots.add(factory::model(std::move(given)));
    return s;
}

Scenario repeatedCertificates() {
    Parts parts;
    Scenario s = parts.scenario();
    s.intermediates.add(factory::model(share(parts.leaf.get())));
    s.intermediates.add(factory::model(share(parts.inter.get())));
    s.intermediates.add(factory::model(share(parts.root.get())));
    return s;
}

// The leaf names its issuer with a PrintableString where the root's subject
// holds a UTF8String: equal text, different bytes.
Scenario issuerInAnotherEncoding(bool keyIdentifiers) {
    Scenario s;
    crypto::X509Ptr anchor = root();
    CertBuilder builder = leafBuilder();
    if (!keyIdentifiers) builder.noKeyIdentifiers();
    s.leaf = builder.signedBy(anchor.get(), rsa(0));
    crypto::NamePtr printable(X509_NAME_new());
    X509_NAME_add_entry_by_txt(printable.get(), "CN", V_ASN1_PRINTABLESTRING,
                               reinterpret_cast<const unsigned char*>("Example Root"), -1, -1, 0);
    X509_set_issuer_name(s.leaf.get(), printable.get());
    X509_sign(s.leaf.get(), rsa(0), EVP_sha256());
    s.roots.add(factory::model(std::move(anchor)));
    return s;
}

// A hundred intermediates with one subject and one key, each naming itself as
// issuer, so each one verifies every other, and none leads to the root.
Scenario hostileMesh(double signatureBudget) {
    crypto::KeyPtr meshKey = factory::ecKey();
    crypto::X509Ptr first = CertBuilder("Mesh CA").key(meshKey.get()).asCA().selfSigned();
    Scenario s;
    s.leaf = leafBuilder().signedBy(first.get(), meshKey.get());
    s.roots.add(factory::model(root()));
    for (int i = 0; i < 99; ++i) {
        s.intermediates.add(factory::model(CertBuilder("Mesh CA").key(meshKey.get()).asCA().signedBy(first.get(), meshKey.get())));
    }
    s.intermediates.add(factory::model(std::move(first)));
    s.policy.signatureBudget = signatureBudget;
    return s;
}

// Look-alikes with a key each and no key identifiers: every one is a
// candidate for every other, and only the signature tells them apart.
Scenario lookAlikeRing() {
    std::vector<crypto::KeyPtr> keys;
    for (int i = 0; i < 60; ++i) keys.push_back(factory::ecKey());
    crypto::X509Ptr unsignedTemplate = CertBuilder("Look-alike CA").noKeyIdentifiers().selfSigned();
    Scenario s;
    s.leaf = leafBuilder().noKeyIdentifiers().signedBy(unsignedTemplate.get(), keys[0].get());
    s.roots.add(factory::model(root()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        s.intermediates.add(factory::model(CertBuilder("Look-alike CA")
                                .key(keys[i].get())
                                .asCA()
                                .noKeyIdentifiers()
                                .signedBy(unsignedTemplate.get(), keys[(i + 1) % keys.size()].get())));
    }
    return s;
}

// 300 anchors named like the root that signed the leaf, each of its own
// key and longer-lived than the root, which comes last; the leaf names no
// key identifier, so every one of them is a candidate. The anchors are a
// store's.
Scenario lookAlikeAnchors() {
    Scenario s;
    crypto::X509Ptr real = root();
    s.leaf = leafBuilder().noKeyIdentifiers().signedBy(real.get(), rsa(0));
    for (int i = 0; i < 300; ++i) {
        crypto::KeyPtr key = factory::ecKey();
        s.roots.add(factory::model(
            CertBuilder("Example Root").key(key.get()).asCA().validity(-factory::kDay, 900 * factory::kDay).selfSigned()));
    }
    s.roots.add(factory::model(real));
    s.policy.anchorsName = "the store";
    return s;
}

// Four layers of three CAs; every CA of a layer is cross-signed by every CA
// of the layer above and of the layer below, and only one CA of the top
// layer is signed by the root; the rest answer to a root not given.
Scenario crossSignedGraph(int kLayers = 4, int kWidth = 3, bool reachable = true) {
    crypto::X509Ptr anchor = root();
    crypto::X509Ptr absent = caBuilder("Absent Root", 4).selfSigned();
    std::vector<std::vector<crypto::KeyPtr>> keys(kLayers);
    std::vector<std::vector<crypto::X509Ptr>> faces(kLayers);  // one certificate per CA, to sign with
    auto name = [](int layer, int i) { return "Cross CA " + std::to_string(layer) + "." + std::to_string(i); };
    for (int layer = 0; layer < kLayers; ++layer) {
        for (int i = 0; i < kWidth; ++i) {
            keys[layer].push_back(factory::ecKey());
            faces[layer].push_back(CertBuilder(name(layer, i)).key(keys[layer].back().get()).asCA().selfSigned());
        }
    }
    Scenario s;
    s.leaf = leafBuilder().signedBy(faces[0][0].get(), keys[0][0].get());
    for (int layer = 0; layer < kLayers; ++layer) {
        for (int i = 0; i < kWidth; ++i) {
            auto issue = [&](X509* issuer, EVP_PKEY* issuerKey) {
                s.intermediates.add(factory::model(
                    CertBuilder(name(layer, i)).key(keys[layer][i].get()).asCA().signedBy(issuer, issuerKey)));
            };
            for (int other : {layer - 1, layer + 1}) {
                if (other < 0 || other >= kLayers) continue;
                for (int j = 0; j < kWidth; ++j) issue(faces[other][j].get(), keys[other][j].get());
            }
            if (layer == kLayers - 1) {
                if (i == kWidth - 1 && reachable)
                    issue(anchor.get(), rsa(0));
                else
                    issue(absent.get(), rsa(4));
            }
        }
    }
    s.roots.add(factory::model(std::move(anchor)));
    return s;
}

// Leaf <- I (client authentication only) and I' (no extended key usage),
// one subject and one key, both <- J <- root: the chain through I' is the
// one, though I comes first.
Scenario usageTwins() {
    crypto::X509Ptr anchor = root();
    crypto::X509Ptr upper = caBuilder("Example Upper", 2).signedBy(anchor.get(), rsa(0));
    crypto::X509Ptr clientOnly =
        caBuilder("Example Intermediate", 1).extension("extendedKeyUsage", "clientAuth").signedBy(upper.get(), rsa(2));
    crypto::X509Ptr anyUsage = caBuilder("Example Intermediate", 1).signedBy(upper.get(), rsa(2));
    Scenario s;
    s.leaf = leafBuilder().signedBy(anyUsage.get(), rsa(1));
    s.roots.add(factory::model(std::move(anchor)));
    s.intermediates.add(factory::model(std::move(clientOnly)));
    s.intermediates.add(factory::model(std::move(anyUsage)));
    s.intermediates.add(factory::model(std::move(upper)));
    return s;
}

// The leaf names its issuer as `issuerName`, a spelling of the name of the
// root or, with `inBundle`, of the intermediate; no key identifiers lead
// past the names.
Scenario issuerSpelledOtherwise(const std::string& issuerName, bool inBundle) {
    Parts parts;
    parts.leaf = leafBuilder().noKeyIdentifiers().signedBy(inBundle ? parts.inter.get() : parts.root.get(), rsa(1));
    crypto::NamePtr name(X509_NAME_new());
    X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(issuerName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(parts.leaf.get(), name.get());
    X509_sign(parts.leaf.get(), rsa(1), EVP_sha256());
    return parts.scenario(inBundle);
}

// `count` look-alikes of one self-issued CA that signed the leaf, none of
// them leading to the root: copies of one block, or blocks of one key that
// differ in their serial numbers.
Scenario lookAlikeCrowd(int count, bool identical) {
    crypto::KeyPtr key = factory::ecKey();
    crypto::X509Ptr first = CertBuilder("Look-alike CA").key(key.get()).asCA().selfSigned();
    Scenario s;
    s.leaf = leafBuilder().signedBy(first.get(), key.get());
    s.roots.add(factory::model(root()));
    CertificatePtr copy = factory::model(first);
    for (int i = 0; i < count; ++i) {
        s.intermediates.add(identical ? copy : factory::model(CertBuilder("Look-alike CA").key(key.get()).asCA().selfSigned()));
    }
    return s;
}

crypto::KeyPtr rsaWithModulusOf(int bits, unsigned long long exponent) {
    crypto::BignumPtr n(BN_new());
    crypto::BignumPtr e(BN_new());
    BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    BN_set_word(e.get(), exponent);
    return factory::rsaPublicKey(n.get(), e.get());
}

// Look-alikes of the leaf's issuer, each with a key of `bits` bits and
// exponent `exponent` that made no signature.
Scenario costlyLookAlikes(int count, int bits, unsigned long long exponent, double budget) {
    Parts parts;
    Scenario s = parts.scenario(false);
    for (int i = 0; i < count; ++i) {
        crypto::KeyPtr key = rsaWithModulusOf(bits, exponent);
        s.intermediates.add(factory::model(
            caBuilder("Example Intermediate", 0).key(key.get()).noKeyIdentifiers().signedBy(parts.root.get(), rsa(0))));
    }
    s.leaf = leafBuilder().noKeyIdentifiers().signedBy(parts.inter.get(), rsa(1));
    s.policy.signatureBudget = budget;
    return s;
}

struct Case {
    const char* name;
    std::function<Scenario()> build;
    std::string expected;  // a fragment of the error, naming what it concerns; empty for success
    std::string_view id = {};  // the error's finding id; empty for success
};

const std::string kUnknownOid = "1.3.6.1.4.1.55555.1";
const std::string kNull("\x05\x00", 2);
const std::string kDomainValidatedPolicy("\x30\x0a\x30\x08\x06\x06\x67\x81\x0c\x01\x02\x01", 12);

std::vector<Case> cases() {
    return {
        {"DirectChain", [] { return leafUnderRoot(caBuilder("Example Root", 0)); }, ""},
        {"ThroughIntermediate", [] { return Parts().scenario(); }, ""},
        {"TwoIntermediatesTopFirst", [] { return twoIntermediates(true); }, ""},
        {"TwoIntermediatesBottomFirst", [] { return twoIntermediates(false); }, ""},
        {"RepeatedCertificatesInBundle", repeatedCertificates, ""},
        {"MissingIntermediate", [] { return Parts().scenario(false); },
         "no issuer found for CN=www.example.com (issuer CN=Example Intermediate): not in the CA file or the bundle",
         "chain.no-issuer"},
        {"IntermediateWithoutBasicConstraints",
         [] { return withInter(CertBuilder("Example Intermediate").key(rsa(1))); },
         "CN=Example Intermediate is not a CA", "chain.not-ca"},
        {"IntermediateNotMarkedCA",
         [] {
             return withInter(
                 CertBuilder("Example Intermediate").key(rsa(1)).extension("basicConstraints", "CA:FALSE"));
         },
         "CN=Example Intermediate is not a CA", "chain.not-ca"},
        {"Version1Intermediate", [] { return withInter(CertBuilder("Example Intermediate").key(rsa(1)).version1()); },
         "CN=Example Intermediate is not a CA", "chain.not-ca"},
        {"Version1Root", [] { return withRoot(CertBuilder("Example Root").key(rsa(0)).version1()); }, ""},
        {"Version3RootWithoutBasicConstraints",
         [] { return leafUnderRoot(CertBuilder("Example Root").key(rsa(0)).extension("keyUsage", "keyCertSign")); },
         "CN=Example Root is not a CA: it has no basic constraints", "chain.not-ca"},
        {"RootKeyUsageWithoutCertSign",
         [] {
             return leafUnderRoot(CertBuilder("Example Root")
                                      .key(rsa(0))
                                      .extension("basicConstraints", "critical,CA:TRUE")
                                      .extension("keyUsage", "critical,digitalSignature,cRLSign"));
         },
         "CN=Example Root may not sign certificates", "chain.key-usage"},
        {"LeafClientAuthOnly",
         [] { return withLeaf(CertBuilder(kHost).key(rsa(3)).extension("extendedKeyUsage", "clientAuth")); },
         "no chain permits server authentication: CN=www.example.com allows only TLS client authentication",
         "chain.server-auth"},
        {"IntermediateClientAuthOnly",
         [] {
             return withInter(
                 caBuilder("Example Intermediate", 1).extension("extendedKeyUsage", "clientAuth,codeSigning"));
         },
         "no chain permits server authentication: CN=Example Intermediate allows only TLS client authentication, "
         "code signing", "chain.server-auth"},
        {"LeafNetscapeSGC",
         [] { return withLeaf(CertBuilder(kHost).key(rsa(3)).extension("extendedKeyUsage", "clientAuth,nsSGC")); }, ""},
        {"LeafMicrosoftSGC",
         [] { return withLeaf(CertBuilder(kHost).key(rsa(3)).extension("extendedKeyUsage", "msSGC")); }, ""},
        {"IntermediateAnyUsage",
         [] {
             return withInter(
                 caBuilder("Example Intermediate", 1).extension("extendedKeyUsage", "anyExtendedKeyUsage"));
         },
         ""},
        {"IntermediateServerAuth",
         [] { return withInter(caBuilder("Example Intermediate", 1).extension("extendedKeyUsage", "serverAuth")); },
         ""},
        {"SelfSignedLeafAsItsOwnCA", [] { return selfSignedLeaf(leafBuilder()); }, ""},
        {"SelfSignedSha1LeafAsItsOwnCA", [] { return selfSignedLeaf(leafBuilder().digest(EVP_sha1())); }, ""},
        {"SelfSignedClientLeafAsItsOwnCA",
         [] { return selfSignedLeaf(CertBuilder(kHost).key(rsa(3)).extension("extendedKeyUsage", "clientAuth")); },
         "no chain permits server authentication: CN=www.example.com allows only TLS client authentication",
         "chain.server-auth"},
        {"UnknownCriticalOnLeaf", [] { return withLeaf(leafBuilder().rawExtension(kUnknownOid, kNull, true)); },
         "CN=www.example.com has an unhandled critical extension 1.3.6.1.4.1.55555.1", "chain.critical-extension"},
        {"UnknownCriticalOnIntermediate",
         [] { return withInter(caBuilder("Example Intermediate", 1).rawExtension(kUnknownOid, kNull, true)); },
         "CN=Example Intermediate has an unhandled critical extension", "chain.critical-extension"},
        {"UnknownCriticalOnAnchor",
         [] { return withRoot(caBuilder("Example Root", 0).rawExtension(kUnknownOid, kNull, true)); },
         "CN=Example Root has an unhandled critical extension", "chain.critical-extension"},
        {"UnknownNonCriticalAndHandledCritical",
         [] {
             return withInter(caBuilder("Example Intermediate", 1)
                                  .rawExtension(kUnknownOid, kNull, false)
                                  .rawExtension("2.5.29.32", kDomainValidatedPolicy, true));
         },
         ""},
        {"RootPathLengthExceeded", pathLengthExceeded,
         "CN=Example Root allows at most 1 intermediates below it, the chain has 2", "chain.path-length"},
        {"IntermediatePathLengthZeroIsEnough", [] { return withInter(caBuilder("Example Intermediate", 1, 0)); }, ""},
        {"NameConstraintsPermitHost",
         [] {
             return withInter(caBuilder("Example Intermediate", 1)
                                  .extension("nameConstraints", "critical,permitted;DNS:example.com"));
         },
         ""},
        {"NameConstraintsPermitOtherDomain",
         [] {
             return withInter(caBuilder("Example Intermediate", 1)
                                  .extension("nameConstraints", "critical,permitted;DNS:other.test"));
         },
         "the name constraints of CN=Example Intermediate do not permit www.example.com", "chain.name-constraints"},
        {"NameConstraintsAtLabelBoundary",
         [] {
             return withInter(caBuilder("Example Intermediate", 1)
                                  .extension("nameConstraints", "critical,permitted;DNS:ample.test"));
         },
         "do not permit www.example.com", "chain.name-constraints"},
        {"NameConstraintsExcludeHostOnAnchor",
         [] {
             return withRoot(caBuilder("Example Root", 0)
                                 .extension("nameConstraints",
                                            "critical,permitted;DNS:example.com,excluded;DNS:www.example.com"));
         },
         "the name constraints of CN=Example Root exclude www.example.com (excluded subtree www.example.com)",
         "chain.name-constraints"},
        {"IntermediateExpired",
         [] { return withInter(caBuilder("Example Intermediate", 1).validity(-10 * factory::kDay, -factory::kDay)); },
         "CN=Example Intermediate is not valid after", "chain.expired"},
        {"IntermediateNotYetValid",
         [] {
             return withInter(caBuilder("Example Intermediate", 1).validityText("20990101000000Z", "21000101000000Z"));
         },
         "CN=Example Intermediate is not valid before 2099-01-01T00:00:00Z", "chain.not-yet-valid"},
        {"LeafNotYetValid", [] { return withLeaf(leafBuilder().validity(factory::kDay, 365 * factory::kDay)); },
         "CN=www.example.com is not valid before", "chain.not-yet-valid"},
        {"LeafSignedByAnotherCA", [] { return signedByOtherCA(false); },
         "no issuer found for CN=www.example.com (issuer CN=Other Root): not in the CA file or the bundle",
         "chain.no-issuer"},
        {"LeafSignedByAnotherCAOfTheSameName", [] { return signedByOtherCA(true); },
         "the key of CN=Example Root does not verify the signature of CN=www.example.com", "chain.bad-signature"},
        {"SameNameToldApartByKeyIdentifiers", sameNameTwoKeys, ""},
        {"IssuerNameInAnotherEncodingFoundByKeyIdentifier", [] { return issuerInAnotherEncoding(true); },
         "CN=Example Root cannot have issued CN=www.example.com: its subject does not match that certificate's "
         "issuer name byte for byte", "chain.no-issuer"},
        {"IssuerNameInAnotherEncoding", [] { return issuerInAnotherEncoding(false); },
         "no issuer found for CN=www.example.com (issuer CN=Example Root): CN=Example Root has that name in another "
         "encoding", "chain.no-issuer"},
        {"Sha1SignedLeaf", [] { return withLeaf(leafBuilder().digest(EVP_sha1())); },
         "CN=www.example.com is signed with SHA-1, which is refused", "chain.weak-digest"},
        {"Sha1SignedIntermediate", [] { return withInter(caBuilder("Example Intermediate", 1).digest(EVP_sha1())); },
         "CN=Example Intermediate is signed with SHA-1", "chain.weak-digest"},
        {"Sha1SelfSignedAnchor", [] { return withRoot(caBuilder("Example Root", 0).digest(EVP_sha1())); }, ""},
        {"ChainLongerThanTheLimit",
         [] {
             Scenario s = twoIntermediates(true);
             s.policy.maxDepth = 3;
             return s;
         },
         "no chain of at most 3 certificates reaches the CA", "chain.too-long"},
        // One signature check is enough for the whole mesh: results are
        // remembered per certificate and issuer key, and no certificate is
        // taken into the search twice.
        {"HostileMesh", [] { return hostileMesh(1); },
         "no issuer found for CN=Mesh CA (issuer CN=Mesh CA): the bundle's candidates lead back into the chain",
         "chain.no-issuer"},
        {"LookAlikesExhaustTheBudget", lookAlikeRing,
         "within the work of 256 signature checks: the bundle holds too many look-alike issuers", "chain.work-limit"},
        {"LookAlikeAnchorsExhaustTheBudget", lookAlikeAnchors,
         "within the work of 256 signature checks: the store holds too many look-alike issuers", "chain.work-limit"},
        {"CrossSignedGraph", [] { return crossSignedGraph(); }, ""},
        {"UsageTwinsTheFirstForClientsOnly", usageTwins, ""},
        {"AnchorForClientsOnly",
         [] { return withRoot(caBuilder("Example Root", 0).extension("extendedKeyUsage", "clientAuth")); },
         "no chain permits server authentication: CN=Example Root allows only TLS client authentication",
         "chain.server-auth"},
        {"IssuerNameInOtherCase", [] { return issuerSpelledOtherwise("example root", false); },
         "no issuer found for CN=www.example.com (issuer CN=example root): the names differ: CN=Example Root is that "
         "name in other case or spacing, and names must match byte for byte", "chain.no-issuer"},
        {"IssuerNameWithOtherSpacing", [] { return issuerSpelledOtherwise(" Example  Intermediate", true); },
         "(issuer CN=\" Example  Intermediate\"): the names differ: CN=Example Intermediate is that name in other case or "
         "spacing", "chain.no-issuer"},
        {"IssuerNameOfNoCertificate", [] { return issuerSpelledOtherwise("Example Intermediate 2", true); },
         "(issuer CN=Example Intermediate 2): not in the CA file or the bundle", "chain.no-issuer"},
        // Copies are one candidate, look-alikes of one key one check: the
        // crowd costs the search one signature.
        {"IdenticalLookAlikes",
         [] {
             Scenario s = lookAlikeCrowd(500, true);
             s.policy.signatureBudget = 1;
             return s;
         },
         "no issuer found for CN=Look-alike CA (issuer CN=Look-alike CA): the bundle's candidates lead back into the "
         "chain", "chain.no-issuer"},
        {"LookAlikesOfOneKey",
         [] {
             Scenario s = lookAlikeCrowd(500, false);
             s.policy.signatureBudget = 1;
             return s;
         },
         "the bundle's candidates lead back into the chain", "chain.no-issuer"},
        // Four RSA-4096 checks cost 16 units: the budget ends at the fourth.
        {"CostlyKeysSpendTheBudget", [] { return costlyLookAlikes(6, 4096, 65537, 15); },
         "within the work of 15 signature checks", "chain.work-limit"},
        // Six RSA-1024 checks cost 1.5 units.
        {"CheapKeysWithinTheBudget", [] { return costlyLookAlikes(6, 1024, 65537, 2); },
         "the key of CN=Example Intermediate does not verify the signature of CN=www.example.com",
         "chain.bad-signature"},
        {"KeyNoCaIssuesDecides", [] { return costlyLookAlikes(1, 2048, (1ULL << 40) + 1, 256); },
         "the key of CN=Example Intermediate does not verify the signature of CN=www.example.com: the issuer's RSA "
         "key has a 41-bit public exponent", "chain.bad-signature"},
    };
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class VerifyChainTest : public testing::TestWithParam<Case> {};

TEST_P(VerifyChainTest, GivesTheExpectedVerdict) {
    Scenario s = GetParam().build();
    if (s.policy.now == 0) s.policy.now = std::time(nullptr);
    Error error = verifyChain(*factory::model(s.leaf), s.roots, s.intermediates, kHost, s.policy).error;
    if (GetParam().expected.empty()) {
        EXPECT_FALSE(error) << error.message();
    } else {
        ASSERT_TRUE(error);
        // Every failure is named for scripts by what went wrong.
        EXPECT_EQ(error.id(), GetParam().id) << error.message();
        EXPECT_NE(error.message().find(GetParam().expected), std::string::npos) << error.message();
    }
}

// The rows whose verdict the web profile changes, by the finding it gives
// instead. The minted certificates lack only what the rows say, so most of
// these are a missing key identifier (an issuer without one, a leaf minted
// without) or a usage the web profile does not count.
const std::map<std::string, std::string_view> kWebVerdicts = {
    {"Version1Intermediate", "web.aki-required"},
    {"Version1Root", "web.aki-required"},
    {"LeafClientAuthOnly", "web.san-required"},
    {"IntermediateClientAuthOnly", "web.leaf-profile"},
    {"LeafNetscapeSGC", "web.san-required"},
    {"LeafMicrosoftSGC", "web.san-required"},
    {"SelfSignedClientLeafAsItsOwnCA", "web.san-required"},
    {"LeafSignedByAnotherCA", "web.aki-required"},
    {"LeafSignedByAnotherCAOfTheSameName", "web.aki-required"},
    {"IssuerNameInAnotherEncoding", "web.aki-required"},
    {"Sha1SignedLeaf", "web.signature-algorithm"},
    {"Sha1SignedIntermediate", "web.signature-algorithm"},
    {"LookAlikesExhaustTheBudget", "web.aki-required"},
    {"LookAlikeAnchorsExhaustTheBudget", "web.aki-required"},
    {"AnchorForClientsOnly", "web.leaf-profile"},
    {"IssuerNameInOtherCase", "web.aki-required"},
    {"IssuerNameWithOtherSpacing", "web.aki-required"},
    {"IssuerNameOfNoCertificate", "web.aki-required"},
    {"CostlyKeysSpendTheBudget", "web.aki-required"},
    {"CheapKeysWithinTheBudget", "web.aki-required"},
    {"KeyNoCaIssuesDecides", "web.aki-required"},
};

// Every row under the web profile: the same verdict, or the web rule's own.
TEST_P(VerifyChainTest, UnderTheWebProfile) {
    Scenario s = GetParam().build();
    if (s.policy.now == 0) s.policy.now = std::time(nullptr);
    Error error =
        verifyChain(*factory::model(s.leaf), s.roots, s.intermediates, kHost, s.policy, VerificationProfile::webPki()).error;
    if (auto web = kWebVerdicts.find(GetParam().name); web != kWebVerdicts.end()) {
        EXPECT_EQ(error.id(), web->second) << error.message();
    } else if (GetParam().expected.empty()) {
        EXPECT_FALSE(error) << error.message();
    } else {
        EXPECT_EQ(error.id(), GetParam().id) << error.message();
        EXPECT_NE(error.message().find(GetParam().expected), std::string::npos) << error.message();
    }
}

// Every row again with a cache its first search filled: the verdict, its
// text and the chain stay those of a search without one, budgets spent
// included, under both profiles.
TEST_P(VerifyChainTest, AWarmSignatureCacheChangesNothing) {
    Scenario s = GetParam().build();
    if (s.policy.now == 0) s.policy.now = std::time(nullptr);
    const CertificatePtr leaf = factory::model(s.leaf);
    for (const VerificationProfile& profile : {VerificationProfile::standard(), VerificationProfile::webPki()}) {
        SCOPED_TRACE(profileName(profile.kind));
        const ChainResult alone = verifyChain(*leaf, s.roots, s.intermediates, kHost, s.policy, profile);
        SignatureCache cache;
        VerifyPolicy cached = s.policy;
        cached.signatureCache = &cache;
        for (const char* round : {"cold", "warm"}) {
            SCOPED_TRACE(round);
            const ChainResult result = verifyChain(*leaf, s.roots, s.intermediates, kHost, cached, profile);
            EXPECT_EQ(result.error.message(), alone.error.message());
            EXPECT_EQ(result.error.id(), alone.error.id());
            EXPECT_EQ(result.path, alone.path);
        }
    }
}

void expectSameResult(const ChainResult& found, const ChainResult& expected) {
    EXPECT_EQ(found.error.id(), expected.error.id());
    EXPECT_EQ(found.error.message(), expected.error.message());
    EXPECT_EQ(found.path, expected.path);
    EXPECT_EQ(found.attempt, expected.attempt);
}

// One standard search that answers for a web profile beside it: its own
// result is a standard search's, and the web profile's, where it gives one,
// is what a search by that profile finds.
std::shared_ptr<ChainResult> answeredAlongside(const Scenario& s, const VerificationProfile& web) {
    const CertificatePtr leaf = factory::model(s.leaf);
    const VerificationProfile standard = VerificationProfile::standard();
    const ChainResult both = verifyChain(*leaf, s.roots, s.intermediates, kHost, s.policy, standard, &web);
    expectSameResult(both, verifyChain(*leaf, s.roots, s.intermediates, kHost, s.policy, standard));
    if (both.alongside) {
        SCOPED_TRACE("alongside");
        expectSameResult(*both.alongside, verifyChain(*leaf, s.roots, s.intermediates, kHost, s.policy, web));
    }
    return both.alongside;
}

// Rows whose web verdict the one search gives (every decision the same
// under both profiles, a leaf that fails its own tests under both
// included), and rows where the web rules refuse what the standard search
// takes, so that a search of its own must tell.
const std::map<std::string, bool> kAnsweredAlongside = {
    {"DirectChain", true},
    {"ThroughIntermediate", true},
    {"TwoIntermediatesTopFirst", true},
    {"LeafNotYetValid", true},
    {"Version1Intermediate", true},  // refused by the standard tests first, the leaf by its own web rules
    {"IntermediateClientAuthOnly", false},
    {"Version1Root", false},
};

TEST_P(VerifyChainTest, AnswersForTheWebProfileAlongside) {
    Scenario s = GetParam().build();
    if (s.policy.now == 0) s.policy.now = std::time(nullptr);
    const std::shared_ptr<ChainResult> web = answeredAlongside(s, VerificationProfile::webPki());
    if (auto answered = kAnsweredAlongside.find(GetParam().name); answered != kAnsweredAlongside.end()) {
        EXPECT_EQ(web != nullptr, answered->second);
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, VerifyChainTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Rows for the web profile's rules: each passes at the rule's boundary or
// fails just past it under the web profile, and gives the standard
// profile's verdict beside it.
struct WebCase {
    const char* name;
    std::function<Scenario()> build;
    std::string standardId;     // the standard profile's finding id; empty for success
    std::string webId;          // the web finding's id; empty for success
    // The chain's other web findings, failures and warnings, that a report
    // lists beside the verdict's.
    std::set<std::string> alsoFound = {};
    VerificationProfile profile = VerificationProfile::webPki();
};

void PrintTo(const WebCase& c, std::ostream* out) { *out << c.name; }

// A leaf for the host with these alternative names (libcrypto's syntax) and
// serverAuth.
CertBuilder leafNamed(const std::string& altNames) {
    CertBuilder builder(kHost);
    shortLived(builder.key(rsa(3)).extension("subjectAltName", altNames).extension("extendedKeyUsage", "serverAuth"));
    return builder;
}

// Root <- intermediate with these name constraints <- leaf with these names.
Scenario constrained(const std::string& constraints, const std::string& altNames) {
    Parts parts;
    parts.inter = caBuilder("Example Intermediate", 1).extension("nameConstraints", constraints).signedBy(parts.root.get(), rsa(0));
    parts.leaf = leafNamed(altNames).signedBy(parts.inter.get(), rsa(1));
    return parts.scenario();
}

// `count` alternative names of the host's domain against `count` permitted
// subtrees of which only the last holds them: count² comparisons.
Scenario crowdedConstraints(int count) {
    std::string subtrees = "critical";
    for (int i = 0; i + 1 < count; ++i) subtrees += ",permitted;DNS:other" + std::to_string(i) + ".test";
    subtrees += ",permitted;DNS:example.com";
    std::string names = "DNS:" + kHost;
    for (int i = 1; i < count; ++i) names += ",DNS:h" + std::to_string(i) + ".example.com";
    return constrained(subtrees, names);
}

// Root (path length `limit`) <- a self-issued rollover of the root's name
// <- intermediate <- leaf: two intermediates, one of them self-issued.
Scenario selfIssuedBelowRoot(int limit) {
    crypto::X509Ptr anchor = caBuilder("Example Root", 0, limit).selfSigned();
    crypto::X509Ptr rollover = caBuilder("Example Root", 5).signedBy(anchor.get(), rsa(0));
    crypto::X509Ptr inter = caBuilder("Example Intermediate", 1).signedBy(rollover.get(), rsa(5));
    Scenario s;
    s.leaf = leafBuilder().signedBy(inter.get(), rsa(1));
    s.roots.add(factory::model(std::move(anchor)));
    s.intermediates.add(factory::model(std::move(inter)));
    s.intermediates.add(factory::model(std::move(rollover)));
    return s;
}

// A leaf for the host that also names `altName` (libcrypto's syntax).
Scenario leafWithName(const std::string& altName) { return withLeaf(leafNamed("DNS:" + kHost + "," + altName)); }

EVP_PKEY* rsa1024() {
    static crypto::KeyPtr key = factory::rsaKeyOfBits(1024);
    return key.get();
}

// Leaf <- I, cross-signed: once by an upper CA with a 1024-bit key (the
// path the search meets first) and once by one with a 2048-bit key.
Scenario weakFirstPath() {
    crypto::X509Ptr anchor = root();
    crypto::X509Ptr weak = CertBuilder("Weak Upper").key(rsa1024()).asCA().signedBy(anchor.get(), rsa(0));
    crypto::X509Ptr strong = caBuilder("Strong Upper", 4).signedBy(anchor.get(), rsa(0));
    crypto::X509Ptr underWeak = caBuilder("Example Intermediate", 1).signedBy(weak.get(), rsa1024());
    crypto::X509Ptr underStrong = caBuilder("Example Intermediate", 1).signedBy(strong.get(), rsa(4));
    Scenario s;
    s.leaf = leafBuilder().signedBy(underWeak.get(), rsa(1));
    s.roots.add(factory::model(std::move(anchor)));
    for (crypto::X509Ptr* cert : {&underWeak, &weak, &underStrong, &strong}) s.intermediates.add(factory::model(*cert));
    return s;
}

// Root <- an intermediate with an EC key on `curve` <- a leaf it signs over
// `digest`.
Scenario ecIssuerSigns(int curve, const EVP_MD* digest) {
    crypto::KeyPtr key = factory::ecKey(curve);
    Parts parts;
    parts.inter = CertBuilder("Example Intermediate").key(key.get()).asCA().signedBy(parts.root.get(), rsa(0));
    parts.leaf = leafBuilder().digest(digest).signedBy(parts.inter.get(), key.get());
    return parts.scenario();
}

EVP_PKEY* ecLeafKey() {
    static crypto::KeyPtr key = factory::ecKey();
    return key.get();
}

// A leaf whose RSA key is a random modulus of 2048 bits, odd or even, with
// this public exponent: the leaf signs nothing, so any numbers will do.
Scenario leafWithRsaNumbers(bool oddModulus, std::uint64_t exponent) {
    crypto::BignumPtr n(BN_new());
    crypto::BignumPtr e(BN_new());
    BN_rand(n.get(), 2048, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD);
    if (!oddModulus) BN_clear_bit(n.get(), 0);
    BN_set_word(e.get(), exponent);
    crypto::KeyPtr key = factory::rsaPublicKey(n.get(), e.get());
    return withLeaf(leafBuilder().key(key.get()));
}

// The leaf checked `late` seconds after its notAfter.
Scenario checkedAtNotAfter(long late) {
    Scenario s = withLeaf(leafBuilder().validity(-factory::kDay, 100 * factory::kDay));
    s.policy.now = static_cast<std::time_t>(*factory::model(s.leaf)->notAfterSeconds() + late);
    return s;
}

VerificationProfile fewStates() {
    VerificationProfile profile = VerificationProfile::webPki();
    profile.searchStates = 5;
    return profile;
}

std::vector<WebCase> webCases() {
    const std::string label63(63, 'a');
    return {
        // 1: names only from subjectAltName.
        {"SanRequiredCommonNameOnly", [] { return withLeaf(CertBuilder(kHost).key(rsa(3)).extension("extendedKeyUsage", "serverAuth").validity(-factory::kDay, 40 * factory::kDay)); },
         "", "web.san-required"},
        // 3: well-formed entries; a wildcard needs two labels after it.
        {"SanWildcardOfThreeLabels", [] { return withLeaf(leafNamed("DNS:" + kHost + ",DNS:*.example.com")); }, "", ""},
        {"SanWildcardOfTwoLabels", [] { return withLeaf(leafNamed("DNS:" + kHost + ",DNS:*.com")); }, "", "web.san-malformed"},
        {"SanUnderscore", [] { return withLeaf(leafNamed("DNS:" + kHost + ",DNS:a_b.example.com")); }, "", "web.san-malformed"},
        {"SanLabelOf63", [label63] { return withLeaf(leafNamed("DNS:" + kHost + ",DNS:" + label63 + ".com")); }, "", ""},
        {"SanLabelOf64", [label63] { return withLeaf(leafNamed("DNS:" + kHost + ",DNS:a" + label63 + ".com")); }, "",
         "web.san-malformed"},
        {"SanTrailingDot", [] { return withLeaf(leafNamed("DNS:" + kHost + ",DNS:www.example.com.")); }, "", "web.san-malformed"},
        // 4: critical exactly when the subject is empty.
        {"SanCriticalBesideSubject", [] { return withLeaf(leafNamed("critical,DNS:" + kHost)); }, "", "web.san-criticality"},
        {"SanCriticalEmptySubject", [] { return withLeaf(leafNamed("critical,DNS:" + kHost).noCommonName()); }, "", ""},
        {"SanNotCriticalEmptySubject", [] { return withLeaf(leafNamed("DNS:" + kHost).noCommonName()); }, "", "web.san-criticality"},
        // 5: every name below a CA, not the host alone.
        {"ConstraintsPermitEveryName",
         [] { return constrained("critical,permitted;DNS:example.com", "DNS:" + kHost + ",DNS:mail.example.com"); }, "", ""},
        {"ConstraintsRefuseAnotherName",
         [] { return constrained("critical,permitted;DNS:example.com", "DNS:" + kHost + ",DNS:www.other.com"); }, "",
         "web.nc-all-names"},
        {"ConstraintsExcludeAnotherName",
         [] { return constrained("critical,excluded;DNS:other.com", "DNS:" + kHost + ",DNS:www.other.com"); }, "",
         "web.nc-all-names"},
        {"ConstraintsPermitAddress",
         [] { return constrained("critical,permitted;IP:93.184.216.0/255.255.255.0", "DNS:" + kHost + ",IP:93.184.216.34"); }, "", ""},
        {"ConstraintsRefuseAddress",
         [] { return constrained("critical,permitted;IP:93.184.216.0/255.255.255.0", "DNS:" + kHost + ",IP:93.184.217.34"); }, "",
         "web.nc-all-names"},
        {"ConstraintsOnNamesNotEvaluated",
         [] { return constrained("critical,permitted;email:example.com", "DNS:" + kHost + ",email:a@example.com"); }, "",
         "web.nc-all-names"},
        {"ConstraintsOfAnotherKindOnly",
         [] { return constrained("critical,permitted;email:example.com", "DNS:" + kHost); }, "", ""},
        // 6: a wildcard wholly inside, and clear of every exclusion.
        {"WildcardInsidePermitted",
         [] { return constrained("critical,permitted;DNS:example.com", "DNS:" + kHost + ",DNS:*.example.com"); }, "", ""},
        {"WildcardWiderThanPermitted",
         [] { return constrained("critical,permitted;DNS:www.example.com", "DNS:" + kHost + ",DNS:*.example.com"); }, "",
         "web.nc-wildcard"},
        {"WildcardMeetsExcluded",
         [] { return constrained("critical,excluded;DNS:secret.example.com", "DNS:" + kHost + ",DNS:*.example.com"); }, "",
         "web.nc-wildcard"},
        {"WildcardClearOfDeeperExcluded",
         [] { return constrained("critical,excluded;DNS:a.secret.example.com", "DNS:" + kHost + ",DNS:*.example.com"); }, "", ""},
        // 7: only in CAs, with subtrees, each DNS subtree a name.
        {"ConstraintsWithLeadingPeriod",
         [] { return constrained("critical,permitted;DNS:.example.com", "DNS:" + kHost); }, "", "web.nc-malformed"},
        {"ConstraintsOnTheLeaf",
         [] { return withLeaf(leafBuilder().extension("nameConstraints", "critical,permitted;DNS:example.com")); }, "",
         "web.nc-malformed"},
        // 8: 500 names against 500 subtrees is the whole budget; one more name is past it.
        {"ConstraintComparisonsAtTheBudget", [] { return crowdedConstraints(500); }, "", ""},
        {"ConstraintComparisonsPastTheBudget", [] { return crowdedConstraints(501); }, "", "web.nc-budget"},
        // 9: the leaf is no CA and serves servers itself; issuers may allow any usage.
        {"LeafNotCaWrittenOut", [] { return withLeaf(leafBuilder().extension("basicConstraints", "CA:FALSE")); }, "", ""},
        {"LeafIsCa", [] { return withLeaf(leafBuilder().extension("basicConstraints", "critical,CA:TRUE")); }, "",
         "web.leaf-profile"},
        {"LeafMaySignCertificates",
         [] { return withLeaf(leafBuilder().extension("keyUsage", "digitalSignature,keyCertSign")); }, "", "web.leaf-profile"},
        {"LeafServerGatedCrypto",
         [] { return withLeaf(CertBuilder(kHost).key(rsa(3)).dnsNames({kHost}).extension("extendedKeyUsage", "nsSGC").validity(-factory::kDay, 40 * factory::kDay)); }, "",
         "web.leaf-profile"},
        {"IntermediateServerGatedCrypto",
         [] { return withInter(caBuilder("Example Intermediate", 1).extension("extendedKeyUsage", "msSGC")); }, "",
         "web.leaf-profile"},
        // 10: intermediates' profile; the anchor is exempt.
        {"IntermediateBasicConstraintsNotCritical",
         [] {
             return withInter(CertBuilder("Example Intermediate").key(rsa(1)).extension("basicConstraints", "CA:TRUE").extension(
                 "keyUsage", "critical,keyCertSign"));
         },
         "", "web.ca-profile"},
        {"IntermediateWithoutKeyUsage",
         [] { return withInter(CertBuilder("Example Intermediate").key(rsa(1)).extension("basicConstraints", "critical,CA:TRUE")); },
         "", "web.ca-profile"},
        {"AnchorBasicConstraintsNotCritical",
         [] { return withRoot(CertBuilder("Example Root").key(rsa(0)).extension("basicConstraints", "CA:TRUE")); }, "", ""},
        // 11: an authority key identifier below the anchor.
        {"LeafWithoutKeyIdentifiers", [] { return withLeaf(leafBuilder().noKeyIdentifiers()); }, "", "web.aki-required"},
        // 12: self-issued intermediates do not count toward path lengths.
        {"SelfIssuedUncounted", [] { return selfIssuedBelowRoot(1); }, "chain.path-length", ""},
        {"SelfIssuedUncountedStillTooLong", [] { return selfIssuedBelowRoot(0); }, "chain.path-length",
         "chain.path-length"},
        // 13: authority information access, not critical.
        {"InfoAccessNotCritical",
         [] { return withLeaf(leafBuilder().extension("authorityInfoAccess", "caIssuers;URI:http://ca.example.com/i.crt")); }, "", ""},
        {"InfoAccessCritical",
         [] {
             return withLeaf(leafBuilder().extension("authorityInfoAccess", "critical,caIssuers;URI:http://ca.example.com/i.crt"));
         },
         "", "web.aia-malformed"},
        // 14: key sizes and curves, the anchor's included.
        {"IntermediateRsa1024",
         [] {
             Parts parts;
             parts.inter = CertBuilder("Example Intermediate").key(rsa1024()).asCA().signedBy(parts.root.get(), rsa(0));
             parts.leaf = leafBuilder().signedBy(parts.inter.get(), rsa1024());
             return parts.scenario();
         },
         "", "web.key-strength"},
        {"LeafOnSecp256k1",
         [] {
             crypto::KeyPtr key = factory::ecKey(NID_secp256k1);
             return withLeaf(leafBuilder().key(key.get()));
         },
         "", "web.key-strength"},
        {"LeafOnP384",
         [] {
             crypto::KeyPtr key = factory::ecKey(NID_secp384r1);
             return withLeaf(leafBuilder().key(key.get()));
         },
         "", ""},
        {"LeafEd25519",
         [] {
             crypto::KeyPtr key = factory::ed25519Key();
             return withLeaf(leafBuilder().key(key.get()));
         },
         "", "web.key-strength"},
        // RSA numbers: an odd modulus, an odd exponent from 3 to below 2^33.
        {"RsaExponent3", [] { return leafWithRsaNumbers(true, 3); }, "", ""},
        {"RsaExponent1", [] { return leafWithRsaNumbers(true, 1); }, "", "web.key-strength"},
        {"RsaExponentEven", [] { return leafWithRsaNumbers(true, 65536); }, "", "web.key-strength"},
        {"RsaExponentBelow2To33", [] { return leafWithRsaNumbers(true, (1ULL << 33) - 1); }, "", ""},
        {"RsaExponentPast2To33", [] { return leafWithRsaNumbers(true, (1ULL << 33) + 1); }, "", "web.key-strength"},
        {"RsaModulusEven", [] { return leafWithRsaNumbers(false, 65537); }, "", "web.key-strength"},
        // 15: signatures over SHA-256, -384, -512 only.
        {"LeafSignedSha512", [] { return withLeaf(leafBuilder().digest(EVP_sha512())); }, "", ""},
        {"LeafSignedSha224", [] { return withLeaf(leafBuilder().digest(EVP_sha224())); }, "", "web.signature-algorithm"},
        // Validity: every leaf above is within today's limit; one issued now
        // for more than 825 days Safari refuses as well (the table of dates
        // has rows of its own at each date).
        {"LeafValidFor825Days", [] { return withLeaf(leafBuilder().validity(-factory::kDay, 824 * factory::kDay - 1)); }, "", "",
         {"web.validity-too-long"}},
        {"LeafValidFor826Days", [] { return withLeaf(leafBuilder().validity(-factory::kDay, 824 * factory::kDay)); }, "",
         "web.validity-refused", {"web.validity-too-long"}},
        // An extended key usage on the leaf, which Safari asks of every leaf
        // issued since 2019-07-01 (the date's rows are the leaf rules' own).
        {"LeafWithoutExtendedKeyUsage", [] { return withLeaf(CertBuilder(kHost).key(rsa(3)).dnsNames({kHost}).validity(-factory::kDay, 40 * factory::kDay)); }, "",
         "web.leaf-eku-absent"},
        // An EC issuer signs with its curve's digest; another one is a warning,
        // the anchor's signature on the intermediate included.
        {"P256SignsWithSha256", [] { return ecIssuerSigns(NID_X9_62_prime256v1, EVP_sha256()); }, "", ""},
        {"P256SignsWithSha384", [] { return ecIssuerSigns(NID_X9_62_prime256v1, EVP_sha384()); }, "", "",
         {"web.signature-curve-digest"}},
        {"P384SignsWithSha384", [] { return ecIssuerSigns(NID_secp384r1, EVP_sha384()); }, "", ""},
        {"P384SignsWithSha256", [] { return ecIssuerSigns(NID_secp384r1, EVP_sha256()); }, "", "",
         {"web.signature-curve-digest"}},
        {"P521SignsWithSha512", [] { return ecIssuerSigns(NID_secp521r1, EVP_sha512()); }, "", ""},
        {"EcAnchorSignsIntermediateWithSha512",
         [] {
             static crypto::KeyPtr key = factory::ecKey();
             Parts parts;
             parts.root = CertBuilder("Example Root").key(key.get()).asCA().selfSigned();
             parts.inter = caBuilder("Example Intermediate", 1).digest(EVP_sha512()).signedBy(parts.root.get(), key.get());
             parts.leaf = leafBuilder().signedBy(parts.inter.get(), rsa(1));
             return parts.scenario();
         },
         "", "", {"web.signature-curve-digest"}},
        // The leaf's key usage: RSA signs or enciphers keys, EC signs (and may
        // agree keys); anything more is a warning, keyCertSign a failure above.
        {"KeyUsageRsaBoth", [] { return withLeaf(leafBuilder().extension("keyUsage", "critical,digitalSignature,keyEncipherment")); },
         "", ""},
        {"KeyUsageRsaKeyEnciphermentOnly", [] { return withLeaf(leafBuilder().extension("keyUsage", "critical,keyEncipherment")); },
         "", ""},
        {"KeyUsageRsaWithCrlSign", [] { return withLeaf(leafBuilder().extension("keyUsage", "critical,digitalSignature,cRLSign")); },
         "", "", {"web.leaf-key-usage"}},
        {"KeyUsageRsaWithKeyAgreement",
         [] { return withLeaf(leafBuilder().extension("keyUsage", "critical,digitalSignature,keyAgreement")); }, "", "",
         {"web.leaf-key-usage"}},
        {"KeyUsageRsaNeither", [] { return withLeaf(leafBuilder().extension("keyUsage", "critical,nonRepudiation")); }, "", "",
         {"web.leaf-key-usage"}},
        {"KeyUsageEcWithKeyAgreement",
         [] { return withLeaf(leafBuilder().key(ecLeafKey()).extension("keyUsage", "critical,digitalSignature,keyAgreement")); }, "",
         ""},
        {"KeyUsageEcWithoutDigitalSignature",
         [] { return withLeaf(leafBuilder().key(ecLeafKey()).extension("keyUsage", "critical,keyAgreement")); }, "", "",
         {"web.leaf-key-usage"}},
        {"KeyUsageEcWithKeyEncipherment",
         [] { return withLeaf(leafBuilder().key(ecLeafKey()).extension("keyUsage", "critical,digitalSignature,keyEncipherment")); },
         "", "", {"web.leaf-key-usage"}},
        // Serial numbers below the anchor: positive, at most 20 octets; a warning.
        {"SerialOne", [] { return withLeaf(leafBuilder().serialContents("\x01")); }, "", ""},
        {"SerialOf20Octets", [] { return withLeaf(leafBuilder().serialContents("\x7f" + std::string(19, '\x01'))); }, "", ""},
        {"SerialOf21Octets",
         [] { return withLeaf(leafBuilder().serialContents(std::string(1, '\0') + "\x80" + std::string(19, '\x01'))); }, "", "",
         {"web.serial-number"}},
        {"SerialZero", [] { return withLeaf(leafBuilder().serialContents(std::string(1, '\0'))); }, "", "", {"web.serial-number"}},
        {"SerialNegative", [] { return withLeaf(leafBuilder().serialContents("\xff")); }, "", "", {"web.serial-number"}},
        {"IntermediateSerialNegative", [] { return withInter(caBuilder("Example Intermediate", 1).serialContents("\xfe\x01")); }, "",
         "", {"web.serial-number"}},
        {"AnchorSerialNegative", [] { return withRoot(caBuilder("Example Root", 0).serialContents("\xfe\x01")); }, "", ""},
        // Names a public CA may not certify, a warning: addresses of IANA's
        // special-purpose blocks (on both sides of a block's edges), names
        // under a top-level label of no ICANN suffix, single labels.
        {"AddressPublic", [] { return leafWithName("IP:93.184.216.34"); }, "", ""},
        {"AddressPrivate10", [] { return leafWithName("IP:10.0.0.1"); }, "", "", {"web.internal-name"}},
        {"AddressBelowPrivate172", [] { return leafWithName("IP:172.15.255.255"); }, "", ""},
        {"AddressPrivate172First", [] { return leafWithName("IP:172.16.0.0"); }, "", "", {"web.internal-name"}},
        {"AddressPrivate172Last", [] { return leafWithName("IP:172.31.255.255"); }, "", "", {"web.internal-name"}},
        {"AddressAbovePrivate172", [] { return leafWithName("IP:172.32.0.0"); }, "", ""},
        {"AddressPrivate192", [] { return leafWithName("IP:192.168.1.1"); }, "", "", {"web.internal-name"}},
        {"AddressLoopback", [] { return leafWithName("IP:127.0.0.1"); }, "", "", {"web.internal-name"}},
        {"AddressLinkLocal", [] { return leafWithName("IP:169.254.10.1"); }, "", "", {"web.internal-name"}},
        {"AddressSharedLast", [] { return leafWithName("IP:100.127.255.255"); }, "", "", {"web.internal-name"}},
        {"AddressAboveShared", [] { return leafWithName("IP:100.128.0.0"); }, "", ""},
        {"AddressDocumentation", [] { return leafWithName("IP:192.0.2.1"); }, "", "", {"web.internal-name"}},
        {"Ipv6Public", [] { return leafWithName("IP:2606:4700::1111"); }, "", ""},
        {"Ipv6UniqueLocal", [] { return leafWithName("IP:fd12:3456::1"); }, "", "", {"web.internal-name"}},
        {"Ipv6BelowUniqueLocal", [] { return leafWithName("IP:fbff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"); }, "", ""},
        {"Ipv6LinkLocal", [] { return leafWithName("IP:fe80::1"); }, "", "", {"web.internal-name"}},
        {"Ipv6AboveLinkLocal", [] { return leafWithName("IP:fec0::1"); }, "", ""},
        {"Ipv6Loopback", [] { return leafWithName("IP:::1"); }, "", "", {"web.internal-name"}},
        {"Ipv6Documentation", [] { return leafWithName("IP:2001:db8::1"); }, "", "", {"web.internal-name"}},
        {"NameUnderIcannSuffix", [] { return leafWithName("DNS:www.example.co.uk"); }, "", ""},
        {"NameUnderPrivateSuffix", [] { return leafWithName("DNS:site.github.io"); }, "", ""},
        {"NameUnderLocal", [] { return leafWithName("DNS:host.local"); }, "", "", {"web.internal-name"}},
        {"NameUnderInternal", [] { return leafWithName("DNS:db.corp.internal"); }, "", "", {"web.internal-name"}},
        {"NameUnderLan", [] { return leafWithName("DNS:printer.LAN"); }, "", "", {"web.internal-name"}},
        {"NameOfOneLabel", [] { return leafWithName("DNS:intranet"); }, "", "", {"web.internal-name"}},
        // A wildcard directly below an ICANN suffix fails the host stage (a
        // wildcard rule of the list counts; its exception does not); below a
        // private one it is a warning.
        {"WildcardBelowIcannSuffix", [] { return leafWithName("DNS:*.co.uk"); }, "", "web.san-malformed"},
        {"WildcardInUpperCaseBelowIcannSuffix", [] { return leafWithName("DNS:*.CO.UK"); }, "", "web.san-malformed"},
        {"WildcardBelowRegisteredName", [] { return leafWithName("DNS:*.example.co.uk"); }, "", ""},
        {"WildcardBelowIcannWildcardRule", [] { return leafWithName("DNS:*.anything.ck"); }, "", "web.san-malformed"},
        {"WildcardBelowIcannException", [] { return leafWithName("DNS:*.www.ck"); }, "", ""},
        {"WildcardBelowPrivateSuffix", [] { return leafWithName("DNS:*.github.io"); }, "", "", {"web.wildcard-private-suffix"}},
        {"WildcardBelowPrivateSuffixOfCom", [] { return leafWithName("DNS:*.appspot.com"); }, "", "",
         {"web.wildcard-private-suffix"}},
        {"WildcardBelowPrivateRegisteredName", [] { return leafWithName("DNS:*.site.github.io"); }, "", ""},
        // Every finding of the chain, not only the verdict's: an Ed25519
        // intermediate signs with an algorithm browsers refuse, and its key
        // is of a type they refuse; a leaf breaks two rules of its own.
        {"EveryFindingOfAnEd25519Intermediate",
         [] {
             static crypto::KeyPtr key = factory::ed25519Key();
             Parts parts;
             parts.inter = CertBuilder("Example Intermediate").key(key.get()).asCA().signedBy(parts.root.get(), rsa(0));
             parts.leaf = leafBuilder().signedBy(parts.inter.get(), key.get());
             return parts.scenario();
         },
         "", "web.signature-algorithm", {"web.key-strength"}},
        {"EveryFindingOfTheLeaf",
         [] {
             return withLeaf(leafBuilder().key(rsa1024()).extension("authorityInfoAccess",
                                                                    "critical,caIssuers;URI:http://ca.example.com/i.crt"));
         },
         "", "web.key-strength", {"web.aia-malformed"}},
        // notAfter is part of the validity: checked at that second the leaf
        // passes, one second later it has expired, under either profile.
        {"CheckedAtNotAfter", [] { return checkedAtNotAfter(0); }, "", ""},
        {"CheckedPastNotAfter", [] { return checkedAtNotAfter(1); }, "chain.expired", "chain.expired"},
        // Every distinct chain below is a state of its own: a graph of
        // cross-signed names has many, and the search stops at the bound.
        {"SearchStatesSpent", [] { return crossSignedGraph(); }, "", "chain.work-limit", {}, fewStates()},
        {"CrossSignedLayersWithoutRoot", [] { return crossSignedGraph(12, 3, false); }, "chain.no-issuer",
         "chain.work-limit"},
        // The first chain found runs through a 1024-bit CA; the search must go
        // on to the second, which a filter after the search would never see.
        {"WeakFirstPathStrongSecond", weakFirstPath, "", ""},
    };
}

class WebProfileTest : public testing::TestWithParam<WebCase> {};

TEST_P(WebProfileTest, GivesBothVerdicts) {
    Scenario s = GetParam().build();
    if (s.policy.now == 0) s.policy.now = std::time(nullptr);
    CertificatePtr leaf = factory::model(s.leaf);
    Error standard = verifyChain(*leaf, s.roots, s.intermediates, kHost, s.policy).error;
    EXPECT_EQ(standard.id(), GetParam().standardId) << standard.message();
    EXPECT_EQ(standard.failed(), !GetParam().standardId.empty()) << standard.message();
    Error web = verifyChain(*leaf, s.roots, s.intermediates, kHost, s.policy, GetParam().profile).error;
    EXPECT_EQ(web.id(), GetParam().webId) << web.message();
    if (web) {
        const bool named = web.message().find("CN=") != std::string::npos ||
                           web.message().find("the certificate with an empty subject") != std::string::npos;
        EXPECT_TRUE(named) << "names no certificate: " << web.message();
    }
}

TEST_P(WebProfileTest, IsAnsweredAlongsideAsByASearchOfItsOwn) {
    Scenario s = GetParam().build();
    if (s.policy.now == 0) s.policy.now = std::time(nullptr);
    (void)answeredAlongside(s, GetParam().profile);
}

std::string pemOf(std::string_view der) { return factory::pem(factory::libcryptoDecode(std::string(der)).get()); }

// The web findings of a run: its stages' under the web profile, its hints'
// under the standard one.
std::set<std::string> webIdsOf(const CheckRun& run) {
    std::set<std::string> ids;
    for (const StageReport& check : run.checks) {
        for (const Finding& finding : check.findings) {
            if (finding.id.starts_with("web.")) ids.emplace(finding.id);
        }
    }
    for (const Finding& hint : run.hints) {
        if (hint.id.starts_with("web.")) ids.emplace(hint.id);
    }
    return ids;
}

// The same material as a run of the report: under the standard profile the
// web findings are its hints, and its outcome is the standard verdict; under
// the web profile they are its findings, the verdict's and all the others.
TEST_P(WebProfileTest, TheStandardRunHintsWhatTheWebRunRefuses) {
    if (GetParam().profile.nameConstraintComparisons != VerificationProfile::webPki().nameConstraintComparisons ||
        GetParam().profile.searchStates != VerificationProfile::webPki().searchStates) {
        GTEST_SKIP() << "bounds of its own";
    }
    Scenario s = GetParam().build();
    if (s.policy.now != 0) GTEST_SKIP() << "checked at a time of its own";
    factory::TempDir dir;
    std::string bundle = factory::pem(s.leaf.get());
    for (const CertificatePtr& cert : s.intermediates.certificates()) bundle += pemOf(cert->der());
    CheckRequest asked;
    asked.caPath = dir.write("ca.pem", pemOf(s.roots.certificates().front()->der()));
    asked.certPath = dir.write("bundle.pem", bundle);
    asked.host = kHost;
    asked.now = std::time(nullptr);
    const CheckRun standard = runChecks(asked);
    EXPECT_EQ(standard.outcome.code == 0, GetParam().standardId.empty()) << standard.outcome.message;
    std::set<std::string> expected = GetParam().alsoFound;
    if (GetParam().webId.starts_with("web.")) expected.insert(GetParam().webId);
    EXPECT_EQ(webIdsOf(standard), expected);
    asked.profile = VerificationProfile::webPki();
    const CheckRun web = runChecks(asked);
    EXPECT_EQ(web.outcome.code == 0, GetParam().webId.empty()) << web.outcome.message;
    EXPECT_EQ(webIdsOf(web), expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, WebProfileTest, testing::ValuesIn(webCases()),
                         [](const testing::TestParamInfo<WebCase>& info) { return info.param.name; });

struct PathCase {
    const char* name;
    std::function<Scenario()> build;
    std::string_view failure;           // the error's finding id; empty when a chain is found
    std::vector<std::string> subjects;  // leaf first
    VerificationProfile profile = VerificationProfile::standard();
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class ChainPathTest : public testing::TestWithParam<PathCase> {};

// The chain found, or the partial chain the failure concerns.
TEST_P(ChainPathTest, ReturnsTheChainLeafFirst) {
    Scenario s = GetParam().build();
    s.policy.now = std::time(nullptr);
    CertificatePtr leaf = factory::model(s.leaf);
    ChainResult result = verifyChain(*leaf, s.roots, s.intermediates, kHost, s.policy, GetParam().profile);
    EXPECT_EQ(result.error.failed(), !GetParam().failure.empty()) << result.error.message();
    EXPECT_EQ(result.error.id(), GetParam().failure) << result.error.message();
    std::vector<std::string> subjects;
    for (const Certificate* cert : result.path) subjects.push_back(cert->subjectLine());
    EXPECT_EQ(subjects, GetParam().subjects);
    ASSERT_FALSE(result.path.empty());
    EXPECT_EQ(result.path.front(), leaf.get());
}

const std::string kLeafSubject = "CN=" + kHost;

INSTANTIATE_TEST_SUITE_P(
    Paths, ChainPathTest,
    testing::Values(
        PathCase{"ThroughIntermediate", [] { return Parts().scenario(); }, "",
                 {kLeafSubject, "CN=Example Intermediate", "CN=Example Root"}},
        PathCase{"DirectChain", [] { return leafUnderRoot(caBuilder("Example Root", 0)); }, "",
                 {kLeafSubject, "CN=Example Root"}},
        PathCase{"SelfSignedLeafAsItsOwnCA", [] { return selfSignedLeaf(leafBuilder()); }, "", {kLeafSubject}},
        PathCase{"UsageTwins", usageTwins, "",
                 {kLeafSubject, "CN=Example Intermediate", "CN=Example Upper", "CN=Example Root"}},
        PathCase{"MissingIntermediate", [] { return Parts().scenario(false); }, "chain.no-issuer", {kLeafSubject}},
        PathCase{"RootPathLengthExceeded", pathLengthExceeded, "chain.path-length",
                 {kLeafSubject, "CN=Example Intermediate B", "CN=Example Intermediate A"}},
        PathCase{"WeakFirstPath", weakFirstPath, "",
                 {kLeafSubject, "CN=Example Intermediate", "CN=Weak Upper", "CN=Example Root"}},
        PathCase{"WeakFirstPathUnderTheWebProfile", weakFirstPath, "",
                 {kLeafSubject, "CN=Example Intermediate", "CN=Strong Upper", "CN=Example Root"},
                 VerificationProfile::webPki()},
        PathCase{"LeafClientAuthOnly",
                 [] { return withLeaf(CertBuilder(kHost).key(rsa(3)).extension("extendedKeyUsage", "clientAuth")); },
                 "chain.server-auth", {kLeafSubject, "CN=Example Intermediate", "CN=Example Root"}}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// The tool in chain mode: the verdict reaches stdout and the exit status.
struct ToolCase {
    const char* name;
    std::function<Parts()> build;
    bool withIntermediate;
    std::string out;
    int status;
};

class ChainModeTest : public testing::TestWithParam<ToolCase> {};

TEST_P(ChainModeTest, ReportsTheOutcome) {
    Parts parts = GetParam().build();
    factory::TempDir dir;
    std::string bundle = factory::pem(parts.leaf.get());
    if (GetParam().withIntermediate) bundle += factory::pem(parts.inter.get());
    ToolRun run = runBoth({"-ca", dir.write("ca.pem", factory::pem(parts.root.get())), "-cert",
                                dir.write("bundle.pem", bundle), "-host", kHost, "-debug"});
    EXPECT_EQ(run.exitStatus, GetParam().status);
    EXPECT_EQ(run.out, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ChainModeTest,
    testing::Values(
        ToolCase{"Success", [] { return Parts(); }, true, "success\n0\n", 0},
        ToolCase{"MissingIntermediate", [] { return Parts(); }, false,
                 "no issuer found for CN=www.example.com (issuer CN=Example Intermediate): not in the CA file or "
                 "the bundle\n601\n",
                 6},
        ToolCase{"Sha1Link",
                 [] {
                     Parts parts;
                     parts.leaf = leafBuilder().digest(EVP_sha1()).signedBy(parts.inter.get(), rsa(1));
                     return parts;
                 },
                 true,
                 "CN=www.example.com is signed with SHA-1, which is refused: such signatures can be forged\n601\n",
                 6}),
    [](const testing::TestParamInfo<ToolCase>& info) { return info.param.name; });

}  // namespace

namespace {

// A verdict the cache holds is the search's verdict for that exact pair:
// planted, it decides the link.
TEST(SignatureCacheInTheSearch, RecallsTheVerdictOfTheExactPair) {
    Parts parts;
    Scenario s = parts.scenario();
    s.policy.now = std::time(nullptr);
    const CertificatePtr leaf = factory::model(s.leaf), inter = factory::model(share(parts.inter.get()));
    SignatureCache cache;
    cache.put(SignatureCache::keyOf(*leaf, *inter), Error::failure("planted"));
    s.policy.signatureCache = &cache;
    const Error error = verifyChain(*leaf, s.roots, s.intermediates, kHost, s.policy).error;
    EXPECT_EQ(error.id(), "chain.bad-signature");
    EXPECT_NE(error.message().find("planted"), std::string::npos) << error.message();
}

// Two links, one unit each: with one unit the search stops at the second,
// however warm the cache, since a recalled verdict is charged as a check.
TEST(SignatureCacheInTheSearch, ARecalledVerdictCostsItsShareOfTheBudget) {
    Parts parts;
    Scenario s = parts.scenario();
    s.policy.now = std::time(nullptr);
    const CertificatePtr leaf = factory::model(s.leaf);
    SignatureCache cache;
    s.policy.signatureCache = &cache;
    ASSERT_FALSE(verifyChain(*leaf, s.roots, s.intermediates, kHost, s.policy).error);
    EXPECT_EQ(cache.size(), 2u);
    s.policy.signatureBudget = 1;
    const Error warm = verifyChain(*leaf, s.roots, s.intermediates, kHost, s.policy).error;
    s.policy.signatureCache = nullptr;
    const Error cold = verifyChain(*leaf, s.roots, s.intermediates, kHost, s.policy).error;
    EXPECT_EQ(warm.id(), "chain.work-limit");
    EXPECT_EQ(warm.message(), cold.message());
}

}  // namespace
