/*
 * Checks the bridge without a browser, by handing it message texts and comparing its replies.
 * `sample` builds the bridge the tests share in shape: one function with a fixed result, one that
 * records its arguments and one that throws. The tests cover answered calls, messages that get no
 * answer, and the names in the generated script.
 */
#include "ui/bridge.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace qc {
namespace {

using nlohmann::json;

// The bridge keeps the pointer `lastParams`, so the pointed-to value must outlive every call made
// through it.
ScriptBridge sample(json* lastParams) {
  ScriptBridge bridge;
  bridge.bind("companionState", [](const json&) { return json{{"version", "0.11.4"}, {"pages", 3}}; });
  bridge.bind("companionCommand", [lastParams](const json& params) {
    *lastParams = params;
    return params.size() == 1 && params[0] == "watch";
  });
  bridge.bind("broken", [](const json&) -> json { throw std::runtime_error("잘못된 요청"); });
  return bridge;
}

TEST(ScriptBridge, CallsAreAnsweredByIdWithTheResultOrTheError) {
  json params;
  const ScriptBridge bridge = sample(&params);
  struct Case {
    std::string message;
    json reply;
  };
  const Case cases[] = {
      {R"({"id":1,"method":"companionState","params":[]})",
       {{"id", 1}, {"result", {{"version", "0.11.4"}, {"pages", 3}}}}},
      {R"({"id":2,"method":"companionCommand","params":["watch"]})", {{"id", 2}, {"result", true}}},
      {R"({"id":3,"method":"companionCommand","params":["reboot"]})", {{"id", 3}, {"result", false}}},
      // Arguments that are not a list count as none.
      {R"({"id":4,"method":"companionCommand","params":"watch"})", {{"id", 4}, {"result", false}}},
      {R"({"id":5,"method":"companionCommand"})", {{"id", 5}, {"result", false}}},
      {R"({"id":6,"method":"nothing","params":[]})", {{"id", 6}, {"error", "unknown function"}}},
      {R"({"id":7,"params":[]})", {{"id", 7}, {"error", "unknown function"}}},
      {R"({"id":8,"method":"broken","params":[]})", {{"id", 8}, {"error", "잘못된 요청"}}},
  };
  for (const auto& c : cases) {
    const auto reply = bridge.answer(c.message);
    ASSERT_TRUE(reply) << c.message;
    // Compared as parsed JSON, so key order and spacing in the reply do not matter.
    EXPECT_EQ(json::parse(*reply), c.reply) << c.message;
  }
  // Call 5 was the last to reach the recording function: 6 and 7 find no function, and 8 runs
  // `broken`.
  EXPECT_EQ(params, json::array());  // the last call above had no arguments
}

TEST(ScriptBridge, MessagesThatAreNotCallsGetNoAnswer) {
  json params;
  const ScriptBridge bridge = sample(&params);
  // The last text is well formed with an integer id, so only its length turns it away: 65536
  // letters plus the wrapping exceed the limit of 65536.
  const std::string notCalls[] = {
      "",
      "companionState",
      "[1,2]",
      R"({"method":"companionState"})",
      R"({"id":"1","method":"companionState"})",
      R"({"id":1.5,"method":"companionState"})",
      R"({"id":1,"method":"companionState")",
      R"({"id":1,"method":"companionState","params":[")" + std::string(kBridgeMessageLimit, 'x') + "\"]}",
  };
  for (const auto& m : notCalls) EXPECT_FALSE(bridge.answer(m)) << m.substr(0, 80);
}

TEST(ScriptBridge, TheScriptDefinesEachBoundName) {
  json params;
  const std::string script = sample(&params).script();
  // The names come out in the map's sorted order, not the order in which `sample` binds them.
  EXPECT_NE(script.find(R"(["broken","companionCommand","companionState"])"), std::string::npos) << script;
  EXPECT_NE(script.find("window.chrome && window.chrome.webview"), std::string::npos);
}

}  // namespace
}  // namespace qc
