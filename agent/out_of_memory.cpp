/*
 * Writes the one shared out-of-memory report line to standard error.
 */
#include "out_of_memory.h"

#include <stdio.h>

void report_out_of_memory() { fputs("Out of memory\n", stderr); }
