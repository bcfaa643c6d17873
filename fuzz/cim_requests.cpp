// CIM requests through the provider frame: object paths with any keys and
// key values, method calls with any arguments, and instances with any
// properties, handed by cmpihost (the object-manager stand-in, as a library)
// to the three provider plug-ins, under a simulated root with the settings
// and web databases. No daemon answers: a set request's wait ends on the
// scaled clock, and its request is dropped from the daemon's inbox after each
// input. The names come from tables of the names the providers know, with
// room for any other.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "FuzzRoot.h"
#include "cmpihost/host.h"
#include "libMivarCommon/src/MIVArCommon.h"

using cmpihost::Host;
using cmpihost::Instance;
using cmpihost::NamedValues;
using cmpihost::ObjectPath;
using cmpihost::Value;

namespace {

// Pick indexes this table with one input byte, so a class's position decides which byte selects
// it: 0 gives the monitor, 34 the last entry. Inserting or reordering entries changes what saved
// inputs mean; appending changes only bytes that used to give a free name.
const char* const kClasses[] = {"Tavix_Vireon_Monitor",
                                "Tavix_Vireon_TestPattern",
                                "Tavix_Vireon_TestPatternGenerator",
                                "Tavix_Vireon_ColorSpace",
                                "Tavix_Vireon_VideoInput",
                                "Tavix_Vireon_BezelButton",
                                "Tavix_Vireon_FunctionButton",
                                "Tavix_Vireon_DisplayManagement",
                                "Tavix_Vireon_ImageAdjustment",
                                "Tavix_Vireon_PictureInPicture",
                                "Tavix_Vireon_OSDMenuAndMessages",
                                "Tavix_Vireon_RemoteManagementService",
                                "Tavix_Vireon_WSManagementService",
                                "Tavix_Vireon_IPNetworkConnection",
                                "Tavix_Vireon_IPConfigurationService",
                                "Tavix_Vireon_ExtendedStaticIPAssignmentSettingData",
                                "Tavix_Vireon_DHCPSettingData",
                                "Tavix_Vireon_IPAssignmentSettingData",
                                "Tavix_Vireon_IPVersionSettingData",
                                "Tavix_Vireon_IPProtocolEndpoint",
                                "Tavix_Vireon_Identity",
                                "Tavix_Vireon_Group",
                                "Tavix_Vireon_Account",
                                "Tavix_Vireon_AccountManagementService",
                                "Tavix_Vireon_AccountManagementCapabilities",
                                "Tavix_Vireon_Role",
                                "Tavix_Vireon_Privilege",
                                "Tavix_Vireon_RoleBasedAuthorizationService",
                                "Tavix_Vireon_RoleBasedManagementCapabilities",
                                "Tavix_Vireon_PIPFunctionality",
                                "Tavix_Vireon_OnScreenDisplay",
                                "Tavix_Vireon_HostedAccessPoint",
                                "Tavix_Vireon_ElementSettingData",
                                "Tavix_Vireon_SystemDevice",
                                "Linux_ComputerSystem"};

// Chosen independently of the class, so a method is also called on classes that do not have it.
const char* const kMethods[] = {"CreateAccount",
                                "RequestStateChange",
                                "ResetToFactoryCalibration",
                                "ResetToLastCalibration",
                                "SetDisplayLuminance",
                                "SetEnabled",
                                "SetOSDPosition",
                                "SetOpacity",
                                "SetRGBValue",
                                "SetTestPattern",
                                "SetWSIdentifyEnabledState",
                                "ShowRoles",
                                "ApplySettingToIPNetworkConnection"};

// One table serves object path keys, method arguments and instance properties alike, so a name
// valid in one role also turns up in the others.
const char* const kNames[] = {"CreationClassName",
                              "DeviceID",
                              "InstanceID",
                              "Name",
                              "SystemCreationClassName",
                              "SystemName",
                              "System",
                              "Setting",
                              "Mode",
                              "Luminance",
                              "UserPassword",
                              "UserID",
                              "RequestedState",
                              "Enabled",
                              "TestPattern",
                              "RValue",
                              "GValue",
                              "BValue",
                              "Opacity",
                              "OSDPositionX",
                              "OSDPositionY",
                              "IPAddresses",
                              "SubnetMasks",
                              "GatewayAddresses",
                              "AddressOrigin",
                              "ElementName",
                              "DisplayLuminance",
                              "Gamma",
                              "InputSource",
                              "PIPMode",
                              "PIPPositionX",
                              "PIPPositionY",
                              "PIPSize",
                              "Language",
                              "DeploymentDate",
                              "DeploymentLocation",
                              "ColorSpaceNumber",
                              "RedPrimaryX",
                              "RedPrimaryY",
                              "WhitePointX",
                              "WhitePointY",
                              "MenuAndMessageTimeOut",
                              "ButtonBrightness",
                              "EnabledState",
                              "Activities",
                              "PrivilegeGranted",
                              "Caption",
                              "Description",
                              "SubnetMask",
                              "ProtocolIFType",
                              "UserPasswordEncoding",
                              "OrganizationName",
                              "CommonName",
                              "Role",
                              "Roles",
                              "Account",
                              "Identity",
                              "Privilege"};

// Reads one byte as an index, and N comes from the table itself, so a new entry needs no change
// here. A table must stay under 256 entries, or no byte would be left to lead to a free name.
template <size_t N>
std::string Pick(FuzzInput& in, const char* const (&table)[N]) {
  const uint8_t i = in.Byte();
  // Once the input has run out Byte() returns 0, so short inputs fall back to the table's first
  // name.
  if (i < N) return table[i];
  // Up to 31 bytes, taken from the input as they are: a length byte of 40 gives 8. They may hold
  // NULs, and Bytes() fills with zeros whatever the input lacks.
  std::string free(in.Byte() % 32, '\0');
  in.Bytes(free.data(), free.size());
  return free;
}

// Takes five bytes for every value, a kind and a 32-bit number, and then more for texts,
// references and arrays. The depth is 0 for a value of its own and 1 for a reference's key, where
// references and arrays are refused, so the recursion ends after one level. An exhausted input
// gives kind 0 with n 0, an empty string.
Value AnyValue(FuzzInput& in, int depth = 0) {
  Value v;
  const uint8_t kind = in.Byte() % 10;
  // Shared by the kinds below as a number, a text length, a flag or an element count. The bytes
  // are copied in the machine's own order, so 05 00 00 00 is 5 on a little-endian one.
  uint32_t n = 0;
  in.Bytes(&n, sizeof n);
  switch (kind) {
    case 0: {
      // At most 47 bytes: n = 50 gives a text of 2.
      std::string text(n % 48, '\0');
      in.Bytes(text.data(), text.size());
      return Value::String(text);
    }
    case 1: return Value::Uint16(static_cast<uint16_t>(n));
    case 2: return Value::Uint32(n);
    case 3: return Value::Sint32(static_cast<int32_t>(n));
    case 4: return Value::Boolean(n & 1);
    case 5:
      // Built by hand, field by field. The null flag has to be cleared as well as the number set,
      // since the value starts out null.
      v.type = CMPI_uint8;
      v.null = false;
      v.u = n & 0xFF;
      return v;
    case 6:
      v.type = CMPI_uint64;
      v.null = false;
      // Widened from 32 bits, so the upper half of a 64-bit value is always zero here.
      v.u = n;
      return v;
    case 7: {
      // Tested before anything more is read, so a refused reference costs only the five bytes
      // already taken and returns the value as it was constructed.
      if (depth > 0) return v;
      ObjectPath ref("root/cimv2", Pick(in, kClasses));
      // The key's value is made one level deeper, which is what stops a reference from holding
      // another reference.
      ref.Key(Pick(in, kNames), AnyValue(in, depth + 1));
      return Value::Ref(ref);
    }
    case 8: {
      // An array of strings or numbers (of plain values: no arrays in arrays).
      if (depth > 0) return v;
      v.null = false;
      // The lowest bit of n picks the element type and the bits above it the length, 0 to 4. For
      // example n = 7 gives three strings (7 >> 1 = 3), and n = 12 gives one number (6 % 5 = 1).
      const bool strings = n & 1;
      v.type = (strings ? CMPI_string : CMPI_uint16) | CMPI_ARRAY;
      for (uint32_t i = 0; i < (n >> 1) % 5; ++i) {
        if (strings) {
          std::string text(in.Byte() % 48, '\0');
          in.Bytes(text.data(), text.size());
          v.array.push_back(Value::String(text));
        } else {
          // One byte for each element, so array numbers stay within 0 to 255 although their type
          // is 16 bits wide.
          v.array.push_back(Value::Uint16(static_cast<uint16_t>(in.Byte())));
        }
      }
      return v;
    }
    default:
      // Only kind 9 gets here. The type is set but the null flag is left alone, so a provider
      // meets a typed value with nothing in it.
      v.type = CMPI_string;  // a null value of a string type
      return v;
  }
}

// Makes 0 to 5 name and value pairs; a count byte of 8 gives 2. Names are not checked for repeats,
// so the same key or argument may appear twice with different values. The parameter's type accepts
// only a table of exactly kNames' length.
NamedValues AnyValues(FuzzInput& in, const char* const (&table)[sizeof kNames / sizeof *kNames]) {
  NamedValues out;
  const int count = in.Byte() % 6;
  for (int i = 0; i < count; ++i) {
    // Picked in a statement of its own so that the name's bytes are always read before the
    // value's; as two arguments of one call their order would be up to the compiler.
    std::string name = Pick(in, table);
    out.emplace_back(name, AnyValue(in));
  }
  return out;
}

// The result is dropped, so a statement that fails does not stop the ones after it.
void Exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// The settings and web databases as the daemon and the web application
// leave them: a few registers per group and the two accounts.
void FillDatabases() {
  // Runs once, before the providers are loaded. Inputs then share these databases, so a change
  // made by one input is still there for the next.
  sqlite3* db = nullptr;
  if (sqlite3_open(FuzzRoot().At("/home/divudazorivEdo/tmpfs/mivarsettings.db").c_str(), &db) == SQLITE_OK) {
    Exec(db, "CREATE TABLE monitorsettings (RegisterId int, RegisterValue TEXT, GroupId int, GroupName TEXT)");
    Exec(db, "CREATE TABLE StatusTable (RegisterId int, RegisterValue TEXT, Status int)");
    Exec(db, "INSERT INTO StatusTable VALUES (0, 'MivarState', 0), (1, 'FWU Status', 0)");
    // The recursion yields ids 0 to 180, and integer division puts twenty in each group: id 45
    // lands in group 2, and id 180 is alone in group 9.
    Exec(db,
         "WITH RECURSIVE r(id) AS (SELECT 0 UNION ALL SELECT id + 1 FROM r WHERE id < 180) "
         "INSERT INTO monitorsettings SELECT id, '1', id / 20, 'label' FROM r");
  }
  // Called after a failed open too, since SQLite usually hands out a handle even then; closing a
  // null one does nothing.
  sqlite3_close(db);
  db = nullptr;
  if (sqlite3_open(FuzzRoot().At("/home/divudazorivEdo/tmpfs/Web/tavixweb.db").c_str(), &db) == SQLITE_OK) {
    Exec(db,
         "CREATE TABLE tbl_displaydetails (dispid INTEGER PRIMARY KEY, dispname TEXT, deploy_date TEXT, "
         "deploy_month TEXT, deploy_year TEXT, location TEXT, serialnumber TEXT, idassettag TEXT, createdat TEXT)");
    Exec(db, "INSERT INTO tbl_displaydetails VALUES (1, 'Panel', '5', '6', '2015', 'Grading room', '', '', '')");
    Exec(db,
         "CREATE TABLE tbl_users (privilegeid NUMERIC, createdat NUMERIC, userid INTEGER PRIMARY KEY, "
         "username TEXT, password TEXT)");
    // The values follow the column order of the CREATE above: privilege, creation time, user id,
    // name, password. The names must match the principals set for each input, or requests would
    // come from users the database does not know.
    Exec(db, "INSERT INTO tbl_users VALUES (1, 0, 1, 'Admin', 'admin'), (2, 0, 2, 'user1', 'pass1')");
  }
  sqlite3_close(db);
}

// Points at the static host in LLVMFuzzerInitialize, so it is valid before the first input and
// nothing here deletes it.
Host* gHost = nullptr;
// FuzzDrainQueue returns at once for a negative id, so -1 can stand for a queue that was not
// created.
int gInbox = -1, gReplies = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Has to come first: it sets the root and, when run as root, moves the process to its own IPC
  // namespace. Queues made earlier would belong to the old one.
  FuzzRoot();
  FillDatabases();
  // Constructed after the root, and so destroyed before it at exit, while the root's files still
  // exist.
  static Host host;
  std::string err;
  host.LoadSchemaFile(MIVAR_CIM_SCHEMA, &err);
  // The libraries below are given by bare name, so their folders are registered before any is
  // loaded.
  for (const char* dir : {MIVAR_CIM_LIB_DIR_SCREEN, MIVAR_CIM_LIB_DIR_ACCOUNTS, MIVAR_CIM_LIB_DIR_ROLES})
    host.AddLibraryDir(dir);
  // Loaded before the first input, so their coverage counts from the start.
  for (const char* lib : {"cmpiScreenAdmin", "cmpiAccountsProfile", "cmpiRolesProfile"})
    host.LoadProviderLibrary(lib, &err);
  gHost = &host;
  MivarEngineMessageQueueCreate(MSG_QUEUE_MIVAR_APP, &gInbox);
  MivarEngineMessageQueueCreate(MSG_QUEUE_WSMAN, &gReplies);
  return 0;
}

// Reads the input in a fixed order: operation, class, keys, principal, then what the operation
// itself needs. Moving a read changes the meaning of every byte after it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  FuzzInput in(data, size);
  const uint8_t op = in.Byte() % 7;
  ObjectPath cop("root/cimv2", Pick(in, kClasses));
  cop.keys = AnyValues(in, kNames);
  // An odd byte acts as the first account in tbl_users and an even one, or an exhausted input, as
  // the second, which has another privilege id.
  gHost->SetPrincipal((in.Byte() & 1) ? "Admin" : "user1");
  switch (op) {
    case 0: gHost->GetInstance(cop); break;
    case 1: {
      // Read before the call, so the method's name comes ahead of its arguments in the input.
      const std::string method = Pick(in, kMethods);
      gHost->InvokeMethod(cop, method, AnyValues(in, kNames));
      break;
    }
    // Modify and create take the same input layout, and the instance's own path equals the object
    // path passed beside it.
    case 2:
    case 3: {
      Instance inst;
      inst.path = cop;
      inst.props = AnyValues(in, kNames);
      if (op == 2) gHost->ModifyInstance(cop, inst);
      else gHost->CreateInstance(cop, inst);
      break;
    }
    case 4: gHost->DeleteInstance(cop); break;
    case 5: gHost->References(cop, nullptr, nullptr); break;
    default: gHost->AssociatorNames(cop, nullptr, nullptr, nullptr, nullptr); break;
  }
  // The host and both queues outlive the input, so this cleanup follows every operation; leftovers
  // would otherwise reach the next input, and a full queue would make a sender wait.
  gHost->ClearViolations();
  FuzzDrainQueue(gInbox);
  FuzzDrainQueue(gReplies);
  return 0;
}
