// Test plug-in written on the bare CMPI interface: the answers an object
// manager refuses or completes.
//   Test_Keyed: EnumInstances and EnumInstanceNames answer one object of the
//     class, its key Name set unless Test_StrictDropKey(1) was called; each
//     instance also tells (Created) how many properties the broker's new
//     instance had before the plug-in set any. GetInstance answers OK and done
//     without an instance.
//   Test_Unexported: an instance provider only (the schema registers a method
//     provider too).
#include <cmpift.h>
#include <cmpimacs.h>

namespace {

const CMPIBroker* gBroker = nullptr;
int gDropKey = 0;

CMPIStatus Ok() { return CMPIStatus{CMPI_RC_OK, nullptr}; }
CMPIStatus NotSupported() { return CMPIStatus{CMPI_RC_ERR_NOT_SUPPORTED, nullptr}; }

CMPIObjectPath* KeyedPath(const CMPIObjectPath* ref) {
  CMPIObjectPath* op =
      CMNewObjectPath(gBroker, CMGetCharsPtr(CMGetNameSpace(ref, nullptr), nullptr), "Test_Keyed", nullptr);
  if (op && !gDropKey) CMAddKey(op, "Name", "k1", CMPI_chars);
  return op;
}

CMPIStatus Cleanup(CMPIInstanceMI*, const CMPIContext*, CMPIBoolean) { return Ok(); }
CMPIStatus KeyedNames(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt, const CMPIObjectPath* ref) {
  CMReturnObjectPath(rslt, KeyedPath(ref));
  CMReturnDone(rslt);
  return Ok();
}
CMPIStatus KeyedInstances(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt, const CMPIObjectPath* ref,
                          const char**) {
  // On a path without keys: the instance's own properties name it.
  CMPIObjectPath* op =
      CMNewObjectPath(gBroker, CMGetCharsPtr(CMGetNameSpace(ref, nullptr), nullptr), "Test_Keyed", nullptr);
  CMPIInstance* ci = CMNewInstance(gBroker, op, nullptr);
  CMPIUint32 created = CMGetPropertyCount(ci, nullptr);
  if (!gDropKey) CMSetProperty(ci, "Name", "k1", CMPI_chars);
  CMSetProperty(ci, "Note", "set", CMPI_chars);
  CMSetProperty(ci, "Created", &created, CMPI_uint32);
  CMReturnInstance(rslt, ci);
  CMReturnDone(rslt);
  return Ok();
}
CMPIStatus KeyedGet(CMPIInstanceMI*, const CMPIContext*, const CMPIResult* rslt, const CMPIObjectPath*, const char**) {
  CMReturnDone(rslt);
  return Ok();
}
CMPIStatus Create(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*, const CMPIInstance*) {
  return NotSupported();
}
CMPIStatus Modify(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*, const CMPIInstance*,
                  const char**) {
  return NotSupported();
}
CMPIStatus Delete(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*) {
  return NotSupported();
}
CMPIStatus Query(CMPIInstanceMI*, const CMPIContext*, const CMPIResult*, const CMPIObjectPath*, const char*,
                 const char*) {
  return NotSupported();
}

CMPIInstanceMIFT gKeyedFT = {CMPICurrentVersion,
                             CMPICurrentVersion,
                             "instanceTest_Keyed",
                             Cleanup,
                             KeyedNames,
                             KeyedInstances,
                             KeyedGet,
                             Create,
                             Modify,
                             Delete,
                             Query};
CMPIInstanceMI gKeyed = {nullptr, &gKeyedFT};

CMPIInstanceMIFT gUnexportedFT = {CMPICurrentVersion,
                                  CMPICurrentVersion,
                                  "instanceTest_Unexported",
                                  Cleanup,
                                  KeyedNames,
                                  KeyedInstances,
                                  KeyedGet,
                                  Create,
                                  Modify,
                                  Delete,
                                  Query};
CMPIInstanceMI gUnexported = {nullptr, &gUnexportedFT};

}  // namespace

CMPI_EXTERN_C CMPIInstanceMI* Test_Keyed_Create_InstanceMI(const CMPIBroker* b, const CMPIContext*, CMPIStatus*) {
  gBroker = b;
  return &gKeyed;
}
CMPI_EXTERN_C CMPIInstanceMI* Test_Unexported_Create_InstanceMI(const CMPIBroker* b, const CMPIContext*, CMPIStatus*) {
  gBroker = b;
  return &gUnexported;
}
CMPI_EXTERN_C void Test_StrictDropKey(int drop) { gDropKey = drop; }
