// Times the tolerant replacement on a 20,000-line source file: an exact edit, a line-trimmed edit, and
// a near miss that falls through every strategy to the no-match hint.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "fuzzy/fuzzy.hpp"

namespace {

// Repeats a ten-line function, the last digit of the line number choosing the line. Only cases 0,
// 1, 5 and 6 carry the number; the other lines come back identically every ten lines, 2,000 times
// each in a 20,000-line file.
std::string source_file(int lines) {
    std::string out;
    for (int i = 0; i < lines; ++i) {
        const std::string n = std::to_string(i);
        switch (i % 10) {
            case 0: out += "fn handler_" + n + "(ctx: &mut Context, input: &Value) -> Result<()> {\n"; break;
            case 1: out += "    let limit = ctx.settings.limit_for(\"item_" + n + "\");\n"; break;
            case 2: out += "    if input.len() > limit {\n"; break;
            case 3: out += "        return Err(Error::TooLong { got: input.len(), max: limit });\n"; break;
            case 4: out += "    }\n"; break;
            case 5: out += "    // step " + n + ": record and forward\n"; break;
            case 6: out += "    ctx.log.push(format!(\"{} -> {}\", " + n + ", input));\n"; break;
            case 7: out += "    ctx.forward(input.clone())?;\n"; break;
            case 8: out += "    Ok(())\n"; break;
            default: out += "}\n"; break;
        }
    }
    return out;
}

// Keeps the fastest run, since interruptions from the rest of the system can only add time. The
// callable runs several times, so what it captures by reference holds the last run's result.
template <class F>
double best_ms(F&& f, int runs = 5) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

// The aim affects only the printed word; missing it doesn't change the exit status.
void report(const char* name, double ms, double aim, const std::string& outcome) {
    std::printf("%-20s %8.2f ms  (aim < %3.0f ms, %s)  %s\n", name, ms, aim, ms < aim ? "ok" : "SLOW",
                outcome.c_str());
}

// Names the strategy that matched, or shows the first 50 characters of the error to keep the
// report on one line.
std::string outcome_of(const kit::Result<fuzzy::Replaced>& r) {
    return r.ok() ? "matched by " + r->strategy : r.error().substr(0, 50) + "...";
}

}  // namespace

int main() {
    const std::string file = source_file(20000);
    std::printf("file: %zu bytes, 20000 lines\n", file.size());
    std::string outcome;

    const std::string exact_old = "    let limit = ctx.settings.limit_for(\"item_15001\");\n    if input.len() > limit {";
    double ms = best_ms([&] {
        outcome = outcome_of(fuzzy::replace(file, exact_old, "    let limit = 7;\n    if input.len() > limit {", false));
    });
    report("exact", ms, 5, outcome);

    // The same two lines with the first one's indent gone, two spaces added at its end and the
    // second indented by two instead of four, so a plain substring search can't find them.
    const std::string trimmed_old = "let limit = ctx.settings.limit_for(\"item_15001\");  \n  if input.len() > limit {";
    ms = best_ms([&] {
        outcome = outcome_of(fuzzy::replace(file, trimmed_old, "let limit = 7;\nif input.len() > limit {", false));
    });
    report("line_trimmed", ms, 250, outcome);

    const std::string near_miss =
        "    let lim = context.config.max_for(\"entry_1500x\");\n"
        "    when input.size() exceeds lim {\n"
        "        raise Failure::Oversized { size: input.size(), cap: lim };\n"
        "    }";
    ms = best_ms([&] { outcome = outcome_of(fuzzy::replace(file, near_miss, "    // gone", false)); });
    report("near miss -> hint", ms, 250, outcome);
    return 0;
}
