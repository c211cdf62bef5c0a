// The multi-file patch format of the patch tool: one text that adds, updates, deletes and moves files.
// The whole patch is checked against an in-memory view of the files before anything is written.
#pragma once
#include <atomic>
#include <sys/stat.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kit/result.hpp"

namespace patch {

struct Line {
    char tag;  // ' ' context, '-' removed, '+' added
    std::string text;
};

struct Hunk {
    std::vector<Line> lines;
    std::optional<std::string> anchor;
};

struct Add {
    std::string path;
    std::vector<std::string> lines;
};
struct Update {
    std::string path;
    std::vector<Hunk> hunks;
};
struct Delete {
    std::string path;
};
struct Move {
    std::string from;
    std::string to;
};

using Op = std::variant<Add, Update, Delete, Move>;

// The operations in the order of their headers; paths are kept as written.
kit::Result<std::vector<Op>> parse(std::string_view text);

// The absolute path a patch path names, normalised by its components only ("." dropped, ".." removes
// the component before it); the file system is not consulted.
std::filesystem::path key(const std::filesystem::path& cwd, std::string_view path);

struct Applied {
    std::string text;                              // summary for the model
    std::vector<std::filesystem::path> written;    // in write order; deleted paths excluded
    std::vector<struct stat> status;               // each written file's status as its write left it
};

// Every file's writer's turn is taken before any is written; a turn not granted (or a wait that `stop`
// ended) refuses the patch with nothing written.
kit::Result<Applied> apply(std::string_view text, const std::filesystem::path& cwd,
                           const std::atomic<bool>* stop = nullptr);

}  // namespace patch
