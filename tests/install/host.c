/* A host program as a user of the installed libraries writes it: built through pkg-config,
 * calling exports that need no instrument. Prints each library's version for the install test. */
#include <stdio.h>

#include <vz_api.h>
#include <wq_api.h>

static int present(const char* text) { return text != NULL && text[0] != '\0'; }

int main(void)
{
    const char* vzVersion = vzGetAPIVersion();
    const char* wqVersion = wqGetAPIVersion();
    if (!present(vzVersion) || !present(wqVersion) || !present(vzGetErrorString(vzStatusNoError)) ||
        !present(wqGetStatusString(wqStatusNoError)))
        return 1;
    printf("vz_api %s\nwq_api %s\n", vzVersion, wqVersion);
    return 0;
}
