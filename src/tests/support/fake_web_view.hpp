// A web view and host without WebKit for headless tests: records what the panel asked of the view and
// answers evaluations through a script the test gives.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_view.hpp"

namespace testsupport {

struct FakeWebState {
    std::mutex mu;
    std::vector<std::string> loads;
    std::vector<std::string> evals;    // without a result
    std::vector<std::string> scripts;  // evaluated for their value
    std::optional<std::string> url;    // what url() gives; nothing makes it fail
    std::optional<std::string> load_error;
    std::optional<ui::Rect> bounds;
    bool visible = true;
    int focus_calls = 0, reloads = 0;
    int page_focus_calls = 0;  // the page was given the keyboard
    platform::LoadState load;           // what load_state() gives
    // A load commits its page at once; otherwise it begins and never gets an answer.
    bool instant_loads = true;
    // Runs with the counters for each script run without a result (a step in the history).
    std::function<void(platform::LoadState&)> after_eval;
    // The value of a script as JSON text; nothing drops the script unanswered.
    std::function<std::optional<std::string>(const std::string& script)> answer;
};

class FakeWebView final : public platform::WebView {
  public:
    explicit FakeWebView(std::shared_ptr<FakeWebState> s) : s_(std::move(s)) {}

    kit::Status eval(const std::string& script) override {
        std::lock_guard lk(s_->mu);
        s_->evals.push_back(script);
        if (s_->after_eval) s_->after_eval(s_->load);
        return {};
    }
    void eval_with(const std::string& script, std::function<void(std::string)> done) override {
        std::function<std::optional<std::string>(const std::string&)> answer;
        {
            std::lock_guard lk(s_->mu);
            s_->scripts.push_back(script);
            answer = s_->answer;
        }
        if (!answer) return;
        if (auto value = answer(script)) done(*value);
    }
    kit::Status load(const std::string& url) override {
        std::lock_guard lk(s_->mu);
        s_->loads.push_back(url);
        if (s_->load_error) return kit::err(*s_->load_error);
        ++s_->load.started;
        if (s_->instant_loads)
            ++s_->load.committed;
        else
            s_->load.loading = true;
        return {};
    }
    void reload() override { ++s_->reloads; }
    void focus_parent() override { ++s_->focus_calls; }
    void focus() override { ++s_->page_focus_calls; }
    void set_bounds(const ui::Rect& rect) override { s_->bounds = rect; }
    void set_visible(bool visible) override { s_->visible = visible; }
    kit::Result<std::string> url() override {
        std::lock_guard lk(s_->mu);
        if (!s_->url) return kit::err("no page");
        return *s_->url;
    }

    platform::LoadState load_state() override {
        std::lock_guard lk(s_->mu);
        return s_->load;
    }

  private:
    std::shared_ptr<FakeWebState> s_;
};

class FakeWebHost final : public platform::WebHost {
  public:
    kit::Result<std::unique_ptr<platform::WebView>> create(const platform::WebViewSpec& spec) override {
        specs.push_back(spec);
        if (fail) return kit::err(*fail);
        auto view = std::make_unique<FakeWebView>(state);
        if (!spec.url.empty()) (void)view->load(spec.url);  // as the real host starts a view on its page
        return std::unique_ptr<platform::WebView>(std::move(view));
    }
    void clear_data(std::function<void(kit::Status)> done) override { clears.push_back(std::move(done)); }
    void prepare() override { ++prepared; }

    int prepared = 0;  // times asked to ready the engine
    std::shared_ptr<FakeWebState> state = std::make_shared<FakeWebState>();
    std::optional<std::string> fail;           // the creation error to give
    std::vector<platform::WebViewSpec> specs;  // one per creation attempt
    std::vector<std::function<void(kit::Status)>> clears;  // one per clear asked; the test completes them
};

}  // namespace testsupport
