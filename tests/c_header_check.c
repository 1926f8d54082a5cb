/* SPDX-License-Identifier: MIT */
/* Compiled as C99 with warnings as errors: the public header must be plain C. */
#include "smdfilter.h"

/* Sizes as a C compiler lays the records out, compared by the tests. */
size_t smd_c_sizeof_column_desc(void) { return sizeof(ColumnDesc); }
size_t smd_c_sizeof_file_info(void) { return sizeof(FileInfo); }
size_t smd_c_sizeof_save(void) { return sizeof(SmdSave); }
size_t smd_c_sizeof_id_entry(void) { return sizeof(IdEntry); }
size_t smd_c_sizeof_sibling(void) { return sizeof(SiblingSpec); }
