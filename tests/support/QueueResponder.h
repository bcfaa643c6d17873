// A scripted stand-in for the daemon on its queues: it reads every request
// that arrives on the daemon's queue and answers it on the providers' reply
// queue with the status the script gives (0 by default).
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TempRoot.h"

namespace mivartest {

// One request as it arrived on the daemon's queue (the 40 bytes of text).
struct Request {
  // Numbers are little-endian. Items start at byte 7 and take seven bytes each, so i must be 0 to
  // 4: item 4's value ends at byte 39, the last one.
  unsigned char text[40];
  int Cmd() const { return text[0] | (text[1] << 8); }
  int Source() const { return text[2] | (text[3] << 8); }
  int Count() const { return text[5]; }
  int Group() const { return text[6]; }
  int Register(int i) const { return text[7 + 7 * i + 1]; }
  // The cast restores the sign: bytes FF FF give 65535, then -1.
  int Value(int i) const { return int16_t(text[7 + 7 * i + 3] | (text[7 + 7 * i + 4] << 8)); }
};

class Responder {
 public:
  // Both queues are opened before the thread starts, since Run uses their ids without a lock.
  explicit Responder(const TempRoot& root) {
    in_ = Open(root.At("/home/divudazorivEdo/Msg_MIVArApp.txt"));
    out_ = Open(root.At("/home/divudazorivEdo/Msg_MIVArWsman.txt"));
    thread_ = std::thread([this] { Run(); });
  }
  ~Responder() {
    struct {
      long mtype;
      unsigned char text[40];
    } stop{kStopType, {}};
    // The stop message joins the same queue, so requests sent earlier are still answered before
    // the thread ends.
    msgsnd(in_, &stop, sizeof stop.text, 0);
    thread_.join();
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // The script runs on the responder's thread with m_ held, so it must not call SetScript,
  // Requests or Clear, which would deadlock.
  void SetScript(std::function<int(const Request&)> s) {
    std::lock_guard<std::mutex> l(m_);
    script_ = std::move(s);
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> l(m_);
    return requests_;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(m_);
    requests_.clear();
  }

 private:
  static constexpr long kStopType = 99;
  static int Open(const std::string& keyFile) {
    // ftok needs an existing key file, and the 42 must match the one TempRoot's destructor uses to
    // remove the queues.
    key_t k = ftok(keyFile.c_str(), 42);
    EXPECT_NE(k, -1) << keyFile;
    int id = msgget(k, IPC_CREAT | 0666);
    EXPECT_NE(id, -1);
    return id;
  }
  void Run() {
    for (;;) {
      struct {
        long mtype;
        unsigned char text[40];
      } msg{};
      // Type 0 takes the oldest message of any type. MSG_NOERROR cuts a longer one to 40 bytes
      // instead of failing; a shorter one leaves zeros behind it.
      ssize_t n = msgrcv(in_, &msg, sizeof msg.text, 0, MSG_NOERROR);
      if (n < 0) {
        if (errno == EINTR) continue;
        // This also ends the thread when the queue is removed while it waits.
        return;
      }
      if (msg.mtype == kStopType) return;
      Request r;
      memcpy(r.text, msg.text, sizeof r.text);
      int status = 0;
      {
        std::lock_guard<std::mutex> l(m_);
        requests_.push_back(r);
        if (script_) status = script_(r);
      }
      struct {
        long mtype;
        unsigned char text[40];
      } reply{1, {}};
      // Only the low eight bits travel: a script's -1 arrives as 255, and 256 as 0.
      reply.text[9] = static_cast<unsigned char>(status);
      msgsnd(out_, &reply, sizeof reply.text, 0);
    }
  }
  int in_ = -1, out_ = -1;
  std::mutex m_;
  std::function<int(const Request&)> script_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace mivartest
