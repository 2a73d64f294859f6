/*
 * Turns a JSON text from the page into a call of a bound function, and the outcome into a JSON
 * reply. `bind` fills a name table; `answer` finds the function there, runs it and packs its
 * result or error under the caller's id, while `script` writes the same names into JavaScript. A
 * name bound after `script` has run is answered but missing from that text.
 */
#include "ui/bridge.h"

#include <exception>
#include <utility>

namespace qc {

using nlohmann::json;

void ScriptBridge::bind(const std::string& name, Function f) { functions_[name] = std::move(f); }

std::optional<std::string> ScriptBridge::answer(std::string_view message) const {
  if (message.size() > kBridgeMessageLimit) return std::nullopt;
  // With exceptions off, a syntax error gives a discarded value, which the object check below
  // turns away.
  const json call = json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object()) return std::nullopt;
  const auto id = call.find("id");
  if (id == call.end() || !id->is_number_integer()) return std::nullopt;

  json reply = {{"id", *id}};
  const auto method = call.find("method");
  // The string check must precede `get`, which would throw here, outside the `try`; a missing or
  // non-text method ends as an unknown function.
  const auto found = method != call.end() && method->is_string() ? functions_.find(method->get<std::string>())
                                                                  : functions_.end();
  if (found == functions_.end()) {
    reply["error"] = "unknown function";
  } else {
    const auto params = call.find("params");
    const json args = params != call.end() && params->is_array() ? *params : json::array();
    try {
      reply["result"] = found->second(args);
    } catch (const std::exception& e) {
      reply["error"] = e.what();
    } catch (...) {
      reply["error"] = "failed";
    }
  }
  // An exception's text may hold bytes that are not UTF-8: `replace` writes U+FFFD for them, where
  // the default handler would throw.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

void bindPageFunctions(ScriptBridge& bridge, std::function<void()> answered, std::function<std::string()> state,
                       std::function<bool(const std::string&)> command) {
  bridge.bind("companionState", [answered = std::move(answered), state = std::move(state)](const json&) {
    // Runs first, so it is told even when `state` throws or its text does not parse; either
    // exception becomes the call's error in `answer`.
    answered();
    return json::parse(state());
  });
  bridge.bind("companionCommand", [command = std::move(command)](const json& params) {
    return params.size() == 1 && params[0].is_string() && command(params[0].get<std::string>());
  });
}

std::string ScriptBridge::script() const {
  json names = json::array();
  for (const auto& [name, f] : functions_) names.push_back(name);
  // The promises wait in a map by call id; an answer without a waiting call is ignored.
  return R"js((() => {
  "use strict";
  const host = window.chrome && window.chrome.webview;
  if (!host) return;
  const waiting = new Map();
  let next = 0;
  host.addEventListener("message", (event) => {
    const m = event.data;
    if (!m || typeof m !== "object" || !waiting.has(m.id)) return;
    const call = waiting.get(m.id);
    waiting.delete(m.id);
    if ("error" in m) call.reject(new Error(String(m.error)));
    else call.resolve(m.result);
  });
  for (const name of )js" +
         names.dump() + R"js() {
    window[name] = (...params) => new Promise((resolve, reject) => {
      const id = ++next;
      waiting.set(id, { resolve, reject });
      try {
        host.postMessage(JSON.stringify({ id, method: name, params }));
      } catch (err) {
        waiting.delete(id);
        reject(err);
      }
    });
  }
})();
)js";
}

}  // namespace qc
