#pragma once

#include <string>

#include "error.h"
#include "manifest.h"
#include "set_list.h"

// The TLS sites of an nginx configuration, as sets.
Result<SetList> readNginxSets(const std::string& path, const ManifestDefaults& defaults);
