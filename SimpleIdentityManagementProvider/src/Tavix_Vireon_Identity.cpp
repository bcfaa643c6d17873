// Tavix_Vireon_Identity: one security principal per account of the user
// table and one per group, keyed by a prefixed InstanceID.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_Common.h"

namespace {

// Turns user and group records into CIM paths or instances whose one key, InstanceID, is a kind
// prefix followed by the name. Both enumerations run the same routine and differ only in a flag
// that picks paths or instances. A lookup goes the other way: it splits the key into kind and
// name, reads that record and builds the instance from it. The builders and the key parser have
// external linkage, unlike the handlers.
const char* const _ClassName = "Tavix_Vireon_Identity";
const char* const kWrongKey = "This instance does not exist (wrong key)";

const char* PrefixOf(INSTANCE_ID_E kind) { return kind == ACCOUNT ? kAccountPrefix : kGroupPrefix; }

// out must hold kIdentityIdSize bytes. The precision stops reading name after kIdentityNameMax
// characters, so a longer name is cut. The membership rules compare whole identity texts, so the
// format can't change here alone.
void InstanceIdOf(INSTANCE_ID_E kind, const char* name, char* out) {
  snprintf(out, kIdentityIdSize, "%s%.*s", PrefixOf(kind), int(kIdentityNameMax), name);
}

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_Identity(const CMPIObjectPath* ref, INSTANCE_ID_E kind, const char* name,
                                                CMPIStatus* rc) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (!op) return nullptr;
  char id[kIdentityIdSize];
  InstanceIdOf(kind, name, id);
  TvAddKeyChars(op, "InstanceID", id);
  return op;
}

CMPIInstance* _makeInst_Tavix_Vireon_Identity(const CMPIObjectPath* ref, INSTANCE_ID_E kind, const char* name,
                                              CMPIStatus* rc) {
  CMPIObjectPath* op = _makePath_Tavix_Vireon_Identity(ref, kind, name, rc);
  if (!op) return nullptr;
  CMPIInstance* ci = TvNewInstance(op, rc);
  if (!ci) return nullptr;
  // Built by the same routine as the path's key, so the InstanceID property and the key of one
  // instance agree.
  char id[kIdentityIdSize];
  InstanceIdOf(kind, name, id);
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "Description",
             " Represents a ManagedElement that acts as a security principal within the scope in which it is "
             "defined and authenticated");
  TvSetChars(ci, "InstanceID", id);
  TvSetChars(ci, "ElementName", kind == ACCOUNT ? "Tavix_Vireon_Identity-Account" : "Tavix_Vireon_Identity-Group");
  return ci;
}

// Parses the Identity key into its kind and name (name holds
// kIdentityNameMax + 1 bytes). 0, or -1 with the reason in errMsg. A name
// longer than any account or group name can hold names nothing.
int check_key_value_pairs_accountidentity(const CMPIObjectPath* cop, INSTANCE_ID_E* kind, char* name, char* errMsg) {
  // Exactly one key is accepted: a path with an extra key is refused even when its InstanceID is
  // right.
  CMPICount n = 0;
  if (!TvKeyCount(cop, &n) || n != 1) {
    TvCopyErr(errMsg, kWrongKey);
    return -1;
  }
  const char* id = nullptr;
  if (!TvGetKeyText(cop, "InstanceID", &id)) {
    TvCopyErr(errMsg, "Could not get InstanceID of instance.");
    return -1;
  }
  // The prefix match is case-sensitive and decides the kind. kind may already be written when a
  // later check fails, so callers must go by the return value.
  const char* rest = nullptr;
  if (strncmp(id, kAccountPrefix, strlen(kAccountPrefix)) == 0) {
    *kind = ACCOUNT;
    rest = id + strlen(kAccountPrefix);
  } else if (strncmp(id, kGroupPrefix, strlen(kGroupPrefix)) == 0) {
    *kind = GROUP;
    rest = id + strlen(kGroupPrefix);
  } else {
    printf("Incorrect key format\n");
    TvCopyErr(errMsg, kWrongKey);
    return -1;
  }
  // Looking one byte past the limit is enough to tell a name that just fits from one too long:
  // kIdentityNameMax characters pass, one more is refused. A bare prefix gives length 0 and is
  // refused too.
  size_t len = strnlen(rest, kIdentityNameMax + 1);
  if (len == 0 || len > kIdentityNameMax) {
    TvCopyErr(errMsg, kWrongKey);
    return -1;
  }
  memcpy(name, rest, len);
  name[len] = '\0';
  return 0;
}

namespace {

// Both enumerations: every account, then the first two groups.
struct EnumTexts {
  // Used when the user list reports -1; users covers its other failures except -2, and build an
  // entry that could not be made.
  const char* count;
  const char* users;
  const char* build;
};
const EnumTexts kNamesTexts = {"Failed to read user number info from DB.", "Failed to read users info from DB.",
                               "Couldn't build object path"};
const EnumTexts kInstTexts = {"Failed to read number of users from db", "Failed to read user info from DB.",
                              "Couldn't build instance"};

// Hands one identity to the result; false when it could not be built.
bool ReturnOne(const CMPIResult* rslt, const CMPIObjectPath* ref, INSTANCE_ID_E kind, const char* name, int inst,
               CMPIStatus* st) {
  if (inst) {
    CMPIInstance* ci = _makeInst_Tavix_Vireon_Identity(ref, kind, name, st);
    if (!ci) return false;
    CMReturnInstance(rslt, ci);
  } else {
    CMPIObjectPath* op = _makePath_Tavix_Vireon_Identity(ref, kind, name, st);
    if (!op) return false;
    CMReturnObjectPath(rslt, op);
  }
  return true;
}

// Entries go to rslt one by one, so a failure midway returns an error after earlier entries were
// already handed over. Each exit signals done once.
CMPIStatus Enumerate(const CMPIResult* rslt, const CMPIObjectPath* ref, int inst) {
  const EnumTexts& t = inst ? kInstTexts : kNamesTexts;
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  {
    // The inner block ends the list's lifetime before the groups are read.
    TvUserList list;
    int rc = list.Read();
    // Any nonzero code ends the enumeration here, so the groups are not listed either.
    if (rc != 0) {
      if (rc == -1) TvSetStatus(&st, CMPI_RC_ERR_FAILED, t.count);
      else if (rc == -2) TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, "Users does not exist");
      else TvSetStatus(&st, CMPI_RC_ERR_FAILED, t.users);
      CMReturnDone(rslt);
      return st;
    }
    for (int i = 0; i < list.count; ++i) {
      TvUserName name(list.users[i]);
      if (!ReturnOne(rslt, ref, ACCOUNT, name.text, inst, &st)) {
        // Replaces whatever status the builder left with the text of this enumeration.
        TvSetStatus(&st, CMPI_RC_ERR_FAILED, t.build);
        CMReturnDone(rslt);
        return st;
      }
    }
  }
  OstrelUserGroup groups[2];
  memset(groups, 0, sizeof groups);
  if (GetUserGroupsInfo(groups, 2) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_FAILED, "Failed to read user group info.");
    CMReturnDone(rslt);
    return st;
  }
  for (const auto& g : groups) {
    // The temporary TvGroupName lives until the whole condition is evaluated, so its text stays
    // valid during the call.
    if (!ReturnOne(rslt, ref, GROUP, TvGroupName(g).text, inst, &st)) {
      TvSetStatus(&st, CMPI_RC_ERR_FAILED, t.build);
      break;
    }
  }
  CMReturnDone(rslt);
  return st;
}

CMPIStatus Tavix_Vireon_IdentityEnumInstanceNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                                  const CMPIObjectPath* ref) {
  return Enumerate(rslt, ref, 0);
}

// The property list is ignored: each instance carries all the properties the builder sets.
CMPIStatus Tavix_Vireon_IdentityEnumInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                              const CMPIObjectPath* ref, const char**) {
  return Enumerate(rslt, ref, 1);
}

CMPIStatus Tavix_Vireon_IdentityGetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt,
                                            const CMPIObjectPath* cop, const char**) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  char errMsg[TV_ERRMSG_SIZE] = " ";
  INSTANCE_ID_E kind = ACCOUNT;
  char name[kIdentityNameMax + 1] = "";
  CMPIInstance* ci = nullptr;
  // Every key failure, malformed or unknown prefix alike, is reported as not found, with the
  // parser's reason as text.
  if (check_key_value_pairs_accountidentity(cop, &kind, name, errMsg) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, errMsg);
  } else {
    printf("Identity name %s kind %d\n", name, int(kind));
    if (kind == ACCOUNT) {
      TvUserRecord user;
      if (GetUserDetails(name, &user.u, errMsg) != 0) {
        TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, errMsg);
      } else {
        // The instance is named from the record that was read, not from the text in the request.
        TvUserName found(user.u);
        ci = _makeInst_Tavix_Vireon_Identity(cop, ACCOUNT, found.text, &st);
        if (!ci) TvSetStatus(&st, CMPI_RC_ERR_FAILED, "Couldn't build instance");
      }
    } else {
      OstrelUserGroup group;
      memset(&group, 0, sizeof group);
      if (GetGroupDetails(name, &group) != 0) {
        TvSetStatus(&st, CMPI_RC_ERR_NOT_FOUND, "Failed to read group info");
      } else {
        ci = _makeInst_Tavix_Vireon_Identity(cop, GROUP, TvGroupName(group).text, &st);
        if (!ci) TvSetStatus(&st, CMPI_RC_ERR_FAILED, "Couldn't build instance");
      }
    }
  }
  // ci is set only when a build succeeded; on the other paths the caller gets the status and no
  // instance.
  if (ci) CMReturnInstance(rslt, ci);
  CMReturnDone(rslt);
  return st;
}

}  // namespace

TV_FIXED_OPERATIONS(Tavix_Vireon_Identity)
TV_READ_ONLY_OPERATIONS(Tavix_Vireon_Identity)
TV_NO_METHODS(Tavix_Vireon_Identity)

// In no provider table; kept as the entry the object manager may look up.
TV_ENTRY CMPIStatus Tavix_Vireon_IdentitySetInstance(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*,
                                                     const CMPIObjectPath*, const CMPIInstance*, const char**) {
  return TvNotSupported();
}

// The stubs fill the function tables by joining this prefix to the operation names, so the
// handlers above must keep their exact names.
CMInstanceMIStub(Tavix_Vireon_Identity, Tavix_Vireon_Identity, _broker, CMNoHook)
    CMMethodMIStub(Tavix_Vireon_Identity, Tavix_Vireon_Identity, _broker, CMNoHook)
