#pragma once
// A scripted web server on 127.0.0.1 for the two-step upload that burst receive makes: it
// accepts the first request with a name for the upload, reads the second request and its
// counted body, and gives the verdict. One connection at a time, on a thread of its own.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace testing_support {

class HttpPeer {
 public:
  // The final response to one upload.
  struct Verdict {
    int return_code = 0;
    long call_no = 0;   // 0: no Call-No line
    bool held = false;  // wait for Release() before answering
  };
  struct Upload {
    std::string first_head;   // the first request, up to its empty line
    std::string second_head;  // the second request's head
    std::string body;
  };

  // Upload i gets verdicts[i]; later ones get the last verdict.
  explicit HttpPeer(std::vector<Verdict> verdicts);
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  int port() const { return port_; }
  // Waits until n upload bodies have been read; false after timeout.
  bool WaitForBodies(size_t n, std::chrono::milliseconds timeout);
  std::vector<Upload> Uploads() const;
  // Lets a held verdict go out. A held verdict goes out by itself after 20 s, so that a
  // program that never lets the test go on cannot hang it; held_too_long() then tells.
  void Release();
  bool held_too_long() const;
  // True once every received upload has had its verdict sent.
  bool AllAnswered() const;

 private:
  void Serve();
  void ServeOne(int sock);

  base::UniqueFd listener_;
  int port_ = 0;
  std::vector<Verdict> verdicts_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Upload> uploads_;
  size_t answered_ = 0;
  bool released_ = false;
  bool held_too_long_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: started once everything above is set
};

}  // namespace testing_support
