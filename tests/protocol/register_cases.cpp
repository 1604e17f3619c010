#include "register_cases.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "line_fixture.h"
#include "support/temp_dir.h"

namespace testing_support {

void ExpectRegisterRecordsOnlyNamesThatReadBack(
    const std::function<std::string(const std::string&)>& ask, const RelaySend& relay,
    const std::string& work, const std::string& server_dir) {
  const struct {
    std::string odd, plain;
  } cases[] = {{"a;b.txt", "a"}, {"c.txt ", "c.txt"}};
  for (const auto& c : cases) {
    for (const std::string& name : {c.odd, c.plain}) WriteFile(work + name, "<" + name + ">");
    // Each goes up under the plain name, so the server's file tells which one came.
    const std::string on_server = server_dir + c.plain;
    for (const std::string& name : {c.plain, c.odd, c.plain}) {
      EXPECT_EQ(ask(relay.send + name + "," + c.plain), Reply('0', relay.sent)) << name;
      EXPECT_EQ(ReadFile(on_server), "<" + name + ">");
      ::unlink(on_server.c_str());
    }
    EXPECT_EQ(ask(relay.send + c.plain + "," + c.plain), Reply('0', relay.already));
    EXPECT_FALSE(Exists(on_server));
  }
}

}  // namespace testing_support
