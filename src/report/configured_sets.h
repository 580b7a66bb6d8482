#pragma once

#include "error.h"
#include "manifest.h"
#include "report_options.h"
#include "set_list.h"

// The sets of every configuration and dump the command line names
// (--nginx, --apache, --haproxy, --kubernetes), in that order and, within
// each, in the order given. Fails, naming the file and line, when one of
// them cannot be read at all; what concerns one set only is a finding on it.
Result<SetList> readConfiguredSets(const ReportOptions& options, const ManifestDefaults& defaults);
