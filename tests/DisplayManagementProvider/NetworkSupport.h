// Pieces of the tests of the service and network classes: their schema lines,
// the remote-management rows of the settings database, a scripted daemon that
// answers in its own time, and the request images it saw.
#pragma once

#include <sys/ipc.h>
#include <sys/msg.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Support.h"

namespace screenadmintest {

inline const char* kNetworkSchema =
    "class CIM_EnabledLogicalElement : CIM_LogicalElement\n"
    "class CIM_Service : CIM_EnabledLogicalElement\n"
    "class CIM_SettingData : CIM_ManagedElement\n"
    "class CIM_ProtocolEndpoint : CIM_EnabledLogicalElement\n"
    "class Tavix_Vireon_RemoteManagementService : CIM_Service provider cmpiScreenAdmin\n"
    "class Tavix_Vireon_WSManagementService : CIM_Service provider cmpiScreenAdmin\n"
    "class Tavix_Vireon_IPNetworkConnection : CIM_LogicalElement provider cmpiScreenAdmin\n"
    "class Tavix_Vireon_IPConfigurationService : CIM_Service provider cmpiScreenAdmin\n"
    "class Tavix_Vireon_ExtendedStaticIPAssignmentSettingData : CIM_SettingData provider cmpiScreenAdmin\n"
    "class Tavix_Vireon_DHCPSettingData : CIM_SettingData provider cmpiScreenAdmin\n"
    "class Tavix_Vireon_IPAssignmentSettingData : CIM_SettingData provider cmpiScreenAdmin\n"
    "class Tavix_Vireon_IPVersionSettingData : CIM_SettingData provider cmpiScreenAdmin\n"
    "class Tavix_Vireon_IPProtocolEndpoint : CIM_ProtocolEndpoint provider cmpiScreenAdmin\n";

inline void SetupNetworkHost(cmpihost::Host& host) {
  SetupHost(host);
  std::string err;
  ASSERT_TRUE(host.LoadSchemaText(kNetworkSchema, &err)) << err;
}

// Group 4 as the daemon stores it, in table order (registers 85 to 92).
struct RemoteRows {
  std::string web = "1", mode = "1", address = "192.168.1.20", mask = "255.255.255.0", gateway = "192.168.1.1",
              mac = "02:1b:7a:30:00:01", wsman = "1", identify = "0";
};

inline void WriteRemoteRows(const mivartest::TempRoot& root, const RemoteRows& r) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root.At("/home/divudazorivEdo/tmpfs/mivarsettings.db").c_str(), &db), SQLITE_OK);
  Exec(db, "DELETE FROM monitorsettings WHERE GroupId = 4");
  const std::pair<int, const std::string*> rows[] = {{85, &r.web},   {86, &r.mode},    {87, &r.address},
                                                     {88, &r.mask},  {89, &r.gateway}, {90, &r.mac},
                                                     {91, &r.wsman}, {92, &r.identify}};
  for (auto& [reg, value] : rows)
    Exec(db, "INSERT INTO monitorsettings VALUES (" + std::to_string(reg) + ", '" + *value + "', 4, 'label')");
  sqlite3_close(db);
}

// What the scripted daemon does with one request: the reply's status, how
// long (real time) it takes before it answers, and whether it answers at all.
struct Answer {
  int status = 0;
  std::chrono::milliseconds after{0};
  bool reply = true;
  // Held back as a late reply: it goes out when ReleaseLate() is called, or
  // just before the daemon takes its next request (a reply that comes after
  // the provider's wait, as a daemon busy behind other requests sends it).
  bool late = false;
};

// A daemon that handles one request at a time, as MIVArApp does: it takes a
// request from its queue, takes its time, then answers on the reply queue.
class PacedDaemon {
 public:
  PacedDaemon(const mivartest::TempRoot& root, std::function<Answer(const Request&)> script)
      : script_(std::move(script)) {
    in_ = Open(root.At("/home/divudazorivEdo/Msg_MIVArApp.txt"));
    out_ = Open(root.At("/home/divudazorivEdo/Msg_MIVArWsman.txt"));
    thread_ = std::thread([this] { Run(); });
  }
  ~PacedDaemon() {
    Raw stop{kStopType, {}};
    msgsnd(in_, &stop, sizeof stop.text, 0);
    thread_.join();
  }
  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> l(m_);
    return requests_;
  }
  // Waits (bounded, real time) until n requests came in.
  bool AwaitRequests(size_t n, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, bound, [&] { return requests_.size() >= n; });
  }
  // Sends the replies held back as late, in request order.
  void ReleaseLate() {
    std::lock_guard<std::mutex> l(m_);
    SendHeld();
  }
  // Replies waiting on the reply queue.
  size_t QueuedReplies() {
    msqid_ds ds{};
    return msgctl(out_, IPC_STAT, &ds) == 0 ? ds.msg_qnum : 0;
  }

 private:
  struct Raw {
    long mtype;
    unsigned char text[40];
  };
  static constexpr long kStopType = 99;
  static int Open(const std::string& keyFile) {
    key_t k = ftok(keyFile.c_str(), 42);
    EXPECT_NE(k, -1) << keyFile;
    return msgget(k, IPC_CREAT | 0666);
  }
  void Run() {
    for (;;) {
      Raw msg{};
      if (msgrcv(in_, &msg, sizeof msg.text, 0, MSG_NOERROR) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (msg.mtype == kStopType) return;
      Request r;
      memcpy(r.text, msg.text, sizeof r.text);
      Answer a = script_(r);
      {
        std::lock_guard<std::mutex> l(m_);
        SendHeld();
        requests_.push_back(r);
        if (a.late) held_.push_back(a.status);
      }
      cv_.notify_all();
      if (a.late) continue;
      std::this_thread::sleep_for(a.after);
      if (!a.reply) continue;
      Send(a.status);
    }
  }
  void Send(int status) {
    Raw reply{1, {}};
    reply.text[9] = static_cast<unsigned char>(status);
    msgsnd(out_, &reply, sizeof reply.text, 0);
  }
  void SendHeld() {
    for (int status : held_) Send(status);
    held_.clear();
  }
  int in_ = -1, out_ = -1;
  std::function<Answer(const Request&)> script_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Request> requests_;
  std::vector<int> held_;
  std::thread thread_;
};

// The 40 bytes a set request of one group must have: entries (type,
// register, four value bytes); everything else zero.
struct Entry {
  int type, reg;
  unsigned char value[4];
};
inline std::vector<unsigned char> SetRequestImage(int group, const std::vector<Entry>& entries) {
  std::vector<unsigned char> t(40, 0);
  t[0] = 3;  // Cmd
  t[2] = 7;  // Source
  t[5] = static_cast<unsigned char>(entries.size());
  t[6] = static_cast<unsigned char>(group);
  for (size_t i = 0; i < entries.size(); ++i) {
    unsigned char* e = t.data() + 7 + 7 * i;
    e[0] = static_cast<unsigned char>(entries[i].type);
    e[1] = static_cast<unsigned char>(entries[i].reg);
    memcpy(e + 3, entries[i].value, 4);
  }
  return t;
}
inline std::vector<unsigned char> Image(const Request& r) { return std::vector<unsigned char>(r.text, r.text + 40); }

// The four system keys of a system-scoped class.
inline cmpihost::ObjectPath SystemPath(const std::string& cls, const std::string& systemName,
                                       const std::string& shortName) {
  cmpihost::ObjectPath p("root/cimv2", cls);
  p.Key("SystemCreationClassName", "Linux_ComputerSystem")
      .Key("SystemName", systemName)
      .Key("CreationClassName", cls)
      .Key("Name", systemName + "-" + shortName);
  return p;
}

// A string-array value.
inline cmpihost::Value StringArray(const std::vector<const char*>& items) {
  cmpihost::Value v;
  v.type = CMPI_stringA;
  v.null = false;
  for (const char* i : items) v.array.push_back(cmpihost::Value::String(i));
  return v;
}

// Databases with display name "Lab_1" and group 4, the network schema, and a
// responder answering every request with status 0.
class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FillDatabases(root, "Lab_1");
    WriteRemoteRows(root, RemoteRows{});
    SetupNetworkHost(host);
    responder = std::make_unique<Responder>(root);
  }
  void TearDown() override {
    responder.reset();
    for (auto& v : host.Violations()) ADD_FAILURE() << "provider misuse: " << v;
  }
  // A request not awaited returns before the responder has read it: waits
  // (bounded) until the expected number came in.
  std::vector<Request> Sent(size_t expected) {
    for (int i = 0; i < 2000 && responder->Requests().size() < expected; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return responder->Requests();
  }
  // The 30 s reply wait becomes 3 s: room for the stand-in daemon on a loaded
  // machine, short enough for the cases that let it run out.
  mivartest::TempRoot root{10.0};
  cmpihost::Host host;
  std::unique_ptr<Responder> responder;
};

}  // namespace screenadmintest
