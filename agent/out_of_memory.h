// The agent's one report of exhausted memory, for every allocation that
// fails without a message of its own: a copied argument, an argument that
// cannot be appended to a message, a copied reply value.
#pragma once

// Writes "Out of memory\n" to standard error.
void report_out_of_memory();
