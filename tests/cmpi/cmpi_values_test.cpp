// The values of our CMPI headers, held against the CMPI 2.0 standard's numbers:
// a layer written from the standard (an object manager, a client library)
// must read the same codes as our providers write.
#include <gtest/gtest.h>

#include <cmpidt.h>

namespace {

struct Code {
  const char* name;
  unsigned long ours, standard;
};
#define CMPI_CODE(name, standard) \
  { #name, static_cast < unsigned long>(name), standard }

void ExpectCodes(const char* kind, std::initializer_list<Code> codes) {
  for (const Code& c : codes) EXPECT_EQ(c.ours, c.standard) << kind << " " << c.name;
}

TEST(CmpiValues, TypeCodes) {
  ExpectCodes("type", {
                          CMPI_CODE(CMPI_null, 0x0000),
                          CMPI_CODE(CMPI_SIMPLE, 0x0002),
                          CMPI_CODE(CMPI_boolean, 0x0002),
                          CMPI_CODE(CMPI_char16, 0x0003),
                          CMPI_CODE(CMPI_REAL, 0x0008),
                          CMPI_CODE(CMPI_real32, 0x0008),
                          CMPI_CODE(CMPI_real64, 0x000C),
                          CMPI_CODE(CMPI_UINT, 0x0080),
                          CMPI_CODE(CMPI_uint8, 0x0080),
                          CMPI_CODE(CMPI_uint16, 0x0090),
                          CMPI_CODE(CMPI_uint32, 0x00A0),
                          CMPI_CODE(CMPI_uint64, 0x00B0),
                          CMPI_CODE(CMPI_SINT, 0x00C0),
                          CMPI_CODE(CMPI_sint8, 0x00C0),
                          CMPI_CODE(CMPI_sint16, 0x00D0),
                          CMPI_CODE(CMPI_sint32, 0x00E0),
                          CMPI_CODE(CMPI_sint64, 0x00F0),
                          CMPI_CODE(CMPI_INTEGER, 0x00C0),
                          CMPI_CODE(CMPI_ENC, 0x1000),
                          CMPI_CODE(CMPI_instance, 0x1000),
                          CMPI_CODE(CMPI_ref, 0x1100),
                          CMPI_CODE(CMPI_args, 0x1200),
                          CMPI_CODE(CMPI_class, 0x1300),
                          CMPI_CODE(CMPI_filter, 0x1400),
                          CMPI_CODE(CMPI_enumeration, 0x1500),
                          CMPI_CODE(CMPI_string, 0x1600),
                          CMPI_CODE(CMPI_chars, 0x1700),
                          CMPI_CODE(CMPI_dateTime, 0x1800),
                          CMPI_CODE(CMPI_ptr, 0x1900),
                          CMPI_CODE(CMPI_charsptr, 0x1A00),
                          CMPI_CODE(CMPI_ARRAY, 0x2000),
                          CMPI_CODE(CMPI_SIMPLEA, 0x2002),
                          CMPI_CODE(CMPI_booleanA, 0x2002),
                          CMPI_CODE(CMPI_char16A, 0x2003),
                          CMPI_CODE(CMPI_REALA, 0x2008),
                          CMPI_CODE(CMPI_real32A, 0x2008),
                          CMPI_CODE(CMPI_real64A, 0x200C),
                          CMPI_CODE(CMPI_UINTA, 0x2080),
                          CMPI_CODE(CMPI_uint8A, 0x2080),
                          CMPI_CODE(CMPI_uint16A, 0x2090),
                          CMPI_CODE(CMPI_uint32A, 0x20A0),
                          CMPI_CODE(CMPI_uint64A, 0x20B0),
                          CMPI_CODE(CMPI_SINTA, 0x20C0),
                          CMPI_CODE(CMPI_sint8A, 0x20C0),
                          CMPI_CODE(CMPI_sint16A, 0x20D0),
                          CMPI_CODE(CMPI_sint32A, 0x20E0),
                          CMPI_CODE(CMPI_sint64A, 0x20F0),
                          CMPI_CODE(CMPI_INTEGERA, 0x20C0),
                          CMPI_CODE(CMPI_ENCA, 0x3000),
                          CMPI_CODE(CMPI_stringA, 0x3600),
                          CMPI_CODE(CMPI_charsA, 0x3700),
                          CMPI_CODE(CMPI_dateTimeA, 0x3800),
                          CMPI_CODE(CMPI_instanceA, 0x3000),
                          CMPI_CODE(CMPI_refA, 0x3100),
                          CMPI_CODE(CMPI_charsptrA, 0x3A00),
                          CMPI_CODE(CMPI_keyInteger, 0x00F0),
                          CMPI_CODE(CMPI_keyString, 0x1600),
                          CMPI_CODE(CMPI_keyBoolean, 0x0002),
                          CMPI_CODE(CMPI_keyRef, 0x1100),
                          // The typed strings: the string code OR-ed with the held type's code
                          // (dateTime and name come out the same, as the standard has them).
                          CMPI_CODE(CMPI_charString, 0x1600),
                          CMPI_CODE(CMPI_integerString, 0x16F0),
                          CMPI_CODE(CMPI_realString, 0x160C),
                          CMPI_CODE(CMPI_numericString, 0x16FC),
                          CMPI_CODE(CMPI_booleanString, 0x1602),
                          CMPI_CODE(CMPI_dateTimeString, 0x1E00),
                          CMPI_CODE(CMPI_classNameString, 0x1700),
                          CMPI_CODE(CMPI_nameString, 0x1E00),
                      });
}

TEST(CmpiValues, ReturnCodes) {
  ExpectCodes("rc", {
                        CMPI_CODE(CMPI_RC_OK, 0),
                        CMPI_CODE(CMPI_RC_ERR_FAILED, 1),
                        CMPI_CODE(CMPI_RC_ERR_ACCESS_DENIED, 2),
                        CMPI_CODE(CMPI_RC_ERR_INVALID_NAMESPACE, 3),
                        CMPI_CODE(CMPI_RC_ERR_INVALID_PARAMETER, 4),
                        CMPI_CODE(CMPI_RC_ERR_INVALID_CLASS, 5),
                        CMPI_CODE(CMPI_RC_ERR_NOT_FOUND, 6),
                        CMPI_CODE(CMPI_RC_ERR_NOT_SUPPORTED, 7),
                        CMPI_CODE(CMPI_RC_ERR_CLASS_HAS_CHILDREN, 8),
                        CMPI_CODE(CMPI_RC_ERR_CLASS_HAS_INSTANCES, 9),
                        CMPI_CODE(CMPI_RC_ERR_INVALID_SUPERCLASS, 10),
                        CMPI_CODE(CMPI_RC_ERR_ALREADY_EXISTS, 11),
                        CMPI_CODE(CMPI_RC_ERR_NO_SUCH_PROPERTY, 12),
                        CMPI_CODE(CMPI_RC_ERR_TYPE_MISMATCH, 13),
                        CMPI_CODE(CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED, 14),
                        CMPI_CODE(CMPI_RC_ERR_INVALID_QUERY, 15),
                        CMPI_CODE(CMPI_RC_ERR_METHOD_NOT_AVAILABLE, 16),
                        CMPI_CODE(CMPI_RC_ERR_METHOD_NOT_FOUND, 17),
                        CMPI_CODE(CMPI_RC_DO_NOT_UNLOAD, 50),
                        CMPI_CODE(CMPI_RC_NEVER_UNLOAD, 51),
                        CMPI_CODE(CMPI_RC_ERR_INVALID_HANDLE, 60),
                        CMPI_CODE(CMPI_RC_ERR_INVALID_DATA_TYPE, 61),
                        CMPI_CODE(CMPI_RC_ERROR_SYSTEM, 100),
                        CMPI_CODE(CMPI_RC_ERROR, 200),
                    });
}

TEST(CmpiValues, BrokerCapabilities) {
  ExpectCodes("capability", {
                                CMPI_CODE(CMPI_MB_Class_0, 0x00000001),
                                CMPI_CODE(CMPI_MB_Class_1, 0x00000003),
                                CMPI_CODE(CMPI_MB_Class_2, 0x00000007),
                                CMPI_CODE(CMPI_MB_Supports_PropertyMI, 0x00000100),
                                CMPI_CODE(CMPI_MB_Supports_IndicationMI, 0x00000200),
                                CMPI_CODE(CMPI_MB_Supports_IndicationPolling, 0x00000400),
                                CMPI_CODE(CMPI_MB_Supports_QueryNormalization, 0x00000800),
                                CMPI_CODE(CMPI_MB_Supports_Qualifier, 0x00001000),
                                CMPI_CODE(CMPI_MB_Supports_Schema, 0x00003000),
                                CMPI_CODE(CMPI_MB_Supports_Extended_Error, 0x00008000),
                            });
}

}  // namespace
