#pragma once

#include <string>

#include "error.h"
#include "manifest.h"
#include "set_list.h"

// The TLS secrets of a Kubernetes dump (what `kubectl get secrets,ingress
// -o json|yaml` prints; "-" for standard input), as sets.
Result<SetList> readKubernetesSets(const std::string& path, const ManifestDefaults& defaults);
