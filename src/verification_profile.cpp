/*
 * Maps a profile's kind to the web or standard path rules.
 */
#include "verification_profile.h"

#include "path_rules.h"
#include "web_profile.h"

const PathRules& VerificationProfile::pathRules() const {
    return kind == Kind::web ? webPathRules() : standardPathRules();
}
