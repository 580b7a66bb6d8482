#include "anchor_cache.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <optional>

namespace {

// The path with links and dot segments resolved, for what may be shared:
// none for anything else, or what cannot be resolved (the load then fails
// or reads it on its own).
std::optional<std::string> sharedKey(const std::string& path, bool directoryToo) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    struct stat info {};
    if (::stat(resolved, &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode) && !(directoryToo && S_ISDIR(info.st_mode))) return std::nullopt;
    return std::string(resolved);
}

}  // namespace

Result<std::shared_ptr<const TrustStore>> loadSharedTrustStore(const std::string& path, FileKinds kinds, bool beyondPem) {
    Result<TrustStore> loaded = loadTrustStore(path, kinds, beyondPem);
    if (!loaded.ok()) return loaded.error();
    return std::shared_ptr<const TrustStore>(std::make_shared<TrustStore>(loaded.take()));
}

AnchorCache::AnchorCache(std::size_t capacity)
    : caFiles_(capacity, [](const std::shared_ptr<const CaFile>& file) { return !file->error; }),
      stores_(capacity, [](const Result<std::shared_ptr<const TrustStore>>& store) { return store.ok(); }) {}

std::shared_ptr<const CaFile> AnchorCache::caFile(const std::string& path, FileKinds kinds, bool beyondPem) {
    auto load = [&path, kinds, beyondPem] {
        return std::shared_ptr<const CaFile>(std::make_shared<CaFile>(loadCaFile(path, kinds, true, beyondPem)));
    };
    const std::optional<std::string> key = sharedKey(path, false);
    if (!key) return load();
    return caFiles_.get(beyondPem ? *key + '\0' : *key, load);
}

Result<std::shared_ptr<const TrustStore>> AnchorCache::trustStore(const std::string& path, FileKinds kinds, bool beyondPem) {
    const std::optional<std::string> key = sharedKey(path, true);
    if (!key) return loadSharedTrustStore(path, kinds, beyondPem);
    // NUL ends no path: the spelling cannot run into the resolved path.
    return stores_.get(*key + '\0' + path + std::string(beyondPem ? 1 : 0, '\0'),
                       [&path, kinds, beyondPem] { return loadSharedTrustStore(path, kinds, beyondPem); });
}
