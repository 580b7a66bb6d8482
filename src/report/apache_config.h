#pragma once

#include <string>

#include "error.h"
#include "manifest.h"
#include "set_list.h"

// The TLS virtual hosts of an Apache httpd configuration, as sets. `envvars`
// is the file of `export NAME=value` lines its variables come from; empty
// for the one beside the main file.
Result<SetList> readApacheSets(const std::string& path, const std::string& envvars, const ManifestDefaults& defaults);
