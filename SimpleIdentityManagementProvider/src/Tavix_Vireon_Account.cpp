// Tavix_Vireon_Account: one account per row of the web application's user
// table. An administrator may change an ordinary account's password or
// delete it; administrator accounts are changed by neither. The stored
// password is never returned, printed or kept beyond the call.
#include <cstdio>
#include <cstring>

#include "Tavix_Vireon_Common.h"

namespace {

// Exposes the user table as CMPI instances and lets two operations change it. Reads go through
// AccountRows, which holds either the whole list or one record found by name and hands records to
// the path and instance builders. Modify and delete share AccountToChange, which checks the
// caller, finds the record and refuses administrator accounts before anything is written. User
// records have fixed-width text fields, so names pass through TvUserName or TvFieldText and
// passwords are handled with explicit lengths.
const char* const _ClassName = "Tavix_Vireon_Account";
const char* const kNoMonitor = "Could not get monitor information from database.";
constexpr size_t kPasswordField = sizeof(OstrelUser::Password);

// Adds the four keys that the rules in kRows expect; a key added here needs a rule and a new count
// there.
void AddKeys(CMPIObjectPath* op, const char* sysName, const char* user) {
  TvAddKeyChars(op, "SystemCreationClassName", "Linux_ComputerSystem");
  TvAddKeyChars(op, "SystemName", sysName);
  TvAddKeyChars(op, "CreationClassName", _ClassName);
  TvAddKeyChars(op, "Name", user);
}

// A one-element string array property; false when the array cannot be made.
bool SetStringArray1(CMPIInstance* ci, const char* name, const char* value, CMPIStatus* st) {
  // The address of the parameter serves as a one-element array, which is enough because it is only
  // needed during this call.
  CMPIArray* arr = TvStringArray(&value, 1, st);
  if (!arr) return false;
  CMSetProperty(ci, name, &arr, CMPI_stringA);
  return true;
}

}  // namespace

CMPIObjectPath* _makePath_Tavix_Vireon_Account(const CMPIObjectPath* ref, const OstrelUser* user, CMPIStatus* rc) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (!op) return nullptr;
  char sysName[TV_SYSTEM_NAME_SIZE];
  if (TvReadSystemName(sysName) != 0) {
    TvSetStatus(rc, CMPI_RC_ERR_FAILED, kNoMonitor);
    // The path is returned without keys, and not as null, so the caller must look at rc to notice
    // the failure.
    return op;
  }
  // The temporary TvUserName lives until the end of this statement, so its text is valid
  // throughout the call. Keeping the pointer longer would leave it dangling.
  AddKeys(op, sysName, TvUserName(*user).text);
  return op;
}

CMPIInstance* _makeInst_Tavix_Vireon_Account(const CMPIObjectPath* ref, const OstrelUser* user, CMPIStatus* rc) {
  CMPIObjectPath* op = TvNewPath(ref, _ClassName, rc);
  if (!op) return nullptr;
  char sysName[TV_SYSTEM_NAME_SIZE];
  // The result is kept for later so that the instance can still be created when the host name is
  // unknown. It then goes back without keys or properties, and with rc set to failed.
  bool known = TvReadSystemName(sysName) == 0;
  TvUserName name(*user);
  if (known) AddKeys(op, sysName, name.text);
  CMPIInstance* ci = TvNewInstance(op, rc);
  if (!ci) return nullptr;
  if (!known) {
    TvSetStatus(rc, CMPI_RC_ERR_FAILED, kNoMonitor);
    return ci;
  }
  char id[64];
  char uid[32];
  // For UserId 12 the two texts are "Tavix:Vireon_Account:UID:12" and "UID:12".
  snprintf(id, sizeof id, "Tavix:Vireon_Account:UID:%d", user->UserId);
  snprintf(uid, sizeof uid, "UID:%d", user->UserId);
  TvSetChars(ci, "SystemName", sysName);
  TvSetChars(ci, "SystemCreationClassName", "Linux_ComputerSystem");
  TvSetChars(ci, "CreationClassName", _ClassName);
  TvSetChars(ci, "Caption", _ClassName);
  TvSetChars(ci, "ElementName", _ClassName);
  TvSetChars(ci, "InstanceID", id);
  TvSetChars(ci, "Description",
             "A class derived from CIM Account to track identity and privileges managed by the security service");
  TvSetChars(ci, "UserID", uid);
  TvSetChars(ci, "Name", name.text);
  // If this array cannot be made, the build stops and the properties after it stay unset.
  if (!SetStringArray1(ci, "UserPassword", "", rc)) return ci;
  CMPIUint16 algorithm = 0;
  CMPIUint32 encoding = 2;
  CMSetProperty(ci, "UserPasswordEncryptionAlgorithm", &algorithm, CMPI_uint16);
  CMSetProperty(ci, "UserPasswordEncoding", &encoding, CMPI_uint32);
  SetStringArray1(ci, "OrganizationName", "Corvale-Trevisk Company", rc);
  return ci;
}

namespace {

// The accounts of an enumeration, or the one a path names.
class AccountRows final : public TvRowStore {
 public:
  int Read(bool inst, CMPIStatus* st) override {
    const int rc = list_.Read();
    if (rc == 0) return list_.count;
    // The inst flag changes only the wording of the error, not what is read. Result -2 is the one
    // reported as NOT_FOUND.
    if (rc == -1) {
      TvSetStatus(st, CMPI_RC_ERR_FAILED,
                  inst ? "Failed to read number of users from db" : "Failed to read user info from DB.");
    } else if (rc == -2) {
      TvSetStatus(st, CMPI_RC_ERR_NOT_FOUND, "Users does not exist");
    } else {
      TvSetStatus(st, CMPI_RC_ERR_FAILED,
                  inst ? "Failed to read user info from DB." : "Failed to read users info from DB.");
    }
    return -1;
  }

  int Find(const CMPIObjectPath* cop, const char** name, CMPIStatus* st) override {
    const char* key = nullptr;
    char errMsg[TV_ERRMSG_SIZE] = " ";
    if (!TvGetKeyText(cop, "Name", &key)) {
      TvSetStatus(st, CMPI_RC_ERR_NOT_FOUND, "Could not get Name of instance.");
      return -1;
    }
    if (GetUserDetails(key, &found_.u, errMsg) != 0) {
      TvSetStatus(st, CMPI_RC_ERR_NOT_FOUND, errMsg);
      return -1;
    }
    // The name is copied into a member because *name is used after this method returns; a local
    // buffer would be gone by then.
    TvFieldText(name_, sizeof name_, found_.u.User, sizeof found_.u.User);
    *name = name_;
    // Set only after a successful lookup, and from then on Record ignores the row number. Nothing
    // resets it, so an object used for Find must not be used for an enumeration afterwards.
    found_one_ = true;
    return 0;
  }

  CMPIObjectPath* Path(const CMPIObjectPath* ref, int row, CMPIStatus* st) override {
    return _makePath_Tavix_Vireon_Account(ref, Record(row), st);
  }
  CMPIInstance* Instance(const CMPIObjectPath* ref, int row, CMPIStatus* st) override {
    return _makeInst_Tavix_Vireon_Account(ref, Record(row), st);
  }

 private:
  // Row of the enumeration, or the record found for a path.
  const OstrelUser* Record(int row) const { return found_one_ ? &found_.u : &list_.users[row]; }

  TvUserList list_;
  TvUserRecord found_;
  char name_[sizeof(OstrelUser::User)] = "";
  bool found_one_ = false;
};

// Holds no row count and no builders, because AccountRows supplies the rows. A path must have
// exactly four keys, and its Name is compared with the account name passed to the check.
const TvRowClass kRows = {
    .className = _ClassName,
    .keys = {.count = 4,
             .wrongCount = "This instance does not exist (wrong key)",
             .rules = {kTvSystemClassRule,
                       kTvCreationClassRule,
                       {"Name", TvKeyIs::kRowName, "Could not get Name of instance.",
                        "This instance does not exist (wrong Name)"},
                       kTvSystemNameRule}},
};

}  // namespace

// 0 when cop names the account userName, else -1 with the reason in errMsg.
int check_key_value_pairs_account(const CMPIObjectPath* cop, const char* userName, char* errMsg) {
  return TvKeyOutcomeToErr(TvCheckKeys(kRows.keys, _ClassName, cop, userName), errMsg);
}

TV_STORE_ROW_OPERATIONS(Tavix_Vireon_Account, AccountRows)

namespace {

// The account a change names, after the administrator check: 0 with the
// record filled, or -1 with st set.
int AccountToChange(const CMPIContext* ctx, const CMPIObjectPath* cop, bool checkKeys, const char* adminRefusal,
                    OstrelUser* user, CMPIStatus* st) {
  // Comes before any lookup, so a caller who is refused does not learn which account names exist.
  if (TvAdminCheck(ctx, st, true) != 0) return -1;
  const char* name = nullptr;
  if (!TvGetKeyText(cop, "Name", &name)) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Could not get Name of instance.");
    return -1;
  }
  char errMsg[TV_ERRMSG_SIZE] = " ";
  if (GetUserDetails(name, user, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_FOUND, errMsg);
    return -1;
  }
  // From here on the name as stored is used, not the text the caller sent.
  TvUserName found(*user);
  // Delete asks for this check and so needs all four keys to match. Modify passes false, and there
  // the Name key alone selects the account.
  if (checkKeys && check_key_value_pairs_account(cop, found.text, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_FOUND, errMsg);
    return -1;
  }
  unsigned char admin = 0;
  // A failed query ends the change with an error, so an account whose status is unknown is not
  // treated as an ordinary one.
  if (IsAdminUser(found.text, &admin, errMsg) != 0) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, errMsg);
    return -1;
  }
  if (admin) {
    TvSetStatus(st, CMPI_RC_ERR_NOT_SUPPORTED, adminRefusal);
    return -1;
  }
  return 0;
}

// First element of the instance's UserPassword: 0 with *text set, or -1
// with st set. Anything but a non-empty array whose first element is a
// string is refused before it is read.
int NewPassword(const CMPIInstance* ci, const char** text, CMPIStatus* st) {
  CMPIStatus rc = {CMPI_RC_OK, nullptr};
  // A null instance must not reach CMGetProperty, so it gets an empty value instead and is refused
  // by the next test.
  CMPIData d = CMIsNullObject(ci) ? CMPIData{CMPI_null, CMPI_nullValue, {}} : CMGetProperty(ci, "UserPassword", &rc);
  if (CMIsNullObject(ci) || rc.rc != CMPI_RC_OK) {
    TvSetStatus(st, CMPI_RC_ERR_FAILED, "Could not get User Name.");
    return -1;
  }
  // The type is tested first because value is a union: reading its array member is only meaningful
  // for an array type.
  if (d.type != CMPI_stringA || CMIsNullValue(d) || CMIsNullObject(d.value.array)) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of parameter.");
    return -1;
  }
  CMPIStatus arc = {CMPI_RC_OK, nullptr};
  CMPICount n = CMGetArrayCount(d.value.array, &arc);
  if (arc.rc != CMPI_RC_OK || n == 0) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid parameter. Value is missing.");
    return -1;
  }
  CMPIData e = CMGetArrayElementAt(d.value.array, 0, &arc);
  // The element is tested like the array was, type before pointer. The text handed out afterwards
  // belongs to the instance's string, so the caller must neither free it nor keep it beyond the
  // call.
  if (arc.rc != CMPI_RC_OK || e.type != CMPI_string || CMIsNullValue(e) || CMIsNullObject(e.value.string)) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of parameter.");
    return -1;
  }
  *text = CMGetCharsPtr(e.value.string, nullptr);
  if (!*text) {
    TvSetStatus(st, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid type of parameter.");
    return -1;
  }
  return 0;
}

// Exact comparison with the stored password, which fills its field without
// a terminator when it has all 10 characters.
bool SamePassword(const OstrelUser& user, const char* password) {
  size_t stored = strnlen(user.Password, kPasswordField);
  // The new password is counted up to 11, one more than the field holds. With 10 stored
  // characters, a 12-character password sharing them counts as 11, not 10, and is therefore
  // different. Equal lengths also keep memcmp inside both texts.
  return strnlen(password, kPasswordField + 1) == stored && memcmp(user.Password, password, stored) == 0;
}

CMPIStatus Tavix_Vireon_AccountModifyInstance(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,
                                              const CMPIObjectPath* cop, const CMPIInstance* ci, const char**) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  TvUserRecord current;
  TvUserRecord changed;
  const char* password = nullptr;
  char errMsg[TV_ERRMSG_SIZE] = " ";
  // The order matters: the password is read only after the caller and the account have passed. An
  // empty or unchanged password then ends with an OK status and no write, and only a new one goes
  // through the validity check.
  if (AccountToChange(ctx, cop, false, "Admin privilege user.Modify not allowed.", &current.u, &st) != 0 ||
      NewPassword(ci, &password, &st) != 0) {
    // refused; st holds the reason
  } else if (password[0] == '\0' || SamePassword(current.u, password)) {
    // nothing to change
  } else if (CheckPasswordValidity(password, errMsg) != 0) {
    TvSetStatus(&st, CMPI_RC_ERR_INVALID_PARAMETER, errMsg);
  } else {
    // Copies at most the field's 10 bytes. Only Password is filled in the changed record; the
    // current record tells EditUserAccount which account is meant.
    memcpy(changed.u.Password, password, strnlen(password, kPasswordField));
    if (EditUserAccount(&current.u, &changed.u) != 0)
      TvSetStatus(&st, CMPI_RC_ERR_FAILED, "Could not edit User details in DB");
  }
  CMReturnDone(rslt);
  return st;
}

CMPIStatus Tavix_Vireon_AccountDeleteInstance(CMPIInstanceMI*, const CMPIContext* ctx, const CMPIResult* rslt,
                                              const CMPIObjectPath* cop) {
  CMPIStatus st = {CMPI_RC_OK, nullptr};
  TvUserRecord user;
  // The && keeps the deletion from running unless all checks have passed. The name comes from the
  // record found, and the temporary holding it lasts until the call has returned.
  if (AccountToChange(ctx, cop, true, "Admin privilege user.Deletion not allowed", &user.u, &st) == 0 &&
      DeleteUserAccount(TvUserName(user.u).text) == -1)
    TvSetStatus(&st, CMPI_RC_ERR_FAILED, "Could not delete user from db");
  CMReturnDone(rslt);
  return st;
}

}  // namespace

// TV_READ_ONLY_OPERATIONS is absent because ModifyInstance and DeleteInstance are written above.
// The instance stub forms their names from the class prefix, so they must keep it.
TV_FIXED_OPERATIONS(Tavix_Vireon_Account)
TV_NO_METHODS(Tavix_Vireon_Account)

CMInstanceMIStub(Tavix_Vireon_Account, Tavix_Vireon_Account, _broker, CMNoHook)
    CMMethodMIStub(Tavix_Vireon_Account, Tavix_Vireon_Account, _broker, CMNoHook)
