// The broker side of cmpihost: CMPI objects, the function tables a provider
// calls, the routing of operations to the provider libraries and the checks on
// how providers use their results.
#include <dlfcn.h>
#include <unistd.h>
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include <cmpift.h>
#include <cmpimacs.h>

#include "cmpihost/host.h"

namespace cmpihost {

namespace {

// Lower-case form used as the key of maps that match class names without case. The cast to
// unsigned char comes first because tolower() is undefined for a negative char, which a byte above
// 127 may be.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// A property a class declares: its type (the type of its null value) and
// whether it is a key.
struct PropertyDecl {
  std::string name;
  CMPIType type = CMPI_string;
  bool key = false;
};

// One class of the schema, its name kept as written; lookups compare without case. The superclass
// is held by name, not by pointer, so it may be declared later or be missing, and replacing an
// entry leaves its subclasses intact.
struct ClassEntry {
  std::string name;
  std::string super;
  std::string lib;  // "" when served by the host
  bool association = false;
  // The provider types the class is registered for ("Instance", "Method",
  // "Association"); empty: whichever its library exports.
  std::vector<std::string> registered;
  std::vector<PropertyDecl> props;  // declared by this class itself
};

// Type names of the schema's property lines; "[]" makes an array.
bool ParseType(std::string name, CMPIType* out) {
  bool array = false;
  // Something must stand before the brackets, so "[]" alone is looked up as a name and refused.
  // "uint16[]" is cut to "uint16", found, and returned as CMPI_uint16 | CMPI_ARRAY.
  if (name.size() > 2 && name.compare(name.size() - 2, 2, "[]") == 0) {
    array = true;
    name.resize(name.size() - 2);
  }
  static const std::map<std::string, CMPIType> kTypes = {
      {"boolean", CMPI_boolean}, {"char16", CMPI_char16}, {"uint8", CMPI_uint8},       {"uint16", CMPI_uint16},
      {"uint32", CMPI_uint32},   {"uint64", CMPI_uint64}, {"sint8", CMPI_sint8},       {"sint16", CMPI_sint16},
      {"sint32", CMPI_sint32},   {"sint64", CMPI_sint64}, {"real32", CMPI_real32},     {"real64", CMPI_real64},
      {"string", CMPI_string},   {"ref", CMPI_ref},       {"datetime", CMPI_dateTime}, {"instance", CMPI_instance}};
  auto it = kTypes.find(name);
  // Type names match with case, and *out keeps the caller's value when the name is unknown.
  if (it == kTypes.end()) return false;
  *out = array ? CMPIType(it->second | CMPI_ARRAY) : it->second;
  return true;
}

// Outcome of looking for one library, kept for a failure too. The handle decides: error may still
// hold text from an earlier directory although a later one gave a handle.
struct ProviderLib {
  void* handle = nullptr;
  std::string error;
};

// The wrappers below pair a CMPI object with the host's own data. The CMPI struct must stay the
// first member: the table functions cast the pointer a provider passes back to the wrapper type,
// and Release() looks up that same address in the arena, where Keep() stored the wrapper's.
struct HString {
  CMPIString c;
  Host::Impl* im;
  std::string s;
};
struct HPath {
  CMPIObjectPath c;
  Host::Impl* im;
  ObjectPath d;
};
struct HInst {
  CMPIInstance c;
  Host::Impl* im;
  Instance d;
};
struct HArgs {
  CMPIArgs c;
  Host::Impl* im;
  NamedValues d;
};
// NewArray() stores CMPI_string as elem when asked for CMPI_chars, so text elements have one type
// however the provider named it.
struct HArray {
  CMPIArray c;
  Host::Impl* im;
  CMPIType elem;
  std::vector<Value> d;
};
// us is microseconds: since the epoch for a point in time, or a length when interval is set.
struct HDateTime {
  CMPIDateTime c;
  Host::Impl* im;
  uint64_t us;
  bool interval;
};
// items is a copy, so the enumeration does not depend on the Reply it was made from. pos is the
// index of the next item to hand out and does not pass items.size().
struct HEnum {
  CMPIEnumeration c;
  Host::Impl* im;
  std::vector<Value> items;
  size_t pos = 0;
};
// Entries keep the order in which they were added, duplicates included; a lookup by name takes the
// first match.
struct HContext {
  CMPIContext c;
  Host::Impl* im;
  NamedValues entries;
};
// reply points at the Reply on the stack of Dispatch(), so this wrapper serves that one provider
// call. The result functions receive a const CMPIResult and still record answers, because they
// write through this pointer.
struct HResult {
  CMPIResult c;
  Host::Impl* im;
  Reply* reply;
  std::string what;  // operation and class, for violation texts
};

CMPIStatus Ok() { return CMPIStatus{CMPI_RC_OK, nullptr}; }
// Callers may pass a null status pointer, and this is where that is tolerated. msg is cleared as
// well, since the caller's CMPIStatus may be uninitialised.
void SetRc(CMPIStatus* rc, CMPIrc code) {
  if (rc) {
    rc->rc = code;
    rc->msg = nullptr;
  }
}

}  // namespace

// The state behind Host, and the object the broker handle leads back to. Schema, loaded libraries
// and provider tables last as long as the host, while the wrappers given to providers sit in the
// arena until the outermost operation ends. Providers come back in through up-calls, so Dispatch()
// can run nested inside itself.
struct Host::Impl {
  Host* host;
  CMPIBroker broker{};
  std::vector<ClassEntry> classes;
  std::vector<std::string> libDirs;
  std::map<std::string, ProviderLib> libs;
  std::map<std::string, std::vector<Instance>> staticInstances;  // lower-case class
  // Filled when a factory succeeds, so one that failed is called again by the next operation.
  std::map<std::string, void*> miCache;                          // "kind:class"
  std::map<std::string, std::string> registrationChecked;        // lower-case class: "" or why refused
  // Everything handed to a provider during the outermost call.
  std::unordered_map<const void*, std::shared_ptr<void>> arena;
  // Number of open Scopes: 1 in a plain operation from outside, 2 or more while an up-call or one
  // provider of an association round runs inside it.
  int depth = 0;

  explicit Impl(Host* h);

  // Takes ownership of a wrapper made with new. The map holds untyped pointers, so the deleter
  // casts back to T; otherwise the destructor that frees the wrapper's strings and vectors would
  // not run.
  template <class T>
  T* Keep(T* p) {
    arena.emplace(p, std::shared_ptr<void>(p, [](void* q) { delete static_cast<T*>(q); }));
    return p;
  }
  // Frees a wrapper before the operation ends. An address the arena does not hold is recorded as a
  // violation, and the provider still gets OK.
  CMPIStatus Release(const void* p) {
    if (arena.erase(p) == 0) Violation("release of an object the host does not hold");
    return Ok();
  }
  void Violation(const std::string& what) { host->violations_.push_back(what); }

  // Counts nested operations and empties the arena when the last one leaves. With one up-call the
  // depth goes 1, 2, 1, 0: the objects of the outer provider survive the step from 2 to 1 and are
  // freed at 0.
  struct Scope {
    Impl* im;
    explicit Scope(Impl* i) : im(i) { ++im->depth; }
    ~Scope() {
      if (--im->depth == 0) im->arena.clear();
    }
  };

  // ---- objects
  CMPIString* NewString(const std::string& s);
  HPath* NewPath(const ObjectPath& p);
  HInst* NewInst(const Instance& i);
  HArray* NewArray(CMPIType elem, size_t n);
  HDateTime* NewDateTime(uint64_t us, bool interval);
  HEnum* NewEnum(std::vector<Value> items);
  HContext* NewContext();
  HArgs* NewArgs(const NamedValues& v);

  // ToValue() and ToData() carry values between the CMPI union and the host's own form. ToValue()
  // copies out of the arena, so its result may be kept in a Reply; ToData() makes new wrappers
  // inside the arena where the type needs one.
  Value ToValue(const CMPIValue* v, CMPIType t);
  CMPIData ToData(const Value& v, CMPIValueState state);
  std::string Text(const CMPIString* s);
  Status ToStatus(const CMPIStatus& st);
  void FillRc(CMPIStatus* rc, const Status& st);

  // ---- schema and routing
  const ClassEntry* Find(const std::string& cls) const {
    // The pointer returned goes stale when LoadSchemaText() adds a class, because the vector may
    // then move its entries.
    for (auto& c : classes)
      if (strcasecmp(c.name.c_str(), cls.c_str()) == 0) return &c;
    return nullptr;
  }
  bool IsA(const std::string& cls, const std::string& super) const {
    // Climbs by name until super is met. The comparison comes before the lookup, so a class is a
    // kind of itself even if the schema lacks it. Linux_ComputerSystem against CIM_System matches
    // in the third round. The limit of 64 rounds ends a circle of superclasses.
    std::string cur = cls;
    for (int guard = 0; guard < 64 && !cur.empty(); ++guard) {
      if (strcasecmp(cur.c_str(), super.c_str()) == 0) return true;
      const ClassEntry* e = Find(cur);
      if (!e) return false;
      cur = e->super;
    }
    return false;
  }
  // Every property the class declares, its superclasses' first; a class's
  // own declaration of a name replaces the inherited one in its place.
  std::vector<PropertyDecl> Declared(const std::string& cls) const {
    // The chain is gathered from the class upwards and read backwards, which puts base properties
    // first. If a base declares "key string Name" and a subclass "property string Name", the
    // subclass's entry takes that position and Name is no longer a key. A superclass missing from
    // the schema ends the chain.
    std::vector<const ClassEntry*> chain;
    std::string cur = cls;
    for (int guard = 0; guard < 64 && !cur.empty(); ++guard) {
      const ClassEntry* e = Find(cur);
      if (!e) break;
      chain.push_back(e);
      cur = e->super;
    }
    std::vector<PropertyDecl> out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
      for (const PropertyDecl& p : (*it)->props) {
        auto same = std::find_if(out.begin(), out.end(), [&](const PropertyDecl& d) {
          return strcasecmp(d.name.c_str(), p.name.c_str()) == 0;
        });
        if (same != out.end()) *same = p;
        else out.push_back(p);
      }
    return out;
  }
  // Adds every declared property the instance lacks, null, as an object
  // manager builds an instance from its class.
  void Complete(Instance* inst) const {
    // Properties outside the schema are kept. Missing ones are appended with their declared type,
    // so a reader learns the type even from a null value. An unknown class declares nothing and
    // leaves the instance as it is.
    for (const PropertyDecl& d : Declared(inst->path.cls)) {
      if (inst->Find(d.name)) continue;
      Value v;
      v.type = d.type;
      inst->props.emplace_back(d.name, v);
    }
  }
  // The path of an instance: the class's declared keys, taken from its
  // properties (or its path where the instance lacks one). A class without
  // declared keys keeps the path's keys, and an association adds its
  // references.
  ObjectPath PathOf(const Instance& inst) const {
    ObjectPath p = inst.path;
    std::vector<PropertyDecl> keys;
    for (const PropertyDecl& d : Declared(p.cls))
      if (d.key) keys.push_back(d);
    if (!keys.empty()) {
      NamedValues named;
      for (const PropertyDecl& k : keys) {
        // Presence decides, not value: a property that is there but null is taken before the
        // path's key. A key found in neither place goes in as a typed null, which NullKey() later
        // reports.
        const Value* v = inst.Find(k.name);
        if (!v) v = inst.path.FindKey(k.name);
        Value null;
        null.type = k.type;
        named.emplace_back(k.name, v ? *v : null);
      }
      p.keys = named;
      return p;
    }
    const ClassEntry* e = Find(p.cls);
    // Without declared keys an association is named by its ends, so its properties of type
    // CMPI_ref go into the path as keys.
    if (e && e->association)
      for (auto& prop : inst.props)
        if (prop.second.type == CMPI_ref) p.Key(prop.first, prop.second);
    return p;
  }
  // The first key the class declares that the path does not give a value;
  // "" when none.
  std::string NullKey(const ObjectPath& p) const {
    // A key that is missing and a key that is null count alike. Names the class does not declare
    // as keys are not looked at, so a class without declared keys passes.
    for (const PropertyDecl& d : Declared(p.cls)) {
      if (!d.key) continue;
      const Value* v = p.FindKey(d.name);
      if (!v || v->null) return d.name;
    }
    return "";
  }
  void* Library(const std::string& lib, std::string* err);
  // Whether the class's library exports a provider of each type the class is
  // registered for; "" when it does, else why the class is refused.
  std::string Registration(const ClassEntry& e);
  void* MI(const char* kind, const ClassEntry& e, Status* st);

  Reply Dispatch(const std::string& what, const std::string& cls, const char* kind,
                 const std::function<CMPIStatus(void* mi, const CMPIContext*, const CMPIResult*)>& call,
                 const std::function<void(Reply*)>& hostSide);
  Reply Instances(const ObjectPath& cop, int op);  // 0 names, 1 instances, 2 get
  Reply Method(const ObjectPath& cop, const std::string& method, const NamedValues& in);
  // op is 0 for associators, 1 for associator names, 2 for references and 3 for reference names.
  Reply Assoc(const std::string& assocCls, const ObjectPath& cop, int op, const char* assocClass,
              const char* resultClass, const char* role, const char* resultRole);
  Reply AssocAll(const ObjectPath& cop, int op, const char* assocClass, const char* resultClass, const char* role,
                 const char* resultRole);
  // Whether a GetInstance path names a host-served instance. The computer
  // system is found as the object manager's own provider finds it: by its two
  // keys alone, compared without case (host names are case-free).
  static bool Names(const ObjectPath& inst, const ObjectPath& cop) {
    if (strcasecmp(inst.cls.c_str(), kComputerSystem) != 0) return inst.SameAs(cop);
    for (const char* key : {"CreationClassName", "Name"}) {
      const Value* want = inst.FindKey(key);
      const Value* got = cop.FindKey(key);
      // The asked path must give both keys as non-null strings; "HOST1" then finds "host1". A
      // different namespace or further keys in the path do not prevent a match.
      if (!want || !got || got->type != CMPI_string || got->null ||
          strcasecmp(want->str.c_str(), got->str.c_str()) != 0)
        return false;
    }
    return true;
  }
  static constexpr const char* kComputerSystem = "Linux_ComputerSystem";
  // Works on copies and overwrites their namespace, so one stored instance answers in whichever
  // namespace the request names.
  std::vector<Instance> StaticOf(const std::string& cls, const std::string& ns) {
    std::vector<Instance> out;
    auto it = staticInstances.find(Lower(cls));
    if (it == staticInstances.end()) return out;
    for (auto inst : it->second) {
      inst.path.ns = ns;
      out.push_back(inst);
    }
    return out;
  }
};

// ================================================================== tables

namespace {

// Reverses the assignment in the Impl constructor; the broker functions depend on hdl still
// pointing at the Impl.
Host::Impl* Of(const CMPIBroker* mb) { return static_cast<Host::Impl*>(mb->hdl); }

// ---- string
CMPIStatus strRelease(CMPIString* s) { return reinterpret_cast<HString*>(s)->im->Release(s); }
// A clone goes into the same arena as its original, so cloning does not carry an object beyond the
// outermost operation. The clone functions of the other tables work alike, except for the
// result's.
CMPIString* strClone(const CMPIString* s, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HString*>(s);
  return h->im->NewString(h->s);
}
// The pointer leads into the wrapper's own string, so the text is gone once the string object is
// released or the operation ends.
const char* strChars(const CMPIString* s, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return reinterpret_cast<const HString*>(s)->s.c_str();
}
// Entries are positional and must follow the member order of the CMPI table type, here and in the
// tables below. The address of a table is also the type tag: code compares ft with it before
// casting a provider's pointer to a wrapper.
CMPIStringFT stringFT = {200, strRelease, strClone, strChars};

// ---- date-time
CMPIStatus dtRelease(CMPIDateTime* d) { return reinterpret_cast<HDateTime*>(d)->im->Release(d); }
CMPIDateTime* dtClone(const CMPIDateTime* d, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HDateTime*>(d);
  return &h->im->NewDateTime(h->us, h->interval)->c;
}
CMPIUint64 dtBinary(const CMPIDateTime* d, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return reinterpret_cast<const HDateTime*>(d)->us;
}
// Goes through a temporary Value so that the text has the same form ToText() gives a date-time
// elsewhere.
CMPIString* dtString(const CMPIDateTime* d, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HDateTime*>(d);
  Value v;
  v.type = CMPI_dateTime;
  v.null = false;
  v.dt = h->us;
  v.interval = h->interval;
  return h->im->NewString(v.ToText());
}
CMPIBoolean dtIsInterval(const CMPIDateTime* d, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return reinterpret_cast<const HDateTime*>(d)->interval;
}
CMPIDateTimeFT dateTimeFT = {200, dtRelease, dtClone, dtBinary, dtString, dtIsInterval};

// ---- array
CMPIStatus arRelease(CMPIArray* a) { return reinterpret_cast<HArray*>(a)->im->Release(a); }
CMPIArray* arClone(const CMPIArray* a, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HArray*>(a);
  HArray* n = h->im->NewArray(h->elem, h->d.size());
  n->d = h->d;
  return &n->c;
}
CMPICount arSize(const CMPIArray* a, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return static_cast<CMPICount>(reinterpret_cast<const HArray*>(a)->d.size());
}
CMPIType arType(const CMPIArray* a, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return reinterpret_cast<const HArray*>(a)->elem;
}
// An index past the end gives NOT_FOUND together with the element type. An element that was not
// set yet is a normal answer: the code is OK and ToData() adds the null bit to the state.
CMPIData arGet(const CMPIArray* a, CMPICount i, CMPIStatus* rc) {
  auto* h = reinterpret_cast<const HArray*>(a);
  if (i >= h->d.size()) {
    SetRc(rc, CMPI_RC_ERR_NOT_FOUND);
    return CMPIData{h->elem, CMPI_nullValue | CMPI_notFound, {}};
  }
  SetRc(rc, CMPI_RC_OK);
  return h->im->ToData(h->d[i], CMPI_goodValue);
}
CMPIStatus arSet(CMPIArray* a, CMPICount i, const CMPIValue* v, CMPIType t) {
  auto* h = reinterpret_cast<HArray*>(a);
  if (i >= h->d.size()) return CMPIStatus{CMPI_RC_ERR_NOT_FOUND, nullptr};
  // CMPI_chars and CMPI_string count as one type, because the array keeps text as strings. The
  // conversion still gets the original t: for CMPI_chars the value pointer is the text itself, for
  // CMPI_string it is a union holding a CMPIString pointer.
  CMPIType want = h->elem == CMPI_chars ? CMPI_string : h->elem;
  CMPIType got = t == CMPI_chars ? CMPI_string : t;
  if (got != want) return CMPIStatus{CMPI_RC_ERR_TYPE_MISMATCH, nullptr};
  h->d[i] = h->im->ToValue(v, t);
  return Ok();
}
CMPIArrayFT arrayFT = {200, arRelease, arClone, arSize, arType, arGet, arSet};

// ---- enumeration
CMPIStatus enRelease(CMPIEnumeration* e) { return reinterpret_cast<HEnum*>(e)->im->Release(e); }
// The clone begins at the first item, whatever position the original has reached.
CMPIEnumeration* enClone(const CMPIEnumeration* e, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HEnum*>(e);
  return &h->im->NewEnum(h->items)->c;
}
// The interface passes the enumeration as const although reading it moves pos, hence the cast.
// Past the end the answer is NOT_FOUND and pos stays put, so repeated calls give the same result.
CMPIData enNext(const CMPIEnumeration* e, CMPIStatus* rc) {
  auto* h = const_cast<HEnum*>(reinterpret_cast<const HEnum*>(e));
  if (h->pos >= h->items.size()) {
    SetRc(rc, CMPI_RC_ERR_NOT_FOUND);
    return CMPIData{CMPI_null, CMPI_nullValue, {}};
  }
  SetRc(rc, CMPI_RC_OK);
  return h->im->ToData(h->items[h->pos++], CMPI_goodValue);
}
CMPIBoolean enHasNext(const CMPIEnumeration* e, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HEnum*>(e);
  return h->pos < h->items.size();
}
// Takes the full list, including items enNext() has handed out already, and does not move the
// position. The element type comes from the first item; an empty enumeration has none to ask and
// gives an array of references.
CMPIArray* enToArray(const CMPIEnumeration* e, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HEnum*>(e);
  CMPIType t = h->items.empty() ? CMPI_ref : h->items[0].type;
  HArray* a = h->im->NewArray(t, h->items.size());
  a->d = h->items;
  return &a->c;
}
CMPIEnumerationFT enumFT = {200, enRelease, enClone, enNext, enHasNext, enToArray};

// ---- object path
CMPIStatus opRelease(CMPIObjectPath* p) { return reinterpret_cast<HPath*>(p)->im->Release(p); }
CMPIObjectPath* opClone(const CMPIObjectPath* p, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HPath*>(p);
  return &h->im->NewPath(h->d)->c;
}
CMPIStatus opSetNs(CMPIObjectPath* p, const char* ns) {
  reinterpret_cast<HPath*>(p)->d.ns = ns ? ns : "";
  return Ok();
}
CMPIString* opGetNs(const CMPIObjectPath* p, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HPath*>(p);
  return h->im->NewString(h->d.ns);
}
// Paths hold no host name: setting one is accepted and dropped, and opGetHost() answers with the
// host's own name.
CMPIStatus opSetHost(CMPIObjectPath*, const char*) { return Ok(); }
CMPIString* opGetHost(const CMPIObjectPath* p, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HPath*>(p);
  return h->im->NewString(h->im->host->SystemHostName());
}
CMPIStatus opSetClass(CMPIObjectPath* p, const char* cn) {
  reinterpret_cast<HPath*>(p)->d.cls = cn ? cn : "";
  return Ok();
}
CMPIString* opGetClass(const CMPIObjectPath* p, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HPath*>(p);
  return h->im->NewString(h->d.cls);
}
// The value is copied by the conversion, so the provider may reuse its buffer after the call. A
// null value pointer adds a key without a value.
CMPIStatus opAddKey(CMPIObjectPath* p, const char* name, const CMPIValue* v, const CMPIType t) {
  auto* h = reinterpret_cast<HPath*>(p);
  if (!name) return CMPIStatus{CMPI_RC_ERR_INVALID_PARAMETER, nullptr};
  h->d.Key(name, h->im->ToValue(v, t));
  return Ok();
}
// A missing key shows both in the code and in the notFound state, so a caller that looks at either
// notices it. A key that is there but null gives OK with the null bit set.
CMPIData opGetKey(const CMPIObjectPath* p, const char* name, CMPIStatus* rc) {
  auto* h = reinterpret_cast<const HPath*>(p);
  const Value* v = name ? h->d.FindKey(name) : nullptr;
  if (!v) {
    SetRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    return CMPIData{CMPI_null, CMPI_nullValue | CMPI_notFound, {}};
  }
  SetRc(rc, CMPI_RC_OK);
  return h->im->ToData(*v, CMPI_keyValue);
}
// The bound is checked before *name is written, so the caller's pointer is unchanged on failure.
// Positions follow the order of the keys in the path.
CMPIData opGetKeyAt(const CMPIObjectPath* p, CMPICount i, CMPIString** name, CMPIStatus* rc) {
  auto* h = reinterpret_cast<const HPath*>(p);
  if (i >= h->d.keys.size()) {
    SetRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    return CMPIData{CMPI_null, CMPI_nullValue | CMPI_notFound, {}};
  }
  if (name) *name = h->im->NewString(h->d.keys[i].first);
  SetRc(rc, CMPI_RC_OK);
  return h->im->ToData(h->d.keys[i].second, CMPI_keyValue);
}
CMPICount opKeyCount(const CMPIObjectPath* p, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return static_cast<CMPICount>(reinterpret_cast<const HPath*>(p)->d.keys.size());
}
// Fills two slots of pathFT, the one for the namespace alone and the one for host and namespace;
// with no host stored in a path the two come to the same.
CMPIStatus opNsFrom(CMPIObjectPath* p, const CMPIObjectPath* src) {
  reinterpret_cast<HPath*>(p)->d.ns = reinterpret_cast<const HPath*>(src)->d.ns;
  return Ok();
}
// Schema lines have no syntax for qualifiers, so the three qualifier lookups answer NOT_SUPPORTED
// instead of claiming that a qualifier is absent.
CMPIData opQualifier(const CMPIObjectPath*, const char*, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return CMPIData{CMPI_null, CMPI_nullValue, {}};
}
CMPIData opPropQualifier(const CMPIObjectPath*, const char*, const char*, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return CMPIData{CMPI_null, CMPI_nullValue, {}};
}
CMPIData opParamQualifier(const CMPIObjectPath*, const char*, const char*, const char*, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return CMPIData{CMPI_null, CMPI_nullValue, {}};
}
CMPIString* opToString(const CMPIObjectPath* p, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HPath*>(p);
  return h->im->NewString(h->d.ToText());
}
// opNsFrom and opPropQualifier each fill two neighbouring slots. Neither repeat is surplus:
// dropping one would shift the entries behind it.
CMPIObjectPathFT pathFT = {200,         opRelease,       opClone,         opSetNs,          opGetNs,
                           opSetHost,   opGetHost,       opSetClass,      opGetClass,       opAddKey,
                           opGetKey,    opGetKeyAt,      opKeyCount,      opNsFrom,         opNsFrom,
                           opQualifier, opPropQualifier, opPropQualifier, opParamQualifier, opToString};

// ---- instance
CMPIStatus inRelease(CMPIInstance* i) { return reinterpret_cast<HInst*>(i)->im->Release(i); }
CMPIInstance* inClone(const CMPIInstance* i, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HInst*>(i);
  return &h->im->NewInst(h->d)->c;
}
// The state tells whether the instance's path has the name as a key. A declared property that
// nobody set is found and gives OK with the null bit, while a name the instance does not hold
// gives NO_SUCH_PROPERTY.
CMPIData inGet(const CMPIInstance* i, const char* name, CMPIStatus* rc) {
  auto* h = reinterpret_cast<const HInst*>(i);
  const Value* v = name ? h->d.Find(name) : nullptr;
  if (!v) {
    SetRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    return CMPIData{CMPI_null, CMPI_nullValue | CMPI_notFound, {}};
  }
  SetRc(rc, CMPI_RC_OK);
  return h->im->ToData(*v, h->d.path.FindKey(name) ? CMPI_keyValue : CMPI_goodValue);
}
// For an instance made by bNewInstance() the order is the keys of its path, then the other
// declared properties, then names the provider added.
CMPIData inGetAt(const CMPIInstance* i, CMPICount n, CMPIString** name, CMPIStatus* rc) {
  auto* h = reinterpret_cast<const HInst*>(i);
  if (n >= h->d.props.size()) {
    SetRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    return CMPIData{CMPI_null, CMPI_nullValue | CMPI_notFound, {}};
  }
  if (name) *name = h->im->NewString(h->d.props[n].first);
  SetRc(rc, CMPI_RC_OK);
  return h->im->ToData(h->d.props[n].second, CMPI_goodValue);
}
CMPICount inCount(const CMPIInstance* i, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return static_cast<CMPICount>(reinterpret_cast<const HInst*>(i)->d.props.size());
}
// The interface passes the instance as const although setting changes it. A known name is
// overwritten where it stands, so positions stay stable for inGetAt(); a new name is appended even
// if the class does not declare it.
CMPIStatus inSet(const CMPIInstance* i, const char* name, const CMPIValue* v, CMPIType t) {
  auto* h = const_cast<HInst*>(reinterpret_cast<const HInst*>(i));
  if (!name) return CMPIStatus{CMPI_RC_ERR_INVALID_PARAMETER, nullptr};
  Value val = h->im->ToValue(v, t);
  bool found = false;
  for (auto& p : h->d.props) {
    if (strcasecmp(p.first.c_str(), name) == 0) {
      p.second = val;
      found = true;
    }
  }
  if (!found) h->d.props.emplace_back(name, val);
  // A key property set on the instance also names it.
  if (h->d.path.FindKey(name)) h->d.path.Key(name, val);
  return Ok();
}
// Builds a new path from the present property values. Changing that path does not alter the
// instance, and a property set afterwards does not show in it.
CMPIObjectPath* inPath(const CMPIInstance* i, CMPIStatus* rc) {
  auto* h = reinterpret_cast<const HInst*>(i);
  SetRc(rc, CMPI_RC_OK);
  return &h->im->NewPath(h->im->PathOf(h->d))->c;
}
// A property filter is accepted and not applied, so the instance keeps its full set of properties.
CMPIStatus inFilter(CMPIInstance*, const char**, const char**) { return Ok(); }
// Replaces the path and leaves the properties as they are. Because PathOf() prefers a declared
// key's property to the path, a path with other key values does not by itself rename an instance
// that already holds those keys as properties.
CMPIStatus inSetPath(CMPIInstance* i, const CMPIObjectPath* op) {
  reinterpret_cast<HInst*>(i)->d.path = reinterpret_cast<const HPath*>(op)->d;
  return Ok();
}
// The origin class is dropped; apart from that this is a plain set.
CMPIStatus inSetOrigin(const CMPIInstance* i, const char* name, const CMPIValue* v, CMPIType t, const char*) {
  return inSet(i, name, v, t);
}
CMPIInstanceFT instFT = {200,   inRelease, inClone,  inGet,     inGetAt,    inCount,
                         inSet, inPath,    inFilter, inSetPath, inSetOrigin};

// ---- args
CMPIStatus agRelease(CMPIArgs* a) { return reinterpret_cast<HArgs*>(a)->im->Release(a); }
CMPIArgs* agClone(const CMPIArgs* a, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HArgs*>(a);
  return &h->im->NewArgs(h->d)->c;
}
// Appends without looking for the name. Adding "x" twice leaves two entries: agCount() counts both
// and agGet() returns the first.
CMPIStatus agAdd(const CMPIArgs* a, const char* name, const CMPIValue* v, const CMPIType t) {
  auto* h = const_cast<HArgs*>(reinterpret_cast<const HArgs*>(a));
  if (!name) return CMPIStatus{CMPI_RC_ERR_INVALID_PARAMETER, nullptr};
  h->d.emplace_back(name, h->im->ToValue(v, t));
  return Ok();
}
// A null name matches nothing and ends in the same NOT_FOUND as an unknown one.
CMPIData agGet(const CMPIArgs* a, const char* name, CMPIStatus* rc) {
  auto* h = reinterpret_cast<const HArgs*>(a);
  if (name)
    for (auto& e : h->d)
      if (strcasecmp(e.first.c_str(), name) == 0) {
        SetRc(rc, CMPI_RC_OK);
        return h->im->ToData(e.second, CMPI_goodValue);
      }
  SetRc(rc, CMPI_RC_ERR_NOT_FOUND);
  return CMPIData{CMPI_null, CMPI_nullValue | CMPI_notFound, {}};
}
CMPIData agGetAt(const CMPIArgs* a, CMPICount i, CMPIString** name, CMPIStatus* rc) {
  auto* h = reinterpret_cast<const HArgs*>(a);
  if (i >= h->d.size()) {
    SetRc(rc, CMPI_RC_ERR_NOT_FOUND);
    return CMPIData{CMPI_null, CMPI_nullValue | CMPI_notFound, {}};
  }
  if (name) *name = h->im->NewString(h->d[i].first);
  SetRc(rc, CMPI_RC_OK);
  return h->im->ToData(h->d[i].second, CMPI_goodValue);
}
CMPICount agCount(const CMPIArgs* a, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return static_cast<CMPICount>(reinterpret_cast<const HArgs*>(a)->d.size());
}
CMPIArgsFT argsFT = {200, agRelease, agClone, agAdd, agGet, agGetAt, agCount};

// ---- context
CMPIStatus cxRelease(CMPIContext* c) { return reinterpret_cast<HContext*>(c)->im->Release(c); }
CMPIContext* cxClone(const CMPIContext* c, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  auto* h = reinterpret_cast<const HContext*>(c);
  HContext* n = h->im->NewContext();
  n->entries = h->entries;
  return &n->c;
}
// Entry names of a context are compared with case, unlike argument and property names.
CMPIData cxGet(const CMPIContext* c, const char* name, CMPIStatus* rc) {
  auto* h = reinterpret_cast<const HContext*>(c);
  if (name)
    for (auto& e : h->entries)
      if (strcmp(e.first.c_str(), name) == 0) {
        SetRc(rc, CMPI_RC_OK);
        return h->im->ToData(e.second, CMPI_goodValue);
      }
  SetRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
  return CMPIData{CMPI_null, CMPI_nullValue | CMPI_notFound, {}};
}
CMPIData cxGetAt(const CMPIContext* c, CMPICount i, CMPIString** name, CMPIStatus* rc) {
  auto* h = reinterpret_cast<const HContext*>(c);
  if (i >= h->entries.size()) {
    SetRc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    return CMPIData{CMPI_null, CMPI_nullValue | CMPI_notFound, {}};
  }
  if (name) *name = h->im->NewString(h->entries[i].first);
  SetRc(rc, CMPI_RC_OK);
  return h->im->ToData(h->entries[i].second, CMPI_goodValue);
}
CMPICount cxCount(const CMPIContext* c, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return static_cast<CMPICount>(reinterpret_cast<const HContext*>(c)->entries.size());
}
// Appends as agAdd() does, so an entry the host put in earlier, such as the principal, still wins
// a lookup by name.
CMPIStatus cxAdd(const CMPIContext* c, const char* name, const CMPIValue* v, const CMPIType t) {
  auto* h = const_cast<HContext*>(reinterpret_cast<const HContext*>(c));
  if (!name) return CMPIStatus{CMPI_RC_ERR_INVALID_PARAMETER, nullptr};
  h->entries.emplace_back(name, h->im->ToValue(v, t));
  return Ok();
}
CMPIContextFT contextFT = {200, cxRelease, cxClone, cxGet, cxGetAt, cxCount, cxAdd};

// ---- result
bool ResultOpen(const CMPIResult* r, const char* call) {
  auto* h = reinterpret_cast<const HResult*>(r);
  // Gate for the functions that return something to the client. After done it records the call and
  // answers false, which makes the caller drop the data; the provider itself still gets OK and
  // carries on.
  if (h->reply->done > 0) {
    h->im->Violation(h->what + ": " + call + " after done");
    return false;
  }
  return true;
}
// The result belongs to the running Dispatch() call, so a provider's release does nothing and is
// not counted as misuse.
CMPIStatus rsRelease(CMPIResult*) { return Ok(); }
CMPIResult* rsClone(const CMPIResult*, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return nullptr;
}
CMPIStatus rsData(const CMPIResult* r, const CMPIValue* v, const CMPIType t) {
  auto* h = reinterpret_cast<const HResult*>(r);
  if (ResultOpen(r, "returnData")) h->reply->data.push_back(h->im->ToValue(v, t));
  return Ok();
}
CMPIStatus rsInstance(const CMPIResult* r, const CMPIInstance* i) {
  auto* h = reinterpret_cast<const HResult*>(r);
  // The table is compared before the cast, because a foreign instance has some other layout behind
  // its pointer. This is checked even after done, so a foreign instance is reported as such and
  // not as a late call.
  if (!i || i->ft != &instFT) {
    h->im->Violation(h->what + ": returnInstance of a null or foreign instance");
    return CMPIStatus{CMPI_RC_ERR_INVALID_PARAMETER, nullptr};
  }
  if (ResultOpen(r, "returnInstance")) {
    // Copied at once, since the provider may change or release its instance after this call. The
    // path is rebuilt from the properties, so declared keys set after the instance was created
    // reach the reply.
    Instance inst = reinterpret_cast<const HInst*>(i)->d;
    inst.path = h->im->PathOf(inst);
    h->reply->instances.push_back(inst);
  }
  return Ok();
}
CMPIStatus rsPath(const CMPIResult* r, const CMPIObjectPath* p) {
  auto* h = reinterpret_cast<const HResult*>(r);
  if (!p || p->ft != &pathFT) {
    h->im->Violation(h->what + ": returnObjectPath of a null or foreign path");
    return CMPIStatus{CMPI_RC_ERR_INVALID_PARAMETER, nullptr};
  }
  // The path is stored as given; Dispatch() looks for keys without a value once the provider has
  // returned.
  if (ResultOpen(r, "returnObjectPath")) h->reply->paths.push_back(reinterpret_cast<const HPath*>(p)->d);
  return Ok();
}
// Counting goes on after a violation, so Reply::done tells the cases apart: 0 for a forgotten
// done, 1 for correct use, 2 for a done given twice.
CMPIStatus rsDone(const CMPIResult* r) {
  auto* h = reinterpret_cast<const HResult*>(r);
  if (h->reply->done > 0) h->im->Violation(h->what + ": returnDone twice");
  h->reply->done++;
  return Ok();
}
// The error object is not kept; the call is just checked for coming after done.
CMPIStatus rsError(const CMPIResult* r, const CMPIError*) {
  ResultOpen(r, "returnError");
  return Ok();
}
CMPIResultFT resultFT = {200, rsRelease, rsClone, rsData, rsInstance, rsPath, rsDone, rsError};

// ---- broker: encapsulated
CMPIInstance* bNewInstance(const CMPIBroker* mb, const CMPIObjectPath* op, CMPIStatus* rc) {
  // The path supplies the class whose properties fill the instance, so without a path made by this
  // host there is nothing to build from.
  if (!op || op->ft != &pathFT) {
    SetRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  Instance i;
  i.path = reinterpret_cast<const HPath*>(op)->d;
  // Keys of the path are properties of the new instance; so is every other
  // property the class declares, null until it is set.
  i.props = i.path.keys;
  // Has to follow the copying of the keys: Complete() skips names already present, so a key keeps
  // its value and gets no null twin.
  Of(mb)->Complete(&i);
  SetRc(rc, CMPI_RC_OK);
  return &Of(mb)->NewInst(i)->c;
}
// Class and namespace are taken unchecked, null as empty text. An unknown class shows when the
// path is used in an operation, as INVALID_CLASS from Dispatch().
CMPIObjectPath* bNewPath(const CMPIBroker* mb, const char* ns, const char* cn, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return &Of(mb)->NewPath(ObjectPath(ns ? ns : "", cn ? cn : ""))->c;
}
CMPIArgs* bNewArgs(const CMPIBroker* mb, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return &Of(mb)->NewArgs({})->c;
}
CMPIString* bNewString(const CMPIBroker* mb, const char* s, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return Of(mb)->NewString(s ? s : "");
}
CMPIArray* bNewArray(const CMPIBroker* mb, CMPICount n, CMPIType t, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return &Of(mb)->NewArray(t, n)->c;
}
CMPIDateTime* bNewDateTime(const CMPIBroker* mb, CMPIStatus* rc) {
  struct timespec ts {};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) {  // no time rather than 1970
    SetRc(rc, CMPI_RC_ERR_FAILED);
    return nullptr;
  }
  SetRc(rc, CMPI_RC_OK);
  // Seconds and nanoseconds become whole microseconds with the rest cut off: 5 s and 1500 ns give
  // 5000001. The seconds are widened to 64 bits before the multiplication, which would overflow 32
  // bits.
  return &Of(mb)->NewDateTime(uint64_t(ts.tv_sec) * 1000000 + uint64_t(ts.tv_nsec / 1000), false)->c;
}
CMPIDateTime* bNewDateTimeBin(const CMPIBroker* mb, CMPIUint64 us, CMPIBoolean interval, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_OK);
  return &Of(mb)->NewDateTime(us, interval != 0)->c;
}
// Date-time text is not parsed; a provider has to build the object from microseconds.
CMPIDateTime* bNewDateTimeChars(const CMPIBroker*, const char*, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return nullptr;
}
CMPISelectExp* bNewSelectExp(const CMPIBroker*, const char*, const char*, CMPIArray**, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return nullptr;
}
// A result of 0 has to be read together with rc: with OK it is a plain no, with INVALID_PARAMETER
// the question could not be asked.
CMPIBoolean bClassPathIsA(const CMPIBroker* mb, const CMPIObjectPath* op, const char* type, CMPIStatus* rc) {
  if (!op || op->ft != &pathFT || !type) {
    SetRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return 0;
  }
  SetRc(rc, CMPI_RC_OK);
  return Of(mb)->IsA(reinterpret_cast<const HPath*>(op)->d.cls, type) ? 1 : 0;
}
CMPIString* bToString(const CMPIBroker* mb, const void* o, CMPIStatus* rc) {
  // Looks at ft through the path type, so o must be null or a CMPI object that starts with a
  // handle and a table pointer. Anything but a path made here gives an empty string with
  // NOT_SUPPORTED.
  auto* p = static_cast<const CMPIObjectPath*>(o);
  if (p && p->ft == &pathFT) return opToString(p, rc);
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return Of(mb)->NewString("");
}
CMPIBoolean bIsOfType(const CMPIBroker*, const void*, const char*, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return 0;
}
CMPIString* bGetType(const CMPIBroker* mb, const void*, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return Of(mb)->NewString("");
}
// No message catalogue is consulted. The default text comes back as it stands, placeholders
// included, and the variable arguments are not read.
CMPIString* bGetMessage(const CMPIBroker* mb, const char*, const char* defMsg, CMPIStatus* rc, CMPICount, ...) {
  SetRc(rc, CMPI_RC_OK);
  return Of(mb)->NewString(defMsg ? defMsg : "");
}
// Log and trace calls succeed and leave no record, so a test cannot find a provider's log text
// through the host.
CMPIStatus bLog(const CMPIBroker*, int, const char*, const char*, const CMPIString*) { return Ok(); }
CMPIStatus bTrace(const CMPIBroker*, int, const char*, const char*, const CMPIString*) { return Ok(); }
CMPIError* bNewError(const CMPIBroker*, const char*, const char*, const char*, const CMPIErrorSeverity,
                     const CMPIErrorProbableCause, const CMPIrc, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return nullptr;
}
// Opening a message file is refused, and bGetMessage2() accordingly ignores its handle and returns
// the default text.
CMPIStatus bOpenMsg(const CMPIBroker*, const char*, CMPIMsgFileHandle*) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
CMPIStatus bCloseMsg(const CMPIBroker*, const CMPIMsgFileHandle) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
CMPIString* bGetMessage2(const CMPIBroker* mb, const char*, const CMPIMsgFileHandle, const char* defMsg, CMPIStatus* rc,
                         CMPICount, ...) {
  SetRc(rc, CMPI_RC_OK);
  return Of(mb)->NewString(defMsg ? defMsg : "");
}
CMPIBrokerEncFT brokerEncFT = {200,           bNewInstance, bNewPath,        bNewArgs,          bNewString,
                               bNewArray,     bNewDateTime, bNewDateTimeBin, bNewDateTimeChars, bNewSelectExp,
                               bClassPathIsA, bToString,    bIsOfType,       bGetType,          bGetMessage,
                               bLog,          bTrace,       bNewError,       bOpenMsg,          bCloseMsg,
                               bGetMessage2};

// ---- broker: up-calls
CMPIContext* bPrepareAttach(const CMPIBroker* mb, const CMPIContext* ctx) {
  // The null status pointer is fine because cxClone() writes through SetRc(). The copy sits in the
  // arena and so does not outlive the operation in progress.
  return cxClone(ctx, nullptr);
  (void)mb;
}
// The host keeps no state per thread, so attaching and detaching have nothing to set up or undo.
CMPIStatus bAttach(const CMPIBroker*, const CMPIContext*) { return Ok(); }
CMPIStatus bDetach(const CMPIBroker*, const CMPIContext*) { return Ok(); }
CMPIStatus bDeliver(const CMPIBroker*, const CMPIContext*, const char*, const CMPIInstance*) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
const ObjectPath* PathOf(const CMPIObjectPath* op) {
  // Gives null for a null or foreign path, which the up-calls turn into INVALID_PARAMETER.
  // Otherwise the result points into the wrapper without a copy and is good while that wrapper is
  // held. Impl::PathOf() is a different function that derives the path of an instance.
  return (op && op->ft == &pathFT) ? &reinterpret_cast<const HPath*>(op)->d : nullptr;
}
// Turns the answer of a nested operation into an enumeration of copies. On failure the provider
// gets null and the status, and partial results are dropped; a success without results gives an
// empty enumeration, not null.
CMPIEnumeration* EnumFrom(Host::Impl* im, const Reply& r, bool inst, CMPIStatus* rc) {
  if (r.status.rc != CMPI_RC_OK) {
    im->FillRc(rc, r.status);
    return nullptr;
  }
  std::vector<Value> items;
  if (inst) {
    for (auto& i : r.instances) {
      Value v;
      v.type = CMPI_instance;
      v.null = false;
      v.inst = std::make_shared<Instance>(i);
      items.push_back(v);
    }
  } else {
    for (auto& p : r.paths) items.push_back(Value::Ref(p));
  }
  SetRc(rc, CMPI_RC_OK);
  return &im->NewEnum(items)->c;
}
// This and the other reading up-calls go back through Dispatch(), so a provider can ask for a
// class of another library or of the host. The nested Scope leaves the arena alone, and the
// enumeration made afterwards belongs to the operation still running outside.
CMPIEnumeration* bEnumNames(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op, CMPIStatus* rc) {
  const ObjectPath* p = PathOf(op);
  if (!p) {
    SetRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  return EnumFrom(Of(mb), Of(mb)->Instances(*p, 0), false, rc);
}
// The property list is not applied: the instances come back with the full set of properties.
CMPIEnumeration* bEnumInstances(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op, const char**,
                                CMPIStatus* rc) {
  const ObjectPath* p = PathOf(op);
  if (!p) {
    SetRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  return EnumFrom(Of(mb), Of(mb)->Instances(*p, 1), true, rc);
}
CMPIInstance* bGetInstance(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op, const char**,
                           CMPIStatus* rc) {
  const ObjectPath* p = PathOf(op);
  if (!p) {
    SetRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  Reply r = Of(mb)->Instances(*p, 2);
  if (r.status.rc != CMPI_RC_OK) {
    Of(mb)->FillRc(rc, r.status);
    return nullptr;
  }
  if (r.instances.empty()) {
    SetRc(rc, CMPI_RC_ERR_NOT_FOUND);
    return nullptr;
  }
  SetRc(rc, CMPI_RC_OK);
  // Should the provider have returned several instances, the first one is used.
  return &Of(mb)->NewInst(r.instances[0])->c;
}
// Creating, modifying and deleting instances is refused on the broker. A provider can read
// instances, follow associations and invoke methods there; changes come in from outside, through
// the methods of Host.
CMPIObjectPath* bCreateInstance(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const CMPIInstance*,
                                CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return nullptr;
}
CMPIStatus bModifyInstance(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const CMPIInstance*,
                           const char**) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
CMPIStatus bDeleteInstance(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
CMPIEnumeration* bExecQuery(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const char*, const char*,
                            CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return nullptr;
}
// AssocAll() asks the association providers of the whole schema, which may include the one making
// this call. A provider that asks for associators from inside its own associators function is
// therefore entered again and must see to it that this ends.
CMPIEnumeration* bAssociators(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op, const char* ac,
                              const char* rcl, const char* role, const char* rrole, const char**, CMPIStatus* rc) {
  const ObjectPath* p = PathOf(op);
  if (!p) {
    SetRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  return EnumFrom(Of(mb), Of(mb)->AssocAll(*p, 0, ac, rcl, role, rrole), true, rc);
}
CMPIEnumeration* bAssociatorNames(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op, const char* ac,
                                  const char* rcl, const char* role, const char* rrole, CMPIStatus* rc) {
  const ObjectPath* p = PathOf(op);
  if (!p) {
    SetRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  return EnumFrom(Of(mb), Of(mb)->AssocAll(*p, 1, ac, rcl, role, rrole), false, rc);
}
// A reference query has no filter for the association class or the result role, so nulls fill
// those places in the signature AssocAll() shares between its four operations.
CMPIEnumeration* bReferences(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op, const char* rcl,
                             const char* role, const char**, CMPIStatus* rc) {
  const ObjectPath* p = PathOf(op);
  if (!p) {
    SetRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  return EnumFrom(Of(mb), Of(mb)->AssocAll(*p, 2, nullptr, rcl, role, nullptr), true, rc);
}
CMPIEnumeration* bReferenceNames(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op, const char* rcl,
                                 const char* role, CMPIStatus* rc) {
  const ObjectPath* p = PathOf(op);
  if (!p) {
    SetRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return nullptr;
  }
  return EnumFrom(Of(mb), Of(mb)->AssocAll(*p, 3, nullptr, rcl, role, nullptr), false, rc);
}
CMPIData bInvokeMethod(const CMPIBroker* mb, const CMPIContext*, const CMPIObjectPath* op, const char* method,
                       const CMPIArgs* in, CMPIArgs*, CMPIStatus* rc) {
  const ObjectPath* p = PathOf(op);
  if (!p || !method) {
    SetRc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
    return CMPIData{CMPI_null, CMPI_nullValue, {}};
  }
  NamedValues args;
  // Null or foreign arguments are treated as none, and the method runs with an empty list.
  if (in && in->ft == &argsFT) args = reinterpret_cast<const HArgs*>(in)->d;
  Reply r = Of(mb)->Method(*p, method, args);
  // The status and the value are passed on separately: the first value the method returned is
  // handed back even when the status is a failure, and a method that returned no data gives a null
  // value.
  Of(mb)->FillRc(rc, r.status);
  if (r.data.empty()) return CMPIData{CMPI_null, CMPI_nullValue, {}};
  return Of(mb)->ToData(r.data[0], CMPI_goodValue);
}
CMPIStatus bSetProperty(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const char*, const CMPIValue*,
                        CMPIType) {
  return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
}
CMPIData bGetProperty(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const char*, CMPIStatus* rc) {
  SetRc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
  return CMPIData{CMPI_null, CMPI_nullValue, {}};
}
// The order is that of CMPIBrokerFT, which is why bEnumInstances stands behind bExecQuery and not
// beside bEnumNames. Some neighbours, such as bAttach and bDetach, have the same signature, so
// swapping them would compile and misroute calls.
CMPIBrokerFT brokerFT = {CMPI_MB_Class_1, 200,
                         "cmpihost",      bPrepareAttach,
                         bAttach,         bDetach,
                         bDeliver,        bEnumNames,
                         bGetInstance,    bCreateInstance,
                         bModifyInstance, bDeleteInstance,
                         bExecQuery,      bEnumInstances,
                         bAssociators,    bAssociatorNames,
                         bReferences,     bReferenceNames,
                         bInvokeMethod,   bSetProperty,
                         bGetProperty};

}  // namespace

// ================================================================== Impl

Host::Impl::Impl(Host* h) : host(h) {
  // The broker and the wrappers hold plain pointers to this object, so it has to stay at one
  // address; Host keeps it on the heap and cannot be copied. The two null tables are parts of the
  // broker interface this host does not offer.
  broker.hdl = this;
  broker.bft = &brokerFT;
  broker.eft = &brokerEncFT;
  broker.xft = nullptr;
  broker.mft = nullptr;
}

CMPIString* Host::Impl::NewString(const std::string& s) {
  auto* h = Keep(new HString{{nullptr, &stringFT}, this, s});
  // Set after construction because it points at text inside the new wrapper. The other New
  // functions here store the wrapper itself; for a string, code that reads the handle as
  // characters gets the text. The string must not be changed afterwards, or the pointer may go
  // stale.
  h->c.hdl = const_cast<char*>(h->s.c_str());
  return &h->c;
}
HPath* Host::Impl::NewPath(const ObjectPath& p) {
  auto* h = Keep(new HPath{{nullptr, &pathFT}, this, p});
  h->c.hdl = h;
  return h;
}
HInst* Host::Impl::NewInst(const Instance& i) {
  auto* h = Keep(new HInst{{nullptr, &instFT}, this, i});
  h->c.hdl = h;
  return h;
}
HArray* Host::Impl::NewArray(CMPIType elem, size_t n) {
  auto* h = Keep(new HArray{{nullptr, &arrayFT}, this, elem == CMPI_chars ? CMPIType(CMPI_string) : elem, {}});
  h->c.hdl = h;
  h->d.resize(n);
  // Elements start as typed nulls: an array of 3 uint16 has size 3 and three null values until
  // arSet() fills them.
  for (auto& v : h->d) v.type = h->elem;
  return h;
}
HDateTime* Host::Impl::NewDateTime(uint64_t us, bool interval) {
  auto* h = Keep(new HDateTime{{nullptr, &dateTimeFT}, this, us, interval});
  h->c.hdl = h;
  return h;
}
HEnum* Host::Impl::NewEnum(std::vector<Value> items) {
  auto* h = Keep(new HEnum{{nullptr, &enumFT}, this, std::move(items), 0});
  h->c.hdl = h;
  return h;
}
HContext* Host::Impl::NewContext() {
  auto* h = Keep(new HContext{{nullptr, &contextFT}, this, {}});
  h->c.hdl = h;
  return h;
}
HArgs* Host::Impl::NewArgs(const NamedValues& v) {
  auto* h = Keep(new HArgs{{nullptr, &argsFT}, this, v});
  h->c.hdl = h;
  return h;
}

std::string Host::Impl::Text(const CMPIString* s) {
  if (!s) return "";
  // The contents of a foreign string cannot be reached through this wrapper type, so it is
  // reported and read as empty. A null pointer is read as empty too, without a report.
  if (s->ft != &stringFT) {
    Violation("a string the host did not make");
    return "";
  }
  return reinterpret_cast<const HString*>(s)->s;
}

Value Host::Impl::ToValue(const CMPIValue* v, CMPIType t) {
  Value out;
  out.type = t == CMPI_chars ? CMPIType(CMPI_string) : t;
  // A null value pointer is a legal way to pass "no value"; the result keeps the type so that a
  // null uint16 stays a uint16.
  if (!v) return out;
  out.null = false;
  // Handled before the switch, whose cases name single types. The element type is taken from the
  // array object and not from t, so the stored type fits the stored elements. A null or foreign
  // array becomes a null value.
  if (t & CMPI_ARRAY) {
    const CMPIArray* a = v->array;
    if (!a || a->ft != &arrayFT) {
      out.null = true;
      return out;
    }
    auto* h = reinterpret_cast<const HArray*>(a);
    out.type = CMPIType(CMPI_ARRAY | h->elem);
    out.array = h->d;
    return out;
  }
  switch (t) {
    case CMPI_boolean: out.u = v->boolean ? 1 : 0; break;
    case CMPI_char16: out.u = v->char16; break;
    case CMPI_uint8: out.u = v->uint8; break;
    case CMPI_uint16: out.u = v->uint16; break;
    case CMPI_uint32: out.u = v->uint32; break;
    case CMPI_uint64: out.u = v->uint64; break;
    case CMPI_sint8: out.s = v->sint8; break;
    case CMPI_sint16: out.s = v->sint16; break;
    case CMPI_sint32: out.s = v->sint32; break;
    case CMPI_sint64: out.s = v->sint64; break;
    case CMPI_real32: out.r = v->real32; break;
    case CMPI_real64: out.r = v->real64; break;
    case CMPI_chars:
      // For CMPI_chars the value pointer is the text itself.
      out.str = reinterpret_cast<const char*>(v);
      break;
    case CMPI_string:
      // A null string pointer means null. A foreign string goes through Text() instead, which
      // gives a violation and an empty text that is not null.
      if (!v->string) out.null = true;
      else out.str = Text(v->string);
      break;
    case CMPI_ref:
      // Objects are copied into shared storage outside the arena, so the Value stays good after
      // the provider's object is freed. A null or foreign reference is stored as null, and so are
      // instances and date-times below.
      if (!v->ref || v->ref->ft != &pathFT) out.null = true;
      else out.ref = std::make_shared<ObjectPath>(reinterpret_cast<const HPath*>(v->ref)->d);
      break;
    case CMPI_instance:
      if (!v->inst || v->inst->ft != &instFT) out.null = true;
      else out.inst = std::make_shared<Instance>(reinterpret_cast<const HInst*>(v->inst)->d);
      break;
    case CMPI_dateTime:
      if (!v->dateTime || v->dateTime->ft != &dateTimeFT) {
        out.null = true;
      } else {
        auto* d = reinterpret_cast<const HDateTime*>(v->dateTime);
        out.dt = d->us;
        out.interval = d->interval;
      }
      break;
    default: Violation("value of unsupported type " + std::to_string(t)); out.null = true;
  }
  return out;
}

CMPIData Host::Impl::ToData(const Value& v, CMPIValueState state) {
  CMPIData d{};
  d.type = v.type;
  d.state = state;
  if (v.null) {
    // The bit is added to the state the caller chose, so a null key is still marked as a key. The
    // value union stays zeroed.
    d.state = CMPIValueState(state | CMPI_nullValue);
    return d;
  }
  if (v.type & CMPI_ARRAY) {
    // The array bit is removed to get the element type: a value of type CMPI_uint16 | CMPI_ARRAY
    // yields an array object whose elem is CMPI_uint16. The null elements NewArray() makes are
    // then replaced by a copy.
    HArray* a = NewArray(CMPIType(v.type & ~CMPI_ARRAY), v.array.size());
    a->d = v.array;
    d.value.array = &a->c;
    return d;
  }
  switch (v.type) {
    case CMPI_boolean: d.value.boolean = v.u ? 1 : 0; break;
    case CMPI_char16: d.value.char16 = CMPIChar16(v.u); break;
    case CMPI_uint8: d.value.uint8 = CMPIUint8(v.u); break;
    case CMPI_uint16: d.value.uint16 = CMPIUint16(v.u); break;
    case CMPI_uint32: d.value.uint32 = CMPIUint32(v.u); break;
    case CMPI_uint64: d.value.uint64 = v.u; break;
    case CMPI_sint8: d.value.sint8 = CMPISint8(v.s); break;
    case CMPI_sint16: d.value.sint16 = CMPISint16(v.s); break;
    case CMPI_sint32: d.value.sint32 = CMPISint32(v.s); break;
    case CMPI_sint64: d.value.sint64 = v.s; break;
    case CMPI_real32: d.value.real32 = float(v.r); break;
    case CMPI_real64: d.value.real64 = v.r; break;
    // Strings, references, instances and date-times become new arena objects on each conversion,
    // so reading one property twice gives the provider two separate objects and changing one
    // leaves the stored value alone.
    case CMPI_string: d.value.string = NewString(v.str); break;
    case CMPI_ref: d.value.ref = &NewPath(v.ref ? *v.ref : ObjectPath())->c; break;
    case CMPI_instance: d.value.inst = &NewInst(v.inst ? *v.inst : Instance())->c; break;
    case CMPI_dateTime: d.value.dateTime = &NewDateTime(v.dt, v.interval)->c; break;
    default: d.state = CMPIValueState(state | CMPI_nullValue);
  }
  return d;
}

Status Host::Impl::ToStatus(const CMPIStatus& st) {
  Status s;
  s.rc = st.rc;
  // hasMsg keeps an empty message apart from no message. The text is copied here because the
  // provider's string is freed with the arena.
  if (st.msg) {
    s.hasMsg = true;
    s.msg = Text(st.msg);
  }
  return s;
}

void Host::Impl::FillRc(CMPIStatus* rc, const Status& st) {
  if (!rc) return;
  rc->rc = CMPIrc(st.rc);
  // The message becomes an arena string, since the Reply it comes from is gone by the time the
  // provider reads it.
  rc->msg = st.hasMsg ? NewString(st.msg) : nullptr;
}

void* Host::Impl::Library(const std::string& lib, std::string* err) {
  // The first attempt settles a name, failure included: a directory added later or a changed RTLD
  // setting has no effect on a library already looked up. Handles are not closed here, so the
  // factories and tables found in a library stay mapped.
  auto it = libs.find(lib);
  if (it != libs.end()) {
    if (!it->second.handle && err) *err = it->second.error;
    return it->second.handle;
  }
  ProviderLib pl;
  // RTLD_NOW resolves functions while loading, so a plug-in with an undefined one fails here with
  // a message and not in the middle of an operation.
  int flags = RTLD_NOW | (host->loadGlobal_ ? RTLD_GLOBAL : RTLD_LOCAL);
  std::string file = "lib" + lib + ".so";
  // Directories are tried in the order they were added, and the first that loads ends the search.
  // The error text is fetched right after each failure because a later dlopen() replaces it.
  for (auto& dir : libDirs) {
    pl.handle = dlopen((dir + "/" + file).c_str(), flags);
    if (pl.handle) break;
    const char* e = dlerror();
    pl.error = e ? e : "dlopen failed";
  }
  if (!pl.handle) {
    // The bare file name leaves the search to the dynamic loader's own paths. If this fails too,
    // its error is the one reported, in place of those from the directories.
    pl.handle = dlopen(file.c_str(), flags);
    if (!pl.handle) {
      const char* e = dlerror();
      pl.error = e ? e : "dlopen failed";
    }
  }
  if (err && !pl.handle) *err = pl.error;
  void* h = pl.handle;
  libs[lib] = pl;
  return h;
}

std::string Host::Impl::Registration(const ClassEntry& e) {
  const std::string lower = Lower(e.name);
  auto known = registrationChecked.find(lower);
  if (known != registrationChecked.end()) return known->second;
  std::string err;
  void* lib = Library(e.lib, &err);
  // This failure is not put into registrationChecked; Library() already remembers it.
  if (!lib) return "cannot load provider library " + e.lib + ": " + err;
  std::string why;
  // Looks for the factory symbols without calling them. A class Foo registered for "Method" needs
  // Foo_Create_MethodMI. The first missing symbol ends the check, and a class with no registered
  // types passes without a lookup.
  for (const std::string& kind : e.registered) {
    const std::string sym = e.name + "_Create_" + kind + "MI";
    if (dlsym(lib, sym.c_str())) continue;
    why = "class " + e.name + " is registered for a" + (kind == "Instance" || kind == "Association" ? "n " : " ") +
          Lower(kind) + " provider that lib" + e.lib + ".so does not export (" + sym + ")";
    break;
  }
  registrationChecked[lower] = why;
  return why;
}

void* Host::Impl::MI(const char* kind, const ClassEntry& e, Status* st) {
  // Finds or creates the provider table for one class and kind; on null, st says why. The cache
  // makes a successful factory run once for each pair. The key uses the schema's spelling of the
  // class, so requests in other case share it.
  std::string key = std::string(kind) + ":" + e.name;
  auto it = miCache.find(key);
  if (it != miCache.end()) return it->second;
  std::string err;
  void* lib = Library(e.lib, &err);
  if (!lib) {
    st->rc = CMPI_RC_ERR_FAILED;
    st->hasMsg = true;
    st->msg = "cannot load provider library " + e.lib + ": " + err;
    return nullptr;
  }
  // A class whose registration its library does not fulfil is refused
  // whole; an operation of a type it is not registered for is not supported.
  const std::string refused = Registration(e);
  if (!refused.empty()) {
    st->rc = CMPI_RC_ERR_FAILED;
    st->hasMsg = true;
    st->msg = refused;
    return nullptr;
  }
  // An empty list means that the library's exports decide, and then the symbol lookup below gives
  // the answer.
  if (!e.registered.empty() && std::find(e.registered.begin(), e.registered.end(), kind) == e.registered.end()) {
    st->rc = CMPI_RC_ERR_NOT_SUPPORTED;
    st->hasMsg = true;
    st->msg = "class " + e.name + " has no " + Lower(kind) + " provider registered";
    return nullptr;
  }
  std::string sym = e.name + "_Create_" + kind + "MI";
  void* fn = dlsym(lib, sym.c_str());
  if (!fn) {
    st->rc = CMPI_RC_ERR_NOT_SUPPORTED;
    st->hasMsg = true;
    st->msg = "provider has no " + sym;
    return nullptr;
  }
  // Each factory is called through its own type: a call through another
  // function type is undefined, even when only the result type differs.
  CMPIStatus fst = Ok();
  // The factory gets an empty context, without the principal. It is an arena object and ends with
  // the current operation, whereas the broker passed beside it lasts as long as the host.
  const CMPIContext* ctx = &NewContext()->c;
  // typed is a null pointer passed for its type alone: the lambda casts the symbol to that type
  // and calls the symbol.
  auto call = [&](auto* typed) -> void* { return reinterpret_cast<decltype(typed)>(fn)(&broker, ctx, &fst); };
  void* mi = nullptr;
  const std::string_view k(kind);
  if (k == "Instance")
    mi = call(static_cast<CMPIInstanceMI* (*)(const CMPIBroker*, const CMPIContext*, CMPIStatus*)>(nullptr));
  else if (k == "Association")
    mi = call(static_cast<CMPIAssociationMI* (*)(const CMPIBroker*, const CMPIContext*, CMPIStatus*)>(nullptr));
  else if (k == "Method")
    mi = call(static_cast<CMPIMethodMI* (*)(const CMPIBroker*, const CMPIContext*, CMPIStatus*)>(nullptr));
  else if (k == "Property")
    mi = call(static_cast<CMPIPropertyMI* (*)(const CMPIBroker*, const CMPIContext*, CMPIStatus*)>(nullptr));

  if (!mi) {
    st->rc = CMPI_RC_ERR_FAILED;
    st->hasMsg = true;
    st->msg = sym + " returned no provider";
    return nullptr;
  }
  miCache[key] = mi;
  return mi;
}

// The common road of the operations: find the class, let the host answer or fetch the provider's
// table, call it with a fresh context and result, then check what came back. The Scope is declared
// first so that the arena is emptied after the last use of a wrapper; the Reply holds copies and
// can be returned.
Reply Host::Impl::Dispatch(const std::string& what, const std::string& cls, const char* kind,
                           const std::function<CMPIStatus(void*, const CMPIContext*, const CMPIResult*)>& call,
                           const std::function<void(Reply*)>& hostSide) {
  Scope scope(this);
  Reply reply;
  const ClassEntry* e = Find(cls);
  if (!e) {
    reply.status.rc = CMPI_RC_ERR_INVALID_CLASS;
    reply.status.hasMsg = true;
    reply.status.msg = "unknown class " + cls;
    return reply;
  }
  // A class the host serves leaves here, before the checks below, so hostSide has to set the
  // status and done and complete its instances by itself.
  if (e->lib.empty()) {
    hostSide(&reply);
    return reply;
  }
  void* mi = MI(kind, *e, &reply.status);
  // MI() has written its reason into reply.status, so the provider is not called and the client
  // sees why.
  if (!mi) return reply;
  HContext* ctx = NewContext();
  if (!host->principal_.empty()) ctx->entries.emplace_back(CMPIPrincipal, Value::String(host->principal_));
  auto* res = Keep(new HResult{{nullptr, &resultFT}, this, &reply, what + " " + e->name});
  res->c.hdl = res;
  CMPIStatus st = call(mi, &ctx->c, &res->c);
  reply.status = ToStatus(st);
  // Done twice is reported where it happens; OK must come with done.
  if (reply.status.rc == CMPI_RC_OK && reply.done == 0) Violation(res->what + ": returned OK without done");
  // A failure reaches the client as the provider gave it, with what it
  // delivered before. An answer the provider gives as a success is checked
  // as the object manager builds it: an instance carries every property its
  // class declares, and an instance or path whose key has no value aborts the
  // request; the client gets the failure and nothing else.
  if (reply.status.rc != CMPI_RC_OK) return reply;
  std::string refused;
  for (auto& p : reply.paths) {
    // If a class has the keys Name and Id and a returned path gives just Name, NullKey() answers
    // "Id" and the whole request fails. The first such finding is kept and later ones do not
    // overwrite it.
    const std::string key = NullKey(p);
    if (refused.empty() && !key.empty())
      refused = "the object path " + p.ToText() + " has no value for its key property " + key;
  }
  for (auto& inst : reply.instances) {
    Complete(&inst);
    const std::string key = NullKey(inst.path);
    if (refused.empty() && !key.empty())
      refused = "the instance " + inst.path.ToText() + " has no value for its key property " + key;
  }
  // A missing key is recorded as misuse as well as turned into a failure, so a test that looks at
  // either one sees it.
  if (!refused.empty()) {
    Violation(res->what + ": " + refused);
    reply.status.rc = CMPI_RC_ERR_FAILED;
    reply.status.hasMsg = true;
    reply.status.msg = refused;
    reply.paths.clear();
    reply.instances.clear();
  }
  return reply;
}

Reply Host::Impl::Instances(const ObjectPath& cop, int op) {
  // op selects the operation's name, the provider function and the host's own answer, so these
  // must agree on 0 for names, 1 for instances and 2 for get.
  static const char* names[] = {"EnumInstanceNames", "EnumInstances", "GetInstance"};
  Reply reply = Dispatch(
      names[op], cop.cls, "Instance",
      [&](void* m, const CMPIContext* ctx, const CMPIResult* r) {
        auto* mi = static_cast<CMPIInstanceMI*>(m);
        // The provider gets a path object of its own; what it changes there does not reach the
        // caller's cop.
        CMPIObjectPath* p = &NewPath(cop)->c;
        switch (op) {
          case 0: return mi->ft->enumerateInstanceNames(mi, ctx, r, p);
          case 1: return mi->ft->enumerateInstances(mi, ctx, r, p, nullptr);
          default: return mi->ft->getInstance(mi, ctx, r, p, nullptr);
        }
      },
      [&](Reply* served) {
        for (auto& inst : StaticOf(cop.cls, cop.ns)) {
          if (op == 0) served->paths.push_back(inst.path);
          if (op == 1) served->instances.push_back(inst);
          if (op == 2 && Names(inst.path, cop)) served->instances.push_back(inst);
        }
        // Dispatch() completes the instances of providers but not those of the host, so it is done
        // here. Setting done to 1 stands for the returnDone a provider would have called.
        for (auto& inst : served->instances) Complete(&inst);
        served->done = 1;
      });
  // A GetInstance answered without an instance finds nothing.
  if (op == 2 && reply.status.rc == CMPI_RC_OK && reply.instances.empty()) {
    reply.status.rc = CMPI_RC_ERR_NOT_FOUND;
    reply.status.hasMsg = true;
    reply.status.msg = "no such instance";
  }
  return reply;
}

Reply Host::Impl::Method(const ObjectPath& cop, const std::string& method, const NamedValues& in) {
  return Dispatch(
      "InvokeMethod", cop.cls, "Method",
      [&](void* m, const CMPIContext* ctx, const CMPIResult* r) {
        auto* mi = static_cast<CMPIMethodMI*>(m);
        HArgs* inArgs = NewArgs(in);
        HArgs* outArgs = NewArgs({});
        CMPIStatus st = mi->ft->invokeMethod(mi, ctx, r, &NewPath(cop)->c, method.c_str(), &inArgs->c, &outArgs->c);
        // outArgs is freed with the arena, so its contents are copied into the Reply while the
        // call is still open, even if the method failed. The cast works because Dispatch() stored
        // the HResult in hdl.
        reinterpret_cast<HResult*>(r->hdl)->reply->out = outArgs->d;
        return st;
      },
      [&](Reply* reply) {
        // The host implements no methods of its own; the message names the one that was asked for.
        reply->status.rc = CMPI_RC_ERR_NOT_SUPPORTED;
        reply->status.hasMsg = true;
        reply->status.msg = method;
      });
}

Reply Host::Impl::Assoc(const std::string& assocCls, const ObjectPath& cop, int op, const char* assocClass,
                        const char* resultClass, const char* role, const char* resultRole) {
  // assocCls chooses the provider to call, while assocClass is the client's filter and is passed
  // on unread. The class of cop, the object the question starts from, plays no part in the
  // routing.
  static const char* names[] = {"Associators", "AssociatorNames", "References", "ReferenceNames"};
  return Dispatch(
      names[op], assocCls, "Association",
      [&](void* m, const CMPIContext* ctx, const CMPIResult* r) {
        auto* mi = static_cast<CMPIAssociationMI*>(m);
        CMPIObjectPath* p = &NewPath(cop)->c;
        switch (op) {
          case 0: return mi->ft->associators(mi, ctx, r, p, assocClass, resultClass, role, resultRole, nullptr);
          case 1: return mi->ft->associatorNames(mi, ctx, r, p, assocClass, resultClass, role, resultRole);
          case 2: return mi->ft->references(mi, ctx, r, p, resultClass, role, nullptr);
          default: return mi->ft->referenceNames(mi, ctx, r, p, resultClass, role);
        }
      },
      [&](Reply* reply) { reply->done = 1; });
}

Reply Host::Impl::AssocAll(const ObjectPath& cop, int op, const char* assocClass, const char* resultClass,
                           const char* role, const char* resultRole) {
  // Asks the association providers in schema order and joins their answers without removing
  // duplicates. If the schema has none, the result is an empty success with done set.
  Reply all;
  all.done = 1;
  std::vector<std::string> assocs;
  for (auto& c : classes)
    if (c.association && !c.lib.empty()) assocs.push_back(c.name);
  for (auto& a : assocs) {
    Reply r = Assoc(a, cop, op, assocClass, resultClass, role, resultRole);
    // One failing provider fails the operation. What earlier ones gave is dropped, and the client
    // gets the failing provider's Reply as it is.
    if (r.status.rc != CMPI_RC_OK) return r;
    all.paths.insert(all.paths.end(), r.paths.begin(), r.paths.end());
    all.instances.insert(all.instances.end(), r.instances.begin(), r.instances.end());
  }
  return all;
}

// ================================================================== Host

Host::Host() : impl_(std::make_unique<Impl>(this)) {
  char name[256] = {};
  // The length passed is one less than the zeroed buffer, so a cut-off name is still terminated.
  // If the call fails or gives an empty name, hostName_ keeps its default.
  if (gethostname(name, sizeof name - 1) == 0 && name[0]) hostName_ = name;
  std::string err;
  // These classes give IsA() a chain to climb from the computer system. They name no library, so
  // the host serves them itself, and a schema loaded later may replace them by declaring the same
  // names.
  LoadSchemaText(
      "class CIM_ManagedElement\n"
      "class CIM_ManagedSystemElement : CIM_ManagedElement\n"
      "class CIM_LogicalElement : CIM_ManagedSystemElement\n"
      "class CIM_EnabledLogicalElement : CIM_LogicalElement\n"
      "class CIM_System : CIM_EnabledLogicalElement\n"
      "class CIM_ComputerSystem : CIM_System\n"
      "class Linux_ComputerSystem : CIM_ComputerSystem\n",
      &err);
  SetSystemHostName(hostName_);
}

void Host::SetSystemHostName(const std::string& name) {
  hostName_ = name;
  // Without this the computer system would be answered twice, under the old and the new name.
  // Instances a caller added for this class go as well.
  ClearStaticInstances(Impl::kComputerSystem);
  // Keys and the main properties of the computer system a CIM object manager
  // publishes for the machine it runs on.
  Instance cs;
  cs.path = ObjectPath("", Impl::kComputerSystem);
  cs.path.Key("CreationClassName", Impl::kComputerSystem).Key("Name", name);
  // An instance carries its keys as properties too; copying them first puts them ahead of the
  // descriptive properties.
  cs.props = cs.path.keys;
  Value ops;
  // The array value has the array type, while its elements carry the plain CMPI_uint16, as
  // ToValue() would produce them.
  ops.type = CMPI_uint16A;
  ops.null = false;
  ops.array.push_back(Value::Uint16(2));  // OK
  Value dedicated;
  dedicated.type = CMPI_uint16A;
  dedicated.null = false;
  dedicated.array.push_back(Value::Uint16(0));  // not a special-purpose system
  cs.props.insert(cs.props.end(), {{"NameFormat", Value::String("IP")},
                                   {"ElementName", Value::String(name)},
                                   {"Caption", Value::String("Computer System")},
                                   {"Description", Value::String("The computer system the object manager runs on.")},
                                   {"EnabledState", Value::Uint16(2)},
                                   {"OperationalStatus", ops},
                                   {"Dedicated", dedicated}});
  AddStaticInstance(cs);
}

Host::~Host() = default;

bool Host::LoadSchemaFile(const std::string& file, std::string* err) {
  std::ifstream in(file);
  if (!in) {
    if (err) *err = "cannot read schema file " + file;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return LoadSchemaText(ss.str(), err);
}

bool Host::LoadSchemaText(const std::string& text, std::string* err) {
  std::istringstream lines(text);
  std::string line;
  int n = 0;
  // Starts empty for each text, so property lines cannot continue a class from an earlier text.
  // Lines take effect as they are read: after an error, the classes and properties of the lines
  // before it remain.
  std::optional<std::string> current;  // the class the property lines belong to
  while (std::getline(lines, line)) {
    ++n;
    // The comment is cut off before the line is split, so "key string Name # id" still counts as
    // three words.
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    if (w.empty()) continue;
    const std::string where = "schema line " + std::to_string(n) + ": ";
    // A key or property line with some other number of words falls through to the "expected" error
    // below. "property uint16[] Roles" has three words and declares an array named Roles.
    if ((w[0] == "key" || w[0] == "property") && w.size() == 3) {
      if (!current) {
        if (err) *err = where + "a property before any class";
        return false;
      }
      PropertyDecl d;
      d.name = w[2];
      d.key = w[0] == "key";
      if (!ParseType(w[1], &d.type)) {
        if (err) *err = where + "unknown type '" + w[1] + "'";
        return false;
      }
      ClassEntry* c = nullptr;
      // Looked up afresh for each property, since adding a class may move the entries and leave a
      // kept pointer stale. The search finds it, because current is set after the entry has been
      // stored.
      for (auto& x : impl_->classes)
        if (strcasecmp(x.name.c_str(), current->c_str()) == 0) c = &x;
      c->props.push_back(d);
      continue;
    }
    if (w[0] != "class" || w.size() < 2) {
      if (err) *err = where + "expected 'class <Name> ...', 'key <type> <Name>' or 'property <type> <Name>'";
      return false;
    }
    ClassEntry e;
    e.name = w[1];
    // Words after the class name may come in any order; ":" and "provider" take the next word with
    // ++i and are refused when none follows. "class A : B provider x method" gives super B, lib x
    // and the registered type Method. The colon has to stand as a word of its own.
    for (size_t i = 2; i < w.size(); ++i) {
      if (w[i] == ":" && i + 1 < w.size()) e.super = w[++i];
      else if (w[i] == "provider" && i + 1 < w.size()) e.lib = w[++i];
      else if (w[i] == "association") e.association = true;
      else if (w[i] == "instance") e.registered.push_back("Instance");
      else if (w[i] == "method") e.registered.push_back("Method");
      else {
        if (err) *err = where + "unexpected '" + w[i] + "'";
        return false;
      }
    }
    if (!e.registered.empty() && e.lib.empty()) {
      if (err) *err = where + "provider types without a provider library";
      return false;
    }
    // An association class registered explicitly has an association provider.
    if (!e.registered.empty() && e.association) e.registered.push_back("Association");
    bool replaced = false;
    // A class declared again replaces the old entry, its properties included, and keeps its place
    // in schema order. The remembered registration result is erased below because the library or
    // the types may have changed.
    for (auto& c : impl_->classes)
      if (strcasecmp(c.name.c_str(), e.name.c_str()) == 0) {
        c = e;
        replaced = true;
      }
    if (!replaced) impl_->classes.push_back(e);
    impl_->registrationChecked.erase(Lower(e.name));
    current = e.name;
  }
  return true;
}

void Host::AddLibraryDir(const std::string& dir) { impl_->libDirs.push_back(dir); }

// Not checked against the schema here; properties the class declares and the instance lacks are
// added as nulls when it is served.
void Host::AddStaticInstance(const Instance& inst) { impl_->staticInstances[Lower(inst.path.cls)].push_back(inst); }

void Host::ClearStaticInstances(const std::string& cls) { impl_->staticInstances.erase(Lower(cls)); }

bool Host::IsA(const std::string& cls, const std::string& super) const { return impl_->IsA(cls, super); }

// A non-null handle converts to true. This loads the library without checking the registrations of
// its classes.
bool Host::LoadProviderLibrary(const std::string& lib, std::string* err) { return impl_->Library(lib, err); }

bool Host::LoadAllProviderLibraries(std::string* err) {
  // Holds the libraries already met, failed ones too, so one that serves several classes is tried
  // and reported once.
  std::vector<std::string> done;
  bool all = true;
  for (auto& c : impl_->classes) {
    if (c.lib.empty() || std::find(done.begin(), done.end(), c.lib) != done.end()) continue;
    done.push_back(c.lib);
    std::string e;
    if (impl_->Library(c.lib, &e)) continue;
    all = false;
    // Messages are appended to what err already holds, so the caller should pass an empty string.
    if (err) *err += (err->empty() ? "" : "; ") + c.lib + ": " + e;
  }
  // Every class's registration, as the object manager checks it at its start.
  for (auto& c : impl_->classes) {
    // Classes of a library that did not load are skipped, since the first loop has reported it.
    // Library() answers from its stored outcome here and does not load again.
    if (c.lib.empty() || !impl_->Library(c.lib, nullptr)) continue;
    const std::string why = impl_->Registration(c);
    if (why.empty()) continue;
    all = false;
    if (err) *err += (err->empty() ? "" : "; ") + why;
  }
  return all;
}

Reply Host::EnumInstanceNames(const ObjectPath& cop) { return impl_->Instances(cop, 0); }
Reply Host::EnumInstances(const ObjectPath& cop) { return impl_->Instances(cop, 1); }
Reply Host::GetInstance(const ObjectPath& cop) { return impl_->Instances(cop, 2); }

Reply Host::CreateInstance(const ObjectPath& cop, const Instance& inst) {
  return impl_->Dispatch(
      "CreateInstance", cop.cls, "Instance",
      [&](void* m, const CMPIContext* ctx, const CMPIResult* r) {
        auto* mi = static_cast<CMPIInstanceMI*>(m);
        // A copy, because the caller's instance is const. Completing it lets the provider see the
        // declared properties the caller left out, as typed nulls.
        Instance full = inst;
        impl_->Complete(&full);
        return mi->ft->createInstance(mi, ctx, r, &impl_->NewPath(cop)->c, &impl_->NewInst(full)->c);
      },
      [&](Reply* reply) { reply->status.rc = CMPI_RC_ERR_NOT_SUPPORTED; });
}

Reply Host::ModifyInstance(const ObjectPath& cop, const Instance& inst) {
  return impl_->Dispatch(
      "ModifyInstance", cop.cls, "Instance",
      [&](void* m, const CMPIContext* ctx, const CMPIResult* r) {
        auto* mi = static_cast<CMPIInstanceMI*>(m);
        // After completion a property the caller left out looks the same to the provider as one
        // given as null, and the null property list passed below does not mark which were meant.
        Instance full = inst;
        impl_->Complete(&full);
        return mi->ft->modifyInstance(mi, ctx, r, &impl_->NewPath(cop)->c, &impl_->NewInst(full)->c, nullptr);
      },
      [&](Reply* reply) { reply->status.rc = CMPI_RC_ERR_NOT_SUPPORTED; });
}

// Instances the host serves itself cannot be deleted this way and give NOT_SUPPORTED;
// ClearStaticInstances() removes them.
Reply Host::DeleteInstance(const ObjectPath& cop) {
  return impl_->Dispatch(
      "DeleteInstance", cop.cls, "Instance",
      [&](void* m, const CMPIContext* ctx, const CMPIResult* r) {
        auto* mi = static_cast<CMPIInstanceMI*>(m);
        return mi->ft->deleteInstance(mi, ctx, r, &impl_->NewPath(cop)->c);
      },
      [&](Reply* reply) { reply->status.rc = CMPI_RC_ERR_NOT_SUPPORTED; });
}

Reply Host::InvokeMethod(const ObjectPath& cop, const std::string& method, const NamedValues& in) {
  return impl_->Method(cop, method, in);
}

Reply Host::Associators(const ObjectPath& cop, const char* ac, const char* rcl, const char* role, const char* rr) {
  // This outer Scope keeps depth at 1 between the providers AssocAll() calls. Each Dispatch() goes
  // to 2 and back, so the wrappers of one provider stay alive while the next runs, and they are
  // freed together at the end.
  Impl::Scope s(impl_.get());
  return impl_->AssocAll(cop, 0, ac, rcl, role, rr);
}
Reply Host::AssociatorNames(const ObjectPath& cop, const char* ac, const char* rcl, const char* role, const char* rr) {
  Impl::Scope s(impl_.get());
  return impl_->AssocAll(cop, 1, ac, rcl, role, rr);
}
Reply Host::References(const ObjectPath& cop, const char* rcl, const char* role) {
  Impl::Scope s(impl_.get());
  return impl_->AssocAll(cop, 2, nullptr, rcl, role, nullptr);
}
Reply Host::ReferenceNames(const ObjectPath& cop, const char* rcl, const char* role) {
  Impl::Scope s(impl_.get());
  return impl_->AssocAll(cop, 3, nullptr, rcl, role, nullptr);
}
Reply Host::AssociatorsOf(const std::string& assoc, const ObjectPath& cop, const char* ac, const char* rcl,
                          const char* role, const char* rr, bool names) {
  // Goes to one provider, whose Dispatch() opens the needed Scope itself. assoc is looked up like
  // any class, so an unknown name gives INVALID_CLASS, and a class the host serves gives an empty
  // success.
  return impl_->Assoc(assoc, cop, names ? 1 : 0, ac, rcl, role, rr);
}
Reply Host::ReferencesOf(const std::string& assoc, const ObjectPath& cop, const char* rcl, const char* role,
                         bool names) {
  // The operation numbers continue those of the associators: 2 returns whole reference instances,
  // 3 their paths.
  return impl_->Assoc(assoc, cop, names ? 3 : 2, nullptr, rcl, role, nullptr);
}

}  // namespace cmpihost
