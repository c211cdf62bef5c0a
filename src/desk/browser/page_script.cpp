// The page script: `window.__wk`, which numbers a page's interactive elements, reads the page, points
// at, clicks, types into and scrolls it, and draws the agent's gliding cursor. It runs in the view's
// isolated world, both as the main frame's start script and before every evaluation; DOM nodes and
// events are shared with the page, its globals and prototypes are not. The numbers live only in this
// world's memory, so the page can neither read them nor move one onto another element.
#include "desk/browser/browser.hpp"

namespace browser {

// Builds one object inside a closure and leaves it on window, so its methods share the numbered
// elements, the cursor and the document token. A caller runs read first, which fills the list,
// then passes a number from it to point, click or type, which look it up through find. The guard
// at the top makes running the script again in the same world do nothing, so the numbers survive
// from one evaluation to the next. Methods return text at once, while glides and scrolling go on
// afterwards in timers and animations.
const std::string_view PAGE_SCRIPT = R"JS(if (!window.__wk) {
  window.__wk = (() => {
    const SELECTOR = "a[href],button,input:not([type=hidden]),textarea,select,[role=button],[role=link]," +
      "[role=tab],[role=checkbox],[role=menuitem],[contenteditable=true],summary";
    const MAX_ELEMENTS = 150, MAX_LABEL = 80, MAX_TEXT = 12000, MAX_TITLE = 300, MAX_TYPE = 24, MAX_URL = 2000;
    const GLIDE_MS = 600, POINT_DELAY_MS = 250, SCROLL_DELAY_MS = 350;
    const EASING = "cubic-bezier(.22,.9,.24,1)";
    const SVG_NS = "http://www.w3.org/2000/svg";
    // A rounded arrow whose tip sits at (128, 98) of the 512 box, where the transform offsets put the point.
    const ARROW = "M128 98 L128 428 Q128 446 142 434 L214 368 L262 468 Q268 480 280 475 L318 459 " +
      "Q330 453 325 441 L278 342 L374 338 Q392 337 379 324 L142 88 Q128 76 128 98 Z";

    const vw = () => window.innerWidth;
    const vh = () => window.innerHeight;

    const visible = (el) => {
      const r = el.getBoundingClientRect();
      if (!(r.width > 2 && r.height > 2)) return false;
      const cs = getComputedStyle(el);
      if (cs.visibility === "hidden" || cs.display === "none") return false;
      return r.bottom > 0 && r.right > 0 && r.top < vh() && r.left < vw();
    };

    const label = (el) => {
      const choices = [el.getAttribute("aria-label"), el.innerText, el.value, el.placeholder, el.title, el.name, el.alt];
      let s = "";
      for (const c of choices) {
        if (typeof c === "string" && c.length > 0) { s = c; break; }
      }
      return s.replace(/[\s\x00-\x1f\x7f-\x9f]+/g, " ").trim().slice(0, MAX_LABEL);
    };

    const line = (el, n) => {
      const type = typeof el.type === "string" && el.type !== "" ? "[" + el.type.slice(0, MAX_TYPE) + "]" : "";
      return "[" + n + "] " + el.tagName.toLowerCase() + type + " " + label(el);
    };

    // Element n of the last read is numbered[n - 1]; a new document starts a new world with none.
    let numbered = [];
    const find = (n) => {
      const el = Number.isInteger(n) && n >= 1 ? numbered[n - 1] : undefined;
      return el && el.isConnected ? el : null;
    };
    // Tells this document and address from what showed before, so a wait for a navigation knows when
    // it arrived (a jump within the page changes only the address).
    const doc = Math.random().toString(36).slice(2) + Date.now().toString(36);

    // ---- the cursor
    let cursor = null, picture = null;
    const startAt = () => [vw() / 2, vh() / 3];
    const place = (p) => "translate(" + (p[0] - 6.5) + "px, " + (p[1] - 5) + "px)";
    const important = (el, props) => {
      for (const [k, v] of props) el.style.setProperty(k, v, "important");
    };

    const ensureCursor = () => {
      if (cursor && cursor.isConnected) return cursor;
      const c = document.createElement("div");
      c.id = "__wk_cursor";
      important(c, [["all", "initial"], ["position", "fixed"], ["left", "0"], ["top", "0"], ["width", "26px"],
        ["height", "26px"], ["z-index", "2147483647"], ["pointer-events", "none"],
        ["filter", "drop-shadow(0 2px 5px rgba(0, 0, 0, 0.45))"], ["will-change", "transform"]]);
      const svg = document.createElementNS(SVG_NS, "svg");
      svg.setAttribute("width", "26");
      svg.setAttribute("height", "26");
      svg.setAttribute("viewBox", "0 0 512 512");
      important(svg, [["display", "block"], ["width", "26px"], ["height", "26px"]]);
      const path = document.createElementNS(SVG_NS, "path");
      path.setAttribute("d", ARROW);
      path.setAttribute("fill", "#b2c5f6");
      path.setAttribute("stroke", "#2b4fbf");
      path.setAttribute("stroke-width", "14");
      path.setAttribute("stroke-linejoin", "round");
      svg.appendChild(path);
      c.appendChild(svg);
      // Normal priority, so that the glide animation can move it (important values beat animations).
      c.style.setProperty("transform", place(window.__wk_at || startAt()));
      document.documentElement.appendChild(c);
      cursor = c;
      picture = svg;
      return c;
    };

    const glide = (x, y) => {
      const c = ensureCursor();
      const from = window.__wk_at || startAt();
      try {
        c.animate([{ transform: place(from) }, { transform: place([x, y]) }],
                  { duration: GLIDE_MS, easing: EASING, fill: "forwards" });
      } catch (e) {}
      c.style.setProperty("transform", place([x, y]));
      window.__wk_at = [x, y];
    };

    const clickRing = () => {
      const p = window.__wk_at || [vw() / 2, vh() / 2];
      const ring = document.createElement("div");
      important(ring, [["position", "fixed"], ["left", (p[0] - 18) + "px"], ["top", (p[1] - 18) + "px"],
        ["width", "36px"], ["height", "36px"], ["margin", "0"], ["padding", "0"], ["border", "2px solid #4b7bff"],
        ["border-radius", "50%"], ["box-sizing", "border-box"], ["background", "transparent"],
        ["pointer-events", "none"], ["z-index", "2147483646"]]);
      document.documentElement.appendChild(ring);
      let gone = false;
      const remove = () => { if (!gone) { gone = true; ring.remove(); } };
      try {
        const a = ring.animate([{ transform: "scale(0.3)", opacity: 0.9 }, { transform: "scale(1.4)", opacity: 0 }],
                               { duration: 500, easing: "ease-out" });
        a.onfinish = remove;
      } catch (e) {}
      setTimeout(remove, 600);
      ensureCursor();
      try {
        picture.animate([{ transform: "scale(1)" }, { transform: "scale(0.8)" }, { transform: "scale(1)" }],
                        { duration: 220 });
      } catch (e) {}
    };

    const setValue = (el, text) => {
      if (el.isContentEditable) { el.textContent = text; return; }
      // The element kind's own setter, so page frameworks that wrap the value property see the change.
      const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype
        : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype
        : el instanceof HTMLInputElement ? HTMLInputElement.prototype : null;
      const desc = proto && Object.getOwnPropertyDescriptor(proto, "value");
      if (desc && desc.set) desc.set.call(el, text); else el.value = text;
    };

    return {
      read() {
        const lines = [];
        numbered = [];
        for (const el of document.querySelectorAll(SELECTOR)) {
          if (lines.length >= MAX_ELEMENTS) break;
          if (!visible(el)) continue;
          numbered.push(el);
          lines.push(line(el, numbered.length));
        }
        const body = document.body;
        const text = (body ? body.innerText : "").replace(/\n{3,}/g, "\n\n").slice(0, MAX_TEXT);
        let anchor = null;
        for (const el of document.querySelectorAll("h1,h2,main,article")) {
          if (visible(el)) { anchor = el; break; }
        }
        if (anchor) {
          const r = anchor.getBoundingClientRect();
          glide(Math.min(r.left + 40, vw() - 40), Math.max(r.top + Math.min(r.height / 2, 40), 20));
        } else {
          glide(vw() / 2, vh() / 3);
        }
        return JSON.stringify({ url: location.href.slice(0, MAX_URL), title: String(document.title).slice(0, MAX_TITLE),
                                elements: lines, text: text });
      },
      doc() { return doc + " " + location.href; },
      point(n) {
        const el = find(n);
        if (!el) return "missing";
        el.scrollIntoView({ block: "center", inline: "center", behavior: "smooth" });
        setTimeout(() => {
          const r = el.getBoundingClientRect();
          glide(r.left + r.width / 2, r.top + r.height / 2);
        }, POINT_DELAY_MS);
        return "ok";
      },
      show() {
        const p = window.__wk_at || startAt();
        glide(p[0], p[1]);
        return "ok";
      },
      click(n) {
        const el = find(n);
        if (!el) return "missing";
        const name = label(el);
        clickRing();
        el.focus();
        el.click();
        return "clicked " + name;
      },
      type(n, text, submit) {
        const el = find(n);
        if (!el) return "missing";
        const name = label(el);
        clickRing();
        el.focus();
        setValue(el, text);
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new Event("change", { bubbles: true }));
        if (submit) {
          el.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", code: "Enter", bubbles: true }));
          const form = el.form;
          if (form instanceof HTMLFormElement) {
            // Through the prototype: a control named "submit" shadows the form's own method.
            if (typeof HTMLFormElement.prototype.requestSubmit === "function") HTMLFormElement.prototype.requestSubmit.call(form);
            else HTMLFormElement.prototype.submit.call(form);
          }
        }
        return "typed into " + name;
      },
      scroll(dy) {
        glide(vw() * 0.6, vh() * (dy > 0 ? 0.62 : 0.38));
        setTimeout(() => window.scrollBy({ top: dy, behavior: "smooth" }), SCROLL_DELAY_MS);
        return "scrolled";
      },
    };
  })();
})JS";

}  // namespace browser
