// The menu language in its two forms: the settings database and the CIM class
// hold the menu index 0 to 9, the scaler takes and reports its own code. Every
// writer of register 109 and the CIM setter convert through this one table.
#pragma once

// The scaler's code of each menu index.
inline constexpr int kMenuLanguageCodes[] = {1, 4, 2, 0, 3, 5, 6, 7, 8, 9};
inline constexpr int kMenuLanguageCount = static_cast<int>(sizeof kMenuLanguageCodes / sizeof kMenuLanguageCodes[0]);

// The scaler's code of a menu index; -1 for an index outside 0 to 9.
inline constexpr int MenuLanguageCode(int index) {
  return index < 0 || index >= kMenuLanguageCount ? -1 : kMenuLanguageCodes[index];
}

// The menu index of a scaler code; a code no index has is kept as it is.
inline constexpr int MenuLanguageIndex(int code) {
  for (int i = 0; i < kMenuLanguageCount; ++i)
    if (kMenuLanguageCodes[i] == code) return i;
  return code;
}
