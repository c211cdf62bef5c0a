// Readable gtest output for model deltas (found by argument-dependent lookup).
#pragma once
#include <ostream>
#include <variant>

#include "model/model.hpp"

namespace model {
inline void PrintTo(const Delta& d, std::ostream* os) {
    if (auto* t = std::get_if<Delta::Text>(&d.piece)) *os << "Text(" << t->text << ")";
    if (auto* t = std::get_if<Delta::Thinking>(&d.piece)) *os << "Thinking(" << t->text << ")";
    if (auto* t = std::get_if<Delta::ToolStart>(&d.piece)) *os << "ToolStart(" << t->id << ", " << t->name << ")";
}
}  // namespace model
