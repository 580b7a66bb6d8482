#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

class PathRules;

// Which rules a verification applies beside the path search's own. The
// standard profile is the tool's own judgement (a common name may stand in
// for missing alternative names, name constraints judge the host only, the
// server-gated-crypto usages count). The web profile adds what browsers and
// the CA/Browser Forum require of a public site's chain (web_profile.h):
// names only from subjectAltName, constraints over every name below a CA,
// certificate profiles, and key and signature algorithms browsers accept.
struct VerificationProfile {
    enum class Kind { standard, web };
    Kind kind = Kind::standard;
    // Comparisons of a name with a name-constraint subtree that one search
    // may make, however many names and subtrees the certificates hold.
    std::size_t nameConstraintComparisons = 250000;
    // Partial chains one search may build where rules read the chain below
    // a certificate: each distinct chain below is a state of its own, and a
    // crafted graph of cross-signed names has exponentially many.
    std::size_t searchStates = 10000;

    bool web() const { return kind == Kind::web; }
    // What the path search asks of this profile (path_rules.h).
    const PathRules& pathRules() const;

    static VerificationProfile standard() { return {}; }
    static VerificationProfile webPki() {
        VerificationProfile profile;
        profile.kind = Kind::web;
        return profile;
    }
    // The profile a user names: "default" or "web"; none for any other name.
    // The one place a name becomes rules: nothing below the front-ends sees
    // the name.
    static std::optional<VerificationProfile> named(std::string_view name) {
        if (name == "default") return standard();
        if (name == "web") return webPki();
        return std::nullopt;
    }
};
