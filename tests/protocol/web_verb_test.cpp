// The terminal's WEB verb through the real program, against the test web server on loopback:
// the sub-commands with their defaults and path modes, the requests as the server received
// them, names that must not change a request, and a numbered line's listing.
#include <sys/stat.h>

#include <memory>

#include "line_fixture.h"
#include "support/web_server.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

class WebVerb : public LineTest {
 protected:
  // The server has to be running before the INI file is written, because its port is known only
  // then. Extra arguments go to the program's command line.
  void StartWith(std::vector<std::string> server_options = {},
                 const std::vector<std::string>& args = {}) {
    server_ = std::make_unique<WebServer>(server_options);
    ::mkdir((home_ / "work").c_str(), 0755);
    WriteFile(home_ / "work/up.txt", "relayed bytes");
    timings_ = "call.read=1000,http.step_pause=1,http.receive=5000";
    // The slash binds tighter than the plus, so the whole literal is first joined to the home path
    // and "workdir=" is then put in front.
    Start("workdir=" + home_ / "work/\r\niphost=127.0.0.1\r\nipport=" +
              std::to_string(server_->port()) + "\r\nipuser=dock\r\nlogfile=append\r\n",
          args);
  }
  std::unique_ptr<WebServer> server_;
};

TEST_F(WebVerb, SubCommandsAndReplies) {
  StartWith();
  // The rows run in order within one call and build on each other: SEND puts up.txt on the server,
  // RECV, ORDER, COPY and APPEND use it, and DELETE removes it. The three empty fields take host,
  // port and user from the INI file; the last row names port 1 instead and gets 99.
  const struct {
    std::string body, reply;
  } cases[] = {
      {"WEB,,,,SEND,up.txt", Reply('0', "WEB RETURN: 0,CALL,1")},
      {"WEB,,,,RECV,back.txt,up.txt", Reply('0', "WEB RETURN: 0")},
      {"WEB,,,,ORDER,up.txt,order.txt", Reply('0', "WEB RETURN: 0,CALL,2")},
      {"WEB,,,,DIR,list.txt,.", Reply('0', "WEB RETURN: 0")},
      {"WEB,,,,COPY,up.txt,copy.txt", Reply('0', "WEB RETURN: 0")},
      {"WEB,,,,APPEND,up.txt,copy.txt", Reply('0', "WEB RETURN: 0")},
      {"WEB,,,,DELETE,up.txt", Reply('0', "WEB RETURN: 0")},
      {"WEB,,,,LOAD,report,today", Reply('0', "WEB RETURN: 0")},
      {"WEB,,,,RECV,gone.txt,missing.txt", Reply('1', "WEB RETURN: 3")},
      {"WEB,,,,LIST", Reply('1', "INVALID COMMAND")},
      {"WEB,127.0.0.1,1,,RECV,x.txt", Reply('1', "WEB RETURN: 99")},
  };
  for (const auto& c : cases) EXPECT_EQ(Ask(c.body, 600, 15s), c.reply) << c.body;
  EXPECT_EQ(ReadFile(home_ / "work/back.txt"), "relayed bytes");
  // COPY wrote the 13 bytes once and APPEND added them again.
  EXPECT_EQ(ReadFile(server_->root() + "copy.txt"), "relayed bytesrelayed bytes");
  EXPECT_FALSE(Exists(server_->root() + "up.txt"));
  EXPECT_NE(ReadFile(home_ / "work/list.txt").find(" up.txt\n"), std::string::npos);
  // A download that fails must not leave an empty local file behind.
  EXPECT_FALSE(Exists(home_ / "work/gone.txt"));
  EXPECT_TRUE(server_->WaitForEvent("exec report with parameters [today]", 5s)) << server_->Events();
  const std::vector<std::string> requests = server_->Requests();
  // Stops here if there are too few requests, as the index below would run past the end. The
  // upload accounts for the first two, so the first RECV is at index 2.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[2], "GET /file=up.txt&userid=dock HTTP/1.1\r\nHost: 127.0.0.1 \r\n"
                         "User-Agent: vrq 1.00 \r\nKRV-CMD: 1 \r\n\r\n");
  EXPECT_TRUE(SeeOutput("WEB RECV back.txt up.txt")) << "the normal-mode log line";
}

TEST_F(WebVerb, NamesCannotChangeTheRequest) {
  StartWith();
  WriteFile(server_->root() + "a b&c#d.txt", "odd name");
  // Space, ampersand and hash are sent as %20, %26 and %23. A bare ampersand would end the file
  // name and begin another parameter.
  EXPECT_EQ(Ask("WEB,,,,RECV,odd.txt,a b&c#d.txt", 600, 15s), Reply('0', "WEB RETURN: 0"));
  EXPECT_EQ(ReadFile(home_ / "work/odd.txt"), "odd name");
  // The text after the ampersand stays part of the name, so the server looks for a file that does
  // not exist, and the user remains dock.
  EXPECT_EQ(Ask("WEB,,,,DELETE,x.txt&userid=root", 600, 15s), Reply('1', "WEB RETURN: 3"));
  const std::vector<std::string> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
            "GET /file=a%20b%26c%23d.txt&userid=dock HTTP/1.1");
  EXPECT_EQ(requests[1].substr(0, requests[1].find("\r\n")),
            "POST /delete=x.txt%26userid%3Droot&userid=dock HTTP/1.1");
}

TEST_F(WebVerb, NumberedLineListing) {
  StartWith({}, {"-Z2"});
  EXPECT_EQ(Ask("WEB,,,,DIR,list,.", 600, 15s), Reply('0', "WEB RETURN: 0"));
  // With -Z2 the name list from the command is extended to listZDIR3, whose final digit is one
  // above the number given.
  EXPECT_TRUE(Exists(home_ / "work/listZDIR3"));
}

}  // namespace
