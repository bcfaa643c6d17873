// libcolorprobe exports exactly its flat API: every defined dynamic symbol is
// one of the i1d3 functions, and every one of them is there.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

extern char** environ;

namespace {

// Runs nm on the library (argument vector, no shell) and returns its output.
std::string DefinedDynamicSymbols(const char* library) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char* argv[] = {const_cast<char*>("nm"), const_cast<char*>("-D"), const_cast<char*>("--defined-only"),
                  const_cast<char*>(library), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "nm", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  if (rc == 0) waitpid(pid, &status, 0);
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
}

TEST(Exports, ExactlyTheFlatAPI) {
  const std::set<std::string> expected = {"i1d3GetToolkitVersion",
                                          "i1d3Initialize",
                                          "i1d3GetNumberOfDevices",
                                          "i1d3GetDeviceHandle",
                                          "_Z15i1d3IsConnectedjji",
                                          "i1d3Destroy",
                                          "i1d3DeviceOpen",
                                          "i1d3DeviceQuickOpen",
                                          "i1d3DeviceClose",
                                          "i1d3GetDeviceInfo",
                                          "i1d3GetSerialNumber",
                                          "i1d3SetSupportFilePath",
                                          "i1d3GetCalibrationList",
                                          "i1d3GetCalibration",
                                          "i1d3SetCalibration",
                                          "i1d3SetCalibrationFromFile",
                                          "i1d3LoadCMFDataFile",
                                          "i1d3SetMeasurementMode",
                                          "i1d3GetMeasurementMode",
                                          "i1d3SetLuminanceUnits",
                                          "i1d3GetLuminanceUnits",
                                          "i1d3SetIntegrationTime",
                                          "i1d3GetIntegrationTime",
                                          "i1d3SetTargetLCDTime",
                                          "i1d3GetTargetLCDTime",
                                          "i1d3MeasureYxy",
                                          "i1d3MeasureXYZ",
                                          "i1d3MeasureRGB",
                                          "i1d3Measure",
                                          "i1d3MeasureAmbient",
                                          "i1d3MeasureAnalogSensorSingle",
                                          "i1d3GetLastMeasurement",
                                          "i1d3ReadDiffuserPosition",
                                          "i1d3SetLEDControl",
                                          "i1d3GetLEDControlSettings",
                                          "i1d3FuncGetDevicePath",
                                          "i1d3FuncGetVersionString",
                                          "i1d3FuncReadInternalEEPROM_Buffer",
                                          "i1d3FuncWriteInternalEEPROM_Buffer",
                                          "i1d3FuncReadEEPROM_Byte",
                                          "i1d3FuncReadEEPROM_Float",
                                          "i1d3FuncReadEEPROM_Double",
                                          "i1d3FuncReadEEPROM_ULong",
                                          "i1d3FuncReadEEPROM_UShort",
                                          "i1d3FuncWriteEEPROM_Byte",
                                          "i1d3FuncWriteEEPROM_Float",
                                          "i1d3FuncWriteEEPROM_Double",
                                          "i1d3FuncWriteEEPROM_ULong",
                                          "i1d3FuncWriteEEPROM_UShort",
                                          "i1d3FuncReadExternalEEPROM_Buffer",
                                          "i1d3FuncWriteExternalEEPROM_Buffer",
                                          "i1d3FuncReadExternalEEStruct",
                                          "i1d3FuncWriteExternalEEStruct",
                                          "i1d3FuncReadInternalEEStruct",
                                          "i1d3FuncWriteInternalEEStruct",
                                          "i1d3FuncReadExternalEEPROM",
                                          "i1d3FuncWriteExternalEEPROM",
                                          "i1d3FuncReadInternalEEPROM",
                                          "i1d3FuncWriteInternalEEPROM",
                                          "i1d3FuncCalculateCalibrationMatrix",
                                          "i1d3FuncRGBToXYZ",
                                          "i1d3FuncRGBToYxy",
                                          "i1d3FuncGetCalDataBlock",
                                          "i1d3FuncSendGetData",
                                          "i1d3FuncSendData",
                                          "i1d3FuncDoCommand",
                                          "i1d3FuncMeasureAnalogSensorSingle",
                                          "i1d3FuncMeasureAnalogSensorBuffer",
                                          "i1d3FuncMeasureAnalogSensor",
                                          "i1d3FuncGetAnalogSensorBufferSize",
                                          "i1d3FuncSetLED",
                                          "i1d3FuncEnterBootLoaderMode",
                                          "i1d3FuncGetDeviceNumber",
                                          "i1d3FuncSetDeviceNumber",
                                          "i1d3FuncOpenCalibratorRaw",
                                          "i1d3FCTInitialize",
                                          "_Z11i1d3FCTOpenPv",
                                          "i1d3FCTClose",
                                          "i1d3FCTTestEEPROM",
                                          "i1d3FCTTestAnalogSensor",
                                          "i1d3FCTReadDiffuserPosition",
                                          "i1d3FCTTestRGBSensors",
                                          "i1d3FCTTestLEDs"};
  std::string out = DefinedDynamicSymbols(COLORPROBE_LIBRARY);
  ASSERT_FALSE(out.empty()) << "nm failed on " << COLORPROBE_LIBRARY;
  std::set<std::string> got;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (name.empty()) continue;
    EXPECT_EQ(type, "T") << name;
    got.insert(name);
  }
  for (const auto& name : got) EXPECT_TRUE(expected.count(name)) << "exported but not API: " << name;
  for (const auto& name : expected) EXPECT_TRUE(got.count(name)) << "API not exported: " << name;
}

}  // namespace
