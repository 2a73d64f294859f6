#pragma once
// The page's native functions. The page sees each bound name as a function returning a promise;
// underneath, a small script added at document creation posts each call as a web message
//   {"id": 7, "method": "companionState", "params": []}
// and the host answers with a JSON message
//   {"id": 7, "result": …}   or   {"id": 7, "error": "…"}
// which the script matches to the waiting promise by its id.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qc {

// Messages longer than this are not calls of our page and are dropped unread.
inline constexpr std::size_t kBridgeMessageLimit = 64 * 1024;

class ScriptBridge {
 public:
  // A native function: the call's arguments in, the result out (any JSON value). An exception
  // becomes the call's error.
  using Function = std::function<nlohmann::json(const nlohmann::json& params)>;

  void bind(const std::string& name, Function f);

  // The answer to one message of the page, or nothing for a message that is not a call (not
  // JSON, no numeric id, too long). A call of an unbound name is answered with an error.
  std::optional<std::string> answer(std::string_view message) const;

  // The script that defines the bound names on the page.
  std::string script() const;

 private:
  std::map<std::string, Function, std::less<>> functions_;
};

// Binds the status page's two functions: "companionState" answers the status record (JSON
// text, as statusJSON writes it) after telling `answered`; "companionCommand" passes its text
// argument to `command` and answers its verdict (false for anything but one text argument).
void bindPageFunctions(ScriptBridge& bridge, std::function<void()> answered, std::function<std::string()> state,
                       std::function<bool(const std::string&)> command);

}  // namespace qc
