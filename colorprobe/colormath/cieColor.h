// Colour-science helpers of the colorimeter library: colour differences, CIE
// conversions, ICC fixed-point helpers, colour temperature and monitor primaries.
// The formulas are the ones the instrument tools use, including where they depart
// from the textbook (noted per function). Exported undecorated.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  double X, Y, Z;
} XYZ;
typedef struct {
  double L, a, b;
} Lab;
typedef struct {
  double L, H, C;
} LHC;  // H in radians
typedef struct {
  double Y, x, y;
} Yxy;

// Also declared by the flat API header; one definition whichever comes first.
#ifndef COLORPROBE_DYXY_DEFINED
#define COLORPROBE_DYXY_DEFINED
typedef struct {
  double Y, x, y, z;
} dYxy;
#endif

typedef struct {
  double reserved0;
  dYxy red, green, blue, white;  // Y, x, y, z rows
  double colorTemperature;       // of the white, K
  double reserved1;
  XYZ redXYZ, greenXYZ, blueXYZ, whiteXYZ;  // white from its chromaticity, Y = 1
  XYZ sumXYZ;                               // red + green + blue
  double XYZ2Control[9];
  double Control2XYZ[9];
} MonitorPrimaries;

// Constant tables on the 5 nm grid 380..780 nm (81 values each).
extern const double x_cmf5[81];
extern const double y_cmf5[81];
extern const double z_cmf5[81];
extern const double r_sens[81];
extern const double g_sens[81];
extern const double b_sens[81];
extern const double d65XYZ[3];
extern const double dXYZ2sRGBMatrix[9];
extern XYZ m_MediaWhitePoint;

double DE76(Lab* p, Lab* q);
double dCalcCStar(Lab* lab);
double dCalcH(Lab* lab);
double DE94(Lab* p, Lab* q);
void SwapLongWords(char* buffer, int length);
void SwapShortWords(char* buffer, int length);
short sToBigEndian(short v);
unsigned long lToBigEndian(unsigned long v);
int MakeMod4(int n);
void MakeICCXYZRelativeData(XYZ* v);
void MakeICCXYZ_PCSRelativeData(XYZ* v);
void MakeICCXYZRelativeFromYxy(int* X, int* Y, int* Z, dYxy colour, dYxy white);
void MakeICCXYZFromYxy(int* X, int* Y, int* Z, dYxy colour);
void ICCCalcMediaWhiteXYZ(int* X, int* Y, int* Z, MonitorPrimaries* rec);
int Spec5_2ChromaRGB(double* spectrum, XYZ* out);
int Spec5_2XYZ(double* spectrum, XYZ* out);
double XYZ2RGB(double* xyz, double* rgb);
double XYZ2RGBNoScale(double* xyz, double* rgb);
void Yxy2LUV(Yxy* colour, Yxy* white, double* Luv);
void Yxy2XYZ(Yxy* in, XYZ* out);
void Yxy2LAB(Yxy* colour, Yxy* white, Lab* out);
void XYZ2Yxy(XYZ* in, dYxy* out);
double CalcDeltaE(Yxy* p, Yxy* q, Yxy* white);
double CalcDeltaC(Yxy* p, Yxy* q, Yxy* white);
void CalcLHC(Lab* in, LHC* out);
void LAB2XYZ(Lab* in, XYZ* out, XYZ* white);
void LHC2XYZ(LHC* in, XYZ* out, XYZ* white);
double Lab2sRGB(Lab* in, double* rgb);
void FindControlXYZ2ControlMatrix(MonitorPrimaries* rec);
int find_yd(double* y, double x);
int Kelvin2xy(double* x, double* y, double T);
double Pxy2Kelvin(double x, double y);
double FindMonitorXYZFromDefaults(MonitorPrimaries* rec);
double CalcMonitorXYZfromYxyDefaults(MonitorPrimaries* rec);

#ifdef __cplusplus
}
#endif
