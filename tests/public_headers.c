/* Both public headers must be usable from a C99 host program. */
#include "vz_api.h"
#include "wq_api.h"

int public_headers_compile_as_c(void)
{
    vzStatus analyzer = vzStatusNoError;
    wqStatus generator = wqStatusNoError;
    return (int)analyzer + (int)generator;
}
