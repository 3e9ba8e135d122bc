#pragma once
// The page script both start-up subjects run at document start: it reports
// marks with the wall-clock time in milliseconds (performance.timeOrigin +
// now), which the benchmark compares with its own clock read just before
// exec. `send` is the subject's way of handing a mark (a JSON text) to its
// native side, which writes it as one line on standard output.
//
// Marks: "script" (the start page's first script), "paint" (the second
// animation frame once the body holds an element: the first drawn with
// content), "load" (its load event), "signin" (the sign-in e-mail field
// enabled and handled by the page's scripts).
#include <string>
#include <string_view>

namespace gs::bench {

inline std::string start_probe(std::string_view send) {
    return "(() => {\n  const send = " + std::string(send) + R"JS(;
  const at = () => performance.timeOrigin + performance.now();
  const mark = (name, extra = {}) => send(JSON.stringify({ name, at: at(), ...extra }));
  mark("script");
  window.addEventListener("load", () => mark("load"));
  const usable = () => {
    const field = document.querySelector('.login-form input[type="email"]');
    return !!field && !field.disabled && !field.closest("fieldset:disabled") &&
      Object.keys(field).some((k) => k.startsWith("__reactProps"));
  };
  // The first frame drawn with content: the frame after the one in which the body first has an element.
  const frame = () => {
    if (document.body && document.body.childElementCount > 0) requestAnimationFrame(() => mark("paint"));
    else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const poll = () => {
    if (!usable()) return void setTimeout(poll, 2);
    mark("signin");
  };
  poll();
})();
)JS";
}

}  // namespace gs::bench
