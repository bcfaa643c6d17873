// Plain values, paths and instances of the host, with their text form.
#include <strings.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "cmpihost/host.h"

namespace cmpihost {

Value Value::String(const std::string& text) {
  Value v;
  v.type = CMPI_string;
  v.null = false;
  v.str = text;
  return v;
}
Value Value::Uint16(uint16_t x) {
  Value v;
  v.type = CMPI_uint16;
  v.null = false;
  v.u = x;
  return v;
}
Value Value::Uint32(uint32_t x) {
  Value v;
  v.type = CMPI_uint32;
  v.null = false;
  v.u = x;
  return v;
}
// Signed numbers go in s, while unsigned ones and booleans go in u. ToText picks the field by
// type, so the two must agree.
Value Value::Sint32(int32_t x) {
  Value v;
  v.type = CMPI_sint32;
  v.null = false;
  v.s = x;
  return v;
}
Value Value::Boolean(bool x) {
  Value v;
  v.type = CMPI_boolean;
  v.null = false;
  v.u = x ? 1 : 0;
  return v;
}
// The path is copied, so later changes to p do not reach the value. Copies of the value, however,
// share that one ObjectPath through the pointer.
Value Value::Ref(const ObjectPath& p) {
  Value v;
  v.type = CMPI_ref;
  v.null = false;
  v.ref = std::make_shared<ObjectPath>(p);
  return v;
}

// Escapes only the two characters that ValueText unescapes, so quoted text parses back unchanged:
// a"b becomes "a\"b". Line breaks pass through as they are.
static std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Takes microseconds. As an interval, 90061000005 is 90061 seconds and 5 microseconds, giving
// 00000001010101.000005:000 (one day, hour, minute and second).
static std::string DateTimeText(uint64_t us, bool interval) {
  char buf[64];
  if (interval) {
    uint64_t secs = us / 1000000;
    snprintf(buf, sizeof buf, "%08" PRIu64 "%02u%02u%02u.%06u:000", secs / 86400, unsigned(secs / 3600 % 24),
             unsigned(secs / 60 % 60), unsigned(secs % 60), unsigned(us % 1000000));
    return buf;
  }
  // A point in time counts from the Unix epoch in UTC, hence the fixed +000 offset. If gmtime_r
  // cannot represent it, the text is empty.
  time_t t = static_cast<time_t>(us / 1000000);
  struct tm tm {};
  if (!gmtime_r(&t, &tm)) return "";
  snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d.%06u+000", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, unsigned(us % 1000000));
  return buf;
}

std::string Value::ToText() const {
  if (null) return "NULL";
  // The array flag is combined with the element type, so it must be tested before the switch,
  // whose cases match plain types only.
  if (type & CMPI_ARRAY) {
    std::string out = "{";
    for (size_t i = 0; i < array.size(); ++i) out += (i ? "," : "") + array[i].ToText();
    return out + "}";
  }
  switch (type) {
    case CMPI_boolean: return u ? "true" : "false";
    case CMPI_char16:
    case CMPI_uint8:
    case CMPI_uint16:
    case CMPI_uint32:
    case CMPI_uint64: return std::to_string(u);
    case CMPI_sint8:
    case CMPI_sint16:
    case CMPI_sint32:
    case CMPI_sint64: return std::to_string(s);
    case CMPI_real32:
    case CMPI_real64: return std::to_string(r);
    case CMPI_string: return Quote(str);
    case CMPI_ref: return ref ? "<" + ref->ToText() + ">" : "<>";
    case CMPI_instance: return inst ? "instance of " + inst->path.cls : "instance";
    case CMPI_dateTime: return DateTimeText(dt, interval);
    default: return "?";
  }
}

// A key that differs only in case is overwritten in place, keeping its first spelling and
// position. Returning the path lets calls be chained.
ObjectPath& ObjectPath::Key(const std::string& name, const Value& v) {
  for (auto& k : keys) {
    if (strcasecmp(k.first.c_str(), name.c_str()) == 0) {
      k.second = v;
      return *this;
    }
  }
  keys.emplace_back(name, v);
  return *this;
}

// The result points into keys, so adding a key may invalidate it.
const Value* ObjectPath::FindKey(const std::string& name) const {
  for (auto& k : keys)
    if (strcasecmp(k.first.c_str(), name.c_str()) == 0) return &k.second;
  return nullptr;
}

std::string ObjectPath::ToText() const {
  std::string out = ns.empty() ? cls : ns + ":" + cls;
  for (size_t i = 0; i < keys.size(); ++i) out += (i ? "," : ".") + keys[i].first + "=" + keys[i].second.ToText();
  return out;
}

// Namespaces are ignored and key order does not matter. Equal key counts replace a second lookup
// in the other direction, which relies on distinct key names.
bool ObjectPath::SameAs(const ObjectPath& o) const {
  if (strcasecmp(cls.c_str(), o.cls.c_str()) != 0 || keys.size() != o.keys.size()) return false;
  for (auto& k : keys) {
    const Value* other = o.FindKey(k.first);
    if (!other) return false;
    // References are compared by structure, so the rules above hold at every depth. Other values
    // compare as text: 5 as uint16 equals 5 as uint32, but not the string "5", which prints with
    // quotes.
    if (k.second.type == CMPI_ref && other->type == CMPI_ref) {
      if (!k.second.ref || !other->ref || !k.second.ref->SameAs(*other->ref)) return false;
    } else if (k.second.ToText() != other->ToText()) {
      return false;
    }
  }
  return true;
}

namespace {
// Recursive descent over one shared cursor: Path and ValueText call each other, and on success
// each leaves i just past what it consumed. The text is held by reference and must outlive the
// parser.
struct Parser {
  const std::string& t;
  size_t i = 0;
  std::string err;

  bool Fail(const std::string& what) {
    if (err.empty()) err = what + " at offset " + std::to_string(i);
    return false;
  }
  // The stop character is left unconsumed for the caller to check: '>' inside a reference, '\0' at
  // the top level.
  bool Path(const std::string& defNs, ObjectPath* out, char stop) {
    size_t start = i;
    while (i < t.size() && t[i] != '.' && t[i] != stop && t[i] != ',') ++i;
    std::string head = t.substr(start, i - start);
    // The last colon splits, so a:b:C gives namespace a:b and class C.
    size_t colon = head.rfind(':');
    if (colon != std::string::npos) {
      out->ns = head.substr(0, colon);
      out->cls = head.substr(colon + 1);
    } else {
      out->ns = defNs;
      out->cls = head;
    }
    if (out->cls.empty()) return Fail("class name missing");
    if (i >= t.size() || t[i] != '.') return true;
    ++i;
    for (;;) {
      size_t ks = i;
      while (i < t.size() && t[i] != '=') ++i;
      if (i >= t.size()) return Fail("'=' missing");
      std::string name = t.substr(ks, i - ks);
      ++i;
      Value v;
      if (!ValueText(defNs, &v)) return false;
      out->keys.emplace_back(name, v);
      // A comma inside <...> continues the inner path's keys. After a trailing comma the loop
      // expects another key and fails with "'=' missing".
      if (i < t.size() && t[i] == ',') {
        ++i;
        continue;
      }
      return true;
    }
  }
  bool ValueText(const std::string& defNs, Value* v) {
    if (i < t.size() && t[i] == '"') {
      ++i;
      std::string s;
      while (i < t.size() && t[i] != '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // string.
        if (t[i] == '\\' && i + 1 < t.size()) ++i;
        s += t[i++];
      }
      if (i >= t.size()) return Fail("unterminated string");
      ++i;
      *v = Value::String(s);
      return true;
    }
    if (i < t.size() && t[i] == '<') {
      ++i;
      ObjectPath p;
      if (!Path(defNs, &p, '>')) return false;
      if (i >= t.size() || t[i] != '>') return Fail("'>' missing");
      ++i;
      *v = Value::Ref(p);
      return true;
    }
    // An empty word is accepted and becomes empty text. Digits stay text too, so 5 parses as a
    // string.
    size_t vs = i;
    while (i < t.size() && t[i] != ',' && t[i] != '>') ++i;
    std::string word = t.substr(vs, i - vs);
    if (strcasecmp(word.c_str(), "true") == 0 || strcasecmp(word.c_str(), "false") == 0) {
      *v = Value::Boolean(strcasecmp(word.c_str(), "true") == 0);
      return true;
    }
    // Bare words are taken as text, as a client would send them.
    *v = Value::String(word);
    return true;
  }
};
}  // namespace

bool ObjectPath::Parse(const std::string& text, const std::string& defaultNs, ObjectPath* out, std::string* err) {
  Parser p{text, 0, {}};
  ObjectPath path;
  // Path can succeed before the end of the text: "X,a" stops at the comma without setting err,
  // hence the separate message. Parsing into a local leaves *out untouched on failure.
  if (!p.Path(defaultNs, &path, '\0') || p.i != text.size()) {
    if (err) *err = p.err.empty() ? "trailing characters in path" : p.err;
    return false;
  }
  *out = path;
  return true;
}

const Value* Instance::Find(const std::string& name) const {
  for (auto& p : props)
    if (strcasecmp(p.first.c_str(), name.c_str()) == 0) return &p.second;
  return nullptr;
}

}  // namespace cmpihost
