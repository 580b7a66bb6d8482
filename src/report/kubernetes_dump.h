#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "manifest.h"
#include "set_list.h"

// The TLS secrets of a Kubernetes dump (what `kubectl get secrets,ingress
// -o json|yaml` prints; "-" for standard input), as sets.
Result<SetList> readKubernetesSets(const std::string& path, const ManifestDefaults& defaults);

// The same for a dump's text, read from `path` (which names it in the
// sets' source and the messages).
Result<SetList> readKubernetesText(std::string_view text, const std::string& path, const ManifestDefaults& defaults);
