// The generated table, given external linkage by the declarations it follows.
#include "bpe/char_class.hpp"

#include "o200k_class_table.h"
