#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

// A map of at most `capacity` entries that forgets the one used least
// recently to make room. Not synchronised: its owner locks around it.
template <class Key, class Value, class Hash = std::hash<Key>>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

    // The value, now the most recently used; none when absent.
    std::optional<Value> find(const Key& key) {
        auto found = index_.find(key);
        if (found == index_.end()) return std::nullopt;
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second;
    }

    // Stores the value as the most recently used, in place of any before it.
    void put(const Key& key, Value value) {
        if (auto found = index_.find(key); found != index_.end()) {
            found->second->second = std::move(value);
            order_.splice(order_.begin(), order_, found->second);
            return;
        }
        if (index_.size() == capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(key, std::move(value));
        index_.emplace(key, order_.begin());
    }

    // Drops the entry if `matches` holds for its value.
    void eraseIf(const Key& key, const std::function<bool(const Value&)>& matches) {
        auto found = index_.find(key);
        if (found == index_.end() || !matches(found->second->second)) return;
        order_.erase(found->second);
        index_.erase(found);
    }

    std::size_t size() const { return index_.size(); }

private:
    using Entries = std::list<std::pair<Key, Value>>;
    std::size_t capacity_;
    Entries order_;  // most recently used first
    std::unordered_map<Key, typename Entries::iterator, Hash> index_;
};

// An LruCache for any number of threads. A value not held is made outside
// the lock, so two threads may both make it: for values that are the same
// whoever makes them (what a pure function of the key gives).
template <class Key, class Value, class Hash = std::hash<Key>>
class SharedLruCache {
public:
    explicit SharedLruCache(std::size_t capacity) : cache_(capacity) {}

    // The value held for the key, or the one `make` gives, kept when `keep`
    // holds for it.
    template <class Make, class Keep>
    Value get(const Key& key, Make make, Keep keep) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (std::optional<Value> known = cache_.find(key)) return *std::move(known);
        }
        Value made = make();
        if (keep(made)) {
            std::lock_guard<std::mutex> lock(mutex_);
            cache_.put(key, made);
        }
        return made;
    }

private:
    std::mutex mutex_;
    LruCache<Key, Value, Hash> cache_;
};
