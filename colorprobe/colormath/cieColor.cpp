// Colour-science helpers of the colorimeter library. Where a formula departs
// from the textbook (DE94's weights, Luv without its linear segment, LAB2XYZ's
// cube, the 0.45 power of XYZ2RGB) it is kept as the instrument tools compute it,
// because stored calibrations and reports were made with these numbers.
#include "cieColor.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Matrix.h"

extern "C" {

// CIE 1931 2-degree observer, 380..780 nm in 5 nm steps.
const double x_cmf5[81] = {
    0.0014, 0.0022, 0.0042, 0.0076, 0.0143, 0.0232, 0.0435, 0.0776, 0.1344, 0.2148, 0.2839, 0.3285, 0.3483, 0.3481,
    0.3362, 0.3187, 0.2908, 0.2511, 0.1954, 0.1421, 0.0956, 0.0580, 0.0320, 0.0147, 0.0049, 0.0024, 0.0093, 0.0291,
    0.0633, 0.1096, 0.1655, 0.2257, 0.2904, 0.3597, 0.4334, 0.5121, 0.5945, 0.6784, 0.7621, 0.8425, 0.9163, 0.9786,
    1.0263, 1.0567, 1.0622, 1.0456, 1.0026, 0.9384, 0.8544, 0.7514, 0.6424, 0.5419, 0.4479, 0.3608, 0.2835, 0.2187,
    0.1649, 0.1212, 0.0874, 0.0636, 0.0468, 0.0329, 0.0227, 0.0158, 0.0114, 0.0081, 0.0058, 0.0041, 0.0029, 0.0020,
    0.0014, 0.0010, 0.0007, 0.0005, 0.0003, 0.0002, 0.0002, 0.0001, 0.0001, 0.0001, 0.0000};
// Entry i of each table belongs to 380 + 5 * i nm, so the peak of 1.0000 at index 35 sits at 555
// nm. Spec5_2XYZ pairs entries with spectrum[i] by index alone, so all three tables must keep this
// grid.
const double y_cmf5[81] = {
    0.0000, 0.0001, 0.0001, 0.0002, 0.0004, 0.0006, 0.0012, 0.0022, 0.0040, 0.0073, 0.0116, 0.0168, 0.0230, 0.0298,
    0.0380, 0.0480, 0.0600, 0.0739, 0.0910, 0.1126, 0.1390, 0.1693, 0.2080, 0.2586, 0.3230, 0.4073, 0.5030, 0.6082,
    0.7100, 0.7932, 0.8620, 0.9149, 0.9540, 0.9803, 0.9950, 1.0000, 0.9950, 0.9786, 0.9520, 0.9154, 0.8700, 0.8163,
    0.7570, 0.6949, 0.6310, 0.5668, 0.5030, 0.4412, 0.3810, 0.3210, 0.2650, 0.2170, 0.1750, 0.1382, 0.1070, 0.0816,
    0.0610, 0.0446, 0.0320, 0.0232, 0.0170, 0.0119, 0.0082, 0.0057, 0.0041, 0.0029, 0.0021, 0.0015, 0.0010, 0.0007,
    0.0005, 0.0004, 0.0002, 0.0002, 0.0001, 0.0001, 0.0001, 0.0000, 0.0000, 0.0000, 0.0000};
const double z_cmf5[81] = {
    0.0065, 0.0105, 0.0201, 0.0362, 0.0679, 0.1102, 0.2074, 0.3713, 0.6456, 1.0391, 1.3856, 1.6230, 1.7471, 1.7826,
    1.7721, 1.7441, 1.6692, 1.5281, 1.2876, 1.0419, 0.8130, 0.6162, 0.4652, 0.3533, 0.2720, 0.2123, 0.1582, 0.1117,
    0.0782, 0.0573, 0.0422, 0.0298, 0.0203, 0.0134, 0.0087, 0.0057, 0.0039, 0.0027, 0.0021, 0.0018, 0.0017, 0.0014,
    0.0011, 0.0010, 0.0008, 0.0006, 0.0003, 0.0002, 0.0002, 0.0001, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000,
    0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000,
    0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000, 0.0000};

// A typical red, green and blue filtered sensor on the same grid.
const double r_sens[81] = {
    0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,
    0.0000,  0.0001,  0.0002,  0.0004,  0.0009,  0.0019,  0.0040,  0.0082,  0.0162,  0.0312,  0.0583,  0.1059,
    0.1871,  0.3216,  0.5377,  0.8742,  1.3826,  2.1265,  3.1813,  4.6287,  6.5502,  9.0155,  12.0686, 15.7132,
    19.8978, 24.5066, 29.3561, 34.2018, 38.7557, 42.7129, 45.7844, 47.7324, 48.4000, 48.0233, 46.9109, 45.1138,
    42.7129, 39.8128, 36.5342, 33.0059, 29.3561, 25.7050, 22.1591, 18.8062, 15.7132, 12.9253, 10.4672, 8.3452,
    6.5502,  5.0616,  3.8507,  2.8840,  2.1265,  1.5437,  1.1032,  0.7762,  0.5377,  0.3667,  0.2462,  0.1627,
    0.1059,  0.0678,  0.0428,  0.0266,  0.0162,  0.0098,  0.0058,  0.0034,  0.0019};
// The peak of 42.1 at index 32 lies at 540 nm. The red table peaks at 600 nm (index 44) and the
// blue one at 460 nm (index 16).
const double g_sens[81] = {
    0.0012,  0.0023,  0.0043,  0.0079,  0.0141,  0.0248,  0.0425,  0.0715,  0.1179,  0.1905,  0.3016,  0.4677,
    0.7106,  1.0580,  1.5433,  2.2058,  3.0889,  4.2382,  5.6976,  7.5049,  9.6858,  12.2479, 15.1749, 18.4215,
    21.9110, 25.5349, 29.1572, 32.6207, 35.7583, 38.4059, 40.4162, 41.6726, 42.1000, 41.7724, 40.8047, 39.2415,
    37.1531, 34.6305, 31.7787, 28.7097, 25.5349, 22.3591, 19.2748, 16.3583, 13.6679, 11.2429, 9.1048,  7.2590,
    5.6976,  4.4028,  3.3495,  2.5086,  1.8497,  1.3428,  0.9596,  0.6752,  0.4677,  0.3189,  0.2141,  0.1415,
    0.0921,  0.0590,  0.0372,  0.0231,  0.0141,  0.0085,  0.0050,  0.0029,  0.0017,  0.0010,  0.0005,  0.0003,
    0.0002,  0.0001,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000};
const double b_sens[81] = {
    0.1781,  0.3310,  0.5913,  1.0146,  1.6728,  2.6499,  4.0330,  5.8974,  8.2855,  11.1843, 14.5052, 18.0746,
    21.6392, 24.8911, 27.5089, 29.2099, 29.8000, 29.4975, 28.6082, 27.1852, 25.3111, 23.0902, 20.6386, 18.0746,
    15.5094, 13.0394, 10.7413, 8.6695,  6.8560,  5.3123,  4.0330,  2.9999,  2.1864,  1.5613,  1.0924,  0.7489,
    0.5030,  0.3310,  0.2135,  0.1349,  0.0835,  0.0506,  0.0301,  0.0175,  0.0100,  0.0056,  0.0031,  0.0016,
    0.0009,  0.0004,  0.0002,  0.0001,  0.0001,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,
    0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,
    0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000,  0.0000};

const double d65XYZ[3] = {0.950455927, 1.0, 1.08905775076};
// Row-major, one row per output channel in the order red, green, blue. Each row applied to d65XYZ
// gives about 1, for example 3.241 * 0.9505 - 1.5374 - 0.4986 * 1.0891 = 1.000 for red.
const double dXYZ2sRGBMatrix[9] = {3.241, -1.5374, -0.4986, -0.9692, 1.876, 0.0416, 0.0556, -0.204, 1.057};
// State shared by the whole process: ICCCalcMediaWhiteXYZ writes it and MakeICCXYZRelativeData
// divides by it. Until it has been set, the zeros here make those divisions non-finite.
XYZ m_MediaWhitePoint = {0.0, 0.0, 0.0};

}  // extern "C"

namespace {

// ICC profile connection space illuminant D50 (s15Fixed16 values).
constexpr double kIccD50X = 0.964202880859375;
// Equals 54060 / 65536, as the X value is 63190 / 65536. Y needs no constant because the
// illuminant's Y is 1.
constexpr double kIccD50Z = 0.82489013671875;
constexpr double kRadToDeg = 57.29577951308232;
// Scale of a fixed-point number with 16 fraction bits: 1.0 becomes 65536. The casts that follow it
// cut toward zero instead of rounding.
constexpr double kS15Fixed16 = 65536.0;

// Robertson (1968) isotemperature lines: mired, u, v, slope t (CIE 1960 UCS),
// with the temperature in kelvin that the interpolation uses.
struct RobertsonRow {
  double mired, u, v, t, kelvin;
};
// Keep the rows in order of falling temperature, since Pxy2Kelvin searches neighbouring pairs. The
// kelvin column is 1e6 / mired, rounded (150 gives 6667); the 0 mired row holds 1e8 where the
// quotient would be infinite.
constexpr RobertsonRow kRobertson[31] = {
    {0, 0.18006, 0.26352, -0.24341, 100000000}, {10, 0.18066, 0.26589, -0.25479, 100000},
    {20, 0.18133, 0.26846, -0.26876, 50000},    {30, 0.18208, 0.27119, -0.28539, 33333},
    {40, 0.18293, 0.27407, -0.30470, 25000},    {50, 0.18388, 0.27709, -0.32675, 20000},
    {60, 0.18494, 0.28021, -0.35156, 16667},    {70, 0.18611, 0.28342, -0.37915, 14286},
    {80, 0.18740, 0.28668, -0.40955, 12500},    {90, 0.18880, 0.28997, -0.44278, 11111},
    {100, 0.19032, 0.29326, -0.47888, 10000},   {125, 0.19462, 0.30141, -0.58204, 8000},
    {150, 0.19962, 0.30921, -0.70471, 6667},    {175, 0.20525, 0.31647, -0.84901, 5714},
    {200, 0.21142, 0.32312, -1.0182, 5000},     {225, 0.21807, 0.32909, -1.2168, 4444},
    {250, 0.22511, 0.33439, -1.4512, 4000},     {275, 0.23247, 0.33904, -1.7298, 3636},
    {300, 0.24010, 0.34308, -2.0637, 3333},     {325, 0.24792, 0.34655, -2.4681, 3077},
    {350, 0.25591, 0.34951, -2.9641, 2857},     {375, 0.26400, 0.35200, -3.5814, 2667},
    {400, 0.27218, 0.35407, -4.3633, 2500},     {425, 0.28039, 0.35577, -5.3762, 2353},
    {450, 0.28863, 0.35714, -6.7262, 2222},     {475, 0.29685, 0.35823, -8.5955, 2105},
    {500, 0.30505, 0.35907, -11.324, 2000},     {525, 0.31320, 0.35968, -15.628, 1905},
    {550, 0.32129, 0.36011, -23.325, 1818},     {575, 0.32931, 0.36038, -40.770, 1739},
    {600, 0.33724, 0.36051, -116.45, 1667}};

// Scales the chromaticity by Y / y, so y must not be zero. With Y = 1, x = 0.3127, y = 0.3290 this
// gives X = 0.9505 and Z = 1.0891.
XYZ FromYxy(double Y, double x, double y) {
  XYZ out;
  out.X = Y * x / y;
  out.Y = Y;
  out.Z = (1.0 - x - y) * Y / y;
  return out;
}

// Linear near zero, where the cube root would be too steep. The branches meet at the threshold:
// 7.787 * 0.008856 + 0.13793 and the cube root of 0.008856 are both about 0.2069.
double LabF(double r) { return r <= 0.008856 ? 7.787 * r + 0.13793103448275862 : std::cbrt(r); }

}  // namespace

extern "C" {

double DE76(Lab* p, Lab* q) {
  double dL = p->L - q->L, da = p->a - q->a, db = p->b - q->b;
  return std::sqrt(dL * dL + da * da + db * db);
}

double dCalcCStar(Lab* lab) { return std::pow(lab->a * lab->a + lab->b * lab->b, 0.5); }

// atan2 answers in -180..180 degrees, so negative angles are moved up a turn: a = 0, b = -10 gives
// -90 and then 270. CalcLHC keeps its hue in radians without this shift.
double dCalcH(Lab* lab) {
  double h = std::atan2(lab->b, lab->a) * kRadToDeg;
  return h < 0.0 ? h + 360.0 : h;
}

// The first colour is the reference: both weights use its chroma c1, so swapping the arguments can
// change the result. From (50, 3, 4) to (50, 0, 0) it is sqrt(25 / 1.0225) = 4.94, the other way
// round 5.
double DE94(Lab* p, Lab* q) {
  double c1 = std::sqrt(p->a * p->a + p->b * p->b);
  double c2 = std::sqrt(q->a * q->a + q->b * q->b);
  double dL = p->L - q->L, da = p->a - q->a, db = p->b - q->b;
  double dC = c1 - c2;
  // What remains of the squared a/b distance after the chroma part is the hue part, so no angles
  // are needed and there is no wrap at 360 degrees.
  double dH2 = da * da + db * db - dC * dC;
  return std::sqrt(dC * dC / (1.0 + 0.0045 * c1) + dL * dL + dH2 / (1.0 + 0.0015 * c1));
}

// Reverses each complete group of four bytes in place. One to three bytes left at the end stay as
// they are, so length 10 changes bytes 0 to 7. A second call restores the buffer.
void SwapLongWords(char* buffer, int length) {
  for (int i = 0; i + 4 <= length; i += 4) {
    char t0 = buffer[i], t1 = buffer[i + 1];
    buffer[i] = buffer[i + 3];
    buffer[i + 1] = buffer[i + 2];
    buffer[i + 2] = t1;
    buffer[i + 3] = t0;
  }
}

// The two-byte counterpart of SwapLongWords; the last byte of an odd length is left alone.
void SwapShortWords(char* buffer, int length) {
  for (int i = 0; i + 2 <= length; i += 2) {
    char t = buffer[i];
    buffer[i] = buffer[i + 1];
    buffer[i + 1] = t;
  }
}

// Swaps without testing the host's byte order, so the result is big-endian on a little-endian
// host. Working unsigned keeps a negative value's sign bits out of the right shift.
short sToBigEndian(short v) {
  uint16_t u = static_cast<uint16_t>(v);
  return static_cast<short>(static_cast<uint16_t>((u >> 8) | (u << 8)));
}

// Works on the low 32 bits, even where unsigned long has 64, and returns zeros above them:
// 0x11223344 becomes 0x44332211.
unsigned long lToBigEndian(unsigned long v) {
  uint32_t u = static_cast<uint32_t>(v);
  return ((u & 0xFFu) << 24) | ((u & 0xFF00u) << 8) | ((u >> 8) & 0xFF00u) | (u >> 24);
}

// Rounds a non-negative n up to a multiple of 4: 5 gives 8, while 0 and 8 stay unchanged.
int MakeMod4(int n) { return (n + 3) / 4 * 4; }

// Scales each axis separately so that the media white itself lands on D50. ICCCalcMediaWhiteXYZ
// has to run first for the same monitor.
void MakeICCXYZRelativeData(XYZ* v) {
  v->X = v->X * kIccD50X / m_MediaWhitePoint.X;
  v->Y = v->Y / m_MediaWhitePoint.Y;
  v->Z = v->Z * kIccD50Z / m_MediaWhitePoint.Z;
}

// Takes the D50 scaling out again, so D50 becomes 1, 1, 1. Y needs no step because its D50 value
// is 1.
void MakeICCXYZ_PCSRelativeData(XYZ* v) {
  v->X = v->X / kIccD50X;
  v->Z = v->Z / kIccD50Z;
}

// Only white.Y is used here, to make the colour's luminance relative. The white's chromaticity
// comes from m_MediaWhitePoint, not from this argument.
void MakeICCXYZRelativeFromYxy(int* X, int* Y, int* Z, dYxy colour, dYxy white) {
  XYZ v = FromYxy(colour.Y, colour.x, colour.y);
  v.X /= white.Y;
  v.Y /= white.Y;
  v.Z /= white.Y;
  MakeICCXYZRelativeData(&v);
  *X = static_cast<int>(v.X * kS15Fixed16);
  *Y = static_cast<int>(v.Y * kS15Fixed16);
  *Z = static_cast<int>(v.Z * kS15Fixed16);
}

// Does no luminance scaling of its own, so colour.Y should already be a share of the white. With a
// media white Y of 1, Y = 0.2126 gives 13932, cut from 13932.95.
void MakeICCXYZFromYxy(int* X, int* Y, int* Z, dYxy colour) {
  XYZ v = FromYxy(colour.Y, colour.x, colour.y);
  MakeICCXYZRelativeData(&v);
  *X = static_cast<int>(v.X * kS15Fixed16);
  *Y = static_cast<int>(v.Y * kS15Fixed16);
  *Z = static_cast<int>(v.Z * kS15Fixed16);
}

// Adds the three primaries as XYZ and divides by their total luminance, which makes the white's Y
// equal 1. rec->white is not consulted. Besides the three outputs it sets m_MediaWhitePoint for
// later conversions, so the primaries need their Y values beforehand.
void ICCCalcMediaWhiteXYZ(int* X, int* Y, int* Z, MonitorPrimaries* rec) {
  const dYxy* rows[3] = {&rec->red, &rec->green, &rec->blue};
  XYZ sum = {0.0, 0.0, 0.0};
  double sumY = 0.0;
  for (const dYxy* r : rows) {
    XYZ v = FromYxy(r->Y, r->x, r->y);
    sum.X += v.X;
    sum.Y += v.Y;
    sum.Z += v.Z;
    sumY += r->Y;
  }
  m_MediaWhitePoint.X = sum.X / sumY;
  m_MediaWhitePoint.Y = sum.Y / sumY;
  m_MediaWhitePoint.Z = sum.Z / sumY;
  *X = static_cast<int>(m_MediaWhitePoint.X * kS15Fixed16);
  *Y = static_cast<int>(m_MediaWhitePoint.Y * kS15Fixed16);
  *Z = static_cast<int>(m_MediaWhitePoint.Z * kS15Fixed16);
}

// The result type is borrowed: X, Y and Z carry the red, green and blue sensor sums. The spectrum
// must hold 81 values on the 5 nm grid.
int Spec5_2ChromaRGB(double* spectrum, XYZ* out) {
  out->X = out->Y = out->Z = 0.0;
  for (int i = 0; i < 81; ++i) {
    out->X += spectrum[i] * r_sens[i];
    out->Y += spectrum[i] * g_sens[i];
    out->Z += spectrum[i] * b_sens[i];
  }
  return 0;
}

// Plain sums of products, with neither the 5 nm step width nor a lumen constant multiplied in, so
// the scale of the result follows that of the spectrum.
int Spec5_2XYZ(double* spectrum, XYZ* out) {
  out->X = out->Y = out->Z = 0.0;
  for (int i = 0; i < 81; ++i) {
    out->X += spectrum[i] * x_cmf5[i];
    out->Y += spectrum[i] * y_cmf5[i];
    out->Z += spectrum[i] * z_cmf5[i];
  }
  return 0;
}

double XYZ2RGBNoScale(double* xyz, double* rgb) {
  for (int r = 0; r < 3; ++r) {
    double v =
        dXYZ2sRGBMatrix[3 * r] * xyz[0] + dXYZ2sRGBMatrix[3 * r + 1] * xyz[1] + dXYZ2sRGBMatrix[3 * r + 2] * xyz[2];
    // A colour outside the gamut can give a negative v, for which pow with a fractional exponent
    // returns NaN; such channels become 0. There is no upper limit here.
    rgb[r] = v > 0.0 ? std::pow(v, 0.45) : 0.0;
  }
  return rgb[2];
}

// The returned blue is taken before clamping, so it can exceed rgb[2]: a linear blue of 2 returns
// about 1.37 while rgb[2] becomes 1.
double XYZ2RGB(double* xyz, double* rgb) {
  double blue = XYZ2RGBNoScale(xyz, rgb);
  for (int i = 0; i < 3; ++i) {
    if (rgb[i] > 1.0) rgb[i] = 1.0;
  }
  return blue;
}

// d and dw are the shared denominators of u' and v' for the colour and the white. The white
// measured against itself gives 100, 0, 0; a colour with Y = 0 gives L = -16.
void Yxy2LUV(Yxy* colour, Yxy* white, double* Luv) {
  double L = 116.0 * std::cbrt(colour->Y / white->Y) - 16.0;
  double d = -2.0 * colour->x + 12.0 * colour->y + 3.0;
  double dw = -2.0 * white->x + 12.0 * white->y + 3.0;
  double u = 4.0 * colour->x / d, v = 9.0 * colour->y / d;
  double uw = 4.0 * white->x / dw, vw = 9.0 * white->y / dw;
  Luv[0] = L;
  Luv[1] = 13.0 * L * (u - uw);
  Luv[2] = 13.0 * L * (v - vw);
}

void Yxy2XYZ(Yxy* in, XYZ* out) { *out = FromYxy(in->Y, in->x, in->y); }

void Yxy2LAB(Yxy* colour, Yxy* white, Lab* out) {
  XYZ c, w;
  Yxy2XYZ(colour, &c);
  Yxy2XYZ(white, &w);
  // A white without luminance would make the ratios 0 / 0. The three -1 values mark this case, as
  // L cannot be negative for non-negative luminances.
  if (w.Y == 0.0) {
    out->L = out->a = out->b = -1.0;
    return;
  }
  double t = c.Y / w.Y;
  // Both branches give about 8.0 at the threshold, so L has no visible step there.
  out->L = t <= 0.008856 ? 903.3 * t : 116.0 * std::cbrt(t) - 16.0;
  out->a = 500.0 * (LabF(c.X / w.X) - LabF(t));
  out->b = 200.0 * (LabF(t) - LabF(c.Z / w.Z));
}

// X + Y + Z must not be zero: for pure black the chromaticity would be 0 / 0.
void XYZ2Yxy(XYZ* in, dYxy* out) {
  double s = in->X + in->Y + in->Z;
  out->Y = in->Y;
  out->x = in->X / s;
  out->y = in->Y / s;
  out->z = in->Z / s;
}

// Both colours are converted against the same white. If its Y is zero, both become -1, -1, -1 and
// the distance is 0.
double CalcDeltaE(Yxy* p, Yxy* q, Yxy* white) {
  Lab a, b;
  Yxy2LAB(p, white, &a);
  Yxy2LAB(q, white, &b);
  double dL = a.L - b.L, da = a.a - b.a, db = a.b - b.b;
  return std::pow(dL * dL + da * da + db * db, 0.5);
}

// Distance in the a/b plane, so it includes hue and not just the difference of two chromas: (10,
// 0) and (0, 10) have equal chroma but give 14.14.
double CalcDeltaC(Yxy* p, Yxy* q, Yxy* white) {
  Lab a, b;
  Yxy2LAB(p, white, &a);
  Yxy2LAB(q, white, &b);
  double da = a.a - b.a, db = a.b - b.b;
  return std::pow(da * da + db * db, 0.5);
}

// Hue is stored in radians within -pi..pi, the form that LHC2XYZ passes straight to cos and sin.
void CalcLHC(Lab* in, LHC* out) {
  out->L = in->L;
  out->H = std::atan2(in->b, in->a);
  out->C = std::pow(in->a * in->a + in->b * in->b, 0.5);
}

void LAB2XYZ(Lab* in, XYZ* out, XYZ* white) {
  double t = in->L / 903.3;
  // L = 50 gives 50 / 903.3 = 0.055, above the threshold, so t becomes (66 / 116)^3 = 0.184. Below
  // it the linear value stands.
  if (t > 0.008856) t = std::pow((in->L + 16.0) / 116.0, 3.0);
  double fy = std::cbrt(t);
  // X and Z are plain cubes without a linear branch, so they undo Yxy2LAB only where their ratios
  // to the white are above 0.008856.
  out->X = std::pow(in->a / 500.0 + fy, 3.0) * white->X;
  out->Y = t * white->Y;
  out->Z = std::pow(fy - in->b / 200.0, 3.0) * white->Z;
}

void LHC2XYZ(LHC* in, XYZ* out, XYZ* white) {
  Lab lab = {in->L, in->C * std::cos(in->H), in->C * std::sin(in->H)};
  LAB2XYZ(&lab, out, white);
}

// Uses a D65 white with Y = 1, which puts L = 100, a = b = 0 at about 1 in each channel. The
// return value is XYZ2RGB's unclamped blue.
double Lab2sRGB(Lab* in, double* rgb) {
  XYZ white = {d65XYZ[0], d65XYZ[1], d65XYZ[2]};
  XYZ xyz;
  LAB2XYZ(in, &xyz, &white);
  double v[3] = {xyz.X, xyz.Y, xyz.Z};
  return XYZ2RGB(v, rgb);
}

// Gives the daylight locus y for a given x: 0.3127 yields 0.3291.
int find_yd(double* y, double x) {
  *y = 2.87 * x - 3.0 * x * x - 0.275;
  return 0;
}

// Below 4000 K it returns -1 and leaves x and y untouched. From 25000 K up it returns 0 but sets
// both to 0, so callers must look at the values as well as the code.
int Kelvin2xy(double* x, double* y, double T) {
  if (T < 4000.0) return -1;
  if (T >= 25000.0) {
    *x = *y = 0.0;
    return 0;
  }
  double T2 = T * T, T3 = T2 * T;
  // The two cubics in 1 / T cover 4000 to 7000 K and 7000 to 25000 K. For 6500 K the first gives x
  // = 0.3128, from which find_yd gets y = 0.3292.
  if (T < 7000.0) {
    *x = -4.607e9 / T3 + 2967800.0 / T2 + 99.11 / T + 0.244063;
  } else {
    *x = -2.0064e9 / T3 + 1901800.0 / T2 + 247.48 / T + 0.23704;
  }
  find_yd(y, *x);
  return 0;
}

// Converts to CIE 1960 u, v, finds the first pair of isotemperature lines with the colour between
// them and interpolates. A result of 0 means that no pair enclosed it.
double Pxy2Kelvin(double x, double y) {
  double den = -x + 6.0 * y + 1.5;
  double u = 2.0 * x / den, v = 3.0 * y / den;
  // Signed perpendicular distance from an isotemperature line; the sign tells on which side the
  // colour lies.
  auto dist = [&](const RobertsonRow& r) { return (v - r.v - r.t * (u - r.u)) / std::sqrt(1.0 + r.t * r.t); };
  for (int i = 0; i < 30; ++i) {
    double di = dist(kRobertson[i]);
    double dn = dist(kRobertson[i + 1]);
    // Opposite signs mean the colour lies between the two lines. dn is tested first because it is
    // the divisor; when it is 0 and di is not, the interpolation gives exactly tn.
    if (dn == 0.0 || di / dn <= 0.0) {
      double ti = kRobertson[i].kelvin, tn = kRobertson[i + 1].kelvin;
      // Interpolates in reciprocal temperature, as the lines are spaced in mired. Halfway between
      // 10000 and 8000 K gives 8888.9, which is cut to 8888 and then 8885.
      double T = 1.0 / (1.0 / ti + di / (di - dn) * (1.0 / tn - 1.0 / ti));
      // Cut to whole kelvin, then down to a multiple of 5; bluish whites lie
      // far above 32767 K, so no narrower type may carry it.
      auto cut = static_cast<int64_t>(T);
      return static_cast<double>(cut / 5 * 5);
    }
  }
  return 0.0;
}

// Starts from the four chromaticities alone and solves for the primary luminances that add up to a
// white of Y = 1. Any Y already stored in the rows is overwritten, and so is z.
double FindMonitorXYZFromDefaults(MonitorPrimaries* rec) {
  dYxy* rows[4] = {&rec->red, &rec->green, &rec->blue, &rec->white};
  rec->white.Y = 1.0;
  for (dYxy* r : rows) r->z = 1.0 - r->x - r->y;
  rec->whiteXYZ.X = rec->white.x / rec->white.y;
  rec->whiteXYZ.Y = 1.0;
  rec->whiteXYZ.Z = rec->white.z / rec->white.y;

  // Columns blue, green, red.
  dYxy* cols[3] = {&rec->blue, &rec->green, &rec->red};
  // Row-major, with column c holding the XYZ of one primary at luminance 1. The inverse times the
  // white's XYZ is therefore the luminance each primary must contribute.
  double p[9];
  for (int c = 0; c < 3; ++c) {
    p[c] = cols[c]->x / cols[c]->y;
    p[3 + c] = 1.0;
    p[6 + c] = cols[c]->z / cols[c]->y;
  }
  Invert(p, 3);
  double w[3] = {rec->whiteXYZ.X, 1.0, rec->whiteXYZ.Z};
  double s[3];
  MatMult(p, 3, 3, w, 3, 1, s);

  // Must follow the blue, green, red order of cols, because s[c] belongs to column c.
  XYZ* xyzRows[3] = {&rec->blueXYZ, &rec->greenXYZ, &rec->redXYZ};
  rec->sumXYZ = {0.0, 0.0, 0.0};
  for (int c = 0; c < 3; ++c) {
    cols[c]->Y = s[c];
    xyzRows[c]->X = s[c] * cols[c]->x / cols[c]->y;
    xyzRows[c]->Y = s[c];
    xyzRows[c]->Z = s[c] * cols[c]->z / cols[c]->y;
    rec->sumXYZ.X += xyzRows[c]->X;
    rec->sumXYZ.Y += xyzRows[c]->Y;
    rec->sumXYZ.Z += xyzRows[c]->Z;
  }
  rec->colorTemperature = Pxy2Kelvin(rec->white.x, rec->white.y);
  return rec->colorTemperature;
}

// Keeps the luminances already in the rows, unlike FindMonitorXYZFromDefaults, and derives XYZ and
// the sum from them. The white's x and y serve for the temperature alone; whiteXYZ is not updated.
double CalcMonitorXYZfromYxyDefaults(MonitorPrimaries* rec) {
  dYxy* rows[3] = {&rec->red, &rec->green, &rec->blue};
  XYZ* xyzRows[3] = {&rec->redXYZ, &rec->greenXYZ, &rec->blueXYZ};
  rec->sumXYZ = {0.0, 0.0, 0.0};
  for (int i = 0; i < 3; ++i) {
    rows[i]->z = 1.0 - rows[i]->x - rows[i]->y;
    xyzRows[i]->X = rows[i]->Y * rows[i]->x / rows[i]->y;
    xyzRows[i]->Y = rows[i]->Y;
    xyzRows[i]->Z = rows[i]->Y * rows[i]->z / rows[i]->y;
    rec->sumXYZ.X += xyzRows[i]->X;
    rec->sumXYZ.Y += xyzRows[i]->Y;
    rec->sumXYZ.Z += xyzRows[i]->Z;
  }
  rec->colorTemperature = Pxy2Kelvin(rec->white.x, rec->white.y);
  return rec->colorTemperature;
}

// Fits the 3 x 3 matrix from control values to XYZ, then inverts it. redXYZ, greenXYZ and blueXYZ
// must be filled beforehand on a scale where the white has Y = 1, as FindMonitorXYZFromDefaults
// leaves them.
void FindControlXYZ2ControlMatrix(MonitorPrimaries* rec) {
  XYZ w = FromYxy(1.0, rec->white.x, rec->white.y);
  const XYZ* cols[4] = {&w, &rec->redXYZ, &rec->greenXYZ, &rec->blueXYZ};
  // The columns of b are the controls for white (1, 1, 1), red, green and blue, matching the
  // columns of c. Four colours for three unknowns per row make this a least-squares fit.
  double c[12], b[12] = {1, 1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1};
  for (int k = 0; k < 4; ++k) {
    c[k] = cols[k]->X;
    c[4 + k] = cols[k]->Y;
    c[8 + k] = cols[k]->Z;
  }
  double m[9];
  A_solve(c, 3, 4, b, 3, 4, m);
  std::memcpy(rec->Control2XYZ, m, sizeof m);
  // Invert works in place, so the forward matrix has to be copied out first.
  Invert(m, 3);
  std::memcpy(rec->XYZ2Control, m, sizeof m);
}

}  // extern "C"
