// Log gates and the module table.
#include "MIVArDebug.h"

// Holds the gates the log macros test on each call; both start at 0, so gated lines stay silent
// until MIVArDebugPrint opens them.
std::atomic<int> Module{0};
std::atomic<int> Debug{0};

const Modules sModules[8] = {
    {1, "MIVAR ENGINE"},    {2, "USB DETECT"},        {3, "VIREON PORT"},
    {4, "FIRMWARE UPDATE"}, {5, "TESMAR CMD SENDER"}, {6, "TESMAR RECIEVER HANDLER"},
    {7, "CALIBRATION"},     {8, "GPROBE CMD MODULE"},
};

void MIVArDebugPrint(int module, int level) {
  Module = module;
  Debug = level;
  // Both gates are already stored, so a 0 also silences gated lines: with (1, 0), Debug exceeds no
  // threshold.
  if (module == 0 || level == 0) {
    printf("\nUsage: MIVArDebugPrint <MODULE>, <FUNCTION> ");
    printf("* Module Names  ** Module Value * ");
    printf("---------------------------------- ");
    for (const Modules& m : sModules) printf("%s :::\t %d  \n", m.bModuleName, m.bModuleNumber);
    printf("----------------------------------");
    fflush(stdout);
  }
}
