// Entry point of the desktop application: the login shell's PATH, asked for beside start-up, and the
// window, whose loop builds the application object and drives it frame by frame.
#include <memory>

#include "app/app.hpp"
#include "desk/browser/browser.hpp"
#include "desk/system/system.hpp"
#include "kit/fs.hpp"
#include "login/login.hpp"
#include "platform/startup.hpp"
#include "platform/window.hpp"

int main(int, char**) {
    platform::startup::mark("loaded");
    // Past a file-size limit (ulimit -f) a write fails with its error; the window stays.
    kit::fs::survive_file_limit();
    desk::system::begin_login_path();
    platform::startup::mark("login PATH asked");
    platform::WindowOptions options;
    options.icon = login::art::mark();
    int status = platform::run(options, [](platform::CreationContext& cc) {
        std::shared_ptr<app::App> app = app::App::create(cc.ui, cc.has_gl);
        app->web_host = platform::webkit_host(cc.window, browser::data_dir());
        platform::AppHooks hooks;
        hooks.clear_color = [app] { return app->clear_color(); };
        hooks.frame = [app](ui::Ui& ui) { app->frame(ui); };
        hooks.on_exit = [app](bool has_gl) { app->on_exit(has_gl); };
        return hooks;
    });
    desk::system::end_login_path();
    return status;
}
