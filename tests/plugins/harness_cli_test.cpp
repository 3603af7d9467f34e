// `halvetrix-harness --plugins`: the console commands over JSON lines against a real plugin.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "lib/json.hpp"
#include "plugin_host.hpp"

namespace {

namespace fs = std::filesystem;
using hx::Json;

TEST(PluginHarnessCli, EvaluatesInARunningPlugin) {
  const std::string program = HX_BINARY_DIR "/tests/halvetrix-harness";
  ASSERT_TRUE(fs::exists(program)) << "build halvetrix-harness first: " << program;
  hx::test::PluginHost host;  // for its folders
  host.write_plugin("abc", "");
  const fs::path input = host.plugin_data().parent_path() / "input.jsonl";
  {
    // The stream lives in its own block, so it is closed and its lines are on disk before the
    // program reads them.
    std::ofstream in(input);
    in << R"({"start":"abc"})" << "\n" << R"({"wait_loaded":"abc"})" << "\n";
    // The last code is 20,001 spaces, which is refused for its length before it gets to the
    // console; that is why it leaves no "> " line in the log.
    for (const std::string& code : std::vector<std::string>{"1 + 2", "x = 5", std::string(20'001, ' ')})
      in << Json{{"call", "plugin_eval"}, {"args", {{"id", "abc"}, {"code", code}}}}.dump() << "\n";
    in << R"({"call":"plugin_eval","args":{"id":"nobody","code":"1"}})" << "\n" << R"({"stop":"abc"})" << "\n";
  }
  // The command goes through a shell, so the paths stand in single quotes and must not contain one
  // themselves.
  const std::string command = program + " --plugins '" + host.plugins_folder().string() + "' '" +
                              host.plugin_data().string() + "' < '" + input.string() + "'";
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::vector<std::string> answers, repl;
  char buf[65536];
  // Each line is parsed by itself and has to fit the buffer, or the parser would get half a line.
  // Answers and errors go into one list, which keeps them in the order of the calls.
  while (std::fgets(buf, sizeof buf, out)) {
    auto line = Json::parse(buf);
    if (line.contains("answer")) answers.push_back(line["answer"].dump());
    if (line.contains("error")) answers.push_back("error: " + line["error"].get<std::string>());
    if (line.value("name", "") == "plugin://log" && line["payload"]["entry"]["source"] == "repl")
      repl.push_back(line["payload"]["entry"]["message"].get<std::string>());
  }
  // pclose waits for the program to end. Refused calls are ordinary answers, so the exit status is
  // still 0.
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_EQ(answers, (std::vector<std::string>{R"({"ok":true,"output":"3"})", R"j({"ok":true,"output":"(no value)"})j",
                                               "error: That's too long to type into the console.",
                                               "error: That plugin isn't running. Enable it first."}));
  EXPECT_EQ(repl, (std::vector<std::string>{"> 1 + 2", "3", "> x = 5", "(no value)"}));
}

}  // namespace
