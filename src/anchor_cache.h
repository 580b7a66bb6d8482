#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "ca_file.h"
#include "lru_cache.h"
#include "file_reader.h"
#include "shared_loads.h"
#include "trust_store.h"

// CA files and trust stores parsed once for the many certificate sets of a
// run that name them, the least recently used forgotten beyond `capacity`
// of each. Entries are keyed by the resolved path, so `ca.pem`, `./ca.pem`
// and a link to it share one parse; only what loaded is kept, a failure
// being the asking set's own. Safe to use from any number of threads: a
// file asked for by several at once is read once.
//
// Only regular files (and, for stores, directories) are shared: what a
// FIFO or a device yields may differ from one read to the next.
class AnchorCache {
public:
    static constexpr std::size_t kDefaultCapacity = 16;
    explicit AnchorCache(std::size_t capacity = kDefaultCapacity);

    // What loadCaFile(path, kinds, true) gives; the record is the same as a
    // fresh load's whatever spelling of the path parsed it.
    // With beyondPem, as loadCaFile's (kept apart from a PEM-only parse).
    std::shared_ptr<const CaFile> caFile(const std::string& path, FileKinds kinds, bool beyondPem = false);

    // What loadTrustStore(path) gives. A store's anchors and warnings name
    // their files through the path as spelled, so each spelling has its own
    // entry.
    Result<std::shared_ptr<const TrustStore>> trustStore(const std::string& path, FileKinds kinds, bool beyondPem = false);

    std::size_t caFiles() const { return caFiles_.size(); }
    std::size_t trustStores() const { return stores_.size(); }

private:
    // The path with links and dot segments resolved, for what may be
    // shared; none for anything else or what cannot be resolved. Its
    // directory is resolved once while it is remembered, the file's own
    // name each time: a fleet names one CA file from every set, and
    // resolving its whole path again cost each set a getcwd and a readlink
    // of every component. A directory moved or relinked while a run goes
    // on is seen as it was.
    std::optional<std::string> sharedKey(const std::string& path, bool directoryToo);
    std::optional<std::string> resolvedDirectory(const std::string& directory);

    SharedLruCache<std::string, std::optional<std::string>> directories_;
    SharedLoads<std::shared_ptr<const CaFile>> caFiles_;
    SharedLoads<Result<std::shared_ptr<const TrustStore>>> stores_;
};

// Loads the store at `path` for sharing.
Result<std::shared_ptr<const TrustStore>> loadSharedTrustStore(const std::string& path, FileKinds kinds,
                                                               bool beyondPem = false);
