#pragma once

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

// A list of values in ascending order of an int key (the member Key of the
// value), at most one value per key, kept in chunks of a few hundred values.
// A chunk is never changed once made: a change makes a new chunk for the one
// it touches, so that a copy of the list costs a pointer per chunk, and the
// copy stays as it was while the list goes on changing. A copy may be read
// on another thread while the original changes on its own.
//
// The list and its copies own the chunks together. It knows nothing of the
// library or the disk. A list is changed on one thread only; another thread
// reads a copy of it.
template <class Value, int Value::*Key, int ChunkSize = 256>
class SharedSortedList
{
public:
    int size() const { return count; }
    bool isEmpty() const { return count == 0; }

    // Builds the list from values in ascending key order.
    static SharedSortedList fromSorted(std::vector<Value> values)
    {
        SharedSortedList list;
        for (std::size_t from = 0; from < values.size(); from += ChunkSize) {
            const std::size_t to = std::min(values.size(), from + std::size_t(ChunkSize));
            list.chunks.push_back(std::make_shared<const Chunk>(std::make_move_iterator(values.begin() + from),
                                                                std::make_move_iterator(values.begin() + to)));
        }
        list.count = int(values.size());
        return list;
    }

    // Puts value at the place of its key, instead of the value with that key
    // if there is one.
    void insert(const Value &value)
    {
        const int key = value.*Key;
        if (chunks.empty()) {
            chunks.push_back(std::make_shared<const Chunk>(1, value));
            count = 1;
            return;
        }
        // The chunk that holds the key or would hold it; past the end, the
        // last one.
        std::size_t at = chunkFor(key);
        if (at == chunks.size())
            --at;
        auto changed = std::make_shared<Chunk>(*chunks[at]);
        auto place = lowerBound(*changed, key);
        if (place != changed->end() && (*place).*Key == key) {
            *place = value;
        } else {
            changed->insert(place, value);
            ++count;
        }
        if (changed->size() <= std::size_t(2 * ChunkSize)) {
            chunks[at] = std::move(changed);
            return;
        }
        // Split in halves, so that a change never copies more than twice the
        // chunk size.
        const auto middle = changed->begin() + changed->size() / 2;
        auto upper = std::make_shared<const Chunk>(middle, changed->end());
        changed->erase(middle, changed->end());
        chunks[at] = std::move(changed);
        chunks.insert(chunks.begin() + std::ptrdiff_t(at) + 1, std::move(upper));
    }

    // Removes the value with key, if there is one.
    void remove(int key)
    {
        const std::size_t at = chunkFor(key);
        if (at == chunks.size())
            return;
        const Chunk &chunk = *chunks[at];
        const auto place = lowerBound(chunk, key);
        if (place == chunk.end() || (*place).*Key != key)
            return;
        --count;
        if (chunk.size() == 1) {
            chunks.erase(chunks.begin() + std::ptrdiff_t(at));
            return;
        }
        auto changed = std::make_shared<Chunk>();
        changed->reserve(chunk.size() - 1);
        changed->insert(changed->end(), chunk.begin(), place);
        changed->insert(changed->end(), place + 1, chunk.end());
        chunks[at] = std::move(changed);
    }

    // The value with key, or null.
    const Value *find(int key) const
    {
        const std::size_t at = chunkFor(key);
        if (at == chunks.size())
            return nullptr;
        const auto place = lowerBound(*chunks[at], key);
        return place != chunks[at]->end() && (*place).*Key == key ? &*place : nullptr;
    }

    // Calls visit with each value, in ascending key order.
    template <class Visit>
    void forEach(Visit visit) const
    {
        for (const auto &chunk : chunks) {
            for (const Value &value : *chunk)
                visit(value);
        }
    }

private:
    using Chunk = std::vector<Value>;

    static typename Chunk::const_iterator lowerBound(const Chunk &chunk, int key)
    {
        return std::lower_bound(chunk.begin(), chunk.end(), key,
                                [](const Value &value, int k) { return value.*Key < k; });
    }
    static typename Chunk::iterator lowerBound(Chunk &chunk, int key)
    {
        return std::lower_bound(chunk.begin(), chunk.end(), key,
                                [](const Value &value, int k) { return value.*Key < k; });
    }
    // The first chunk whose last key is not below key.
    std::size_t chunkFor(int key) const
    {
        return std::size_t(std::lower_bound(chunks.begin(), chunks.end(), key,
                                            [](const std::shared_ptr<const Chunk> &chunk, int k) {
                                                return chunk->back().*Key < k;
                                            })
                           - chunks.begin());
    }

    // Each chunk holds at least one value; together, in ascending key order.
    std::vector<std::shared_ptr<const Chunk>> chunks;
    int count = 0;
};
