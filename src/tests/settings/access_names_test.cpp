// What a screen reader hears of the settings pages' buttons: each says what it acts on, with what it
// does as its description; card titles are headings and a row's description is read whole.
#include <gtest/gtest.h>

#include "desk/settings/texts.hpp"
#include "desk/system/system.hpp"
#include "support.hpp"

namespace {

namespace labels = desk::settings::labels;
namespace page = desk::settings::page;

const ui::AccessNode* node_named(const ui::Ui& ui, ui::Role role, std::string_view name) {
    for (const auto& n : ui.access_nodes())
        if (n.role == role && n.label == name) return &n;
    return nullptr;
}

TEST(SettingsForReaders, ButtonsSayWhatTheyActOn) {
    struct Case {
        std::size_t page;
        std::string name;
    } cases[] = {
        {page::PRIVACY, std::string(labels::CLEAR_DATA)},  // the row's label already says it
        {page::PRIVACY, std::string(labels::DELETE_ALL)},
        // The card says it: without an account (as here) it is the usage of the user's own key.
        {page::PLAN, std::string(labels::REFRESH) + " " + std::string(labels::KEY_USAGE)},
        {page::CONNECTORS, std::string(labels::CONNECT) + " " + std::string(desk::system::CONNECTORS[0].name)},
        {page::CONNECTORS, std::string(labels::CONNECT) + " " + std::string(desk::system::CONNECTORS.back().name)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_test::Page pg(c.page, {1200, 3000});
        pg.f.h.ui().set_access_output(true);
        // Every account connector off: each row has its own "Connect".
        desk::system::ConnRows off;
        off.fill(desk::system::Conn{desk::system::Conn::Kind::Off, ""});
        pg.d.connectors->set(off);
        pg.frame();
        const ui::AccessNode* n = node_named(pg.f.h.ui(), ui::Role::Button, c.name);
        ASSERT_TRUE(n);
        if (c.page != page::CONNECTORS) EXPECT_FALSE(n->description.empty()) << "what it does";
    }
}

TEST(SettingsForReaders, CardTitlesAreHeadingsAndDescriptionsAreReadWhole) {
    set_test::Page pg(page::PRIVACY, {1200, 3000});
    pg.f.h.ui().set_access_output(true);
    pg.frame();
    bool heading = false, described = false;
    for (const auto& n : pg.f.h.ui().access_nodes()) {
        heading |= n.role == ui::Role::Heading && n.text == labels::BROWSER && n.level == 2;
        described |= n.role == ui::Role::StaticText && n.text == labels::CLEAR_DATA_DESC;
    }
    EXPECT_TRUE(heading);
    EXPECT_TRUE(described);
}

}  // namespace
