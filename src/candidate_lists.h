#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cert_pool.h"

// Positions 0 to n-1 of which some are struck out; walking the rest skips
// the struck ones in amortised constant time, however many there are.
class LivePositions {
public:
    explicit LivePositions(std::size_t size);
    std::size_t end() const { return next_.size() - 1; }
    std::size_t first() { return find(0); }
    std::size_t after(std::size_t at) { return find(at + 1); }
    void strike(std::size_t at) { next_[at] = at + 1; }

private:
    std::size_t find(std::size_t at);
    std::vector<std::size_t> next_;
};

// Candidates that share one public key, as the search's node numbers, in
// the pool's order. The search strikes a candidate out once no later step
// can take it.
struct CandidateGroup {
    std::vector<int> nodes;
    LivePositions live;
};

// The groups of one candidate list, in the order their first members come.
struct CandidateGroups {
    std::vector<CandidateGroup> groups;
    LivePositions live;
};

// How the search knows a certificate: its node and its public key's id.
struct CandidateId {
    int node;
    int keyId;
};

// A pool's candidate issuers as a path search walks them: each list of the
// pool kept once for every issuer name asking for it and for each of the two
// states a step can be in, so that what a step struck out stays struck out
// for every later step of that state, and no list is scanned again at every
// step. A list found by key identifier may hold certificates of another name,
// which issued nothing for the name asked: they are told apart once per list.
class CandidateLists {
public:
    using Identify = std::function<CandidateId(const Certificate*)>;

    explicit CandidateLists(const CertPool& pool) : pool_(pool) {}

    // The candidates of `child` that bear its issuer's name, for steps that
    // still permit server authentication or for those that no longer do, and
    // for steps of one `state` of what the rules read of the chain below
    // (always 0 where they read nothing of it).
    CandidateGroups& groupsFor(const Certificate& child, bool serverAuth, const Identify& identify,
                               std::uint64_t state = 0);

    // The first candidate of `child` whose subject is not its issuer's name,
    // or null.
    const Certificate* otherName(const Certificate& child);

private:
    struct Query {
        const void* list;
        std::string_view issuer;
        std::uint64_t state;
        bool operator==(const Query&) const = default;
    };
    struct QueryHash {
        std::size_t operator()(const Query& query) const;
    };
    struct BySubject {
        std::unordered_map<std::string_view, std::vector<const Certificate*>> members;
        std::size_t firstOfAnotherName = 0;  // named unlike the first member; the list's size if none
    };

    const BySubject& bySubject(const std::vector<const Certificate*>& list);

    const CertPool& pool_;
    std::unordered_map<Query, std::optional<CandidateGroups>[2], QueryHash> queries_;
    std::unordered_map<const void*, BySubject> lists_;
};
