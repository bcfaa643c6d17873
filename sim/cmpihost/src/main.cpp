// cmpihost command line: drives provider plug-ins as the object manager would.
//   cmpihost [options] ein|ei CLASS
//   cmpihost [options] gi PATH
//   cmpihost [options] im PATH METHOD [NAME=VALUE]...
//   cmpihost [options] di PATH
//   cmpihost [options] a|an PATH [ASSOCCLASS [RESULTCLASS [ROLE [RESULTROLE]]]]
//   cmpihost [options] r|rn PATH [RESULTCLASS [ROLE]]
// Options: --schema FILE, --lib-dir DIR (both repeatable; also CMPIHOST_SCHEMA
// and CMPIHOST_LIB_DIR), --user NAME, --no-user, --ns NAMESPACE, --global,
// --system-name NAME (the Linux_ComputerSystem's Name; also CMPIHOST_SYSTEM_NAME).
// Every provider library the schema names is loaded before the request.
// PATH: [namespace:]Class.Key="text",Ref=<Class.Key="text"> ; a filter of "-"
// is absent. VALUE: "text", <PATH> for a reference, or a bare word (text).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmpihost/host.h"

using cmpihost::Host;
using cmpihost::ObjectPath;
using cmpihost::Reply;
using cmpihost::Value;

namespace {

int Usage() {
  fprintf(
      stderr,
      "usage: cmpihost [--schema FILE] [--lib-dir DIR] [--user NAME|--no-user] [--ns NS] [--global]\n"
      "                [--system-name NAME]\n"
      "                ein|ei CLASS | gi PATH | di PATH | im PATH METHOD [NAME=VALUE]...\n"
      "                | a|an PATH [ASSOCCLASS [RESULTCLASS [ROLE [RESULTROLE]]]] | r|rn PATH [RESULTCLASS [ROLE]]\n");
  return 2;
}

const char* Filter(const std::vector<std::string>& a, size_t i) {
  if (i >= a.size() || a[i] == "-") return nullptr;
  return a[i].c_str();
}

int Print(const Reply& r) {
  for (auto& p : r.paths) printf("%s\n", p.ToText().c_str());
  for (auto& i : r.instances) {
    printf("%s\n", i.path.ToText().c_str());
    for (auto& p : i.props) printf("  %s = %s\n", p.first.c_str(), p.second.ToText().c_str());
  }
  for (auto& d : r.data) printf("ReturnValue = %s\n", d.ToText().c_str());
  for (auto& o : r.out) printf("%s = %s\n", o.first.c_str(), o.second.ToText().c_str());
  // The provider's message is data, printed as it stands.
  printf("rc=%d%s%s\n", r.status.rc, r.status.hasMsg ? " " : "", r.status.hasMsg ? r.status.msg.c_str() : "");
  return r.status.rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Host host;
  std::string ns = "root/cimv2";
  std::vector<std::string> schemas, dirs;
  if (const char* s = getenv("CMPIHOST_SCHEMA")) schemas.push_back(s);
  if (const char* d = getenv("CMPIHOST_LIB_DIR")) dirs.push_back(d);
  if (const char* n = getenv("CMPIHOST_SYSTEM_NAME"); n && *n) host.SetSystemHostName(n);
  int i = 1;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string o = argv[i];
    if (o == "--global") {
      host.SetLoadGlobal(true);
    } else if (o == "--no-user") {
      host.SetPrincipal("");
    } else if (i + 1 < argc &&
               (o == "--schema" || o == "--lib-dir" || o == "--user" || o == "--ns" || o == "--system-name")) {
      std::string v = argv[++i];
      if (o == "--system-name") host.SetSystemHostName(v);
      else if (o == "--schema") schemas.push_back(v);
      else if (o == "--lib-dir") dirs.push_back(v);
      else if (o == "--user") host.SetPrincipal(v);
      else ns = v;
    } else {
      return Usage();
    }
  }
  for (auto& s : schemas) {
    std::string err;
    if (!host.LoadSchemaFile(s, &err)) {
      fprintf(stderr, "cmpihost: %s\n", err.c_str());
      return 2;
    }
  }
  for (auto& d : dirs) host.AddLibraryDir(d);
  if (i >= argc) return Usage();
  // Every plug-in in one process, as the object manager runs them; a library
  // that cannot be loaded leaves its classes answering that failure.
  std::string loadErr;
  if (!host.LoadAllProviderLibraries(&loadErr)) fprintf(stderr, "cmpihost: %s\n", loadErr.c_str());
  std::string cmd = argv[i++];
  std::vector<std::string> a(argv + i, argv + argc);
  if (a.empty()) return Usage();

  if (cmd == "ein" || cmd == "ei") {
    ObjectPath cop(ns, a[0]);
    return Print(cmd == "ein" ? host.EnumInstanceNames(cop) : host.EnumInstances(cop));
  }
  ObjectPath cop;
  std::string err;
  if (!ObjectPath::Parse(a[0], ns, &cop, &err)) {
    fprintf(stderr, "cmpihost: bad path: %s\n", err.c_str());
    return 2;
  }
  Reply r;
  if (cmd == "gi") {
    r = host.GetInstance(cop);
  } else if (cmd == "di") {
    r = host.DeleteInstance(cop);
  } else if (cmd == "im") {
    if (a.size() < 2) return Usage();
    cmpihost::NamedValues in;
    for (size_t k = 2; k < a.size(); ++k) {
      size_t eq = a[k].find('=');
      if (eq == std::string::npos) return Usage();
      std::string name = a[k].substr(0, eq), text = a[k].substr(eq + 1);
      ObjectPath holder;
      // Reuse the path parser for one value: "X.v=<text>".
      if (!ObjectPath::Parse("X.v=" + text, ns, &holder, &err) || holder.keys.size() != 1) {
        fprintf(stderr, "cmpihost: bad argument %s: %s\n", name.c_str(), err.c_str());
        return 2;
      }
      in.emplace_back(name, holder.keys[0].second);
    }
    r = host.InvokeMethod(cop, a[1], in);
  } else if (cmd == "a" || cmd == "an") {
    r = cmd == "a" ? host.Associators(cop, Filter(a, 1), Filter(a, 2), Filter(a, 3), Filter(a, 4))
                   : host.AssociatorNames(cop, Filter(a, 1), Filter(a, 2), Filter(a, 3), Filter(a, 4));
  } else if (cmd == "r" || cmd == "rn") {
    r = cmd == "r" ? host.References(cop, Filter(a, 1), Filter(a, 2))
                   : host.ReferenceNames(cop, Filter(a, 1), Filter(a, 2));
  } else {
    return Usage();
  }
  int rc = Print(r);
  for (auto& v : host.Violations()) fprintf(stderr, "cmpihost: provider misuse: %s\n", v.c_str());
  return host.Violations().empty() ? rc : 3;
}
