#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "lru_cache.h"

// Loads kept by key for threads that ask for the same thing at once: the
// first to ask loads it, the others wait for that load instead of repeating
// it. Only what `keep` accepts stays; a load it refuses is dropped, and a
// waiter that met one loads for itself, since a failure names what its
// caller asked for and may differ between callers.
template <class Value>
class SharedLoads {
public:
    using Load = std::function<Value()>;
    using Keep = std::function<bool(const Value&)>;

    SharedLoads(std::size_t capacity, Keep keep) : entries_(capacity), keep_(std::move(keep)) {}

    Value get(const std::string& key, const Load& load) {
        const auto [held, first] = slotFor(key);
        const std::shared_ptr<Slot> slot = held;  // a lambda below takes it
        if (!first) {
            Value shared = slot->loaded.get();
            if (!keep_(shared)) return load();
            return shared;
        }
        Value value = load();
        slot->done.set_value(value);
        if (!keep_(value)) {
            std::lock_guard<std::mutex> lock(mutex_);
            entries_.eraseIf(key, [&slot](const std::shared_ptr<Slot>& kept) { return kept == slot; });
        }
        return value;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }

private:
    struct Slot {
        std::promise<Value> done;
        std::shared_future<Value> loaded = done.get_future().share();
    };

    // The key's slot, and whether this caller made it and must fill it.
    std::pair<std::shared_ptr<Slot>, bool> slotFor(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::optional<std::shared_ptr<Slot>> found = entries_.find(key)) return {*found, false};
        auto slot = std::make_shared<Slot>();
        entries_.put(key, slot);
        return {slot, true};
    }

    mutable std::mutex mutex_;
    LruCache<std::string, std::shared_ptr<Slot>> entries_;
    Keep keep_;
};
