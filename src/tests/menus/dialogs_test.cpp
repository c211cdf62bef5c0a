// The key-entry and add-server dialogs: what a submit stores, its refusals, and the typed text's life.
#include <sys/stat.h>

#include "catalog/catalog.hpp"
#include "desk/mcp/mcp.hpp"
#include "desk/system/saves.hpp"
#include "support.hpp"

namespace pop = desk::popup;
namespace text = desk::menus::text;
namespace fs = std::filesystem;

namespace {

struct Dialogs : menus_test::PopupTest {
    void open_key(std::uint32_t provider) { open(pop::KEY_ENTRY, ui::Rect::from_xywh(500, 200, 120, 30), provider); }
    void open_server() { open(pop::ADD_SERVER, ui::Rect::from_xywh(400, 120, 150, 30)); }
    fs::path keys_file() { return home.path() / "keys.json"; }
};

TEST_F(Dialogs, ABlankKeyDoesNothingAndATrimmedKeyIsSavedOwnerOnly) {
    open_key(0);
    EXPECT_TRUE(text("Add your Anthropic (Claude) key"));
    f.h.type("   ");
    f.run(d, 2);
    click_text(text::SAVE);
    EXPECT_EQ(d.popup.id, pop::KEY_ENTRY);
    EXPECT_EQ(toast(), "");
    EXPECT_FALSE(fs::exists(keys_file()));

    d.key_input.clear();
    f.run(d, 2);  // the empty field takes the focus back
    f.h.type("  sk-ant-test-0123456789abcdef  ");
    f.run(d, 2);
    EXPECT_TRUE(text(std::string(32, '*')));  // masked as typed
    EXPECT_FALSE(text("  sk-ant-test-0123456789abcdef  "));
    f.key(d, ui::Key::Enter);
    EXPECT_EQ(d.popup.id, pop::NONE);
    EXPECT_EQ(toast(), "Anthropic (Claude) key saved");
    EXPECT_TRUE(d.key_input.empty());
    EXPECT_EQ(catalog::api_key(home.path(), 2), std::optional<std::string>("sk-ant-test-0123456789abcdef"));
    struct stat st {};
    ASSERT_EQ(stat(keys_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(desk::system::has_key(2));
}

// The empty key field lets Tab move on to "Get a key" and Save, and does not take the keyboard back.
TEST_F(Dialogs, TabWalksOutOfTheEmptyKeyFieldToTheLinkAndSave) {
    open_key(0);
    const ui::Id field = ui::id("key_field");
    ASSERT_TRUE(f.h.ui().has_focus(field));
    const ui::Id want[] = {ui::id("key_page"), ui::id("pill", std::pair{std::string_view("key_save"), std::int64_t(0)})};
    for (const ui::Id& id : want) {
        f.key(d, ui::Key::Tab);
        f.run(d, 3);
        EXPECT_TRUE(f.h.ui().has_focus(id));
    }
    f.key(d, ui::Key::Tab, ui::Mods::Shift());
    f.key(d, ui::Key::Tab, ui::Mods::Shift());
    f.run(d, 3);
    EXPECT_TRUE(f.h.ui().has_focus(field));
    EXPECT_EQ(d.popup.id, pop::KEY_ENTRY);
}

TEST_F(Dialogs, ARefusedKeyStaysTypedWhileOpenAndIsClearedWhenItCloses) {
    open_key(9);  // past the end: the last provider
    EXPECT_TRUE(text("Add your OpenRouter key"));
    f.h.type("not a key");
    f.run(d, 2);
    click_text(text::SAVE);
    EXPECT_EQ(toast(), catalog::kBadKey);
    EXPECT_EQ(d.popup.id, pop::KEY_ENTRY);
    EXPECT_EQ(d.key_input, "not a key");

    click_text(text::GET_KEY);
    EXPECT_EQ(d.popup.id, pop::KEY_ENTRY);
    EXPECT_EQ(d.key_input, "not a key");
    bool opened = false;
    for (const auto& c : f.h.commands())
        if (auto* o = std::get_if<ui::cmd::OpenUrl>(&c)) opened = opened || o->url == "https://openrouter.ai/keys";
    EXPECT_TRUE(opened);

    f.key(d, ui::Key::Escape);  // closed: the text never reaches another provider
    EXPECT_EQ(d.popup.id, pop::NONE);
    EXPECT_TRUE(d.key_input.empty());
    d.key_input = "typed for OpenRouter";
    open_key(1);
    EXPECT_TRUE(d.key_input.empty());
}

TEST_F(Dialogs, AddServerTakesEnterOnlyInTheCommandField) {
    open_server();
    f.h.type("Echo");
    f.run(d, 2);
    EXPECT_EQ(d.server_form[0], "Echo");
    f.key(d, ui::Key::Enter);  // leaves the name field, submits nothing
    EXPECT_EQ(d.popup.id, pop::ADD_SERVER);
    EXPECT_FALSE(fs::exists(desk::mcp::file()));

    click_text(text::SERVER_COMMAND_HINT);
    // A server that never answers stays connecting until the test ends it, however slow the machine.
    f.h.type("sleep 600");
    f.run(d, 2);
    f.key(d, ui::Key::Enter);
    EXPECT_EQ(d.popup.id, pop::NONE);
    EXPECT_EQ(toast(), "Connecting Echo");
    EXPECT_EQ(d.server_form, (std::array<std::string, 2>{}));
    ASSERT_TRUE(desk::system::saves_landed(testkit::ceiling(60)));  // the save thread connects once saved
    const auto saved = desk::mcp::saved();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].config.name, "Echo");
    EXPECT_TRUE(saved[0].enabled);
    EXPECT_TRUE(std::holds_alternative<desk::mcp::Connecting>(desk::mcp::status("Echo")));
    desk::mcp::disconnect("Echo");
}

TEST_F(Dialogs, AnIncompleteServerIsRefusedAndKept) {
    open_server();
    f.h.type("Nameless command missing");
    f.run(d, 2);
    click_text(text::ADD);
    EXPECT_EQ(toast(), desk::mcp::NEED_NAME_AND_COMMAND);
    EXPECT_EQ(d.popup.id, pop::ADD_SERVER);
    EXPECT_EQ(d.server_form[0], "Nameless command missing");
}

}  // namespace
