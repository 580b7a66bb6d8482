#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto.h"

// The Certificate Transparency logs a run knows, as the log list browsers
// publish names them: each log's operator, key and state. Read once for a
// run or a batch (src/report/ct_log_list_reader.h) and shared, unchanged,
// by every set checked against it.

enum class CtLogState { pending, qualified, usable, readOnly, retired, rejected };

struct CtLog {
    std::string description;
    std::string operatorName;
    std::string logId;  // 32 bytes: the SHA-256 of keyDer
    std::string keyDer;  // SubjectPublicKeyInfo
    std::shared_ptr<EVP_PKEY> key;
    CtLogState state = CtLogState::pending;
    std::int64_t stateSince = 0;  // seconds since the epoch
};

struct CtLogList {
    std::vector<CtLog> logs;  // by logId once sorted

    // Orders the logs by id for find(); false when an id appears twice.
    bool sortById();
    // The log of this id, or null; the list must be sorted.
    const CtLog* find(std::string_view logId) const;
};

// "usable", as the list spells the state.
std::string_view ctLogStateName(CtLogState state);
