/*
 * Reads the sets of each configuration and dump named in the options and joins them into one
 * SetList, reader by reader. The first source that fails ends the run with its error, and what was
 * gathered before it is dropped.
 */
#include "configured_sets.h"

#include <utility>

#include "apache_config.h"
#include "haproxy_config.h"
#include "kubernetes_dump.h"
#include "nginx_config.h"

namespace {

// Moves the entries and summary lines over, keeping their order; `more` is taken by value, so the
// caller hands it over.
void append(SetList& all, SetList more) {
    for (ManifestEntry& entry : more.sets) all.sets.push_back(std::move(entry));
    for (std::string& line : more.summary) all.summary.push_back(std::move(line));
}

}  // namespace

Result<SetList> readConfiguredSets(const ReportOptions& options, const ManifestDefaults& defaults) {
    SetList all;
    for (const std::string& path : options.nginxPaths) {
        Result<SetList> read = readNginxSets(path, defaults);
        if (!read.ok()) return read.error();
        append(all, read.take());
    }
    for (const std::string& path : options.apachePaths) {
        Result<SetList> read = readApacheSets(path, options.apacheEnvvars, defaults);
        if (!read.ok()) return read.error();
        append(all, read.take());
    }
    for (const std::string& path : options.haproxyPaths) {
        Result<SetList> read = readHaproxySets(path, defaults);
        if (!read.ok()) return read.error();
        append(all, read.take());
    }
    // There is at most one dump, and an empty path means none was asked for.
    if (!options.kubernetesPath.empty()) {
        Result<SetList> read = readKubernetesSets(options.kubernetesPath, defaults);
        if (!read.ok()) return read.error();
        append(all, read.take());
    }
    return all;
}
