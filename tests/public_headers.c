/* Both public headers must be usable from a C99 host program. */
#include "vz_api.h"
#include "wq_api.h"

/* The self-test record has the same layout in C as in the library. */
typedef char self_test_result_is_48_bytes[sizeof(vzSelfTestResult) == 48 ? 1 : -1];

int public_headers_compile_as_c(void)
{
    vzStatus analyzer = vzStatusNoError;
    wqStatus generator = wqStatusNoError;
    vzSelfTestResult result = {{false}, {0.0}};
    vzTimebase timebase = vzTimebaseExternal;
    return (int)analyzer + (int)generator + (int)result.m_pass[0] + (int)timebase;
}
