/*
 * Sorts the pool's possible issuers for a certificate into groups that share a key, and remembers
 * the answer for each query. groupsFor takes the pool's list, narrows it to the child's issuer
 * name through bySubject, and groups what is left; otherName uses the same index to find a
 * certificate of a different name. Both caches identify a list by its address, so the pool's lists
 * must stay in place and unchanged.
 */
#include "candidate_lists.h"

#include <utility>

// A position is live while it points to itself. The extra last one acts as a stop: find returns
// `size` when nothing live is left.
LivePositions::LivePositions(std::size_t size) : next_(size + 1) {
    for (std::size_t at = 0; at < next_.size(); ++at) next_[at] = at;
}

// Halves the path it walks, so walks over long struck-out runs stay cheap.
std::size_t LivePositions::find(std::size_t at) {
    while (next_[at] != at) {
        next_[at] = next_[next_[at]];
        at = next_[at];
    }
    return at;
}

std::size_t CandidateLists::QueryHash::operator()(const Query& query) const {
    return std::hash<const void*>()(query.list) ^ (std::hash<std::string_view>()(query.issuer) * 31) ^
           (query.state * 0x9e3779b97f4a7c15ULL);
}

const CandidateLists::BySubject& CandidateLists::bySubject(const std::vector<const Certificate*>& list) {
    auto [found, added] = lists_.try_emplace(&list);
    BySubject& sorted = found->second;
    if (!added) return sorted;
    // list.size() means that every subject equals the first one's.
    sorted.firstOfAnotherName = list.size();
    for (std::size_t at = 0; at < list.size(); ++at) {
        sorted.members[list[at]->subjectDer()].push_back(list[at]);
        if (sorted.firstOfAnotherName == list.size() && list[at]->subjectDer() != list.front()->subjectDer()) {
            sorted.firstOfAnotherName = at;
        }
    }
    return sorted;
}

// The reference leads into the cache, so what a caller changes in the groups is still changed at
// the next identical query. `identify` runs only when the answer is first built.
CandidateGroups& CandidateLists::groupsFor(const Certificate& child, bool serverAuth, const Identify& identify,
                                           std::uint64_t state) {
    const std::vector<const Certificate*>& list = pool_.issuersOf(child);
    std::optional<CandidateGroups>& candidates = queries_[{&list, child.issuerDer(), state}][serverAuth ? 1 : 0];
    if (candidates) return *candidates;
    std::vector<std::vector<int>> groups;
    if (!list.empty()) {
        const BySubject& sorted = bySubject(list);
        auto namesakes = sorted.members.find(child.issuerDer());
        std::unordered_map<int, std::size_t> groupOfKey;
        if (namesakes != sorted.members.end()) {
            for (const Certificate* candidate : namesakes->second) {
                const CandidateId id = identify(candidate);
                // Groups keep the order in which their keys first appear: key ids 5, 9, 5 give the
                // first and third candidates one group and the second its own.
                auto [group, added] = groupOfKey.try_emplace(id.keyId, groups.size());
                if (added) groups.emplace_back();
                groups[group->second].push_back(id.node);
            }
        }
    }
    candidates.emplace(CandidateGroups{{}, LivePositions(groups.size())});
    for (std::vector<int>& nodes : groups) {
        // Taken before the move, which leaves `nodes` without its elements.
        const std::size_t size = nodes.size();
        candidates->groups.push_back({std::move(nodes), LivePositions(size)});
    }
    return *candidates;
}

const Certificate* CandidateLists::otherName(const Certificate& child) {
    const std::vector<const Certificate*>& list = pool_.issuersOf(child);
    if (list.empty()) return nullptr;
    if (list.front()->subjectDer() != child.issuerDer()) return list.front();
    // The first subject is the issuer's name here, so one that differs from the first also differs
    // from the issuer.
    const std::size_t other = bySubject(list).firstOfAnotherName;
    return other < list.size() ? list[other] : nullptr;
}
