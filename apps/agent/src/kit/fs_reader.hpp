// A regular file read from its start in steps, for a reader that tells from its first bytes how many
// more it needs (an image's header says what its data can take). Part of kit::fs, apart so that the
// many users of fs.hpp do not depend on it.
#pragma once
#include <cstddef>
#include <string>

#include "kit/fs.hpp"

namespace kit::fs {

class Reader {
public:
    // Opened as `read` opens: the system's error text, NOT_REGULAR for a pipe, device or socket.
    static Result<Reader> open(const stdfs::path& path);
    std::size_t size() const { return size_; }  // when opened
    // Extends `buf`, which holds the file's first buf.size() bytes, to its first `end` bytes (fewer at
    // the end of the file). The error is the system's text.
    Status read_to(std::string& buf, std::size_t end);

private:
    Reader(Fd fd, std::size_t size) : fd_(std::move(fd)), size_(size) {}
    Fd fd_;
    std::size_t size_ = 0;
};

}  // namespace kit::fs
