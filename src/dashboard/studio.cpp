// The studio's documents and their operations.
#include "dashboard/studio.hpp"

#include <algorithm>

#include "kit/markup.hpp"
#include "kit/utf8.hpp"

namespace studio {

// Holds the studio's documents in memory and carries out the operations on them: building the
// starter set, creating, opening and closing, and moving text between the page and the elements
// array. The page is whatever sits at documents[0]. sync_preview reads its three marked texts into
// elements, and apply_edit writes one of them back to both places. Text is escaped on its way into
// the page and unescaped on its way out, so elements holds plain text. Failed operations leave a
// message in notice, which the palette and the New document window show.
std::string escape(std::string_view text) { return kit::escape_markup(text); }

}  // namespace studio

namespace dashboard {

namespace {

constexpr const char* kStyles =
    ":root {\n  --paper: #f6f5f0;\n  --ink: #1a1a1a;\n  --accent: #779ff4;\n}\n\n"
    "* { box-sizing: border-box; }\n\n"
    "body {\n  margin: 0;\n  background: var(--paper);\n  color: var(--ink);\n  font-family: system-ui, "
    "sans-serif;\n}\n\n"
    ".navigation {\n  display: flex;\n  justify-content: space-between;\n  padding: 32px;\n}\n\n"
    ".hero {\n  max-width: 720px;\n  margin: 100px auto;\n  text-align: center;\n}\n\n"
    "h1 { font-size: clamp(40px, 5vw, 64px); }\n\n"
    "p { line-height: 1.6; }\n"
    "button {\n  padding: 14px 24px;\n  border: 0;\n  border-radius: 8px;\n  background: var(--ink);\n  "
    "color: white;\n}";

constexpr const char* kNotes =
    "# Your next idea\n\n"
    "A starter workspace for trying the interface.\n\n"
    "- Open a file from Explorer.\n"
    "- Switch between Preview, Design and Code.\n"
    "- In Design, click a heading or paragraph to edit it.\n"
    "- Add a brief to the assistant for later.\n\n"
    "Everything stays in this session.\n"
    "AI, real files and terminal execution are not connected yet.\n";

// Each search resumes after the text just inserted, so a replacement is not scanned again. The
// pattern must not be empty: it would match at every position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// Where element i's text sits in the page: [begin, end), or nothing when its id or the "<" after it is gone.
std::optional<std::pair<size_t, size_t>> element_span(const std::string& page, int i) {
    // The match is exact, so the id has to be the tag's last attribute, directly before ">". In
    // <h1 id="headline">Hi</h1> the 14-character pattern is found at 4, giving the span 18 to 20.
    // The offsets hold only until the page text changes, and i must already be in 0..2.
    std::string pattern = std::string("id=\"") + kElements[i].id + "\">";
    size_t at = page.find(pattern);
    if (at == std::string::npos) return std::nullopt;
    size_t begin = at + pattern.size();
    size_t end = page.find('<', begin);
    if (end == std::string::npos) return std::nullopt;
    return std::pair{begin, end};
}

// Expects a name that is already trimmed. Besides the empty name and both slashes it refuses
// control characters, working byte by byte; other multi-byte characters pass.
bool bad_name(std::string_view name) {
    if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) return true;
    for (size_t i = 0; i < name.size(); ++i) {
        auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x20 || b == 0x7f) return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < name.size()) {
            auto n = static_cast<unsigned char>(name[i + 1]);
            if (n >= 0x80 && n <= 0x9f) return true;
        }
    }
    return false;
}

// Only A to Z are folded, so "Notes.MD" equals "notes.md" while accented letters still differ by
// case. Lengths are compared in bytes first, which also keeps b[i] in range.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (low(a[i]) != low(b[i])) return false;
    return true;
}

}  // namespace

// Text and saved start out equal, so edited() is false until the text is changed.
Document Document::make(std::string_view name, std::string_view text) {
    return Document{std::string(name), std::string(text), std::string(text), true};
}

// The texts come in the order of kElements. Escaping them matters beyond valid HTML: element_span
// ends a text at the first "<", so a raw one would cut it short. The ids and the ">" straight
// after them must stay as element_span looks for them.
std::string Studio::starter_page(const std::array<std::string, 3>& t) {
    return "<!DOCTYPE html>\n"
           "<html lang=\"en\">\n"
           "  <head>\n"
           "    <meta charset=\"UTF-8\" />\n"
           "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />\n"
           "    <title>Pellary — your next idea</title>\n"
           "    <link rel=\"stylesheet\" href=\"styles.css\" />\n"
           "  </head>\n"
           "  <body>\n"
           "    <nav class=\"navigation\">\n"
           "      <a class=\"brand\" href=\"#\">Pellary</a>\n"
           "      <a href=\"#workspace\">Your workspace ↗</a>\n"
           "    </nav>\n"
           "\n"
           "    <main class=\"hero\">\n"
           "      <span class=\"eyebrow\">A little more you. Every day.</span>\n"
           "      <h1 id=\"headline\">" +
           studio::escape(t[0]) +
           "</h1>\n"
           "      <p id=\"summary\">" +
           studio::escape(t[1]) +
           "</p>\n"
           "      <button id=\"action\">" +
           studio::escape(t[2]) +
           "</button>\n"
           "    </main>\n"
           "\n"
           "    <section class=\"workspace\" id=\"workspace\">\n"
           "      <h2>From the first thought to the final draft.</h2>\n"
           "      <p>Make room for your next idea.</p>\n"
           "    </section>\n"
           "  </body>\n"
           "</html>\n";
}

Studio Studio::make() {
    Studio s;
    // The elements are filled before the page is built from them. The page is then added first,
    // because sync_preview and apply_edit address it by index 0, whatever its name.
    for (size_t i = 0; i < kElements.size(); ++i) s.elements[i] = kElements[i].initial;
    s.documents.push_back(Document::make("index.html", starter_page(s.elements)));
    s.documents.push_back(Document::make("styles.css", kStyles));
    s.documents.push_back(Document::make("notes.md", kNotes));
    return s;
}

void Studio::sync_preview() {
    if (documents.empty()) return;
    const std::string& page = documents[0].text;
    for (int i = 0; i < 3; ++i) {
        auto span = element_span(page, i);
        // An element whose id was edited away keeps its last known text.
        if (!span) continue;
        std::string t = page.substr(span->first, span->second - span->first);
        replace_all(t, "&quot;", "\"");
        replace_all(t, "&gt;", ">");
        replace_all(t, "&lt;", "<");
        // The ampersand comes last so that one level of escaping is undone. The source "&amp;lt;"
        // becomes "&lt;"; with this step first it would go on to become "<".
        replace_all(t, "&amp;", "&");
        elements[i] = std::move(t);
    }
}

// Also brings back a closed tab, since closing only clears the open flag. An index past the end
// changes nothing.
void Studio::open_document(size_t k) {
    if (k >= documents.size()) return;
    documents[k].open = true;
    active = k;
    mode = Mode::Code;
}

void Studio::create_document() {
    std::string name(kit::utf8::trim(new_name));
    // On a refusal only notice changes, so the window stays open with the typed name for another
    // try.
    if (bad_name(name)) {
        notice = studio_text::kBadName;
        return;
    }
    // Closed documents count as well, because they are still listed in Explorer.
    for (auto& d : documents)
        if (same_name(d.name, name)) {
            notice = studio_text::kDuplicate;
            return;
        }
    // Appending leaves the page at index 0 and existing indices unchanged, but it may move the
    // documents, so references to them do not survive this call.
    documents.push_back(Document::make(name, ""));
    active = documents.size() - 1;
    new_doc_open = false;
    new_name.clear();
    notice.clear();
    mode = Mode::Code;
}

void Studio::apply_edit(int i, const std::string& draft, bool prompt) {
    // The draft must not be a reference into editing, which is destroyed here; dialogs passes one
    // from its own moved-out copy.
    editing.reset();
    if (i < 0 || i > 2) return;
    // A prompt leaves the page alone and replaces the assistant's draft: for element 0 and
    // "shorter" it becomes "Update the heading: shorter".
    if (prompt) {
        assistant_draft = std::string("Update the ") + kElements[i].kind + ": " + draft;
        show_assistant = true;
        return;
    }
    auto span = documents.empty() ? std::nullopt : element_span(documents[0].text, i);
    if (!span) {
        // The palette is opened because it displays notice. New document shows the same notice, so
        // it is closed to keep the message in one place.
        notice = studio_text::kElementGone;
        palette_open = true;
        new_doc_open = false;
        return;
    }
    // The page gets the escaped form and elements the plain one: "A & B" is stored in the page as
    // "A &amp; B". The saved copy is not touched, so the document then counts as edited if its
    // text differs.
    documents[0].text.replace(span->first, span->second - span->first, studio::escape(draft));
    elements[i] = draft;
}

void Studio::close_tab(size_t k) {
    if (k >= documents.size()) return;
    documents[k].open = false;
    // Closing a background tab leaves the active one alone. Otherwise the first open document in
    // list order takes over, not the neighbour; with none open, active keeps pointing at the
    // closed one.
    if (k != active) return;
    for (size_t j = 0; j < documents.size(); ++j)
        if (documents[j].open) {
            active = j;
            return;
        }
}

void Studio::palette_result(int64_t r) {
    palette_open = false;
    notice.clear();
    // Results below 10000 are document indices, and a negative one turns into a huge size_t that
    // open_document ignores. The rest are 10000 plus a position in kCommands, so this chain must
    // follow that list's order: 10002 is its third entry, "Show design".
    if (r < 10000)
        open_document(size_t(r));
    else if (r == 10000)
        new_doc_open = true;
    else if (r == 10001)
        mode = Mode::Code;
    else if (r == 10002)
        mode = Mode::Design;
    else if (r == 10003)
        mode = Mode::Preview;
    else if (r == 10004)
        show_assistant = !show_assistant;
    else if (r == 10005)
        show_tools = !show_tools;
    else
        settings_open = true;
}

}  // namespace dashboard
