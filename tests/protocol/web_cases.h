#pragma once
// The WEB sub-commands in a row with their replies, against a fresh test web server and a
// work directory that holds up.txt: each one's upload or fetch is what the next one finds.
// The plain run and the TLS run ask the same and must get the same.
#include <string>
#include <vector>

#include "line_fixture.h"

namespace testing_support {

struct WebCase {
  std::string body;
  std::string reply;
};

inline std::vector<WebCase> WebSubCommandCases() {
  return {
      {"WEB,,,,SEND,up.txt", Reply('0', "WEB RETURN: 0,CALL,1")},
      {"WEB,,,,RECV,back.txt,up.txt", Reply('0', "WEB RETURN: 0")},
      {"WEB,,,,ORDER,up.txt,order.txt", Reply('0', "WEB RETURN: 0,CALL,2")},
      {"WEB,,,,DIR,list.txt,.", Reply('0', "WEB RETURN: 0")},
      {"WEB,,,,COPY,up.txt,copy.txt", Reply('0', "WEB RETURN: 0")},
      {"WEB,,,,APPEND,up.txt,copy.txt", Reply('0', "WEB RETURN: 0")},
      {"WEB,,,,DELETE,up.txt", Reply('0', "WEB RETURN: 0")},
      {"WEB,,,,LOAD,report,today", Reply('0', "WEB RETURN: 0")},
      {"WEB,,,,RECV,gone.txt,missing.txt", Reply('1', "WEB RETURN: 3")},
  };
}

}  // namespace testing_support
