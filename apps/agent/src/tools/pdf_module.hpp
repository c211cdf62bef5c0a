// What the agent and its PDF module share: the module's file, its one entry and the entry's answers.
// Poppler and the ~14 libraries it needs are loaded with the module when a fetched document is a PDF,
// not with every program that links the agent.
#pragma once
#include <cstddef>

namespace tools::pdf {

inline constexpr const char* MODULE_FILE = "pellary_pdf.so";
inline constexpr const char* ENTRY = "pellary_pdf_text";

enum Answer : int { TEXT = 0, CANT_OPEN = 1, ENCRYPTED = 2, FAILED = 3 };

// The text of the PDF `data`, page by page, in a buffer from malloc that the caller frees.
using Entry = int (*)(const char* data, std::size_t size, char** text, std::size_t* length);

}  // namespace tools::pdf
