// An ordered record of sound operations and window requests, as text, so a
// test can compare what happened with what should have happened.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorlix::audio {

class OperationLog {
public:
    void Add(std::string entry) { entries_.push_back(std::move(entry)); }
    void Clear() { entries_.clear(); }
    const std::vector<std::string>& Entries() const { return entries_; }
    // Entries that begin with `prefix`, in order.
    std::vector<std::string> StartingWith(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& e : entries_) {
            if (e.starts_with(prefix)) out.push_back(e);
        }
        return out;
    }
    size_t Count(std::string_view prefix) const { return StartingWith(prefix).size(); }

private:
    std::vector<std::string> entries_;
};

}  // namespace vorlix::audio
