// Readable gtest output for entries and todo rows (found by argument-dependent lookup).
#pragma once
#include <ostream>

#include "kit/json.hpp"
#include "transcript/transcript.hpp"

namespace transcript {
// gtest finds this through the namespace of Entry, so it must stay in transcript. An entry holds
// one kind, and get gives null for the others, so one branch prints.
inline void PrintTo(const Entry& e, std::ostream* os) {
    if (auto* x = e.get<Entry::User>()) *os << "User(" << x->text << ")";
    if (auto* x = e.get<Entry::Assistant>())
        *os << "Assistant(text=" << x->text << ", thinking=" << x->thinking << ")";
    // The result is quoted so that an empty one ("") differs from a missing one (none).
    if (auto* x = e.get<Entry::Tool>()) {
        *os << "Tool(" << x->id << ", " << x->name << ", " << kit::dump(x->input)
            << ", result=" << (x->result ? "\"" + *x->result + "\"" : "none") << ", error=" << x->is_error
            << ", open=" << x->open << ")";
    }
    // The cast prints the state as a number; a char-sized type would come out as a raw character.
    if (auto* x = e.get<Entry::Approval>())
        *os << "Approval(" << x->tool << ", " << kit::dump(x->input) << ", " << int(x->state) << ")";
    if (auto* x = e.get<Entry::Notice>()) *os << "Notice(" << x->text << ")";
    if (auto* x = e.get<Entry::Error>()) *os << "Error(" << x->text << ")";
}
}  // namespace transcript

namespace tools {
inline void PrintTo(const Todo& t, std::ostream* os) {
    *os << "{" << t.id << ", " << t.status << ", " << t.content << (t.parent ? ", parent " + *t.parent : "")
        << "}";
}
}  // namespace tools
