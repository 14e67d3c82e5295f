#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// count distinct XML names that all fall into one bucket of a std::unordered_set<std::string_view>
// holding them and one name more (a root's tag), grown one insertion at a time: the standard library's
// string hash has no seed, so such names can be found by trying, and a set of them turns every insertion
// after its last growth into a walk of one long chain. About count times the bucket count (some 10000
// for 8000 names) of hashes to find.
inline std::vector<std::string> namesSharingABucket (size_t count)
{
    std::vector<std::string> plain;
    for (size_t i = 0; i <= count; ++i)
        plain.push_back ("p" + std::to_string (i));
    std::unordered_set<std::string_view> grown;
    for (const auto& name : plain)
        grown.insert (name);
    const auto buckets = grown.bucket_count();

    std::vector<std::string> names;
    names.reserve (count);
    const std::hash<std::string_view> hash;
    for (uint64_t i = 0; names.size() < count; ++i)
    {
        auto name = "c" + std::to_string (i);
        if (hash (name) % buckets == 0)
            names.push_back (std::move (name));
    }
    return names;
}
