// cmpihost: the CIM object-manager stand-in. It loads provider plug-ins with
// dlopen, hands them a CMPI 2.0 broker, routes broker calls by class name across
// libraries, serves Linux_ComputerSystem itself and checks the providers' use of
// the result (done exactly once, nothing after it). Everything it hands a
// provider during a call is freed when the call ends, so a provider that keeps a
// pointer across calls is caught under AddressSanitizer.
//
// Tests and the command line talk to it in plain C++ values; CMPI objects only
// exist while a provider runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cmpidt.h>

namespace cmpihost {

struct ObjectPath;
struct Instance;

struct Value {
  CMPIType type = CMPI_null;  // CMPI_chars values are kept as CMPI_string
  bool null = true;
  uint64_t u = 0;   // unsigned numbers, booleans, char16
  int64_t s = 0;    // signed numbers
  double r = 0;     // reals
  std::string str;  // strings
  std::shared_ptr<ObjectPath> ref;
  std::shared_ptr<Instance> inst;
  std::vector<Value> array;  // arrays: elements of type & ~CMPI_ARRAY
  uint64_t dt = 0;           // date-time: microseconds
  bool interval = false;

  static Value String(const std::string& text);
  static Value Uint16(uint16_t v);
  static Value Uint32(uint32_t v);
  static Value Sint32(int32_t v);
  static Value Boolean(bool v);
  static Value Ref(const ObjectPath& p);
  std::string ToText() const;  // for printing and comparisons in tests
};

using NamedValues = std::vector<std::pair<std::string, Value>>;

struct ObjectPath {
  std::string ns;
  std::string cls;
  NamedValues keys;

  ObjectPath() = default;
  ObjectPath(std::string n, std::string c) : ns(std::move(n)), cls(std::move(c)) {}
  ObjectPath& Key(const std::string& name, const Value& v);
  ObjectPath& Key(const std::string& name, const std::string& text) { return Key(name, Value::String(text)); }
  const Value* FindKey(const std::string& name) const;  // case-free name match
  std::string ToText() const;                           // ns:Class.Key="v",Ref=<...>
  // Parses the form ToText() prints; the namespace part is optional.
  static bool Parse(const std::string& text, const std::string& defaultNs, ObjectPath* out, std::string* err);
  bool SameAs(const ObjectPath& other) const;  // class and keys, case-free names
};

struct Instance {
  ObjectPath path;
  NamedValues props;
  const Value* Find(const std::string& name) const;
  // Whether the instance has the property with a value (a declared property
  // the provider did not set is there, null).
  bool HasValue(const std::string& name) const {
    const Value* v = Find(name);
    return v && !v->null;
  }
};

struct Status {
  int rc = CMPI_RC_OK;
  bool hasMsg = false;
  std::string msg;
};

// What one operation handed back.
struct Reply {
  Status status;
  std::vector<ObjectPath> paths;
  std::vector<Instance> instances;
  std::vector<Value> data;
  NamedValues out;  // a method's out parameters
  int done = 0;
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Schema lines: "class <Name> [: <Super>] [provider <lib> [instance] [method]]
  // [association]", each followed by the properties the class declares:
  // "key <type> <Name>" or "property <type> <Name>" (types: boolean, char16,
  // uint8 ... sint64, real32, real64, string, ref, datetime, instance; "[]"
  // after one makes an array). '#' starts a comment. <lib> is a library name
  // without "lib" and ".so". The words instance and method register the class
  // for those provider types (an association class for an association provider
  // too); without them the class has whichever its library exports.
  //
  // As a CIM object manager does, the host then: hands out instances carrying
  // every property their class declares, inherited ones too (null until set);
  // builds the object path of an instance from its class's key properties and
  // aborts a request (CMPI_RC_ERR_FAILED, nothing answered) whose answer holds
  // an instance or path with a key property that has no value; refuses every
  // operation on a class whose library does not export a provider of a type the
  // class is registered for (and LoadAllProviderLibraries reports it); answers
  // an operation of a type it is not registered for with
  // CMPI_RC_ERR_NOT_SUPPORTED; and answers a GetInstance that gave no instance
  // with CMPI_RC_ERR_NOT_FOUND.
  bool LoadSchemaFile(const std::string& file, std::string* err);
  bool LoadSchemaText(const std::string& text, std::string* err);
  void AddLibraryDir(const std::string& dir);
  // dlopen the plug-ins with RTLD_GLOBAL instead of RTLD_LOCAL.
  void SetLoadGlobal(bool global) { loadGlobal_ = global; }
  // The "CMPIPrincipal" entry of every context; an empty name leaves it out.
  void SetPrincipal(const std::string& user) { principal_ = user; }
  // Instances the host serves itself for a class without a provider library.
  // Linux_ComputerSystem is served this way from the start.
  void AddStaticInstance(const Instance& inst);
  void ClearStaticInstances(const std::string& cls);
  const std::string& SystemHostName() const { return hostName_; }
  // The name of the one Linux_ComputerSystem (its Name key) and of the host in
  // object paths; the machine's host name until set. Replaces the instance.
  void SetSystemHostName(const std::string& name);

  bool IsA(const std::string& cls, const std::string& super) const;
  // The library a class is served by ("" for the host itself), and whether
  // it could be loaded. Loads it on first use.
  bool LoadProviderLibrary(const std::string& lib, std::string* err);
  // Loads every provider library the schema names, in schema order, as the
  // object manager does at its start: all of them live in one process, and
  // checks each class's registration. False when one cannot be loaded or a
  // class's registration is not fulfilled (err names each; the others stay
  // loaded).
  bool LoadAllProviderLibraries(std::string* err);

  Reply EnumInstanceNames(const ObjectPath& cop);
  Reply EnumInstances(const ObjectPath& cop);
  Reply GetInstance(const ObjectPath& cop);
  Reply CreateInstance(const ObjectPath& cop, const Instance& inst);
  Reply ModifyInstance(const ObjectPath& cop, const Instance& inst);
  Reply DeleteInstance(const ObjectPath& cop);
  Reply InvokeMethod(const ObjectPath& cop, const std::string& method, const NamedValues& in);
  // The association operations go to every association class of the schema
  // that has a provider; each provider applies the filters itself. A null
  // filter is absent.
  Reply Associators(const ObjectPath& cop, const char* assocClass, const char* resultClass, const char* role,
                    const char* resultRole);
  Reply AssociatorNames(const ObjectPath& cop, const char* assocClass, const char* resultClass, const char* role,
                        const char* resultRole);
  Reply References(const ObjectPath& cop, const char* resultClass, const char* role);
  Reply ReferenceNames(const ObjectPath& cop, const char* resultClass, const char* role);
  // Same, addressed to one association class only.
  Reply AssociatorsOf(const std::string& assocProvider, const ObjectPath& cop, const char* assocClass,
                      const char* resultClass, const char* role, const char* resultRole, bool names);
  Reply ReferencesOf(const std::string& assocProvider, const ObjectPath& cop, const char* resultClass, const char* role,
                     bool names);

  // Misuse of the CMPI interface seen so far (calls after done, done twice,
  // OK without done, foreign objects).
  const std::vector<std::string>& Violations() const { return violations_; }
  void ClearViolations() { violations_.clear(); }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  bool loadGlobal_ = false;
  std::string principal_ = "Admin";
  std::string hostName_ = "mivar-host";
  std::vector<std::string> violations_;
  friend struct Impl;
};

}  // namespace cmpihost
