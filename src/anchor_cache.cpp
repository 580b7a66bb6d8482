/*
 * Turns a path into a resolved key and looks up parsed CA files and trust stores under it, loading
 * them on a miss. Both lookups start at sharedKey, which draws on the remembered directories;
 * where it gives no key, the file is loaded directly and the caches are left alone. The key also
 * carries whatever else changes the result, so that differing loads of one file stay apart.
 */
#include "anchor_cache.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <optional>

namespace {

std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
    return std::string(resolved);
}

bool shareable(const struct stat& info, bool directoryToo) {
    return S_ISREG(info.st_mode) || (directoryToo && S_ISDIR(info.st_mode));
}

}  // namespace

// The predicate accepts only a directory that resolved, so a failed lookup is not to be remembered
// as an answer.
std::optional<std::string> AnchorCache::resolvedDirectory(const std::string& directory) {
    return directories_.get(directory, [&directory] { return realPath(directory); },
                            [](const std::optional<std::string>& resolved) { return resolved.has_value(); });
}

// What realpath and stat give, the directory taken from what it resolved to
// before (a bare name's directory is the current one). A name that is a
// link or a dot segment, and a path that ends in a slash, are resolved
// whole.
std::optional<std::string> AnchorCache::sharedKey(const std::string& path, bool directoryToo) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat info {};
    if (!name.empty() && name != "." && name != "..") {
        // lstat, not stat: a link must show itself as one here, or its own name would go into the
        // key in place of its target's.
        if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
        if (!S_ISLNK(info.st_mode)) {
            const std::optional<std::string> directory =
                resolvedDirectory(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
            if (!directory || !shareable(info, directoryToo)) return std::nullopt;
            // The root already ends in a slash. With "." resolved to /work, "./ca.pem" gives
            // /work/ca.pem, and "/ca.pem" gives /ca.pem, not //ca.pem.
            return (*directory == "/" ? "/" : *directory + "/") + name;
        }
    }
    std::optional<std::string> resolved = realPath(path);
    // `info` may still describe the link itself, so the target is examined anew before its type is
    // judged.
    if (!resolved || ::stat(resolved->c_str(), &info) != 0 || !shareable(info, directoryToo)) return std::nullopt;
    return resolved;
}

Result<std::shared_ptr<const TrustStore>> loadSharedTrustStore(const std::string& path, FileKinds kinds, bool beyondPem) {
    Result<TrustStore> loaded = loadTrustStore(path, kinds, beyondPem);
    if (!loaded.ok()) return loaded.error();
    return std::shared_ptr<const TrustStore>(std::make_shared<TrustStore>(loaded.take()));
}

AnchorCache::AnchorCache(std::size_t capacity)
    : directories_(capacity),
      caFiles_(capacity, [](const std::shared_ptr<const CaFile>& file) { return !file->error; }),
      stores_(capacity, [](const Result<std::shared_ptr<const TrustStore>>& store) { return store.ok(); }) {}

std::shared_ptr<const CaFile> AnchorCache::caFile(const std::string& path, FileKinds kinds, bool beyondPem) {
    auto load = [&path, kinds, beyondPem] {
        return std::shared_ptr<const CaFile>(std::make_shared<CaFile>(loadCaFile(path, kinds, true, beyondPem)));
    };
    const std::optional<std::string> key = sharedKey(path, false);
    if (!key) return load();
    // A trailing NUL marks the beyondPem parse. No path can contain one, so the two kinds of entry
    // never share a key.
    return caFiles_.get(beyondPem ? *key + '\0' : *key, load);
}

Result<std::shared_ptr<const TrustStore>> AnchorCache::trustStore(const std::string& path, FileKinds kinds, bool beyondPem) {
    const std::optional<std::string> key = sharedKey(path, true);
    if (!key) return loadSharedTrustStore(path, kinds, beyondPem);
    // NUL ends no path: the spelling cannot run into the resolved path.
    return stores_.get(*key + '\0' + path + std::string(beyondPem ? 1 : 0, '\0'),
                       [&path, kinds, beyondPem] { return loadSharedTrustStore(path, kinds, beyondPem); });
}
