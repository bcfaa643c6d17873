// mivar-pctool ROOT: the gadget controller stand-in and the PC calibration
// tool in one program. Start it before MIVArApp; then one command per line on
// standard input, one answer line each:
//   enumerate                 descriptors and strings
//   configure N               SET_CONFIGURATION N (ack|stall|none)
//   disconnect | suspend      the cable event
//   send HEX [noreply]        one host-link command; prints the reply as hex
//   get GROUP REG[:TYPE]...   a settings get; prints the reply as hex
//   set GROUP REG=VALUE...    a settings set; prints the reply as hex
//   quit
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "usbpc/PcTool.h"

using namespace usbpc;

namespace {

const char* Kind(const ControlResult& r) {
  switch (r.kind) {
    case ControlResult::kData: return "data";
    case ControlResult::kAck: return "ack";
    case ControlResult::kStall: return "stall";
    default: return "none";
  }
}

void PrintReply(PcTool& pc, const Bytes& cmd, bool reply) {
  Bytes in;
  if (!reply) {
    std::printf(pc.Send(cmd) ? "OK\n" : "ERR not configured\n");
  } else if (pc.Command(cmd, &in)) {
    std::printf("OK %zu %s\n", in.size(), PcTool::Hex(in).c_str());
  } else {
    std::printf("ERR no reply\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mivar-pctool ROOT\n");
    return 2;
  }
  Gadget gadget(argv[1]);
  if (!gadget.Start()) {
    std::fprintf(stderr, "cannot bind %s/dev/gadget/dwc_otg_pcd\n", argv[1]);
    return 1;
  }
  PcTool pc(gadget);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "quit") break;
    if (verb == "enumerate") {
      DeviceInfo info;
      if (!pc.Enumerate(&info)) {
        std::printf("ERR enumeration\n");
        continue;
      }
      std::printf("OK device=%s config=%s language=%04x", PcTool::Hex(info.device).c_str(),
                  PcTool::Hex(info.config).c_str(), info.language);
      for (int i = 1; i <= 5; ++i) std::printf(" s%d=\"%s\"", i, info.strings[i].c_str());
      std::printf("\n");
    } else if (verb == "configure") {
      int v = 1;
      in >> v;
      std::printf("OK %s\n", Kind(pc.Configure(static_cast<uint16_t>(v))));
    } else if (verb == "disconnect") {
      pc.Disconnect();
      std::printf("OK\n");
    } else if (verb == "suspend") {
      gadget.Event(kEventSuspend);
      std::printf("OK\n");
    } else if (verb == "send") {
      std::string hex, flag;
      in >> hex >> flag;
      PrintReply(pc, PcTool::FromHex(hex), flag != "noreply");
    } else if (verb == "get" || verb == "set") {
      int group = 0;
      in >> group;
      std::vector<Reg> regs;
      std::string word;
      while (in >> word) {
        Reg r;
        size_t sep = word.find(verb == "get" ? ':' : '=');
        r.reg = static_cast<uint8_t>(std::stoi(word.substr(0, sep)));
        if (sep != std::string::npos) {
          int v = std::stoi(word.substr(sep + 1));
          if (verb == "get") r.type = static_cast<uint8_t>(v);
          else r.value = static_cast<int16_t>(v);
        }
        regs.push_back(r);
      }
      PrintReply(pc, PcTool::SettingsRequest(verb == "get" ? 8 : 3, static_cast<uint8_t>(group), regs), true);
    } else if (!verb.empty()) {
      std::printf("ERR unknown verb\n");
    }
  }
  gadget.Stop();
  return 0;
}
