#pragma once

#include <string>

#include "error.h"
#include "manifest.h"
#include "set_list.h"

// The certificates a HAProxy configuration's TLS binds serve, as sets.
Result<SetList> readHaproxySets(const std::string& path, const ManifestDefaults& defaults);
