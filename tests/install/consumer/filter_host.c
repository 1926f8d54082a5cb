/* SPDX-License-Identifier: MIT */
/* The smallest viewer host: loads the installed filter with dlopen, takes
 * its routine table and prints the filter's build stamp. */
#include <dlfcn.h>
#include <smdfilter.h>
#include <stdio.h>

int main(void) {
    VwRtn table[RTN_TABLE_SIZE] = {0};
    void *library = dlopen(FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
    void (*get_rtns)(VwRtn *, uint32_t);
    int32_t (*get_info)(void *, uint32_t, SmdProc *);
    char date[64] = "";

    if (library == NULL) {
        fprintf(stderr, "filter_host: %s\n", dlerror());
        return 1;
    }
    *(void **)&get_rtns = dlsym(library, "VwGetRtns");
    if (get_rtns == NULL) {
        fprintf(stderr, "filter_host: %s: no VwGetRtns\n", FILTER_PATH);
        return 1;
    }
    get_rtns(table, 19);
    get_info = (int32_t(*)(void *, uint32_t, SmdProc *))table[RTN_GET_INFO];
    if (get_info == NULL || get_info(date, VW_INFO_BUILD_DATE, NULL) != 1) {
        fprintf(stderr, "filter_host: %s: no build date\n", FILTER_PATH);
        return 1;
    }
    printf("%s\n", date);
    dlclose(library);
    return 0;
}
