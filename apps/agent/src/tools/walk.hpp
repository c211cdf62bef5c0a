// The file listing behind glob and grep: a depth-first walk that leaves out hidden entries and whatever
// ignore files exclude, optionally narrowed by a glob.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.hpp"

namespace tools {

// A compiled glob: "*" and "?" cross "/", "**" spans components, [classes], {alternatives}, "\" escapes.
class Glob {
public:
    static kit::Result<Glob> compile(std::string_view pattern);
    bool matches(std::string_view candidate) const;
    ~Glob();
    Glob(Glob&&) noexcept;
    Glob& operator=(Glob&&) noexcept;

private:
    struct Impl;
    explicit Glob(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// gitignore pattern matching ("*" stops at "/", "**" as a component spans folders).
bool wildmatch(std::string_view pattern, std::string_view text);

// Every regular file under the folder `path` names (empty: the current folder; relative: joined to it),
// as full paths in walk order; with a glob, only files whose relative path or name it matches.
kit::Result<std::vector<std::string>> walk(const std::string& cwd, const std::string& path, const std::string* glob);

namespace texts {
inline std::string glob_error(std::string_view pattern, std::string_view reason) {
    return "error parsing glob '" + std::string(pattern) + "': " + std::string(reason);
}
}  // namespace texts

}  // namespace tools
